#pragma once
// Sustain-pedal stage of the keyboards (and the arpeggiator's latch).
//
// Once per block it reads one channel's note list and writes what the voice
// logic is to see: note-offs of keys the pedal holds are withheld until the
// pedal is lifted, a key struck again while sustained is either retriggered
// (note-off first) or given a velocity blended with its previous one, and
// repeated note-ons of a key that is already down are dropped.
#include <cstdint>

#include "modules/keyboard/dsp/note_event.h"

namespace qvn::keyboard {

class HoldFilter {
public:
    enum KeyState { kUp = 0, kDown = 1, kSustained = 2 };

    void Init(float sample_rate);

    // Fills Output() from the notes of [frame_position, frame_position + n) of
    // `notes`, starting at *read_position, which it advances. `force` releases
    // every sustained key first, as a pedal lift does.
    void Process(bool hold, const NoteEvent* notes, int count, int* read_position, uint32_t frame_position,
                 int n, bool force, bool retrigger_off, bool velocity_memory) {
        // Most chunks bring no note and no lift of the pedal: only the clock moves.
        int rp = read_position ? *read_position : 0;
        if (rp < 0) rp = 0;
        const uint64_t block_end = static_cast<uint64_t>(frame_position) + static_cast<uint64_t>(n > 0 ? n : 0);
        if (!force && !(pedal_ && !hold) && !(notes && rp < count && notes[rp].frame_offset < block_end)) {
            output_.Clear();
            pedal_ = hold;
            if (n > 0) clock_ += n;
            if (read_position) *read_position = rp;
            return;
        }
        ProcessNotes(hold, notes, count, read_position, frame_position, n, force, retrigger_off, velocity_memory);
    }

    // Forgets key states, the pedal and the held count (last velocities and
    // ages stay).
    void Clear();
    // The same for an all-notes-off that comes after this block's Process,
    // except for the keys the block's output strikes: those go on sounding,
    // so they keep their state (and the pedal) for their note-off or lift.
    void ClearAllButStruck();

    const NoteList& Output() const { return output_; }
    bool PedalState() const { return pedal_; }
    int HeldCount() const { return held_count_; }
    int KeyStateOf(int key) const { return InRange(key) ? state_[key] : kUp; }

private:
    static bool InRange(int key) { return key >= 0 && key < 128; }
    void ProcessNotes(bool hold, const NoteEvent* notes, int count, int* read_position, uint32_t frame_position,
                      int n, bool force, bool retrigger_off, bool velocity_memory);
    void ReleaseKey(int key, uint32_t frame);
    // Frames since the key's last note-on, at most the cap. Only the age of
    // a key that is down or sustained is ever asked for, and such a key has
    // been so ever since that note-on: its age is the distance on one clock.
    int Age(int key) const {
        const int64_t age = clock_ - struck_at_[key];
        return age < age_cap_ ? static_cast<int>(age) : age_cap_;
    }

    // What every chunk touches first, then the tables.
    // Frames the filter has moved through: every block and every note's
    // frame within it moves it on, so ages cost nothing per block.
    int64_t clock_ = 0;
    int last_key_ = -1;
    int held_count_ = 0;
    bool pedal_ = false;
    float sample_rate_ = 44100.0f;
    int age_cap_ = 441000;
    NoteList output_;
    int state_[128] = {};
    int last_velocity_[128] = {};
    int64_t struck_at_[128] = {};  // clock_ at each key's last note-on
};

}  // namespace qvn::keyboard
