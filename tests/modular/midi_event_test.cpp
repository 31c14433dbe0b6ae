/*
 * Exercises the time-ordered MIDI event list, the per-channel state trackers and the input that
 * ties them together. An event added to the input goes into its list and also feeds the tracker of
 * its channel, if one exists, plus the omni tracker when omni is on. Trackers keep per-block
 * records (notes, changed controllers) that a clear wipes, and lasting values that it leaves.
 * Channel trackers are counted by acquire and release, so what a test may read through the tracker
 * array depends on which channels are in use. Changed controllers come out one per call until the
 * iterator returns 0.
 */
#include "modular/midi_event.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Flattens the list to its offsets, so one vector comparison checks order, count and values
// together.
std::vector<uint32_t> Offsets(const MidiEventList& list) {
    std::vector<uint32_t> out;
    for (uint64_t i = 0; i < list.Count(); ++i) out.push_back(list.GetConst(i).frame_offset);
    return out;
}

// Builds the record directly, without the rewriting that the list's Add does. A note-on with
// velocity 0 made here keeps its status, which the tracker tests rely on.
MidiEvent Ev(uint32_t offset, uint8_t status, uint8_t d1 = 0, uint8_t d2 = 0) {
    return MidiEvent{offset, status, d1, d2, 0, 0.0f};
}

}  // namespace

TEST(MidiEvent, KindAndChannelFromStatus) {
    struct Case {
        uint8_t status, data1;
        int kind, channel;
    };
    // Channel messages carry the channel in the low nibble of the status: 0xEA gives 10. For 0xF0
    // the first data byte decides: 0x83 has bit 7 set and gives channel 3 from its low nibble,
    // while 0x7F has it clear and counts as system exclusive with channel -1. A byte below 0x80,
    // such as 0x45, is no status and falls to kOther.
    const Case cases[] = {
        {0x80, 60, MidiEvent::kChannel, 0},         {0x9F, 60, MidiEvent::kChannel, 15},
        {0xEA, 0, MidiEvent::kChannel, 10},         {0xF1, 0, MidiEvent::kSystemCommon, -1},
        {0xF6, 0, MidiEvent::kSystemCommon, -1},    {0xF8, 0, MidiEvent::kRealTime, -1},
        {0xFF, 0, MidiEvent::kRealTime, -1},        {0xF0, 0x83, MidiEvent::kChannelSystem, 3},
        {0xF0, 0x7F, MidiEvent::kSystemExclusive, -1}, {0xF4, 0, MidiEvent::kOther, -1},
        {0xF7, 0, MidiEvent::kOther, -1},           {0xFD, 0, MidiEvent::kOther, -1},
        {0x45, 0, MidiEvent::kOther, -1},
    };
    for (const Case& c : cases) {
        const MidiEvent e = Ev(0, c.status, c.data1);
        // The cast to int makes a failure print the status as a hex number; a uint8_t would be
        // streamed as a character.
        EXPECT_EQ(e.GetKind(), c.kind) << std::hex << int(c.status);
        EXPECT_EQ(e.GetChannel(), c.channel) << std::hex << int(c.status);
    }
}

TEST(MidiEventList, KeepsTimeOrderAndArrivalOrderAtEqualOffsets) {
    MidiEventList list;
    // data1 numbers the events by arrival, 1 to 4, so the two events at offset 5 can be told apart
    // after sorting.
    list.Add(5, 0xB0, 1, 10);
    list.Add(3, 0xB0, 2, 20);
    list.Add(5, 0xB0, 3, 30);
    list.Add(0, 0xB0, 4, 40);
    EXPECT_EQ(Offsets(list), (std::vector<uint32_t>{0, 3, 5, 5}));
    EXPECT_EQ(list.GetConst(2).data1, 1);  // the earlier of the two at 5
    EXPECT_EQ(list.GetConst(3).data1, 3);
}

TEST(MidiEventList, NoteOnWithVelocityZeroBecomesNoteOffWith64) {
    MidiEventList list;
    // Status 0x93 with velocity 0 turns into 0x83 with velocity 64. The channel nibble, the note
    // and both extra fields must come through unchanged.
    list.Add(0, 0x93, 60, 0, 7, 0.5f);
    const MidiEvent& e = list.GetConst(0);
    EXPECT_EQ(e.status, 0x83);
    EXPECT_EQ(e.data1, 60);
    EXPECT_EQ(e.data2, 64);
    EXPECT_EQ(e.extra, 7);
    EXPECT_EQ(e.extra_value, 0.5f);
}

TEST(MidiEventList, GrowsByDoublingPast1024AndKeepsOrder) {
    MidiEventList list;
    EXPECT_TRUE(list.UsesInlineStorage());
    // Offsets run down from 1025 to 1, so each event belongs in front of all the earlier ones. The
    // 1025th one no longer fits the 1024 inline places and forces the move to a heap block of
    // 2048.
    for (uint32_t i = 0; i < 1025; ++i) list.Add(1025 - i, 0x90, static_cast<uint8_t>(i & 0x7F), 1);
    EXPECT_EQ(list.Capacity(), 2048u);
    EXPECT_EQ(list.Count(), 1025u);
    EXPECT_FALSE(list.UsesInlineStorage());
    for (uint64_t i = 1; i < list.Count(); ++i) {
        // The offsets are all different, so the order must be strict; a duplicated or lost event
        // during growth would show here.
        ASSERT_LT(list.GetConst(i - 1).frame_offset, list.GetConst(i).frame_offset);
    }
    MidiEventList copy(list);
    EXPECT_EQ(Offsets(copy), Offsets(list));
}

TEST(MidiEventList, SizeHintAndCopiesTakeHeapStorage) {
    // A hint below the inline size still gives 1024 places, while a hint of 3000 is taken as it is
    // and not rounded up to a doubled size.
    MidiEventList small(10);
    EXPECT_EQ(small.Capacity(), 1024u);
    EXPECT_TRUE(small.UsesInlineStorage());
    MidiEventList big(3000);
    EXPECT_EQ(big.Capacity(), 3000u);
    small.Add(4, 0x90, 60, 100);
    // A copy goes to the heap even though its source is inline and would fit inline; it takes over
    // the capacity of 1024.
    MidiEventList copy(small);
    EXPECT_FALSE(copy.UsesInlineStorage());
    EXPECT_EQ(copy.Capacity(), 1024u);
    EXPECT_EQ(Offsets(copy), std::vector<uint32_t>{4});
    big = small;
    EXPECT_EQ(Offsets(big), std::vector<uint32_t>{4});
}

TEST(MidiEventList, AdvanceDropsTheChunkAndShiftsTheRest) {
    struct Case {
        std::vector<uint32_t> offsets;
        uint32_t frames, limit;
        std::vector<uint32_t> expected;
    };
    // An event is dropped when its offset lies before the advanced frames, and later ones move
    // down by that amount: with 512 frames, 100 goes, 600 becomes 88 and 700 becomes 188. Offset
    // 512 is the first frame of the next chunk, so it stays as 0. With a limit of 2, the events at
    // 10 and 20 are dropped, while 30 is kept and held at 0 instead of wrapping below it.
    const Case cases[] = {
        {{100, 600, 700}, 512, MidiEventList::kAllEvents, {88, 188}},
        {{100, 200}, 512, MidiEventList::kAllEvents, {}},
        {{}, 512, MidiEventList::kAllEvents, {}},
        {{512}, 512, MidiEventList::kAllEvents, {0}},
        // Only the first `limit` events may be dropped; the rest clamp at 0.
        {{10, 20, 30, 600}, 512, 2, {0, 88}},
        {{10, 20}, 512, 1, {0}},
    };
    for (const Case& c : cases) {
        MidiEventList list;
        for (uint32_t o : c.offsets) list.Add(o, 0x90, 60, 100);
        list.Advance(c.frames, c.limit);
        EXPECT_EQ(Offsets(list), c.expected);
    }
}

TEST(MidiEventList, OutOfRangeAccessIsHarmless) {
    MidiEventList list;
    list.Add(1, 0x90, 60, 100);
    list.Add(2, 0x90, 61, 100);
    const MidiEvent& past = list.GetConst(list.Count());
    EXPECT_EQ(past.frame_offset, 0u);
    EXPECT_EQ(past.status, 0);
    list.Get(99).status = 0x90;  // writing through the null event
    // A later out-of-range Get must hand out a zeroed event again, or one caller's stray write
    // would leak into another caller's read.
    EXPECT_EQ(list.Get(99).status, 0);
    // Index 2 equals the count, the first invalid position, so removal and the move below must
    // leave both events alone.
    list.RemoveAt(2);
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_FALSE(list.Move(0, 2));
    EXPECT_TRUE(list.Move(1, 0));
    EXPECT_EQ(list.GetConst(0).data1, 61);
    list.RemoveAt(0);
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.GetConst(0).data1, 60);
}

TEST(MidiChannelState, TracksNotesControllersPressureAndBend) {
    t_midi_channel_state* t = midi_channel_state_new(3);
    ASSERT_NE(t, nullptr);
    // 8192 is the middle of the 14-bit bend range 0 to 16383, so a fresh tracker reports no bend.
    EXPECT_EQ(t->pitch_bend, 8192u);
    // Notes are kept by offset and, at equal offsets, by arrival: the event at 2 moves ahead of
    // the one at 5 that came first. The note-off with release velocity 33 is stored with velocity
    // 0, so a zero velocity marks a release in the table.
    midi_channel_state_feed(t, Ev(5, 0x93, 60, 100));
    midi_channel_state_feed(t, Ev(2, 0x93, 62, 0));   // stays a velocity-0 record
    midi_channel_state_feed(t, Ev(5, 0x83, 64, 33));
    ASSERT_EQ(t->note_count, 3);
    EXPECT_EQ(t->notes[0].note, 62);
    EXPECT_EQ(t->notes[0].velocity, 0);
    EXPECT_EQ(t->notes[1].note, 60);
    EXPECT_EQ(t->notes[1].velocity, 100);
    EXPECT_EQ(t->notes[2].velocity, 0);
    EXPECT_EQ(t->notes[2].channel, 3);

    midi_channel_state_feed(t, Ev(0, 0xB3, 7, 10));
    midi_channel_state_feed(t, Ev(1, 0xB3, 7, 90));
    // Sustain switches at 64: a value of 63 leaves it off and 64 turns it on.
    midi_channel_state_feed(t, Ev(1, 0xB3, 64, 63));
    EXPECT_EQ(t->sustain, 0u);
    midi_channel_state_feed(t, Ev(1, 0xB3, 64, 64));
    EXPECT_EQ(t->sustain, 1u);
    midi_channel_state_feed(t, Ev(1, 0xB3, 1, 11));
    midi_channel_state_feed(t, Ev(1, 0xB3, 2, 22));
    midi_channel_state_feed(t, Ev(8, 0xB3, 120, 0));
    midi_channel_state_feed(t, Ev(9, 0xB3, 123, 0));
    midi_channel_state_feed(t, Ev(1, 0xD3, 0xC5, 0));  // bit 7 is cleared
    // The two 7-bit data bytes combine to 127 * 128 + 127 = 16383, the top of the range.
    midi_channel_state_feed(t, Ev(1, 0xE3, 0x7F, 0x7F));
    midi_channel_state_feed(t, Ev(1, 0xA3, 60, 5));   // ignored
    midi_channel_state_feed(t, Ev(1, 0xC3, 5, 0));    // ignored
    EXPECT_EQ(t->values[7], 90);
    EXPECT_EQ(t->modulation, 11u);
    EXPECT_EQ(t->breath, 22u);
    EXPECT_EQ(t->all_sound_off, 1);
    EXPECT_EQ(t->all_sound_off_offset, 8u);
    EXPECT_EQ(t->all_notes_off_offset, 9u);
    EXPECT_EQ(t->pressure, 0x45u);
    EXPECT_EQ(t->pitch_bend, 16383u);
    EXPECT_EQ(t->values[kMidiControlPitchBend], 0x7F);
    // Controller 7 changed twice but is listed once.
    EXPECT_EQ(t->changed_count, 8);
    // The eight entries are controllers 7, 64, 1, 2, 120 and 123, plus pressure and pitch bend.
    // Notes, 0xA3 and 0xC3 add none. Entries stay in the order of first change, so 7 leads.
    EXPECT_EQ(t->changed_list[0], 7u);

    midi_channel_state_clear(t);
    EXPECT_EQ(t->note_count, 0);
    EXPECT_EQ(t->changed_count, 0);
    EXPECT_EQ(t->changed[7], 0);
    EXPECT_EQ(t->all_sound_off, 0);
    EXPECT_EQ(t->values[7], 90);  // values survive the clear
    EXPECT_EQ(t->pitch_bend, 16383u);
    midi_channel_state_free(t);
}

TEST(MidiChannelState, DropsNotesBeyondItsTableButKeepsControllers) {
    t_midi_channel_state* t = midi_channel_state_new(0);
    // Ten notes more than the table holds: the surplus must be dropped without writing past the
    // array, and the controller fed afterwards must still be taken.
    for (int i = 0; i < kMidiTrackerNotes + 10; ++i) midi_channel_state_feed(t, Ev(static_cast<uint32_t>(i), 0x90, 60, 1));
    midi_channel_state_feed(t, Ev(0, 0xB0, 10, 99));
    EXPECT_EQ(t->note_count, kMidiTrackerNotes);
    EXPECT_EQ(t->values[10], 99);
    midi_channel_state_free(t);
}

TEST(MidiInput, FeedsChannelAndOmniTrackersAndIteratesChangedControls) {
    t_midi_input* in = midi_input_new();
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->events.Capacity(), 1024u);
    // A new input already has a tracker for its current channel, 0, and the omni tracker; other
    // channels stay null until acquired.
    EXPECT_NE(in->trackers[0], nullptr);
    EXPECT_NE(in->trackers[kMidiOmniTracker], nullptr);
    EXPECT_EQ(in->trackers[5], nullptr);
    midi_input_set_omni(in, true);
    midi_input_acquire_channel(in, 5);

    midi_input_add_event(in, Ev(0, 0xB5, 7, 1), nullptr);
    midi_input_add_event(in, Ev(1, 0xB5, 7, 2), nullptr);
    midi_input_add_event(in, Ev(2, 0xB0, 10, 3), nullptr);
    midi_input_add_event(in, Ev(3, 0xB9, 11, 4), nullptr);  // channel 9: no tracker, list and omni only
    const MidiEvent full{4, 0x90, 60, 100, 9, 1.5f};
    // When a full event is passed, the list stores that one: its extra of 9 arrives, where the
    // short form has 0.
    midi_input_add_event(in, Ev(4, 0x90, 60, 100), &full);
    EXPECT_EQ(in->events.Count(), 5u);
    EXPECT_EQ(in->events.GetConst(4).extra, 9);

    struct Seen {
        int channel, control, value;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    int ch, ctl, val;
    while (midi_input_next_controller(in, &ch, &ctl, &val)) seen.push_back({ch, ctl, val});
    // Trackers are visited by rising index, with the omni tracker reported as channel 16.
    // Controller 7 on channel 5 was sent as 1 and then 2, and shows up once with the latest value.
    const std::vector<Seen> expected = {{0, 10, 3}, {5, 7, 2}, {16, 7, 2}, {16, 10, 3}, {16, 11, 4}};
    EXPECT_EQ(seen, expected);
    // The iteration starts again after its end.
    ASSERT_EQ(midi_input_next_controller(in, &ch, &ctl, &val), 1);
    EXPECT_EQ(ch, 0);

    midi_input_clear(in);
    EXPECT_EQ(in->events.Count(), 0u);
    EXPECT_EQ(midi_input_next_controller(in, &ch, &ctl, &val), 0);

    // The status names channel 7, yet the note lands in the tracker of channel 0, the current one,
    // and in omni.
    midi_input_add_event_first_channel(in, Ev(0, 0x97, 62, 50));
    EXPECT_EQ(in->trackers[0]->note_count, 1);
    EXPECT_EQ(in->trackers[kMidiOmniTracker]->note_count, 1);
    // Cleared once after the event; a block without events keeps them clear.
    for (int block = 0; block < 2; ++block) {
        midi_input_clear(in);
        EXPECT_EQ(in->trackers[0]->note_count, 0);
        EXPECT_EQ(in->trackers[kMidiOmniTracker]->note_count, 0);
    }
    midi_input_free(in);
}

TEST(MidiInput, TrackersLiveFromFirstAcquireToLastRelease) {
    t_midi_input* in = midi_input_new();
    EXPECT_NE(midi_input_acquire_channel(in, 4), nullptr);
    EXPECT_NE(midi_input_acquire_channel(in, 4), nullptr);
    // Release returns the number of users left. Two acquires need two releases, and the tracker is
    // freed and its slot set to null when the count reaches 0.
    EXPECT_EQ(midi_input_release_channel(in, 4), 1u);
    EXPECT_NE(in->trackers[4], nullptr);
    EXPECT_EQ(midi_input_release_channel(in, 4), 0u);
    EXPECT_EQ(in->trackers[4], nullptr);
    // Releasing again, or an index out of range, changes nothing.
    EXPECT_EQ(midi_input_release_channel(in, 4), 0u);
    EXPECT_EQ(midi_input_acquire_channel(in, 17), nullptr);
    EXPECT_EQ(midi_input_acquire_channel(in, -1), nullptr);

    // Events of a channel without tracker reach the list only.
    midi_input_add_event(in, Ev(0, 0xB4, 7, 1), nullptr);
    EXPECT_EQ(in->events.Count(), 1u);
    int ch, ctl, val;
    EXPECT_EQ(midi_input_next_controller(in, &ch, &ctl, &val), 0);

    // Changing the channel moves the input's own use from 0 to 3, which creates the new tracker
    // and frees the old one.
    midi_input_set_channel(in, 3);
    EXPECT_EQ(midi_input_get_channel(in), 3);
    EXPECT_EQ(in->trackers[0], nullptr);  // its only user was the current channel
    EXPECT_NE(in->trackers[3], nullptr);
    midi_input_free(in);
}

TEST(MidiInput, ClearAndControllerScanReachEveryFedTracker) {
    t_midi_input* in = midi_input_new();
    ASSERT_NE(midi_input_acquire_channel(in, 4), nullptr);
    // Fed straight through the tracker, not through the input.
    midi_channel_state_feed(in->trackers[4], Ev(0, 0xB4, 7, 90));
    int ch, ctl, val;
    ASSERT_EQ(midi_input_next_controller(in, &ch, &ctl, &val), 1);
    EXPECT_EQ(ch, 4);
    EXPECT_EQ(val, 90);
    EXPECT_EQ(midi_input_next_controller(in, &ch, &ctl, &val), 0);
    midi_input_clear(in);
    EXPECT_EQ(in->trackers[4]->changed_count, 0);
    EXPECT_EQ(in->trackers[4]->received, 0);

    // A tracker freed while fed, then made again: the clear passes the gap,
    // and the new tracker reports only what it was fed itself.
    midi_input_add_event(in, Ev(0, 0xB4, 7, 10), nullptr);
    midi_input_release_channel(in, 4);
    midi_input_clear(in);
    ASSERT_NE(midi_input_acquire_channel(in, 4), nullptr);
    EXPECT_EQ(midi_input_next_controller(in, &ch, &ctl, &val), 0);
    midi_input_add_event(in, Ev(1, 0xB4, 11, 20), nullptr);
    ASSERT_EQ(midi_input_next_controller(in, &ch, &ctl, &val), 1);
    EXPECT_EQ(ch, 4);
    EXPECT_EQ(ctl, 11);
    midi_input_clear(in);
    EXPECT_EQ(in->trackers[4]->received, 0);
    midi_input_free(in);
}

TEST(MidiInput, OrdinaryBlocksDoNotAllocate) {
    t_midi_input* in = midi_input_new();
    for (int block = 0; block < 3; ++block) {
        midi_input_clear(in);
        // Exactly 1024 events fill the inline storage to the brim without growing. Offsets pass 0
        // to 511 twice, so the second half is inserted among the first. Without the clear, the
        // second block would overflow to the heap.
        for (uint32_t i = 0; i < 1024; ++i) midi_input_add_event(in, Ev(i % 512, 0x90, 60, 1), nullptr);
        EXPECT_TRUE(in->events.UsesInlineStorage());
    }
    midi_input_free(in);
}
