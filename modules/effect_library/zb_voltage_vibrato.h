#pragma once
// "zb_voltage_vibrato": adds a delayed, faded-in sine vibrato to a pitch
// voltage (input 2) on each rising gate (input 1). Each note draws its own
// rate detune ("error"; the depth moves the other way), and the channel's
// modulation wheel adds an immediate depth. Construction "rate block channel
// name": channel 1..16 fixed, 0 follows the MIDI input.
#include <cstdint>

struct t_module;
class DelayedVibrato;

namespace qvn::effect_library {
struct ZbVoltageVibratoType {
    static constexpr const char* kTypeKey = "zb_voltage_vibrato";
    static constexpr int32_t kInputs = 2, kOutputs = 1;
};
const DelayedVibrato& ZbVoltageVibratoOf(t_module* m) noexcept;
// Reseeds the record's generator and redraws the next note's detune.
void zb_voltage_vibrato_seed(t_module* m, uint32_t seed) noexcept;
}  // namespace qvn::effect_library

t_module* create_zb_voltage_vibrato(const char* construction);
