#include "modular/dsp/lfo_wave.h"

namespace {

// Fifth-degree fit of sin(2*pi*x) on [0, 1] (within 0.016), cheaper than sinf.
float poly_sine(float x) noexcept {
    constexpr float c1 = 6.094263f, c3 = -85.31969f, c4 = 121.88526f, c5 = -48.754105f;
    const float x2 = x * x;
    return ((c1 * x) * x + c1 * x) + x2 * (x * (c5 * x2 + c3) + c4 * x2);
}

}  // namespace

void lfo_wave_draw(t_lfo_wave& wave) noexcept {
    wave.r0 = wave.r1;
    wave.r1 = wave.random.NextBipolar();
}

void lfo_wave_init(t_lfo_wave& wave, int32_t type, uint32_t seed) noexcept {
    wave.type = type;
    wave.width = 0.5f;
    wave.second_width = 0.5f;
    wave.fall_length = 0.5f;
    wave.random.Seed(seed);
    wave.r0 = wave.random.NextBipolar();
    wave.r1 = wave.random.NextBipolar();
    wave.s0 = -4.0f;
    wave.s1 = 4.0f;
    wave.o0 = 1.0f;
    wave.o1 = -3.0f;
    wave.spare[0] = wave.spare[1] = 0.0f;
    wave.last_phase = 0.0f;
}

float lfo_wave_value(t_lfo_wave& wave, float x) noexcept {
    const float w = wave.width;
    const bool wrapped = x < wave.last_phase;
    wave.last_phase = x;
    switch (static_cast<uint32_t>(wave.type)) {
        case kLfoSquare: return x < w ? -1.0f : 1.0f;
        case kLfoTriangle: return x < w ? (x + x) / w - 1.0f : (w - x) * 2.0f / wave.fall_length + 1.0f;
        case kLfoSawUp: return (x + x) - 1.0f;
        case kLfoSawDown: return 1.0f - (x + x);
        case kLfoHeldValue: return wave.r1;
        case kLfoHeldRamp: return (wave.r1 - wave.r0) * x + wave.r0;
        case kLfoSampleAndHold:
            if (wrapped) lfo_wave_draw(wave);
            return wave.r1;
        case kLfoRandomRamp:
            if (wrapped) lfo_wave_draw(wave);
            return (wave.r1 - wave.r0) * x + wave.r0;
        case kLfoTwoSegment:
            // A phase of 1 (or more) continues the second line, so the wave meets
            // its value at phase 0 instead of jumping off the first line.
            return x < w ? wave.s0 * x + wave.o0 : wave.s1 * x + wave.o1;
        case kLfoInvertedSquare: return x < w ? 1.0f : -1.0f;
        default: return poly_sine(x);
    }
}
