/*
 * Keeps a table of held keyswitch velocities up to date, one event at a time, and moves keyswitch
 * notes to the front of each group of simultaneous events.
 */
#include "modules/chords/dsp/keyswitch_notes.h"

#include "modular/midi_status.h"

namespace qvn::chords {

namespace {

bool IsKeyswitchNoteEvent(const MidiEvent& event) noexcept {
    return IsMidiNote(event) && event.data1 < kKeyswitchNotes;
}

}  // namespace

int update_keyswitch_state(KeyswitchTable& table, const MidiEvent& event) noexcept {
    if (event.GetChannel() != kKeyswitchChannel) return -1;
    const uint8_t kind = event.status & 0xF0;
    if (kind == kMidiNoteOff || kind == kMidiNoteOn) {
        const uint8_t value = kind == kMidiNoteOn ? event.data2 : 0;  // velocity 0 is a note-off
        if (event.data1 >= kKeyswitchNotes) return -1;
        // A repeated press with the same velocity, or a release of a note not held, counts as no
        // change.
        if (table[event.data1] == value) return -1;
        table[event.data1] = value;
        return event.data1;
    }
    if (IsMidiAllOff(event)) {
        int cleared = 0;
        int last = -1;
        for (int n = 0; n < kKeyswitchNotes; ++n) {
            if (table[n] == 0) continue;
            table[n] = 0;
            ++cleared;
            last = n;
        }
        if (cleared == 0) return -1;
        return cleared == 1 ? last : kKeyswitchSeveralCleared;
    }
    return -1;
}

// Each group of equal offsets is a stable partition: the events from index up to insert_at are the
// keyswitch notes found so far. Notes 60, 5, 64, 7 at one offset become 5, 7, 60, 64. Equal
// offsets must be adjacent to form one group.
void sort_keyswitch_events_first(MidiEventList& list) noexcept {
    const uint64_t count = list.Count();
    uint64_t index = 0;
    while (index < count) {
        const uint32_t offset = list.GetConst(index).frame_offset;
        // The group's first event is looked at too, so keyswitch notes keep
        // their own order whatever event opens the group.
        uint64_t insert_at = index;
        uint64_t next = index;
        while (next < count && list.GetConst(next).frame_offset == offset) {
            if (IsKeyswitchNoteEvent(list.GetConst(next))) {
                if (next != insert_at) list.Move(next, insert_at);
                ++insert_at;
            }
            ++next;
        }
        index = next;
    }
}

}  // namespace qvn::chords
