/*
 * Turns a block of player events into guitar-string events by stepping the detection core from one
 * event to the next. Subclasses register the parameters in three runs, copy the settings into the
 * core with ReadSettings, and then call RunBlock. RunBlock routes input by channel, lets the core
 * write into the output list, and finally posts the chord box. The display parameters only mirror
 * the core's result, and shown_ remembers what was last posted.
 */
#include "modules/chords/chord_detector_module.h"

#include <cstring>

#include "modular/midi_event.h"
#include "modular/midi_status.h"

namespace qvn::chords {

namespace {

// The chord box is computed output, so these values are neither stored with a preset nor set from
// outside.
constexpr int kDisplayFlags = PARAM_NO_LOAD | PARAM_NO_SAVE | PARAM_NO_SET;

}  // namespace

ChordDetectorModule::ChordDetectorModule() : tables_(std::make_unique<ChordTables>()) {
    // The tables are filled before the core receives its pointer to them; this module keeps
    // ownership.
    tables_->Build();
    core_.SetTables(tables_.get());
}

void ChordDetectorModule::RegisterHead() {
    static const char* const kStringNames[6] = {"DisplayString0", "DisplayString1", "DisplayString2",
                                                "DisplayString3", "DisplayString4", "DisplayString5"};
    for (int i = 0; i < 6; ++i) {
        // The ids run from 20 to 25, directly below kDisplayLowestFret at 26, so a seventh row
        // would collide.
        display_string_[i].Init(kDisplayString0 + i, 0, 6, 5, kStringNames[i], 0);
        RegisterParameter(&display_string_[i], kDisplayFlags);
    }
    detection_time_.Init(kDetectionTime, 0.001f, 0.05f, 0.025f, "chord_detection_time", param_display::kSeconds);
    RegisterParameter(&detection_time_, 0);
}

// The ids that differ between the two detector modules come from the caller. The order of the
// names matters, because ReadSettings passes the selected number on to the core; nullptr ends each
// list.
void ChordDetectorModule::RegisterChordSettings(int chord_mode_id, int auto_strum_id, int root_position_id) {
    chord_mode_.Init(chord_mode_id, 0, "chord_mode", "Movable-Root", "Movable-Lowest", "Open-Root", "Open-Lowest",
                     "Drop-Lowest", "Powerchord", nullptr);
    RegisterParameter(&chord_mode_, 0);
    auto_hammer_on_.Init(kAutoHammerOn, 0, 1, 1, "auto_hammer_on", param_display::kOffOn);
    RegisterParameter(&auto_hammer_on_, 0);
    auto_strum_.Init(auto_strum_id, 0, 1, 0, "auto_strum", param_display::kOffOn);
    RegisterParameter(&auto_strum_, 0);
    root_position_.Init(root_position_id, 0, "root_position", "1st Fret", "2nd Fret", "3rd Fret", "4th Fret",
                        "5th Fret", "6th Fret", "7th Fret", "8th Fret", nullptr);
    RegisterParameter(&root_position_, 0);
}

void ChordDetectorModule::RegisterTail() {
    display_lowest_fret_.Init(kDisplayLowestFret, 0, 25, 25, "DisplayLowestFret", 0);
    RegisterParameter(&display_lowest_fret_, kDisplayFlags);
    chord_name_.Init(kChordName, 128, "", "");
    RegisterParameter(&chord_name_, kDisplayFlags);
    omit_info_.Init(kOmitInfo, 0, "chord_omit_info", "", "Omit 3", "Omit 3 & 5", "Omit 5", nullptr);
    RegisterParameter(&omit_info_, kDisplayFlags);
    matching_info_.Init(kMatchingInfo, 0, "chord_matching_info", "Match", "No Match", nullptr);
    RegisterParameter(&matching_info_, kDisplayFlags);
    // Reads chord_mode_, so RegisterChordSettings has to run before this method.
    const int mode = chord_mode_.GetOldSchoolIntValue();
    root_position_flag_.Init(kRootPositionFlag, 0, 1, mode == kOpenRoot || mode == kOpenLowest ? 0 : 1, "", 0);
    RegisterParameter(&root_position_flag_, kDisplayFlags);
    int_info_.Init(kIntInfo, 0.0f, 100000000.0f, 0.0f, "chord_int_info", 0);
    RegisterParameter(&int_info_, kDisplayFlags);
    // Unlike the chord-box values this one lacks PARAM_NO_SET: it can be set, but is not loaded or
    // saved.
    use_rock_open_g_.Init(kUseRockOpenG, 0.0f, 1.0f, 0.0f, "use_rock_open_g");
    RegisterParameter(&use_rock_open_g_, PARAM_NO_LOAD | PARAM_NO_SAVE);
    // Gives PostDisplay a starting point for its comparisons.
    shown_ = core_.display;
    SetAllPortsEvents();
}

void ChordDetectorModule::ChordModeChanged() {
    const int mode = chord_mode_.GetOldSchoolIntValue();
    Show(root_position_flag_, mode == kOpenRoot || mode == kOpenLowest ? 0 : 1);
}

bool ChordDetectorModule::Attach(int kind, AttachArguments& args) {
    if (kind != ATTACH_POINTER) return false;
    t_module* partner = args.Next<t_module>();
    static constexpr char kPartnerKey[] = "plektor_midi_to_cv";
    // Only the prefix is compared, as sizeof minus 1 drops the terminating zero, so keys with a
    // suffix match too. A refused or null partner leaves the earlier one attached.
    if (partner == nullptr || partner->type_key == nullptr ||
        std::strncmp(partner->type_key, kPartnerKey, sizeof(kPartnerKey) - 1) != 0)
        return false;
    midi_to_cv_ = partner;
    return true;
}

// RunBlock does not call this, so a caller has to run it first for changed parameters to reach the
// core.
void ChordDetectorModule::ReadSettings() {
    DetectorSettings& s = core_.settings;
    s.sampleRate = static_cast<float>(sample_rate_);
    s.detectionTime = detection_time_.GetInternalValue();
    s.chordMode = chord_mode_.GetOldSchoolIntValue();
    s.rootPosition = root_position_.GetOldSchoolIntValue();
    s.autoStrum = auto_strum_.GetOldSchoolIntValue() != 0;
}

void ChordDetectorModule::Show(Parameter& p, int value) {
    // Skipping equal values keeps an unchanged chord box from being posted on every block.
    if (p.GetOldSchoolIntValue() == value) return;
    p.SetOldSchoolIntValue(value);
    PostParameter(&p);
}

void ChordDetectorModule::PostDisplay() {
    const ChordDisplay& d = core_.display;
    for (int i = 0; i < 6; ++i) Show(display_string_[i], d.strings[i]);
    Show(display_lowest_fret_, d.lowestFret);
    if (std::strcmp(d.name.data(), shown_.name.data()) != 0) chord_name_.SetStringValue(d.name.data());
    Show(omit_info_, d.omitInfo);
    // Compared with shown_ instead of the parameter, because a float cannot hold every integer
    // above 16777216: 16777217 would read back as 16777216 and look changed each time.
    if (d.intInfo != shown_.intInfo) {
        int_info_.SetInternalValue(static_cast<float>(d.intInfo));
        PostParameter(&int_info_);
    }
    Show(matching_info_, d.matchingInfo);
    // Must come last, since the comparisons above need the previous display.
    shown_ = d;
}

void ChordDetectorModule::RunBlock(uint32_t frames, bool keyswitches) {
    MidiEventList* in = GetInputEvents(1);
    MidiEventList* out = GetOutputEvents(1);
    if (out == nullptr) return;
    const int n = static_cast<int>(frames);
    int previous = 0;
    const uint64_t count = in != nullptr ? in->Count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        const MidiEvent e = in->GetConst(i);
        if (e.frame_offset >= frames) break;
        const int t = static_cast<int>(e.frame_offset);
        // The core is brought up to the event's frame before the event is applied. Events at 10
        // and 50 in a 128-frame block give steps of 10, 40 and, after the loop, 78 frames. This
        // relies on the list being sorted by offset.
        core_.Advance(previous, t - previous, *out);
        previous = t;
        const int channel = e.GetChannel();
        const uint8_t kind = e.status & 0xF0;
        // Channels count from 0 here, so this is the player's channel 1.
        if (channel == 0) {
            if (kind == kMidiNoteOn && e.data2 > 0) {
                // KeyDown gets no output list, so the notes that follow from it are written by
                // later calls.
                core_.KeyDown(e.data1, e.data2);
            } else if (kind == kMidiNoteOff || kind == kMidiNoteOn) {
                // A note-on with velocity 0 also lands here, as MIDI defines it as a note-off.
                core_.KeyUp(e.data1, t, *out);
            } else if (kind == kMidiControl && e.data1 == kMidiAllNotesOff) {
                core_.ReleaseAllKeys(t, *out);
            } else if (kind == kMidiControl && e.data1 == kMidiAllSoundOff) {
                // The pedal is lifted first so that it cannot hold the keys released next;
                // all-notes-off above leaves the pedal alone.
                core_.SetPedal(false, t, *out);
                core_.ReleaseAllKeys(t, *out);
            } else if (kind == kMidiControl && e.data1 == kMidiSustain) {
                core_.SetPedal(e.data2 >= 64, t, *out);
            }
        } else if (channel == kControlChannel) {
            const bool strike = kind == kMidiControl && ((e.data1 >= 16 && e.data1 <= 49) || e.data1 == 54);
            // A strike that the core takes over is not forwarded.
            if (strike && core_.StrikeControl(e.data1, e.data2)) continue;
            if (strike) core_.MarkChordSounding();
            MidiEvent later = e;
            // Other controls on this channel get the same delay as strikes, so they stay aligned
            // with them: offset 100 with a delay of 20 leaves at 120.
            later.frame_offset = e.frame_offset + static_cast<uint32_t>(core_.StrikeDelay());
            out->AddEvent(later);
        } else if (channel == kKeyswitchChannel) {
            if (keyswitches) core_.UpdateKeyswitches(e);
            // Passed on even when the core does not follow keyswitches; events on channels not
            // handled here are dropped.
            out->AddEvent(e);
        }
    }
    // Covers the frames after the last event, or the whole block if there was none, so detection
    // time keeps running without input.
    core_.Advance(previous, n - previous, *out);
    core_.EndBlock(n, *out);
    PostDisplay();
}

}  // namespace qvn::chords
