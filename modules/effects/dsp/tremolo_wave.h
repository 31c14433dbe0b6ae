#pragma once
// The pieces every tremolo of the family shares: the two triangles, the
// smoothed square ("Rhodes" wave), and the depth ramp that fades the effect
// in and out when it is switched. Plain members, no allocation; the owners
// step them once per sample.
#include <cstdint>

#include "parameters/smooth_var.h"

namespace qvn::effects {

// -1 at phase 0, +1 at 0.5.
inline float TremoloTriangle(float phase) noexcept { return phase < 0.5f ? 4.0f * phase - 1.0f : 3.0f - 4.0f * phase; }

// 0 at phase 0, +1 at 0.25, -1 at 0.75: starts without a jump in level.
inline float TremoloCentredTriangle(float phase) noexcept {
    if (phase < 0.25f) return 4.0f * phase;
    if (phase < 0.75f) return 2.0f - 4.0f * phase;
    return 4.0f * phase - 4.0f;
}

// A square between +1 (first half of the cycle) and -1 (second half) whose
// edges are straight ramps of 53 ms, so the level changes without clicks.
struct TremoloSquare {
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int32_t remaining = 0;
    int32_t second_half = 0;  // 1 while the target is -1
    int32_t length = 0;       // samples per edge

    void Init(float sample_rate) noexcept { length = static_cast<int32_t>(sample_rate * 0.053f); }
    void Reset() noexcept {
        current = target = 0.0f;
        remaining = 0;
    }
    void Snap() noexcept {
        current = target;
        remaining = 0;
    }
    // One sample at `phase`; returns the square's value.
    float Step(float phase) noexcept {
        if (phase >= 0.5f && second_half == 0) {
            second_half = 1;
            Start(-1.0f);
        } else if (phase < 0.5f && second_half == 1) {
            second_half = 0;
            Start(1.0f);
        } else if (remaining > 0) {
            Take();
        }
        return current;
    }

private:
    void Start(float to) noexcept {
        target = to;
        if (length <= 0) {
            current = to;
            remaining = 0;
            return;
        }
        step = (to - current) / static_cast<float>(length);
        remaining = length;
        Take();
    }
    void Take() noexcept {
        --remaining;
        current = remaining == 0 ? target : current + step;
    }
};

// Where the wave stands, for a panel lamp: looked at once every 2502
// samples, 0 at the bottom of the cycle to 8 at its middle; a look returns
// the value to show (4 x that, 0..32) when it changed, else -1.
struct TremoloIndicator {
    int32_t value = 0;
    int32_t countdown = 2500;

    int32_t Look(float phase) noexcept {
        if (countdown-- >= 0) return -1;
        countdown = 2500;
        const float steps = phase < 0.5f ? 16.0f * phase : 16.0f - 16.0f * phase;
        const int32_t k = static_cast<int32_t>(steps);
        if (k == value) return -1;
        value = k;
        return 4 * k;
    }
    // How many next looks only count down (each returns -1), and k of them
    // counted at once.
    int32_t Quiet() const noexcept { return countdown >= 0 ? countdown + 1 : 0; }
    void Skip(int32_t k) noexcept { countdown -= k; }
};

// The depth after the on/off fade. It moves one step every 5 samples, so a
// full ramp of int(rate x 0.02) steps lasts 100 ms. While it fades out after
// a switch-off the effect keeps running; once it rests the owner bypasses.
struct TremoloDepthFade {
    t_smooth_var ramp{1.0f, 1.0f, 0.0f, 0, 0};
    int32_t countdown = 0;
    bool fading_out = false;
    bool moving = false;  // this block: the ramp has not been found at rest yet

    static int32_t Length(float sample_rate) noexcept { return static_cast<int32_t>(sample_rate * 0.02f); }

    void Jump(float depth, float sample_rate) noexcept {
        ramp.current = ramp.target = depth;
        ramp.remaining = 0;
        ramp.length = Length(sample_rate);
        countdown = 0;
    }
    // From silence of the effect (or, during a fade-out, from where that
    // has got to) up to the depth.
    void SwitchOn(float depth, float sample_rate) noexcept {
        if (!fading_out) Jump(0.0f, sample_rate);
        fading_out = false;
        ramp.SetTarget(depth);
    }
    void SwitchOff() noexcept {
        ramp.SetTarget(0.0f);
        fading_out = true;
    }
    void BeginBlock() noexcept { moving = ramp.current != ramp.target; }
    // The 5-sample control step; true when the ramp took a step (the owner
    // then follows it with what depends on the depth).
    bool Control() noexcept {
        if (!moving) return false;
        const int32_t before = countdown--;
        if (before >= 2) return false;
        countdown = 5;
        if (ramp.remaining <= 0) {
            moving = false;
        } else {
            ramp.Advance();
        }
        return true;
    }
    // The switched-off effect bypasses once this is false.
    bool Running(bool on) noexcept {
        if (!on && !fading_out) return false;
        if (fading_out && !moving) fading_out = false;
        return true;
    }
};

}  // namespace qvn::effects
