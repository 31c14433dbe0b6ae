#pragma once
// "stereo_mix_with_gain": crossfade "Mix" (id 0) between stereo sources A
// (inputs 1-2) and B (3-4), shaped by "MixExponent" (1), boosted in the
// middle by "MiddleDBCompensation" (2), then "Gain" (3, modulated in
// octaves); the two source gains glide over 50 ms, the others over a
// hundredth of the sample rate.
#include "modules/extra/extra_factory.h"
#include "parameters/modulatable_parameter.h"

namespace qvn::extra {

class StereoMixWithGain : public StandardModule {
public:
    static constexpr const char* kTypeKey = "stereo_mix_with_gain";
    static constexpr int32_t kInputs = 4;
    static constexpr int32_t kOutputs = 2;
    StereoMixWithGain() noexcept = default;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void Reset() override { snap_ = true; }

    ModulatableParameter<DirectParameter>& Mix() noexcept { return mix_; }
    DirectParameter& Exponent() noexcept { return exponent_; }
    DirectParameter& Compensation() noexcept { return compensation_; }
    ModulatableParameter<DirectParameter>& Gain() noexcept { return gain_; }
    const t_smooth_var& RampA() const noexcept { return ramp_a_; }
    const t_smooth_var& RampB() const noexcept { return ramp_b_; }

    // The source weights (a, b) for the current parameter values, before the ramps.
    void TargetGains(float& ga, float& gb) const noexcept;

private:
    ModulatableParameter<DirectParameter> mix_;
    DirectParameter exponent_;
    DirectParameter compensation_;
    ModulatableParameter<DirectParameter> gain_;
    SmoothVar ramp_a_;
    SmoothVar ramp_b_;
    bool snap_ = true;
};

}  // namespace qvn::extra

t_module* create_stereo_mix_with_gain(const char* construction);
