#pragma once
// "mallet_pitch_modulator": per voice, the base pitch and the pitch
// modulation of a mallet model's two sound components A and B. Every
// note-on restarts a linear fall of each component's pitch from a
// velocity-scaled amount to 0; LFO and input 3 are added per frame.
//
// Inputs: 1 gate, 2 key pitch, 3 modulation, 4 velocity (-1..1), 5 LFO.
// Outputs: 1 base A, 2 modulation A, 3 base B, 4 modulation B. The A side
// takes auto-modulation and clamps its settings; the B side uses them as set.
#include <cstdint>

#include "modular/dsp/segment_envelope.h"
#include "modular/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/modulatable_parameter.h"

namespace qvn::electric_piano {

class MalletPitchModulator : public StandardModule {
public:
    static constexpr const char* kTypeKey = "mallet_pitch_modulator";
    static constexpr int32_t kInputs = 5;
    static constexpr int32_t kOutputs = 4;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;

private:
    void NoteOn(float velocity) noexcept;

    bool previous_gate_ = false;
    SegmentEnvelope env_a_;
    SegmentEnvelope env_b_;
    DirectParameter base_pitch_a_, key_follow_a_;
    ModulatableParameter<DirectParameter> lfo_amount_a_, env_amount_a_, env_time_a_, env_vel_mod_a_;
    DirectParameter base_pitch_b_, key_follow_b_, lfo_amount_b_, env_amount_b_, env_time_b_, env_vel_mod_b_;
};

}  // namespace qvn::electric_piano
