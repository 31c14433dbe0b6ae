#pragma once
// Note events as the keyboards' stages pass them along: the channel tracker's
// note list feeds the hold filter, whose output feeds the arpeggiator or the
// voice logic. They are the tracker's own note records {frame_offset (in the
// frame base of the list holding it), note, velocity (0 = note-off), channel
// (the extra value the stages carry along)}.
#include <cstdint>

#include "modular/midi_event.h"

namespace qvn::keyboard {

using NoteEvent = t_midi_note_record;

// Fixed-capacity output list: stages run on the audio thread, so a full list
// drops further events instead of growing.
template <int Capacity>
class FixedNoteList {
public:
    static constexpr int kCapacity = Capacity;

    void Clear() { count_ = 0; }
    bool Full() const { return count_ >= Capacity; }
    bool Add(uint32_t frame, int key, int velocity, int extra) {
        if (Full()) return false;
        events_[count_++] = NoteEvent{frame, key, velocity, extra};
        return true;
    }
    int Count() const { return count_; }
    const NoteEvent* Data() const { return events_; }
    const NoteEvent& operator[](int i) const { return events_[i]; }

private:
    int count_ = 0;  // first: a list is mostly asked only for its count
    NoteEvent events_[Capacity] = {};
};

using NoteList = FixedNoteList<1024>;

}  // namespace qvn::keyboard
