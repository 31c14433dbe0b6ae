/*
 * Multiplies one input by the sum of a gain and its modulation, floored at zero, computing it once
 * per block at rest and per frame during a glide.
 */
#include "modules/extra/mono_gain.h"

#include <algorithm>

namespace qvn::extra {

void MonoGain::Declare(std::istream&) {
    // A tenth of a second in frames: 4800 at 48000 Hz.
    DeclareGain(static_cast<int32_t>(static_cast<double>(sample_rate_) * 0.1));
}

void MonoGain::Process(uint32_t frames) {
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (!in || !out) return;
    if (Resting()) {
        const float g = std::max(0.0f, M().current + G().current);
        for (uint32_t j = 0; j < frames; ++j) out[j] = in[j] * g;
        return;
    }
    for (uint32_t j = 0; j < frames; ++j) {
        // The floor keeps strong negative modulation from flipping the signal's polarity.
        out[j] = in[j] * std::max(0.0f, M().current + G().current);
        G().Advance();
        M().Advance();
    }
}

}  // namespace qvn::extra

t_module* create_mono_gain(const char* construction) {
    return create_standard_module<qvn::extra::MonoGain>(construction);
}
