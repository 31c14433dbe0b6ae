/*
 * Sums two inputs, each times its own gliding gain, and keeps those glides moving while the module
 * sleeps. Process advances the gains when awake and IdleProcess does so when asleep;
 * ParameterChanged switches the idle calls on, and IdleProcess switches them off again once both
 * gains rest.
 */
#include "modules/extra/mixer_with_gain_2.h"

#include "modular/dsp/two_gain_mix.h"
#include "modular/wires.h"

namespace qvn::extra {

void MixerWithGain2::Declare(std::istream&) {
    const int32_t r10 = HundredthOfRate(sample_rate_);
    gain_[0].InitSmooth(1, 0.0f, kUnboundedParameter, 1.0f, r10, "Gain1");
    gain_[1].InitSmooth(2, 0.0f, kUnboundedParameter, 1.0f, r10, "Gain2");
    RegisterParameter(&gain_[0], 0);
    RegisterParameter(&gain_[1], 0);
}

// Which parameter changed does not matter: a glide on either gain is enough to need idle steps.
void MixerWithGain2::ParameterChanged(int, int) {
    if (!AtRest(gain_[0].ramp) || !AtRest(gain_[1].ramp)) EnableIdleProcessing(true);
}

void MixerWithGain2::Process(uint32_t frames) {
    const float* in1 = GetInput(1);
    const float* in2 = GetInput(2);
    float* out = GetOutput(1);
    if (!in1 || !in2 || !out) return;
    t_smooth_var& g1 = gain_[0].ramp;
    t_smooth_var& g2 = gain_[1].ramp;
    if (AtRest(g1) && AtRest(g2)) {
        dsp::MixTwo(in1, g1.current, in2, g2.current, out, frames);
        return;
    }
    for (uint32_t j = 0; j < frames; ++j) {
        // Both inputs are read before the output is written, so the output may share a buffer with
        // either one.
        out[j] = in1[j] * g1.current + in2[j] * g2.current;
        g1.Advance();
        g2.Advance();
    }
}

void MixerWithGain2::IdleProcess(uint32_t frames) {
    // The same steps Process takes, so the gains reached are the same.
    for (t_smooth_var* g : {&gain_[0].ramp, &gain_[1].ramp}) {
        // Each gain stops at its own end: with 100 steps left and 256 frames, only 100 steps are
        // taken.
        for (uint32_t j = 0; j < frames && !AtRest(*g); ++j) g->Advance();
    }
    module_silence_output(host_module_, 1);
    // At rest the synth's own silencing of a sleeper costs less than this call.
    if (AtRest(gain_[0].ramp) && AtRest(gain_[1].ramp)) EnableIdleProcessing(false);
}

}  // namespace qvn::extra

t_module* create_mixer_with_gain_2(const char* construction) {
    return create_standard_module<qvn::extra::MixerWithGain2>(construction);
}
