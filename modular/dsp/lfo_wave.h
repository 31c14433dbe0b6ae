#pragma once
// LFO waveforms: a phase in [0, 1) becomes a value in [-1, 1] for one of
// eleven wave types. The record keeps the wave type, its width and the random
// values of the random waves, drawn from its own generator.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/random.h"

enum t_lfo_wave_type : int32_t {
    kLfoSquare = 0,          // -1 before the width, 1 after
    kLfoTriangle = 1,        // rises from -1 to 1 until the width, falls back after
    kLfoSine = 2,            // polynomial; also every type outside 0..10
    kLfoSawUp = 3,
    kLfoSawDown = 4,
    kLfoHeldValue = 5,       // r1, as the owner wrote it
    kLfoHeldRamp = 6,        // r0 to r1 across the cycle, as the owner wrote them
    kLfoSampleAndHold = 7,   // new r1 on each phase wrap
    kLfoRandomRamp = 8,      // r0 to r1 across the cycle, new pair on each wrap
    kLfoTwoSegment = 9,      // two straight lines, split at the width
    kLfoInvertedSquare = 10,
};

struct t_lfo_wave {
    int32_t type;
    float width;          // split point of the square, triangle and two-segment waves
    float second_width;   // kept for owners; not read by the waveforms
    float fall_length;    // the triangle's falling part, 1 - width
    float r1;             // current random value
    float r0;             // previous random value
    float s0, s1;         // slopes of the two-segment wave's lines
    float o0, o1;         // and their offsets
    float spare[2];
    float last_phase;     // a phase below it means the cycle wrapped
    qvn::Random random;
};

// The usual set-up: widths 0.5, a triangle falling from 1 to -1 and back as
// the two-segment wave, r0 and r1 from two draws of the generator seeded with `seed`.
void lfo_wave_init(t_lfo_wave& wave, int32_t type, uint32_t seed = 1) noexcept;

// The waveform at phase x (0 <= x < 1). Random waves draw on a wrap; the
// phase is kept for the wrap test whatever the type.
float lfo_wave_value(t_lfo_wave& wave, float x) noexcept;

// Fifth-degree fit of sin(2*pi*x) on [0, 1] (within 0.016), cheaper than
// sinf: 0 at 0, 0.5 and 1, about 1 at 0.25 and -1 at 0.75.
inline float lfo_poly_sine(float x) noexcept {
    constexpr float c1 = 6.094263f, c3 = -85.31969f, c4 = 121.88526f, c5 = -48.754105f;
    const float x2 = x * x;
    return ((c1 * x) * x + c1 * x) + x2 * (x * (c5 * x2 + c3) + c4 * x2);
}

// r0 := r1, r1 := a fresh value in [-1, 1 - 2^-14].
void lfo_wave_draw(t_lfo_wave& wave) noexcept;

// The seven "waveform" choices of the tempo-locked LFOs: "Sine", "Square",
// "Triangle", "Ramp Up", "Ramp Down", "Sample and Hold", "Random Ramp".
const std::vector<std::string>& lfo_waveform_choice_names();
// The wave type of such a choice (limited to the list); the owner writes the
// random levels of the two random choices itself.
int32_t lfo_wave_type_of_choice(int choice) noexcept;
// The choice that runs at twice the phase speed: a new level every half cycle.
constexpr int kLfoSampleAndHoldChoice = 5;

// A phase brought into [0, 1); what is not a number restarts at 0.
inline float lfo_wrap_phase(float p) noexcept {
    if (!std::isfinite(p)) return 0.0f;
    return p - std::floor(p);
}
