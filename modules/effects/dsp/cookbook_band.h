#pragma once
// Equaliser bands from the audio-cookbook formulas, run in direct form II
// with coefficients normalised by a0 (g0 = b0/a0, d = a/a0, c = b/a0 - g0 d).
// With a gain of 0 dB every band has b = a and passes its input unchanged.
#include <cmath>
#include <cstdint>

#include "modular/dsp/design_frequency.h"

namespace qvn::effects {

enum class BandShape : uint8_t { kLowShelf, kPeak, kHighShelf, kLowPass, kHighPass };

struct CookbookBand {
    float g0 = 1.0f, d1 = 0.0f, d2 = 0.0f, c1 = 0.0f, c2 = 0.0f;

    // f in Hz (designed at most at qvn::HighestDesignFrequency), gain in dB
    // (unused by the low- and high-pass), q > 0. A design whose coefficients
    // are not all finite (q of 0, NaN) keeps the old ones.
    bool Design(BandShape shape, float sample_rate, float f, float gain_db, float q) noexcept {
        const float w = 6.2831855f * qvn::DesignFrequency(f, sample_rate) / sample_rate;
        const float s = std::sin(w), c = std::cos(w);
        const float A = std::exp2(gain_db * 0.0830482f);
        const float alpha = s / (q + q);
        float b0, b1, b2, a0, a1, a2;
        switch (shape) {
            case BandShape::kLowShelf:
            case BandShape::kHighShelf: {
                const float k = 2.0f * std::sqrt(A) * alpha;
                const float p = A + 1.0f, m = A - 1.0f;
                if (shape == BandShape::kLowShelf) {
                    b0 = A * (p - m * c + k);
                    b1 = 2.0f * A * (m - p * c);
                    b2 = A * (p - m * c - k);
                    a0 = p + m * c + k;
                    a1 = -2.0f * (m + p * c);
                    a2 = p + m * c - k;
                } else {
                    b0 = A * (p + m * c + k);
                    b1 = -2.0f * A * (m + p * c);
                    b2 = A * (p + m * c - k);
                    a0 = p - m * c + k;
                    a1 = 2.0f * (m - p * c);
                    a2 = p - m * c - k;
                }
                break;
            }
            case BandShape::kPeak:
                b0 = 1.0f + alpha * A;
                b1 = -2.0f * c;
                b2 = 1.0f - alpha * A;
                a0 = 1.0f + alpha / A;
                a1 = -2.0f * c;
                a2 = 1.0f - alpha / A;
                break;
            case BandShape::kLowPass:
            case BandShape::kHighPass:
            default: {
                const float h = shape == BandShape::kLowPass ? 1.0f - c : 1.0f + c;
                b0 = h * 0.5f;
                b1 = shape == BandShape::kLowPass ? h : -h;
                b2 = h * 0.5f;
                a0 = 1.0f + alpha;
                a1 = -2.0f * c;
                a2 = 1.0f - alpha;
                break;
            }
        }
        const float ng0 = b0 / a0, nd1 = a1 / a0, nd2 = a2 / a0;
        const float nc1 = b1 / a0 - ng0 * nd1, nc2 = b2 / a0 - ng0 * nd2;
        if (!std::isfinite(ng0) || !std::isfinite(nd1) || !std::isfinite(nd2) || !std::isfinite(nc1) ||
            !std::isfinite(nc2))
            return false;
        g0 = ng0;
        d1 = nd1;
        d2 = nd2;
        c1 = nc1;
        c2 = nc2;
        return true;
    }
};

// The two states of one band on one channel.
struct BandState {
    float w1 = 0.0f, w2 = 0.0f;
    void Clear() noexcept { w1 = w2 = 0.0f; }
};

inline float RunBand(const CookbookBand& k, BandState& s, float x) noexcept {
    const float w = x - k.d1 * s.w1 - k.d2 * s.w2;
    const float y = k.g0 * x + k.c1 * s.w1 + k.c2 * s.w2;
    s.w2 = s.w1;
    s.w1 = w;
    return y;
}

// A state that went non-finite (NaN input) starts afresh, so the band recovers.
inline void KeepFinite(BandState& s) noexcept {
    if (!std::isfinite(s.w1) || !std::isfinite(s.w2)) s.Clear();
}

}  // namespace qvn::effects
