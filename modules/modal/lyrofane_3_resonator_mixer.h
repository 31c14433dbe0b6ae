#pragma once
// "lyrofane_3_resonator_mixer": joins a resonator's output (input 1, unit
// gain) with the mallet (input 2) and noise (input 3) signals that excite it,
// scaled by "MalletGain" and "NoiseGain". Each gain glides over 10 ms and is
// modulated in octaves by its auto modulator.
#include <cstdint>

#include "modular/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/modulatable_parameter.h"

namespace qvn::modal {

class ResonatorMixer : public StandardModule {
public:
    static constexpr const char* kTypeKey = "lyrofane_3_resonator_mixer";
    static constexpr int32_t kInputs = 3;
    static constexpr int32_t kOutputs = 1;
    enum ParameterId : int { kMalletGain = 0, kNoiseGain = 1 };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;

private:
    ModulatableParameter<DirectSmoothParameter> mallet_gain_;
    ModulatableParameter<DirectSmoothParameter> noise_gain_;
};

}  // namespace qvn::modal

t_module* create_lyrofane_3_resonator_mixer(const char* construction);
