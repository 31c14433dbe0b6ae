/*
 * Computes LFO values from a phase, keeping the random waves' levels and the last phase in the
 * record. lfo_wave_init must run first; after that lfo_wave_value needs phases in playing order,
 * since a falling phase is what makes it call lfo_wave_draw. The choice functions name the
 * waveforms and map a list position to a wave type.
 */
#include "modular/dsp/lfo_wave.h"

void lfo_wave_draw(t_lfo_wave& wave) noexcept {
    // The old level moves first, so a random ramp starts where the previous one ended.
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
    // A step from 0.95 to 0.02 counts as a wrap, a repeated phase does not.
    const bool wrapped = x < wave.last_phase;
    wave.last_phase = x;
    switch (static_cast<uint32_t>(wave.type)) {
        case kLfoSquare: return x < w ? -1.0f : 1.0f;
        // fall_length must follow width: with 0.75 and 0.25, phase 1 gives -0.75 * 2 / 0.75 + 1 =
        // -1.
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
        default: return lfo_poly_sine(x);
    }
}

const std::vector<std::string>& lfo_waveform_choice_names() {
    static const std::vector<std::string> names = {"Sine",      "Square",          "Triangle",   "Ramp Up",
                                                   "Ramp Down", "Sample and Hold", "Random Ramp"};
    return names;
}

int32_t lfo_wave_type_of_choice(int choice) noexcept {
    // Entries stand in the order of lfo_waveform_choice_names, so both lists must change together.
    constexpr int32_t kTypes[7] = {kLfoSine, kLfoSquare, kLfoTriangle, kLfoSawUp, kLfoSawDown, kLfoHeldValue, kLfoHeldRamp};
    choice = choice < 0 ? 0 : (choice > 6 ? 6 : choice);
    return kTypes[choice];
}
