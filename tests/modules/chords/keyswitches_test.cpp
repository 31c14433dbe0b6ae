// The keyswitch modules: the sorting module, the mode router with its loop
// player commands, and the two keyswitch layouts.
#include <gtest/gtest.h>

#include <vector>

#include "modules/chords/plektor_2_chord_detector.h"
#include "modules/chords/plektor_2_keyswitch.h"
#include "modules/chords/plektor_keyswitch.h"
#include "modules/chords/plektor_mode_keyswitch.h"
#include "modules/chords/plektor_sort_keyswitch.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"

namespace chords_test {

using namespace qvn::chords;
using xj3test::OutEvent;
using xj3test::Rig;

namespace {

// Here keyswitches go last in their frame, the reverse of sort_keyswitch_events_first, and the
// keys concerned are others: 30 and 80 move behind while 41 and 60 do not. The release of 80 moves
// like a note-on would, and the events of frames 5 and 6 do not mix.
TEST(PlektorSortKeyswitch, KeyswitchKeysFollowTheOtherEventsOfTheirFrame) {
    Rig r(create_plektor_sort_keyswitch("44100 1024 sort"));
    ASSERT_NE(r.dut, nullptr);
    r.Send(5, 0x90, 30, 100);
    r.Send(5, 0xB0, 7, 90);
    r.Send(5, 0x90, 60, 100);
    r.Send(6, 0x80, 80, 0);
    r.Send(6, 0x90, 41, 100);
    r.Play(512);
    EXPECT_EQ(r.Heard(), (std::vector<OutEvent>{{5, 0xB0, 7, 90},
                                                {5, 0x90, 60, 100},
                                                {5, 0x90, 30, 100},
                                                {6, 0x90, 41, 100},
                                                {6, 0x80, 80, 0}}));
}

// Puts the router into one playing mode and plays a block so that the change has taken effect.
// Whatever that block sent is cleared, so a test hears only its own events. The clock is then at
// 512, which is why expected frames are counted from rig.now.
struct ModeRig {
    explicit ModeRig(int mode) : rig(create_plektor_mode_keyswitch("44100 1024 mode")) {
        rig.Set(PlektorModeKeyswitchModule::kPlayingMode, static_cast<float>(mode));
        rig.Play(512);
        rig.ClearHeard();
    }
    Rig rig;
};

TEST(PlektorModeKeyswitch, RoutesByPlayingModeAndLiftsThePedalOnARisingEdge) {
    for (int mode : {0, 1, 2}) {
        ModeRig m(mode);
        const int64_t at = m.rig.now;
        m.rig.Send(3, 0x90, 45, 100);
        m.rig.Send(4, 0x90, 30, 100);
        // The input function gets absolute frames, so the step from 0 to 1 is placed relative to
        // the block's start.
        m.rig.input_fn[2] = [at](int64_t f) { return f >= at + 100 ? 1.0f : 0.0f; };
        m.rig.Play(512);
        // Mode 0 sends the keys to output 2, modes 1 and 2 send them to output 1.
        const int out = mode == 0 ? 2 : 1;
        ASSERT_GE(m.rig.Heard(out).size(), 1u) << mode;
        EXPECT_EQ(m.rig.Heard(out)[0], (OutEvent{at + 3, 0x90, 45, 100})) << mode;
        if (mode == 1) {  // 30 raised to 78
            EXPECT_EQ(m.rig.Heard(1)[1], (OutEvent{at + 4, 0x90, 78, 100}));
        }
        if (mode == 0) {
            EXPECT_EQ(m.rig.Heard(2)[1], (OutEvent{at + 4, 0x90, 30, 100}));
        }
        // The pedal lift comes on output 1 in every mode.
        bool lift = false;
        // The whole output is searched because the notes routed there differ by mode, so the lift
        // has no fixed position.
        for (const OutEvent& e : m.rig.Heard(1)) lift |= e == OutEvent{at + 100, 0xB0, 64, 0};
        EXPECT_TRUE(lift) << mode;
    }
}

// Output 3 carries MIDI system messages: 0xFA starts, 0xFC stops and 0xF3 selects a song. Key 74
// selects before it starts, so that the restart plays the new song. Its release sends nothing, and
// the stop comes only when the chord key 48 goes up.
TEST(PlektorModeKeyswitch, LoopsModeStartsSelectsAndStopsTheLoop) {
    ModeRig m(2);
    const int64_t at = m.rig.now;
    m.rig.Send(10, 0x90, 48, 100);  // a chord key starts the loop
    m.rig.Send(20, 0x90, 74, 100);  // song 1, started again
    m.rig.Send(30, 0x80, 74, 0);    // swallowed
    m.rig.Send(40, 0x80, 48, 0);    // all keys up, pedal up: stop
    m.rig.Play(512);
    EXPECT_EQ(m.rig.Heard(3), (std::vector<OutEvent>{{at + 10, 0xFA, 0, 0},
                                                     {at + 20, 0xF3, 1, 0},
                                                     {at + 20, 0xFA, 0, 0},
                                                     {at + 40, 0xFC, 0, 0}}));
    // Key 74 is used up as a command and must not reach the chord output as a note.
    for (const OutEvent& e : m.rig.Heard(1)) EXPECT_NE(e.data1, 74) << e;

    // Keys up and a new key down at one frame: the stop is taken back.
    m.rig.ClearHeard();
    // The loop is stopped at this point, so key 50 starts it at the block's first frame. At frame
    // 50 the last key goes up and 52 goes down, and neither a stop nor a second start comes out.
    m.rig.Send(0, 0x90, 50, 100);
    m.rig.Send(50, 0x80, 50, 0);
    m.rig.Send(50, 0x90, 52, 100);
    m.rig.Play(512);
    EXPECT_EQ(m.rig.Heard(3), (std::vector<OutEvent>{{at + 512, 0xFA, 0, 0}}));
}

TEST(PlektorModeKeyswitch, AModeChangeStopsTheLoop) {
    ModeRig m(2);
    m.rig.Send(0, 0x90, 48, 100);
    m.rig.Play(512);
    m.rig.ClearHeard();
    // Key 48 is still held here, so the stop is caused by the mode change alone. It comes on the
    // first frame of the next block: 512 + 512 = 1024.
    m.rig.Set(PlektorModeKeyswitchModule::kPlayingMode, 1);
    m.rig.Play(512);
    EXPECT_EQ(m.rig.Heard(3), (std::vector<OutEvent>{{1024, 0xFC, 0, 0}}));
}

// Events heard on an output, without their frames.
std::vector<OutEvent> Plain(const std::vector<OutEvent>& heard) {
    std::vector<OutEvent> out;
    for (OutEvent e : heard) {
        e.frame = 0;
        out.push_back(e);
    }
    return out;
}

// The limit of 40 applies to the note after the octave is added: 35 becomes 47 and passes, while
// 27 becomes 39 and is dropped. 116 stays as it is, because 128 would be above the highest MIDI
// note, 127.
TEST(PlektorKeyswitch, OctaveUpAndTheLowestPlayableNote) {
    struct Case {
        int octave;  // is_8va
        int status;  // keys above 70 on channel 1 are keyswitches: 116 comes on channel 2
        int in;
        int out;  // -1: dropped
    } cases[] = {{1, 0x90, 60, 72}, {1, 0x91, 116, 116}, {1, 0x90, 35, 47},
                 {0, 0x90, 39, -1}, {0, 0x90, 40, 40},  {1, 0x90, 27, -1}};
    for (const Case& c : cases) {
        Rig r(create_plektor_keyswitch("44100 1024 ks"));
        r.Set(PlektorKeyswitchModule::kIs8va, static_cast<float>(c.octave));
        r.Play(512);
        // Switching the octave on sends an all notes off to output 1, which would otherwise stand
        // in front of the expected note.
        r.ClearHeard();
        r.Send(1, c.status, c.in, 100);
        r.Play(512);
        if (c.out < 0) {
            EXPECT_TRUE(r.Heard(1).empty()) << c.in;
        } else {
            EXPECT_EQ(Plain(r.Heard(1)), (std::vector<OutEvent>{{0, c.status, c.out, 100}})) << c.in;
        }
    }
}

// Commands leave output 2 as controllers on channel 7, with the key's velocity as the value of a
// stroke or pick. Controller 54 cuts the running stroke: key 73 going down sends it before its own
// 18, and so does the release of 78. In the first case neither release adds a command.
TEST(PlektorKeyswitch, KeysBecomeStrummerCommands) {
    struct Case {
        const char* what;
        std::vector<OutEvent> keys;  // note events on channel 1, in order
        std::vector<OutEvent> commands;
    } cases[] = {
        {"a second stroke cuts the first; releasing the unlatched key sends nothing",
         {{0, 0x90, 72, 100}, {0, 0x90, 73, 90}, {0, 0x80, 72, 0}, {0, 0x80, 73, 0}},
         {{0, 0xB6, 16, 100}, {0, 0xB6, 54, 0}, {0, 0xB6, 18, 90}}},
        {"releasing the latched stroke key cuts its hits",
         {{0, 0x90, 78, 100}, {0, 0x80, 78, 0}},
         {{0, 0xB6, 20, 100}, {0, 0xB6, 54, 0}}},
        {"a pick key switches controller 55 around its own",
         {{0, 0x90, 76, 80}, {0, 0x80, 76, 0}},
         {{0, 0xB6, 55, 1}, {0, 0xB6, 22, 80}, {0, 0xB6, 55, 0}}},
        {"key 71 alternates the strum while held",
         {{0, 0x90, 71, 80}, {0, 0x80, 71, 0}},
         {{0, 0xB6, 56, 1}, {0, 0xB6, 56, 0}}},
    };
    for (const Case& c : cases) {
        Rig r(create_plektor_keyswitch("44100 1024 ks"));
        // The loop index serves as the frame, so the keys arrive one frame apart in the listed
        // order; the frame field of the table is not used.
        for (size_t i = 0; i < c.keys.size(); ++i)
            r.Send(static_cast<int64_t>(i), c.keys[i].status, c.keys[i].data1, c.keys[i].data2);
        r.Play(512);
        EXPECT_EQ(Plain(r.Heard(2)), c.commands) << c.what;
        EXPECT_TRUE(r.Heard(1).empty()) << c.what;
    }
}

// The pedal and key 71 hold the alternation together: it starts with the first of them and ends
// with the last. The pedal goes down at 512 and 71 at 522 adds nothing; the pedal goes up at 532,
// but 56 returns to 0 only at 542, when 71 is released.
TEST(PlektorKeyswitch, AltStrumTurnsThePedalIntoAlternateStrokes) {
    Rig r(create_plektor_keyswitch("44100 1024 ks"));
    r.Set(PlektorKeyswitchModule::kHoldPedalBehaviour, 1);
    r.Play(512);
    r.ClearHeard();
    r.Send(0, 0xB0, 64, 127);
    r.Send(10, 0x90, 71, 100);
    r.Send(20, 0xB0, 64, 0);  // key 71 still holds it
    r.Send(30, 0x80, 71, 0);
    r.Play(512);
    // In this setting the pedal is used up as a command and does not reach the note output.
    EXPECT_TRUE(r.Heard(1).empty());
    EXPECT_EQ(r.Heard(2), (std::vector<OutEvent>{{512, 0xB6, 56, 1}, {542, 0xB6, 56, 0}}));
    // Back to holding the chord under a held pedal: the pedal comes back.
    r.Send(0, 0xB0, 64, 127);
    r.Play(512);
    r.ClearHeard();
    r.Set(PlektorKeyswitchModule::kHoldPedalBehaviour, 0);
    r.Play(512);
    // The pedal was pressed while it meant alternation, so the note side has not heard of it. The
    // change of setting must send the held pedal there and end the alternation on output 2, or one
    // side would be left in the wrong state.
    EXPECT_EQ(r.Heard(1), (std::vector<OutEvent>{{1536, 0xB0, 64, 127}}));
    EXPECT_EQ(r.Heard(2), (std::vector<OutEvent>{{1536, 0xB6, 56, 0}}));
}

// Both steps change is_8va, but only the one made through Set sends controller 123; a value that
// comes from loading sends nothing.
TEST(PlektorKeyswitch, ChangingTheOctaveClearsHangingNotesButLoadingDoesNot) {
    Rig r(create_plektor_keyswitch("44100 1024 ks"));
    r.Set(PlektorKeyswitchModule::kIs8va, 1);
    r.Play(512);
    EXPECT_EQ(r.Heard(1), (std::vector<OutEvent>{{0, 0xB0, 123, 0}}));
    r.ClearHeard();
    xj3test::LoadBody(r.dut, "  is_8va 0\n");
    r.Play(512);
    EXPECT_TRUE(r.Heard(1).empty());
}

// From channel 1, control events move up six channels and keyswitches seven, so 0xB0 becomes 0xB6
// and a note 0x97. The all notes off keeps its channel and its copy follows in the same frame.
// From channel 13 the copy would need 12 + 7 = 19, past the last channel index 15, so the event
// goes out alone.
TEST(PlektorKeyswitch, ChannelsMoveWherePerformanceAndKeyswitchesBelong) {
    Rig r(create_plektor_keyswitch("44100 1024 ks"));
    r.Send(0, 0xB0, 1, 64);       // modulation wheel: control channel
    r.Send(1, 0xD0, 50, 0);       // pressure: control channel
    r.Send(2, 0x90, 5, 90);       // keyswitch note: keyswitch channel
    r.Send(3, 0xB0, 123, 0);      // all notes off: itself and a copy for the keyswitch channel
    r.Send(4, 0xBC, 123, 0);      // on channel 13 there is no keyswitch neighbour
    r.Send(5, 0xB0, 7, 100);      // other controllers pass
    r.Play(512);
    EXPECT_EQ(r.Heard(1), (std::vector<OutEvent>{{0, 0xB6, 1, 64},
                                                 {1, 0xD6, 50, 0},
                                                 {2, 0x97, 5, 90},
                                                 {3, 0xB0, 123, 0},
                                                 {3, 0xB7, 123, 0},
                                                 {4, 0xBC, 123, 0},
                                                 {5, 0xB0, 7, 100}}));
}

// Notes and commands share output 1 here, so their order within a frame can be checked in a single
// list. Without a detector, 30 and 78 are the same stroke, controller 20, 48 semitones apart. With
// the detector attached, both lose that meaning and are treated as ordinary notes.
TEST(Plektor2Keyswitch, BothZonesAreKeyswitchesUnlessTheDetectorPlaysKeyboard) {
    Rig r(create_plektor_2_keyswitch("44100 1024 ks2"));
    ASSERT_NE(r.dut, nullptr);
    r.Send(0, 0x90, 60, 100);
    r.Send(0, 0x90, 30, 100);  // key 78's twin: a stroke, behind the note of its frame
    r.Send(5, 0x90, 78, 90);   // another stroke: cuts the first
    r.Send(6, 0x90, 20, 90);   // keyswitch note
    r.Send(7, 0x90, 23, 90);   // no keyswitch, no string: dropped
    r.Send(8, 0xB0, 11, 90);   // expression: control channel
    r.Play(512);
    EXPECT_EQ(r.Heard(1), (std::vector<OutEvent>{{0, 0x90, 60, 100},
                                                 {0, 0xB6, 20, 100},
                                                 {5, 0xB6, 54, 0},
                                                 {5, 0xB6, 20, 90},
                                                 {6, 0x97, 20, 90},
                                                 {8, 0xB6, 11, 90}}));
    EXPECT_TRUE(r.Heard(2).empty());

    t_module* detector = create_plektor_2_chord_detector("44100 1024 det");
    ASSERT_NE(detector, nullptr);
    const intptr_t args[] = {reinterpret_cast<intptr_t>(detector)};
    AttachArguments a(args, 1);
    // The module gets the detector as a pointer packed into an integer argument, so the detector
    // has to stay alive through the Play below. The test created it and frees it at the end.
    ASSERT_TRUE(r.Object<Plektor2KeyswitchModule>().Attach(ATTACH_POINTER, a));
    r.ClearHeard();
    r.Send(0, 0x90, 30, 100);  // Keyboard: a plain key too low for a string
    r.Send(1, 0x90, 78, 100);  // Keyboard: a plain note
    r.Play(512);
    // Only 78 is heard, at 512 + 1: key 30 is no longer a stroke and is too low to be played as a
    // note.
    EXPECT_EQ(r.Heard(1), (std::vector<OutEvent>{{513, 0x90, 78, 100}}));
    module_free(detector);
}

// 27 and 75 lie 48 apart and send the same pick controller, 23; 28 sends 22. Controller 55 goes to
// 1 ahead of the pick in the same frame and returns to 0 at the frame of the release.
TEST(Plektor2Keyswitch, PickKeysEndTheirModeWhenReleased) {
    for (int key : {27, 75, 28}) {
        Rig r(create_plektor_2_keyswitch("44100 1024 ks2"));
        r.Send(0, 0x90, key, 100);
        r.Send(10, 0x80, key, 0);
        r.Play(512);
        const int controller = key == 28 ? 22 : 23;
        EXPECT_EQ(r.Heard(1), (std::vector<OutEvent>{{0, 0xB6, 55, 1}, {0, 0xB6, controller, 100}, {10, 0xB6, 55, 0}}))
            << key;
    }
}

}  // namespace

}  // namespace chords_test
