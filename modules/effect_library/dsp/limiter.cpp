/*
 * Holds down stereo peaks with one gain shared by both channels, which keeps the balance between
 * them. For each frame Process follows the louder channel with a fast or slow one-pole, derives
 * the gain from that envelope and applies it to the previous frame. The lowest gain and any
 * clipping are gathered over a period for the lamps. Init designs both poles and must precede
 * Process.
 */
#include "modules/effect_library/dsp/limiter.h"

#include <cmath>

namespace qvn::effect_library {

Limiter::Pole Limiter::Design(float radians, float rate) noexcept {
    const float t = std::tan(radians * (1.0f / rate));  // radians = pi f
    Pole p;
    p.a = (t - 1.0f) / (t + 1.0f);
    p.b = t / (t + 1.0f);
    // c folds the two uses of the old state into one factor, so Process gets its output before it
    // updates s_.
    p.c = p.b - p.a * p.b;
    return p;
}

void Limiter::Init(float sample_rate) noexcept {
    attack_ = Design(706.8583f, sample_rate);
    release_ = Design(1.6964601f, sample_rate);
    Reset();
}

void Limiter::Reset() noexcept {
    s_ = 0.0f;
    pole_ = 0.0f;
    envelope_ = 1.0f;
    prev_l_ = prev_r_ = 0.0f;
}

void Limiter::Process(const float* in_l, const float* in_r, float* out_l, float* out_r, int32_t n,
                      qvn::EffectEvents& events) noexcept {
    for (int32_t i = 0; i < n; ++i) {
        const float xl = in_l[i], xr = in_r[i];
        const float louder = std::fabs(xl) > std::fabs(xr) ? std::fabs(xl) : std::fabs(xr);
        float p = 1.4f * louder;
        if (!(p >= 1.0f)) p = 1.0f;  // NaN counts as quiet
        const Pole& f = p > envelope_ ? attack_ : release_;
        if (f.a != pole_) {
            // A settled state is p / (1 + a), so s_ times (1 + a) must stay the same when a
            // changes; otherwise the envelope would jump.
            s_ = s_ * (pole_ + 1.0f) / (f.a + 1.0f);  // keeps the settled output across the switch
            pole_ = f.a;
        }
        envelope_ = f.c * s_ + f.b * p;
        s_ = p - f.a * s_;
        if (!std::isfinite(envelope_) || !std::isfinite(s_)) {
            s_ = 0.0f;
            envelope_ = 1.0f;
        }
        // A steady level of 2 gives an envelope of 2.8 and a gain of about 0.363, so it leaves at
        // about 0.73. Above the threshold, doubling the input raises the output by only 2^(1/64),
        // about 1 %.
        const float g = envelope_ > 1.0f ? std::pow(envelope_, -0.984375f) : 1.0f;
        if (g < min_gain_) min_gain_ = g;
        // The gain already knows the current frame while scaling the one before, so it starts to
        // fall one sample ahead of a peak.
        float yl = prev_l_ * g, yr = prev_r_ * g;
        if (std::fabs(yl) > 1.0f) {
            yl = yl > 0.0f ? 1.0f : -1.0f;
            clip_seen_ = 1;
        }
        if (std::fabs(yr) > 1.0f) {
            yr = yr > 0.0f ? 1.0f : -1.0f;
            clip_seen_ = 1;
        }
        // Infinities were clipped to 1 or -1 above; what becomes 0 here is NaN.
        out_l[i] = std::isfinite(yl) ? yl : 0.0f;
        out_r[i] = std::isfinite(yr) ? yr : 0.0f;
        prev_l_ = xl;
        prev_r_ = xr;
        if (countdown_ > 0) {
            --countdown_;
        } else {
            const int32_t limiting = min_gain_ < 0.98f ? 1 : 0;
            if (limiting != posted_limit_) events.PostInt(kLimitLamp, posted_limit_ = limiting);
            if (clip_seen_ != posted_clip_) events.PostInt(kClipLamp, posted_clip_ = clip_seen_);
            // A clip lights the lamp until a whole period passes without another.
            clip_seen_ = 0;
            countdown_ = 2000;
            min_gain_ = 1.0f;
        }
    }
}

}  // namespace qvn::effect_library
