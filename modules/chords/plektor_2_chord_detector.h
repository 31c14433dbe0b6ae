#pragma once
// "plektor_2_chord_detector": sits between the keyboard and the strummers.
// Reads the player's keys and pedal (channel 1), strike controls (channel 7)
// and keyswitch notes (channel 8) on its one event input; sends the notes of
// guitar strings 1..6 on channels 1..6, strummer controls on channel 7 and
// the keyswitch notes unchanged on channel 8. The playing mode chooses
// between voicing the keys one by one ("Keyboard") and voicing whole chords
// from the chord-shape tables ("Guitarist", "Loops").
#include <array>
#include <memory>

#include "modular/standard_module.h"
#include "modules/chords/dsp/chord_detector_core.h"
#include "parameters/direct_parameter.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/string_parameter.h"

namespace qvn::chords {

class Plektor2ChordDetectorModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "plektor_2_chord_detector";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    enum ParamId {
        kDetectionTime = 1,
        kAutoHammerOn = 5,
        kDisplayString0 = 20,
        kDisplayLowestFret = 26,
        kChordName = 30,
        kOmitInfo = 31,
        kMatchingInfo = 32,
        kRootPositionFlag = 33,
        kIntInfo = 34,
        kUseRockOpenG = 40,
        kPlayingMode = 100,
        kChordModeId = 101,
        kRootPosition = 102,
        kAutoStrum = 103,
    };
    enum PlayingMode { kKeyboard = 0, kGuitarist = 1, kLoops = 2 };

    Plektor2ChordDetectorModule();

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    int Accepts(int kind) override { return kind == ATTACH_POINTER ? 1 : 0; }
    bool Attach(int kind, AttachArguments& args) override;

    int GetPlayingMode() const { return playing_mode_.GetOldSchoolIntValue(); }
    const ChordDetectorCore& Core() const { return core_; }
    const ChordTables& Tables() const { return *tables_; }
    const t_module* AttachedMidiToCv() const { return midi_to_cv_; }

private:
    void ReadSettings();
    void PostDisplay();
    void Show(Parameter& p, int value);

    ChordDetectorCore core_;
    std::array<Parameter_T<LinearDriver, ParameterIntValue>, 6> display_string_;
    Parameter_T<LinearDriver, ParameterFloatValue> detection_time_;
    EnumParameter chord_mode_;
    Parameter_T<LinearDriver, ParameterIntValue> auto_hammer_on_;
    Parameter_T<LinearDriver, ParameterIntValue> auto_strum_;
    EnumParameter root_position_;
    EnumParameter playing_mode_;
    Parameter_T<LinearDriver, ParameterIntValue> display_lowest_fret_;
    StringParameter chord_name_;
    EnumParameter omit_info_;
    EnumParameter matching_info_;
    Parameter_T<LinearDriver, ParameterIntValue> root_position_flag_;
    Parameter_T<LinearDriver, ParameterFloatValue> int_info_;
    DirectParameter use_rock_open_g_;
    std::unique_ptr<ChordTables> tables_;
    int stored_playing_mode_ = kKeyboard;
    t_module* midi_to_cv_ = nullptr;
    ChordDisplay shown_;
};

}  // namespace qvn::chords

t_module* create_plektor_2_chord_detector(const char* construction);
