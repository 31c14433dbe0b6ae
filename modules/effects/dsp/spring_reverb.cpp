/*
 * Simulates springs as pairs of circular delay rails and averages their outputs. The input is
 * high-passed once and fed to each spring, where Tick adds it at the near end, filters the wave at
 * the far end, scatters part of it at the junction and returns the far-end wave. The indices
 * advance together, one slot per Tick, so the distances set by Init or SetLength are the delays.
 * Init must run before Tick, as it sets lengths and filter coefficients.
 */
#include "modules/effects/dsp/spring_reverb.h"

#include <algorithm>
#include <cstring>

namespace qvn::effects {

namespace {

constexpr int32_t kFilterRamp = 30;
constexpr float kHighpassRadiansPerSecond = 1232.0804f;  // about 196 Hz
constexpr float kDampingRadiansPerSecond = 75454.77f;    // 12009 Hz, not prewarped
constexpr float kAllpassSeconds = 0.0020408162f;
// Must stay the reciprocal of kSprings, or SpringReverb::Tick no longer returns an average.
constexpr float kThird = 0.33333334f;

}  // namespace

void Spring::Init(int sample_rate, float delay_seconds) noexcept {
    const float rate = static_cast<float>(sample_rate > 0 ? sample_rate : 44100);
    // The rails hold at most kRailSize samples (delays fit up to about 399 kHz).
    length_ = std::clamp(static_cast<int>(rate * delay_seconds), 2, kRailSize - 1);
    // At 44100 Hz and 0.035 s the length is 1543 and the junction lies 698 samples from the near
    // end.
    junction_ = static_cast<int>(static_cast<float>(length_) * 0.453f);
    allpass_delay_ = std::clamp(static_cast<int>(rate * kAllpassSeconds), 1, kRailSize - 1);
    forward_write_ = 0;
    // The mask wraps negative positions: for a length of 1543, 0 - 1542 becomes 14842.
    forward_read_ = (forward_write_ - (length_ - 1)) & kMask;
    return_write_ = 0;
    return_read_ = (return_write_ - (length_ - 1)) & kMask;
    allpass_in_ = allpass_out_ = 0;
    SetDamping(kDampingRadiansPerSecond / rate);
    junction_coefficient_ = kJunction;
    feedback_ = kFeedback;
    allpass_gain_ = kAllpass;
    Clear();
}

// Keeps the near ends (forward write, return read) in place and moves the far ends. Tick measures
// the junction from the near ends, so its offset is neither moved nor rescaled, and the rail
// contents stay.
void Spring::SetLength(int samples) noexcept {
    length_ = std::clamp(samples, 1, kRailSize - 1);
    forward_read_ = (forward_write_ - (length_ - 1)) & kMask;
    return_write_ = (return_read_ + (length_ - 1)) & kMask;
}

// A bilinear one-pole low-pass with gain 1 at DC. A positive omega_t keeps c0 between -1 and 1,
// hence the filter stable. At 48000 Hz Init passes about 1.572, giving c1 = 0.440 and c0 = -0.120.
void Spring::SetDamping(float omega_t) noexcept {
    c1_ = omega_t / (omega_t + 2.0f);
    c0_ = (omega_t - 2.0f) / (omega_t + 2.0f);
}

void Spring::ClearRails() noexcept {
    std::memset(forward_, 0, sizeof(forward_));
    std::memset(return_, 0, sizeof(return_));
    damping_state_ = 0.0f;
}

void Spring::Clear() noexcept {
    std::memset(forward_, 0, sizeof(forward_));
    std::memset(return_, 0, sizeof(return_));
    std::memset(allpass_in_history_, 0, sizeof(allpass_in_history_));
    std::memset(allpass_out_history_, 0, sizeof(allpass_out_history_));
    damping_state_ = 0.0f;
}

float Spring::Tick(float u) noexcept {
    // Into the spring, minus what comes back.
    forward_[forward_write_] = u - return_[return_read_];
    // The far end: allpass, then damping and loss on the way back.
    const float f = forward_[forward_read_];
    // The input history is written first: an allpass of no delay reads the wave itself.
    allpass_in_history_[allpass_in_] = f;
    // Equal lags and one shared gain, negative on f and positive on the old output, keep the
    // magnitude flat, so only the phase is smeared.
    const float h = -allpass_gain_ * f + allpass_in_history_[(allpass_in_ - allpass_delay_) & kMask] +
                    allpass_gain_ * allpass_out_history_[(allpass_out_ - allpass_delay_) & kMask];
    allpass_out_history_[allpass_out_] = h;
    // With h stored in place of f, the slot behind it holds the previous tick's h, which the
    // low-pass needs as its last input.
    forward_[forward_read_] = h;
    const float previous = forward_[(forward_read_ - 1) & kMask];
    return_[return_write_] = feedback_ * (c1_ * h + c1_ * previous) - c0_ * damping_state_;
    // The scattering junction part-way along.
    const int p = (forward_write_ - junction_) & kMask;
    const int q = (return_read_ + junction_ - 1) & kMask;
    const float c = forward_[p];
    const float d = return_[q];
    // With the default coefficient, c = 1 and d = 0 give e = -0.107: 0.893 travels on and -0.107
    // heads back.
    const float e = junction_coefficient_ * (c - d);
    forward_[p] = c + e;
    return_[q] = d + e;

    const float s = forward_[forward_read_];
    damping_state_ = return_[return_write_];
    forward_write_ = (forward_write_ + 1) & kMask;
    forward_read_ = (forward_read_ + 1) & kMask;
    return_write_ = (return_write_ + 1) & kMask;
    return_read_ = (return_read_ + 1) & kMask;
    allpass_in_ = (allpass_in_ + 1) & kMask;
    allpass_out_ = (allpass_out_ + 1) & kMask;
    return s;
}

void SpringReverb::Init(int sample_rate) noexcept {
    // The same fallback as in Spring::Init, so filter and springs agree on the rate.
    const int rate = sample_rate > 0 ? sample_rate : 44100;
    ramped_biquad_init(highpass_, kFilterRamp);
    ramped_biquad_set_one_pole_highpass(highpass_, kHighpassRadiansPerSecond / static_cast<float>(rate));
    for (int k = 0; k < kSprings; ++k) springs_[k].Init(rate, kDelaySeconds[k]);
    // Comes after the coefficient setup because it snaps the high-pass to those coefficients.
    Reset();
}

void SpringReverb::Reset() noexcept {
    ramped_biquad_snap(highpass_);
    highpass_history_.Clear();
    for (Spring& s : springs_) s.Clear();
}

float SpringReverb::Tick(float x) noexcept {
    const float u = ramped_biquad_tick_first_order(highpass_, highpass_history_, x);
    float sum = 0.0f;
    for (Spring& s : springs_) sum += s.Tick(u);
    return sum * kThird;
}

}  // namespace qvn::effects
