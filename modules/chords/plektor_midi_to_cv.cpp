/*
 * Connects the parameters and ports to StringControls, which does the actual conversion.
 * ReadSettings copies the parameter values into its settings, and this must come before any of the
 * change notices, which Declare and ParameterChanged send afterwards. Each block reads the
 * settings again, renders the outputs and then copies the chord readout into the display
 * parameters.
 */
#include "modules/chords/plektor_midi_to_cv.h"

#include <string>
#include <vector>

namespace qvn::chords {

namespace {
// The readouts are rewritten from the played chord by Process, so a loaded or stored value would
// have no use.
constexpr int kDisplayFlags = PARAM_NO_LOAD | PARAM_NO_SAVE | PARAM_NO_SET;
}  // namespace

void PlektorMidiToCvModule::Declare(std::istream&) {
    controls_.Init(sample_rate_);
    for (int s = 0; s < 6; ++s) {
        // The ids run from 20 to 25, directly below kDisplayLowestFret at 26, so there is no room
        // for a seventh string.
        display_string_[s].Init(kDisplayString0 + s, 0, 6, 5, "", param_display::kInteger);
        RegisterParameter(&display_string_[s], kDisplayFlags);
    }
    std::vector<std::string> ranges{"0 semitone", "1 semitone"};
    // The position in the list is also the number of semitones: 0 and 1 above, 2 to 11 here, and
    // 12 for the octave. An entry added or moved would break that match.
    for (int i = 2; i <= 11; ++i) ranges.push_back(std::to_string(i) + " semitones");
    ranges.emplace_back("1 octave");
    pitch_bend_range_.InitFromVector(kPitchBendRange, 1, "pitch_bend_range", ranges);
    RegisterParameter(&pitch_bend_range_, 0);
    pitch_wheel_mode_.Init(kPitchWheelMode, 0, "pitch_wheel_mode", "Bend", "Slide", "Tremolo Bar", nullptr);
    RegisterParameter(&pitch_wheel_mode_, 0);
    after_touch_depth_.Init(kAfterTouchDepth, 0.0f, 2.0f, 1.0f, "after_touch_depth", param_display::kPercent);
    RegisterParameter(&after_touch_depth_, 0);
    vibrato_depth_.Init(kVibratoDepth, 0.0f, 0.5f, 0.0f, "vibrato_depth", param_display::kPercent);
    RegisterParameter(&vibrato_depth_, 0);
    vibrato_speed_.Init(kVibratoSpeed, 3.0f, 7.0f, 5.0f, "vibrato_speed", param_display::kHertz);
    RegisterParameter(&vibrato_speed_, 0);
    fine_tune_.Init(kFineTune, -0.5f, 0.5f, 0.0f, "fine_tune", param_display::kPlain);
    RegisterParameter(&fine_tune_, 0);
    after_touch_threshold_.Init(kAfterTouchThreshold, 0, "after_touch_threshold", "0", "16", "32", "48", "64", "80",
                                "96", "112", nullptr);
    RegisterParameter(&after_touch_threshold_, 0);
    after_touch_mode_.Init(kAfterTouchMode, 0, "after_touch_mode", "Continuous", "Trigger", nullptr);
    RegisterParameter(&after_touch_mode_, 0);
    after_touch_attack_.Init(kAfterTouchAttack, 0.0f, 1.0f, 0.2f, "after_touch_attack", param_display::kPlain);
    RegisterParameter(&after_touch_attack_, 0);
    after_touch_decay_.Init(kAfterTouchDecay, 0.0f, 1.0f, 0.2f, "after_touch_decay", param_display::kPlain);
    RegisterParameter(&after_touch_decay_, 0);
    display_lowest_fret_.Init(kDisplayLowestFret, 0, 25, 25, "", param_display::kInteger);
    RegisterParameter(&display_lowest_fret_, kDisplayFlags);
    // Set before the settings are read for the first time; changes reported during registration
    // were ignored, so the three calls below catch up on them.
    declared_ = true;
    ReadSettings();
    controls_.VibratoSpeedChanged();
    // True is what a loaded state passes as well, see ParameterChanged.
    controls_.VibratoDepthChanged(true);
    // Only the input carries events: the outputs are control signals.
    SetInputEvents(1);
}

void PlektorMidiToCvModule::ReadSettings() {
    StringControlSettings& s = controls_.settings;
    s.bendRange = pitch_bend_range_.GetOldSchoolIntValue();
    s.wheelMode = pitch_wheel_mode_.GetOldSchoolIntValue();
    s.afterTouchDepth = after_touch_depth_.GetInternalValue();
    s.vibratoDepth = vibrato_depth_.GetInternalValue();
    s.vibratoSpeed = vibrato_speed_.GetInternalValue();
    s.fineTune = fine_tune_.GetInternalValue();
    // This is the position in the list, not the label: "48" arrives as 3.
    s.afterTouchThreshold = after_touch_threshold_.GetOldSchoolIntValue();
    s.afterTouchTrigger = after_touch_mode_.GetOldSchoolIntValue() == 1;
}

void PlektorMidiToCvModule::ParameterChanged(int param_id, int cause) {
    if (!declared_) return;  // registration: Declare reads them all at its end
    // Comes before the switch so that the notices find the new values. Parameters without a case
    // need no notice and act through the settings alone.
    ReadSettings();
    switch (param_id) {
        case kVibratoSpeed:
            controls_.VibratoSpeedChanged();
            break;
        case kVibratoDepth:
            controls_.VibratoDepthChanged(cause == PARAM_CHANGED_LOADED);
            break;
        case kFineTune:
            controls_.FineTuneChanged();
            break;
        case kAfterTouchMode:
            controls_.AfterTouchModeChanged();
            break;
        default:
            break;
    }
}

void PlektorMidiToCvModule::Reset() {
    // The base class resets first, then the string controls.
    StandardModule::Reset();
    controls_.Reset();
}

bool PlektorMidiToCvModule::Attach(int kind, AttachArguments& args) {
    // Other kinds are turned down before anything is taken from the arguments.
    if (kind != ATTACH_POLY_TIME_SAVERS) return false;
    controls_.SetTimeSavers(args.Next<time_saver_set>());
    return true;
}

void PlektorMidiToCvModule::Show(Parameter& p, int value) {
    // Process calls this for seven readouts in every block; without the test each block would post
    // them all, changed or not.
    if (p.GetOldSchoolIntValue() == value) return;
    p.SetOldSchoolIntValue(value);
    PostParameter(&p);
}

void PlektorMidiToCvModule::Process(uint32_t frames) {
    // The block runs on the values the parameters hold now, whether or not a change was reported.
    ReadSettings();
    float* outputs[kOutputs];
    // Ports count from 1, the array from 0.
    for (int i = 0; i < kOutputs; ++i) outputs[i] = GetOutput(i + 1);
    controls_.Process(GetInputEvents(1), frames, outputs);
    std::array<int32_t, 6> strings;
    // 25 is the default of display_lowest_fret_ and the top of its range.
    int32_t base = 25;
    // Read after the controls have run, so the chord box includes this block's events.
    controls_.Readout(strings, base);
    for (int s = 0; s < 6; ++s) Show(display_string_[s], strings[s]);
    Show(display_lowest_fret_, base);
}

}  // namespace qvn::chords

t_module* create_plektor_midi_to_cv(const char* construction) {
    return create_standard_module<qvn::chords::PlektorMidiToCvModule>(construction);
}
