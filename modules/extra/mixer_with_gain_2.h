#pragma once
// "mixer_with_gain_2": two mono inputs with gains "Gain1", "Gain2" (ids 1, 2),
// gliding over a hundredth of the sample rate. Asleep in a time-saver group
// its output is silence and a glide under way goes on (idle steps, only while
// one runs), so a wake-up never replays it.
#include "modules/extra/extra_factory.h"

namespace qvn::extra {

class MixerWithGain2 : public StandardModule {
public:
    static constexpr const char* kTypeKey = "mixer_with_gain_2";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 1;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void IdleProcess(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    DirectSmoothParameter& Gain(int i) noexcept { return gain_[i - 1]; }

private:
    DirectSmoothParameter gain_[2];
};

}  // namespace qvn::extra

t_module* create_mixer_with_gain_2(const char* construction);
