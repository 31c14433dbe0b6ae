/*
 * Drives the logic gates, the toggle, the on/off switches and the audio input, output and recorder
 * modules through the rig. Samples go in with Fill, In or an input function and are processed
 * either one at a time by tick or in chunks by Run and Play. Gates and toggle must give the same
 * result both ways, while the length of a switch ramp in samples depends on the way it is run.
 * Messages and state texts change the settings, and the rig's writer records what a module posts
 * in return.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "modular/audio_in_source.h"
#include "modular/param_message.h"
#include "modules/analog/analog_factories.h"
#include "tests/support/module_rig.h"

namespace analog_test {

namespace {

using xj3test::Rig;

// ---- logic ----

TEST(Logic, GatesFollowTheThresholdInTickAndProcess) {
    struct Case {
        t_module* (*create)(const char*);
        const char* recorded;
        float a, b, expected;
    };
    // An input of exactly 0.1 counts as low for and, or and not. For xor it counts as neither low
    // nor high: the output is 0 if both inputs are below 0.1 or both above it, so 0.1 paired with
    // 0.5 still gives 1. The less gate compares the two inputs with each other and uses no
    // threshold.
    const Case cases[] = {
        {create_logical_and, "logical_and", 0.1f, 1.0f, 0.0f},
        {create_logical_and, "logical_and", 0.1000001f, 1.0f, 1.0f},
        {create_logical_nand, "logical_nand", 1.0f, 1.0f, 0.0f},
        {create_logical_nand, "logical_nand", 1.0f, 0.0f, 1.0f},
        {create_logical_or, "logical_or", 0.1f, 0.1f, 0.0f},
        {create_logical_or, "logical_or", 0.0f, 0.5f, 1.0f},
        {create_logical_nor, "logical_nor", 0.0f, 0.0f, 1.0f},
        {create_logical_nor, "logical_nor", 0.0f, 1.0f, 0.0f},
        {create_logical_xor, "logical_xor", 0.1f, 0.0f, 1.0f},
        {create_logical_xor, "logical_xor", 0.1f, 0.5f, 1.0f},
        {create_logical_xor, "logical_xor", 0.05f, 0.0f, 0.0f},
        {create_logical_xor, "logical_xor", 0.5f, 0.7f, 0.0f},
        {create_logical_less, "logical_less", 0.3f, 0.3f, 0.0f},
        {create_logical_less, "logical_less", -1.0f, -0.5f, 1.0f},
        {create_logical_not, "logical_not", 0.1f, 0.0f, 1.0f},
        {create_logical_not, "logical_not", 0.2f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.recorded) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
        Rig r(c.create("44100 1024 gate"));
        ASSERT_NE(r.dut, nullptr);
        EXPECT_STREQ(r.dut->type_key, c.recorded);
        r.Fill(1, c.a);
        r.Fill(2, c.b);
        r.Run(64);
        EXPECT_EQ(r.Out()[0], c.expected);
        EXPECT_EQ(r.Out()[63], c.expected);
        // A value no gate produces, so the check after the tick can't pass on what Run left in the
        // buffer.
        r.Out()[0] = -7.0f;
        r.dut->tick(r.dut);
        EXPECT_EQ(r.Out()[0], c.expected);
    }
}

// Trigger on input 1, reset on input 2; the output after each sample.
std::vector<float> ToggleRun(const std::vector<float>& trigger, const std::vector<float>& reset) {
    // One tick per sample makes the state after each input visible. Both vectors must have the
    // same length, as the trigger's size sets the loop.
    Rig r(create_toggle("44100 1024 t"));
    std::vector<float> out;
    for (size_t j = 0; j < trigger.size(); ++j) {
        r.In(1)[0] = trigger[j];
        r.In(2)[0] = reset[j];
        r.dut->tick(r.dut);
        out.push_back(r.Out()[0]);
    }
    return out;
}

// In the last sequence the reset's edge at the third sample clears the output, the trigger edge at
// the fourth sets it to 1 although the reset is still high, and the one at the sixth returns it to
// 0.
TEST(Logic, ToggleFlipsOnLeadingEdgesOnly) {
    // Held high: one flip. Back to exactly 0.1: not re-armed. Down to 0.05: re-armed.
    EXPECT_EQ(ToggleRun({1, 1, 1, 0.1f, 1, 0.05f, 1}, {0, 0, 0, 0, 0, 0, 0}),
              (std::vector<float>{1, 1, 1, 1, 1, 1, 0}));
    // Reset and trigger rising together: reset first, then the flip.
    EXPECT_EQ(ToggleRun({0, 1, 1}, {0, 1, 1}), (std::vector<float>{0, 1, 1}));
    // The reset clears on its edge only; while it stays high, edges flip again.
    EXPECT_EQ(ToggleRun({1, 0, 0, 1, 0, 1}, {0, 0, 1, 1, 1, 1}), (std::vector<float>{1, 1, 0, 1, 1, 0}));
    Rig r(create_toggle("44100 1024 t"));
    ASSERT_NE(r.dut, nullptr);
    EXPECT_STREQ(r.dut->type_key, "toggle");
}

TEST(Logic, ToggleGivesTheSameOutputInAnyChunking) {
    // The trigger is high for 37 frames out of 111 and the reset for 5 out of 701. Neither period
    // fits a chunk of 512 or 100 frames, so the edges fall at changing places within the chunks.
    auto trigger = [](int64_t f) { return (f / 37) % 3 == 0 ? 1.0f : 0.0f; };
    auto reset = [](int64_t f) { return (f % 701) < 5 ? 1.0f : 0.0f; };
    std::vector<float> reference;
    for (int32_t chunk : {512, 100, 1}) {
        SCOPED_TRACE(chunk);
        Rig r(create_toggle("44100 1024 t"), chunk);
        r.input_fn[1] = trigger;
        r.input_fn[2] = reset;
        r.Play(3000);
        if (reference.empty()) {
            reference = r.Played();
            // Equal outputs would prove little if the toggle had stayed at 0 throughout.
            EXPECT_NE(std::count(reference.begin(), reference.end(), 1.0f), 0);
        } else {
            EXPECT_EQ(r.Played(), reference);
        }
    }
}

// ---- on/off switches ----

int FirstAtUnity(const std::vector<float>& out) {
    // Returns a position counted from 1, so that the result reads as a number of samples, or -1 if
    // unity is never reached. The test is for exactly 1, which a ramp has to land on.
    for (size_t j = 0; j < out.size(); ++j)
        if (out[j] == 1.0f) return static_cast<int>(j) + 1;
    return -1;
}

TEST(OnOff, RampsOverFourThousandStepsInTicksAndChunks) {
    {
        Rig r(create_on_off("44100 1024 sw"));
        ASSERT_NE(r.dut, nullptr);
        r.Fill(1, 1.0f);
        // Ticks once before any message, so the ramp below starts from a known gain of 0.
        r.dut->tick(r.dut);
        EXPECT_EQ(r.Out()[0], 0.0f);  // a new switch is off
        r.Deliver(1, 1.0f, PARAM_OLD_SCHOOL_FLOAT);
        std::vector<float> out;
        for (int j = 0; j < 4100; ++j) {
            r.dut->tick(r.dut);
            out.push_back(r.Out()[0]);
        }
        EXPECT_FLOAT_EQ(out[0], 1.0f / 4000);
        EXPECT_EQ(FirstAtUnity(out), 4000);
    }
    {
        Rig r(create_on_off("44100 1024 sw"));
        r.input_fn[1] = [](int64_t) { return 1.0f; };
        r.Deliver(1, 1.0f, PARAM_OLD_SCHOOL_FLOAT);
        r.Play(5120);
        // 3993 is seven short of 4000, one for each chunk completed before that sample.
        EXPECT_EQ(FirstAtUnity(r.Played()), 3993);  // one extra step per chunk
    }
    {
        Rig r(create_on_off2("44100 1024 sw"));
        r.input_fn[1] = r.input_fn[2] = [](int64_t) { return 1.0f; };
        r.Deliver(1, 1.0f, PARAM_OLD_SCHOOL_INT);
        r.Play(2048);
        // Two steps a sample: the 2000th sample is the last of the ramp.
        EXPECT_NEAR(r.Played(1)[1999], 3999.0f / 4000, 1e-3f);
        // With two steps a sample, the 2000th has reached step 3999, which leaves the 2001st as
        // the first at full gain.
        EXPECT_EQ(FirstAtUnity(r.Played(1)), 2001);
        EXPECT_EQ(r.Played(2)[2047], 0.0f);  // the other channel stays off
    }
}

TEST(OnOff, ASwitchDuringARampStartsFromTheGainReached) {
    Rig r(create_on_off("44100 1024 sw"));
    r.Fill(1, 1.0f);
    r.Deliver(1, 1.0f, PARAM_OLD_SCHOOL_INT);
    for (int j = 0; j < 1000; ++j) r.dut->tick(r.dut);
    const float reached = r.Out()[0];
    EXPECT_NEAR(reached, 0.25f, 1e-5f);
    r.Deliver(1, 0.0f, PARAM_OLD_SCHOOL_INT);
    r.dut->tick(r.dut);
    // The new ramp divides the gain reached, not full scale, into 4000 steps: 0.25 / 4000 =
    // 0.0000625 per tick. Switching off at a quarter of the way therefore still takes 4000 ticks,
    // not 1000.
    EXPECT_FLOAT_EQ(r.Out()[0], reached - reached / 4000);
    // Starts at 1 because the first tick of this ramp has already run above.
    for (int j = 1; j < 4000; ++j) r.dut->tick(r.dut);
    EXPECT_EQ(r.Out()[0], 0.0f);
}

TEST(OnOff, MessagesSwitchByTheirTruncatedValueAndAlwaysPostTheIndicator) {
    struct Case {
        int kind;
        float value;
        float on;
    };
    // The value is cut to an integer and anything but 0 means on: 0.5 becomes 0, while -1 and 127
    // both switch on and read back as 1. A PARAM_INTERNAL message of 1 leaves the channel off.
    const Case cases[] = {{PARAM_OLD_SCHOOL_FLOAT, 0.5f, 0}, {PARAM_OLD_SCHOOL_FLOAT, 1.0f, 1},
                          {PARAM_OLD_SCHOOL_FLOAT, 127.0f, 1}, {PARAM_OLD_SCHOOL_FLOAT, -1.0f, 1},
                          {PARAM_INTERNAL, 1.0f, 0},           {PARAM_OLD_SCHOOL_INT, 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Rig r(create_on_off3("44100 1024 sw"));
        r.Deliver(1, 1.0f, PARAM_OLD_SCHOOL_INT);  // first on, so that "off" is a change too
        r.Deliver(3, c.value, c.kind);
        EXPECT_EQ(r.Get(3), c.on);
        // Indicator numbers don't follow straight on from the switches: channel 3 has 7, although
        // this module has no parameter 4. On the one-channel switch the indicator is 2.
        EXPECT_EQ(r.Get(7), c.on);  // channel 3's indicator
        EXPECT_EQ(r.writer.messages.back().param_id, 7);
        EXPECT_EQ(r.writer.Value(r.writer.messages.size() - 1), c.on);
    }
    Rig r(create_on_off3("44100 1024 sw"));
    bool found = true;
    r.Get(4, &found);
    EXPECT_FALSE(found);  // three channels: no parameter 4
    // A parameter number that belongs to no channel changes nothing and posts nothing.
    r.Deliver(9, 1.0f, PARAM_OLD_SCHOOL_INT);
    EXPECT_TRUE(r.writer.messages.empty());
    // Already at the goal: no ramp, but the indicator is posted.
    Rig one(create_on_off("44100 1024 sw"));
    // Loading sets the gain to 1 at once, so the message that follows asks for a state already
    // reached.
    std::istringstream in(" on_off 1\n}\n");
    one.dut->load_state(one.dut, in);
    one.Deliver(1, 1.0f, PARAM_OLD_SCHOOL_INT);
    EXPECT_TRUE(one.writer.Posted(2));
    one.Fill(1, 0.3f);
    one.dut->tick(one.dut);
    EXPECT_EQ(one.Out()[0], 0.3f);
}

TEST(OnOff, StateTextKeepsTheTargetsAndReadsTheOlderLayout) {
    Rig one(create_on_off("44100 1024 sw"));
    one.Deliver(1, 1.0f, PARAM_OLD_SCHOOL_INT);
    std::ostringstream saved_one;
    one.dut->save_state(one.dut, saved_one, "  ");
    // No sample has been processed since the message, so the gain is still 0; what is saved is the
    // target. The one-channel switch also spaces its line differently from the three-channel one
    // below.
    EXPECT_EQ(saved_one.str(), "   on_off       1\n");

    Rig three(create_on_off3("44100 1024 sw"));
    three.Deliver(2, 1.0f, PARAM_OLD_SCHOOL_INT);
    std::ostringstream saved_three;
    three.dut->save_state(three.dut, saved_three, "  ");
    EXPECT_EQ(saved_three.str(), "  on_off      0\n  on_off2     1\n  on_off3     0\n");

    struct Case {
        t_module* (*create)(const char*);
        const char* body;
        std::vector<float> in, out;  // one sample per channel after the load
        bool ramping;                 // channel 1 ramps instead of being set
    };
    // Loaded values are compared with a threshold and not truncated: 0.5 switches on here, though
    // the same value in a message means off. Bare numbers go to the channels in order; two
    // channels take them at once, while three ramp and show 1/4000 on the first sample. Text that
    // is not a number reads as off, and the unknown key on_off5 is skipped.
    const Case cases[] = {
        {create_on_off, " on_off 0.5\n}", {0.8f}, {0.8f}, false},  // at rest: passes unchanged
        {create_on_off, " on_off 0.05\n}", {0.8f}, {0.0f}, false},
        {create_on_off, " on_off abc\n}", {0.8f}, {0.0f}, false},
        {create_on_off2, " 1 0\n}", {0.5f, 0.5f}, {0.5f, 0.0f}, false},
        {create_on_off3, " 1 0 0\n}", {1.0f, 1.0f, 1.0f}, {1.0f / 4000, 0.0f, 0.0f}, true},
        {create_on_off4, "on_off 1\non_off4 1\non_off5 1\n}", {1, 1, 1, 1}, {1, 0, 0, 1}, false},
        {create_on_off2, " .5 1\n}", {1, 1}, {0, 0}, false},  // not a bare number: a key ".5"
        {create_on_off2, " 1 0 1\n}", {1, 1}, {1, 0}, false},  // an odd count stops at the block's end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Rig r(c.create("44100 1024 sw"));
        r.dut->saved = 1;
        // The word behind the closing brace must still be there after the load, which shows that
        // the module reads its own block to the end and no further.
        std::istringstream in(std::string(c.body) + " next");
        r.dut->load_state(r.dut, in);
        std::string rest;
        in >> rest;
        EXPECT_EQ(rest, "next");
        for (size_t k = 0; k < c.in.size(); ++k) r.Fill(static_cast<int>(k) + 1, c.in[k]);
        // A single frame is enough to tell a gain set at once from the first step of a ramp.
        r.Run(1);
        for (size_t k = 0; k < c.out.size(); ++k) EXPECT_FLOAT_EQ(r.Out(static_cast<int>(k) + 1)[0], c.out[k]) << k;
        EXPECT_TRUE(r.writer.Posted(1));  // saved: the switches are posted after the load
        if (c.ramping) {
            // Get reports the target, not the gain of 1/4000 reached so far.
            EXPECT_EQ(r.Get(1), 1.0f);  // switched on, still ramping
        }
    }
}

// ---- audio in and out ----

TEST(AudioIo, AudioInReadsTheFirstChannelChunkAfterChunk) {
    Rig r(create_audio_in("44100 1024 in"), 8);
    ASSERT_NE(r.dut, nullptr);
    EXPECT_TRUE(r.dut->accepts(r.dut, ATTACH_AUDIO_INPUT));
    EXPECT_FALSE(r.dut->accepts(r.dut, ATTACH_MONO_OUTPUT));
    // Puts a non-zero value in the buffer first, so the module has to write the silence itself.
    r.Out()[0] = 5.0f;
    r.Run(8);
    EXPECT_EQ(r.Out()[0], 0.0f);  // no source: silence
    float first[16], second[16];
    for (int j = 0; j < 16; ++j) {
        // Sample j holds j + 1, so an output value tells the position it was read from. The
        // constant -0.5 in the second channel would show up if that channel were used.
        first[j] = float(j + 1);
        second[j] = -0.5f;
    }
    FloatBufferAudioInSource source;
    source.SetChannel(0, first);
    source.SetChannel(1, second);
    EXPECT_EQ(r.dut->attach(r.dut, ATTACH_AUDIO_INPUT, &source), 1);
    r.Run(4);
    r.Run(4);
    EXPECT_EQ(r.Out()[0], 5.0f);  // the second chunk goes on from the first
    // tick reads on from the same position as Run: eight samples are used up, so the ninth comes
    // next.
    r.dut->tick(r.dut);
    EXPECT_EQ(r.Out()[0], 9.0f);
    r.dut->attach(r.dut, ATTACH_AUDIO_INPUT, &source);  // the next block starts over
    r.Run(2);
    EXPECT_EQ(r.Out()[1], 2.0f);
    r.dut->attach(r.dut, ATTACH_AUDIO_INPUT, nullptr);
    r.dut->tick(r.dut);
    EXPECT_EQ(r.Out()[0], 0.0f);
    // The module has no state of its own; it reads past arbitrary words up to the brace and
    // returns 0.
    std::istringstream in(" gain 3\n any words\n}\n");
    EXPECT_EQ(r.dut->load_state(r.dut, in), 0);
}

TEST(AudioIo, AudioOutSwitchesByTheTruncatedValueAndKeepsItsFlag) {
    Rig r(create_audio_out("44100 1024 out"));
    ASSERT_NE(r.dut, nullptr);
    EXPECT_STREQ(r.dut->type_key, "audio_send");
    float left[8] = {}, right[8] = {};
    float* pair[2] = {left, right};
    // This module refuses a stereo attachment; it takes the mono kind and copies its one input to
    // both buffers of the pair.
    EXPECT_EQ(r.dut->attach(r.dut, ATTACH_AUDIO_OUTPUTS, pair), 0);
    EXPECT_EQ(r.dut->attach(r.dut, ATTACH_MONO_OUTPUT, pair), 1);
    r.Fill(1, 0.25f);
    r.Run(4);
    EXPECT_EQ(left[3], 0.25f);
    EXPECT_EQ(right[3], 0.25f);
    EXPECT_EQ(left[4], 0.0f);
    struct Case {
        int kind;
        float value;
        float on;
    };
    // The module starts out on, and the rows alternate between off and on, so each one has to
    // change the flag. Messages store 0 or 1: 127 reads back as 1, not as itself.
    for (const Case c : {Case{PARAM_OLD_SCHOOL_FLOAT, 0.9f, 0}, Case{PARAM_OLD_SCHOOL_FLOAT, -1.0f, 1},
                         Case{PARAM_OLD_SCHOOL_FLOAT, 0.0f, 0}, Case{PARAM_OLD_SCHOOL_FLOAT, 127.0f, 1},
                         Case{PARAM_INTERNAL, 1.0f, 0}, Case{PARAM_OLD_SCHOOL_INT, 1, 1}}) {
        SCOPED_TRACE(c.value);
        r.Deliver(1, c.value, c.kind);
        EXPECT_EQ(r.Get(1), c.on);
        EXPECT_EQ(r.Get(2), c.on);
    }
    r.Deliver(1, 0.0f, PARAM_OLD_SCHOOL_INT);
    // A new input value makes a write by either Run or tick visible, since the buffers still hold
    // 0.25.
    r.Fill(1, 0.75f);
    r.Run(4);
    r.dut->tick(r.dut);
    EXPECT_EQ(left[0], 0.25f);  // off: the buffers stay as they were
    EXPECT_TRUE(r.writer.messages.empty());  // not saved: nothing posted

    r.dut->saved = 1;
    // Parameter 2 mirrors the flag for reading; a message to it is ignored.
    r.Deliver(2, 1.0f, PARAM_OLD_SCHOOL_INT);  // only parameter 1 switches
    EXPECT_EQ(r.Get(1), 0.0f);
    EXPECT_TRUE(r.writer.messages.empty());
    std::istringstream in(" other 2\n on 5\n}\n");
    r.dut->load_state(r.dut, in);
    // Unlike a message, a load keeps the number as written, and the save below writes the same 5
    // again.
    EXPECT_EQ(r.Get(1), 5.0f);
    EXPECT_TRUE(r.writer.Posted(1));
    EXPECT_TRUE(r.writer.Posted(2));
    std::ostringstream out;
    r.dut->save_state(r.dut, out, "  ");
    EXPECT_EQ(out.str(), "   on     5\n");
    r.Deliver(1, 1.0f, PARAM_OLD_SCHOOL_INT);
    // The flag was on before this message too, yet the indicator is posted again.
    EXPECT_EQ(r.writer.messages.back().param_id, 2);

    // The switch is on and the input is 0.75, so the missing buffer alone is what keeps left at
    // 0.25.
    float* half[2] = {left, nullptr};  // a pair missing a buffer: nothing written
    r.dut->attach(r.dut, ATTACH_MONO_OUTPUT, half);
    r.Run(4);
    EXPECT_EQ(left[0], 0.25f);
}

TEST(AudioIo, RecorderTriggerForwardsItsFirstInput) {
    Rig r(create_master_recorder_trig("44100 1024 rec"));
    ASSERT_NE(r.dut, nullptr);
    EXPECT_STREQ(r.dut->type_key, "start_stop_send");
    EXPECT_EQ(r.dut->n_inputs, 3);
    r.Fill(1, 1.0f);
    // A value that must not appear in the trigger buffer: of the three inputs just the first is
    // passed on.
    r.Fill(2, 9.0f);
    r.Run(4);  // nothing attached: nothing written, nothing breaks
    float trigger[8] = {};
    EXPECT_TRUE(r.dut->accepts(r.dut, ATTACH_RECORDER_TRIGGER));
    EXPECT_EQ(r.dut->attach(r.dut, ATTACH_RECORDER_TRIGGER, trigger), 1);
    r.Run(4);
    EXPECT_EQ(trigger[3], 1.0f);
    // Four frames were run, so the rest of the buffer stays as it was.
    EXPECT_EQ(trigger[4], 0.0f);
    std::ostringstream out;
    r.dut->save_state(r.dut, out, "  ");
    EXPECT_EQ(out.str(), "");
}

TEST(AudioIo, MalformedConstructionTextsAreRefused) {
    for (auto create : {create_audio_in, create_audio_out, create_master_recorder_trig, create_on_off4,
                        create_toggle, create_logical_xor}) {
        // Capturing starts anew for each creator, so a message from the one before can't satisfy
        // the check.
        testing::internal::CaptureStderr();
        EXPECT_EQ(create("44100"), nullptr);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR create_"), std::string::npos);
    }
}

}  // namespace

}  // namespace analog_test
