#pragma once
// "stereo_mixer_with_gain_2": two stereo pairs with "Gain1", "Gain2",
// constant-power "Pan1", "Pan2" and "Master" (ids 1..5), gliding over a
// hundredth of the sample rate.
#include "modules/extra/extra_factory.h"

namespace qvn::extra {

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

}  // namespace qvn::extra

t_module* create_stereo_mixer_with_gain_2(const char* construction);
