#pragma once
// The voice LFO's amplitude envelope: after each rising gate the value is 0
// for a delay, then rises linearly from 0 to 1 over a fade time, then stays
// at 1. A falling gate changes nothing; a rising gate during the fade starts
// again from 0. Times at or below their minimum count as none.
#include <cstdint>

namespace qvn::analog {

struct DelayFadeEnvelope {
    enum Stage : int32_t { kIdle = 0, kDelay = 1, kFade = 2 };

    int32_t stage = kIdle;
    float value = 1.0f;
    float target = 1.0f;
    float step = 0.0f;
    int32_t remaining = 0;      // samples left in the fade
    int32_t delay_samples = 0;  // 0: no delay
    int32_t countdown = 0;      // samples left in the delay
    float fade_time = 0.0f;     // seconds
    float rate = 44100.0f;
    bool gate_was_high = false;
    float min_delay = 0.0f;
    float min_fade = 0.0f;

    void Init(float sample_rate, float minimum_delay, float minimum_fade) noexcept {
        rate = sample_rate;
        min_delay = minimum_delay;
        min_fade = minimum_fade;
    }

    // Idle at 1, the times taken anew.
    void Reset(float delay, float fade) noexcept {
        stage = kIdle;
        value = target = 1.0f;
        remaining = 0;
        countdown = 0;
        gate_was_high = false;
        SetDelay(delay);
        fade_time = fade;
    }

    // A new delay; a running delay keeps the share it has still to go.
    void SetDelay(float delay) noexcept {
        if (stage == kDelay && delay_samples > 0) {
            const float left = static_cast<float>(countdown) / static_cast<float>(delay_samples);
            if (left > 0.0f) countdown = Samples(left * delay);
        }
        delay_samples = delay > min_delay ? Samples(delay) : 0;
    }

    // A new fade time; a running fade keeps the share it has still to go.
    void SetFade(float fade) noexcept {
        if (stage == kFade) {
            const int32_t whole = Samples(fade_time);
            const float left = whole > 0 ? static_cast<float>(remaining) / static_cast<float>(whole) : 0.0f;
            if (left > 0.0f) {
                remaining = Samples(fade * left);
                if (remaining > 0)
                    step = (target - value) / static_cast<float>(remaining);
                else
                    value = target;
            }
        }
        fade_time = fade;
    }

    // One sample for the gate level; the envelope value of this sample.
    float Step(float gate) noexcept {
        const bool high = gate > 0.1f;
        const bool rise = high && !gate_was_high;
        gate_was_high = high;
        switch (stage) {
            case kDelay: {
                const int32_t d = rise ? delay_samples : countdown;
                countdown = d - 1;
                if (d <= 1) FadeStart();
                return 0.0f;  // also on the sample the fade starts
            }
            case kFade:
                if (rise) return Start();
                if (remaining > 0) {
                    value += step;
                    --remaining;
                    return value;
                }
                stage = kIdle;
                return 1.0f;
            default: return rise ? Start() : 1.0f;
        }
    }

private:
    int32_t Samples(float seconds) const noexcept {
        const double n = static_cast<double>(seconds) * static_cast<double>(rate);
        if (!(n > 0.0)) return 0;
        return n >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(n);
    }
    float Start() noexcept {
        if (delay_samples > 0) {
            countdown = delay_samples;
            stage = kDelay;
            return 0.0f;
        }
        return FadeStart();
    }
    float FadeStart() noexcept {
        if (fade_time > min_fade) {
            stage = kFade;
            remaining = Samples(fade_time);
            value = 0.0f;
            target = 1.0f;
            if (remaining > 0)
                step = 1.0f / static_cast<float>(remaining);
            else
                value = 1.0f;
            return 0.0f;
        }
        stage = kIdle;
        value = target = 1.0f;
        remaining = 0;
        return 1.0f;
    }
};

}  // namespace qvn::analog
