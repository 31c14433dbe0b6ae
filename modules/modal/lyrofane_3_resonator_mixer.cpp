/*
 * Sums three signals sample by sample into one output, the first unscaled and the other two
 * weighted by gains whose ramps live in the parameters, so a glide continues across blocks.
 */
#include "modules/modal/lyrofane_3_resonator_mixer.h"

#include "modular/dsp/fast_exp2.h"

namespace qvn::modal {

void ResonatorMixer::Declare(std::istream&) {
    // The cast truncates: a rate of 22050 gives 220 samples.
    const auto ramp_length = static_cast<int32_t>(0.01 * sample_rate_);
    mallet_gain_.InitSmooth(kMalletGain, 0.0f, kUnboundedParameter, 0.0f, ramp_length, "MalletGain");
    noise_gain_.InitSmooth(kNoiseGain, 0.0f, kUnboundedParameter, 0.0f, ramp_length, "NoiseGain");
    RegisterParameter(&mallet_gain_, 0);
    RegisterParameter(&noise_gain_, 0);
}

void ResonatorMixer::Process(uint32_t frames) {
    const float* resonator = GetInput(1);
    const float* mallet = GetInput(2);
    const float* noise = GetInput(3);
    float* out = GetOutput(1);
    // With any buffer absent, the output is left unwritten and the ramps stand still.
    if (!resonator || !mallet || !noise || !out) return;
    t_smooth_var& m = mallet_gain_.ramp;
    t_smooth_var& n = noise_gain_.ramp;
    t_smooth_var& m_mod = mallet_gain_.AutoModulator().ramp;
    t_smooth_var& n_mod = noise_gain_.AutoModulator().ramp;
    for (uint32_t i = 0; i < frames; ++i) {
        // A modulation of 1 doubles the gain; a gain of 0 stays silent whatever the modulation.
        const float a_m = fast_exp2(m_mod.current);
        const float a_n = fast_exp2(n_mod.current);
        out[i] = (resonator[i] + mallet[i] * m.current * a_m) + noise[i] * n.current * a_n;
        m.Advance();
        n.Advance();
        m_mod.Advance();
        n_mod.Advance();
    }
}

}  // namespace qvn::modal

t_module* create_lyrofane_3_resonator_mixer(const char* construction) {
    return create_standard_module<qvn::modal::ResonatorMixer>(construction);
}
