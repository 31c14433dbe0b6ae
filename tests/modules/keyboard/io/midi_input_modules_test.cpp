// MIDI input and clean-up modules, driven through their factories.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/module_rig.h"
#include "modular/midi_event.h"
#include "modules/keyboard/keyboard_io_factories.h"

namespace keyboard_test {

using Ev = xj3test::OutEvent;
using xj3test::Rig;

namespace {

intptr_t Word(const void* p) { return reinterpret_cast<intptr_t>(p); }

// The synth's MIDI input for one block.
struct SynthMidi {
    SynthMidi() { input = midi_input_new(); }
    ~SynthMidi() { midi_input_free(input); }
    void Add(uint32_t frame, int status, int data1, int data2 = 0) {
        midi_input_add_event(input,
                             MidiEvent{frame, static_cast<uint8_t>(status), static_cast<uint8_t>(data1),
                                       static_cast<uint8_t>(data2), 0, 0.0f},
                             nullptr);
    }
    void AttachTo(t_module* m) { EXPECT_EQ(m->attach(m, ATTACH_MIDI_INPUT, Word(input), intptr_t{0}), 1); }
    t_midi_input* input;
};

}  // namespace

// Covers the third construction word: 0 follows the attached input, 1 to 16 fixes a channel, and
// values outside are clamped to 1 or 16. accepts then answers with the channel counted from 1, or
// 17 for every channel, so synth_channel 5 (counted from 0) gives 6.
TEST(MidiInput, ChannelWordSelectsOrFollowsTheSynthChannel) {
    struct Case {
        const char* construction;
        int synth_channel;
        bool synth_omni;
        int accepts_after_attach;
        int passed;  // the channel 0..15 whose note-on passes; -1: every channel
    };
    const Case cases[] = {
        {"44100 1024 0 in", 0, true, 17, -1},  // follows an omni synth: every channel
        {"44100 1024 0 in", 5, false, 6, 5},   // follows the synth's channel
        {"44100 1024 3 in", 5, true, 3, 2},
        {"44100 1024 40 in", 0, true, 16, 15},  // above 16: channel 16
        {"44100 1024 -4 in", 5, true, 1, 0},    // negative: channel 1, not following
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.construction);
        Rig g(create_midi_input(c.construction));
        ASSERT_NE(g.dut, nullptr);
        SynthMidi midi;
        midi_input_set_channel(midi.input, c.synth_channel);
        midi_input_set_omni(midi.input, c.synth_omni);
        // Each channel's note-on sits at the frame with the channel's own number, so the frames
        // that come out tell which channels passed; the status cannot, as passed notes are
        // rewritten to channel 1.
        for (int ch = 0; ch < 16; ++ch) midi.Add(static_cast<uint32_t>(ch), 0x90 | ch, 60, 100);
        midi.Add(20, 0xF8, 0);  // system real time passes whatever the channel
        midi.AttachTo(g.dut);
        EXPECT_EQ(g.dut->accepts(g.dut, ATTACH_MIDI_INPUT), c.accepts_after_attach);
        g.Chunk(64);
        std::vector<Ev> expected;
        for (int ch = 0; ch < 16; ++ch)
            if (c.passed < 0 || ch == c.passed) expected.push_back({ch, 0x90, 60, 100});
        expected.push_back({20, 0xF8, 0, 0});
        EXPECT_EQ(g.Heard(), expected);
    }
}

// The attached list covers a whole block and each chunk takes the part that falls in it: frame 300
// belongs to the second chunk, frames 256 to 511, at offset 44.
TEST(MidiInput, ChunksOfOneBlockTakeTheirOwnEvents) {
    Rig g(create_midi_input("44100 1024 0 in"));
    SynthMidi midi;
    midi.Add(10, 0x90, 60, 100);
    midi.Add(300, 0x80, 60, 0);
    midi.AttachTo(g.dut);
    g.Chunk(256);
    g.Chunk(256);
    EXPECT_EQ(g.Heard(), (std::vector<Ev>{{10, 0x90, 60, 100}, {300, 0x80, 60, 0}}));
    g.Chunk(256);  // no attach: the block's events are not repeated
    EXPECT_EQ(g.Heard().size(), 2u);
    // A module that was never attached has no list to read and must stay silent rather than fail.
    Rig unattached(create_midi_input("44100 1024 1 in"));
    unattached.Chunk(64);
    EXPECT_TRUE(unattached.Heard().empty());
}

TEST(MidiRawInput, PassesEveryChannelUnchangedChunkByChunk) {
    Rig g(create_midi_raw_input("44100 1024 raw"));
    ASSERT_NE(g.dut, nullptr);
    EXPECT_EQ(g.dut->accepts(g.dut, ATTACH_MIDI_INPUT), 1);
    SynthMidi midi;
    midi.Add(10, 0x93, 60, 100);
    midi.Add(300, 0xB7, 7, 90);
    midi.AttachTo(g.dut);
    g.Chunk(256);
    g.Chunk(256);
    EXPECT_EQ(g.Heard(), (std::vector<Ev>{{10, 0x93, 60, 100}, {300, 0xB7, 7, 90}}));
    // Clearing before the second attach gives an empty block, so the count stays at 2; events kept
    // from the first list would raise it.
    midi_input_clear(midi.input);
    midi.AttachTo(g.dut);  // a new block replaces the list
    g.Chunk(256);
    EXPECT_EQ(g.Heard().size(), 2u);
}

// Sounding notes are tracked per channel and key. A second note-on for a sounding key first gets a
// note-off in the same frame, with velocity 64 and tag 1. The order within frame 5 matters, since
// a note-off after the new note-on would end it.
TEST(MidiPreparedInput, ReleasesARepeatedKeyFirstAndDropsStrayNoteOffs) {
    Rig g(create_midi_prepared_input("44100 1024 prep"));
    SynthMidi midi;
    midi.Add(0, 0x91, 60, 100);
    midi.Add(5, 0x91, 60, 90);
    midi.Add(6, 0x90, 60, 80);  // another channel is another key
    midi.Add(7, 0x81, 61, 0);   // never sounded
    midi.Add(8, 0x81, 60, 0);
    midi.Add(9, 0x81, 60, 0);   // already released
    midi.AttachTo(g.dut);
    g.Chunk(64);
    EXPECT_EQ(g.Heard(), (std::vector<Ev>{{0, 0x91, 60, 100},
                                           {5, 0x81, 60, 64, 1},
                                           {5, 0x91, 60, 90},
                                           {6, 0x90, 60, 80},
                                           {8, 0x81, 60, 0}}));
}

// The counter for key 60 goes 1, 2, 1, 0 over frames 0 to 3. A note-on that finds it above 0
// releases and restarts the note, both tagged 1; a note-off passes only when it brings the counter
// to 0, and one arriving at 0 is dropped.
TEST(MidiChannelSelector, AllChannelsShareOneCounterPerKey) {
    Rig g(create_midi_channel_selector("44100 1024 sel"));
    ASSERT_NE(g.dut, nullptr);
    g.Send(0, 0x90, 60, 100);
    g.Send(1, 0x91, 60, 90);
    g.Send(2, 0x80, 60, 0);  // swallowed: the key still sounds from channel 2
    g.Send(3, 0x81, 60, 0);
    g.Send(4, 0x81, 60, 0);  // stray
    g.Send(5, 0xE3, 0, 70);  // other channel messages go out on channel 1
    g.Chunk(64);
    EXPECT_EQ(g.Heard(), (std::vector<Ev>{{0, 0x90, 60, 100},
                                           {1, 0x80, 60, 64, 1},
                                           {1, 0x90, 60, 90, 1},
                                           {3, 0x80, 60, 0},
                                           {5, 0xE0, 0, 70}}));
}

TEST(MidiChannelSelector, SelectedChannelPassesAsChannelOneAfterAnAllNotesOff) {
    Rig g(create_midi_channel_selector("44100 1024 sel"));
    // Parameter 2 picks the channel counted from 1, with 0 for all, so 2.0 lets status 0x91
    // through as 0x90. The change puts controller 123, tagged 2, on the first frame of the next
    // chunk, ahead of the events that pass.
    g.Deliver(2, 2.0f);
    g.Send(0, 0x90, 60, 100);  // channel 1: dropped
    g.Send(1, 0x91, 62, 100);
    // For status 0xF0 the channel is in the low four bits of data1, counted from 0: 0x80 is
    // channel 1 and is dropped, 0x81 is channel 2 and leaves as 0x80.
    g.Send(2, 0xF0, 0x80 | 0, 5);  // channel-addressed system events follow the channel
    g.Send(3, 0xF0, 0x80 | 1, 6);
    g.Send(4, 0xF8, 0);
    g.Chunk(64);
    EXPECT_EQ(g.Heard(), (std::vector<Ev>{{0, 0xB0, 123, 0, 2},
                                           {1, 0x90, 62, 100},
                                           {3, 0xF0, 0x80, 6},
                                           {4, 0xF8, 0, 0}}));
    g.ClearHeard();
    g.Chunk(64);  // the all-notes-off is sent once per change
    EXPECT_TRUE(g.Heard().empty());
    g.Deliver(2, 0.0f);  // back to every channel: nothing is sent
    g.Chunk(64);
    EXPECT_TRUE(g.Heard().empty());
}

// Pedal messages are consumed, not forwarded. The note-off at frame 20 is held back and sent at
// frame 30 when the pedal lifts, with velocity 64; key 62 is still down then, so it gets none. A
// strike on an already sounding key is preceded by its own note-off.
TEST(MidiDamperPedal, PedalHoldsNotesUntilReleased) {
    Rig g(create_midi_damper_pedal("44100 1024 damper"));
    ASSERT_NE(g.dut, nullptr);
    g.Send(0, 0x90, 60, 100);
    g.Send(10, 0xB0, 64, 127);
    g.Send(20, 0x80, 60, 0);
    g.Send(25, 0x90, 62, 90);  // struck under the pedal: tagged
    g.Send(26, 0x90, 62, 95);  // struck again while sounding
    g.Send(30, 0xB0, 64, 0);
    g.Send(31, 0x82, 60, 0);   // never sounded on channel 3
    g.Chunk(64);
    EXPECT_EQ(g.Heard(), (std::vector<Ev>{{0, 0x90, 60, 100},
                                           {25, 0x90, 62, 90, 1},
                                           {26, 0x80, 62, 64, 1},
                                           {26, 0x90, 62, 95, 1},
                                           {30, 0x80, 60, 64}}));
}

// The note-offs cover only the controller's channel, run in key order rather than strike order (60
// before 64), and come before the controller itself, which is passed on. The other controller just
// passes, and a note-off for a key without a held flag, 59 here, is dropped.
TEST(MidiAllNotesOff, AnswersItsControllerWithNoteOffsForHeldKeys) {
    struct Case {
        t_module* (*factory)(const char*);
        int answered;
        int ignored;
        int tag;
    };
    const Case cases[] = {
        {create_midi_all_notes_off, 123, 120, 0},
        {create_midi_all_sound_off, 120, 123, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answered);
        Rig g(c.factory("44100 1024 off"));
        ASSERT_NE(g.dut, nullptr);
        g.Send(0, 0x91, 64, 100);
        g.Send(1, 0x91, 60, 100);
        g.Send(2, 0x90, 61, 100);  // another channel
        g.Send(3, 0x81, 59, 0);    // never held
        g.Send(4, 0xB1, c.ignored, 0);
        g.Send(5, 0xB1, c.answered, 0);
        g.Send(6, 0x81, 60, 0);  // the held flags stay set, so the key's own note-off passes
        g.Chunk(64);
        EXPECT_EQ(g.Heard(), (std::vector<Ev>{{0, 0x91, 64, 100},
                                               {1, 0x91, 60, 100},
                                               {2, 0x90, 61, 100},
                                               {4, 0xB1, c.ignored, 0},
                                               {5, 0x81, 60, 64, c.tag},
                                               {5, 0x81, 64, 64, c.tag},
                                               {5, 0xB1, c.answered, 0},
                                               {6, 0x81, 60, 0}}));
    }
}

}  // namespace keyboard_test
