#pragma once
// `noise_mallet`: a noisy force pulse for a resonator. Each rise of the
// trigger above 0.1 (or message 3) sends an impulse through two one-pole
// low-pass stages at the stiffness (Hz, input 2 in octaves scaled by mod1);
// the smooth pulse is multiplied by noise from 1 to just under 2. The
// strength (input 3 in octaves scaled by mod2) sets the impulse size. The
// trigger must fall below 0.1 before the next strike.
//
// Construction text "rate block stiffness strength name"; three inputs, one
// output. Messages (0..127): 1 stiffness, 2 strength, 3 trigger, 4 and 5 the
// weights of inputs 2 and 3.
#include <cstdint>

#include "platform/random.h"

struct t_module;

t_module* create_noise_mallet(const char* construction);

namespace qvn::wave_guide {

enum NoiseMalletParameter : int32_t {
    NOISE_MALLET_STIFFNESS = 1,
    NOISE_MALLET_STRENGTH = 2,
    NOISE_MALLET_TRIGGER = 3,
    NOISE_MALLET_MOD1 = 4,
    NOISE_MALLET_MOD2 = 5,
};

struct NoiseMalletState {
    float sample_rate;
    float log2_rate;
    float strength;
    float mod1;  // octaves of input 2 on the stiffness
    float mod2;  // octaves of input 3 on the strength
    float a, b;  // stage gain and feedback, b = -1 / (1 + w)
    int32_t trigger_request;
    int32_t active;  // struck, and the trigger has not yet fallen below 0.1
    float cutoff;    // Hz
    float s1, s2;
    qvn::Random random;
};

NoiseMalletState& noise_mallet_state(t_module* mallet) noexcept;

}  // namespace qvn::wave_guide
