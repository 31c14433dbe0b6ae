/*
 * Builds a voice's pitch signal by summing the incoming pitch, an offset and a fixed tuning shift,
 * all in octaves, and adding a gate-triggered envelope when its amount is not zero. The envelope
 * holds only the size of the sweep, set from ParameterChanged, while Process applies the
 * direction. Its state carries over from block to block until Reset.
 */
#include "modules/electric_piano/dunmere_pitch_module.h"

#include <cmath>
#include <istream>

#include "modular/dsp/pitch_units.h"
#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

void DunmerePitchModule::Declare(std::istream&) {
    envelope_.sample_rate = static_cast<float>(sample_rate_);
    envelope_.test_sample_rate = static_cast<float>(sample_rate_);
    // Segment 0 takes no time, so the sweep starts at its full level; segment 1 then decays to
    // zero, leaving the plain pitch.
    envelope_.AddSegment(1.0f, 0.0f, 0, false);
    envelope_.AddSegment(0.0f, 0.5f, SegmentEnvelope::kExponentialCurve, false);
    envelope_.Reset();
    env_amount_.Init(1, -1.0f, 1.0f, 0.0f, "pitch_env_amount", 22);
    env_amount_mod_.Init(2, -1.0f, 1.0f, 0.0f, "pitch_env_amount_mod", 22);
    env_time_.Init(3, 0.001f, 10.0f, 0.5f, "pitch_env_time", 14);
    fine_tune_.Init(4, -0.5f, 0.5f, 0.0f, "fine_tune", 22);
    transpose_.Init(5, -48.0f, 48.0f, 0.0f, "transpose", 22);
    RegisterParameter(&env_amount_, 0);
    RegisterParameter(&env_amount_mod_, 0);
    RegisterParameter(&env_time_, 0);
    RegisterParameter(&fine_tune_, 0);
    RegisterParameter(&transpose_, 0);
}

void DunmerePitchModule::ParameterChanged(int param_id, int) {
    switch (param_id) {
        // The sign is dropped here and put back in Process. An amount of -0.5 with no depth input
        // starts half an octave low and rises back to pitch.
        case 1: envelope_.SetSegmentLevel(0, std::fabs(env_amount_.InternalValue())); break;
        case 2: envelope_.SetSegmentLevelSensitivity(0, env_amount_mod_.InternalValue()); break;
        case 3: envelope_.SetSegmentTime(1, env_time_.InternalValue()); break;
        default: break;
    }
}

void DunmerePitchModule::Reset() { envelope_.Reset(); }

void DunmerePitchModule::Process(uint32_t frames) {
    const float* gate = GetInput(1);
    const float* pitch = GetInput(2);
    const float* offset = GetInput(3);
    const float* depth = GetInput(4);
    float* out = GetOutput(1);
    if (!gate || !pitch || !offset || !depth || !out) return;
    // Both settings are in semitones: a transpose of 7 and a fine tune of 0.5 make 7.5 semitones,
    // or 0.625 octave.
    const float b = (transpose_.InternalValue() + fine_tune_.InternalValue()) * kSemitone;
    const float a = env_amount_.InternalValue();
    // A zero amount also disables env_amount_mod, and the envelope does not advance because the
    // gate is not read.
    if (a == 0.0f) {
        for (uint32_t t = 0; t < frames; ++t) out[t] = pitch[t] + b + offset[t];
        return;
    }
    const float sign = a > 0.0f ? 1.0f : -1.0f;
    for (uint32_t t = 0; t < frames; ++t) {
        const float e = envelope_.SetGate(gate[t] > 0.5f, depth[t], 0.0f, 1);
        out[t] = (pitch[t] + b + offset[t]) + sign * e;
    }
}

}  // namespace qvn::electric_piano

t_module* create_dunmere_pitch_module(const char* construction) {
    return create_standard_module<qvn::electric_piano::DunmerePitchModule>(construction);
}
