#pragma once
// Mixers with smoothed gains:
//   "mixer_with_gain_2/3/4": mono inputs, gains "Gain1".."Gain4" (ids 1..4;
//       those of the 3- and 4-input mixers modulatable, g = clamp(G + m)).
//   "stereo_mixer_with_gain_2": two stereo pairs with "Gain1", "Gain2",
//       constant-power "Pan1", "Pan2" and "Master" (ids 1..5).
//   "stereo_mix_with_gain": crossfade "Mix" (id 0) between stereo sources A
//       (inputs 1-2) and B (3-4), shaped by "MixExponent" (1), boosted in the
//       middle by "MiddleDBCompensation" (2), then "Gain" (3, modulated in
//       octaves); the two source gains glide over 50 ms.
// Every other gain glides over a hundredth of the sample rate.
#include "modules/extra/extra_factory.h"
#include "parameters/modulatable_parameter.h"

namespace qvn::extra {

class MixerWithGain2 : public StandardModule {
public:
    static constexpr const char* kTypeKey = "mixer_with_gain_2";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 1;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    DirectSmoothParameter& Gain(int i) noexcept { return gain_[i - 1]; }

private:
    DirectSmoothParameter gain_[2];
};

// N mono inputs, modulatable gains.
template <int N>
class ModulatedMixer : public StandardModule {
public:
    static constexpr int32_t kInputs = N;
    static constexpr int32_t kOutputs = 1;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    ModulatableParameter<DirectSmoothParameter>& Gain(int i) noexcept { return gain_[i - 1]; }

private:
    float CurrentGain(int i) noexcept;
    ModulatableParameter<DirectSmoothParameter> gain_[N];
};

class MixerWithGain3 : public ModulatedMixer<3> {
public:
    static constexpr const char* kTypeKey = "mixer_with_gain_3";
};

class MixerWithGain4 : public ModulatedMixer<4> {
public:
    static constexpr const char* kTypeKey = "mixer_with_gain_4";
};

class StereoMixerWithGain2 : public StandardModule {
public:
    static constexpr const char* kTypeKey = "stereo_mixer_with_gain_2";
    static constexpr int32_t kInputs = 4;
    static constexpr int32_t kOutputs = 2;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    // 1 "Gain1", 2 "Gain2", 3 "Pan1", 4 "Pan2", 5 "Master".
    DirectSmoothParameter& Param(int id) noexcept { return params_[id - 1]; }

private:
    DirectSmoothParameter params_[5];
};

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

t_module* create_mixer_with_gain_2(const char* construction);
t_module* create_mixer_with_gain_3(const char* construction);
t_module* create_mixer_with_gain_4(const char* construction);
t_module* create_stereo_mixer_with_gain_2(const char* construction);
t_module* create_stereo_mix_with_gain(const char* construction);
