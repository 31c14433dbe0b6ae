/*
 * Runs a mono block through three voicing filters, a drive gain, a soft-clipping curve at eight
 * times the sample rate, one tone shelf and an output level, then fades the result against the dry
 * input. The setters only design filters or store numbers; Process picks these up and walks the
 * filter ramps sample by sample. Init comes before SetVoicing and SetTone, because both turn
 * frequencies into angles with the stored sample rate. The two halves of the oversampler keep
 * separate histories and advance together, one call of each per sample.
 */
#include "modules/effects/dsp/distortion.h"

#include <cmath>
#include <initializer_list>

#include "modules/effects/dsp/waveshaper.h"

namespace qvn::effects {
namespace {

// The 27-tap half-band-like filter of both 4x stages (symmetric).
constexpr float kH[27] = {-0.0010077f, -0.0031704f, -0.0062863f, -0.009368f,  -0.0106834f, -0.0080657f, 0.0005021f,
                          0.0161764f,  0.0386403f,  0.0658195f,  0.0658195f,  0.1189099f,  0.1359387f,  0.142f,
                          0.1359387f,  0.1189099f,  0.0658195f,  0.0658195f,  0.0386403f,  0.0161764f,  0.0005021f,
                          -0.0080657f, -0.0106834f, -0.009368f,  -0.0062863f, -0.0031704f, -0.0010077f};
// The 2x interpolator.
constexpr float kG[8] = {0.001492062f, 0.044078287f, 0.17841773f, 0.32773194f,
                         0.32773194f,  0.17841773f,  0.044078287f, 0.001492062f};
// The 8x-to-4x decimator by age (0 = newest); not the mirror of kG.
constexpr float kT[11] = {0.001492062f, 0.044078287f, 0.32773194f, 0.17841773f, 0.32773194f, 0.0f,
                          0.17841773f,  0.0f,         0.044078287f, 0.0f,        0.001492062f};

constexpr float kTwoPi = 6.2831855f;

constexpr DistortionVoicing kVoicings[kDistortionTypeCount] = {
    {1256.6371f, 0.168577f, 13879.116f, 0.339981f, 0.721387f, 12566.371f, 5.32897f, 11.0897f, 1.12507f, 0.725716f,
     DistortionCurve::kA},
    {1256.6371f, 0.523522f, 3525.797f, 0.220787f, 0.721387f, 12566.371f, 31.6228f, 29.8664f, 1.10486f, 0.284689f,
     DistortionCurve::kB},
    {1256.6371f, 0.1982f, 3525.797f, 5.62442f, 0.483075f, 15046.344f, 1.62582f, 2.23001f, 1.61682f, 1.15868f,
     DistortionCurve::kC},
    {1256.6371f, 0.1982f, 3074.306f, 8.66081f, 0.483075f, 12566.371f, 5.04903f, 381.567f, 1.12507f, 0.284689f,
     DistortionCurve::kD},
    {1256.6371f, 1.24136f, 10552.107f, 31.6228f, 1.24105f, 25828.041f, 1.24136f, 141.68f, 1.02757f, 0.285f,
     DistortionCurve::kE},
    {1363.0303f, 0.220787f, 6995.3213f, 14.0758f, 0.774286f, 12566.371f, 5.62442f, 69.8199f, 1.12507f, 0.4914f,
     DistortionCurve::kF},
    {2513.2742f, 1.0f, 5026.5483f, 1.0f, 0.721387f, 12566.371f, 1.0f, 1.0f, 1.0f, 1.0f, DistortionCurve::kA},
};

}  // namespace

// ---- oversampler --------------------------------------------------------------------------------

void DistortionOversampler8x::Upsample(float x, float out[kFactor]) noexcept {
    // Shifts from the old end, so each value is copied before it is overwritten.
    for (int j = 6; j > 0; --j) input_history_[j] = input_history_[j - 1];
    input_history_[0] = x;
    // The four 4x samples of this input, preceded by the last three of the previous one.
    float w[7] = {stage4_history_[2], stage4_history_[1], stage4_history_[0], 0.0f, 0.0f, 0.0f, 0.0f};
    for (int p = 0; p < 4; ++p) {
        float sum = 0.0f;
        // Phase p takes every fourth tap, as if three zeros stood between the inputs: p = 0 uses
        // taps 0, 4 ... 24 and so needs seven inputs, p = 3 uses 3, 7 ... 23 and needs six.
        for (int j = 0; p + 4 * j < 27; ++j) sum += kH[p + 4 * j] * input_history_[j];
        w[3 + p] = sum;
    }
    for (int p = 0; p < 4; ++p) {
        // w[3 + p] is the newest 4x sample at this point, w[p] the oldest of four.
        for (int r = 0; r < 2; ++r) {
            float sum = 0.0f;
            // Even taps give the first sub-sample, odd taps the second. For p = 0 the reach is
            // w[3] back to w[0], hence the three samples carried over.
            for (int j = 0; j < 4; ++j) sum += kG[r + 2 * j] * w[3 + p - j];
            out[2 * p + r] = sum;
        }
    }
    stage4_history_[0] = w[6];
    stage4_history_[1] = w[5];
    stage4_history_[2] = w[4];
}

float DistortionOversampler8x::Downsample(const float in[kFactor]) noexcept {
    // s[k] by age: in[7] is age 0 of this sample's sub-samples.
    auto shaped = [&](int age) { return age < kFactor ? in[kFactor - 1 - age] : shaped_history_[age - kFactor]; };
    float q[4];
    for (int m = 0; m < 4; ++m) {
        // 8n + 2m + 1 has age 6 - 2m; tap a reaches a further back.
        float sum = 0.0f;
        // The greatest age is 16 (m = 0, a = 10), found in shaped_history_[8]; ages below 8 come
        // from the current block of eight.
        for (int a = 0; a < 11; ++a) sum += kT[a] * shaped(6 - 2 * m + a);
        q[m] = sum;
    }
    // Entries 0 and 1 move to the old end before the next loop overwrites them.
    for (int k = 9; k >= kFactor; --k) shaped_history_[k] = shaped_history_[k - kFactor];
    for (int k = 0; k < kFactor && k < 10; ++k) shaped_history_[k] = in[kFactor - 1 - k];
    // z = sum h[k] q(4n + 3 - k): age k among the 4x samples, q[3] the newest.
    float z = 0.0f;
    // Four new samples and 23 kept ones cover the 27 taps.
    for (int k = 0; k < 27; ++k) z += kH[k] * (k < 4 ? q[3 - k] : decimated_history_[k - 4]);
    // Going from the top down leaves each source intact until it has been read.
    for (int k = 22; k >= 4; --k) decimated_history_[k] = decimated_history_[k - 4];
    for (int k = 0; k < 4; ++k) decimated_history_[k] = q[3 - k];
    return z;
}

void DistortionOversampler8x::Reset() noexcept { *this = DistortionOversampler8x{}; }

// ---- curves --------------------------------------------------------------------------------------

float DistortionShape(DistortionCurve curve, float s) noexcept {
    switch (curve) {
        case DistortionCurve::kA:
            return Asym1Curve(s, -0.5f, 0.35f, -1.0f, 0.97f);
        case DistortionCurve::kB:
            return Asym1Curve(s, -0.4f, 0.8f, -0.85f, 1.0f);
        case DistortionCurve::kC:
            // Both bends meet the identity at their knees: at -0.8 the divisor is 1, giving 0.23 -
            // 1.03 = -0.8, and at 0.8 x is 1, giving 0.96 - 0.16 = 0.8. The limits are -1.03 and
            // 0.96.
            if (s < -0.8f) return 0.22999996f / (-4.347827f * s - 2.4782617f) - 1.03f;
            if (s > 0.8f) {
                const float x = 1.2500002f * s - 2.3841858e-7f;
                return -0.15999997f / (x * x * x) + 0.96f;
            }
            return s;
        case DistortionCurve::kD:
            // At the knees x is -1 and 1, so 0.85 - 1 = -0.15 and 1 - 0.85 = 0.15 join the
            // straight part.
            if (s < -0.15f) {
                const float x = 0.58823526f * s - 0.91176474f;
                return 0.85f / (x * x) - 1.0f;
            }
            if (s > 0.15f) {
                const float x = 0.58823526f * s + 0.91176474f;
                return -0.85f / (x * x * x) + 1.0f;
            }
            // A NaN fails both comparisons and leaves as NaN, which Process catches after the
            // decimator.
            return s;
        case DistortionCurve::kE:
            if (s < -0.9f) return 0.100000024f / (-9.999998f * s - 7.999998f) - 1.0f;
            if (s > 0.55f) {
                const float x = 0.44444445f * s + 0.75555557f;
                return -0.45f / (x * x * x) + 1.0f;
            }
            return s;
        case DistortionCurve::kF:
            return Asym1Curve(s, -0.01f, 0.4f, -0.2f, 1.0f);
    }
    // Reached only by a value outside the enum, which passes unshaped.
    return s;
}

const DistortionVoicing* DistortionVoicingOf(int32_t type) noexcept {
    return type >= 0 && type < kDistortionTypeCount ? &kVoicings[type] : nullptr;
}

// ---- the effect ----------------------------------------------------------------------------------

void Distortion::Init(float sample_rate) noexcept {
    sample_rate_ = sample_rate;
    // The fade lasts 50 ms, 2205 samples at 44100 Hz.
    onoff_fade_init(fade_, static_cast<int32_t>(sample_rate * 0.05f), true);
    for (t_ramped_biquad* f : {&pre_, &peak_, &post_, &tone_low_, &tone_high_}) ramped_biquad_init(*f, kRampLength);
    pre_history_.Clear();
    peak_history_.Clear();
    post_history_.Clear();
    tone_x1_ = tone_y1_ = 0.0f;
    oversampler_.Reset();
}

bool Distortion::SetVoicing(int32_t type) noexcept {
    const DistortionVoicing* v = DistortionVoicingOf(type);
    if (!v) return false;
    ramped_biquad_set_shelf(pre_, v->pre_k / sample_rate_, v->pre_gain);
    ramped_biquad_set_peak(peak_, v->peak_k / sample_rate_, v->peak_gain, v->peak_q);
    ramped_biquad_set_shelf2(post_, v->post_k / sample_rate_, v->post_gain);
    // The curve switches at the next block while the filters still glide. The drive, tone and
    // level of the voicing are left for the caller to set.
    curve_ = v->curve;
    return true;
}

// Designs both shelves, though Process runs one: above 1 the low shelf with gain 1 / tone,
// otherwise the high shelf with gain tone. A tone of 2 halves the lows, 0.5 halves the highs.
void Distortion::SetTone(float tone) noexcept {
    tone_ = tone;
    // 200 Hz and 3 kHz.
    ramped_biquad_set_shelf(tone_low_, 200.0f * kTwoPi / sample_rate_, 1.0f / tone);
    ramped_biquad_set_shelf2(tone_high_, 3000.0f * kTwoPi / sample_rate_, tone);
}

void Distortion::Process(const float* in, float* out, int32_t n) noexcept {
    if (n <= 0) return;
    // While bypassed, no filter runs and no ramp advances.
    if (!onoff_fade_active(fade_)) {
        for (int32_t i = 0; i < n; ++i) out[i] = in[i];
        return;
    }
    // Offsets the loss of the oversampling chain: about 0.137 * 8 = 1.1 for small signals at drive
    // 1.
    const float drive = drive_ * 8.0f;
    const float level = level_;
    const DistortionCurve curve = curve_;
    const bool low_shelf = tone_ > 1.0f;
    for (int32_t i = 0; i < n; ++i) {
        const float a = ramped_biquad_tick_first_order(pre_, pre_history_, in[i]) + kBiquadAntiDenormal;
        const float b = ramped_biquad_tick(peak_, peak_history_, a) + kBiquadAntiDenormal;
        const float c = ramped_biquad_tick_first_order(post_, post_history_, b);
        float sub[DistortionOversampler8x::kFactor];
        oversampler_.Upsample(drive * c, sub);
        for (float& s : sub) s = DistortionShape(curve, s);
        float z = oversampler_.Downsample(sub);
        if (!std::isfinite(z)) {  // a non-finite input: the oversampler starts afresh
            oversampler_.Reset();
            z = 0.0f;
        }
        const t_ramped_biquad& t = low_shelf ? tone_low_ : tone_high_;
        // First-order direct form I. The coefficients are not normalised and a0 ramps too, hence
        // the division on each sample. Both shelves share one input and output history, so
        // changing shelf continues from the same signal.
        float y = (t.b0.current * z + t.b1.current * tone_x1_ - t.a1.current * tone_y1_) / t.a0.current;
        // The output feeds back through tone_y1_, so a NaN left here would stay for good.
        if (!std::isfinite(y)) y = 0.0f;
        tone_x1_ = z;
        tone_y1_ = y;
        // The idle shelf advances as well, so it does not resume an old glide when the tone
        // crosses 1.
        for (t_ramped_biquad* f : {&tone_low_, &tone_high_}) {
            f->b0.Advance();
            f->b1.Advance();
            f->a0.Advance();
            f->a1.Advance();
        }
        out[i] = y * level;
    }
    // The dry signal is taken from in after out has been filled, so the two must be separate
    // buffers.
    onoff_fade_mix(fade_, in, out, static_cast<size_t>(n));
}

}  // namespace qvn::effects
