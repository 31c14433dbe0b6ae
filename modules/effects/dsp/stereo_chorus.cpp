/*
 * Writes stereo input into two delay lines and mixes two or four modulated taps with the dry
 * signal. Process hands the targets to followers at the start of a block. Tick runs when the
 * control clock is due, ahead of that frame's audio; it moves the followers and recomputes the
 * base delay and gains that the frame loop then uses. Init places the taps and ends in Reset,
 * which empties the lines and marks the clock as changed.
 */
#include "modules/effects/dsp/stereo_chorus.h"

#include <cmath>

namespace qvn::effects {
namespace {

// A NaN or infinity enters the delay line as silence instead of coming back through the taps.
float Finite(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

void StereoChorus::Init(float sample_rate, bool unity_gain) noexcept {
    sample_rate_ = sample_rate;
    unity_gain_ = unity_gain;
    write_index_ = kLineMask;
    // A tap at phase 0 reads at t + 1 - 32/64, half a sample beyond its target, hence the 0.5. At
    // 48000 Hz this gives 969.1.
    base_delay_ = sample_rate * 0.0202f - 0.5f;
    delay_.last = 20.2f;  // the first tick always sees a delay change
    for (Tap& t : taps_) {
        t = Tap{};
        t.Start(base_delay_);
        // Places the read t samples behind the write: 8191 - 969 = 7222 at 48000 Hz. The longer
        // taps then slew out to their multiples of the base delay.
        t.r = (kLineMask - t.t) & kLineMask;
    }
    Reset();
}

void StereoChorus::Reset() noexcept {
    for (float* line : lines_)
        for (int32_t i = 0; i < kLineLength; ++i) line[i] = 0.0f;
    for (Tap& t : taps_) t.ClearWindow();
    clock_.MarkChanged(true);
}

void StereoChorus::Tick(EffectEvents& events) noexcept {
    const bool first = clock_.TakeFirstTick();
    // The follower's Tick stands left of the || so that it advances on a first tick too; the same
    // order matters for spread_ and mix_.
    if (delay_.Tick() || first) {
        const float ms = delay_.Value();
        const int32_t whole = static_cast<int32_t>(ms);
        if (whole != posted_delay_) {
            posted_delay_ = whole;
            events.PostInt(kDelayEventId, whole);
        }
        base_delay_ = sample_rate_ * 0.001f * ms - 0.5f;
    }
    const bool taps_changed = two_four_read_ != two_four_ticked_ || first;
    two_four_ticked_ = two_four_read_;
    depth_.Tick();
    const bool spread_changed = spread_.Tick() || first;
    const bool mix_changed = mix_.Tick() || first;
    if (taps_changed) {
        if (two_four_ticked_ == 0) {
            tap_count_ = 2;
        } else {
            tap_count_ = 4;
            // Taps 2 and 3 are not read in two-tap mode, so their read indices fall behind the
            // moving write. Put them back at their delay and drop the old samples.
            for (int k = 2; k < 4; ++k) {
                Tap& t = taps_[k];
                t.r = (write_index_ - t.t) & kLineMask;
                t.ClearWindow();
            }
        }
    }
    if (spread_changed) {
        // Spread 0 gives equal sine and cosine, so both sides get the same wet signal; spread 1
        // gives 1 and 0, so each side keeps its own taps.
        const float a = spread_.Value() * 0.7853982f + 0.7853982f;
        spread_sin_ = std::sin(a);
        spread_cos_ = std::cos(a);
    }
    if (mix_changed) {
        const float a = mix_.Value() * 1.5707964f;
        wet_gain_ = std::sin(a);
        dry_gain_ = std::cos(a);
    }
}

void StereoChorus::Process(const float* in_left, const float* in_right, const float* modulation, float* out_left,
                           float* out_right, int32_t n, const StereoChorusTargets& t, EffectEvents& events) noexcept {
    if (n <= 0) return;
    if (clock_.Changed()) two_four_read_ = t.two_four;
    const ControlClock::Start start = clock_.BeginBlock();
    StartFollower(start, delay_, t.delay_ms);
    StartFollower(start, depth_, t.depth);
    StartFollower(start, spread_, t.spread);
    StartFollower(start, mix_, t.mix < 0.0f ? 0.0f : (t.mix > 1.0f ? 1.0f : t.mix));

    const float sr = sample_rate_;
    const float dry_scale = unity_gain_ ? 1.0f : 0.7f;
    for (int32_t i = 0; i < n; ++i) {
        if (clock_.TickDue()) Tick(events);
        lines_[0][write_index_] = Finite(in_left[i]) * 1.4f;
        lines_[1][write_index_] = Finite(in_right[i]) * 1.4f;
        const float m = modulation ? modulation[i] : 0.0f;
        const float d = depth_.Value();
        const float b = base_delay_;
        const float t1 = taps_[0].Read(lines_[0], m * sr * 0.007f * d + b);
        // The minus sign moves the right taps against the left ones. At 48000 Hz, full depth and m
        // = 1, tap 0 lengthens by 336 samples while tap 1 shortens by about 397.
        const float t2 = taps_[1].Read(lines_[1], b * 1.3f - m * sr * 0.008272727f * d);
        float left_taps = t1, right_taps = t2;
        // Undoes the 1.4 write gain: 1.4 x 0.7142857 = 1 and 1.4 x 0.5 = 0.7, matching dry_scale.
        // Four taps use a lower scale because each side sums two.
        float scale = unity_gain_ ? 0.7142857f : 0.5f;
        if (tap_count_ == 4) {
            left_taps += taps_[2].Read(lines_[0], m * sr * 0.012090909f * d + b * 1.7f);
            right_taps += taps_[3].Read(lines_[1], b * 2.2f - m * sr * 0.014636364f * d);
            scale = unity_gain_ ? 0.5714286f : 0.4f;
        }
        const float S = spread_sin_, C = spread_cos_;
        const float wet_left = right_taps * C + left_taps * S;
        const float wet_right = right_taps * S + left_taps * C;
        // in_right[i] is read again after this write, so out_left must not share its buffer.
        out_left[i] = wet_left * wet_gain_ * scale + in_left[i] * dry_gain_ * dry_scale;
        out_right[i] = wet_right * wet_gain_ * scale + in_right[i] * dry_gain_ * dry_scale;
        write_index_ = (write_index_ + 1) & kLineMask;
        clock_.EndFrame();
    }
}

}  // namespace qvn::effects
