#pragma once
// MIDI events of one block, the time-ordered list that carries them between
// modules, and the synth's MIDI input: the block's list plus per-channel
// trackers that sum up notes, controllers, pressure and bend.
//
// Everything here runs on the audio thread. A list holds 1024 events inline,
// so ordinary blocks never allocate; it doubles its heap storage beyond that.
#include <cstddef>
#include <cstdint>

// One MIDI message at a frame of the block (or of the chunk, once advanced).
// The layout is shared with code that copies events as plain bytes.
struct MidiEvent {
    uint32_t frame_offset;
    uint8_t status;
    uint8_t data1;  // note or controller; for 0xF0 with bit 7 set, a channel in the low nibble
    uint8_t data2;  // velocity or controller value
    uint8_t extra;  // tag of the producing module, 0 when none
    float extra_value;

    enum Kind {
        kChannel = 0,           // 0x80..0xEF
        kSystemCommon = 1,      // 0xF1, 0xF2, 0xF3, 0xF6
        kRealTime = 2,          // 0xF8..0xFC, 0xFE, 0xFF
        kChannelSystem = 3,     // 0xF0 with data1 >= 0x80
        kSystemExclusive = 4,   // 0xF0 with data1 < 0x80
        kOther = 5,             // 0xF4, 0xF5, 0xF7, 0xFD and running-status bytes
    };

    int GetKind() const noexcept;
    // The channel 0..15 of channel messages and channel-addressed system
    // events; -1 for everything else.
    int GetChannel() const noexcept;
};

static_assert(sizeof(MidiEvent) == 12, "MidiEvent is a 12-byte record without gaps");
static_assert(offsetof(MidiEvent, extra_value) == 8, "MidiEvent fields follow without gaps");

// Events in ascending frame order, equal frames in arrival order.
class MidiEventList {
public:
    static constexpr uint64_t kInlineCapacity = 1024;
    static constexpr uint32_t kAllEvents = 0xFFFFFFFFu;  // Advance limit: consider every event

    // Capacity becomes n when n exceeds 1024 (heap storage, cleared), else
    // 1024 inline. When the heap storage cannot be had the list keeps the
    // inline storage.
    explicit MidiEventList(uint64_t n = kInlineCapacity) noexcept;
    // Copies always take heap storage of the other's capacity.
    MidiEventList(const MidiEventList& other) noexcept;
    MidiEventList& operator=(const MidiEventList& other) noexcept;
    ~MidiEventList();

    void Clear() noexcept { count_ = 0; }

    // Inserts in time order, behind every event of the same offset. A note-on
    // with velocity 0 is stored as a note-off with velocity 64. Grows by
    // doubling when full; when that allocation fails the event is dropped.
    void Add(uint32_t frame_offset, uint8_t status, uint8_t data1, uint8_t data2, uint8_t extra = 0,
             float extra_value = 0.0f) noexcept;
    void AddEvent(const MidiEvent& event) noexcept;

    // Removes the event at index; indices at or beyond the count are ignored.
    void RemoveAt(uint64_t index) noexcept;

    // After a chunk of `frames`: drops the leading events (index below limit)
    // that fall before `frames` and moves the rest earlier by `frames`,
    // clamping at 0.
    void Advance(uint32_t frames, uint32_t limit = kAllEvents) noexcept;

    // The event at index, or an all-zero event when out of range.
    MidiEvent& Get(uint64_t index) noexcept;
    const MidiEvent& GetConst(uint64_t index) const noexcept;

    // Takes the event at `from` out and puts it at `to`; the caller answers
    // for the order. False (and nothing moved) when an index is out of range.
    bool Move(uint64_t from, uint64_t to) noexcept;

    uint64_t Count() const noexcept { return count_; }
    uint64_t Capacity() const noexcept { return capacity_; }
    bool UsesInlineStorage() const noexcept { return events_ == inline_events_; }

private:
    bool Grow() noexcept;

    MidiEvent* events_;
    MidiEvent null_event_;
    uint64_t capacity_;
    uint64_t count_;
    MidiEvent inline_events_[kInlineCapacity];
};

// What one block brought on one MIDI channel (or on all channels: omni).
struct t_midi_note_record {
    uint32_t frame_offset;
    int32_t note;
    int32_t velocity;  // 0 for a note-off
    int32_t channel;   // status & 0x0F
};

constexpr int kMidiTrackerNotes = 1024;
constexpr int kMidiControls = 130;           // 0..127 controllers, 128 pressure, 129 bend (upper 7 bits)
constexpr int kMidiControlPressure = 128;
constexpr int kMidiControlPitchBend = 129;
constexpr int kMidiTrackers = 17;            // channels 0..15, 16 = omni
constexpr int kMidiOmniTracker = 16;

// What readers look at every chunk comes first, in the record's first cache
// line; the tables follow.
struct t_midi_channel_state {
    uint32_t channel;
    int32_t received;
    int32_t note_count;
    // A tracker of a MIDI input marks itself fed in the input's `fed` (its
    // bit), so that the input's per-block work passes over the trackers
    // nothing fed. Null for a tracker made on its own.
    uint32_t fed_bit;
    uint32_t* fed_marks;
    int32_t all_sound_off;
    uint32_t all_sound_off_offset;
    int32_t all_notes_off;
    uint32_t all_notes_off_offset;
    uint32_t pitch_bend;  // 14 bits, 8192 at creation
    uint32_t modulation;
    uint32_t pressure;
    uint32_t breath;
    uint32_t sustain;
    int32_t changed_count;
    t_midi_note_record notes[kMidiTrackerNotes];
    // Current value of every control; survives the per-block clear.
    int32_t values[kMidiControls];
    int32_t changed[kMidiControls];
    // Controls in the order they first changed during the block.
    uint32_t changed_list[kMidiControls];
};

t_midi_channel_state* midi_channel_state_new(uint32_t channel) noexcept;
void midi_channel_state_free(t_midi_channel_state* tracker) noexcept;
// Reads only frame_offset, status, data1 and data2.
void midi_channel_state_feed(t_midi_channel_state* tracker, const MidiEvent& event) noexcept;
void midi_channel_state_clear(t_midi_channel_state* tracker) noexcept;

// The object modules receive under attach kind 0. Its owner fills it for
// each block; modules only borrow it.
struct t_midi_input {
    int32_t cursor_channel;
    int32_t cursor_index;
    int32_t channel;  // the channel that channel-following modules listen to
    uint32_t omni;    // when set, every event also feeds the omni tracker
    // Bit i: tracker i was fed since the last midi_input_clear (no other
    // tracker can have anything to clear or report).
    uint32_t fed;
    t_midi_channel_state* trackers[kMidiTrackers];  // null where nobody listens
    uint32_t users[kMidiTrackers];
    MidiEventList events;
};

// Channel 0, omni off, trackers for channel 0 and omni with one user each.
// Null when memory is exhausted.
t_midi_input* midi_input_new() noexcept;
void midi_input_free(t_midi_input* input) noexcept;
// index 0..16; null for other indices or when the tracker cannot be made.
t_midi_channel_state* midi_input_acquire_channel(t_midi_input* input, int index) noexcept;
// One user less; the tracker is freed with its last user. Returns the users left.
uint32_t midi_input_release_channel(t_midi_input* input, int index) noexcept;
void midi_input_set_channel(t_midi_input* input, int index) noexcept;
int midi_input_get_channel(const t_midi_input* input) noexcept;
void midi_input_set_omni(t_midi_input* input, bool omni) noexcept;
bool midi_input_get_omni(const t_midi_input* input) noexcept;
// Appends `full` (or, when null, the short event's offset, status and data
// bytes), then feeds the short event to its channel's tracker and, with omni
// set, to the omni tracker.
void midi_input_add_event(t_midi_input* input, const MidiEvent& event, const MidiEvent* full) noexcept;
// Appends the event and feeds it to the channel-0 tracker whatever its channel.
void midi_input_add_event_first_channel(t_midi_input* input, const MidiEvent& event) noexcept;
// Per-block reset: list, every tracker, controller cursor.
void midi_input_clear(t_midi_input* input) noexcept;
// The next control changed during the block: 1 with (tracker index, control,
// value), or 0 at the end, after which the iteration starts again.
int midi_input_next_controller(t_midi_input* input, int* channel, int* control, int* value) noexcept;
