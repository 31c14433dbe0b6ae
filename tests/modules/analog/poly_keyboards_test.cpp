// The polyphonic MIDI keyboards (polyvkey, polykey) and the channel binding
// every MIDI-reading record of the family shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "modular/param_message.h"
#include "modular/time_saver.h"
#include "modules/analog/analog_factories.h"
#include "tests/modules/analog/midi_rig.h"
#include "tests/support/record_state.h"

namespace analog_test {

namespace {

constexpr int kFloat = PARAM_OLD_SCHOOL_FLOAT;

// polyvkey voice v: gate, pitch, velocity.
int Gate(int v) { return 3 * v + 1; }
int Pitch(int v) { return 3 * v + 2; }
int Velocity(int v) { return 3 * v + 3; }

t_module* Polyvkey(int voices = 2, float bend_range = 1.0f, int channel = 0) {
    const std::string text = "44100 1024 " + std::to_string(bend_range) + " " + std::to_string(channel) + " " +
                             std::to_string(voices) + " kb";
    return create_polyvkey(text.c_str());
}

// ---- channel binding -----------------------------------------------------------------------

TEST(MidiChannelBinding, ConstructionWordsChooseAFixedOrAFollowingChannel) {
    struct Case {
        const char* words;   // "rate second channel"
        int before;          // accepts(0) before the first attach
        int after;           // after attaching an input on MIDI channel 5
        int after_omni;      // after the input switched to omni
    };
    const Case cases[] = {
        {"44100 1024 0", 1, 5, 17},  // follows the input
        {"44100 1024 1", 1, 5, 17},  // the graph's second word: 1 follows as well
        {"44100 1 1", 1, 1, 1},      // second word 1: MIDI channel 1 itself
        {"44100 1024 2", 2, 2, 2},
        {"44100 1024 17", 17, 17, 17},  // the omni tracker
        {"44100 1024 40", 17, 17, 17},  // limited
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        testing::internal::CaptureStderr();
        MidiRig r(create_mod_wheel((std::string(c.words) + " w").c_str()));
        testing::internal::GetCapturedStderr();
        ASSERT_NE(r.dut(), nullptr);
        t_module* m = r.dut();
        EXPECT_EQ(m->accepts(m, ATTACH_MIDI_INPUT), c.before);
        EXPECT_EQ(m->accepts(m, ATTACH_AUDIO_INPUT), 0);
        midi_input_set_channel(r.midi, 4);
        r.Play(16);
        EXPECT_EQ(m->accepts(m, ATTACH_MIDI_INPUT), c.after);
        EXPECT_EQ(m->aux_query_2(m), c.after);
        midi_input_set_omni(r.midi, true);
        r.Play(16);  // picked up at the next block
        EXPECT_EQ(m->aux_query_2(m), c.after_omni);
    }
}

TEST(MidiChannelBinding, SettingTheChannelMovesOneTrackerUse) {
    MidiRig r(create_breath_ctrl("44100 1024 3 b"));
    t_module* m = r.dut();
    r.Acquire();
    r.Play(16);
    const uint32_t on_three = r.midi->users[2];
    EXPECT_EQ(m->aux_query_1(m, 3), 0);  // the number it has: nothing moves
    EXPECT_EQ(r.midi->users[2], on_three);
    m->aux_query_1(m, 9);
    EXPECT_EQ(m->aux_query_2(m), 9);
    EXPECT_EQ(r.midi->users[2], on_three - 1);
    EXPECT_EQ(r.midi->users[8], 1u);
    ASSERT_NE(r.midi->trackers[8], nullptr);
    // It now reads channel 9 and nothing else.
    r.Control(r.rig.now, 2, 127, 2);
    r.Control(r.rig.now, 2, 64, 8);
    r.Play(2000);
    EXPECT_NEAR(r.Out(1).back(), 64.0f / 127.0f, 1e-6f);
}

TEST(MidiChannelBinding, AFollowingRecordGivenAChannelKeepsItAndMovesTheUseItWasCounted) {
    MidiRig r(create_breath_ctrl("44100 1024 0 b"));  // follows the input
    t_module* m = r.dut();
    midi_input_set_omni(r.midi, true);
    r.Acquire();  // the engine counts the tracker accepts names before the first attach: index 0
    midi_input_acquire_channel(r.midi, kMidiOmniTracker);  // another reader of the omni tracker
    r.Play(16);
    ASSERT_EQ(m->aux_query_2(m), 17);
    const uint32_t omni_users = r.midi->users[kMidiOmniTracker];
    const uint32_t first_users = r.midi->users[0];
    m->aux_query_1(m, 9);
    // The use moves from the counted tracker, never from the omni tracker it was reading.
    EXPECT_EQ(r.midi->users[kMidiOmniTracker], omni_users);
    EXPECT_EQ(r.midi->users[0], first_users - 1);
    EXPECT_EQ(r.midi->users[8], 1u);
    // The choice lasts: the attaches of later blocks no longer follow the input.
    r.Control(r.rig.now, 2, 127, 0);
    r.Control(r.rig.now, 2, 64, 8);
    r.Play(2000);
    EXPECT_EQ(m->aux_query_2(m), 9);
    EXPECT_NEAR(r.Out(1).back(), 64.0f / 127.0f, 1e-6f);
}

// ---- polyvkey and polykey ------------------------------------------------------------------------

TEST(Polyvkey, FirstNoteHoldsTheGateLowFor16SamplesWhilePitchAndVelocityChangeAtOnce) {
    MidiRig r(Polyvkey());
    r.Note(100, 72, 64);
    r.Note(200, 65, 90);  // on and off at one frame: applied in that order
    r.Off(200, 65);
    r.Play(512);
    EXPECT_NEAR(r.Out(Pitch(1))[200], 5.0f / 12.0f, 1e-6f);
    EXPECT_EQ(*std::max_element(r.Out(Gate(1)).begin(), r.Out(Gate(1)).end()), 0.0f);
    const auto& gate = r.Out(Gate(0));
    EXPECT_EQ(r.Out(Pitch(0))[99], 0.0f);
    EXPECT_EQ(r.Out(Pitch(0))[100], 1.0f);
    EXPECT_EQ(r.Out(Velocity(0))[100], 0.5f);
    for (int j = 100; j < 116; ++j) EXPECT_EQ(gate[j], 0.0f) << j;
    EXPECT_EQ(gate[116], 1.0f);
}

TEST(Polyvkey, StretchAndVelocityCurveShapePitchAndVelocity) {
    struct Case {
        float stretch_x, curve_x;
        int key, velocity;
        float pitch, level;
    };
    const Case cases[] = {
        {64, 64, 60, 127, 0.0f, 0.9921875f},  // velocity 127 is not quite 1
        {64, 64, 72, 64, 1.0f, 0.5f},
        {0, 0, 72, 1, 0.98f, 1.0f},           // curve 0: every velocity gives 1
        {0, 128, 48, 64, -0.98f, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        MidiRig r(Polyvkey());
        r.rig.Deliver(2, c.stretch_x, kFloat);
        r.rig.Deliver(4, c.curve_x, kFloat);
        r.Note(0, c.key, c.velocity);
        r.Play(64);
        EXPECT_NEAR(r.Out(Pitch(0))[40], c.pitch, 1e-6f);
        EXPECT_NEAR(r.Out(Velocity(0))[40], c.level, 1e-6f);
    }
}

TEST(Polyvkey, KeysKeepTheirVoiceAndANewKeyStealsTheLeastRecentlyUsed) {
    MidiRig r(Polyvkey(2));
    r.rig.Deliver(3, 127, kFloat);  // random error: a retrigger draws a new one
    r.Note(0, 60, 100);
    r.Note(10, 64, 100);
    r.Note(100, 64, 50);  // re-struck: its own voice, a new gap, error and velocity
    r.Off(200, 50);       // a key without a voice changes nothing
    r.Note(300, 67, 100);  // both held: steals voice 0, the least recently used
    r.Play(512);
    const auto& p1 = r.Out(Pitch(1));
    EXPECT_NE(p1[100], p1[99]);
    EXPECT_NEAR(p1[100], 4.0f / 12.0f, 0.021f);
    EXPECT_FLOAT_EQ(r.Out(Velocity(1))[100], 50.0f / 128.0f);
    EXPECT_EQ(r.Out(Gate(1))[115], 0.0f);
    EXPECT_EQ(r.Out(Gate(1))[116], 1.0f);
    EXPECT_EQ(r.Out(Gate(0))[299], 1.0f);
    EXPECT_EQ(r.Out(Gate(0))[300], 0.0f);
    EXPECT_NEAR(r.Out(Pitch(0))[300], 7.0f / 12.0f, 0.021f);
    EXPECT_EQ(r.Out(Gate(1))[300], 1.0f);
}

TEST(Polyvkey, BendCoversSixtyFourPercentOfTheRemainingWayPer512SampleChunk) {
    MidiRig r(Polyvkey(2, 0.5f));
    r.Note(0, 60, 100);
    r.Bend(0, 16383);
    r.Play(3 * 512);
    const float target = 0.5f * 8191.0f / 8192.0f;
    const auto& pitch = r.Out(Pitch(0));
    EXPECT_NEAR(pitch[0], 0.0f, 1e-7f);
    EXPECT_NEAR(pitch[512], 0.64f * target, 1e-5f);
    EXPECT_NEAR(pitch[1024], (0.64f + 0.36f * 0.64f) * target, 1e-5f);
    EXPECT_NEAR(r.Out(Pitch(1))[1024], (0.64f + 0.36f * 0.64f) * target, 1e-5f);  // idle voices too
    EXPECT_EQ(r.Out(Gate(0))[1024], 1.0f);                                     // gates carry no bend
    // Back at rest the offset glides home and then stops being added.
    r.Bend(r.rig.now, 8192);
    r.Play(60 * 512);
    EXPECT_EQ(r.Out(Pitch(0)).back(), 0.0f);
    r.Bend(r.rig.now, 0);
    r.Play(40 * 512);
    EXPECT_NEAR(r.Out(Pitch(0)).back(), -0.5f, 1e-5f);
}

TEST(Polyvkey, AllNotesOffSilencesEveryChunkOfItsBlockAndResetActsAtTheNextChunk) {
    MidiRig r(Polyvkey(1));
    r.Note(10, 60, 100);
    r.Control(300, 123, 0);
    r.Play(512, 512, 128);
    const auto& gate = r.Out(Gate(0));
    EXPECT_EQ(gate[127], 1.0f);
    EXPECT_EQ(gate[128], 0.0f);  // a later chunk of the block, before the controller's frame
    r.Note(600, 62, 100);
    r.Play(512);
    EXPECT_EQ(r.Out(Gate(0))[1000], 1.0f);
    r.dut()->reset(r.dut());
    r.Play(8);
    EXPECT_EQ(r.Out(Gate(0)).back(), 0.0f);
}

TEST(Polyvkey, WithoutAnInputEveryOutputIsSilent) {
    MidiRig r(Polyvkey());
    r.attached = false;
    r.Note(0, 72, 100);
    r.Play(64);
    for (int o = 1; o <= 6; ++o) EXPECT_EQ(r.Out(o)[63], 0.0f) << o;
}

TEST(Polyvkey, ParametersReadBackAndTheStateTextKeepsThem) {
    MidiRig r(Polyvkey());
    struct Case {
        int id;
        float x;
        float read;
    };
    for (const Case& c : {Case{2, 0, 0}, Case{2, 127, 127}, Case{2, 64, 64}, Case{3, 127, 127}, Case{4, 100, 100}}) {
        r.rig.Deliver(c.id, c.x, kFloat);
        EXPECT_EQ(r.rig.Get(c.id), c.read) << c.id << " " << c.x;
    }
    r.rig.Deliver(3, NAN, kFloat);  // ignored: the pitch output stays finite
    EXPECT_EQ(r.rig.Get(3), 127);
    bool found = true;
    r.rig.Get(5, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(xj3test::SaveBody(r.dut()),
              "   stretch           1\n"
              "   error             0.02\n"
              "   velocity_curve    1.5625\n");
    r.dut()->saved = 1;
    xj3test::LoadBody(r.dut(), "stretch 0.98 unknown 3 error x velocity_curve 2");
    EXPECT_EQ(r.rig.Get(2), 0);
    EXPECT_EQ(r.rig.Get(3), 0);  // no number reads as 0
    EXPECT_EQ(r.rig.Get(4), 128);
    EXPECT_TRUE(r.rig.writer.Posted(4));
}

TEST(Polyvkey, ANoteOnWakesItsVoicesTimeSaverGroup) {
    for (t_module* (*create)(const char*) : {create_polyvkey, create_itpolyvkey}) {
        MidiRig r(create("44100 1024 1 0 3 kb"));
        time_saver_set savers{};
        ASSERT_TRUE(time_saver_set_init(&savers, 2, 100, 0.001f));  // fewer groups than voices
        t_module* m = r.dut();
        EXPECT_EQ(m->accepts(m, ATTACH_POLY_TIME_SAVERS), 0);  // taken without being announced
        EXPECT_EQ(m->attach(m, ATTACH_POLY_TIME_SAVERS, reinterpret_cast<intptr_t>(&savers)), 1);
        EXPECT_EQ(m->attach(m, ATTACH_AUDIO_INPUT, intptr_t{0}), 0);
        r.Note(0, 60, 100);
        r.Off(10, 60);
        r.Note(20, 62, 100);
        r.Note(30, 64, 100);  // voice 2: beyond the groups
        r.Play(64);
        EXPECT_EQ(savers.groups[0].active, 1);
        EXPECT_EQ(savers.groups[1].active, 1);
        EXPECT_EQ(savers.groups[1].counter, 100);
        time_saver_set_free(&savers);
    }
}

TEST(Polykey, HasTwoOutputsPerVoiceAndNoVelocityCurve) {
    MidiRig r(create_polykey("44100 1024 1 0 3 k"));
    ASSERT_EQ(r.dut()->n_outputs, 6);
    r.Note(0, 67, 10);
    r.Note(0, 72, 10);
    r.Play(64);
    EXPECT_EQ(r.Out(1)[20], 1.0f);
    EXPECT_NEAR(r.Out(2)[20], 7.0f / 12.0f, 1e-6f);
    EXPECT_EQ(r.Out(3)[20], 1.0f);            // voice 1's gate ...
    EXPECT_NEAR(r.Out(4)[20], 1.0f, 1e-6f);  // ... and pitch
    bool found = true;
    r.rig.Get(4, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(xj3test::SaveBody(r.dut()).find("velocity_curve"), std::string::npos);
}

TEST(Polyvkey, MalformedOrOutOfRangeConstructionIsRefusedOrLimitedWithAMessage) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(create_polyvkey("44100 1024 x 0 2 kb"), nullptr);
    t_module* m = create_polyvkey("44100 1024 1 0 99 kb");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR create_polyvkey: malformed construction text"), std::string::npos) << err;
    EXPECT_NE(err.find("using 32"), std::string::npos) << err;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->n_outputs, 96);
    module_free(m);
}

}  // namespace

}  // namespace analog_test
