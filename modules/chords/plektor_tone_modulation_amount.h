#pragma once
// "plektor_tone_modulation_amount": six control signals (inputs 2..7, 0.5 =
// none) become tone-modulation amounts: (x - 0.5) times twice
// `modulation_amount`, or times 0.6 while keyswitch note 3 is held
// (keyswitch notes arrive on the event input 1).
#include <array>

#include "modular/standard_module.h"
#include "modules/chords/dsp/keyswitch_notes.h"
#include "parameters/parameter_t.h"

namespace qvn::chords {

class PlektorZBToneModulationAmount : public StandardModule {
public:
    static constexpr const char* kTypeKey = "plektor_tone_modulation_amount";
    static constexpr int32_t kInputs = 7;
    static constexpr int32_t kOutputs = 6;
    enum ParamId { kModulationAmount = 1 };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;

private:
    void Evaluate();

    Parameter_T<LinearDriver, ParameterFloatValue> modulation_amount_;
    KeyswitchTable keyswitch_{};
    float amount_ = 0.0f;
};

}  // namespace qvn::chords

t_module* create_plektor_tone_modulation_amount(const char* construction);
