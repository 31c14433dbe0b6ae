#pragma once
// The damped two-pole section behind the fixed and the voltage-controlled
// low-, high- and band-pass filters, with the old-school (0..127) mappings
// they share. Coefficients are recomputed at a control rate of one update
// every twelfth sample; frequency and damping glide over 100 updates.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "modular/dsp/fast_exp2.h"
#include "modules/analog/dsp/one_pole.h"
#include "parameters/smooth_var.h"

namespace qvn::analog {

constexpr float kOmegaLimit = 2.8274333f;  // 0.9 pi: above it the section turns unstable-sounding
constexpr int32_t kTwoPoleRampLength = 100;
constexpr int32_t kTwoPoleUpdateCountdown = 10;  // an update on every twelfth sample
constexpr float kSectionGuard = 1e-22f;           // keeps silent band-pass memories off denormals

struct TwoPoleCoefficients {
    float a1;
    float a2;
    float lowpass_gain;   // unity gain at 0 Hz
    float bandpass_gain;  // for the differentiated input
};

// omega in radians per sample, damping the ratio zeta. Damping outside 0..1
// (reachable through state text) would make the root undefined or the
// section unstable, so it is held inside.
inline TwoPoleCoefficients two_pole_coefficients(float omega, float damping) noexcept {
    const float z = std::clamp(damping, 0.0f, 1.0f);
    const float w = std::isfinite(omega) ? std::max(omega, 0.0f) : 0.0f;
    const float e = std::exp(-z * w);
    const float wd = w * std::sqrt(1.0f - z * z);
    TwoPoleCoefficients c;
    c.a1 = -2.0f * e * std::cos(wd);
    c.a2 = std::exp(-2.0f * z * w);
    c.lowpass_gain = 1.0f + c.a1 + c.a2;
    c.bandpass_gain = e * std::cos(1.5707964f - wd);
    return c;
}

// Old-school value to the two-pole frequency factor p: 16·p Hz, 16 Hz at 0, 16384 Hz at 127.
inline float two_pole_factor(float v) noexcept { return fast_exp2(0.07874016f * v); }
inline float two_pole_omega(float v, float sample_rate) noexcept { return two_pole_factor(v) * 100.53097f / sample_rate; }
// Old-school value to damping: 0.9901 at 0, 0.0001 at 127.
inline float two_pole_damping(float v) noexcept {
    const float d = 1.0f - 0.007874016f * v;
    return 0.99f * d * d + 0.0001f;
}
// The resonance word of a construction text to damping.
inline float resonance_word_damping(float r) noexcept { return 0.9901199f - 0.0198f * r; }
// Old-school value to a first-order cutoff: 16·2^(v/13) Hz.
inline float first_order_hz(float v) noexcept {
    return static_cast<float>(std::exp(0.05331901403573844 * v + 2.7725887298583984));
}
// The inverse of two_pole_damping, without rounding term.
inline double damping_position(float damping) noexcept {
    return 127.0 * std::sqrt(std::max(0.0, 1.010101 * damping - 0.00010101));
}

// Which recurrence a filter runs.
enum class TwoPoleShape : int32_t {
    kLowpass,          // g·x[n-1] - a1·y[n-1] - a2·y[n-2]
    kHighpass,         // the input minus the low-pass
    kLowpass4,         // two low-pass sections, the second fed one sample late
    kBandpass,         // b·(x[n] - x[n-1]) - a1·y[n-1] - a2·y[n-2]
    kBandpassCascade,  // two band-pass sections in cascade
};

constexpr bool is_bandpass(TwoPoleShape s) { return s == TwoPoleShape::kBandpass || s == TwoPoleShape::kBandpassCascade; }

// One filter: the section, its ramps and its update schedule. `modulated`
// filters read two modulation inputs at every update and always limit the
// frequency; fixed ones recompute only while a ramp moves.
struct TwoPoleFilter {
    TwoPoleShape shape = TwoPoleShape::kLowpass;
    bool modulated = false;
    bool fixed = false;  // coefficients set once (static band-pass)
    float sample_rate = 44100.0f;
    float cutoff_hz = 0.0f;
    t_smooth_var omega{0, 0, 0, 0, kTwoPoleRampLength};
    t_smooth_var damping{0, 0, 0, 0, kTwoPoleRampLength};
    float b0 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f;
    float ya1 = 0.0f, ya2 = 0.0f;  // the (first) section's outputs
    float yb1 = 0.0f, yb2 = 0.0f;  // the second section's outputs
    float mod1_depth = 0.0f, mod2_depth = 0.0f, inv_sign = 1.0f;
    int32_t update_countdown = kTwoPoleUpdateCountdown;

    // Construction: frequency in Hz and damping; coefficients without any limit.
    void Init(float rate, float hz, float zeta) noexcept {
        sample_rate = rate;
        cutoff_hz = hz;
        omega.length = damping.length = kTwoPoleRampLength;
        omega.Jump(kTwoPi * hz / rate);
        damping.Jump(zeta);
        Design(omega.current, damping.current);
    }

    void Design(float w, float zeta) noexcept {
        const TwoPoleCoefficients c = two_pole_coefficients(w, zeta);
        a1 = c.a1;
        a2 = c.a2;
        b0 = is_bandpass(shape) ? c.bandpass_gain : c.lowpass_gain;
    }

    // The control-rate update; m1, m2 the modulation inputs at this sample.
    void Update(float m1, float m2) noexcept {
        const bool moving = omega.IsRamping() || damping.IsRamping();
        omega.Advance();
        damping.Advance();
        if (modulated) {
            float m = m1 * mod1_depth + m2 * mod2_depth;
            if (!std::isfinite(m)) m = 0.0f;  // a broken control signal must not poison the section
            Design(std::min(omega.current * fast_exp2(m), kOmegaLimit), damping.current);
        } else if (moving && !fixed) {
            const float w = is_bandpass(shape) ? std::min(omega.current, kOmegaLimit) : omega.current;
            Design(w, damping.current);
        }
    }

    // True when the schedule runs an update at this sample.
    bool UpdateDue() noexcept {
        if (update_countdown < 0) {
            update_countdown = kTwoPoleUpdateCountdown;
            return true;
        }
        --update_countdown;
        return false;
    }

    // One sample; `guard` is the denormal term of the band-pass sections.
    // `first_only`: the cascade runs its first section alone (single ticks).
    float Step(float x, float guard, bool first_only = false) noexcept {
        float out = 0.0f;  // every shape sets it
        switch (shape) {
            case TwoPoleShape::kLowpass:
            case TwoPoleShape::kHighpass: {
                const float y = b0 * x1 - a1 * ya1 - a2 * ya2;
                ya2 = ya1;
                ya1 = y;
                out = shape == TwoPoleShape::kHighpass ? x - y : y;
                break;
            }
            case TwoPoleShape::kLowpass4: {
                const float u = b0 * x1 - a1 * ya1 - a2 * ya2;
                const float v = b0 * ya1 - a1 * yb1 - a2 * yb2;
                ya2 = ya1;
                ya1 = u;
                yb2 = yb1;
                yb1 = v;
                out = v;
                break;
            }
            case TwoPoleShape::kBandpass:
            case TwoPoleShape::kBandpassCascade: {
                const float u = b0 * (x - x1) + guard - a1 * ya1 - a2 * ya2;
                out = u;
                if (shape == TwoPoleShape::kBandpassCascade && !first_only) {
                    out = b0 * (u - ya1) + guard - a1 * yb1 - a2 * yb2;
                    yb2 = yb1;
                    yb1 = out;
                }
                ya2 = ya1;
                ya1 = u;
                break;
            }
        }
        x1 = x;
        return out;
    }

    // A block: the coefficients of an update serve from the sample at which it runs.
    void Process(const float* in, const float* m1, const float* m2, float* out, int32_t n) noexcept {
        for (int32_t j = 0; j < n; ++j) {
            if (UpdateDue()) Update(m1 ? m1[j] : 0.0f, m2 ? m2[j] : 0.0f);
            out[j] = Step(in[j], kSectionGuard);
        }
        ClearIfBroken();
    }

    // One sample: an update's coefficients serve from the next tick on.
    float Tick(float in, float m1, float m2) noexcept {
        const float y = Step(in, 0.0f, true);
        if (UpdateDue()) Update(m1, m2);
        ClearIfBroken();
        return y;
    }

    // A non-finite input must not leave the memories ringing forever.
    void ClearIfBroken() noexcept {
        if (std::isfinite(ya1 + ya2 + yb1 + yb2 + x1)) return;
        x1 = ya1 = ya2 = yb1 = yb2 = 0.0f;
    }

    // Depth of a modulation input: (2^(v/32) - 1)/3 octaves per unit, 4.8857 at 127.
    static float Depth(float v) noexcept { return static_cast<float>((std::exp(0.02166084939 * v) - 1.0) / 3.0); }
    void SetInverted(bool inverted) noexcept {
        inv_sign = inverted ? -1.0f : 1.0f;
        mod2_depth = inv_sign * std::fabs(mod2_depth);
    }
};

}  // namespace qvn::analog
