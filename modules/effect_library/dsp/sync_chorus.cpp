/*
 * Delays a stereo signal by an amount swept by an LFO that keeps step with a pulse clock. For each
 * frame Process updates the gate, sets the phase increment on a rising edge, turns the phase into
 * a sweep in samples and reads the lines at that offset, then mixes wet with dry. Init must run
 * first, as it allocates the lines. SetDelay fixes the distances between the three indices, which
 * Process then moves together.
 */
#include "modules/effect_library/dsp/sync_chorus.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "modular/dsp/fast_exp2.h"

namespace qvn::effect_library {
namespace {

constexpr float kDenormal = 1e-22f;

float Clamp(float v, float lo, float hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }

struct Taps {
    float c0, c1, c2, c3;
    int32_t n;
};

// Splits m into a whole step and a fraction u, and weights four neighbours. The weights sum to 1:
// u 0 gives 0, 1, 0, 0 and u 0.5 gives -0.0625, 0.5625, 0.5625, -0.0625.
Taps Lagrange(float m) noexcept {
    const float fl = std::floor(m);
    const float u = m - fl;
    return {-u * (u - 1.0f) * (u - 2.0f) / 6.0f, (u + 1.0f) * (u - 1.0f) * (u - 2.0f) / 2.0f,
            -(u + 1.0f) * u * (u - 2.0f) / 2.0f, (u + 1.0f) * u * (u - 1.0f) / 6.0f, static_cast<int32_t>(fl)};
}

constexpr int32_t M = SyncChorus::kMask;

// A growing sweep moves the read further behind b: b 100 with a sweep of 2.5 uses slots 98 down to
// 95, for position 96.5.
float Forward(const float* line, int32_t b, const Taps& t) noexcept {
    const int32_t i = b - t.n;
    return t.c0 * line[i & M] + t.c1 * line[(i - 1) & M] + t.c2 * line[(i - 2) & M] + t.c3 * line[(i - 3) & M];
}

float Backward(const float* line, int32_t b, const Taps& t) noexcept {
    const int32_t i = b + t.n;
    return t.c3 * line[i & M] + t.c2 * line[(i - 1) & M] + t.c1 * line[(i - 2) & M] + t.c0 * line[(i - 3) & M];
}

int32_t Samples(float v) noexcept {
    if (!(v > 0.0f)) return 0;
    return v > static_cast<float>(SyncChorus::kMaxDelaySamples) ? SyncChorus::kMaxDelaySamples
                                                                 : static_cast<int32_t>(v);
}

}  // namespace

float SyncChorus::Lfo(float phase) noexcept {
    // Taking the fraction first lets a caller pass a negative phase: -0.25 counts as 0.75.
    const float x = phase - std::floor(phase);
    const float x2 = x * x, x3 = x2 * x;
    return 6.094263f * x + 6.094263f * x2 - 85.31969f * x3 + 121.88526f * x2 * x2 - 48.754105f * x3 * x2;
}

void SyncChorus::Init(float sample_rate) {
    rate_ = sample_rate;
    left_.Allocate(kLineSize);
    right_.Allocate(kLineSize);
    written_ = false;
    SetTempo(120.0f);
    SetDelay(0.04f, true);
}

void SyncChorus::SetSampleRate(float rate) noexcept {
    rate_ = rate;
    SetTempo(tempo_);
}

// The half period is rate / (8 × bpm), which makes 240 pulses a beat: 120 bpm at 44.1 kHz gives
// 45.9375 samples.
void SyncChorus::SetTempo(float bpm) noexcept {
    tempo_ = bpm;
    // A tempo of 0 or below never toggles the internal clock (no division by
    // zero, no negative period).
    half_period_ = bpm > 0.0f ? rate_ * 30.0f / (240.0f * bpm) : std::numeric_limits<float>::infinity();
    if (!(half_period_ == half_period_)) half_period_ = std::numeric_limits<float>::infinity();
}

void SyncChorus::SetDelay(float seconds, bool restart) noexcept {
    delay_seconds_ = seconds;
    delay_ = Samples(rate_ * seconds);
    delay42_ = std::min(Samples(0.42f * rate_ * seconds), delay_);
    if (restart) r_ = 0;
    w_ = (r_ + delay_) & kMask;
    q_ = (r_ + delay42_) & kMask;
}

void SyncChorus::Reset() noexcept {
    if (written_) {
        left_.Clear();
        right_.Clear();
        written_ = false;
    }
    y_l_ = y_r_ = 0.0f;
    SetDelay(delay_seconds_, true);
}

void SyncChorus::Process(const float* clock, const float* in_l, const float* in_r, float* out_l, float* out_r,
                         int32_t n, const SyncChorusControls& c) noexcept {
    float* L = left_.data();
    float* R = right_.data();
    written_ = true;
    const int32_t mode = (mode_ == 0 || mode_ == 2) ? mode_ : 1;
    const float delay_e = Clamp(delay_seconds_, 0.001f, 0.15f);
    // The sweep never reaches the write position nor leaves the line.
    const float sweep_limit = std::min(0.399f * delay_e * rate_, 0.399f * static_cast<float>(delay_));
    for (int32_t i = 0; i < n; ++i) {
        if (source_ == 1) {
            gate_ = clock ? clock[i] : 0.0f;
        } else if (source_ == 0) {
            counter_ += 1.0f;
            if (counter_ > half_period_) {
                counter_ -= half_period_;
                gate_ = gate_ > 0.5f ? 0.0f : 1.0f;
            }
        }
        if (gate_ < 0.1f) {
            if (gate_state_ == 1) gate_state_ = 0;
        } else if (gate_state_ == 0) {
            increment_ = 0.0f;
            // Restarts the cycle and keeps at least one pulse in the divisor below, even after
            // cycle_pulses_ was lowered.
            if (cycle_pulses_ <= pulse_count_) {
                phase_ = 0.0f;
                pulse_count_ = 0;
            }
            // Spreads the phase left over the pulses left, at the spacing last measured: 4 pulses
            // of 100 samples give 0.0025, and one pulse later 0.75 / 300 gives the same.
            if (since_edge_ != 0)
                increment_ = (1.0f - phase_) /
                             (static_cast<float>(cycle_pulses_ - pulse_count_) * static_cast<float>(since_edge_));
            // The last step may have carried phase_ past 1; it is then held at 1 until the cycle
            // restarts.
            if (increment_ < 0.0f) {
                phase_ = 1.0f;
                increment_ = 0.0f;
            }
            ++pulse_count_;
            gate_state_ = 1;
            since_edge_ = 0;
        }
        const float lfo = Lfo(phase_);

        const float depth_e = Clamp(c.depth->current * fast_exp2(c.depth_mod->current), 0.0001f, 0.05f);
        const float feedback_e = Clamp(c.feedback->current * fast_exp2(c.feedback_mod->current), 0.01f, 0.999f);
        const float mix_e = Clamp(c.mix->current + c.mix_mod->current, 0.0f, 1.0f);
        const float spread_e = Clamp(c.spread->current + c.spread_mod->current, 0.5f, 1.0f);
        // The gain is 1 at mix 0 and 1, and 1.414 at mix 0.5, where wet and dry are each halved.
        const float g = compensation_ ? 1.4142135f * std::sin(mix_e * 1.5707964f + 0.7853982f) : 1.0f;
        const float amp = std::min(depth_e * rate_, sweep_limit);
        const float xl = std::isfinite(in_l[i]) ? in_l[i] : 0.0f;
        const float xr = std::isfinite(in_r[i]) ? in_r[i] : 0.0f;
        const Taps t = Lagrange(lfo * amp);
        float yl, yr;
        if (mode == 1) {
            L[w_] = xl;
            R[w_] = xr;
            // A quarter cycle minus the phase makes the second tap's sweep a cosine to the first
            // one's sine.
            const Taps t2 = Lagrange(Lfo(0.25f - phase_) * amp);
            yl = Forward(L, r_, t) + Forward(L, q_, t2);
            yr = Backward(R, r_, t) + Backward(R, q_, t2);
        } else {
            L[w_] = xl + feedback_e * y_l_ + kDenormal;
            R[w_] = xr + feedback_e * y_r_ + kDenormal;
            yl = Forward(L, r_, t);
            yr = mode == 0 ? Backward(R, r_, t) : Forward(R, r_, t);
        }
        if (mode == 2) {
            out_l[i] = g * (mix_e * yl + (1.0f - mix_e) * xl);
            out_r[i] = g * (mix_e * yr + (1.0f - mix_e) * xr);
        } else {
            // Spread 0.5 sends the same mean to both sides; 1 sends yr to the left and yl to the
            // right.
            out_l[i] = g * (mix_e * ((1.0f - spread_e) * yl + spread_e * yr) + (1.0f - mix_e) * xl);
            out_r[i] = g * (mix_e * (spread_e * yl + (1.0f - spread_e) * yr) + (1.0f - mix_e) * xr);
        }
        c.depth->Advance();
        c.depth_mod->Advance();
        c.mix->Advance();
        c.mix_mod->Advance();
        // Ramps that a mode makes no use of stay where they are until a mode that uses them runs.
        if (mode != 2) {
            c.spread->Advance();
            c.spread_mod->Advance();
        }
        if (mode != 1) {
            c.feedback->Advance();
            c.feedback_mod->Advance();
        }
        // Saturates, since the count would otherwise overflow when no pulse arrives for long
        // enough.
        if (since_edge_ < std::numeric_limits<int32_t>::max()) ++since_edge_;
        if (phase_ < 1.0f) phase_ += increment_;
        y_l_ = yl;
        y_r_ = yr;
        w_ = (w_ + 1) & kMask;
        r_ = (r_ + 1) & kMask;
        q_ = (q_ + 1) & kMask;
    }
}

}  // namespace qvn::effect_library
