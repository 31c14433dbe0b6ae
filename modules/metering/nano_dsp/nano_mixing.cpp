/*
 * Routes, scales and blends audio without steps in the signal. Each block notes its parameter
 * before and after the single update of a run and spreads the change linearly over the frames, so
 * one run is also the length of a fade.
 */
#include "modules/metering/nano_dsp/nano_mixing.h"

#include <cstring>

namespace qvn::metering {

void NanoRouter::Process(uint32_t frames) noexcept {
    if (frames > kNanoBlockFrames) frames = kNanoBlockFrames;
    const bool was_fresh = kSelector.fresh;
    kSelector.SetTarget(*kSelector.input);
    const float old_value = kSelector.current;
    const float new_value = kSelector.Update();
    const int o = static_cast<int>(old_value + 0.5f) != 0 ? 1 : 0;
    const int n = static_cast<int>(new_value + 0.5f) != 0 ? 1 : 0;
    if (was_fresh) {
        std::memset(output, 0, sizeof(output));
        previous_output = -1;
    } else {
        if (previous_output >= 0) {
            // This output still holds the fade-out of the previous run and would repeat it; the
            // whole buffer is cleared because run lengths may differ.
            std::memset(output[previous_output], 0, sizeof(output[0]));
            previous_output = -1;
        }
        if (n != o) {
            const float inv = 1.0f / static_cast<float>(frames);
            for (uint32_t i = 0; i < frames; ++i) {
                // The two weights add up to 1 at each sample; the old output starts at full level
                // and the new one at 0.
                const float m = static_cast<float>(i) * inv;
                output[n][i] = input[i] * m;
                output[o][i] = input[i] * (1.0f - m);
            }
            previous_output = o;
            return;
        }
    }
    std::memcpy(output[n], input, frames * sizeof(float));
}

void NanoGain::Process(uint32_t frames) noexcept {
    if (frames > kNanoBlockFrames) frames = kNanoBlockFrames;
    kAmp.SetTarget(*kAmp.input);
    const float old_gain = kAmp.current;
    const float new_gain = kAmp.Update();
    bool jump = new_gain == old_gain;
    if (!jump && kReset.TakeInput() && kReset.current < 0.5f) jump = kReset.Update() >= 0.5f;
    if (jump) {
        for (uint32_t i = 0; i < frames; ++i) output[i] = input[i] * new_gain;
        return;
    }
    const float step = (new_gain - old_gain) / static_cast<float>(frames);
    // Counting from i + 1 lands the last sample on new_gain: 0 to 1 over four frames gives 0.25,
    // 0.5, 0.75, 1.
    for (uint32_t i = 0; i < frames; ++i) output[i] = input[i] * (old_gain + static_cast<float>(i + 1) * step);
}

void NanoCrossfade::Process(uint32_t frames) noexcept {
    if (frames > kNanoBlockFrames) frames = kNanoBlockFrames;
    kValue.SetTarget(*kValue.input);
    const float old_value = kValue.current;
    const float new_value = kValue.Update();
    const float a0 = nano_crossfade_gain_a(old_value);
    const float b0 = nano_crossfade_gain_b(old_value);
    const float inv = 1.0f / static_cast<float>(frames);
    // The squared law is evaluated only at both ends. Moving from 0 to 0.5 takes A from 1 to 0.25
    // while B stays at 1.
    const float da = (nano_crossfade_gain_a(new_value) - a0) * inv;
    const float db = (nano_crossfade_gain_b(new_value) - b0) * inv;
    for (uint32_t i = 0; i < frames; ++i) {
        const float k = static_cast<float>(i + 1);
        output[i] = input_a[i] * (a0 + k * da) + input_b[i] * (b0 + k * db);
    }
}

}  // namespace qvn::metering
