/*
 * Checks an envelope follower, a two-input multiplier and a portamento by playing them through the
 * test rig and comparing single output frames with closed-form one-pole results. Modules are built
 * from a text record, driven by functions of the frame number or by filled buffers, and adjusted
 * through numbered parameter messages. The frame number runs on from one Play to the next, so an
 * input step placed at frame 1000 arrives on the first frame after Play(1000). State text is also
 * loaded and saved to pin its format and how much of the stream a load consumes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "modular/param_message.h"
#include "modules/analog/analog_factories.h"
#include "tests/support/module_rig.h"

namespace analog_test {

// The envelope follower, the VCA and the portamento records.
namespace {

using xj3test::Rig;

// Share of the remaining distance covered per frame: 2 pi over the 4410 frames of 0.1 s, about
// 0.0014248. Its reciprocal, about 702 frames, is the time constant the tests below count on.
constexpr float kC = 6.2831855f / 4410.0f;  // 10 Hz, or 0.1 s, at 44.1 kHz

// A constant -1 must produce a positive rise, which shows the rectifier. After n frames the level
// is 1 - (1 - c)^n, about 0.632 at n = 702.
TEST(Rms, RectifiesAndSmoothsWithItsCornerFrequency) {
    EXPECT_NEAR(rms_follower_coefficient(44100.0f, 10.0f), 0.0014248f, 1e-7f);
    Rig r(create_rms("44100 512 10 follower"));
    ASSERT_NE(r.dut, nullptr);
    r.input_fn[1] = [](int64_t) { return -1.0f; };
    r.Play(702);
    EXPECT_NEAR(r.Played()[701], 1.0f - std::exp(-1.0f), 2e-3f);  // time constant of about 702 frames
    const float start = r.Played().back();
    r.input_fn[1] = [](int64_t) { return 0.0f; };
    r.Play(100);  // silence decays by 1 - c per frame, across chunk bounds
    EXPECT_NEAR(r.Played().back(), start * std::pow(1.0f - kC, 100.0f), 1e-5f);
}

// Plain 2 pi f / rate passes 2 above rate / pi, about 14037 Hz. At 15000 Hz it would be 2.14,
// making the per-frame decay factor -1.14, which grows without bound. The rectified input
// alternates between 0.5 and 1, so a stable average cannot exceed 1.
TEST(Rms, StaysStableForCornersAboveAThirdOfTheRate) {
    for (const char* text : {"44100 512 15000 f", "44100 512 22050 f", "44100 512 1e9 f"}) {
        SCOPED_TRACE(text);
        Rig r(create_rms(text));
        ASSERT_NE(r.dut, nullptr);
        r.input_fn[1] = [](int64_t k) { return k % 2 ? 1.0f : -0.5f; };
        r.Play(4096);
        for (float v : r.Played()) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f) << v;
    }
}

TEST(Vca, MultipliesItsInputsAndKeepsNoState) {
    Rig r(create_vca("44100 512 vca"));
    ASSERT_NE(r.dut, nullptr);
    r.Fill(1, 0.0f);
    r.Fill(2, 3.0f);
    r.Run(16);
    // The product is 0, so this is a tiny offset on the output; it is far too small to change the
    // 1.5 expected below.
    EXPECT_EQ(r.Out()[15], 1e-22f);
    r.dut->tick(r.dut);
    EXPECT_EQ(r.Out()[0], 0.0f);
    r.Fill(1, 0.5f);
    r.Run(4);
    EXPECT_FLOAT_EQ(r.Out()[3], 1.5f);

    std::istringstream in(" gain 3\n mode 1\n}\n next");
    // The load must consume everything through the closing brace, leaving the stream at the next
    // record, and the gain of 3 must not affect later output.
    EXPECT_EQ(r.dut->load_state(r.dut, in), 0);
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "next");
    std::ostringstream out;
    r.dut->save_state(r.dut, out, "  ");
    EXPECT_EQ(out.str(), "");
    r.Run(4);
    EXPECT_FLOAT_EQ(r.Out()[3], 1.5f);
}

// A portamento with its trigger and legato gate up, playing `x` from 0.
struct Glide {
    // The lambdas look up the members through this on every frame, so a test can replace trig, x
    // or gate between Play calls. A Glide must stay where it was constructed, since a copy's rig
    // would still call the original.
    explicit Glide(const char* text = "44100 512 0.1 porta") : r(create_portamento(text)) {
        r.input_fn[1] = [this](int64_t k) { return trig(k); };
        r.input_fn[2] = [this](int64_t k) { return x(k); };
        r.input_fn[3] = [this](int64_t k) { return gate(k); };
    }
    float Last() const { return r.Played().back(); }
    Rig r;
    std::function<float(int64_t)> trig = [](int64_t) { return 1.0f; };
    std::function<float(int64_t)> x = [](int64_t) { return 1.0f; };
    std::function<float(int64_t)> gate = [](int64_t) { return 1.0f; };
};

TEST(Portamento, GlidesWithItsTimeConstant) {
    Glide g;
    ASSERT_NE(g.r.dut, nullptr);
    g.r.Deliver(1, 1, PARAM_OLD_SCHOOL_INT);  // glide always
    g.r.Play(701);
    EXPECT_NEAR(g.Last(), 1.0f - std::exp(-1.0f), 1e-3f);
    EXPECT_EQ(g.r.Get(2), 58.0f);
    // Parameter 2 is a coarse integer scale for the time: 0.1 s reads as 58, but writing 58 back
    // gives 0.10354 s.
    g.r.Deliver(2, 58, PARAM_OLD_SCHOOL_INT);
    EXPECT_NEAR(g.r.Get(5), 0.10354f, 1e-5f);
}

TEST(Portamento, GatedModeFollowsTheInputWhileTheTriggerIsDown) {
    struct Case {
        const char* what;
        const char* text;
        int on_off;
    };
    // With 0.0001 s the time spans 4.41 frames, so 2 pi / 4.41 is about 1.42, more than the whole
    // distance in one frame; the output is expected to land on the target.
    const Case cases[] = {{"switched off", "44100 512 0.1 p", 0}, {"time too short to glide", "44100 512 0.0001 p", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Glide g(c.text);
        g.r.Deliver(1, float(c.on_off), PARAM_OLD_SCHOOL_INT);
        g.r.Deliver(3, 0, PARAM_OLD_SCHOOL_INT);  // proportional time
        g.trig = [](int64_t) { return 0.0f; };
        g.x = [](int64_t k) { return k < 10 ? 0.0f : 4.0f; };
        g.r.Play(20);
        EXPECT_EQ(g.Last(), 4.0f);
        g.trig = [](int64_t) { return 1.0f; };
        g.x = [](int64_t) { return 5.0f; };
        // The jump from 4 to 5 has distance 1, whose square root leaves the proportional time at
        // 0.1 s, so a gliding first frame adds exactly kC.
        g.r.Play(1);
        // Triggered: the switched-off record glides, the too-short time does not.
        EXPECT_NEAR(g.Last(), 4.0f + (c.on_off ? 1.0f : kC), 1e-5f);
    }
}

TEST(Portamento, ProportionalTimeGrowsWithTheJump) {
    Glide g;
    g.r.Deliver(1, 1, PARAM_OLD_SCHOOL_INT);
    g.r.Deliver(3, 0, PARAM_OLD_SCHOOL_INT);
    g.x = [](int64_t) { return 4.0f; };
    g.r.Play(1);
    EXPECT_NEAR(g.Last(), 4.0f * 0.00071238f, 1e-6f);  // T = 0.1 s x sqrt 4
    g.r.Deliver(3, 0, PARAM_OLD_SCHOOL_INT);  // unchanged: the distance stays
    g.r.Play(1);
    EXPECT_NEAR(g.Last(), 4.0f * (1.0f - std::pow(1.0f - 0.00071238f, 2.0f)), 1e-6f);
}

TEST(Portamento, LegatoJumpsAfterALongEnoughGap) {
    // These two gaps straddle the threshold: after 149 low frames the new note still glides, after
    // 150 it jumps. The gate rises on frame 1000, the same frame on which the input steps to 2.
    for (int gap : {149, 150}) {
        SCOPED_TRACE(gap);
        Glide g;
        g.r.Deliver(1, 1, PARAM_OLD_SCHOOL_INT);
        g.r.Deliver(4, 1, PARAM_OLD_SCHOOL_INT);
        g.x = [](int64_t k) { return k < 1000 ? 1.0f : 2.0f; };
        g.gate = [gap](int64_t k) { return k >= 1000 - gap && k < 1000 ? 0.0f : 1.0f; };
        g.r.Play(1000);
        EXPECT_FLOAT_EQ(g.Last(), 1.0f);  // the first note jumped (construction counts as a long gap)
        g.r.Play(1);
        if (gap >= 150) {
            EXPECT_EQ(g.Last(), 2.0f);
        } else {
            EXPECT_NEAR(g.Last(), 1.0f + kC, 1e-5f);
        }
    }
}

TEST(Portamento, StateTextRoundTripsAndShortBlocksDropLaterSettings) {
    Glide g;
    g.r.dut->saved = 1;
    g.r.Deliver(5, 0.25f, PARAM_INTERNAL);
    g.r.Deliver(1, 1, PARAM_OLD_SCHOOL_INT);
    g.r.Deliver(3, 0, PARAM_OLD_SCHOOL_INT);
    g.r.Deliver(4, 1, PARAM_OLD_SCHOOL_INT);
    std::ostringstream out;
    g.r.dut->save_state(g.r.dut, out, "  ");
    EXPECT_EQ(out.str(), "   time       0.25\n   on_off     1\n   prop_cst   0\n   legato     1\n");

    Glide back;
    back.r.dut->saved = 1;
    std::istringstream full(out.str() + "}\n");
    back.r.dut->load_state(back.r.dut, full);
    for (int id : {1, 3, 4}) EXPECT_EQ(back.r.Get(id), g.r.Get(id)) << id;
    EXPECT_FLOAT_EQ(back.r.Get(5), 0.25f);
    // One message goes out per setting, and the time is announced first under its integer id 2
    // rather than as seconds under id 5.
    ASSERT_EQ(back.r.writer.messages.size(), 4u);
    EXPECT_EQ(back.r.writer.messages[0].param_id, 2);

    std::istringstream two(" time 0.5\n on_off 1\n}\n");
    back.r.dut->load_state(back.r.dut, two);
    // Settings missing from the end of the block fall back to 1 and 0 instead of keeping the 0 and
    // 1 loaded just before.
    EXPECT_EQ(back.r.Get(3), 1.0f);
    EXPECT_EQ(back.r.Get(4), 0.0f);
    EXPECT_FLOAT_EQ(back.r.Get(5), 0.5f);
}

}  // namespace

}  // namespace analog_test
