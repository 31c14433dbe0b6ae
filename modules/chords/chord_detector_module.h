#pragma once
// What both chord detector modules share: the detection core, the three
// chord-shape tables, the chord-box display parameters, the event routing of
// a block and the partner attachment. "plektor_2_chord_detector" adds a
// playing mode; "plektor_chord_detector" follows keyswitch notes instead.
//
// Input: the player's keys and pedal (channel 1), strike controls (channel 7)
// and keyswitch notes (channel 8). Output: the notes of guitar strings 1..6 on
// channels 1..6, strummer controls on channel 7, keyswitch notes unchanged on
// channel 8.
#include <array>
#include <memory>

#include "modular/standard_module.h"
#include "modules/chords/dsp/chord_detector_core.h"
#include "parameters/direct_parameter.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/string_parameter.h"

namespace qvn::chords {

class ChordDetectorModule : public StandardModule {
public:
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    enum CommonParamId {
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
    };

    ChordDetectorModule();

    int Accepts(int kind) override { return kind == ATTACH_POINTER ? 1 : 0; }
    // Takes a pointer to a "plektor_midi_to_cv..." module; refuses the rest.
    bool Attach(int kind, AttachArguments& args) override;

    const ChordDetectorCore& Core() const { return core_; }
    const ChordTables& Tables() const { return *tables_; }
    const t_module* AttachedMidiToCv() const { return midi_to_cv_; }

protected:
    // The parameters in registration order, in three runs: the string rows
    // and the detection time; the chord settings; the rest of the chord box.
    void RegisterHead();
    void RegisterChordSettings(int chord_mode_id, int auto_strum_id, int root_position_id);
    void RegisterTail();
    // The root-position flag follows the chord mode: 0 in the open modes.
    void ChordModeChanged();
    void ReadSettings();
    // One block: reads the input up to `frames`, drives the core and posts
    // the changed chord box. With `keyswitches` the core follows the
    // keyswitch notes passing on channel 8.
    void RunBlock(uint32_t frames, bool keyswitches);

    ChordDetectorCore core_;
    std::array<Parameter_T<LinearDriver, ParameterIntValue>, 6> display_string_;
    Parameter_T<LinearDriver, ParameterFloatValue> detection_time_;
    EnumParameter chord_mode_;
    Parameter_T<LinearDriver, ParameterIntValue> auto_hammer_on_;
    Parameter_T<LinearDriver, ParameterIntValue> auto_strum_;
    EnumParameter root_position_;
    Parameter_T<LinearDriver, ParameterIntValue> display_lowest_fret_;
    StringParameter chord_name_;
    EnumParameter omit_info_;
    EnumParameter matching_info_;
    Parameter_T<LinearDriver, ParameterIntValue> root_position_flag_;
    Parameter_T<LinearDriver, ParameterFloatValue> int_info_;
    DirectParameter use_rock_open_g_;

private:
    void PostDisplay();
    void Show(Parameter& p, int value);

    std::unique_ptr<ChordTables> tables_;
    t_module* midi_to_cv_ = nullptr;
    ChordDisplay shown_;
};

}  // namespace qvn::chords
