#pragma once
// `noise_damper`: a damper touching a string. It strikes softly when the gate
// (input 1) rises and again when it falls (the damper landing); the strikes
// shape low-pass filtered noise. "balance" (id 3) shares the strength between
// them: 0 full-strength strikes and silent releases, 1 the opposite. A high
// hold input (2) at the rise, or the MIDI sustain pedal of the attached
// input's channel (attach kind 0), suppresses the strike; the pedal and the
// hold also hold back the release. Input 3 shifts the stiffness in octaves;
// input 4 is not read.
//
// Construction text "rate block stiffness strength name"; four inputs, one
// output. Messages (0..127): 1 stiffness, 2 strength (0.28125 v - 30 dB),
// 3 balance.
#include <cstdint>

#include "parameters/parameter_t.h"
#include "platform/random.h"

struct t_module;
struct t_midi_input;

t_module* create_noise_damper(const char* construction);

namespace qvn::wave_guide {

enum NoiseDamperParameter : int32_t {
    NOISE_DAMPER_STIFFNESS = 1,
    NOISE_DAMPER_STRENGTH = 2,
    NOISE_DAMPER_BALANCE = 3,
};

struct NoiseDamperState {
    float sample_rate;
    float strength;
    float a1, b1, a2, b2;
    uint8_t gate_was_high;
    uint8_t hold_was_high;
    uint8_t armed;  // a gate came since the last release
    float cutoff;   // Hz
    float s1, s2a, s2b, s3;
    int32_t channel;  // 0..15, 16 for omni
    t_midi_input* midi;
    Parameter_T<LinearDriver, ParameterFloatValue> balance;  // handled by the type itself, not registered
    qvn::Random random;
};

NoiseDamperState& noise_damper_state(t_module* damper) noexcept;

}  // namespace qvn::wave_guide
