/*
 * Blends each output from its own input and the opposite one, with weights that add up to 1 and
 * glide over a hundredth of a second when the parameter changes.
 */
#include "modules/electric_piano/felmark_stereo_crossfade.h"

#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

void FelmarkStereoCrossfade::Declare(std::istream&) {
    crossfade_.InitSmooth(1, 0.0f, 1.0f, 0.0f, sample_rate_ / 100, "crossfade", 6);
    RegisterParameter(&crossfade_, 0);
}

void FelmarkStereoCrossfade::Process(uint32_t frames) {
    const float* in1 = GetInput(1);
    const float* in2 = GetInput(2);
    float* out1 = GetOutput(1);
    float* out2 = GetOutput(2);
    if (!in1 || !in2 || !out1 || !out2) return;
    t_smooth_var& c = crossfade_.Ramp();
    for (uint32_t i = 0; i < frames; ++i) {
        // At 0 both weights are 0.5; at 1 they are 1 and 0. At 0.5 they are 0.75 and 0.25, so
        // inputs 1 and 0 come out as 0.75 and 0.25.
        const float a = 0.5f + 0.5f * c.current;
        const float b = 0.5f - 0.5f * c.current;
        const float l = in1[i], r = in2[i];  // the outputs may share the inputs' buffers
        out1[i] = a * l + b * r;
        out2[i] = a * r + b * l;
        c.Advance();
    }
}

}  // namespace qvn::electric_piano

t_module* create_felmark_stereo_crossfade(const char* construction) {
    return create_standard_module<qvn::electric_piano::FelmarkStereoCrossfade>(construction);
}
