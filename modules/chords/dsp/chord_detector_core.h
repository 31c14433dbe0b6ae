#pragma once
// Chord detection and string voicing: watches the held keys, waits the
// detection time, names the chord and voices it on six guitar strings from
// the chord-shape tables (or note by note), sending one note per string
// channel and bass/strike controls on the control channel. Audio thread
// only; fixed arrays, no allocation beyond the output list's own growth.
#include <array>
#include <cstdint>

#include "modular/midi_event.h"
#include "modules/chords/dsp/chord_shape_table.h"
#include "modules/chords/dsp/keyswitch_notes.h"

namespace qvn::chords {

inline constexpr std::array<int32_t, 7> kOpenStringNote = {0, 64, 59, 55, 50, 45, 40};
constexpr int32_t kLowestChordNote = 40;
constexpr int32_t kNoOutputTime = -200000;

enum ChordMode : int32_t {
    kMovableRoot = 0,
    kMovableLowest = 1,
    kOpenRoot = 2,
    kOpenLowest = 3,
    kDropLowest = 4,
    kPowerchord = 5,
};

// Distinct pitch classes of the held notes in the octave from the lowest.
struct HeldNoteSet {
    std::array<uint8_t, 12> notes{};
    int32_t count = 0;
    uint8_t velocity = 0;
    int32_t pattern = 0;

    void Insert(int32_t note);
    void ComputePattern();
    // The same pitch classes re-rooted on `root`, in the octave above it.
    HeldNoteSet RerootedOn(int32_t root) const;
};

// The tables a detector owns.
struct ChordTables {
    ChordShapeTable main;
    ChordShapeTable open;
    ChordShapeTable drop;
    void Build() {
        BuildMainChordShapes(main);
        BuildOpenChordShapes(open);
        BuildDropChordShapes(drop);
    }
};

// The module's parameter values the rules read.
struct DetectorSettings {
    float sampleRate = 44100.0f;
    float detectionTime = 0.025f;  // seconds
    int32_t chordMode = kMovableRoot;
    bool keyboardVoicing = false;  // playing mode "Keyboard"
    bool autoStrum = false;
    bool guitaristMode = true;  // playing mode "Guitarist"
    int32_t rootPosition = 0;   // 0 = 1st fret .. 7 = 8th fret
    // The older detector: guitar voicing only, strike on detection from
    // auto strum alone, every shape of a list may voice, the root on string 4
    // whenever it reaches the root fret, the fifth sounded as a short note in
    // place of its controller, and the bare pattern as the chord's number.
    bool olderVariant = false;
};

// What the interface's chord box shows.
struct ChordDisplay {
    std::array<int32_t, 6> strings{5, 5, 5, 5, 5, 5};
    int32_t lowestFret = 25;
    std::array<char, 128> name{};
    int32_t omitInfo = 0;
    int32_t intInfo = 0;
    int32_t matchingInfo = 0;  // 0 "Match", 1 "No Match"
};

class ChordDetectorCore {
public:
    // Everything but the keyswitch table, which keeps its keys across a reset.
    void Reset();
    void SetTables(const ChordTables* tables) { tables_ = tables; }
    DetectorSettings settings;
    ChordDisplay display;

    void Advance(int32_t t, int32_t n, MidiEventList& out);
    void KeyDown(int32_t note, int32_t velocity);
    void KeyUp(int32_t note, int32_t time, MidiEventList& out);
    void SetPedal(bool down, int32_t time, MidiEventList& out);
    void ReleaseAllKeys(int32_t time, MidiEventList& out);
    // A strike control arriving on the control channel; true when it is held
    // back for the coming detection instead of passing on.
    bool StrikeControl(int32_t number, int32_t value);
    void EndBlock(int32_t frames, MidiEventList& out);

    // Keyswitch notes held on the keyswitch channel; see EffectiveChordMode
    // and RootFret for what they change. Returns what update_keyswitch_state does.
    int UpdateKeyswitches(const MidiEvent& event) { return update_keyswitch_state(keyswitches_, event); }
    const KeyswitchTable& Keyswitches() const { return keyswitches_; }
    // Forgets every hammered string and the pending legato pull-back (a
    // change of playing mode).
    void ClearHammers();

    int32_t StrikeDelay() const;
    int32_t EffectiveChordMode() const;
    int32_t RootFret() const;
    int32_t StringNote(int32_t index) const { return string_note_[index]; }
    int32_t HeldCount() const { return held_count_; }
    bool PedalDown() const { return pedal_down_; }
    // A strike control passed on by the module counts as sounding the chord.
    void MarkChordSounding() { chord_sounding_ = true; }

private:
    bool OpenMode() const {
        const int32_t m = EffectiveChordMode();
        return m == kOpenRoot || m == kOpenLowest;
    }
    bool BassRule() const;
    int32_t MinimumFret() const { return OpenMode() && !settings.keyboardVoicing ? 0 : 1; }
    bool StrikeOnDetection() const;
    int32_t StringForNote(int32_t note) const;
    HeldNoteSet Fold() const;

    void Detect(int32_t t, MidiEventList& out);
    struct Candidate {
        const ChordShape* shape = nullptr;
        int32_t transposition = 0;
        int32_t bass = 0;
    };
    Candidate FindShape(const HeldNoteSet& s, const ChordDefinition& d, bool drop_allowed) const;
    void BuildVoicingFromNotes(const HeldNoteSet& s, int32_t start, bool powerchord, int32_t t);
    // Notes by string number 1..6 (index 0 unused), -1 = silent.
    using StringNotes = std::array<int32_t, 7>;
    void PlaceKeyboardNote(int32_t note, StringNotes& on, int32_t t);
    // Two keys, one of them sounding alone: the other goes on the same or a
    // neighbouring string. False when the held keys are no such step.
    bool PlaceLegatoStep(StringNotes& on, int32_t& root_string);
    void PlaceCompactOrSingly(const HeldNoteSet& s, int32_t start, StringNotes& on, int32_t& root_string);
    void AnnounceRemainingString(int32_t t, int32_t index, MidiEventList& out);
    bool ControlBelow50At(const MidiEventList& out, int32_t t) const;
    void EmitVoicing(int32_t t, int32_t velocity, const ChordShape& shape, int32_t transposition,
                     const ChordDefinition* d, MidiEventList& out);
    void ComputeBass(const ChordShape& shape, const ChordDefinition* d);
    void UpdateFretDisplay();
    void UpdateChordName(const ChordDefinition* d, int32_t lowest, int32_t pattern);
    void Control(MidiEventList& out, int32_t t, int32_t number, int32_t value);
    void StringEvent(MidiEventList& out, int32_t t, int32_t index, bool on, int32_t note, int32_t velocity);
    void ReorderOutput(MidiEventList& out);

    const ChordTables* tables_ = nullptr;
    std::array<uint8_t, 128> held_velocity_{};
    int32_t held_count_ = 0;
    std::array<int32_t, 6> string_note_{};
    int32_t last_output_time_ = kNoOutputTime;
    int32_t countdown_ = 0;
    bool new_chord_ = false;
    bool unchanged_ = false;
    bool pedal_down_ = false;
    bool chord_sounding_ = false;
    int32_t deferred_number_ = 16;
    bool deferred_pending_ = false;
    uint8_t chord_velocity_ = 0;  // also the deferred control's value
    bool matched_ = true;
    bool fallback_voicing_ = false;
    int32_t root_string_ = 5, root_note_ = -1, fifth_string_ = 5, fifth_note_ = -1;
    ChordShape scratch_shape_;
    KeyswitchTable keyswitches_{};

    // Keyboard voicing: keys already given a string, strings that moved by a
    // hammer-on (and the note they return to), and what the next output asks
    // of each string.
    std::array<bool, 128> assigned_{};
    struct Hammer {
        bool active = false;
        int32_t previousNote = 0;
        int32_t velocity = 0;
    };
    std::array<Hammer, 6> hammer_{};
    std::array<bool, 6> pick_request_{};
    std::array<bool, 6> hammer_request_{};
    std::array<double, 6> last_pick_{};
    double elapsed_seconds_ = 0.0;

    // Guitar voicing: the hammered note of the last legato step, the string
    // to pull back when its key goes up, and the one-off string for control 53.
    bool legato_note_ = false;
    int32_t legato_velocity_ = 0;
    bool pull_back_pending_ = false;
    int32_t pull_back_string_ = 0, pull_back_note_ = 0, pull_back_velocity_ = 0;
    bool bass_override_ = false;
    int32_t bass_override_string_ = 0;
};

}  // namespace qvn::chords
