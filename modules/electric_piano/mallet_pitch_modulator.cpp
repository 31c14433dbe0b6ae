/*
 * Computes the pitch of two components side by side. Process looks for a rising gate and calls
 * NoteOn, which loads both envelopes from the current settings; each frame then sums envelope,
 * modulation input and scaled LFO. Gate, key and velocity are read from the first frame alone, so
 * they count as constant for the whole call. The gate level of the previous call is kept as a
 * member, which lets a note that starts exactly at a block boundary still be seen as an edge.
 */
#include "modules/electric_piano/mallet_pitch_modulator.h"

#include <algorithm>

#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

namespace {

constexpr float kMaxLfoA = 0.16666667f;  // two semitones

// Adds the present value of the auto-modulation ramp to the set value and clamps the sum, not the
// parts. A setting of 0.15 with modulation 0.1 and the range 0..kMaxLfoA gives 0.1667.
float Effective(const ModulatableParameter<DirectParameter>& p, float lo, float hi) noexcept {
    return std::clamp(p.value + p.AutoModulator().ramp.current, lo, hi);
}

void SetUpEnvelope(SegmentEnvelope& env, float rate) {
    env.sample_rate = rate;
    env.test_sample_rate = rate;
    env.start_level = 1.0f;
    env.AddSegment(0.0f, 1.0f, 0, false);
    env.Reset();
}

}  // namespace

void MalletPitchModulator::Declare(std::istream&) {
    previous_gate_ = false;
    SetUpEnvelope(env_a_, static_cast<float>(sample_rate_));
    SetUpEnvelope(env_b_, static_cast<float>(sample_rate_));
    SetGateInput(1);
    base_pitch_a_.Init(1, -kUnboundedParameter, kUnboundedParameter, 0.0f, "BasePitchA");
    key_follow_a_.Init(2, -kUnboundedParameter, kUnboundedParameter, 1.0f, "KeyFollowA");
    lfo_amount_a_.Init(3, -kUnboundedParameter, kUnboundedParameter, 0.0f, "LfoAmountA");
    env_amount_a_.Init(4, -kUnboundedParameter, kUnboundedParameter, 0.0f, "PitchEnvAmountA");
    env_time_a_.Init(5, -kUnboundedParameter, kUnboundedParameter, 0.0f, "PitchEnvTimeA");
    env_vel_mod_a_.Init(6, 0.0f, 1.0f, 0.0f, "PitchEnvVelModA");
    base_pitch_b_.Init(7, -kUnboundedParameter, kUnboundedParameter, 0.0f, "BasePitchB");
    key_follow_b_.Init(8, -kUnboundedParameter, kUnboundedParameter, 1.0f, "KeyFollowB");
    lfo_amount_b_.Init(9, -kUnboundedParameter, kUnboundedParameter, 0.0f, "LfoAmountB");
    env_amount_b_.Init(10, -kUnboundedParameter, kUnboundedParameter, 0.0f, "PitchEnvAmountB");
    env_time_b_.Init(11, -kUnboundedParameter, kUnboundedParameter, 0.0f, "PitchEnvTimeB");
    env_vel_mod_b_.Init(12, 0.0f, 1.0f, 0.0f, "PitchEnvVelModB");
    Parameter* params[] = {&base_pitch_a_, &key_follow_a_, &lfo_amount_a_, &env_amount_a_,
                           &env_time_a_,   &env_vel_mod_a_, &base_pitch_b_, &key_follow_b_,
                           &lfo_amount_b_, &env_amount_b_, &env_time_b_,   &env_vel_mod_b_};
    for (Parameter* p : params) RegisterParameter(p, 0);
}

// Samples the envelope settings once, so a change of amount or time during a held note is not
// heard until the next note-on.
void MalletPitchModulator::NoteOn(float velocity) noexcept {
    const float v = std::clamp(velocity, -1.0f, 1.0f);
    // Velocity scales the amount around 1: with amount 0.5 and velocity modulation 0.5, velocity
    // -1 starts at 0.25, velocity 0 at 0.5 and velocity 1 at 0.75.
    env_a_.start_level =
        Effective(env_amount_a_, -1.0f, 1.0f) * (1.0f + Effective(env_vel_mod_a_, 0.0f, 1.0f) * v);
    env_a_.SetSegmentTime(0, Effective(env_time_a_, 0.0f, 1000.0f));
    env_a_.Reset();
    env_b_.start_level = (1.0f + v * env_vel_mod_b_.value) * env_amount_b_.value;
    // Unclamped on this side; a negative time acts as 0.
    env_b_.SetSegmentTime(0, std::max(env_time_b_.value, 0.0f));
    env_b_.Reset();
}

void MalletPitchModulator::Process(uint32_t frames) {
    const float* gate_in = GetInput(1);
    const float* key_in = GetInput(2);
    const float* mod_in = GetInput(3);
    const float* vel_in = GetInput(4);
    const float* lfo_in = GetInput(5);
    float* base_a = GetOutput(1);
    float* mod_a = GetOutput(2);
    float* base_b = GetOutput(3);
    float* mod_b = GetOutput(4);
    if (!gate_in || !key_in || !mod_in || !vel_in || !lfo_in || !base_a || !mod_a || !base_b || !mod_b) return;
    // An empty block has no first frame to read. Returning before previous_gate_ is touched also
    // keeps a pending edge for the next block.
    if (frames == 0) return;
    const bool gate = gate_in[0] >= 0.5f;
    const float k = key_in[0];
    if (gate && !previous_gate_) NoteOn(vel_in[0]);
    previous_gate_ = gate;
    // Taken once per call, so a moving modulation ramp changes the LFO depth in steps of one
    // block.
    const float lfo_a = Effective(lfo_amount_a_, 0.0f, kMaxLfoA);
    const float lfo_b = lfo_amount_b_.value;
    const float pitch_a = key_follow_a_.value * k + base_pitch_a_.value;
    const float pitch_b = key_follow_b_.value * k + base_pitch_b_.value;
    for (uint32_t i = 0; i < frames; ++i) {
        const float ea = env_a_.SetGate(gate, 0.0f, 0.0f, 1);
        mod_a[i] = ea + mod_in[i] + lfo_a * lfo_in[i];
        base_a[i] = pitch_a;
        const float eb = env_b_.SetGate(gate, 0.0f, 0.0f, 1);
        mod_b[i] = lfo_b * lfo_in[i] + eb + mod_in[i];
        base_b[i] = pitch_b;
    }
}

}  // namespace qvn::electric_piano

t_module* create_mallet_pitch_modulator(const char* construction) {
    return create_standard_module<qvn::electric_piano::MalletPitchModulator>(construction);
}
