#pragma once
// The per-frame filters of the multimode filter modules: eight state-variable
// kernels (low-pass, band-pass, notch, high-pass; two poles or two equal
// sections in series), a three-formant vowel kernel and the presence
// high-pass that may follow it.
//
// A kernel is driven by its owner once per control sub-block: the owner
// writes the parameter targets, points `input` at the sub-block's frames and
// calls Process(n); the kernel updates its coefficients only when a
// parameter changed and writes output[0 .. n-1]. Runs never exceed
// kKernelFrames. All arithmetic is single precision.
#include <cstddef>
#include <cstdint>

#include "parameters/nano_parameter.h"

namespace qvn::analog {

inline constexpr uint32_t kKernelFrames = 256;
inline constexpr float kLargestFloat = 3.4028235e38f;
inline constexpr float kPi = 3.14159265f;

// Input pointer, output buffer and their port names: the head every kernel shares.
class KernelPorts {
public:
    KernelPorts() = default;
    KernelPorts(const KernelPorts&) = delete;
    KernelPorts& operator=(const KernelPorts&) = delete;

    const float* input = nullptr;  // not owned; set by the owner before each run
    const char* input_name = "";
    float output[kKernelFrames] = {};
    const char* output_name = "";

protected:
    void NamePorts() noexcept {
        input_name = "kAudioInput";
        output_name = "kAudioOutput";
    }
};

enum class SvfResponse : int32_t { kLowPass, kBandPass, kNotch, kHighPass, kNormalisedBandPass };

// One trapezoidal state-variable section as a 2x2 state-space system.
struct SvfSection {
    float a00, a01, a10, a11;  // state matrix
    float b0, b1;              // input weights
    float c0, c1;              // output weights
    float d;                   // direct weight
    float u, v;                // states (halves of the low- and band-pass integrators)
    float k;                   // damping in use (kept for reference)
    float a1;                  // 1 / (1 + g k + g^2) in use (kept for reference)

    // Cutoffs below 10 Hz design at 10 Hz, above 0.49 fs at 0.49 fs; a
    // quality above 100 acts as 100.
    void Design(float cutoff, float q, float sample_rate, SvfResponse response) noexcept;

    float Step(float x) noexcept {
        const float y = c0 * u + c1 * v + d * x;
        const float nu = a00 * u + a01 * v + b0 * x;
        const float nv = a10 * u + a11 * v + b1 * x;
        u = nu;
        v = nv;
        return y;
    }

    static void Process8(SvfSection& s, const float* in, float* out) noexcept {
        for (int i = 0; i < 8; ++i) out[i] = s.Step(in[i]);
    }

    void Clear() noexcept { u = v = 0.0f; }
    bool IsFinite() const noexcept;
};

static_assert(sizeof(SvfSection) == 13 * sizeof(float), "a section is thirteen floats");

// One section over n frames: groups of eight, then the rest one by one.
void svf_section_run(SvfSection& s, const float* in, float* out, uint32_t n) noexcept;

// The state-variable kernels. Sections > 1 puts equal sections in series;
// RootQ gives each section the square root of "kQ" (so the pair peaks at Q).
template <SvfResponse Response, int Sections, bool RootQ>
class SvfKernel : public KernelPorts {
public:
    static_assert(Sections == 1 || Sections == 2, "two or four poles");

    void Prepare(float rate) noexcept {
        sample_rate_ = rate;
        NamePorts();
        params_[0].Setup("kCutoff", 0.01f, rate * 0.5f, 1000.0f);
        params_[1].Setup("kQ", 0.00001f, kLargestFloat, 0.70710677f);
        params_[2].Setup("kGain", 0.0f, kLargestFloat, 1.0f);
        for (NanoParameter& p : params_) p.Update();
        Design();
    }

    void SetCutoff(float hz) noexcept { params_[0].SetTarget(hz); }
    void SetQ(float q) noexcept { params_[1].SetTarget(q); }

    void Process(uint32_t n) noexcept {
        if (InputsChanged()) {
            for (NanoParameter& p : params_) p.Update();
            Design();
        }
        if (n > kKernelFrames) n = kKernelFrames;
        if (n == 0) return;
        if constexpr (Sections == 1) {
            svf_section_run(sections_[0], input, output, n);
        } else {
            // The first section feeds the second eight frames at a time.
            float block[8];
            const uint32_t grouped = n - n % 8;
            for (uint32_t i = 0; i < grouped; i += 8) {
                SvfSection::Process8(sections_[0], input + i, block);
                SvfSection::Process8(sections_[1], block, output + i);
            }
            for (uint32_t i = grouped; i < n; ++i) output[i] = sections_[1].Step(sections_[0].Step(input[i]));
        }
    }

    bool InputsChanged() noexcept {
        for (NanoParameter& p : params_) {
            if (p.TakeInput()) return true;
        }
        return false;
    }

    void Clear() noexcept {
        for (SvfSection& s : sections_) s.Clear();
    }
    bool IsFinite() const noexcept {
        for (const SvfSection& s : sections_) {
            if (!s.IsFinite()) return false;
        }
        return true;
    }

    const NanoParameter& Cutoff() const noexcept { return params_[0]; }
    const NanoParameter& Q() const noexcept { return params_[1]; }
    const SvfSection& Section(int i) const noexcept { return sections_[i]; }

private:
    void Design() noexcept;

    NanoParameter params_[3];
    SvfSection sections_[Sections] = {};
    float sample_rate_ = 0.0f;
};

// sqrt in float, for the four-pole low- and high-pass sections.
float svf_root_q(float q) noexcept;

template <SvfResponse Response, int Sections, bool RootQ>
void SvfKernel<Response, Sections, RootQ>::Design() noexcept {
    const float q = RootQ ? svf_root_q(params_[1].current) : params_[1].current;
    sections_[0].Design(params_[0].current, q, sample_rate_, Response);
    if constexpr (Sections == 2) {
        // Same coefficients, separate states.
        const float u = sections_[1].u;
        const float v = sections_[1].v;
        sections_[1] = sections_[0];
        sections_[1].u = u;
        sections_[1].v = v;
    }
}

using LowPass2Kernel = SvfKernel<SvfResponse::kLowPass, 1, false>;
using BandPass2Kernel = SvfKernel<SvfResponse::kBandPass, 1, false>;
using Notch2Kernel = SvfKernel<SvfResponse::kNotch, 1, false>;
using HighPass2Kernel = SvfKernel<SvfResponse::kHighPass, 1, false>;
using LowPass4Kernel = SvfKernel<SvfResponse::kLowPass, 2, true>;
using BandPass4Kernel = SvfKernel<SvfResponse::kBandPass, 2, false>;
using Notch4Kernel = SvfKernel<SvfResponse::kNotch, 2, false>;
using HighPass4Kernel = SvfKernel<SvfResponse::kHighPass, 2, true>;

// Three parallel normalised band-passes at the formants of a vowel table,
// interpolated between neighbouring vowels. "kCutoff" scales the formant
// ratios (270 puts them at their table frequencies); "kVowelIndex" 0..9.
class VowelKernel : public KernelPorts {
public:
    static constexpr int kVowels = 10;
    static const float formant_ratio_table[kVowels][3];
    static const float formant_amplitude_table[kVowels][3];

    void Prepare(float rate) noexcept;
    void SetCutoff(float scale) noexcept { params_[0].SetTarget(scale); }
    void SetQ(float q) noexcept { params_[1].SetTarget(q); }
    void SetVowelIndex(float index) noexcept { params_[2].SetTarget(index); }
    void Process(uint32_t n) noexcept;
    bool InputsChanged() noexcept;
    // Designs the sections and sets the gain targets; ramp_length 0 sets the
    // gains at once, otherwise they reach their targets after ramp_length frames.
    void SetFormants(float rate, float scale, float q, float vowel_index, uint32_t ramp_length) noexcept;

    // The owner's clear: silent states, and the next update sets the gains at once.
    void Clear() noexcept;
    bool IsFinite() const noexcept;

    const NanoParameter& Cutoff() const noexcept { return params_[0]; }
    const NanoParameter& Q() const noexcept { return params_[1]; }
    const NanoParameter& VowelIndex() const noexcept { return params_[2]; }
    float Gain(int j) const noexcept { return gains_[j]; }
    float GainStep(int j) const noexcept { return steps_[j]; }
    const SvfSection& Section(int j) const noexcept { return sections_[j]; }

private:
    NanoParameter params_[3];
    SvfSection sections_[3] = {};
    float gains_[3] = {};
    float steps_[3] = {};
    bool ramping_ = false;
    float sample_rate_ = 0.0f;
    bool first_run_ = true;
};

// A fixed first-order high-pass at 3000 Hz with a high-frequency gain of 4.1;
// its parameters are named but do not enter the computation.
class PresenceKernel : public KernelPorts {
public:
    void Prepare(float rate) noexcept;
    void Process(uint32_t n) noexcept;
    bool InputsChanged() noexcept;
    void Clear() noexcept { w_ = 0.0f; }
    bool IsFinite() const noexcept;

private:
    void Design() noexcept;

    NanoParameter params_[3];
    float p_ = 0.0f;
    float b0_ = 0.0f;
    float b1_ = 0.0f;
    float w_ = 0.0f;
    float sample_rate_ = 0.0f;
};

// The drive stage after a multimode filter: kind 1..6 picks a gain and a
// positive and negative limit; the signal is linear up to +-1 and then bends
// towards the limits with matching slope. Shapes the buffer in place; other
// kinds leave it alone.
void multimode_drive(int kind, float* buffer, uint32_t frames) noexcept;

// True when every sample is finite; otherwise zeroes the non-finite ones.
bool kernel_output_finite(float* out, uint32_t n) noexcept;

}  // namespace qvn::analog
