#pragma once
// Home-keyboard style chord building for a guitar patch: one key plays a major
// triad on it (the nearest black key below makes it minor, the nearest white
// key below adds the seventh), two keys a triad, three or more pass as played.
// The chord goes out as notes on channel 1, moved into the range the chosen
// guitar position needs; keys of the two trigger zones strike it again.
// Audio thread only; fixed tables, nothing allocated beyond the output list.
#include <array>
#include <cstdint>

#include "modular/midi_event.h"

namespace qvn::chords {

// One velocity per MIDI note; 0 = off.
using NoteTable = std::array<uint8_t, 128>;

struct AutoChordSettings {
    float sampleRate = 44100.0f;
    int32_t playingMode = 0;  // 0 "Keyboard", 1 "Guitarist", 2 "Loops"
    int32_t chordMode = 0;    // choice index of "chord_mode"
    int32_t rootPosition = 0; // 0 = 1st fret .. 7 = 8th fret
    bool autoStrum = false;
    bool immediateRefresh = false;
};

// The chord of step "build": the keys of `keys` (40..71) into `out`. `velocity`
// is the triggering note-on's velocity, or 0 for the keys' mean. Returns
// whether the chord was generated (one or two keys) rather than played.
bool BuildAutoChord(const NoteTable& keys, const std::array<double, 128>& press_time, int32_t velocity,
                    NoteTable& out);

// Moves `chord` into the range of the guitar position; `trigger` (a note, or
// -1) moves with the note it matches.
void FitAutoChord(NoteTable& chord, int32_t chord_mode, int32_t root_position, int32_t& trigger);

class AutoChord {
public:
    static constexpr int32_t kLowestNote = 24;   // bounds of the trigger zones
    static constexpr int32_t kHighestNote = 84;
    static constexpr int32_t kChordZoneLow = 38;  // keys 38..71 make the chord
    static constexpr int32_t kChordZoneHigh = 71;
    static constexpr double kRebuildWindow = 0.075;  // seconds after an output a change still rebuilds

    // Everything cleared; the playing mode remembered.
    void Reset(int32_t playing_mode);
    void Process(const MidiEventList* in, uint32_t frames, const AutoChordSettings& s, MidiEventList& out);

    const NoteTable& Sounding() const { return sounding_; }
    const NoteTable& ChordKeys() const { return chordKeys_; }
    int32_t HeldCount() const { return heldCount_; }

private:
    void ChangeMode(int32_t mode, MidiEventList& out);
    void ProcessKeyboard(const MidiEvent& e, MidiEventList& out);
    void ProcessGuitar(MidiEvent e, const AutoChordSettings& s, MidiEventList& out);
    void ChordZoneNote(const MidiEvent& e, bool on, double pos, const AutoChordSettings& s, MidiEventList& out);
    void ClearAll();
    void ClearChord();
    // Build, fit and send for the event at `pos`.
    void Rebuild(const MidiEvent& e, bool note_on, bool restrike, double pos, const AutoChordSettings& s,
                 MidiEventList& out);
    void Send(const NoteTable& chord, const MidiEvent& e, bool note_on, int32_t trigger, bool restrike, double pos,
              MidiEventList& out);
    void SendSilence(uint32_t frame, MidiEventList& out);

    NoteTable chordKeys_{};
    NoteTable heldKeys_{};
    NoteTable sounding_{};
    std::array<double, 128> pressTime_{};
    uint8_t pedal_ = 0;
    bool chordGenerated_ = false;
    uint8_t lastTriggerVelocity_ = 0;
    double lastOutputTime_ = 0.0;
    double framePosition_ = 0.0;
    int32_t heldCount_ = 0;
    bool releasePending_ = false;
    bool clearPending_ = false;
    int32_t storedPlayingMode_ = 0;
};

}  // namespace qvn::chords
