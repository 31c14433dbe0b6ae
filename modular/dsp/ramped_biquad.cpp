/*
 * Turns a filter's frequency, Q and gain into seven coefficient targets and starts the glides of a
 * t_ramped_biquad toward them. Each designer fills a Targets and passes it to apply, with a mask
 * naming the coefficients it owns. A result with a non-finite value in that mask changes nothing,
 * so the record keeps its last usable filter. First-order designs also zero b2 and a2, but only
 * after their own set was accepted. A record must go through ramped_biquad_init before a designer
 * starts a glide.
 */
#include "modular/dsp/ramped_biquad.h"

#include <cmath>
#include <initializer_list>

#include "modular/dsp/fast_exp2.h"

namespace {

// Frequency limits of the modulated designers: 0.45 and 0.0003 of the sample rate.
constexpr float kMaxW = 2.8274333f;
// Both limits keep w strictly between 0 and pi, so sin(w), and with it alpha, stays above 0 for a
// positive Q. At w = 0 alpha would vanish and put the poles on the unit circle.
constexpr float kMinW = 0.0018849557f;
constexpr float kMaxQ = 100.0f;

// Which coefficients a designer writes, in the record's order.
enum : unsigned { B0 = 1, B1 = 2, B2 = 4, A0 = 8, A1 = 16, A2 = 32, GAIN = 64, ALL = 127 };

struct Targets {
    float v[7];  // b0, b1, b2, a0, a1, a2, gain
};

// The order must match Targets::v and the mask bits: entry i belongs to bit 1 << i, so a1, entry
// 4, is bit 16.
constexpr t_smooth_var t_ramped_biquad::*kRamps[7] = {
    &t_ramped_biquad::b0, &t_ramped_biquad::b1, &t_ramped_biquad::b2,  &t_ramped_biquad::a0,
    &t_ramped_biquad::a1, &t_ramped_biquad::a2, &t_ramped_biquad::gain};

t_smooth_var& ramp(t_ramped_biquad& rb, int i) noexcept { return rb.*kRamps[i]; }

// Starts the glides of the written coefficients. A set with any non-finite
// value is dropped whole: half a filter update, or an infinite glide, would
// leave a filter that never recovers.
bool apply(t_ramped_biquad& rb, const Targets& t, unsigned mask) noexcept {
    // All masked values are checked before the first SetTarget, since a glide already started
    // could not be taken back. Values outside the mask are not looked at.
    for (int i = 0; i < 7; ++i)
        if ((mask & (1u << i)) && !std::isfinite(t.v[i])) return false;
    for (int i = 0; i < 7; ++i)
        if (mask & (1u << i)) ramp(rb, i).SetTarget(t.v[i]);
    return true;
}

// First-order designs carry no second-order terms: those two rest at 0 at once.
void reset_second_order_terms(t_ramped_biquad& rb) noexcept {
    for (t_smooth_var* r : {&rb.b2, &rb.a2}) {
        r->current = 0.0f;
        r->target = 0.0f;
        r->remaining = 0;
        r->length = rb.ramp_length;
    }
}

float limited_w(float w, float w_octaves) noexcept {
    w *= fast_exp2(w_octaves);
    if (w > kMaxW) w = kMaxW;
    return w > kMinW ? w : kMinW;  // NaN lands on the lower limit too
}

enum class Shape { bandpass, lowpass, highpass, notch };

// The four shapes share one denominator, so they differ only in b0, b1 and b2. A Q of 0 makes
// alpha infinite, and apply then drops the set.
void set_trig(t_ramped_biquad& rb, Shape shape, float w, float w_octaves, float q, float q_octaves) noexcept {
    w = limited_w(w, w_octaves);
    const float e = fast_exp2(q_octaves);
    // With q = 2 and one octave up, e is 2 and d is 8, twice the Q of 4. With q = 80 the product
    // 160 passes the limit and d is 200.
    const float d = (q * e > kMaxQ) ? kMaxQ + kMaxQ : q * (e + e);  // 2Q, Q at most 100
    const float s = std::sin(w);
    const float c = std::cos(w);
    const float alpha = s / d;
    Targets t{};
    switch (shape) {
        // The gain at w is b0 / alpha, which equals Q: this band-pass gets louder as it narrows,
        // unlike the unit one below.
        case Shape::bandpass: t = {{0.5f * s, 0.0f, -0.5f * s, 1.0f + alpha, -2.0f * c, 1.0f - alpha, 1.0f}}; break;
        case Shape::lowpass: {
            const float m = 1.0f - c;
            t = {{0.5f * m, m, 0.5f * m, 1.0f + alpha, -2.0f * c, 1.0f - alpha, 1.0f}};
            break;
        }
        case Shape::highpass: {
            const float p = 0.5f * c + 0.5f;
            t = {{p, -1.0f - c, p, 1.0f + alpha, -2.0f * c, 1.0f - alpha, 1.0f}};
            break;
        }
        case Shape::notch: t = {{1.0f, -2.0f * c, 1.0f, 1.0f + alpha, -2.0f * c, 1.0f - alpha, 1.0f}}; break;
    }
    apply(rb, t, ALL);
}

// Works on A, the square root of g, because the numerator's extra factor A and the shelf terms
// together give A * A at the shelf's end: g = 4 gives A = 2 and a gain of 4. A negative g gives
// NaN and is dropped. w and q are not limited here.
void set_shelf2nd(t_ramped_biquad& rb, bool low, float w, float g, float q) noexcept {
    const float s = std::sin(w);
    const float c = std::cos(w);
    const float A = std::sqrt(g);
    const float sa = std::sqrt(A);
    const float beta = (sa + sa) * s / (q + q);
    const float P = 1.0f + A;
    const float M = A - 1.0f;
    const float tm = M * c;
    Targets t{};
    if (low) {
        t = {{(beta + (P - tm)) * A, ((M - c * P) * 2.0f) * A, ((P - tm) - beta) * A, beta + (tm + P),
              (c * P + M) * -2.0f, (tm + P) - beta, 0.0f}};
    } else {
        t = {{(beta + (tm + P)) * A, (c * P + M) * (-2.0f * A), ((tm + P) - beta) * A, beta + (P - tm),
              (M - c * P) * 2.0f, (P - tm) - beta, 0.0f}};
    }
    // The gain ramp is left as it is; the 0 in the last place of t is never applied.
    apply(rb, t, ALL & ~GAIN);
}

// tan(w/2) in double precision, as the first-order shelves want it.
float half_tan(float w) noexcept { return static_cast<float>(std::tan(static_cast<double>(w * 0.5f))); }

// The reset waits for apply to accept: zeroing b2 and a2 after a dropped set would break a
// second-order filter still in use.
void set_first_order(t_ramped_biquad& rb, const Targets& t, unsigned mask) noexcept {
    if (apply(rb, t, mask)) reset_second_order_terms(rb);
}

}  // namespace

void ramped_biquad_init(t_ramped_biquad& rb, int32_t length) noexcept {
    rb.ramp_length = length;
    for (int i = 0; i < 7; ++i) {
        t_smooth_var& r = ramp(rb, i);
        // Entries 3 and 6 are a0 and gain.
        const float v = (i == 3 || i == 6) ? 1.0f : 0.0f;
        r.current = v;
        r.target = v;
        r.step = 0.0f;
        r.remaining = 0;
        r.length = length;
    }
}

void ramped_biquad_snap(t_ramped_biquad& rb) noexcept {
    for (int i = 0; i < 7; ++i) ramp(rb, i).Snap();
}

void ramped_biquad_set_bandpass(t_ramped_biquad& rb, float w, float wo, float q, float qo) noexcept {
    set_trig(rb, Shape::bandpass, w, wo, q, qo);
}

void ramped_biquad_set_lowpass(t_ramped_biquad& rb, float w, float wo, float q, float qo) noexcept {
    set_trig(rb, Shape::lowpass, w, wo, q, qo);
}

void ramped_biquad_set_highpass(t_ramped_biquad& rb, float w, float wo, float q, float qo) noexcept {
    set_trig(rb, Shape::highpass, w, wo, q, qo);
}

void ramped_biquad_set_notch(t_ramped_biquad& rb, float w, float wo, float q, float qo) noexcept {
    set_trig(rb, Shape::notch, w, wo, q, qo);
}

void ramped_biquad_set_simple_bandpass(t_ramped_biquad& rb, float w, float wo, float q, float qo) noexcept {
    w = limited_w(w, wo);
    float qq = q * fast_exp2(qo);
    if (qq > kMaxQ) qq = kMaxQ;
    // Puts s = 1 - z^-1 into the analogue band-pass, with r = w / Q as its damping term. A Q of 0
    // makes r infinite and the set is dropped.
    const float r = w / qq;
    apply(rb, Targets{{r + r, -2.0f * r, 0.0f, (w * w + 1.0f) + r, -2.0f - r, 1.0f, 1.0f}}, ALL);
}

void ramped_biquad_set_peak(t_ramped_biquad& rb, float w, float k, float q) noexcept {
    const float s = std::sin(w);
    const float c = std::cos(w);
    const float alpha = s / (q + q);
    // At w the gain is the ratio of the alpha terms. With k = 2 and alpha = 0.1 it is (1.2 - 0.8)
    // / (1.1 - 0.9) = 2.
    apply(rb, Targets{{1.0f + k * alpha, -2.0f * c, 1.0f - k * alpha, 1.0f + alpha, -2.0f * c, 1.0f - alpha, 1.0f}},
          ALL);
}

void ramped_biquad_set_peak_q(t_ramped_biquad& rb, float w, float g, float q) noexcept {
    const float s = std::sin(w);
    const float c = std::cos(w);
    const float alpha = s / (q + q);
    // Splitting g evenly between numerator and denominator makes 1/g swap the two: g = 4 gives A =
    // 2, g = 0.25 gives A = 0.5.
    const float A = std::sqrt(g);
    apply(rb,
          Targets{{1.0f + alpha * A, -2.0f * c, 1.0f - alpha * A, 1.0f + alpha / A, -2.0f * c, 1.0f - alpha / A, 1.0f}},
          ALL);
}

void ramped_biquad_set_low_shelf(t_ramped_biquad& rb, float w, float g, float q) noexcept {
    set_shelf2nd(rb, true, w, g, q);
}

void ramped_biquad_set_high_shelf(t_ramped_biquad& rb, float w, float g, float q) noexcept {
    set_shelf2nd(rb, false, w, g, q);
}

void ramped_biquad_set_shelf(t_ramped_biquad& rb, float w, float g) noexcept {
    const float tau = half_tan(w);
    const float rg = std::sqrt(g);
    const float k1 = rg * tau;
    const float k2 = tau / rg;
    // At 0 Hz the gain is k1 / k2 = g, at Nyquist 2 / 2 = 1. A g of 0 makes k2 non-finite, so the
    // set is dropped.
    set_first_order(rb, Targets{{1.0f + k1, k1 - 1.0f, 0.0f, 1.0f + k2, k2 - 1.0f, 0.0f, 0.0f}}, B0 | B1 | A0 | A1);
}

void ramped_biquad_set_shelf2(t_ramped_biquad& rb, float w, float g) noexcept {
    const float tau = half_tan(w);
    const float e = tau * std::sqrt(g);
    // The sums at 0 Hz are 2e over 2e, a gain of 1; at Nyquist they are 2g over 2, a gain of g.
    set_first_order(rb, Targets{{e + g, e - g, 0.0f, 1.0f + e, e - 1.0f, 0.0f, 0.0f}}, B0 | B1 | A0 | A1);
}

void ramped_biquad_set_one_pole_lowpass(t_ramped_biquad& rb, float x) noexcept {
    // a1 is subtracted by the tick, so x = 0.1 stores -0.9 and keeps 0.9 of the last output.
    // Unlike the shelves, this design also sends gain to 1.
    set_first_order(rb, Targets{{x, 0.0f, 0.0f, 1.0f, x - 1.0f, 0.0f, 1.0f}}, B0 | B1 | A0 | A1 | GAIN);
}

void ramped_biquad_set_one_pole_highpass(t_ramped_biquad& rb, float x) noexcept {
    const float h = 0.5f * x;
    set_first_order(rb, Targets{{1.0f, -1.0f, 0.0f, 1.0f + h, h - 1.0f, 0.0f, 1.0f}}, B0 | B1 | A0 | A1 | GAIN);
}

void ramped_biquad_set_unit_bandpass(t_ramped_biquad& rb, float w, float q, float gain) noexcept {
    // Called for its limits alone, with no octave shift.
    w = limited_w(w, 0.0f);
    const float s = std::sin(w);
    const float alpha = s / (q + q);
    apply(rb, Targets{{alpha, 0.0f, -alpha, 1.0f + alpha, -2.0f * std::cos(w), 1.0f - alpha, gain}}, ALL);
}
