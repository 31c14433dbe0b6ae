// MIDI split, mergers and raw-to-clean, driven through their factories.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/module_rig.h"
#include "modules/keyboard/keyboard_io_factories.h"

namespace keyboard_test {

using Ev = xj3test::OutEvent;
using xj3test::Rig;

namespace {

// Parameter ids as Deliver sends them to the splitter. The values are written out because the ids
// in use have gaps (1, 3 and 4 are skipped), so a running count would reach the wrong parameters.
enum SplitId { kNoteSplit = 0, kNoteSplitOn = 2, kPitchbendA = 5, kPitchbendB = 6, kDamperA = 7, kDamperB = 8,
               kLayerAOn = 9, kLayerBOn = 10, kPitchSource = 11, kPitchDirection = 12 };

// A splitter whose start-up resets (its routings start off) are flushed.
struct Split : Rig {
    Split() : Rig(create_midi_split("44100 1024 split")) {
        Chunk(64);
        ClearHeard();
        // Heard reports frames counted over the whole run, so without this the frames expected in
        // the tests would be 64 too low.
        now = 0;
    }
};

}  // namespace

TEST(MidiSplit, StartsByResettingBothLayers) {
    Rig g(create_midi_split("44100 1024 split"));
    ASSERT_NE(g.dut, nullptr);
    g.Chunk(64);
    // Bend data 0, 64 is 64 * 128 + 0 = 8192, the wheel's centre; controller 64 at 0 is the
    // sustain pedal up.
    const std::vector<Ev> rest = {{0, 0xE0, 0, 64}, {0, 0xB0, 64, 0}};
    EXPECT_EQ(g.Heard(1), rest);
    EXPECT_EQ(g.Heard(2), rest);

    Rig reset(create_midi_split("44100 1024 split"));
    reset.dut->reset(reset.dut);  // a reset drops pending resets
    reset.Chunk(64);
    EXPECT_TRUE(reset.Heard(1).empty());
    EXPECT_TRUE(reset.Heard(2).empty());
}

// With the split in force at key 60, key 59 goes to output 1 and key 60, the split key itself, to
// output 2. Note-offs go to both outputs in either case, so the layer that got a note-on also gets
// its end.
TEST(MidiSplit, NoteOnsGoToOneLayerWhileTheSplitIsInForce) {
    struct Case {
        float layer_b_on;
        std::vector<Ev> a;
        std::vector<Ev> b;
    };
    const Case cases[] = {
        {1.0f,
         {{0, 0x90, 59, 100}, {2, 0x80, 59, 0}, {3, 0x80, 60, 0}},
         {{1, 0x90, 60, 100}, {2, 0x80, 59, 0}, {3, 0x80, 60, 0}}},
        {0.0f,  // a layer off: the split is not in force, every note goes to both
         {{0, 0x90, 59, 100}, {1, 0x90, 60, 100}, {2, 0x80, 59, 0}, {3, 0x80, 60, 0}},
         {{0, 0x90, 59, 100}, {1, 0x90, 60, 100}, {2, 0x80, 59, 0}, {3, 0x80, 60, 0}}},
    };
    for (const Case& c : cases) {
        Split g;
        g.Deliver(kNoteSplit, 60.0f);
        g.Deliver(kNoteSplitOn, 1.0f);
        g.Deliver(kLayerBOn, c.layer_b_on);
        g.Send(0, 0x90, 59, 100);
        g.Send(1, 0x90, 60, 100);
        g.Send(2, 0x80, 59, 0);
        g.Send(3, 0x80, 60, 0);
        g.Chunk(64);
        EXPECT_EQ(g.Heard(1), c.a) << c.layer_b_on;
        EXPECT_EQ(g.Heard(2), c.b) << c.layer_b_on;
    }
}

// Source 4 stands for controller 1 and, in the next test, source 14 for controller 11: the value
// less 3. A routed message reaches only the layer whose routing is on, here the source on output 1
// and the pedal on output 2, while the unrouted bend and note reach both.
TEST(MidiSplit, PitchSourceAndDamperFollowTheirRoutings) {
    Split g;
    g.Deliver(kPitchbendA, 1.0f);
    g.Deliver(kDamperB, 1.0f);
    g.Deliver(kPitchSource, 4.0f);  // controller 1
    g.Send(0, 0xB2, 1, 90);     // the pitch source, keeping its channel
    g.Send(1, 0xE0, 0, 80);     // pitch bend is no pitch source now
    g.Send(2, 0xB0, 64, 127);
    g.Send(3, 0x90, 1, 100);    // key 1 is an ordinary note
    g.Chunk(64);
    EXPECT_EQ(g.Heard(1), (std::vector<Ev>{{0, 0xB2, 1, 90}, {1, 0xE0, 0, 80}, {3, 0x90, 1, 100}}));
    EXPECT_EQ(g.Heard(2), (std::vector<Ev>{{1, 0xE0, 0, 80}, {2, 0xB0, 64, 127}, {3, 0x90, 1, 100}}));
}

// A layer that loses a routing hears no more of that control, so it gets one resting message
// instead of keeping the last value. A pressure or controller source rests at 64 with direction 2,
// and pressure at 0 with direction 0; the bend rests at its centre and the damper at pedal up.
TEST(MidiSplit, RemovingARoutingPutsItsLayerAtRest) {
    struct Case {
        float source;
        float direction;
        SplitId switched;
        int layer;
        Ev rest;
    };
    // Channel pressure has a single data byte, so its resting value stands in data1, while a
    // controller's stands in data2.
    const Case cases[] = {
        {1.0f, 2.0f, kPitchbendA, 1, {0, 0xE0, 0, 64}},  // bend centre whatever the direction
        {2.0f, 2.0f, kPitchbendA, 1, {0, 0xD0, 64, 0}},
        {2.0f, 0.0f, kPitchbendB, 2, {0, 0xD0, 0, 0}},
        {14.0f, 2.0f, kPitchbendB, 2, {0, 0xB0, 11, 64}},
        {1.0f, 0.0f, kDamperB, 2, {0, 0xB0, 64, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switched);
        Split g;
        g.Deliver(kPitchSource, c.source);
        g.Deliver(kPitchDirection, c.direction);
        g.Deliver(c.switched, 1.0f);  // switching on sends nothing
        g.Chunk(64);
        EXPECT_TRUE(g.Heard(1).empty() && g.Heard(2).empty());
        g.Deliver(c.switched, 0.0f);
        g.Chunk(64);
        EXPECT_EQ(g.Heard(c.layer), (std::vector<Ev>{{64, c.rest.status, c.rest.data1, c.rest.data2}}));
        EXPECT_TRUE(g.Heard(3 - c.layer).empty());
    }
    Split none;  // no pitch source: nothing to reset
    none.Deliver(kPitchSource, 0.0f);
    none.Deliver(kPitchbendA, 1.0f);
    none.Deliver(kPitchbendA, 0.0f);
    none.Chunk(64);
    EXPECT_TRUE(none.Heard(1).empty());
}

TEST(MidiMerger, LowerInputsComeFirstAndTagsAreCleared) {
    Rig g(create_midi_merger_4("44100 1024 merge"));
    ASSERT_NE(g.dut, nullptr);
    EXPECT_EQ(g.dut->n_inputs, 4);
    // Added before input 1's event of the same frame 5, yet expected after it: a tie is settled by
    // input number, not by the order of adding.
    module_output_events(g.source, 3)->Add(5, 0x90, 64, 100, 1, 0.5f);
    g.Send(5, 0x91, 60, 100, 1);
    g.Send(2, 0xB0, 7, 10, 4);
    g.Send(70, 0x80, 60, 0, 2);  // a later chunk's
    g.Chunk(64);
    EXPECT_EQ(g.Heard(), (std::vector<Ev>{{2, 0xB0, 7, 10}, {5, 0x91, 60, 100}, {5, 0x90, 64, 100}}));
    g.Chunk(64);
    EXPECT_EQ(g.Heard().back(), (Ev{70, 0x80, 60, 0}));

    Rig two(create_midi_merger("44100 1024 merge"));
    ASSERT_NE(two.dut, nullptr);
    EXPECT_EQ(two.dut->n_inputs, 2);
    two.Send(0, 0x90, 1, 1, 2);
    two.Send(0, 0x90, 2, 2, 1);
    two.Chunk(16);
    EXPECT_EQ(two.Heard(), (std::vector<Ev>{{0, 0x90, 2, 2}, {0, 0x90, 1, 1}}));
}

// The release at 20 is held back by the pedal, so the new strike at 30 first ends the old note and
// then starts its own. The release at 35 waits again until the pedal lifts at 40. The output is on
// the first channel though the input is on the third, and the pedal messages themselves are not
// passed on. Note-offs made by the module have velocity 64.
TEST(MidiRawToClean, PedalAndRestruckKeysBecomeOneNoteOffPerNoteOn) {
    Rig g(create_midi_raw_to_clean("44100 1024 clean"));
    ASSERT_NE(g.dut, nullptr);
    g.Send(0, 0x92, 60, 100);
    g.Send(10, 0xB2, 64, 127);
    g.Send(20, 0x82, 60, 0);
    g.Send(30, 0x92, 60, 90);  // struck again under the pedal
    g.Send(35, 0x82, 60, 0);
    g.Send(40, 0xB2, 64, 0);
    g.Send(41, 0x82, 61, 0);  // never sounded
    g.Chunk(64);
    EXPECT_EQ(g.Heard(), (std::vector<Ev>{{0, 0x90, 60, 100},
                                           {30, 0x80, 60, 64},
                                           {30, 0x90, 60, 90},
                                           {40, 0x80, 60, 64}}));
}

TEST(MidiRawToClean, AllNotesOffAndAllSoundOff) {
    Rig g(create_midi_raw_to_clean("44100 1024 clean"));
    g.Send(0, 0x90, 60, 100);
    g.Send(1, 0x90, 62, 100);
    g.Send(2, 0xB0, 64, 127);
    g.Send(3, 0x80, 60, 0);
    g.Send(4, 0xB0, 123, 0);  // under the pedal: the notes sound on
    g.Send(5, 0xB0, 64, 0);   // released: both notes end here
    g.Send(6, 0x90, 64, 100);
    g.Send(7, 0xB0, 123, 0);  // pedal up: ends at once
    g.Send(8, 0x90, 65, 100);
    g.Send(9, 0xB0, 64, 127);
    g.Send(10, 0xB0, 120, 0);  // ends everything and lifts the pedal
    g.Send(11, 0x90, 66, 100);
    // No pedal-up message follows the pedal-down at frame 9, so this release can only pass at once
    // if message 120 lifted the pedal. It keeps its own velocity 0, unlike the note-offs the
    // module makes with 64.
    g.Send(12, 0x80, 66, 0);
    g.Send(13, 0xC0, 5, 0);   // other channel messages pass
    g.Chunk(64);
    EXPECT_EQ(g.Heard(), (std::vector<Ev>{{0, 0x90, 60, 100},
                                           {1, 0x90, 62, 100},
                                           {5, 0x80, 60, 64},
                                           {5, 0x80, 62, 64},
                                           {6, 0x90, 64, 100},
                                           {7, 0x80, 64, 64},
                                           {8, 0x90, 65, 100},
                                           {10, 0x80, 65, 64},
                                           {11, 0x90, 66, 100},
                                           {12, 0x80, 66, 0},
                                           {13, 0xC0, 5, 0}}));
}

TEST(MidiRawToClean, ChannelChoicePassesOneChannelAndReleasesOnChange) {
    Rig g(create_midi_raw_to_clean("44100 1024 clean"));
    g.Send(0, 0x90, 60, 100);
    g.Chunk(64);
    // Choice 3 counts channels from 1, so it lets status 0x92 through and drops the note on 0x90.
    // The held note is released on the next chunk's first frame, 64, ahead of the new note at 65.
    g.Deliver(1, 3.0f);  // channel 3 only
    g.Send(1, 0x92, 62, 100);
    g.Send(2, 0x90, 63, 100);
    g.Send(3, 0xF8, 0);  // not a channel message: passes
    g.Chunk(64);
    EXPECT_EQ(g.Heard(), (std::vector<Ev>{{0, 0x90, 60, 100},
                                           {64, 0x80, 60, 64},  // released by the change
                                           {65, 0x90, 62, 100},
                                           {67, 0xF8, 0, 0}}));
    g.Deliver(1, 0.0f);  // back to every channel: nothing released
    g.Chunk(64);
    EXPECT_EQ(g.Heard().size(), 4u);
}

}  // namespace keyboard_test
