#pragma once
// Coefficients of a second- (or first-) order recursive filter that glide
// linearly to new targets instead of jumping, so a module may retune a filter
// every sample without clicks. The record holds no signal history: each owner
// keeps its own (t_biquad_history below is the usual form) and steps the
// record once per sample.
//
// Frequencies are in radians per sample (2*pi*f / sample rate); "octaves"
// arguments scale the frequency or Q by 2^octaves, as modulation inputs do;
// gains are linear.
#include <cmath>
#include <cstdint>

#include "modular/dsp/simd.h"
#include "parameters/smooth_var.h"

// The radians-per-sample frequency of hz at this rate, held below 0.45 of the
// rate: past Nyquist the first-order designs would put their pole outside the
// unit circle.
inline float ramped_biquad_w(float hz, float rate) noexcept {
    constexpr float kTwoPi = 6.2831853f;
    const float top = 0.45f * rate;
    return kTwoPi * (top < hz ? top : hz) / rate;
}

struct t_ramped_biquad {
    t_smooth_var b0, b1, b2;  // applied to x[n], x[n-1], x[n-2]
    t_smooth_var a0;          // the sum is divided by it
    t_smooth_var a1, a2;      // applied to y[n-1], y[n-2]
    t_smooth_var gain;        // output factor some owners apply
    int32_t ramp_length;      // given to b2 and a2 when first-order designers reset them
};

// Set-up: every ramp and the record get `length`; every ramp rests at 0,
// except a0 and gain, which rest at 1 (a pass-nothing filter that divides safely).
void ramped_biquad_init(t_ramped_biquad& rb, int32_t length) noexcept;

// Apply every glide at once (set-up, reset, parameter changes without ramping).
void ramped_biquad_snap(t_ramped_biquad& rb) noexcept;

// Designers. Each computes new targets and starts the glides toward them in the
// order b0, b1, b2, a0, a1, a2, gain. A designer whose results are not all
// finite (a Q or gain of 0, a NaN argument) leaves the record unchanged.
void ramped_biquad_set_bandpass(t_ramped_biquad& rb, float w, float w_octaves, float q, float q_octaves) noexcept;
void ramped_biquad_set_lowpass(t_ramped_biquad& rb, float w, float w_octaves, float q, float q_octaves) noexcept;
void ramped_biquad_set_highpass(t_ramped_biquad& rb, float w, float w_octaves, float q, float q_octaves) noexcept;
void ramped_biquad_set_notch(t_ramped_biquad& rb, float w, float w_octaves, float q, float q_octaves) noexcept;
// Band-pass with a peak gain of 1 (b0 = alpha) and `gain` in the gain ramp,
// for owners that sum several bands with their own levels; w is limited as
// in the designers above, q is used as it is.
void ramped_biquad_set_unit_bandpass(t_ramped_biquad& rb, float w, float q, float gain) noexcept;
// Backward-difference band-pass (peak gain 2) without sine or cosine.
void ramped_biquad_set_simple_bandpass(t_ramped_biquad& rb, float w, float w_octaves, float q,
                                       float q_octaves) noexcept;
// Centre gain k; the poles do not depend on k.
void ramped_biquad_set_peak(t_ramped_biquad& rb, float w, float k, float q) noexcept;
// Peaking equaliser: centre gain g, a cut of 1/g mirrors a boost of g.
void ramped_biquad_set_peak_q(t_ramped_biquad& rb, float w, float g, float q) noexcept;
void ramped_biquad_set_low_shelf(t_ramped_biquad& rb, float w, float g, float q) noexcept;
void ramped_biquad_set_high_shelf(t_ramped_biquad& rb, float w, float g, float q) noexcept;
// First-order shelves: g at 0 Hz and 1 at Nyquist, and the mirror image.
void ramped_biquad_set_shelf(t_ramped_biquad& rb, float w, float g) noexcept;
void ramped_biquad_set_shelf2(t_ramped_biquad& rb, float w, float g) noexcept;
// y = x*in + (1 - x)*y1; pass x = w.
void ramped_biquad_set_one_pole_lowpass(t_ramped_biquad& rb, float x) noexcept;
// Bilinear transform (unwarped) of s / (s + w); pass x = w.
void ramped_biquad_set_one_pole_highpass(t_ramped_biquad& rb, float x) noexcept;

// One sample of every glide.
inline void ramped_biquad_step(t_ramped_biquad& rb) noexcept {
    rb.b0.Advance();
    rb.b1.Advance();
    rb.b2.Advance();
    rb.a0.Advance();
    rb.a1.Advance();
    rb.a2.Advance();
    rb.gain.Advance();
}

// Keeps a recursive filter away from denormal numbers.
inline constexpr float kBiquadAntiDenormal = 1e-22f;

// The signal history of one filter section.
struct t_biquad_history {
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    void Clear() noexcept { x1 = x2 = y1 = y2 = 0.0f; }
};

// One sample of a second-order section: reads the coefficients, steps the
// glides, runs the difference equation. A history that went non-finite (NaN
// or infinite input, an unstable set-up) is cleared, so the filter recovers.
// The gain coefficient is left to the caller.
inline float ramped_biquad_tick(t_ramped_biquad& rb, t_biquad_history& h, float x) noexcept {
    const float b0 = rb.b0.current, b1 = rb.b1.current, b2 = rb.b2.current;
    const float a0 = rb.a0.current, a1 = rb.a1.current, a2 = rb.a2.current;
    ramped_biquad_step(rb);
    float y = (b2 * h.x2 + b1 * h.x1 + b0 * (x + kBiquadAntiDenormal) - (a2 * h.y2 + a1 * h.y1)) / a0;
    if (!std::isfinite(y)) {
        h.Clear();
        return 0.0f;
    }
    h.x2 = h.x1;
    h.x1 = x;
    h.y2 = h.y1;
    h.y1 = y;
    return y;
}

// One sample of a first-order section: only b0, b1, a0 and a1 glide.
inline float ramped_biquad_tick_first_order(t_ramped_biquad& rb, t_biquad_history& h, float x) noexcept {
    const float b0 = rb.b0.current, b1 = rb.b1.current;
    const float a0 = rb.a0.current, a1 = rb.a1.current;
    rb.b0.Advance();
    rb.b1.Advance();
    rb.a0.Advance();
    rb.a1.Advance();
    float y = (b0 * (x + kBiquadAntiDenormal) + b1 * h.x1 - a1 * h.y1) / a0;
    if (!std::isfinite(y)) {
        h.Clear();
        return 0.0f;
    }
    h.x1 = x;
    h.y1 = y;
    return y;
}

// A first-order section at rest: its four coefficients and its history
// held as values (in registers), the arithmetic of
// ramped_biquad_tick_first_order. A non-finite result clears the history
// and gives 0.
struct t_first_order_at_rest {
    float b0, b1, a0, a1, x1, y1;
    t_biquad_history* h;

    t_first_order_at_rest(const t_ramped_biquad& rb, t_biquad_history& history) noexcept
        : b0(rb.b0.current), b1(rb.b1.current), a0(rb.a0.current), a1(rb.a1.current), x1(history.x1),
          y1(history.y1), h(&history) {}
    float Tick(float x) noexcept {
        const float y = (b0 * (x + kBiquadAntiDenormal) + b1 * x1 - a1 * y1) / a0;
        if (!std::isfinite(y)) {
            h->Clear();
            x1 = y1 = 0.0f;
            return 0.0f;
        }
        x1 = x;
        y1 = y;
        return y;
    }
    // The history back where it lives.
    void Store() const noexcept {
        h->x1 = x1;
        h->y1 = y1;
    }
};

// Whether one of a first-order section's four coefficients still glides.
inline bool ramped_biquad_first_order_glides(const t_ramped_biquad& rb) noexcept {
    return rb.b0.IsRamping() || rb.b1.IsRamping() || rb.a0.IsRamping() || rb.a1.IsRamping();
}

// ramped_biquad_run_first_order, told whether in[0, n) holds one value
// (qvn::dsp::AllSameBits), for a caller that has looked already.
inline void ramped_biquad_run_first_order_told(t_ramped_biquad& rb, t_biquad_history& h, const float* in, float* out,
                                               uint32_t n, bool constant) noexcept {
    if (ramped_biquad_first_order_glides(rb)) {
        for (uint32_t i = 0; i < n; ++i) out[i] = ramped_biquad_tick_first_order(rb, h, in[i]);
        return;
    }
    t_first_order_at_rest f(rb, h);
    uint32_t i = 0;
    if (n > 1 && constant) {
        // A constant input (the silence behind a sleeping keyboard): once the
        // history is its fixed point, every frame repeats the first one.
        const int x1_before = qvn::dsp::BitsOf(f.x1), y1_before = qvn::dsp::BitsOf(f.y1);
        const float y = f.Tick(in[0]);
        if (qvn::dsp::BitsOf(f.x1) == x1_before && qvn::dsp::BitsOf(f.y1) == y1_before) {
            qvn::dsp::Fill(out, n, y);
            f.Store();
            return;
        }
        out[0] = y;
        i = 1;
    }
    for (; i < n; ++i) out[i] = f.Tick(in[i]);
    f.Store();
}

// n samples of a first-order section, in place or not: ramped_biquad_tick_first_order
// per sample. While its four coefficients rest, the same arithmetic runs with
// them and the history held in registers.
inline void ramped_biquad_run_first_order(t_ramped_biquad& rb, t_biquad_history& h, const float* in, float* out,
                                          uint32_t n) noexcept {
    ramped_biquad_run_first_order_told(rb, h, in, out, n, n > 1 && qvn::dsp::AllSameBits(in, n));
}

// ramped_biquad_run_first_order on two sides (rb[c], h[c], in[c] -> out[c]),
// with the same results: when neither glides and neither input is constant,
// the two recursions run in the lanes of one vector (the arithmetic of
// t_first_order_at_rest::Tick per lane, a non-finite result clearing its
// side's history and giving 0), one product, sum and division for both.
inline void ramped_biquad_run_first_order_pair(t_ramped_biquad* rb, t_biquad_history* h, const float* const* in,
                                               float* const* out, uint32_t n) noexcept {
    using qvn::dsp::Float4;
    using qvn::dsp::Int4;
    const bool glide_l = ramped_biquad_first_order_glides(rb[0]), glide_r = ramped_biquad_first_order_glides(rb[1]);
    // Each input looked at once, as the single run would (not while it glides).
    const bool constant_l = !glide_l && n > 1 && qvn::dsp::AllSameBits(in[0], n);
    const bool constant_r = !glide_r && n > 1 && qvn::dsp::AllSameBits(in[1], n);
    if (glide_l || glide_r || constant_l || constant_r) {
        ramped_biquad_run_first_order_told(rb[0], h[0], in[0], out[0], n, constant_l);
        ramped_biquad_run_first_order_told(rb[1], h[1], in[1], out[1], n, constant_r);
        return;
    }
    // The lanes past the two sides divide 0 by 1.
    const Float4 b0 = {rb[0].b0.current, rb[1].b0.current, 0.0f, 0.0f};
    const Float4 b1 = {rb[0].b1.current, rb[1].b1.current, 0.0f, 0.0f};
    const Float4 a0 = {rb[0].a0.current, rb[1].a0.current, 1.0f, 1.0f};
    const Float4 a1 = {rb[0].a1.current, rb[1].a1.current, 0.0f, 0.0f};
    const Float4 anti = qvn::dsp::Splat4(kBiquadAntiDenormal);
    Float4 x1 = {h[0].x1, h[1].x1, 0.0f, 0.0f};
    Float4 y1 = {h[0].y1, h[1].y1, 0.0f, 0.0f};
    const float* in_l = in[0];
    const float* in_r = in[1];
    float* out_l = out[0];
    float* out_r = out[1];
    const auto result = [&](Float4 x) noexcept { return (b0 * (x + anti) + b1 * x1 - a1 * y1) / a0; };
    Int4 cleared = {};
    for (size_t i = 0; i < n; ++i) {
        const Float4 x = qvn::dsp::LoadPair(in_l + i, in_r + i);
        Float4 y = result(x);
        x1 = x;
        if (qvn::dsp::AnyNotFinite(y)) {
            const Float4 zero = y - y;
            const Int4 bad = zero != zero;  // the lanes whose result is not finite
            cleared |= bad;
            y = reinterpret_cast<Float4>(reinterpret_cast<Int4>(y) & ~bad);
            x1 = reinterpret_cast<Float4>(reinterpret_cast<Int4>(x) & ~bad);
        }
        y1 = y;
        qvn::dsp::StorePair(out_l + i, out_r + i, y);
    }
    for (int c = 0; c < 2; ++c) {
        if (cleared[c]) h[c].Clear();
        h[c].x1 = x1[c];
        h[c].y1 = y1[c];
    }
}
