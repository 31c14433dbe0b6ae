// The keyswitch modules: the sorting module, the mode router with its loop
// player commands, and the two keyswitch layouts.
#include <gtest/gtest.h>

#include <vector>

#include "modules/chords/plektor_mode_keyswitch.h"
#include "modules/chords/plektor_sort_keyswitch.h"
#include "tests/support/module_rig.h"

using namespace qvn::chords;
using xj3test::OutEvent;
using xj3test::Rig;

namespace {

TEST(PlektorSortKeyswitch, KeyswitchKeysFollowTheOtherEventsOfTheirFrame) {
    Rig r(create_plektor_sort_keyswitch("44100 1024 sort"));
    ASSERT_NE(r.dut, nullptr);
    // Keys 30 and 80 are keyswitches here, 41 and 60 are not. Sorting moves a keyswitch back only
    // within its own frame, and the other events keep their order: controller 7 still precedes
    // note 60.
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

// Sets the mode and plays one block before a test begins, so whatever the mode change itself sends
// is dropped. Tests therefore start at frame 512.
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
        // Send takes offsets within the block while Heard reports absolute frames, hence the added
        // start frame. The input function below is also given absolute frames.
        const int64_t at = m.rig.now;
        m.rig.Send(3, 0x90, 45, 100);
        m.rig.Send(4, 0x90, 30, 100);
        m.rig.input_fn[2] = [at](int64_t f) { return f >= at + 100 ? 1.0f : 0.0f; };
        m.rig.Play(512);
        // Mode 0 sends the notes to output 2, the other two modes to output 1.
        const int out = mode == 0 ? 2 : 1;
        ASSERT_GE(m.rig.Heard(out).size(), 1u) << mode;
        EXPECT_EQ(m.rig.Heard(out)[0], (OutEvent{at + 3, 0x90, 45, 100})) << mode;
        if (mode == 1) EXPECT_EQ(m.rig.Heard(1)[1], (OutEvent{at + 4, 0x90, 78, 100}));  // 30 raised to 78
        if (mode == 0) EXPECT_EQ(m.rig.Heard(2)[1], (OutEvent{at + 4, 0x90, 30, 100}));
        // The pedal lift comes on output 1 in every mode.
        bool lift = false;
        // Searched for rather than indexed, because the number of events ahead of it depends on
        // the mode.
        for (const OutEvent& e : m.rig.Heard(1)) lift |= e == OutEvent{at + 100, 0xB0, 64, 0};
        EXPECT_TRUE(lift) << mode;
    }
}

TEST(PlektorModeKeyswitch, LoopsModeStartsSelectsAndStopsTheLoop) {
    ModeRig m(2);
    const int64_t at = m.rig.now;
    // The loop player is driven with MIDI realtime messages on output 3: 0xFA starts, 0xFC stops,
    // and 0xF3 selects a song. A selection is followed by a start at the same frame. Releasing key
    // 74 at 30 must not count as the last chord key going up; only 48 at 40 stops the loop.
    m.rig.Send(10, 0x90, 48, 100);  // a chord key starts the loop
    m.rig.Send(20, 0x90, 74, 100);  // song 1, started again
    m.rig.Send(30, 0x80, 74, 0);    // swallowed
    m.rig.Send(40, 0x80, 48, 0);    // all keys up, pedal up: stop
    m.rig.Play(512);
    EXPECT_EQ(m.rig.Heard(3), (std::vector<OutEvent>{{at + 10, 0xFA, 0, 0},
                                                     {at + 20, 0xF3, 1, 0},
                                                     {at + 20, 0xFA, 0, 0},
                                                     {at + 40, 0xFC, 0, 0}}));
    // The song key is used up by the router, so neither its press nor its release may reach the
    // notes output.
    for (const OutEvent& e : m.rig.Heard(1)) EXPECT_NE(e.data1, 74) << e;

    // Keys up and a new key down at one frame: the stop is taken back.
    m.rig.ClearHeard();
    m.rig.Send(0, 0x90, 50, 100);
    m.rig.Send(50, 0x80, 50, 0);
    m.rig.Send(50, 0x90, 52, 100);
    m.rig.Play(512);
    // Key 52 does not start the loop a second time either: the one start from key 50 is all that
    // is heard.
    EXPECT_EQ(m.rig.Heard(3), (std::vector<OutEvent>{{at + 512, 0xFA, 0, 0}}));
}

TEST(PlektorModeKeyswitch, AModeChangeStopsTheLoop) {
    ModeRig m(2);
    // The key is never released, so the stop can only come from the mode change, which takes
    // effect at the first frame of the next block, 1024.
    m.rig.Send(0, 0x90, 48, 100);
    m.rig.Play(512);
    m.rig.ClearHeard();
    m.rig.Set(PlektorModeKeyswitchModule::kPlayingMode, 1);
    m.rig.Play(512);
    EXPECT_EQ(m.rig.Heard(3), (std::vector<OutEvent>{{1024, 0xFC, 0, 0}}));
}

}  // namespace
