// The smooth stereo selector and the stereo multi-selector.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/module_rig.h"
#include "modules/extra/smooth_stereo_selector.h"
#include "modules/extra/stereo_multi_selector.h"

namespace extra_test {

namespace {

using xj3test::Rig;
using qvn::extra::SmoothStereoSelector;

// Pair i carries left = i + 1, right = -(i + 1).
void FillPairs(const Rig& rig, int frames) {
    // The pair count comes from the module's own input count, so one helper serves both selectors.
    // Opposite signs let a single sample show which pair and which side was heard.
    for (int i = 0; i < rig.dut->n_inputs / 2; ++i) {
        rig.Fill(2 * i + 1, static_cast<float>(i + 1), frames);
        rig.Fill(2 * i + 2, -static_cast<float>(i + 1), frames);
    }
}

// A fade lasts 44100 / 100 = 441 frames. Running one frame at a time exposes every step of it.
TEST(SmoothStereoSelector, CrossfadesOverAHundredthOfTheRateWithGainsSummingToOne) {
    Rig rig(create_smooth_stereo_selector("44100 1024 sel"));
    const auto& sel = rig.Object<SmoothStereoSelector>();
    FillPairs(rig, 512);
    rig.Run(16);
    EXPECT_EQ(rig.Out(1)[15], 1.0f);
    EXPECT_EQ(rig.Out(2)[15], -1.0f);
    rig.Set(1, 1.0f);
    for (int j = 0; j < 441; ++j) {
        // The gains must be read before Run(1), which uses them and then advances them. Frame 0
        // therefore still hears pair 0 alone, and frame j hears pair 1 at j / 441.
        const float g0 = sel.PairGain(0).current, g1 = sel.PairGain(1).current;
        EXPECT_NEAR(g0 + g1, 1.0f, 1e-5f) << j;
        EXPECT_NEAR(g1, static_cast<float>(j) / 441.0f, 1e-5f) << j;
        rig.Run(1);
        EXPECT_NEAR(rig.Out(1)[0], g0 * 1.0f + g1 * 2.0f, 1e-5f);
    }
    // Exact comparison: the ramp has to land on its target, without the rounding error that 441
    // added steps would leave.
    EXPECT_EQ(sel.PairGain(0).current, 0.0f);
    EXPECT_EQ(sel.PairGain(1).current, 1.0f);
    // Only the selected pair is read now: NaN on every other input never reaches the output.
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    // Inputs 3 and 4 are pair 1. A NaN multiplied by a gain of 0 is still NaN, so faded-out pairs
    // must be skipped rather than mixed in at zero.
    for (int i = 1; i <= SmoothStereoSelector::kInputs; ++i)
        if (i != 3 && i != 4) rig.Fill(i, kNaN, 8);
    rig.Run(8);
    EXPECT_EQ(rig.Out(1)[7], 2.0f);
    EXPECT_EQ(rig.Out(2)[7], -2.0f);
}

// A fraction such as 2.5 names no pair here, unlike in the multi-selector below. 1e30 does not fit
// an int, so a range check has to come before any conversion.
TEST(SmoothStereoSelector, ValuesThatNameNoPairFadeToSilence) {
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    for (float v : {2.5f, -1.0f, 10.0f, 1e30f, -1e30f}) {
        Rig rig(create_smooth_stereo_selector("44100 1024 sel"));
        FillPairs(rig, 512);
        rig.Set(1, v);
        rig.Set(1, kNaN);  // ignored
        rig.Run(441);
        rig.Run(4);
        EXPECT_EQ(rig.Out(1)[3], 0.0f) << v;
        for (int i = 0; i < SmoothStereoSelector::kPairs; ++i)
            EXPECT_EQ(rig.Object<SmoothStereoSelector>().PairGain(i).target, 0.0f);
    }
}

TEST(SmoothStereoSelector, ChangesDuringAFadeRestartFromWhereTheyAreAndResetCompletes) {
    Rig rig(create_smooth_stereo_selector("44100 1024 sel"));
    const auto& sel = rig.Object<SmoothStereoSelector>();
    FillPairs(rig, 512);
    rig.Set(1, 3.0f);
    rig.Run(100);
    rig.Set(1, 3.0f);  // the same value: the fade goes on
    // 100 of the 441 frames have run, leaving 341. A restart by the repeated value would show 441.
    EXPECT_EQ(sel.PairGain(3).remaining, 341);
    const float now = sel.PairGain(3).current;
    rig.Set(1, 5.0f);
    EXPECT_EQ(sel.PairGain(3).remaining, 441);
    EXPECT_FLOAT_EQ(sel.PairGain(3).step, -now / 441.0f);
    EXPECT_EQ(sel.PairGain(0).remaining, 341);  // already heading for 0
    rig.dut->reset(rig.dut);
    rig.Run(4);
    // Pair 5 carries 6 on its left, so a first frame of exactly 6 means reset moved the gains
    // straight to their targets.
    EXPECT_EQ(rig.Out(1)[0], 6.0f);
    // Below 100 Hz the choice switches at once.
    Rig slow(create_smooth_stereo_selector("80 1024 sel"));
    FillPairs(slow, 4);
    // 80 / 100 is 0 in whole numbers, which leaves no frames to fade over.
    slow.Set(1, 9.0f);
    slow.Run(4);
    EXPECT_EQ(slow.Out(1)[0], 10.0f);
}

TEST(SmoothStereoSelector, StateTextHoldsOnlyTheSelector) {
    Rig rig(create_smooth_stereo_selector("44100 1024 sel"));
    rig.Set(1, 4.0f);
    std::ostringstream out;
    rig.dut->save_state(rig.dut, out, "");
    // No block has run since the change, yet the text holds the requested value 4 and nothing
    // about the fade's progress.
    EXPECT_EQ(out.str(), " Selector 4\n");
}

TEST(StereoMultiSelector, ChoicePicksAPairAtOnceAndOutOfRangeIsSilent) {
    struct Case {
        float choice;
        float left;  // 0: silence
    };
    // With three pairs, truncation makes everything above -1 and below 3 pick a pair: -0.5 becomes
    // 0, while -1 and 3 fall outside.
    const Case cases[] = {{0.0f, 1.0f}, {1.9f, 2.0f}, {2.0f, 3.0f}, {-0.5f, 1.0f},  // truncated toward zero
                          {3.0f, 0.0f}, {-1.0f, 0.0f}, {1e30f, 0.0f}, {-1e30f, 0.0f}};
    testing::internal::CaptureStdout();
    Rig rig(create_stereo_multi_selector("44100 1024 3 sel"));
    testing::internal::GetCapturedStdout();
    ASSERT_NE(rig.dut, nullptr);
    FillPairs(rig, 64);
    for (const Case& c : cases) {
        rig.Set(1, c.choice);
        rig.Run(64);
        EXPECT_EQ(rig.Out(1)[63], c.left) << c.choice;
        // Frame 0 is checked here to show that the switch has no fade. For silence, -0.0f compares
        // equal to 0.0f.
        EXPECT_EQ(rig.Out(2)[0], -c.left) << c.choice;
    }
}

TEST(StereoMultiSelector, WithoutPairsTheOutputIsSilent) {
    testing::internal::CaptureStdout();
    Rig rig(create_stereo_multi_selector("44100 1024 0 sel"));
    testing::internal::GetCapturedStdout();
    // The stale 7 makes the test fail if the module leaves its output buffer unwritten instead of
    // clearing it.
    rig.Out(1)[0] = 7.0f;
    rig.Run(8);
    EXPECT_EQ(rig.Out(1)[0], 0.0f);
}

}  // namespace

}  // namespace extra_test
