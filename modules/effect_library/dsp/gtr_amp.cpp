/*
 * Shapes a signal with a tone filter, a speaker model of two filters in series, and a gain.
 * Process hands the block's settings to the followers as targets, and Tick, run between frames
 * when the clock says so, turns the followers' values into coefficients. The filter memories live
 * across blocks, so they are checked for non-finite values after each one.
 */
#include "modules/effect_library/dsp/gtr_amp.h"

#include <cmath>

namespace qvn::effect_library {

void GtrAmp::Reset() noexcept {
    tone_.Clear();
    s3_ = z1_ = z2_ = 0.0f;
    clock_.MarkChanged(true);
}

void GtrAmp::Tick() noexcept {
    bool moved[kFollowers];
    // Every follower is ticked before any condition is tested; inside the conditions below, a true
    // left side would skip its tick.
    for (int f = 0; f < kFollowers; ++f) moved[f] = follower_[f].Tick();
    const bool all = clock_.TakeFirstTick();
    auto v = [this](int f) { return follower_[f].Value(); };
    if (all || moved[kFrequency]) tone_.SetFrequency(v(kFrequency), rate_);
    if (all || moved[kLevel]) tone_.SetHighpassLevel(v(kLevel), rate_);
    if (all || tone_on_ != tone_used_) tone_.Clear();
    if (all || moved[kDry]) tone_.SetDry(v(kDry));
    if (all || moved[kLow]) {
        // First-order high-pass by the bilinear transform: at a quarter of the rate t = 1, so b0l_
        // = 0.5, b1l_ = -0.5 and a1l_ = 0. A non-finite result keeps the previous coefficients, so
        // the filter goes on running.
        const float t = std::tan(3.1415927f * v(kLow) / rate_);
        const float c = 1.0f / (1.0f + t);
        if (std::isfinite(t) && std::isfinite(c)) {
            b0l_ = c;
            b1l_ = -c;
            a1l_ = (t - 1.0f) * c;
        }
    }
    if (all || moved[kHigh] || moved[kQ]) {
        const float w = 6.2831855f * v(kHigh) / rate_;
        const float cw = std::cos(w);
        const float alpha = std::sin(w) / (2.0f * v(kQ));
        const float k = 1.0f / (1.0f + alpha);
        if (std::isfinite(k) && std::isfinite(alpha)) {
            // The numerator is scaled for unity gain at 0 Hz, whatever the Q.
            b0h_ = b2h_ = (1.0f - cw) * 0.5f * k;
            b1h_ = (1.0f - cw) * k;
            a1h_ = -2.0f * cw * k;
            a2h_ = (1.0f - alpha) * k;
        }
    }
    if (all || speaker_on_ != speaker_used_) s3_ = z1_ = z2_ = 0.0f;
    // Decibels to a factor, 0.1660964 being log2(10) / 20: 6 dB gives about 1.995.
    if (all || moved[kGain]) gain_ = std::exp2(v(kGain) * 0.1660964f);
    tone_used_ = tone_on_;
    speaker_used_ = speaker_on_;
}

void GtrAmp::Process(const float* in, float* out, int32_t n, const Settings& s) noexcept {
    using qvn::ControlClock;
    if (clock_.Changed()) {
        tone_on_ = s.tone_on;
        speaker_on_ = s.speaker_on;
    }
    const ControlClock::Start start = clock_.BeginBlock();
    // The order must match the follower enum, since the index pairs each target with its follower.
    const float targets[kFollowers] = {s.frequency, s.highpass_level, s.dry,   s.speaker_low,
                                       s.speaker_high, s.speaker_q,   s.gain_db};
    for (int f = 0; f < kFollowers; ++f) qvn::StartFollower(start, follower_[f], targets[f]);
    for (int32_t i = 0; i < n; ++i) {
        if (clock_.TickDue()) Tick();
        clock_.EndFrame();
        float y = in[i];
        if (tone_on_ != 0) y = tone_.Run(y);
        if (speaker_on_ != 0) {
            // Both sections keep a single set of past values each: e3 is the high-pass state, and
            // its output feeds straight into the low-pass state u.
            const float e3 = y - a1l_ * s3_;
            const float u = b0l_ * e3 + b1l_ * s3_ - (a1h_ * z1_ + a2h_ * z2_);
            y = b0h_ * u + b1h_ * z1_ + b2h_ * z2_;
            s3_ = e3;
            z2_ = z1_;
            z1_ = u;
        }
        out[i] = y * gain_;
    }
    // The recursion would feed a NaN or infinity back for ever; clearing here limits the damage to
    // the current block.
    if (!std::isfinite(tone_.b1) || !std::isfinite(tone_.h1)) tone_.Clear();
    if (!std::isfinite(s3_) || !std::isfinite(z1_) || !std::isfinite(z2_)) s3_ = z1_ = z2_ = 0.0f;
}

}  // namespace qvn::effect_library
