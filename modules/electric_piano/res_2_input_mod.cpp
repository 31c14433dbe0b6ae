/*
 * Multiplies a signal by a gain given in octaves. The last octave value and its gain are members,
 * so a steady gain input costs no new power even across blocks.
 */
#include "modules/electric_piano/res_2_input_mod.h"

#include "modular/dsp/fast_exp2.h"
#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

void Res2InputMod::Process(uint32_t frames) {
    const float* in = GetInput(1);
    const float* octaves = GetInput(2);
    float* out = GetOutput(1);
    if (!in || !octaves || !out) return;
    for (uint32_t t = 0; t < frames; ++t) {
        if (octaves[t] != last_octaves_) {
            last_octaves_ = octaves[t];
            // An input of 1 doubles the signal and -1 halves it.
            gain_ = fast_exp2(last_octaves_);
        }
        out[t] = in[t] * gain_;
    }
}

}  // namespace qvn::electric_piano

t_module* create_res_2_input_mod(const char* construction) {
    return create_standard_module<qvn::electric_piano::Res2InputMod>(construction);
}
