/*
 * Scales a stereo pair by one gain, the sum of G and its modulation M, with a plain block scale at
 * rest and a sample loop while either glides.
 */
#include "modules/extra/stereo_gain.h"

#include <algorithm>

#include "modular/dsp/simd.h"

namespace qvn::extra {

void StereoGain::Declare(std::istream&) {
    // A tenth of a second in samples, 4800 at 48000 Hz.
    DeclareGain(static_cast<int32_t>(static_cast<double>(sample_rate_) * 0.1));
}

void StereoGain::Process(uint32_t frames) {
    const float* in1 = GetInput(1);
    const float* in2 = GetInput(2);
    float* out1 = GetOutput(1);
    float* out2 = GetOutput(2);
    if (!in1 || !in2 || !out1 || !out2) return;
    if (Resting()) {
        const float g = std::max(0.0f, M().current + G().current);
        qvn::dsp::Scale(out1, in1, frames, g);
        qvn::dsp::Scale(out2, in2, frames, g);
        return;
    }
    for (uint32_t j = 0; j < frames; ++j) {
        // A G of 0.5 with M at -0.8 sums to -0.3 and is taken as 0, so modulation can silence the
        // signal but not invert it.
        const float g = std::max(0.0f, M().current + G().current);
        out1[j] = in1[j] * g;
        out2[j] = in2[j] * g;
        G().Advance();
        M().Advance();
    }
}

}  // namespace qvn::extra

t_module* create_stereo_gain(const char* construction) {
    return create_standard_module<qvn::extra::StereoGain>(construction);
}
