#pragma once
// "mixer_with_gain_3" and "mixer_with_gain_4": three or four mono inputs with
// modulatable gains "Gain1".."Gain4" (ids 1..4, g = clamp(G + m)), gliding over
// a hundredth of the sample rate.
#include "modules/extra/extra_factory.h"
#include "parameters/modulatable_parameter.h"

namespace qvn::extra {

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

}  // namespace qvn::extra

t_module* create_mixer_with_gain_3(const char* construction);
t_module* create_mixer_with_gain_4(const char* construction);
