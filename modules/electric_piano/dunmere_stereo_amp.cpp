/*
 * Places a signal in the stereo field with gain and pan, leaving the sample work to placement_.
 * Parameter changes give placement_ a new aim, and Process passes it the current settings again
 * with each block. Init must come first, since it supplies the sample rate.
 */
#include "modules/electric_piano/dunmere_stereo_amp.h"

#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

void DunmereStereoAmp::Declare(std::istream&) {
    placement_.Init(sample_rate_);
    gain_.Init(1, 0.0f, 2.0f, 1.0f, "gain", 10);
    pan_.Init(2, -1.0f, 1.0f, 0.0f, "pan", 22);
    RegisterParameter(&gain_, 0);
    RegisterParameter(&pan_, 0);
}

void DunmereStereoAmp::ParameterChanged(int, int cause) {
    if (cause == PARAM_CHANGED_REGISTERED) return;
    // The pan setting is added to the last modulation seen, so moving the knob does not discard
    // the modulation.
    placement_.Aim(placement_.last_modulation + pan_.InternalValue(), gain_.InternalValue());
    // Only a change that arrives as a message leaves the placement to move to its new aim; other
    // causes snap it there at once.
    if (cause != PARAM_CHANGED_MESSAGE) Reset();
}

void DunmereStereoAmp::Reset() { placement_.Snap(); }

void DunmereStereoAmp::Process(uint32_t frames) {
    const float* in1 = GetInput(1);
    const float* in2 = GetInput(2);
    const float* in3 = GetInput(3);
    float* out1 = GetOutput(1);
    float* out2 = GetOutput(2);
    if (!in1 || !in2 || !in3 || !out1 || !out2) return;
    placement_.Place<PlaceInto::kStore>(in1, in2, in3, 1.0f, pan_.InternalValue(), gain_.InternalValue(), out1, out2,
                                        frames);
}

}  // namespace qvn::electric_piano

t_module* create_dunmere_stereo_amp(const char* construction) {
    return create_standard_module<qvn::electric_piano::DunmereStereoAmp>(construction);
}
