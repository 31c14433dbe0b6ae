/*
 * Multiplies the input by a gain that glides to each new setting over a hundredth of a second.
 */
#include "modules/electric_piano/felmark_gain.h"

#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

void FelmarkGain::Declare(std::istream&) {
    // The limits are 10^(-15/20) and 10^(15/20); the default 1 leaves the signal unchanged.
    gain_.InitSmooth(1, 0.177828f, 5.62341f, 1.0f, sample_rate_ / 100, "gain", 10);
    RegisterParameter(&gain_, 0);
}

void FelmarkGain::Process(uint32_t frames) {
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (!in || !out) return;
    t_smooth_var& g = gain_.Ramp();
    for (uint32_t i = 0; i < frames; ++i) {
        out[i] = in[i] * g.current;
        g.Advance();
    }
}

}  // namespace qvn::electric_piano

t_module* create_felmark_gain(const char* construction) {
    return create_standard_module<qvn::electric_piano::FelmarkGain>(construction);
}
