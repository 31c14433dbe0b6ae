#pragma once
// "felmark_modulation_hub": the gate and two pitch signals of a monophonic
// resonator model, taken from the synth's MIDI (attach kind 0). The gate is
// always on or follows the sounding keys; the pitches (octaves from middle
// C) follow the highest sounding key with a 1 ms pitch-bend glide,
// transposition and a symmetric detune, or a fixed pitch. Inputs 1 and 2
// are added to outputs 2 and 3.
//
// Built on MidiInModule (modules/keyboard), so the library holding it must
// link the keyboard family.
#include <cstdint>

#include "modular/midi_in_module.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"
#include "parameters/smooth_var.h"

namespace qvn::electric_piano {

class FelmarkModulationHub : public MidiInModule {
public:
    static constexpr const char* kTypeKey = "felmark_modulation_hub";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 3;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;

    int TopKey() const noexcept { return top_key_; }
    float NotePitch() const noexcept { return note_pitch_; }
    int SoundingCount() const noexcept { return sounding_count_; }

private:
    void Handle(const MidiEvent& e) noexcept;
    void NoteOn(int key) noexcept;
    void NoteOff(int key) noexcept;
    float BendTarget() const noexcept;

    uint8_t down_[128] = {};
    uint8_t sounding_[128] = {};
    bool sustain_ = false;
    int down_count_ = 0;
    int sounding_count_ = 0;
    int top_key_ = 0;
    float note_pitch_ = -5.0f;
    float raw_bend_ = 0.0f;
    SmoothVar bend_;  // octaves

    EnumParameter gate_source_;
    EnumParameter tune_source_;
    EnumParameter bend_range_;  // semitones = index
    SmoothParameter_T<LinearDriver> fixed_pitch_;
    Parameter_T<LinearDriver, ParameterIntValue> transpose_;
    SmoothParameter_T<LinearDriver> fine_transpose_;
    SmoothParameter_T<LinearDriver> detune_;
};

}  // namespace qvn::electric_piano
