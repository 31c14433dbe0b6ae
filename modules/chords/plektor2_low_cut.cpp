/*
 * A cutoff change retunes four identical second-order sections, and each block then runs its
 * samples through all of them. Process never reads the parameter, so ParameterChanged is the one
 * place here where a cutoff reaches the filter.
 */
#include "modules/chords/plektor2_low_cut.h"

#include "parameters/parameter.h"

namespace qvn::chords {

void Plektor2LowCut::Declare(std::istream&) {
    low_cut_.Init(kLowCut, -kUnboundedParameter, kUnboundedParameter, 16.0f, "low_cut");
    RegisterParameter(&low_cut_, 0);
}

void Plektor2LowCut::ParameterChanged(int param_id, int cause) {
    if (param_id != kLowCut) return;
    // Angular frequency in radians per sample: 16 Hz at 48000 Hz gives about 0.0021.
    const float w = 6.2831855f * low_cut_.value / static_cast<float>(sample_rate_);
    for (int i = 0; i < 4; ++i) {
        ramped_biquad_set_highpass(filter_.sections[i], w, 0.0f, 0.82f, 0.0f);
        // A message leaves the section to ramp to its new coefficients; other causes jump there at
        // once.
        if (cause != PARAM_CHANGED_MESSAGE) filter_.Snap(i);
    }
}

void Plektor2LowCut::Process(uint32_t frames) {
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (in == nullptr || out == nullptr) return;
    for (uint32_t i = 0; i < frames; ++i) out[i] = filter_.Tick(in[i]);
}

}  // namespace qvn::chords

t_module* create_plektor2_low_cut(const char* construction) {
    return create_standard_module<qvn::chords::Plektor2LowCut>(construction);
}
