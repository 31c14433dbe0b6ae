#pragma once
// One channel of the click-free on/off switches: a gain ramp of 4000 steps
// between off (0) and on (1). At rest the channel either passes its input
// unchanged or silences it; only a running ramp multiplies.
#include <cstdint>

#include "parameters/smooth_var.h"

namespace qvn::analog {

constexpr int32_t kOnOffRampSteps = 4000;
constexpr float kOnOffThreshold = 0.1f;  // a gain below this counts as off

struct OnOffChannel {
    t_smooth_var gain{0.0f, 0.0f, 0.0f, 0, kOnOffRampSteps};

    // Ramps toward `goal` from the gain reached (no ramp when already there).
    void SwitchTo(float goal) noexcept { gain.SetTarget(goal); }
    // Puts the channel at rest on `value` (state loading).
    void Set(float value) noexcept {
        gain.length = kOnOffRampSteps;
        gain.Jump(value);
    }
    bool On() const noexcept { return gain.target > kOnOffThreshold; }
    bool Ramping() const noexcept { return gain.remaining > 0; }

    float AtRest(float x) const noexcept { return gain.current < kOnOffThreshold ? 0.0f : x; }

    // One sample, one ramp step.
    float Tick(float x) noexcept {
        if (!Ramping()) return AtRest(x);
        gain.Advance();
        return gain.current * x;
    }

    // One sample of block processing in the multi-channel switches: two ramp
    // steps per sample, so a full ramp lasts half as many samples.
    float BlockSample(float x) noexcept {
        if (!Ramping()) return AtRest(x);
        gain.Advance();
        const float y = gain.current * x;
        gain.Advance();
        return y;
    }

    // A chunk of the one-channel switch: a running ramp takes one step before
    // the first sample and one after every sample.
    void Chunk(const float* in, float* out, int32_t frames) noexcept {
        if (frames <= 0) return;
        if (!Ramping()) {
            const bool pass = !(gain.current < kOnOffThreshold);
            for (int32_t j = 0; j < frames; ++j) out[j] = pass ? in[j] : 0.0f;
            return;
        }
        gain.Advance();
        for (int32_t j = 0; j < frames; ++j) {
            out[j] = in[j] * gain.current;
            gain.Advance();
        }
    }
};

}  // namespace qvn::analog
