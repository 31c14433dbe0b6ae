#pragma once
// "zb_vco": the oscillator of the analog voices. Five generators chosen by a
// wave type (sine, sawtooth, pulse, white noise, and an always hard-synced
// pulse), a sub-oscillator an octave down, hard sync of the sawtooth and the
// pulse to a master period, pulse-width modulation, key tracking, a fine
// detune that can follow the key, a one-shot pitch envelope started by the
// gate on input 1, and an optional DC fix tracking the oscillator.
// "zb_vco_dc_fix" is the same record (type key "zb_vco") with the DC fix on.
#include <cstdint>

struct t_module;

namespace qvn::analog {
struct ZbVcoType {
    static constexpr const char* kTypeKey = "zb_vco";
    static constexpr int32_t kInputs = 4, kOutputs = 2;
};
// The current oscillator period in samples and the base period K (tests).
float zb_vco_period(t_module* m) noexcept;
float zb_vco_base_period(t_module* m) noexcept;
// The pitch envelope's value in octaves (tests).
float zb_vco_envelope(t_module* m) noexcept;
// The noise generator's seed (tests; each record starts from its instance name).
void zb_vco_seed(t_module* m, uint32_t seed) noexcept;
}  // namespace qvn::analog

t_module* create_zb_vco(const char* construction);
t_module* create_zb_vco_dc_fix(const char* construction);
