#pragma once
// "plektor_2_keyswitch": the second keyswitch layout, with two mirrored
// keyswitch zones (24..39 and 72 up). Commands for the strummer follow the
// playing events of their frame on the one output. While the attached chord
// detector plays in "Keyboard" mode the zones are plain keys.
#include "modular/midi_event.h"
#include "modular/standard_module.h"
#include "modules/chords/dsp/keyswitch_keys.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::chords {

class Plektor2ChordDetectorModule;

class Plektor2KeyswitchModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "plektor_2_keyswitch";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 2;
    enum ParamId { kOnOff = 65535, kHoldPedalBehaviour = 65536 };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    int Accepts(int kind) override { return kind == ATTACH_POINTER ? 1 : 0; }
    bool Attach(int kind, AttachArguments& args) override;

    const Plektor2ChordDetectorModule* Detector() const { return detector_; }

private:
    bool AltStrum() const { return hold_pedal_behaviour_.GetOldSchoolIntValue() == 1; }
    bool KeyswitchesActive() const;
    void Key(const MidiEvent& e);
    void UpdatePick(uint32_t t);
    void UpdateFlag(uint32_t t);

    Parameter_T<LinearDriver, ParameterIntValue> on_off_;
    EnumParameter hold_pedal_behaviour_;
    KeyswitchKeys keys_;
    ControlSwitch cc55_;
    ControlSwitch cc57_;
    bool pedal_down_ = false;
    bool declared_ = false;
    // A pedal-behaviour change, answered at the next block: a state load may
    // come from another thread than the one writing the output list.
    bool pending_pedal_ = false;
    const Plektor2ChordDetectorModule* detector_ = nullptr;
    MidiEventList sorted_;
    MidiEventList playing_;
    MidiEventList control_;
};

}  // namespace qvn::chords

t_module* create_plektor_2_keyswitch(const char* construction);
