/*
 * Pins two functions that work on keyswitch notes, the numbers 0 to 22. One keeps a table of held
 * velocities from single MIDI events on channel 8 and reports what changed; the other reorders an
 * event list so that keyswitches come before the other events of their frame. They differ in
 * scope: the table listens to one channel, while the sort goes by note number on whatever channel
 * the note arrives.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "modules/chords/dsp/keyswitch_notes.h"

namespace chords_test {

namespace {

using qvn::chords::KeyswitchTable;
using qvn::chords::kKeyswitchSeveralCleared;
using qvn::chords::sort_keyswitch_events_first;
using qvn::chords::update_keyswitch_state;

MidiEvent Ev(uint8_t status, uint8_t data1, uint8_t data2, uint32_t offset = 0) {
    MidiEvent e{};
    e.frame_offset = offset;
    e.status = status;
    e.data1 = data1;
    e.data2 = data2;
    return e;
}

// The result is the number of the note whose entry changed, or -1 if the table is as before, so a
// repeated note-on with the same velocity counts as no change.
TEST(KeyswitchStateTest, NoteOnAndOffChangeTheEntryOnce) {
    KeyswitchTable table{};
    EXPECT_EQ(update_keyswitch_state(table, Ev(0x97, 4, 90)), 4);
    EXPECT_EQ(table[4], 90);
    EXPECT_EQ(update_keyswitch_state(table, Ev(0x97, 4, 90)), -1);
    EXPECT_EQ(update_keyswitch_state(table, Ev(0x97, 4, 100)), 4);  // new velocity is a change
    EXPECT_EQ(table[4], 100);
    // The release velocity 64 is not stored: 0 is what marks a key as up.
    EXPECT_EQ(update_keyswitch_state(table, Ev(0x87, 4, 64)), 4);
    EXPECT_EQ(table[4], 0);
    EXPECT_EQ(update_keyswitch_state(table, Ev(0x87, 4, 64)), -1);
    // A note-on with velocity 0 releases like a note-off.
    EXPECT_EQ(update_keyswitch_state(table, Ev(0x97, 22, 1)), 22);
    EXPECT_EQ(update_keyswitch_state(table, Ev(0x97, 22, 0)), 22);
    EXPECT_EQ(table[22], 0);
    EXPECT_EQ(update_keyswitch_state(table, Ev(0x97, 22, 0)), -1);
}

TEST(KeyswitchStateTest, OtherNotesChannelsAndEventsLeaveTheTableAlone) {
    const MidiEvent ignored[] = {
        Ev(0x97, 23, 90),  // playing note on the keyswitch channel
        Ev(0x97, 127, 90),
        Ev(0x96, 4, 90),  // keyswitch number on another channel
        Ev(0x90, 0, 90),
        Ev(0xB7, 64, 127),  // other controller
        Ev(0xE7, 0, 64),    // bend
        Ev(0xC7, 4, 0),     // program change
        Ev(0xF8, 0, 0),     // no channel at all
        Ev(0xF0, 0x87, 4),  // channel-addressed system event, not a note
    };
    for (const MidiEvent& e : ignored) {
        KeyswitchTable table{};
        // A held entry is planted first, so that an event which wrongly clears the table shows up
        // as well as one that wrongly sets an entry.
        table[3] = 50;
        EXPECT_EQ(update_keyswitch_state(table, e), -1) << std::hex << int(e.status) << " " << int(e.data1);
        KeyswitchTable expected{};
        expected[3] = 50;
        EXPECT_EQ(table, expected);
    }
}

TEST(KeyswitchStateTest, AllNotesOffAndAllSoundOffClearTheTable) {
    struct Case {
        std::vector<int> held;
        int expected;
    };
    // Clearing nothing gives -1 and clearing one key gives its number. Several cleared keys give
    // 23, one past the highest keyswitch, so the result cannot be mistaken for a note.
    const Case cases[] = {{{}, -1}, {{5}, 5}, {{3, 9}, kKeyswitchSeveralCleared}, {{0, 11, 22}, 23}};
    for (uint8_t controller : {uint8_t{123}, uint8_t{120}}) {
        for (const Case& c : cases) {
            KeyswitchTable table{};
            for (int n : c.held) table[n] = 77;
            EXPECT_EQ(update_keyswitch_state(table, Ev(0xB7, controller, 0)), c.expected) << int(controller);
            EXPECT_EQ(table, KeyswitchTable{});
        }
        KeyswitchTable other{};
        other[5] = 77;
        other[9] = 77;
        // The same controllers on channel 4 leave both held keys alone.
        EXPECT_EQ(update_keyswitch_state(other, Ev(0xB3, controller, 0)), -1);
        EXPECT_EQ(other[5], 77);
        EXPECT_EQ(other[9], 77);
    }
}

// Events as (offset, status, note) for comparing orders.
struct Key {
    // The velocity is left out because Sorted gives each event 100 and checks that it comes back
    // unchanged.
    uint32_t offset;
    uint8_t status;
    uint8_t data1;
    bool operator==(const Key&) const = default;
};

std::vector<Key> Sorted(const std::vector<Key>& in) {
    MidiEventList list;
    // Raw placement keeps the given order (Add would re-sort by offset only).
    for (const Key& k : in) list.AddEvent(Ev(k.status, k.data1, 100, k.offset));
    sort_keyswitch_events_first(list);
    std::vector<Key> out;
    for (uint64_t i = 0; i < list.Count(); ++i) {
        const MidiEvent& e = list.GetConst(i);
        out.push_back({e.frame_offset, e.status, e.data1});
        EXPECT_EQ(e.data2, 100);
    }
    return out;
}

// Within one offset this is a stable partition: both groups keep their incoming order and nothing
// is sorted by pitch. In {60, keyswitch 5} at one offset the 5 moves ahead, but 60 stays before a
// later 59. Releases count as keyswitches too, so the note-off 7 stays ahead of the note-on 4 that
// followed it.
TEST(KeyswitchSortTest, KeyswitchNotesMoveToTheFrontOfTheirOffset) {
    struct Case {
        const char* what;
        std::vector<Key> in, out;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"chord with one keyswitch",
         {{0, 0x90, 60}, {0, 0x90, 64}, {0, 0x97, 5}},
         {{0, 0x97, 5}, {0, 0x90, 60}, {0, 0x90, 64}}},
        {"other events stay behind in their order",
         {{0, 0x90, 60}, {0, 0xB0, 7}, {0, 0x87, 7}, {0, 0x97, 4}},
         {{0, 0x87, 7}, {0, 0x97, 4}, {0, 0x90, 60}, {0, 0xB0, 7}}},
        {"offsets never mix",
         {{0, 0x90, 60}, {10, 0x90, 62}, {10, 0x97, 2}, {20, 0x97, 3}, {30, 0x90, 64}},
         {{0, 0x90, 60}, {10, 0x97, 2}, {10, 0x90, 62}, {20, 0x97, 3}, {30, 0x90, 64}}},
        {"group opened by a keyswitch keeps the keyswitch order",
         {{5, 0x97, 1}, {5, 0x90, 60}, {5, 0x97, 2}, {5, 0x90, 59}},
         {{5, 0x97, 1}, {5, 0x97, 2}, {5, 0x90, 60}, {5, 0x90, 59}}},
        {"group opened by a controller",
         {{5, 0xB0, 64}, {5, 0x90, 60}, {5, 0x80, 9}},
         {{5, 0x80, 9}, {5, 0xB0, 64}, {5, 0x90, 60}}},
        {"a keyswitch number on any channel counts, a controller 3 does not",
         {{0, 0x91, 40}, {0, 0xB7, 3}, {0, 0x92, 3}},
         {{0, 0x92, 3}, {0, 0x91, 40}, {0, 0xB7, 3}}},
    };
    // what names the failing case, since the vectors alone would not show which rule broke.
    for (const Case& c : cases) EXPECT_EQ(Sorted(c.in), c.out) << c.what;
}

}  // namespace

}  // namespace chords_test
