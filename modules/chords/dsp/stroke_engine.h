#pragma once
// The guitarist's right hand shared by the strummer modules: turns stroke
// commands into timed string hits (controllers 30..35 on the control
// channel), keeps the string and common flags of the output up to date,
// reads the performance controllers that modulate velocity, tempo and the
// shape of a stroke, and spaces single picks apart.
//
// Audio thread only. Everything sent goes to the output list given with
// SetOutput, inserted behind the events of the same offset; offsets may lie
// beyond the current block (the engine's per-chunk advance delivers them
// later). Nothing allocates except the growth of that list.
#include <array>
#include <cstdint>

#include "modular/midi_event.h"
#include "modular/midi_status.h"
#include "modules/chords/dsp/keyswitch_notes.h"

namespace qvn::chords {


// Controllers on the control channel that the engine sends.
constexpr uint8_t kStringHitController = 30;   // + string index: the hit's velocity
constexpr uint8_t kCommonFlagController = 36;
constexpr uint8_t kStringFlagController = 38;  // + string index
constexpr uint8_t kPickedStringController = 53;

// The values of the parameters both strummers register (they copy them in).
struct StrokeSettings {
    float strumSpeed = 0.5f;    // 0..1, 1 fastest
    float strumVeloMod = 0.0f;  // how much the velocity speeds a stroke up
    bool natural = false;       // strum_type "Natural" (else "Mechanical")
    float centerDown = 4.0f;
    float widthDown = 1.0f;
    float widthDownMod = 2.0f;
    float centerUp = 4.0f;
    float widthUp = 1.0f;
    float widthUpMod = 2.0f;
    std::array<float, 2> modType{};    // source of each modulation controller
    std::array<float, 2> modTarget{};  // what it modulates, odd positive, even negative
};

// A range of string indexes, highest index first in a down stroke.
struct StringSpan {
    int lowest;
    int highest;
};

class StrokeEngine {
public:
    // Modulation target indexes.
    static constexpr int kVelocityTarget = 1;
    static constexpr int kTempoTarget = 3;
    static constexpr int kWidthTarget = 5;
    static constexpr int kCenterTarget = 7;
    // detectorMode when no second-generation detector is attached.
    static constexpr int kNoDetector = -1;

    // Every field to its initial value (parameters are registered later).
    void Init(int sample_rate);
    void SetOutput(MidiEventList* out) { out_ = out; }

    // ---- inputs ---------------------------------------------------------------------
    void CaptureController(const MidiEvent& e);
    bool PassesThrough(const MidiEvent& e) const;
    // Copies offset, status and data bytes (extra fields 0).
    void Pass(const MidiEvent& e) { Send(e.frame_offset, e.status, e.data1, e.data2); }
    bool KeyboardVoicing() const { return detectorMode == 0; }
    // A keyswitch-channel event; recomputes the stroke step when a speed keyswitch changed.
    void KeyswitchEvent(const MidiEvent& e);
    bool KeyswitchHeld(int note) const { return keyswitches[note] != 0; }

    // ---- modulation and timing ---------------------------------------------------
    float GetModulation(int target) const;
    int ModulatedVelocity(int v) const;
    void UpdateStrokeStep();
    // The stroke step after tempo modulation, in seconds.
    float ModulatedStep() const;
    uint32_t StrokeStepSamples(float step, int v) const;
    uint32_t SchedulePick(uint32_t offset);
    void ResetModulation(bool notify);
    void AdvanceTime(uint32_t frames) { moduleTime += static_cast<double>(frames) / sampleRate; }

    // ---- flags and hits ------------------------------------------------------------
    void SetAllStringFlags(uint32_t t, uint8_t flag, uint8_t common);
    // Flags of commands 16..21: all strings and the common flag.
    void StrokeCommandFlags(int command, uint32_t t);
    // A string's flag and the common flag take the pick flags (commands 30..35, 44..49).
    void TakePickFlags(uint32_t t, int i);
    void HitString(uint32_t t, int i, int v);
    // The rest of a pick whose time `at` came from SchedulePick (t): the
    // string hit at the modulated velocity, then the picked-string
    // controller at the command's own offset t.
    void Pick(uint32_t t, uint32_t at, int string, int v, int reported);
    // Removes the pending string hits after offset t (command 54).
    void CancelPendingHits(uint32_t t);

    // ---- chord membership ------------------------------------------------------------
    int ChordSize() const;
    int LowestInChord() const;   // -1 when the chord is empty
    int HighestInChord() const;  // -1 when the chord is empty
    // In-chord strings exactly 0..2, 2..4 or 3..5.
    bool ThreeStringShape() const;
    StringSpan ActiveSpan(int alternate) const;

    // ---- strokes ------------------------------------------------------------------
    // Every string from top down to bottom at v (the bottom one at `last` when given).
    void MechanicalDown(uint32_t t, uint32_t step, int v, int bottom, int top, int last = -1);
    // First string and decay: `accented` gives the first string x1.143 and
    // each string after the second x0.95; otherwise all get v.
    void MechanicalUp(uint32_t t, uint32_t step, int v, int bottom, int top, bool accented);
    // The Natural branch of a down stroke; false when the chord has 1 to 3
    // strings or the stroke type is Mechanical (nothing sent).
    bool NaturalDownBranch(uint32_t t, uint32_t step, int v, int alternate);
    // The same for an up stroke: command 21 or an empty chord play softer
    // and with a shorter step (the shorter step stays for the Mechanical
    // stroke that follows when the branch is not taken).
    bool NaturalUpBranch(uint32_t t, uint32_t& step, int v, int alternate, int command);
    void NaturalDownStroke(uint32_t t, uint32_t step, int v, int lowest, int highest, int alternate);
    void NaturalUpStroke(uint32_t t, uint32_t step, int v, int lowest, int highest, int alternate);
    // The accent stroke's strings (command 18 where a strummer has it).
    struct AccentRange {
        int bottom;
        int top;
        bool threeStrings;  // top among 5..2, the two below it both in the chord or both not
    };
    AccentRange AccentStrings(int v) const;

    // Velocity per position of a Natural stroke (0: silent).
    std::array<uint8_t, 6> GaussianProfile(float center, float width, int v) const;

    void Send(uint32_t t, uint8_t status, uint8_t data1, uint8_t data2);
    void SendControl(uint32_t t, uint8_t controller, uint8_t value) { Send(t, kControlStatus, controller, value); }
    // A note event (note-on + string index); velocity 0 is stored as a note-off.
    void SendNote(uint32_t t, int string, uint8_t note, uint8_t velocity) {
        Send(t, static_cast<uint8_t>(kMidiNoteOn + string), note, velocity);
    }
    // Events that reach a strummer's process call, in order up to the block's
    // end: control-channel commands (controller 16 and above) go to
    // `command`; every other event passes (where
    // allowed), is captured, goes to `track` unless on the control channel
    // and updates the keyswitches when on the keyswitch channel.
    template <class Command, class Track>
    void ReadInput(const MidiEventList* in, uint32_t frames, Command&& command, Track&& track);
    // String state from an event on a string channel: a note-on frets the
    // string, all-notes-off and all-sound-off release every string. Returns
    // the string index of a note-off, which the strummer judges, else -1.
    int TrackString(const MidiEvent& e);
    void ReleaseString(int i) {
        inChord[i] = false;
        sounding[i] = false;
    }
    // Commands alike in both strummers (29 to 50, 53 to 55, 59 and above).
    void CommonCommand(const MidiEvent& e);

    // Sounding notes follow chord membership (after the bass strings changed).
    void AlignSounding(uint32_t t);

    StrokeSettings settings;

    std::array<float, 7> modulationSource{};  // bend, pressure, controllers 1, 2, 4, 7, 11
    std::array<bool, 6> inChord{};
    std::array<uint8_t, 6> stringNote{};
    std::array<bool, 6> sounding{};
    uint8_t rootString = 5;
    uint8_t fifthString = 5;
    uint8_t fifthNote = 0;
    bool bassSwap = false;
    std::array<uint8_t, 6> stringFlag{};
    uint8_t commonFlag = 0;
    bool pickFlag = false;
    bool pickCommonFlag = false;
    bool altStroke = false;
    KeyswitchTable keyswitches{};
    float strokeStep = 0.0125f;  // seconds
    double lastPickTime = 0.0;
    double moduleTime = 0.0;
    int detectorMode = kNoDetector;  // playing mode of the attached detector, read once per block
    int sampleRate = 44100;

private:
    MidiEventList* out_ = nullptr;
};

template <class Command, class Track>
void StrokeEngine::ReadInput(const MidiEventList* in, uint32_t frames, Command&& command, Track&& track) {
    const uint64_t count = in ? in->Count() : 0;
    for (uint64_t k = 0; k < count; ++k) {
        const MidiEvent& e = in->GetConst(k);
        if (e.frame_offset >= frames) break;
        const int channel = e.GetChannel();
        if (channel == kControlChannel && (e.status & 0xF0) == kMidiControl && e.data1 >= 16) {
            command(e);
            continue;
        }
        if (PassesThrough(e)) Pass(e);
        CaptureController(e);
        if (channel != kControlChannel) track(e);
        if (channel == kKeyswitchChannel) KeyswitchEvent(e);
    }
}

}  // namespace qvn::chords
