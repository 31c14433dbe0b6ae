/*
 * Holds the MIDI events of a block in time order and condenses them into per-channel state that
 * modules read. An event added to an input goes into its list and is fed to the tracker of its
 * channel and, with omni on, to the omni tracker as well. Feeding records notes, controller values
 * and which controls changed, and sets the tracker's bit in the input's fed mask. The controller
 * sweep and the clear use that mask to skip idle trackers. Trackers are created on first use and
 * counted by user; a clear ends the block's notes and change marks but leaves the controller
 * values standing.
 */
#include "modular/midi_event.h"

#include <cstring>
#include <new>

// ---- MidiEvent ----------------------------------------------------------------

int MidiEvent::GetKind() const noexcept {
    if (status < 0x80) return kOther;
    if (status < 0xF0) return kChannel;
    switch (status) {
        case 0xF0:
            // System exclusive data bytes stay below 0x80, so a larger first byte marks a wrapped
            // channel status instead. With 0xF0 and 0x93 the kind is kChannelSystem, and
            // GetChannel reads channel 3 from the second byte.
            return data1 >= 0x80 ? kChannelSystem : kSystemExclusive;
        case 0xF1:
        case 0xF2:
        case 0xF3:
        case 0xF6:
            return kSystemCommon;
        case 0xF8:
        case 0xF9:
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFE:
        case 0xFF:
            return kRealTime;
        // Reached by 0xF4, 0xF5, 0xF7 and 0xFD.
        default:
            return kOther;
    }
}

int MidiEvent::GetChannel() const noexcept {
    switch (GetKind()) {
        case kChannel:
            return status & 0x0F;
        case kChannelSystem:
            return data1 & 0x0F;
        default:
            return -1;
    }
}

// ---- MidiEventList ------------------------------------------------------------

namespace {

// Returns null on failure instead of throwing, since the callers are noexcept and each has a
// fallback.
MidiEvent* AllocateCleared(uint64_t n) noexcept {
    MidiEvent* storage = new (std::nothrow) MidiEvent[n];
    if (storage) std::memset(storage, 0, n * sizeof(MidiEvent));
    return storage;
}

}  // namespace

MidiEventList::MidiEventList(uint64_t n) noexcept
    : events_(inline_events_), null_event_{}, capacity_(kInlineCapacity), count_(0) {
    // If the allocation fails, the list simply starts with the inline capacity.
    if (n > kInlineCapacity) {
        if (MidiEvent* heap = AllocateCleared(n)) {
            events_ = heap;
            capacity_ = n;
        }
    }
}

MidiEventList::MidiEventList(const MidiEventList& other) noexcept
    : events_(inline_events_), null_event_{}, capacity_(kInlineCapacity), count_(0) {
    // The copy gets the source's capacity and not just its count, so it can take as many further
    // events before it has to grow.
    if (MidiEvent* heap = AllocateCleared(other.capacity_)) {
        events_ = heap;
        capacity_ = other.capacity_;
        std::memcpy(events_, other.events_, other.count_ * sizeof(MidiEvent));
        count_ = other.count_;
    } else {
        // Keep as many events as the inline storage holds; they stay in order.
        count_ = other.count_ < kInlineCapacity ? other.count_ : kInlineCapacity;
        std::memcpy(events_, other.events_, count_ * sizeof(MidiEvent));
    }
}

MidiEventList& MidiEventList::operator=(const MidiEventList& other) noexcept {
    if (this == &other) return *this;
    // Storage is replaced only when the events do not fit; otherwise the present buffer is reused
    // without allocating.
    if (other.count_ > capacity_) {
        MidiEvent* heap = AllocateCleared(other.capacity_);
        if (!heap) {
            // Keep what fits rather than overrun.
            std::memcpy(events_, other.events_, capacity_ * sizeof(MidiEvent));
            count_ = capacity_;
            return *this;
        }
        // The old buffer goes only once the new one exists, so a failed allocation leaves the list
        // usable. Inline storage is part of the object and must never be deleted.
        if (events_ != inline_events_) delete[] events_;
        events_ = heap;
        capacity_ = other.capacity_;
    }
    std::memcpy(events_, other.events_, other.count_ * sizeof(MidiEvent));
    count_ = other.count_;
    return *this;
}

MidiEventList::~MidiEventList() {
    if (events_ != inline_events_) delete[] events_;
}

// Doubles the room and moves the events over. On failure nothing has changed, and Add drops the
// new event.
bool MidiEventList::Grow() noexcept {
    const uint64_t grown = capacity_ * 2;
    MidiEvent* heap = AllocateCleared(grown);
    if (!heap) return false;
    std::memcpy(heap, events_, count_ * sizeof(MidiEvent));
    if (events_ != inline_events_) delete[] events_;
    events_ = heap;
    capacity_ = grown;
    return true;
}

void MidiEventList::Add(uint32_t frame_offset, uint8_t status, uint8_t data1, uint8_t data2, uint8_t extra,
                        float extra_value) noexcept {
    if (count_ >= capacity_ && !Grow()) return;
    // A note-on with velocity 0 means note-off in MIDI. It is stored as one with the middle
    // velocity 64: 0x93 with data2 0 becomes 0x83 with data2 64.
    if ((status & 0xF0) == 0x90 && data2 == 0) {
        status = static_cast<uint8_t>(0x80 | (status & 0x0F));
        data2 = 64;
    }
    // Inserts from the back, shifting later events up by one. Only strictly later offsets move, so
    // events at the same frame keep their order of arrival. Events that arrive in time order cost
    // no shifting.
    uint64_t i = count_;
    while (i > 0 && events_[i - 1].frame_offset > frame_offset) {
        events_[i] = events_[i - 1];
        --i;
    }
    events_[i] = MidiEvent{frame_offset, status, data1, data2, extra, extra_value};
    ++count_;
}

void MidiEventList::AddEvent(const MidiEvent& event) noexcept {
    // The fields are passed by value, so the event may lie in this list's own storage even if Add
    // reallocates it.
    Add(event.frame_offset, event.status, event.data1, event.data2, event.extra, event.extra_value);
}

void MidiEventList::RemoveAt(uint64_t index) noexcept {
    if (index >= count_) return;
    std::memmove(events_ + index, events_ + index + 1, (count_ - index - 1) * sizeof(MidiEvent));
    --count_;
}

// Drops up to `limit` events that lie within the past `frames` and makes the rest relative to the
// next block. With frames 64 and a large enough limit, offsets 10, 64 and 100 become 0 and 36. It
// counts on ascending offsets, as Add keeps them.
void MidiEventList::Advance(uint32_t frames, uint32_t limit) noexcept {
    if (count_ == 0) return;
    // In ascending order, the last event lying inside the block means that all do, so the list can
    // be emptied at once.
    if (count_ <= limit && events_[count_ - 1].frame_offset < frames) {
        count_ = 0;
        return;
    }
    uint64_t dropped = 0;
    while (dropped < count_ && dropped < limit && events_[dropped].frame_offset < frames) ++dropped;
    const uint64_t kept = count_ - dropped;
    for (uint64_t i = 0; i < kept; ++i) {
        // Copying forward within one buffer works because the target index is never beyond the
        // source index.
        MidiEvent e = events_[dropped + i];
        // Events kept only because of the limit may lie before `frames`; they become due at 0
        // instead of wrapping below zero.
        e.frame_offset = e.frame_offset > frames ? e.frame_offset - frames : 0;
        events_[i] = e;
    }
    count_ = kept;
}

MidiEvent& MidiEventList::Get(uint64_t index) noexcept {
    if (index >= count_) {
        // Callers may write through the answer; hand them a fresh zero event.
        null_event_ = MidiEvent{};
        return null_event_;
    }
    return events_[index];
}

const MidiEvent& MidiEventList::GetConst(uint64_t index) const noexcept {
    return index < count_ ? events_[index] : null_event_;
}

// `to` is the index the event has afterwards: moving 1 to 3 in a, b, c, d gives a, c, d, b.
// Offsets are not adjusted, so keeping the time order is up to the caller.
bool MidiEventList::Move(uint64_t from, uint64_t to) noexcept {
    if (from >= count_ || to >= count_) return false;
    if (from == to) return true;
    // Copied out first, because the memmove overwrites its slot.
    const MidiEvent moved = events_[from];
    if (from < to) {
        std::memmove(events_ + from, events_ + from + 1, (to - from) * sizeof(MidiEvent));
    } else {
        std::memmove(events_ + to + 1, events_ + to, (from - to) * sizeof(MidiEvent));
    }
    events_[to] = moved;
    return true;
}

// ---- channel trackers -----------------------------------------------------------

t_midi_channel_state* midi_channel_state_new(uint32_t channel) noexcept {
    auto* tracker = new (std::nothrow) t_midi_channel_state;
    if (!tracker) return nullptr;
    std::memset(tracker, 0, sizeof(*tracker));
    tracker->channel = channel;
    // 8192 is the centre of the 14-bit range, a wheel at rest; the zero from the memset would mean
    // fully bent down.
    tracker->pitch_bend = 8192;
    return tracker;
}

void midi_channel_state_free(t_midi_channel_state* tracker) noexcept { delete tracker; }

namespace {

// Lists a control once per block however often it changes. Controller 7 sent as 10 and then 90
// gives one entry, and the sweep reads the latest value, 90.
void MarkChanged(t_midi_channel_state* t, int control) noexcept {
    if (t->changed[control]) return;
    t->changed[control] = 1;
    t->changed_list[t->changed_count++] = static_cast<uint32_t>(control);
}

}  // namespace

void midi_channel_state_feed(t_midi_channel_state* t, const MidiEvent& event) noexcept {
    if (!t) return;
    // Set before the status is checked, so a system event marks the tracker too, even though it
    // changes nothing else.
    t->received = 1;
    // The pointer is null for a tracker made on its own and not by an input.
    if (t->fed_marks) *t->fed_marks |= t->fed_bit;
    if (event.status < 0x80 || event.status >= 0xF0) return;
    const int channel = event.status & 0x0F;
    const int d1 = event.data1 & 0x7F;
    const int d2 = event.data2 & 0x7F;
    switch (event.status & 0xF0) {
        case 0x80:
        case 0x90: {
            // Once the array is full, further notes are dropped until the next clear.
            if (t->note_count >= kMidiTrackerNotes) return;
            // Readers tell a note-off by velocity 0. The release velocity is lost, and a note-on
            // with velocity 0 needs no case of its own.
            const int velocity = (event.status & 0xF0) == 0x80 ? 0 : d2;
            int i = t->note_count;
            while (i > 0 && t->notes[i - 1].frame_offset > event.frame_offset) {
                t->notes[i] = t->notes[i - 1];
                --i;
            }
            // The channel is kept with each note because the omni tracker mixes the notes of all
            // channels.
            t->notes[i] = t_midi_note_record{event.frame_offset, d1, velocity, channel};
            ++t->note_count;
            return;
        }
        case 0xB0:
            t->values[d1] = d2;
            MarkChanged(t, d1);
            switch (d1) {
                case 1:
                    t->modulation = static_cast<uint32_t>(d2);
                    break;
                case 2:
                    t->breath = static_cast<uint32_t>(d2);
                    break;
                case 64:
                    // The pedal counts as down from the middle of the range: 63 is up, 64 is down.
                    t->sustain = d2 >= 64 ? 1 : 0;
                    break;
                case 120:
                    t->all_sound_off = 1;
                    t->all_sound_off_offset = event.frame_offset;
                    break;
                case 123:
                    t->all_notes_off = 1;
                    t->all_notes_off_offset = event.frame_offset;
                    break;
                default:
                    break;
            }
            return;
        case 0xD0:
            t->pressure = static_cast<uint32_t>(d1);
            t->values[kMidiControlPressure] = d1;
            MarkChanged(t, kMidiControlPressure);
            return;
        case 0xE0:
            // The second data byte holds the upper seven bits: 64 and 0 give 64 * 128 + 0 = 8192.
            // The value slot below keeps only those upper bits.
            t->pitch_bend = static_cast<uint32_t>(d2 << 7 | d1);
            t->values[kMidiControlPitchBend] = d2;
            MarkChanged(t, kMidiControlPitchBend);
            return;
        default:  // polyphonic pressure, program change
            return;
    }
}

void midi_channel_state_clear(t_midi_channel_state* t) noexcept {
    // Only feeding sets what a clear resets, and every feed marks the
    // tracker received: one that was not fed since is clear already (most
    // blocks; the rest of the record is not touched).
    if (!t || !t->received) return;
    t->note_count = 0;
    t->received = 0;
    t->all_sound_off = 0;
    t->all_sound_off_offset = 0;
    t->all_notes_off = 0;
    t->all_notes_off_offset = 0;
    // Resets just the flags that were listed, not the whole array. The controller values stay,
    // since they hold across blocks.
    for (int i = 0; i < t->changed_count; ++i) t->changed[t->changed_list[i]] = 0;
    t->changed_count = 0;
}

// ---- MIDI input -------------------------------------------------------------------

namespace {
t_midi_channel_state* NewInputTracker(t_midi_input* input, int index) noexcept {
    t_midi_channel_state* tracker = midi_channel_state_new(static_cast<uint32_t>(index));
    if (tracker) {
        // The tracker points into the input, so it must not outlive it; midi_input_free deletes
        // the trackers first.
        tracker->fed_marks = &input->fed;
        tracker->fed_bit = 1u << index;
    }
    return tracker;
}
}  // namespace

t_midi_input* midi_input_new() noexcept {
    auto* input = new (std::nothrow) t_midi_input{};
    if (!input) return nullptr;
    input->trackers[0] = NewInputTracker(input, 0);
    // The input itself holds a use of channel 0 and of the omni tracker, so balanced acquires and
    // releases by records cannot free them.
    input->users[0] = 1;
    input->trackers[kMidiOmniTracker] = NewInputTracker(input, kMidiOmniTracker);
    input->users[kMidiOmniTracker] = 1;
    return input;
}

void midi_input_free(t_midi_input* input) noexcept {
    if (!input) return;
    for (auto* tracker : input->trackers) midi_channel_state_free(tracker);
    delete input;
}

t_midi_channel_state* midi_input_acquire_channel(t_midi_input* input, int index) noexcept {
    if (!input || index < 0 || index >= kMidiTrackers) return nullptr;
    if (!input->trackers[index]) {
        input->trackers[index] = NewInputTracker(input, index);
        // Leaves before the count is raised, so a failed acquire must not be matched by a release.
        if (!input->trackers[index]) return nullptr;
    }
    ++input->users[index];
    return input->trackers[index];
}

uint32_t midi_input_release_channel(t_midi_input* input, int index) noexcept {
    if (!input || index < 0 || index >= kMidiTrackers) return 0;
    // An unbalanced release must not wrap the count around.
    if (input->users[index] == 0) return 0;
    // The last user frees the tracker, which makes pointers to it invalid. The slot becomes null,
    // which the feeding, clearing and sweeping code checks for.
    if (input->users[index] == 1) {
        midi_channel_state_free(input->trackers[index]);
        input->trackers[index] = nullptr;
    }
    return --input->users[index];
}

// Moves the input's own use from the old channel to the new one.
void midi_input_set_channel(t_midi_input* input, int index) noexcept {
    if (!input || index < 0 || index >= kMidiTrackers) return;
    midi_input_release_channel(input, input->channel);
    input->channel = index;
    midi_input_acquire_channel(input, index);
}

int midi_input_get_channel(const t_midi_input* input) noexcept { return input ? input->channel : 0; }

void midi_input_set_omni(t_midi_input* input, bool omni) noexcept {
    if (input) input->omni = omni ? 1 : 0;
}

bool midi_input_get_omni(const t_midi_input* input) noexcept { return input && input->omni != 0; }

void midi_input_add_event(t_midi_input* input, const MidiEvent& event, const MidiEvent* full) noexcept {
    if (!input) return;
    // The list gets the full event if there is one, while the trackers below are fed from `event`
    // either way.
    if (full) {
        input->events.AddEvent(*full);
    } else {
        input->events.Add(event.frame_offset, event.status, event.data1, event.data2, 0, 0.0f);
    }
    if (t_midi_channel_state* tracker = input->trackers[event.status & 0x0F]) midi_channel_state_feed(tracker, event);
    if (input->omni) {
        if (t_midi_channel_state* omni = input->trackers[kMidiOmniTracker]) midi_channel_state_feed(omni, event);
    }
}

// Feeds tracker 0 whatever the event's channel is; the note records still carry the channel from
// the status byte.
void midi_input_add_event_first_channel(t_midi_input* input, const MidiEvent& event) noexcept {
    if (!input) return;
    input->events.AddEvent(event);
    if (t_midi_channel_state* tracker = input->trackers[0]) midi_channel_state_feed(tracker, event);
    if (input->omni) {
        if (t_midi_channel_state* omni = input->trackers[kMidiOmniTracker]) midi_channel_state_feed(omni, event);
    }
}

void midi_input_clear(t_midi_input* input) noexcept {
    if (!input) return;
    input->events.Clear();
    // Only a fed tracker has anything to clear; most blocks fed none.
    for (uint32_t fed = input->fed; fed != 0; fed &= fed - 1) {
        // Each round takes the lowest set bit, and the loop step removes it. A tracker released
        // after it was fed leaves its bit behind with a null slot, which the clear accepts.
        midi_channel_state_clear(input->trackers[__builtin_ctz(fed)]);
    }
    input->fed = 0;
    input->cursor_channel = 0;
    input->cursor_index = 0;
}

// Yields one changed control per call and 0 at the end, with the position kept in the input
// between calls. Reading consumes nothing: until the next clear, a new sweep reports the same
// controls again.
int midi_input_next_controller(t_midi_input* input, int* channel, int* control, int* value) noexcept {
    if (!input) return 0;
    while (input->cursor_channel >= 0 && input->cursor_channel < kMidiTrackers) {
        // A tracker nothing fed since the last clear has no changed control:
        // the cursor goes straight to the next fed one (every block asks,
        // and most fed none).
        const uint32_t ahead = input->fed >> input->cursor_channel;
        if (ahead == 0) break;
        if (!(ahead & 1u)) {
            // With trackers 4 and 16 fed, the cursor jumps from 0 to 4; later, from 5, the lowest
            // bit left is 11 places up and leads to 16.
            input->cursor_channel += __builtin_ctz(ahead);
            input->cursor_index = 0;
            continue;
        }
        const t_midi_channel_state* t = input->trackers[input->cursor_channel];
        if (t && input->cursor_index < t->changed_count) {
            const uint32_t c = t->changed_list[input->cursor_index++];
            if (channel) *channel = input->cursor_channel;
            if (control) *control = static_cast<int>(c);
            if (value) *value = t->values[c];
            return 1;
        }
        ++input->cursor_channel;
        input->cursor_index = 0;
    }
    // Rewinds so that the next call starts a new sweep.
    input->cursor_channel = 0;
    input->cursor_index = 0;
    return 0;
}
