/*
 * Mixes a stereo side chain into a stereo main signal and scales the sum by one gain. Declare
 * gives both parameters ramps of equal length, and Process steps them once a frame so that left
 * and right share the same values.
 */
#include "modules/electric_piano/stereo_volume_with_side_chain.h"

#include <algorithm>

#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

void StereoVolumeWithSideChain::Declare(std::istream&) {
    const int32_t len = CentiRate(sample_rate_);
    gain_.InitSmooth(1, 0.0f, kUnboundedParameter, 1.0f, len, "Gain");
    side_chain_gain_.InitSmooth(2, 0.0f, kUnboundedParameter, 1.0f, len, "SideChainGain");
    RegisterParameter(&gain_, 0);
    RegisterParameter(&side_chain_gain_, 0);
}

void StereoVolumeWithSideChain::Process(uint32_t frames) {
    const float* in[kInputs];  // main left, right, side chain left, right
    float* out[kOutputs];
    if (!GetPorts(in, out)) return;
    t_smooth_var& g = gain_.ramp;
    t_smooth_var& gm = gain_.AutoModulator().ramp;
    t_smooth_var& s = side_chain_gain_.ramp;
    for (uint32_t t = 0; t < frames; ++t) {
        // The clamp acts on the sum, so a gain of 1 with modulation of -1.5 gives 0 and mutes
        // instead of inverting the signal.
        const float gain = std::max(g.current + gm.current, 0.0f);
        out[0][t] = (in[0][t] + s.current * in[2][t]) * gain;
        out[1][t] = (in[1][t] + s.current * in[3][t]) * gain;
        g.Advance();
        gm.Advance();
        s.Advance();
    }
}

}  // namespace qvn::electric_piano

t_module* create_stereo_volume_with_side_chain(const char* construction) {
    return create_standard_module<qvn::electric_piano::StereoVolumeWithSideChain>(construction);
}
