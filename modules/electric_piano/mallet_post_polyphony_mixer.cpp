/*
 * Mixes each frame from a stereo resonator pair and a mono part, the gained mallet and noise,
 * which is added equally to both sides. The gains come from smoothing ramps held in the
 * parameters, so their position carries over from block to block. The three module types at the
 * end share this code and differ in type key and in how the noise gain is modulated.
 */
#include "modules/electric_piano/mallet_post_polyphony_mixer.h"

#include <algorithm>

#include "modular/dsp/fast_exp2.h"
#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

namespace {

// 2^m, recomputed only when m changes (the modulation mostly rests).
struct CachedExp2 {
    // The starting values must match each other: 2^0 is 1, so a modulation resting at 0 needs no
    // power at all.
    float in = 0.0f;
    float out = 1.0f;
    float operator()(float m) noexcept {
        if (m != in) {
            in = m;
            out = fast_exp2(m);
        }
        return out;
    }
};

}  // namespace

void PostPolyphonyMixer::Declare(std::istream&) {
    const int32_t len = CentiRate(sample_rate_);
    resonator_gain_.InitSmooth(1, 0.0f, kUnboundedParameter, 1.0f, len, "ResonatorGain");
    mallet_gain_.InitSmooth(2, 0.0f, kUnboundedParameter, 0.0f, len, "MalletGain");
    noise_gain_.InitSmooth(3, 0.0f, kUnboundedParameter, 0.0f, len, "NoiseGain");
    RegisterParameter(&resonator_gain_, 0);
    RegisterParameter(&mallet_gain_, 0);
    RegisterParameter(&noise_gain_, 0);
}

void PostPolyphonyMixer::Process(uint32_t frames) {
    const float* in[kInputs];  // resonator left, right, mallet, noise
    float* out[kOutputs];
    if (!GetPorts(in, out)) return;
    t_smooth_var& r = resonator_gain_.ramp;
    t_smooth_var& m = mallet_gain_.ramp;
    t_smooth_var& mm = mallet_gain_.AutoModulator().ramp;
    t_smooth_var& n = noise_gain_.ramp;
    t_smooth_var& nm = noise_gain_.AutoModulator().ramp;
    CachedExp2 mallet_mod, noise_mod;
    for (uint32_t t = 0; t < frames; ++t) {
        const float mg = m.current * mallet_mod(mm.current);
        // With a noise gain of 0.5 and a modulation of -1, the clamped variant gives 0 and the
        // other one about 0.25.
        const float ng = clamped_noise_ ? std::clamp(n.current + nm.current, 0.0f, 1.0f)
                                        : n.current * noise_mod(nm.current);
        const float c = mg * in[2][t] + ng * in[3][t];
        out[0][t] = r.current * in[0][t] + c;
        out[1][t] = r.current * in[1][t] + c;
        // The ramps move after the frame has used them, once per frame each; skipping one would
        // stretch its glide.
        r.Advance();
        m.Advance();
        mm.Advance();
        n.Advance();
        nm.Advance();
    }
}

}  // namespace qvn::electric_piano

t_module* create_mallet_post_polyphony_mixer(const char* construction) {
    return create_standard_module<qvn::electric_piano::MalletPostPolyphonyMixer>(construction);
}
// This type and the next both select the clamped noise gain.
t_module* create_norvale_q_mallet_post_polyphony_mixer(const char* construction) {
    return create_standard_module<qvn::electric_piano::NorvaleQMalletPostPolyphonyMixer>(construction);
}
t_module* create_lyrofane_post_polyphony_mixer(const char* construction) {
    return create_standard_module<qvn::electric_piano::LyrofanePostPolyphonyMixer>(construction);
}
