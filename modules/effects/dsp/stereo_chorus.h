#pragma once
// The stereo chorus: both input channels feed a delay line each; two or four
// taps, moved around a base delay by an external modulation signal, read
// them with quadratic interpolation, and a spread control sets how much of
// each line reaches each output. The taps follow their target by at most one
// sample of delay per frame, so a jump of the modulation never clicks.
// Delay, depth, spread and mix glide at the control rate.
#include <cstdint>

#include "modular/dsp/control_followers.h"
#include "modules/effects/dsp/slewed_tap.h"

namespace qvn::effects {

struct StereoChorusTargets {
    float delay_ms;  // 7 .. 30
    int32_t two_four;  // 0: two taps, 1: four
    float depth, spread, mix;
};

class StereoChorus {
public:
    static constexpr int32_t kLineLength = SlewedTap::kLineLength;
    static constexpr int32_t kLineMask = SlewedTap::kLineMask;
    static constexpr int32_t kDelayEventId = 10;

    using Tap = SlewedTap;

    // unity_gain: the variant without the 0.7 output scaling.
    void Init(float sample_rate, bool unity_gain) noexcept;
    // Clears the lines and the taps' samples; the next block jumps the followers.
    void Reset() noexcept;
    void MarkChanged(bool loaded) noexcept { clock_.MarkChanged(loaded); }

    // modulation may be null (no modulation).
    void Process(const float* in_left, const float* in_right, const float* modulation, float* out_left,
                 float* out_right, int32_t n, const StereoChorusTargets& targets, EffectEvents& events) noexcept;

    int32_t TapCount() const noexcept { return tap_count_; }
    const Tap& TapAt(int k) const noexcept { return taps_[k]; }
    float BaseDelay() const noexcept { return base_delay_; }
    const ControlClock& Clock() const noexcept { return clock_; }

private:
    void Tick(EffectEvents& events) noexcept;

    float sample_rate_ = 44100.0f;
    bool unity_gain_ = false;
    ControlFollower delay_, depth_, spread_, mix_;
    int32_t two_four_read_ = 0;   // read at the last change
    int32_t two_four_ticked_ = 0; // in force since the last tick
    float lines_[2][kLineLength] = {};
    int32_t write_index_ = kLineMask;
    float base_delay_ = 0.0f;
    Tap taps_[4];
    int32_t tap_count_ = 2;
    int32_t posted_delay_ = 0;
    float spread_sin_ = 0.0f, spread_cos_ = 0.0f, wet_gain_ = 0.0f, dry_gain_ = 1.0f;
    ControlClock clock_;
};

}  // namespace qvn::effects
