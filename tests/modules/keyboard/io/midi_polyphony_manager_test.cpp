// midi_polyphony_manager: voice choice, stealing, legato and time-saver wake-ups.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/module_rig.h"
#include "modular/time_saver.h"
#include "modules/keyboard/keyboard_io_factories.h"

namespace keyboard_test {

using Ev = xj3test::OutEvent;
using xj3test::Rig;

namespace {

enum { kRoundRobin = 0, kSmart = 1, kGlitchAvoider = 2 };

struct Manager : Rig {
    Manager(int polyphony, int rule) : Rig(create_midi_polyphony_manager("44100 1024 poly")) {
        Deliver(1, static_cast<float>(polyphony));
        Deliver(2, static_cast<float>(rule));
    }
    void On(uint32_t frame, int key, int velocity = 100) { Send(frame, 0x90, key, velocity); }
    void Off(uint32_t frame, int key, int velocity = 0) { Send(frame, 0x80, key, velocity); }
    // The voice (0-based) whose output carries a note-on of the key, or -1.
    int VoiceOf(int key, int64_t from = 0) const {
        for (int v = 0; v < 128; ++v)
            for (const Ev& e : Heard(v + 1))
                if (e.status == 0x90 && e.data1 == key && e.frame >= from) return v;
        return -1;
    }
};

}  // namespace

TEST(MidiPolyphonyManager, RoundRobinStealsInTurn) {
    Manager g(4, kRoundRobin);
    ASSERT_NE(g.dut, nullptr);
    EXPECT_EQ(g.dut->n_outputs, 128);
    const int keys[] = {60, 62, 64, 65, 67};
    for (uint32_t i = 0; i < 5; ++i) g.On(i, keys[i]);
    g.Chunk(64);
    EXPECT_EQ(g.Heard(1), (std::vector<Ev>{{0, 0x90, 60, 100}, {4, 0x80, 60, 0}, {5, 0x90, 67, 100}}));
    EXPECT_EQ(g.Heard(2), (std::vector<Ev>{{1, 0x90, 62, 100}}));
    EXPECT_EQ(g.Heard(3), (std::vector<Ev>{{2, 0x90, 64, 100}}));
    EXPECT_EQ(g.Heard(4), (std::vector<Ev>{{3, 0x90, 65, 100}}));
    EXPECT_TRUE(g.Heard(5).empty());
}

TEST(MidiPolyphonyManager, ReStruckKeyByRule) {
    struct Case {
        int rule;
        int voice;  // of the key's second note
    };
    const Case cases[] = {
        {kRoundRobin, 1},
        {kSmart, 0},          // a re-struck key stays on its voice
        {kGlitchAvoider, 1},  // another free voice, whose last event is older
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        Manager g(8, kRoundRobin);
        g.On(0, 60);
        g.Off(1, 60);
        g.Chunk(64);
        g.Deliver(2, static_cast<float>(c.rule));  // a new rule applies from the next note-on
        g.On(2, 60);
        g.Chunk(64);
        EXPECT_EQ(g.VoiceOf(60, 64), c.voice);
    }
}

TEST(MidiPolyphonyManager, GlitchAvoiderReusesAKeysVoicesWhenSeveralHaveIt) {
    Manager g(4, kRoundRobin);
    g.On(0, 60);
    g.On(1, 60);  // voices 0 and 1 both sound key 60
    g.Chunk(64);
    g.Deliver(2, kGlitchAvoider);
    g.On(0, 60);  // two voices have the key, both sounding: the older one is re-struck
    g.Chunk(64);
    EXPECT_EQ(g.Heard(1).back(), (Ev{65, 0x90, 60, 100}));
    EXPECT_EQ(g.Heard(1)[1], (Ev{64, 0x80, 60, 0}));
    g.Off(0, 60);  // ends the key on both voices
    g.Chunk(64);
    EXPECT_EQ(g.Heard(2).back(), (Ev{128, 0x80, 60, 64}));
    g.On(0, 60);  // both inactive now: the older one
    g.Chunk(64);
    EXPECT_EQ(g.VoiceOf(60, 192), 0);
}

TEST(MidiPolyphonyManager, NoteOnAfterANoteOffOfTheSameFrameMovesOneFrameLater) {
    Manager g(8, kSmart);
    g.On(0, 60);
    g.Off(10, 60);
    g.On(10, 60, 90);
    g.On(63, 62);
    g.Off(63, 62);
    g.On(63, 62);  // lands on the next chunk's first frame
    g.Chunk(64);
    g.Chunk(64);
    EXPECT_EQ(g.Heard(1), (std::vector<Ev>{{0, 0x90, 60, 100}, {10, 0x80, 60, 64}, {11, 0x90, 60, 90}}));
    EXPECT_EQ(g.Heard(2), (std::vector<Ev>{{63, 0x90, 62, 100}, {63, 0x80, 62, 64}, {64, 0x90, 62, 100}}));
}

TEST(MidiPolyphonyManager, NoteOffVelocity) {
    struct Case {
        int status;
        int velocity;
        int sent;
    };
    const Case cases[] = {{0x80, 0, 64}, {0x80, 30, 30}, {0x80, 64, 64}, {0x90, 0, 64}};
    for (const Case& c : cases) {
        Manager g(8, kSmart);
        g.On(0, 60);
        g.Send(5, c.status, 60, c.velocity);
        g.Chunk(64);
        EXPECT_EQ(g.Heard(1).back(), (Ev{5, 0x80, 60, c.sent})) << c.status << " " << c.velocity;
    }
}

TEST(MidiPolyphonyManager, SingleVoicePlaysLegatoFromANoteStack) {
    Manager g(1, kSmart);
    g.On(0, 60, 100);
    g.On(10, 64, 80);
    g.On(15, 67, 70);
    g.Off(16, 60);  // not the current key: only forgotten
    g.Off(20, 67);  // back to the latest key still down, with the last velocity
    g.Off(30, 64);
    g.Send(40, 0xA0, 64, 50);  // pressure only while a key sounds
    g.Chunk(64);
    EXPECT_EQ(g.Heard(1), (std::vector<Ev>{{0, 0x90, 60, 100},
                                           {10, 0x80, 60, 64},
                                           {11, 0x90, 64, 80},
                                           {15, 0x80, 64, 64},
                                           {16, 0x90, 67, 70},
                                           {20, 0x80, 67, 64},
                                           {20, 0x90, 64, 70},
                                           {30, 0x80, 64, 64}}));
    EXPECT_TRUE(g.Heard(2).empty());
}

TEST(MidiPolyphonyManager, PolyphonyChangeReleasesEveryVoiceAtTheNextBlockStart) {
    Manager g(8, kSmart);
    g.On(0, 60);
    g.On(1, 62);
    g.On(2, 64);
    g.Chunk(64);
    g.Deliver(1, 4.0f);
    g.Chunk(64);
    for (int v = 0; v < 3; ++v) EXPECT_EQ(g.Heard(v + 1).back(), (Ev{64, 0x80, 60 + 2 * v, 64}));
    g.Deliver(2, kRoundRobin);  // a rule change releases nothing
    g.On(0, 70);
    g.Chunk(64);
    g.Deliver(2, kSmart);
    g.Chunk(64);
    EXPECT_EQ(g.Heard(1).back(), (Ev{128, 0x90, 70, 100}));
}

TEST(MidiPolyphonyManager, ChannelOneOnlyAndMessagesReachTheVoicesInUse) {
    Manager g(3, kSmart);
    g.On(0, 60);
    g.On(1, 62);
    g.Send(2, 0x91, 64, 100);  // channel 2
    g.Send(3, 0xF8, 0);
    g.Send(4, 0xB0, 1, 50);   // to every voice in use
    g.Send(5, 0xA0, 62, 40);  // to the voice with the key
    g.Chunk(64);
    EXPECT_EQ(g.Heard(1), (std::vector<Ev>{{0, 0x90, 60, 100}, {4, 0xB0, 1, 50}}));
    EXPECT_EQ(g.Heard(2), (std::vector<Ev>{{1, 0x90, 62, 100}, {4, 0xB0, 1, 50}, {5, 0xA0, 62, 40}}));
    EXPECT_EQ(g.Heard(3), (std::vector<Ev>{{4, 0xB0, 1, 50}}));
    EXPECT_TRUE(g.Heard(4).empty());
}

TEST(MidiPolyphonyManager, StartingANoteWakesTheVoicesTimeSaverGroup) {
    Manager g(4, kRoundRobin);
    time_saver_set groups{};
    ASSERT_TRUE(time_saver_set_init(&groups, 2, 100, 0.001f));
    EXPECT_EQ(g.dut->accepts(g.dut, ATTACH_POLY_TIME_SAVERS), 1);
    EXPECT_EQ(g.dut->accepts(g.dut, ATTACH_MIDI_INPUT), 0);
    EXPECT_EQ(g.dut->attach(g.dut, ATTACH_POLY_TIME_SAVERS, reinterpret_cast<intptr_t>(&groups)), 1);
    g.On(0, 60);
    g.On(1, 62);
    g.On(2, 64);  // voice 2 has no group
    g.Chunk(64);
    EXPECT_TRUE(groups.groups[0].active && groups.groups[1].active);
    EXPECT_EQ(groups.groups[1].counter, 100);
    time_saver_set_free(&groups);
}

}  // namespace keyboard_test
