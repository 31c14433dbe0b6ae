/*
 * Runs a stereo echo in two ways: Process with the crossed feedback loop, filter, balance and
 * dry/wet mix, and Tick as a plain one-sample delay over the same lines. ApplyDelay, SyncOff,
 * Restart and Measured set target_ and glide_left_; the audio paths then move current_ and read
 * behind write_. Process acts on a clock measurement only while sync_ is set, Tick acts on each
 * one. Init has to come first because it supplies the lines, mask_ and max_delay_.
 */
#include "modules/effect_library/dsp/ping_pong_delay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "modular/dsp/fast_exp2.h"
#include "modules/effect_library/dsp/glide_delay.h"
#include "parameters/balance_cubic.h"
#include "modules/effect_library/dsp/whole_samples.h"

namespace qvn::effect_library {
namespace {

constexpr float kTwoPi = 6.2831855f;
// Added to both loop states on each Process sample. It is inaudible but far above the smallest
// normal float (about 1.2e-38), so a dying echo does not sink into slow denormal arithmetic.
constexpr float kDenormal = 1.0e-22f;
constexpr int32_t kBalanceRamp = 100;


}  // namespace

void PingPongDelay::Init(float sample_rate, float* left, float* right, int32_t length) noexcept {
    rate_ = sample_rate;
    left_ = left;
    right_ = right;
    length_ = length;
    // Wraps an index only because the length is a power of two: a length of 8 gives 7, and 8 & 7
    // is 0.
    mask_ = length - 1;
    max_delay_ = 40.0f * sample_rate;
    write_ = read_ = 0;
    period_ = WholeSamples(sample_rate) / 2;
    const float balance = BalanceCubic(0.125f);
    ga_ = {balance, balance, 0.0f, 0, kBalanceRamp};
    gb_ = {balance, balance, 0.0f, 0, kBalanceRamp};
    const int32_t level_ramp = WholeSamples(sample_rate * 0.01f);
    dry_ = {1.0f, 1.0f, 0.0f, 0, level_ramp};
    wet_ = {0.5f, 0.5f, 0.0f, 0, level_ramp};
    current_ = target_ = Limit(sample_rate * 0.5f);
    first_measurement_ = true;
    // Neither the lines nor the loop states are wiped here. What the caller's lines already hold
    // can be heard as echo, and ClearLines does nothing until Process or Tick has run.
    dirty_ = false;
}

// Inside the lines (three taps behind the write point) and the maximum delay;
// NaN counts as 0.
float PingPongDelay::Limit(float delay) const noexcept {
    const float top = std::min(max_delay_, static_cast<float>(length_ - 3));
    if (!(delay > 0.0f)) return 0.0f;
    return delay > top ? top : delay;
}

// Leaves the loop states and positions alone, which is why its callers here zero state_l_ and
// state_r_ themselves.
void PingPongDelay::ClearLines() noexcept {
    if (!dirty_) return;
    std::memset(left_, 0, sizeof(float) * static_cast<size_t>(length_));
    std::memset(right_, 0, sizeof(float) * static_cast<size_t>(length_));
    dirty_ = false;
}

// A quarter is split between the sides: q for the left, 0.25 - q for the right. A sum of 0.5 gives
// 0.125 to both, the point Init starts from; 1 or more gives 0.25 and 0. A negative or NaN sum
// counts as 0.
void PingPongDelay::SetBalance(float angle, float pan_modulation) noexcept {
    float m = std::max(0.0f, angle + pan_modulation);
    if (!(m == m)) m = 0.0f;
    const float q = m > 1.0f ? 0.25f : m * 0.25f;
    ga_.SetTarget(BalanceCubic(q));
    gb_.SetTarget(BalanceCubic(0.25f - q));
}

// Process uses g_ as g * input + (1 - g) * state. 1000 Hz with no octave shift at 44100 gives
// about 0.142; the cap of 1, also taken for NaN, drops the old state and so switches the filter
// off.
void PingPongDelay::SetLoopCutoff(float hz, float octaves) noexcept {
    const float g = hz * kTwoPi * fast_exp2(octaves) / rate_;
    g_ = g < 1.0f ? g : 1.0f;
    if (!(g_ == g_)) g_ = 1.0f;
}

void PingPongDelay::ApplyDelay(float seconds) noexcept {
    ClearLines();
    state_l_ = state_r_ = 0.0f;
    target_ = Limit(sync_ ? static_cast<float>(WholeSamples(division_ * static_cast<float>(period_)))
                          : static_cast<float>(WholeSamples(rate_ * seconds)));
    // One gliding sample: from the Process sample after it, current_ is simply target_.
    glide_left_ = 1;
    k_ = kTwoPi;
    k_minus_1_ = kTwoPi - 1.0f;
}

void PingPongDelay::SyncOff(float seconds) noexcept {
    ClearLines();
    state_l_ = state_r_ = 0.0f;
    current_ = target_ = Limit(rate_ * seconds);
    glide_left_ = 0;
    // Tick reads at read_ outside a glide, so the position has to follow the new delay here.
    // Process works out its own from current_.
    read_ = (length_ + write_ - WholeSamples(current_)) & mask_;
    sync_ = false;
}

void PingPongDelay::Restart(float seconds) noexcept {
    ClearLines();
    state_l_ = state_r_ = 0.0f;
    current_ = target_ = Limit(rate_ * seconds);
    glide_left_ = 0;
    first_measurement_ = true;
    SnapLevels();
}

void PingPongDelay::Measured(int32_t period, float glide_k) noexcept {
    const float y = static_cast<float>(WholeSamples(division_ * static_cast<float>(period)));
    // Judged before Limit shortens the delay; a value of exactly max_delay_ counts as not fitting.
    fits_ = y < max_delay_;
    const float target = Limit(y);
    if (first_measurement_) {
        current_ = target_ = target;
        glide_left_ = 0;
        first_measurement_ = false;
        return;
    }
    target_ = target;
    // Later measurements glide for one second. With a k of 2 pi / rate the remaining distance
    // shrinks to about e^(-2 pi), 0.2 percent, before the glide ends.
    glide_left_ = WholeSamples(rate_);
    k_ = glide_k;
    k_minus_1_ = glide_k - 1.0f;
    if (glide_left_ == 0) current_ = target_;
}

void PingPongDelay::Process(const float* sync, const float* in_l, const float* in_r, float* out_l, float* out_r,
                            int32_t n, float dry_target, float wet_target, float feedback) noexcept {
    dry_.SetTarget(dry_target);
    wet_.SetTarget(wet_target);
    const float fb = feedback;
    const float g = g_, gm1 = g_ - 1.0f;
    int32_t t = read_;
    for (int32_t i = 0; i < n; ++i) {
        const float s = sync ? sync[i] : 0.0f;
        // Both inputs are read before either output is written, so the buffers may be processed in
        // place.
        const float xl = in_l[i], xr = in_r[i];
        ++counted_;
        if (s < 0.1f) {
            if (gate_ == 1) gate_ = 0;
        } else if (gate_ == 0) {
            gate_ = 1;
            // The 60th rising edge since the last reset closes the measurement. Edges 367 samples
            // apart give a period of 60 * 367 = 22020, as counted_ restarts on the edge itself.
            if (edges_ < 59) {
                ++edges_;
            } else {
                period_ = counted_;
                edges_ = counted_ = 0;
                if (sync_) Measured(period_, kTwoPi / rate_);
            }
        }
        state_l_ += kDenormal;
        state_r_ += kDenormal;
        write_ = (write_ + 1) & mask_;
        const bool gliding = glide_left_ > 0;
        if (gliding) {
            current_ = Limit(k_ * target_ - k_minus_1_ * current_);
            --glide_left_;
        } else {
            current_ = target_;
        }
        const int32_t whole = WholeSamples(current_);
        // Adding length_ keeps the sum from going negative before the mask: with length 8, write_
        // 1 and a delay of 3, (1 + 8 - 3) & 7 is 6.
        t = (write_ + length_ - whole) & mask_;
        // The feedback is read before this sample is stored. At a delay of 0 it gets the slot's
        // old content, a full line length back, while the output read further down gets the new
        // value.
        const float ul = fb * right_[t] + ga_.current * xl;
        const float ur = fb * left_[t] + gb_.current * xr;
        state_l_ = g * ul - gm1 * state_l_;
        state_r_ = g * ur - gm1 * state_r_;
        // A non-finite input must not stay in the loop for good.
        if (!std::isfinite(state_l_)) state_l_ = 0.0f;
        if (!std::isfinite(state_r_)) state_r_ = 0.0f;
        left_[write_] = state_l_;
        right_[write_] = state_r_;
        float wl, wr;
        if (gliding) {
            const QuadraticWeights w = QuadraticWeightsAt(current_ - static_cast<float>(whole));
            wl = QuadraticRead(left_, mask_, t, w);
            wr = QuadraticRead(right_, mask_, t, w);
        } else {
            wl = left_[t];
            wr = right_[t];
        }
        out_l[i] = wl * wet_.current + xl * dry_.current;
        out_r[i] = wr * wet_.current + xr * dry_.current;
        dry_.Advance();
        wet_.Advance();
        ga_.Advance();
        gb_.Advance();
    }
    dirty_ = true;
    read_ = t;
}

// Has its own gate and edge counters, so pulses seen here do not advance those of Process, though
// both store into period_.
bool PingPongDelay::Tick(float sync, float in_l, float in_r, float& out_l, float& out_r) noexcept {
    ++tick_counted_;
    if (sync < 0.1f) {
        if (tick_gate_ == 1) tick_gate_ = 0;
    } else if (tick_gate_ == 0) {
        tick_gate_ = 1;
        if (tick_edges_ < 61) {
            ++tick_edges_;
        } else {
            period_ = tick_counted_;
            tick_edges_ = tick_counted_ = 0;
            Measured(period_, kTwoPi / rate_);
        }
    }
    write_ = (write_ + 1) & mask_;
    left_[write_] = std::isfinite(in_l) ? in_l : 0.0f;
    right_[write_] = std::isfinite(in_r) ? in_r : 0.0f;
    if (glide_left_ > 0) {
        current_ = Limit(k_ * target_ - k_minus_1_ * current_);
        --glide_left_;
        const int32_t whole = WholeSamples(current_);
        const int32_t t = (write_ + length_ - whole) & mask_;
        const QuadraticWeights w = QuadraticWeightsAt(current_ - static_cast<float>(whole));
        out_l = QuadraticRead(left_, mask_, t, w);
        out_r = QuadraticRead(right_, mask_, t, w);
    } else {
        out_l = left_[read_];
        out_r = right_[read_];
    }
    read_ = (read_ + 1) & mask_;
    // The balance gains are not applied on this path, but their ramps keep moving.
    ga_.Advance();
    gb_.Advance();
    dirty_ = true;
    return fits_;
}

}  // namespace qvn::effect_library
