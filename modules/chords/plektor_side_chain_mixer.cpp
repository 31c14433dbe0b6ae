/*
 * Mixes the side chain into the main pair, sample by sample, at one smoothed gain. Declare must
 * read the largest gain from the construction text first, because it sets the parameter's range.
 */
#include "modules/chords/plektor_side_chain_mixer.h"

#include <istream>
#include <stdexcept>

namespace qvn::chords {

void PlektorStereoSideChainMixer::Declare(std::istream& in) {
    float largest = 0.0f;
    // There is no default, so a text without this number makes the construction fail.
    if (!read_taken_number(in, "create_plektor_side_chain_mixer", kLargestGainWord, largest))
        throw std::invalid_argument("plektor_side_chain_mixer: no largest gain");
    gain_.InitSmooth(kSideChainGain, 0.0f, largest, 0.0f, sample_rate_ / 1000, "SideChainGain", 10);
    RegisterParameter(&gain_, 0);
}

void PlektorStereoSideChainMixer::Process(uint32_t frames) {
    const float* in[kInputs];  // main left, right, side chain left, right
    float* out[kOutputs];
    if (!GetPorts(in, out)) return;
    t_smooth_var& g = *gain_.GetSmoothVar(0);
    for (uint32_t i = 0; i < frames; ++i) {
        // Taken once per frame, so left and right get the same gain while it moves.
        const float gain = g.current;
        g.Advance();
        out[0][i] = in[0][i] + gain * in[2][i];
        out[1][i] = in[1][i] + gain * in[3][i];
    }
}

}  // namespace qvn::chords

t_module* create_plektor_side_chain_mixer(const char* construction) {
    return create_standard_module<qvn::chords::PlektorStereoSideChainMixer>(construction);
}
