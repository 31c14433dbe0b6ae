#pragma once
// "dunmere_midi_modulation_source": pitch bend, wheel and pressure as three
// sample-accurate signals.
#include "modular/standard_module.h"
#include <cstdint>

namespace qvn::electric_piano {

class DunmereMidiModulationSource : public StandardModule {
public:
    static constexpr const char* kTypeKey = "dunmere_midi_modulation_source";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 3;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;

private:
    // Per output: the controller's last raw value, the output value and how
    // many leading samples of the output buffer already hold it.
    int32_t raw_[3] = {};
    float value_[3] = {};
    uint32_t filled_[3] = {};
};

}  // namespace qvn::electric_piano
