#pragma once
// White noise through a one-pole low-pass, the noise source of the analog
// voices. The cutoff is looked at every 101st frame (a control update).
#include <algorithm>
#include <cstdint>

#include "modules/analog/dsp/one_pole.h"
#include "platform/random.h"

namespace qvn::analog {

struct FilteredNoise {
    static constexpr int32_t kControlReload = 100;  // an update every 101 frames
    static constexpr float kScale = 5.4933316e-5f;   // 1.8 / 32767: uniform -0.9 .. 0.9

    float sample_rate = 44100.0f;
    float b = 1.0f;   // 1: the filter is transparent
    float y = 0.0f;
    int32_t counter = 0;
    Random random;

    float Coefficient(float cutoff_hz) const noexcept {
        return std::min(one_pole_coefficient(cutoff_hz, sample_rate), 1.0f);
    }

    // `cutoff()` gives the cutoff in Hz at each control update.
    template <typename Cutoff>
    void Process(float* out, int32_t frames, Cutoff&& cutoff) noexcept {
        for (int32_t i = 0; i < frames; ++i) {
            if (counter > 0) {
                --counter;
            } else {
                const float c = Coefficient(cutoff());
                if (c == c) b = c;  // a NaN cutoff keeps the last coefficient
                counter = kControlReload;
            }
            const float w = 0.9f - static_cast<float>(random.Next()) * kScale;
            y = b * w - (b - 1.0f) * y;
            out[i] = y;
        }
    }
};

}  // namespace qvn::analog
