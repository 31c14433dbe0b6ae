/*
 * Builds gain modules from construction texts, feeds them a constant 1 and reads the last output
 * sample, so that the output is the gain in force at that moment. Messages change the target, and
 * the tests count frames from there to tell a glide from a jump. The runs depend on their order:
 * GainAfter moves the glide forward, and the next check starts where it stopped. State texts are
 * loaded and saved through the module's own function pointers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "modular/param_message.h"
#include "modules/analog/analog_factories.h"
#include "tests/support/module_rig.h"

namespace analog_test {

// The volume, knob and gain records: square-law settings that glide over
// 4000 frames, unity requests, their own state formats.
namespace {

using xj3test::Rig;

constexpr int kRamp = 4000;

// Runs `frames` frames with input 1 at 1 and returns the last output.
float GainAfter(Rig& r, int frames, int output = 1) {
    float last = 0.0f;
    // The output buffer holds just the latest run, so `last` is taken from index n - 1 after each
    // one. With 0 frames nothing runs and the result is 0.
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, xj3test::kChunk);
        for (int i = 1; i <= r.dut->n_inputs; ++i) r.Fill(i, 1.0f, n);
        r.Run(n);
        last = r.Out(output)[n - 1];
        done += n;
    }
    return last;
}

TEST(Volume, BothConstructionFormsGiveTheInitialGain) {
    for (const char* text : {"44100 1024 2 0 vol", "44100 1024 2 vol"}) {
        SCOPED_TRACE(text);
        Rig r(create_volume(text));
        ASSERT_NE(r.dut, nullptr);
        EXPECT_STREQ(r.dut->instance_name, "vol");
        EXPECT_FLOAT_EQ(GainAfter(r, 1), 2.0f);
    }
    testing::internal::CaptureStderr();
    // Without a gain and a name the text is refused with null and a message on stderr; capturing
    // it also keeps it out of the test log.
    EXPECT_EQ(create_volume("44100 1024"), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR create_volume"), std::string::npos);
}

TEST(Volume, SettingsFollowTheSquareLawAndArriveInExactlyTheRampLength) {
    struct Case {
        float value;
        float gain;
    };
    // 64 must give 2 * (64/128)^2 = 0.5, while 127 still reaches the full 2. The gain module below
    // divides by 127 and gives 0.5079 for the same setting.
    for (const Case c : {Case{127, 2.0f}, Case{64, 0.5f}, Case{0, 0.0f}}) {
        SCOPED_TRACE(c.value);
        Rig r(create_volume("44100 1024 1 vol"));
        ASSERT_NE(r.dut, nullptr);
        r.Deliver(1, c.value, PARAM_OLD_SCHOOL_FLOAT);
        // After 3999 frames the target is not reached yet, and one more frame lands on it exactly.
        // The 1e-22 matters for the gain of 0 alone; it is lost in rounding next to 2 or 0.5.
        EXPECT_NE(GainAfter(r, kRamp - 1), c.gain + 1e-22f);
        EXPECT_EQ(GainAfter(r, 1), c.gain + 1e-22f);
    }
}

TEST(Volume, UnityRequestGlidesWithoutTouchingTheSettingAndResetSnaps) {
    Rig r(create_volume("44100 1024 2 vol"));
    ASSERT_NE(r.dut, nullptr);
    r.dut->saved = 1;
    r.Deliver(2, 0, PARAM_OLD_SCHOOL_INT);
    EXPECT_TRUE(r.writer.Posted(1));
    // A straight glide from 2 to 1 stands at 2 - 100/4000 = 1.975 here, so one frame after the
    // reset a value of exactly 1 can't come from the glide.
    EXPECT_GT(GainAfter(r, 100), 1.9f);  // still gliding
    r.dut->reset(r.dut);
    EXPECT_EQ(GainAfter(r, 1), 1.0f);
    EXPECT_EQ(r.Get(1), 127.0f);  // the setting still reads 2

    r.Fill(1, 0.0f);
    r.Run(4);
    EXPECT_EQ(r.Out()[3], 1e-22f);  // silence never becomes exactly 0
}

TEST(Volume, KnobAndSliderBuildTheSameRecord) {
    Rig knob(create_knob("44100 1024 0.5 k"));
    ASSERT_NE(knob.dut, nullptr);
    EXPECT_STREQ(knob.dut->type_key, "knob");
    EXPECT_FLOAT_EQ(GainAfter(knob, 1), 0.5f);
    // A loaded value applies at once, without a glide.
    std::istringstream in(" amplitude 1.5\n}\n");
    knob.dut->load_state(knob.dut, in);
    EXPECT_FLOAT_EQ(GainAfter(knob, 1), 1.5f);
}

TEST(Gain, NewGainIsSilentThenGlidesAndReportsOnTheOldSchoolScale) {
    Rig r(create_gain("44100 1024 0 g"));
    ASSERT_NE(r.dut, nullptr);
    EXPECT_EQ(GainAfter(r, 8), 1e-22f);
    r.Deliver(1, 127, PARAM_OLD_SCHOOL_INT);
    EXPECT_LT(GainAfter(r, kRamp - 1), 2.0f);
    EXPECT_EQ(GainAfter(r, 1), 2.0f + 1e-22f);
    EXPECT_EQ(r.Get(1), 127.0f);
    r.Deliver(2, 0, PARAM_OLD_SCHOOL_INT);
    // Unity is reported as 127 * sqrt(1/2) = 89.8, rounded to 90.
    EXPECT_EQ(r.Get(1), 90.0f);
    EXPECT_FLOAT_EQ(GainAfter(r, kRamp), 1.0f);
    // Starts true so that the check proves Get cleared it: the unity request has no value to read.
    bool found = true;
    r.Get(2, &found);
    EXPECT_FALSE(found);
}

TEST(Gain, ChannelsAreIndependent) {
    Rig r(create_gain2("44100 1024 g2"));
    ASSERT_NE(r.dut, nullptr);
    // Parameters go in pairs per channel: 1 and 3 are the settings, 2 and 4 the unity requests.
    r.Deliver(1, 64, PARAM_OLD_SCHOOL_INT);
    r.Deliver(3, 127, PARAM_OLD_SCHOOL_INT);
    GainAfter(r, kRamp);
    // Out(k)[0] is the first frame of the last run, which could still lie inside the glide; a run
    // of one frame makes it the newest sample.
    GainAfter(r, 1);  // a chunk of one frame past the glide
    EXPECT_NEAR(r.Out(1)[0], 0.5079f, 1e-4f);
    EXPECT_FLOAT_EQ(r.Out(2)[0], 2.0f);
    r.Deliver(4, 0, PARAM_OLD_SCHOOL_INT);  // channel 2 to unity
    GainAfter(r, kRamp);
    GainAfter(r, 1);
    EXPECT_NEAR(r.Out(1)[0], 0.5079f, 1e-4f);
    EXPECT_FLOAT_EQ(r.Out(2)[0], 1.0f);
}

TEST(Gain, StateTextHasKeyedAndBareNumberForms) {
    Rig r(create_gain3("44100 1024 0 g3"));
    ASSERT_NE(r.dut, nullptr);
    r.dut->saved = 1;
    std::istringstream bare("  0.5 1 2\n}\n after");
    r.dut->load_state(r.dut, bare);
    std::string rest;
    bare >> rest;
    EXPECT_EQ(rest, "after");
    // One step of a glide from 0 to 2 is 2/4000 = 0.0005, well under the limit.
    EXPECT_LT(GainAfter(r, 1, 3), 0.01f);  // the bare form glides
    GainAfter(r, kRamp);
    GainAfter(r, 1);
    for (int k = 1; k <= 3; ++k) EXPECT_FLOAT_EQ(r.Out(k)[0], k == 1 ? 0.5f : k == 2 ? 1.0f : 2.0f);
    ASSERT_EQ(r.writer.messages.size(), 3u);
    EXPECT_EQ(r.writer.messages[2].param_id, 5);

    // The keys come out of order, the unknown one is skipped with its value, and channel 2, which
    // is not named, keeps its 1 as the saved text shows.
    std::istringstream keyed(" amplitude3 0.25\n unknown 9\n amplitude 1.5\n}\n");
    r.dut->load_state(r.dut, keyed);
    EXPECT_FLOAT_EQ(GainAfter(r, 1, 1), 1.5f);  // the keyed form jumps
    EXPECT_FLOAT_EQ(r.Out(3)[0], 0.25f);

    std::ostringstream out;
    r.dut->save_state(r.dut, out, "  ");
    EXPECT_EQ(out.str(), "  amplitude    1.5\n  amplitude2   1\n  amplitude3   0.25\n");
}

TEST(LinGain, MapsTheOldSchoolScaleOntoItsRange) {
    Rig r(create_lin_gain("44100 1024 -1 1 lg"));
    ASSERT_NE(r.dut, nullptr);
    struct Case {
        float value;
        float gain;
        float reported;
    };
    // The rig is shared by the rows, so each glide starts from the gain of the row before. 63.5
    // maps to -1 + 2 * 63.5/127 = 0 and is reported without its fraction.
    for (const Case c : {Case{0, -1.0f, 0}, Case{127, 1.0f, 127}, Case{63.5f, 0.0f, 63}}) {
        SCOPED_TRACE(c.value);
        r.Deliver(1, c.value, PARAM_OLD_SCHOOL_FLOAT);
        EXPECT_NEAR(GainAfter(r, kRamp), c.gain, 1e-6f);  // no denormal guard here
        EXPECT_EQ(r.Get(1), c.reported);
    }
    std::istringstream in(" amplitude 0.7\n ratio 0.5\n}\n");
    r.dut->load_state(r.dut, in);
    EXPECT_LT(GainAfter(r, 1), 0.01f);  // glides
    EXPECT_FLOAT_EQ(GainAfter(r, kRamp), 0.7f);
    // The ratio is kept as loaded and not derived from the gain: 0.7 on a range of -1 to 1 would
    // lie at 0.85. The gain is also read as "amplitude" but saved as "gain".
    EXPECT_EQ(r.Get(2), 63.0f);
    std::ostringstream out;
    r.dut->save_state(r.dut, out, "");
    EXPECT_EQ(out.str(), " gain         0.7\n ratio        0.5\n granularity  0.1204\n");

    Rig flat(create_lin_gain("44100 1024 1 1 flat"));
    ASSERT_NE(flat.dut, nullptr);
    EXPECT_EQ(flat.Get(1), 0.0f);  // an empty range reports 0
}

}  // namespace

}  // namespace analog_test
