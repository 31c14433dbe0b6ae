#pragma once
// `vco`: sine, pulse, sawtooth, noise or band-limited impulse train at a
// pitch of 2^(coarse + fine + range + m) Hz, m = input 1 x amount 1 + input 2
// x amount 2 in octaves, sampled every 21 samples. Input 3 modulates the
// pulse width. Coarse, fine and range changes glide the period linearly over
// 100 control updates (2100 samples), as does the pulse width.
//
// Construction text "rate block name"; three inputs, one output. Messages
// (0..127): 1 coarse, 2 fine, 3 range, 4 wave type (0 sine, 1 pulse, 2
// sawtooth, 3 noise, 4 impulse train; other values are kept but leave the
// running wave), 5 and 6 the pitch amounts of inputs 1 and 2, 7 pulse width,
// 8 pulse-width modulation; 9 reads the base frequency in Hz.
#include <cstdint>

#include "modules/wave_guide/dsp/vco_impulse_engine.h"
#include "parameters/smooth_var.h"
#include "platform/random.h"

struct t_module;

t_module* create_vco(const char* construction);

namespace qvn::wave_guide {

enum VcoParameter : int32_t {
    VCO_COARSE = 1,
    VCO_FINE = 2,
    VCO_RANGE = 3,
    VCO_WAVE_TYPE = 4,
    VCO_MOD1 = 5,
    VCO_MOD2 = 6,
    VCO_PULSE_WIDTH = 7,
    VCO_PULSE_WIDTH_MOD = 8,
    VCO_FREQUENCY = 9,  // read only
};

enum VcoWave : int32_t { VCO_SINE = 0, VCO_PULSE = 1, VCO_SAW = 2, VCO_NOISE = 3, VCO_IMPULSES = 4 };

struct VcoState {
    static constexpr int32_t kRampLength = 100;   // control updates
    static constexpr int32_t kControlPeriod = 20;  // an update every 21st sample

    float sample_rate;
    int32_t wave_type;
    float range;   // octaves, -2..2
    float fine;    // octaves
    float coarse;  // log2 of Hz
    float log2_rate;  // of the rate at creation: keeps setting the pitch
    t_smooth_var period;  // P, samples per cycle before modulation
    float mod1, mod2;
    t_smooth_var pulse_width;  // fraction of the period
    float dc_per_sample;
    float dc_applied;
    float pulse_width_mod;
    float running_sum;
    VcoImpulseRing ring;
    int32_t countdown;
    float current_period;  // T, after modulation
    float sine_phase;
    float sine_increment;
    qvn::Random random;  // the noise

    // The period of the base pitch, P = 2^(log2 rate - coarse - fine - range).
    float BasePeriod() const noexcept;
};

// The coarse mapping, v 0..127 to log2 of Hz (0 is 1 Hz, 64 about 261.6 Hz,
// 127 about 4096 Hz), and back to the old-school scale (truncated).
float vco_coarse_from_old_school(float v) noexcept;
int32_t vco_coarse_to_old_school(float coarse) noexcept;

// 2^(coarse + fine + range): the base frequency, as message 9 reports it.
float vco_base_frequency(const VcoState& s) noexcept;

// The state of a record made by create_vco.
VcoState& vco_state(t_module* vco) noexcept;

}  // namespace qvn::wave_guide
