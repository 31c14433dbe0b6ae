/*
 * Turns cutoff and quality into filter coefficients, runs them over blocks of samples and shapes
 * signals with a saturating curve. The section design solves one state-variable filter and derives
 * each response from its output weights. The vowel kernel steps three such sections on the same
 * input and sums them with ramped gains, while the presence kernel has a single delay state of its
 * own. In both kernels Prepare must come before Process, because it stores the sample rate their
 * designs divide by.
 */
#include "modules/analog/dsp/multimode_filter_kernels.h"

#include <cmath>

#include "modular/dsp/design_frequency.h"

namespace qvn::analog {

// The tan prewarps the cutoff for the trapezoidal integrators: at a quarter of the sample rate g
// is 1. The states u and v are left alone, so a running section can be redesigned without
// restarting it.
void SvfSection::Design(float cutoff, float q, float sample_rate, SvfResponse response) noexcept {
    const float f = cutoff >= 10.0f ? DesignFrequency(cutoff, sample_rate) : 10.0f;  // NaN gives 10 Hz
    const float g = static_cast<float>(std::tan(static_cast<double>((kPi * f) / sample_rate)));
    k = q > 100.0f ? 0.01f : 1.0f / q;
    const float gk = g * k;
    const float gg = g * g;
    // With g = 1 and k = 1, a1, a2 and a3 are all 1/3, giving direct weights of 1/3 for low-,
    // band- and high-pass and 2/3 for the notch.
    a1 = 1.0f / (1.0f + gk + gg);
    const float a2 = g * a1;
    const float a3 = gg * a1;
    a00 = (1.0f + gk - gg) * a1;
    a01 = 2.0f * a2;
    a10 = -2.0f * a2;
    a11 = (1.0f - gk - gg) * a1;
    b0 = a3;
    b1 = a2;
    switch (response) {
        case SvfResponse::kLowPass:
            c0 = a00 + 1.0f;
            c1 = 2.0f * a2;
            d = a3;
            break;
        case SvfResponse::kBandPass:
            c0 = -2.0f * a2;
            c1 = a11 + 1.0f;
            d = a2;
            break;
        // The input minus k times the band-pass: the band-pass weights scaled by -k, with 1 added
        // to the direct path.
        case SvfResponse::kNotch:
            c0 = 2.0f * a2 * k;
            c1 = -(1.0f + a11) * k;
            d = 1.0f - a2 * k;
            break;
        // The notch minus the low-pass, simplified through 1 - a1 = (gk + gg) a1.
        case SvfResponse::kHighPass:
            c0 = -2.0f * a1;
            c1 = -((a11 + 1.0f) * k + 2.0f * a2);
            d = a1;
            break;
        // Scaling the band-pass by k keeps its peak gain at 1 whatever the quality.
        case SvfResponse::kNormalisedBandPass:
            c0 = -2.0f * a2 * k;
            c1 = (a11 + 1.0f) * k;
            d = a2 * k;
            break;
    }
}

bool SvfSection::IsFinite() const noexcept { return std::isfinite(u) && std::isfinite(v); }

// 20 frames run as two groups of eight and four single steps. Each sample is read before its slot
// is written, so in and out may be the same buffer.
void svf_section_run(SvfSection& s, const float* in, float* out, uint32_t n) noexcept {
    const uint32_t grouped = n - n % 8;
    for (uint32_t i = 0; i < grouped; i += 8) SvfSection::Process8(s, in + i, out + i);
    for (uint32_t i = grouped; i < n; ++i) out[i] = s.Step(in[i]);
}

float svf_root_q(float q) noexcept { return std::sqrt(q); }

// Only the buffer is repaired; a NaN held in a filter's states stays there and keeps reaching the
// output until those are cleared.
bool kernel_output_finite(float* out, uint32_t n) noexcept {
    bool finite = true;
    for (uint32_t i = 0; i < n; ++i) {
        if (!std::isfinite(out[i])) {
            out[i] = 0.0f;
            finite = false;
        }
    }
    return finite;
}

// ---- vowel kernel ---------------------------------------------------------------------------

const float VowelKernel::formant_ratio_table[kVowels][3] = {
    {1.0f, 8.481481f, 11.148148f},      {1.444444f, 7.37037f, 9.444444f},  {1.962963f, 6.814815f, 9.185185f},
    {2.407407f, 6.37037f, 8.925926f},   {2.444444f, 4.037037f, 9.037037f}, {2.111111f, 3.111111f, 8.925926f},
    {1.62963f, 3.777778f, 8.296296f},   {1.111111f, 3.222222f, 8.296296f}, {2.37037f, 4.407407f, 8.851852f},
    {1.840741f, 4.937037f, 6.059259f},
};

// Rows pair with the ratio table by index, since SetFormants reads both with the same i.
const float VowelKernel::formant_amplitude_table[kVowels][3] = {
    {0.63f, 0.063f, 0.05f},  {0.71f, 0.071f, 0.045f}, {0.79f, 0.14f, 0.063f},
    {0.89f, 0.25f, 0.089f},  {0.89f, 0.56f, 0.04f},   {1.0f, 0.45f, 0.02f},
    {0.89f, 0.25f, 0.02f},   {0.71f, 0.11f, 0.0071f}, {0.89f, 0.89f, 0.045f},
    {0.583571f, 0.230714f, 0.096071f},
};

void VowelKernel::Prepare(float rate) noexcept {
    sample_rate_ = rate;
    NamePorts();
    params_[0].Setup("kCutoff", 0.01f, rate * 0.5f, 1000.0f);
    params_[1].Setup("kQ", 0.00001f, kLargestFloat, 0.70710677f);
    params_[2].Setup("kVowelIndex", 0.0f, 9.0f, 0.0f);
    for (NanoParameter& p : params_) p.Update();
    SetFormants(sample_rate_, params_[0].current, params_[1].current, params_[2].current, 0);
}

bool VowelKernel::InputsChanged() noexcept {
    for (NanoParameter& p : params_) {
        if (p.TakeInput()) return true;
    }
    return false;
}

// Index 2.25 mixes row 2 at 0.75 with row 3 at 0.25, so the first ratio is about 2.074, or 560 Hz
// at a scale of 270. The sections take their new coefficients at once; only the gains are ramped.
void VowelKernel::SetFormants(float rate, float scale, float q, float vowel_index, uint32_t ramp_length) noexcept {
    int i = static_cast<int>(std::floor(vowel_index));
    if (!(vowel_index == vowel_index)) i = 0;
    if (i < 0) i = 0;
    if (i > kVowels - 1) i = kVowels - 1;
    const float f = vowel_index - static_cast<float>(i);
    // The last row has no neighbour, so blending stops there and the tables are not read past
    // their end.
    const bool blend = f != 0.0f && i + 1 < kVowels;
    float ratio[3];
    float amplitude[3];
    for (int j = 0; j < 3; ++j) {
        ratio[j] = formant_ratio_table[i][j];
        amplitude[j] = formant_amplitude_table[i][j];
        if (blend) {
            ratio[j] = ratio[j] * (1.0f - f) + formant_ratio_table[i + 1][j] * f;
            amplitude[j] = amplitude[j] * (1.0f - f) + formant_amplitude_table[i + 1][j] * f;
        }
        sections_[j].Design(ratio[j] * scale, q, rate, SvfResponse::kNormalisedBandPass);
    }
    const float s = 8.0f * std::sqrt(q);
    // The second formant enters the sum inverted.
    const float targets[3] = {s * amplitude[0], -s * amplitude[1], s * amplitude[2]};
    if (ramp_length == 0) {
        for (int j = 0; j < 3; ++j) {
            gains_[j] = targets[j];
            steps_[j] = 0.0f;
        }
        ramping_ = false;
    } else {
        // Starting from the gains reached so far avoids a jump when settings change again.
        for (int j = 0; j < 3; ++j) steps_[j] = (targets[j] - gains_[j]) / static_cast<float>(ramp_length);
        ramping_ = true;
    }
}

void VowelKernel::Process(uint32_t n) noexcept {
    if (n > kKernelFrames) n = kKernelFrames;
    if (InputsChanged()) {
        // n is already capped here, so the ramp spans exactly the frames this run produces.
        const uint32_t ramp = first_run_ ? 0 : n;
        for (NanoParameter& p : params_) p.Update();
        SetFormants(sample_rate_, params_[0].current, params_[1].current, params_[2].current, ramp);
    } else {
        ramping_ = false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const float x = input[i];
        const float y1 = sections_[0].Step(x);
        const float y2 = sections_[1].Step(x);
        const float y3 = sections_[2].Step(x);
        output[i] = gains_[0] * y1 + gains_[1] * y2 + gains_[2] * y3;
        // Stepping after the output means the first frame still uses the old gains, and the
        // targets are reached, up to rounding, after the last frame.
        if (ramping_) {
            gains_[0] += steps_[0];
            gains_[1] += steps_[1];
            gains_[2] += steps_[2];
        }
    }
    first_run_ = false;
}

void VowelKernel::Clear() noexcept {
    for (SvfSection& s : sections_) s.Clear();
    first_run_ = true;
}

bool VowelKernel::IsFinite() const noexcept {
    for (const SvfSection& s : sections_) {
        if (!s.IsFinite()) return false;
    }
    return true;
}

// ---- presence kernel ------------------------------------------------------------------------

void PresenceKernel::Prepare(float rate) noexcept {
    sample_rate_ = rate;
    NamePorts();
    params_[0].Setup("kCutoff", 0.01f, rate * 0.5f, 1000.0f);
    params_[1].Setup("kQ", 0.00001f, kLargestFloat, 0.70710677f);
    params_[2].Setup("kGain", 0.0f, kLargestFloat, 1.0f);
    for (NanoParameter& p : params_) p.Update();
    Design();
}

void PresenceKernel::Design() noexcept {
    // 9424.778 is 3000 pi: the corner sits at 3000 Hz whatever the parameters say.
    const float t = static_cast<float>(std::tan(static_cast<double>(9424.778f / sample_rate_)));
    // At a 12000 Hz sample rate t is 1, so p_ is 0 and the weights are 2.05 and -2.05. Their
    // opposite signs cancel a constant input.
    p_ = (t - 1.0f) / (t + 1.0f);
    b0_ = 4.1f / (t + 1.0f);
    b1_ = -4.1f / (t + 1.0f);
}

bool PresenceKernel::InputsChanged() noexcept {
    for (NanoParameter& p : params_) {
        if (p.TakeInput()) return true;
    }
    return false;
}

void PresenceKernel::Process(uint32_t n) noexcept {
    if (n > kKernelFrames) n = kKernelFrames;
    if (InputsChanged()) {
        for (NanoParameter& p : params_) p.Update();
        Design();
    }
    float w = w_;
    for (uint32_t i = 0; i < n; ++i) {
        // The offset keeps the state away from denormal numbers.
        const float w1 = input[i] - p_ * w + 1e-22f;
        // Because b1_ is -b0_, the constant added to the state cancels out once it has settled.
        output[i] = b0_ * w1 + b1_ * w;
        w = w1;
    }
    w_ = w;
}

bool PresenceKernel::IsFinite() const noexcept { return std::isfinite(w_); }

void multimode_drive(int kind, float* buffer, uint32_t frames) noexcept {
    struct Curve {
        float gain, positive, negative;
    };
    // Every limit is above 1, which keeps the spans positive for the divisions below.
    static constexpr Curve kCurves[6] = {
        {1.0f, 8.0f, 8.0f}, {1.4142135f, 4.0f, 4.0f}, {2.0f, 2.0f, 2.0f},
        {1.0f, 4.0f, 8.0f}, {1.4142135f, 2.0f, 8.0f}, {2.0f, 1.3f, 8.0f},
    };
    if (kind < 1 || kind > 6) return;
    const Curve c = kCurves[kind - 1];
    // Linear inside +-1, then a cubic approach to the limit with matching slope.
    const float pos_span = c.positive - 1.0f;
    const float neg_span = c.negative - 1.0f;
    for (uint32_t i = 0; i < frames; ++i) {
        const float u = c.gain * buffer[i];
        if (u > 1.0f) {
            // Kind 3 with an input of 2 gives u = 4, a span of 1 and w = 2, so the result is 2 -
            // 1/8 = 1.875.
            const float w = 1.0f + (u - 1.0f) / (3.0f * pos_span);
            buffer[i] = c.positive - pos_span / (w * w * w);
        } else if (u < -1.0f) {
            const float w = 1.0f + (-u - 1.0f) / (3.0f * neg_span);
            buffer[i] = -c.negative + neg_span / (w * w * w);
        } else {
            // A NaN fails both comparisons and passes through here.
            buffer[i] = u;
        }
    }
}

}  // namespace qvn::analog
