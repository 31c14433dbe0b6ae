#pragma once
// Second-order high- and low-pass cores of the object graph. The twins differ
// only in the numerator; coefficients are redesigned only in runs where a
// parameter moved, and such a run guards against a blown-up recursion.
#include <cstdint>

#include "modules/metering/nano_dsp/nano_block.h"
#include "parameters/nano_parameter.h"

namespace qvn::metering {

struct NanoBiquadCoefficients {
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

// Design at cutoff fc (Hz) and quality q; w is held within 0.0003 and 0.475
// of the rate and q at most 100.
NanoBiquadCoefficients nano_biquad_design(bool high_pass, float fc, float q, float sample_rate) noexcept;

// One pass of the recursion over n samples (groups of 8, then the rest);
// the 1e-22 keeps the recursion out of denormal numbers.
struct NanoBiquadKernel {
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    void Run(const NanoBiquadCoefficients& k, const float* in, float* out, uint32_t n) noexcept;
    void Clear() noexcept { x1 = x2 = y1 = y2 = 0.0f; }
};

template <bool HighPass>
class NanoBiquadCore {
public:
    static constexpr int kParameterCount = 3;

    explicit NanoBiquadCore(float sample_rate) noexcept : sample_rate_(sample_rate) {
        kCutoff.Setup("kCutoff", 0.01f, sample_rate * 0.5f, 1000.0f);
        kQ.Setup("kQ", 1e-5f, kLargest, 0.70710677f);
        kGain.Setup("kGain", 0.0f, kLargest, 1.0f);
        coefficients_ = nano_biquad_design(HighPass, kCutoff.current, kQ.current, sample_rate_);
    }

    const float* input = kNanoSilence;
    const char* input_key = "kAudioInput";
    float output[kNanoBlockFrames] = {};
    const char* output_key = "kAudioOutput";
    NanoParameter kCutoff;
    NanoParameter kQ;
    NanoParameter kGain;  // carried for its redesign; no design uses its value

    NanoParameter& Parameter(int i) noexcept { return i == 0 ? kCutoff : (i == 1 ? kQ : kGain); }
    const NanoBiquadCoefficients& Coefficients() const noexcept { return coefficients_; }
    const NanoBiquadKernel& History() const noexcept { return kernel_; }

    void Process(uint32_t frames) noexcept {
        if (frames > kNanoBlockFrames) frames = kNanoBlockFrames;
        const bool redesign = kCutoff.TakeInput() || kQ.TakeInput() || kGain.TakeInput();
        if (redesign) {
            kCutoff.Update();
            kQ.Update();
            kGain.Update();
            coefficients_ = nano_biquad_design(HighPass, kCutoff.current, kQ.current, sample_rate_);
        }
        kernel_.Run(coefficients_, input, output, frames);
        if (redesign && (kernel_.y1 > 1000.0f || kernel_.y1 < -1000.0f || kernel_.y2 > 1000.0f ||
                         kernel_.y2 < -1000.0f || kernel_.y1 != kernel_.y1 || kernel_.y2 != kernel_.y2)) {
            kernel_.Clear();
            const float n = static_cast<float>(frames);
            for (uint32_t i = 0; i < frames; ++i) output[i] *= 1.0f - static_cast<float>(i + 1) / n;
        }
    }

    void ClearState() noexcept { kernel_.Clear(); }
    void ResetCore() noexcept {
        kCutoff.Snap();
        kQ.Snap();
        kGain.Snap();
        kernel_.Clear();
    }

private:
    static constexpr float kLargest = 3.40282347e38f;
    float sample_rate_;
    NanoBiquadCoefficients coefficients_;
    NanoBiquadKernel kernel_;
};

using NanoHighPass = NanoBiquadCore<true>;
using NanoLowPass = NanoBiquadCore<false>;

}  // namespace qvn::metering
