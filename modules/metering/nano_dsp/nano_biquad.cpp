/*
 * Designs normalised second-order filter coefficients and runs them over a block. The design folds
 * the division by 1 + alpha into all five values, so the recursion itself only multiplies and
 * adds.
 */
#include "modules/metering/nano_dsp/nano_biquad.h"

#include <cmath>

namespace qvn::metering {

NanoBiquadCoefficients nano_biquad_design(bool high_pass, float fc, float q, float sample_rate) noexcept {
    float w = fc * 6.2831855f / sample_rate;
    if (w > 2.984513f) w = 2.984513f;
    // The negated comparison also catches NaN, which slips past the upper limit above.
    if (!(w >= 0.0018849557f)) w = 0.0018849557f;
    const float s = std::sin(w);
    const float c = std::cos(w);
    const float alpha = s / (q > 100.0f ? 200.0f : 2.0f * q);
    const float o = 1.0f / (1.0f + alpha);
    NanoBiquadCoefficients k;
    if (high_pass) {
        const float g = -(1.0f + c) * o;
        k.b0 = -0.5f * g;
        k.b1 = g;
        k.b2 = -0.5f * g;
    } else {
        const float g = (1.0f - c) * o;
        k.b0 = 0.5f * g;
        k.b1 = g;
        k.b2 = 0.5f * g;
    }
    k.a1 = -2.0f * c * o;
    k.a2 = (1.0f - alpha) * o;
    return k;
}

void NanoBiquadKernel::Run(const NanoBiquadCoefficients& k, const float* in, float* out, uint32_t n) noexcept {
    float a = x1, b = x2, c = y1, d = y2;
    for (uint32_t i = 0; i < n; ++i) {
        const float x = in[i];
        // The input sample is read before out[i] is written, so in and out may be the same buffer.
        const float y = k.b0 * x + 1e-22f + (k.b2 * b + k.b1 * a) - (k.a2 * d + k.a1 * c);
        b = a;
        a = x;
        d = c;
        c = y;
        out[i] = y;
    }
    x1 = a;
    x2 = b;
    y1 = c;
    y2 = d;
}

}  // namespace qvn::metering
