#include "modules/chords/plektor_side_chain_mixer.h"

#include <cmath>
#include <cstdio>
#include <istream>
#include <stdexcept>

namespace qvn::chords {

void PlektorStereoSideChainMixer::Declare(std::istream& in) {
    float largest = 0.0f;
    if (!(in >> largest) || !std::isfinite(largest) || largest < 0.0f) {
        std::fprintf(stderr,
                     "ERROR PlektorStereoSideChainMixer::Declare: the construction text needs the largest "
                     "side-chain gain (a number of 0 or more) before the instance name\n");
        throw std::invalid_argument("plektor_side_chain_mixer: no largest gain");
    }
    gain_.InitSmooth(kSideChainGain, 0.0f, largest, 0.0f, sample_rate_ / 1000, "SideChainGain", 10);
    RegisterParameter(&gain_, 0);
}

void PlektorStereoSideChainMixer::Process(uint32_t frames) {
    const float* in1 = GetInput(1);
    const float* in2 = GetInput(2);
    const float* in3 = GetInput(3);
    const float* in4 = GetInput(4);
    float* out1 = GetOutput(1);
    float* out2 = GetOutput(2);
    if (!in1 || !in2 || !in3 || !in4 || !out1 || !out2) return;
    t_smooth_var& g = *gain_.GetSmoothVar(0);
    for (uint32_t i = 0; i < frames; ++i) {
        const float gain = g.current;
        g.Advance();
        out1[i] = in1[i] + gain * in3[i];
        out2[i] = in2[i] + gain * in4[i];
    }
}

}  // namespace qvn::chords

t_module* create_plektor_side_chain_mixer(const char* construction) {
    return create_standard_module<qvn::chords::PlektorStereoSideChainMixer>(construction);
}
