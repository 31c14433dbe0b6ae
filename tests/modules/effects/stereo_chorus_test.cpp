// The stereo chorus: the dry level of both variants at mix 0, the delay
// display posted in whole milliseconds, spread routing, and taps that move
// by at most one sample per frame and stay inside the line.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modular/module.h"
#include "modules/effects/dsp/stereo_chorus.h"
#include "modules/effects/qvn_stst_chorus.h"
#include "tests/support/sound_measures.h"
#include "tests/support/module_rig.h"

namespace effects_test {

using namespace qvn::effects;
using xj3test::Rig;

namespace {

// Returns the delay values in the order they were posted; the writer also collects other messages,
// so both id and kind are checked.
std::vector<int> PostedDelays(const Rig& r) {
    std::vector<int> v;
    for (const param_message& m : r.writer.messages)
        if (m.param_id == StereoChorus::kDelayEventId && m.kind == PARAM_OLD_SCHOOL_INT) v.push_back(m.value.as_int);
    return v;
}

TEST(StereoChorus, MixZeroIsTheDryInputAtEachVariantsLevel) {
    struct Case {
        t_module* (*factory)(const char*);
        float level;
    } cases[] = {{create_qvn_stst_chorus, 0.7f}, {create_qvn_stst_chorus_unity_gain, 1.0f}};
    for (const Case& c : cases) {
        Rig r(c.factory("44100 1024 ch"));
        // Depth, the two/four switch and a modulation signal are all set, so wet sound that leaked
        // through at mix 0 would be noticed. The two channels carry different noise, which would
        // reveal a swap.
        r.Set(kChorusDepthId, 1.0f);
        r.Set(kChorusTwoFourId, 1.0f);
        const std::vector<float> l = xj3test::Noise(512, 0.6f, 1), rt = xj3test::Noise(512, 0.6f, 2);
        std::copy(l.begin(), l.end(), r.In(1));
        std::copy(rt.begin(), rt.end(), r.In(2));
        r.Fill(3, 0.8f);
        for (int b = 0; b < 4; ++b) {
            r.Run();
            for (int i = 0; i < 512; ++i) {
                ASSERT_FLOAT_EQ(r.Out(1)[i], l[i] * c.level) << i;
                ASSERT_FLOAT_EQ(r.Out(2)[i], rt[i] * c.level) << i;
            }
        }
    }
}

TEST(StereoChorus, DelayIsPostedOnlyWhenItsWholeMillisecondsChange) {
    Rig r(create_qvn_stst_chorus("44100 1024 ch"));
    r.Run();
    EXPECT_EQ(PostedDelays(r), std::vector<int>{10});
    // The whole part of 10.9 is still 10, so nothing new may be posted even though the delay
    // itself moves.
    r.Set(kChorusDelayId, 10.9f);
    for (int b = 0; b < 10; ++b) r.Run();
    EXPECT_EQ(PostedDelays(r), std::vector<int>{10});
    r.Set(kChorusDelayId, 13.5f);
    for (int b = 0; b < 10; ++b) r.Run();
    // The delay glides to 13.5 rather than jumping, so each whole millisecond on the way is posted
    // once, and the last one is cut to 13.
    EXPECT_EQ(PostedDelays(r), (std::vector<int>{10, 11, 12, 13}));
}

TEST(StereoChorus, SpreadOneKeepsEachLineOnItsOwnSide) {
    Rig r(create_qvn_stst_chorus_unity_gain("44100 1024 ch"));
    r.Set(kChorusMixId, 1.0f);
    r.Set(kChorusSpreadId, 1.0f);
    r.Fill(1, 0.5f);  // only the left channel carries sound
    // Four blocks are 2048 frames, well beyond the 441 frames of the 10 ms delay, so in the last
    // block the taps read a steady 0.5 wherever they stand.
    for (int b = 0; b < 4; ++b) r.Run();
    for (int i = 0; i < 512; ++i) {
        // The factors 1.4 and 0.7142857 multiply to 1, so the left output settles at 0.5.
        ASSERT_NEAR(r.Out(1)[i], 0.5f * 1.4f * 0.7142857f, 1e-4f) << i;
        ASSERT_NEAR(r.Out(2)[i], 0.0f, 1e-6f) << i;
    }
}

TEST(StereoChorus, TapsFollowAModulationJumpOneSampleAtATimeWithinTheLine) {
    Rig r(create_qvn_stst_chorus("44100 1024 ch"));
    r.Set(kChorusDepthId, 1.0f);
    r.Set(kChorusTwoFourId, 1.0f);
    r.Set(kChorusDelayId, 30.0f);
    r.Run();
    // The jumps go far past the line in both directions, and the NaN checks that a bad modulation
    // value cannot carry a tap outside it.
    for (float modulation : {40.0f, -40.0f, std::nanf("")}) {
        r.Fill(3, modulation);
        int previous[4];
        // The positions are read before the first frame of the new modulation, so the very first
        // step is checked too.
        for (int k = 0; k < 4; ++k) previous[k] = StereoChorusKernelOf(r.dut).TapAt(k).t;
        // At one sample per frame a tap needs at most 8187 frames to cross from 2 to 8189, so
        // 20000 leave time to reach a limit and stay there.
        for (int f = 0; f < 20000; ++f) {
            r.Run(1);
            for (int k = 0; k < 4; ++k) {
                const int d = StereoChorusKernelOf(r.dut).TapAt(k).t;
                ASSERT_LE(std::abs(d - previous[k]), 1) << k;
                ASSERT_GE(d, 2);
                ASSERT_LE(d, 8189);
                previous[k] = d;
            }
            ASSERT_TRUE(std::isfinite(r.Out(1)[0]) && std::isfinite(r.Out(2)[0]));
        }
    }
}

}  // namespace

}  // namespace effects_test
