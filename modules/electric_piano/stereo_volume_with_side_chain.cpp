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
    const float* in1 = GetInput(1);
    const float* in2 = GetInput(2);
    const float* in3 = GetInput(3);
    const float* in4 = GetInput(4);
    float* out1 = GetOutput(1);
    float* out2 = GetOutput(2);
    if (!in1 || !in2 || !in3 || !in4 || !out1 || !out2) return;
    t_smooth_var& g = gain_.ramp;
    t_smooth_var& gm = gain_.AutoModulator().ramp;
    t_smooth_var& s = side_chain_gain_.ramp;
    for (uint32_t t = 0; t < frames; ++t) {
        const float gain = std::max(g.current + gm.current, 0.0f);
        out1[t] = (in1[t] + s.current * in3[t]) * gain;
        out2[t] = (in2[t] + s.current * in4[t]) * gain;
        g.Advance();
        gm.Advance();
        s.Advance();
    }
}

}  // namespace qvn::electric_piano

t_module* create_stereo_volume_with_side_chain(const char* construction) {
    return create_standard_module<qvn::electric_piano::StereoVolumeWithSideChain>(construction);
}
