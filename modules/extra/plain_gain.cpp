/*
 * Multiplies one input by a gain that modulation shifts in octaves, computing the factor once per
 * block at rest and per frame during a glide.
 */
#include "modules/extra/plain_gain.h"

#include <algorithm>

namespace qvn::extra {

void PlainGain::Declare(std::istream&) { DeclareGain(HundredthOfRate(sample_rate_)); }

void PlainGain::Process(uint32_t frames) {
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (!in || !out) return;
    // Reads both ramps anew at each call. A gain of 0.5 with modulation 1 gives about 1, with -1
    // about 0.25.
    auto gain = [this] { return std::clamp(G().current * ApproxExp2(M().current), gain_.min, gain_.max); };
    if (Resting()) {
        const float g = gain();
        for (uint32_t j = 0; j < frames; ++j) out[j] = in[j] * g;
        return;
    }
    for (uint32_t j = 0; j < frames; ++j) {
        out[j] = in[j] * gain();
        G().Advance();
        M().Advance();
    }
}

}  // namespace qvn::extra

t_module* create_plain_gain(const char* construction) {
    return create_standard_module<qvn::extra::PlainGain>(construction);
}
