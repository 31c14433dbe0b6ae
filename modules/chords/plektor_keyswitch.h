#pragma once
// "plektor_keyswitch": the first keyswitch layout. Keys 71 to 84 of the
// player's channel become stroke, pick and mode commands for the strummer
// (output 2, control channel); notes below 23 go to the keyswitch channel;
// the other notes pass on output 1, an octave up with "8va", without those
// no guitar string can play. The hold pedal holds the chord or, with "Alt
// Strum", alternates the strum direction.
#include "modular/midi_event.h"
#include "modular/standard_module.h"
#include "modules/chords/dsp/keyswitch_keys.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::chords {

class PlektorKeyswitchModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "plektor_keyswitch";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 2;
    enum ParamId { kOnOff = 65535, kIs8va = 1, kHoldPedalBehaviour = 2 };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;

private:
    bool AltStrum() const { return hold_pedal_behaviour_.GetOldSchoolIntValue() == 1; }
    void Key(const MidiEvent& e, MidiEventList& commands);
    void UpdateAlternate(uint32_t t, MidiEventList& commands);
    void UpdatePick(uint32_t t, MidiEventList& commands);

    Parameter_T<LinearDriver, ParameterIntValue> on_off_;
    EnumParameter is_8va_;
    EnumParameter hold_pedal_behaviour_;
    KeyswitchKeys keys_;
    ControlSwitch cc55_;
    ControlSwitch cc56_;
    bool pedal_down_ = false;
    bool pending_clear_ = false;
    // A pedal-behaviour change, answered at the next block: a state load may
    // come from another thread than the one writing the output lists.
    bool pending_pedal_ = false;
    void SendPedalBehaviour(MidiEventList& notes, MidiEventList& commands);
    bool declared_ = false;
    MidiEventList sorted_;
};

}  // namespace qvn::chords

t_module* create_plektor_keyswitch(const char* construction);
