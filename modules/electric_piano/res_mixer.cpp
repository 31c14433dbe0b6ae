/*
 * Adds two stereo pairs side by side and applies one shared gain, which is kept between blocks
 * with the octave value it belongs to.
 */
#include "modules/electric_piano/res_mixer.h"

#include "modular/dsp/fast_exp2.h"
#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

void ResMixer::Process(uint32_t frames) {
    const float* l1 = GetInput(1);
    const float* r1 = GetInput(2);
    const float* l2 = GetInput(3);
    const float* r2 = GetInput(4);
    const float* octaves = GetInput(5);
    float* out1 = GetOutput(1);
    float* out2 = GetOutput(2);
    if (!l1 || !r1 || !l2 || !r2 || !octaves || !out1 || !out2) return;
    for (uint32_t t = 0; t < frames; ++t) {
        if (octaves[t] != last_octaves_) {
            last_octaves_ = octaves[t];
            gain_ = fast_exp2(last_octaves_);
        }
        // Both sums are formed before either output is written, so a right input sharing the first
        // output's buffer is still read intact. Inputs 0.2 and 0.3 at -1 octave give about 0.25.
        const float left = (l2[t] + l1[t]) * gain_;
        const float right = (r2[t] + r1[t]) * gain_;
        out1[t] = left;
        out2[t] = right;
    }
}

}  // namespace qvn::electric_piano

t_module* create_res_mixer(const char* construction) {
    return create_standard_module<qvn::electric_piano::ResMixer>(construction);
}
