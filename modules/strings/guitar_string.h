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

// "guitar_string_mx1": the second edition of the string, with fixed body
// resonances on loop s1, fixed dispersion, third-order loss filters and a
// palm mute designed ahead. Its records carry the type text "guitar_string"
// and read its state text. Inputs 1 to 7 as above; outputs: 1 the sound
// times the body gain, 2 times the direct gain (`dry_wet_balance`, an angle:
// 12 cos^2 sin^2 and 12 cos^4).
struct GuitarStringMx1Type {
    static constexpr const char* kTypeKey = "guitar_string_mx1";
    static constexpr int32_t kInputs = 7, kOutputs = 2;
};

GuitarStringLoop& GuitarStringLoopOf(t_module* m) noexcept;
// The effective value of a main parameter ("Gamma_s1_real" and the like); 0
// for an unknown name.
float GuitarStringEffectiveValue(t_module* m, const char* name) noexcept;
// A parameter's internal value by id (0 for an unknown id).
float GuitarStringInternalValue(t_module* m, int32_t id) noexcept;
// These read-outs serve every edition of the string.

}  // namespace qvn::strings

t_module* create_guitar_string(const char* construction);
t_module* create_guitar_string_mx1(const char* construction);
