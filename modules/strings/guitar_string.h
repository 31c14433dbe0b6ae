#pragma once
// "guitar_string": one plucked guitar string with its body resonance, the
// record around GuitarStringLoop (dsp/guitar_string_loop.h). Inputs: 1 palm
// mute, 2 left-hand finger, 3 pluck trigger, 4 hammer trigger, 5 fret pitch
// (octaves from 261.625 Hz), 6 pitch modulation (octaves), 7 velocity (0.5
// neutral), 8 palm-mute cutoff modulation. Outputs: 1 the sound, 2 always 0,
// 3 outgoing and 4 incoming waves at the bridge.
//
// Offsets: several main parameters have an offset parameter that shifts them
// on the 0..127 knob scale; the sound reads the shifted ("_real") values,
// which the state text carries for display only. Messages 90 to 96 fold the
// offsets into their main parameters.
#include <cstdint>

struct t_module;

namespace qvn::strings {
class GuitarStringLoop;

struct GuitarStringType {
    static constexpr const char* kTypeKey = "guitar_string";
    static constexpr int32_t kInputs = 8, kOutputs = 4;
};

GuitarStringLoop& GuitarStringLoopOf(t_module* m) noexcept;
// The effective value of a main parameter ("Gamma_s1_real" and the like); 0
// for an unknown name.
float GuitarStringEffectiveValue(t_module* m, const char* name) noexcept;
// A parameter's internal value by id (0 for an unknown id).
float GuitarStringInternalValue(t_module* m, int32_t id) noexcept;

}  // namespace qvn::strings

t_module* create_guitar_string(const char* construction);
