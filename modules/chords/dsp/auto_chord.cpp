/*
 * Turns keys held in 40..71 into a chord and sends the difference from the notes already sounding,
 * or a restrike when nothing new starts. Process applies a mode change first, then hands events to
 * the plain keyboard path or the guitar path. In the guitar path a chord key updates chordKeys_
 * and heldKeys_, and Rebuild runs BuildAutoChord, FitAutoChord and Send in that order. chordKeys_
 * can outlast heldKeys_ while the pedal is down, and sounding_ mirrors the chord notes sent
 * downstream.
 */
#include "modules/chords/dsp/auto_chord.h"

#include <algorithm>

#include "modular/midi_status.h"

namespace qvn::chords {

namespace {

constexpr int32_t kFirstChordNote = 40;  // the chord builder reads keys 40..71
constexpr int32_t kLastChordNote = 71;
constexpr int32_t kDropLowest = 4;
constexpr int32_t kOpenRootMode = 2;
constexpr int32_t kOpenLowestMode = 3;

// Semitones from a root (by pitch class, C = 0) down to the nearest black and
// the nearest white key below it.
constexpr int32_t kBlackBelow[12] = {2, 3, 1, 2, 1, 2, 3, 1, 2, 1, 2, 1};
constexpr int32_t kWhiteBelow[12] = {1, 1, 2, 1, 2, 1, 1, 2, 1, 2, 1, 2};

int32_t Lowest(const NoteTable& t) {
    for (int32_t n = 0; n < 128; ++n)
        if (t[n]) return n;
    return -1;
}

int32_t Count(const NoteTable& t) {
    int32_t c = 0;
    for (uint8_t v : t) c += v ? 1 : 0;
    return c;
}

// Walks upwards so that a note is read before the octave above it is written into its place. Notes
// below 12 are overwritten, so callers make sure the lowest note is higher than that.
void MoveDownOctave(NoteTable& t, int32_t& trigger) {
    for (int32_t n = 12; n < 128; ++n) {
        t[n - 12] = t[n];
        t[n] = 0;
    }
    if (trigger >= 12) trigger -= 12;
}


}  // namespace

bool BuildAutoChord(const NoteTable& keys, const std::array<double, 128>& press_time, int32_t velocity,
                    NoteTable& out) {
    out.fill(0);
    int32_t lo = -1, hi = -1, k = 0, sum = 0;
    for (int32_t n = kFirstChordNote; n <= kLastChordNote; ++n) {
        if (!keys[n]) continue;
        if (lo < 0) lo = n;
        hi = n;
        ++k;
        sum += keys[n];
    }
    // Leaves before the mean below would divide by zero; out is already empty, which the caller
    // sends as silence.
    if (k == 0) return false;
    const auto v = static_cast<uint8_t>(velocity > 0 ? velocity : sum / k);
    auto held = [&](int32_t n) { return n >= kFirstChordNote && n <= kLastChordNote && keys[n] != 0; };
    // Keys 60..71 become roots 48..59, so the highest note built, a seventh on 59, is 69 and stays
    // inside the 40..71 range that Send scans.
    auto below_60 = [](int32_t r) { return r >= 60 ? r - 12 : r; };
    const int32_t pc = hi % 12;
    // The nearest black key below C# or F# is three semitones away, so a span of 3 still counts as
    // one root there. Keys 58 and 61 give root 49 with a minor third: 49, 52, 56. With 59 held as
    // well this exception does not apply.
    const bool one_key = hi - lo <= 2 || ((pc == 1 || pc == 6) && hi - lo == 3 && k <= 3 && !held(hi - 2));
    if (one_key) {
        const int32_t r = below_60(hi);
        out[r] = out[r + (held(hi - kBlackBelow[pc]) ? 3 : 4)] = out[r + 7] = v;
        if (held(hi - kWhiteBelow[pc])) out[r + 10] = v;
        return true;
    }
    if (k == 2) {
        // Two keys a minor third apart make a minor triad on the lower one. On C# and F# the
        // one-key case above has already taken this pair.
        if (hi - lo == 3) {
            const int32_t r = below_60(lo);
            out[r] = out[r + 3] = out[r + 7] = v;
        } else {
            // The key pressed first is the root of a major triad. Equal times, as after a mode
            // change has zeroed them, choose the lower key.
            const int32_t r = below_60(press_time[hi] < press_time[lo] ? hi : lo);
            out[r] = out[r + 4] = out[r + 7] = v;
        }
        return true;
    }
    for (int32_t n = kFirstChordNote; n <= kLastChordNote; ++n) out[n] = keys[n];
    return false;
}

// Chords of one or two notes are left alone, which also guarantees that Lowest never returns -1 in
// the loops below.
void FitAutoChord(NoteTable& chord, int32_t chord_mode, int32_t root_position, int32_t& trigger) {
    if (Count(chord) <= 2 || chord_mode == kDropLowest) return;
    if (chord_mode == kOpenRootMode || chord_mode == kOpenLowestMode) {
        while (Lowest(chord) > 51) MoveDownOctave(chord, trigger);
        return;
    }
    const int32_t g = root_position;
    if (g > 0) {
        int32_t from = -1;
        // Looks for a note too low for the position. With g = 3 a lowest note of 43 is moved to
        // 55, which equals 52 + g, so the final loop does not bring it down again.
        for (int32_t n = kFirstChordNote; n <= kFirstChordNote + g && from < 0; ++n)
            if (chord[n]) from = n;
        // From the top down, so that a note moved up is not met again.
        if (from >= 0) {
            for (int32_t n = 59; n >= from; --n) {
                if (!chord[n]) continue;
                // The target may already hold a note an octave up; the two merge and the louder
                // velocity stays.
                chord[n + 12] = std::max(chord[n + 12], chord[n]);
                chord[n] = 0;
                if (trigger == n) trigger = n + 12;
            }
        }
    }
    while (Lowest(chord) > 52 + g) MoveDownOctave(chord, trigger);
}

// Storing the mode here keeps the next Process call from treating an unchanged mode as a switch
// and sending its sound-off events.
void AutoChord::Reset(int32_t playing_mode) {
    *this = AutoChord{};
    storedPlayingMode_ = playing_mode;
}

void AutoChord::ClearChord() {
    pressTime_.fill(0.0);
    heldCount_ = 0;
    chordKeys_.fill(0);
    heldKeys_.fill(0);
}

void AutoChord::ClearAll() {
    ClearChord();
    sounding_.fill(0);
    pedal_ = 0;
}

void AutoChord::ChangeMode(int32_t mode, MidiEventList& out) {
    // Entering or leaving keyboard mode changes what the sounding notes mean, so the state is
    // rebuilt from the keys still held. sounding_ is emptied to agree with the all-sound-off sent
    // below.
    if (mode == 0 || storedPlayingMode_ == 0) {
        NoteTable keys{};
        for (int32_t n = kFirstChordNote; n <= kLastChordNote; ++n) keys[n] = heldKeys_[n];
        chordKeys_ = keys;
        sounding_.fill(0);
        pressTime_.fill(0.0);
        heldCount_ = 0;
        for (int32_t n = kChordZoneLow; n <= kChordZoneHigh; ++n) heldCount_ += heldKeys_[n] ? 1 : 0;
        out.Add(0, kMidiControl, kMidiAllSoundOff, 0);
        // Controller 120 lifts the pedal downstream: a pedal still held goes
        // down again (as a real controller, readable by every module).
        if (pedal_) out.Add(0, kMidiControl, kMidiSustain, pedal_);
        chordGenerated_ = false;
    }
    if (mode == 1 || mode == 2) {
        // Keys of the trigger zones may still sound as ordinary notes from the previous mode. A
        // note-on with velocity 0 ends them.
        for (int32_t n = kLowestNote; n <= 36; ++n) out.Add(0, kMidiNoteOn, static_cast<uint8_t>(n), 0);
        for (int32_t n = 72; n <= kHighestNote; ++n) out.Add(0, kMidiNoteOn, static_cast<uint8_t>(n), 0);
    }
    storedPlayingMode_ = mode;
}

void AutoChord::Process(const MidiEventList* in, uint32_t frames, const AutoChordSettings& s, MidiEventList& out) {
    if (s.playingMode != storedPlayingMode_) ChangeMode(s.playingMode, out);
    const uint64_t count = in ? in->Count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        const MidiEvent& e = in->GetConst(i);
        // Relies on the input being sorted by frame: the first event past the block ends the loop.
        if (e.frame_offset >= frames) break;
        if (storedPlayingMode_ == 0) {
            ProcessKeyboard(e, out);
        } else {
            ProcessGuitar(e, s, out);
        }
    }
    framePosition_ += frames;
}

// Everything passes through unchanged, but held keys and the pedal are still tracked so that
// ChangeMode can pick them up when the guitar path takes over.
void AutoChord::ProcessKeyboard(const MidiEvent& e, MidiEventList& out) {
    const uint8_t kind = e.status & 0xF0;
    if (kind == kMidiControl && e.data1 == kMidiSustain) pedal_ = e.data2;
    if (kind == kMidiControl && e.data1 == kMidiAllSoundOff) pedal_ = 0;
    if (IsMidiNote(e) && e.data1 >= kFirstChordNote && e.data1 <= kLastChordNote) {
        if (IsMidiNoteOn(e)) {
            if (!heldKeys_[e.data1]) ++heldCount_;
            heldKeys_[e.data1] = e.data2;
        } else if (heldKeys_[e.data1]) {
            heldKeys_[e.data1] = 0;
            heldCount_ = std::max(0, heldCount_ - 1);
        }
    }
    out.AddEvent(e);
}

void AutoChord::ProcessGuitar(MidiEvent e, const AutoChordSettings& s, MidiEventList& out) {
    const uint8_t kind = e.status & 0xF0;
    // Send can strike a note with the release velocity, so a soft release is raised to 64. A
    // note-on with velocity 0 keeps its 0 and falls back to lastTriggerVelocity_.
    if (kind == kMidiNoteOff && e.data2 < 64) e.data2 = 64;
    const double pos = e.frame_offset + framePosition_;
    if (kind == kMidiControl) {
        if (e.data1 == kMidiAllSoundOff || (e.data1 == kMidiAllNotesOff && !pedal_)) {
            ClearAll();
            out.AddEvent(e);
        } else if (e.data1 == kMidiAllNotesOff) {
            // With the pedal down the chord rings on, and the next new chord key clears it
            // instead.
            releasePending_ = true;
        } else if (e.data1 == kMidiSustain) {
            const bool was_down = pedal_ != 0;
            pedal_ = e.data2;
            if (was_down && !pedal_) {
                bool had_keys = false;
                for (int32_t n = kFirstChordNote; n <= kLastChordNote; ++n) had_keys |= chordKeys_[n] != 0;
                // Keys that only the pedal was keeping leave the chord now. The empty rebuild that
                // silences it runs when no key is held; otherwise the sounding notes stay until a
                // later rebuild.
                chordKeys_ = heldKeys_;
                bool held = false;
                for (int32_t n = kChordZoneLow; n <= kChordZoneHigh; ++n) held |= heldKeys_[n] != 0;
                if (!held && had_keys) Rebuild(e, false, false, pos, s, out);
            }
        } else {
            out.AddEvent(e);
        }
        return;
    }
    if (!IsMidiNote(e)) {
        out.AddEvent(e);
        return;
    }
    const int32_t n = e.data1;
    if (n >= kChordZoneLow && n <= kChordZoneHigh) {
        ChordZoneNote(e, IsMidiNoteOn(e), pos, s, out);
    } else if ((n >= kLowestNote && n <= 36) || (n >= 72 && n <= kHighestNote)) {
        if (IsMidiNoteOn(e)) {
            // A chord sustained into new keys is silenced at the strike that replaces it, before
            // the new notes go out.
            if (clearPending_) {
                SendSilence(e.frame_offset, out);
                clearPending_ = false;
            }
            Rebuild(e, true, true, pos, s, out);
        }
        out.AddEvent(e);
    }
    // Notes below 24, note 37 and notes above 84 are dropped.
}

void AutoChord::ChordZoneNote(const MidiEvent& e, bool on, double pos, const AutoChordSettings& s,
                              MidiEventList& out) {
    const int32_t n = e.data1;
    const double age = (pos - lastOutputTime_) / s.sampleRate;
    // Within 75 ms of the last output a change counts as part of the same chord. At 44100 Hz that
    // is about 3307 samples.
    const bool recent = age <= kRebuildWindow || s.immediateRefresh;
    if (!on) {
        const bool was_held = heldKeys_[n] != 0;
        heldKeys_[n] = 0;
        if (was_held) heldCount_ = std::max(0, heldCount_ - 1);
        if (!pedal_) {
            chordKeys_[n] = 0;
            pressTime_[n] = 0.0;
        } else if (was_held && heldCount_ == 0) {
            releasePending_ = true;  // the pedal sustains the chord
        }
        bool keys_left = false;
        for (int32_t k = kFirstChordNote; k <= kLastChordNote; ++k) keys_left |= chordKeys_[k] != 0;
        if (keys_left) {
            // Outside the window a released key leaves the chord table but the sound is not
            // touched until the next rebuild.
            if (recent) Rebuild(e, false, true, pos, s, out);
        } else if (s.immediateRefresh) {
            Rebuild(e, false, true, pos, s, out);
        } else if (s.autoStrum || !pedal_) {
            Rebuild(e, false, false, pos, s, out);
        }
        return;
    }
    if (!heldKeys_[n]) {
        if (releasePending_) {
            ClearChord();
            if (s.autoStrum) {
                SendSilence(e.frame_offset, out);
            } else {
                // Without auto strum the old chord keeps ringing until a trigger key strikes, so
                // its silence is postponed.
                clearPending_ = true;
            }
            releasePending_ = false;
        }
        ++heldCount_;
    }
    chordKeys_[n] = heldKeys_[n] = e.data2;
    pressTime_[n] = pos;
    if (recent) {
        Rebuild(e, true, s.autoStrum, pos, s, out);
    } else if (s.autoStrum) {
        Rebuild(e, true, true, pos, s, out);
    }
    lastTriggerVelocity_ = e.data2;
}

void AutoChord::Rebuild(const MidiEvent& e, bool note_on, bool restrike, double pos, const AutoChordSettings& s,
                        MidiEventList& out) {
    NoteTable chord;
    chordGenerated_ = BuildAutoChord(chordKeys_, pressTime_, note_on ? e.data2 : 0, chord);
    int32_t trigger = note_on ? e.data1 : -1;
    // The trigger note is fitted along with the chord, so Send can still recognise the key that
    // was just played after an octave shift.
    if (s.playingMode != 0) FitAutoChord(chord, s.chordMode, s.rootPosition, trigger);
    Send(chord, e, note_on, trigger, restrike, pos, out);
}

void AutoChord::Send(const NoteTable& chord, const MidiEvent& e, bool note_on, int32_t trigger, bool restrike,
                     double pos, MidiEventList& out) {
    const uint32_t f = e.frame_offset;
    bool started = false;
    for (int32_t n = kFirstChordNote; n <= kLastChordNote; ++n) {
        const auto note = static_cast<uint8_t>(n);
        // A velocity change alone also counts as a difference. Velocity 0 in chord[n] makes this
        // note-on a note-off.
        if (chord[n] != sounding_[n]) {
            out.Add(f, kMidiNoteOn, note, chord[n]);
            sounding_[n] = chord[n];
            started |= chord[n] != 0;
        } else if (sounding_[n] && note_on && n == trigger) {
            out.Add(f, kMidiNoteOn, note, 0);
            out.Add(f, kMidiNoteOn, note, sounding_[n]);
            started = true;
        }
    }
    // The chord is the same as before, so nothing has started yet. Striking its lowest sounding
    // note again tells the guitar downstream that a new stroke happened.
    if (!started && (restrike || (note_on && chordGenerated_))) {
        for (int32_t n = kFirstChordNote; n < kLastChordNote; ++n) {
            if (!sounding_[n]) continue;
            const uint8_t v = e.data2 ? e.data2 : lastTriggerVelocity_;
            out.Add(f, kMidiNoteOn, static_cast<uint8_t>(n), 0);
            out.Add(f, kMidiNoteOn, static_cast<uint8_t>(n), v);
            started = true;
            break;
        }
    }
    // Releases alone do not move this time, so they cannot prolong the rebuild window.
    if (started) lastOutputTime_ = pos;
}

void AutoChord::SendSilence(uint32_t frame, MidiEventList& out) {
    for (int32_t n = kFirstChordNote; n <= kLastChordNote; ++n) {
        if (!sounding_[n]) continue;
        out.Add(frame, kMidiNoteOn, static_cast<uint8_t>(n), 0);
        sounding_[n] = 0;
    }
}

}  // namespace qvn::chords
