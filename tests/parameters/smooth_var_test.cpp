/*
 * Steps a linear glide by hand and checks where it stands after each call. SetTarget starts a
 * glide over `length` steps, Advance makes one step and lowers `remaining`, and Snap ends the
 * glide on its target. A ramp with `remaining` at 0 is at rest, and an equal target or a zero
 * length brings it there at once.
 */
#include <gtest/gtest.h>

#include <limits>

#include "parameters/smooth_var.h"

namespace {

// The initialiser is positional, so it depends on the member order of t_smooth_var.
t_smooth_var MakeRamp(float value, int length) { return t_smooth_var{value, value, 0.0f, 0, length}; }

TEST(SmoothVar, RampOfFourLandsExactlyOnTarget) {
    t_smooth_var r = MakeRamp(0.0f, 4);
    r.SetTarget(1.0f);
    EXPECT_EQ(r.remaining, 4);
    const float expected[] = {0.25f, 0.5f, 0.75f, 1.0f};
    const int left[] = {3, 2, 1, 0};
    for (int i = 0; i < 4; ++i) {
        r.Advance();
        EXPECT_FLOAT_EQ(r.current, expected[i]) << "step " << i;
        EXPECT_EQ(r.remaining, left[i]) << "step " << i;
    }
    EXPECT_EQ(r.current, 1.0f);
    r.Advance();  // at rest: nothing moves
    EXPECT_EQ(r.current, 1.0f);
    EXPECT_EQ(r.remaining, 0);
}

TEST(SmoothVar, LastStepCopiesTargetWithoutRoundingDrift) {
    // Plain accumulation of these steps misses each target by a few ulps.
    struct Case {
        float from, to;
        int length;
    } cases[] = {{0.0f, 1.0f, 10}, {0.1f, 0.7f, 3}, {1.0f, 0.3f, 9}};
    for (const Case& c : cases) {
        t_smooth_var r = MakeRamp(c.from, c.length);
        r.SetTarget(c.to);
        for (int i = 0; i < c.length; ++i) r.Advance();
        // Exact equality matters here: EXPECT_FLOAT_EQ accepts a difference of 4 ulps and would
        // let the drift through.
        EXPECT_EQ(r.current, c.to) << c.from << " -> " << c.to;
    }
}

TEST(SmoothVar, TargetEqualToCurrentStopsTheRampWhereItIs) {
    t_smooth_var r = MakeRamp(0.0f, 4);
    r.SetTarget(1.0f);
    r.Advance();
    // One step of four from 0 to 1 gives exactly 0.25, so the new target equals the current value
    // and the 3 steps left are dropped.
    r.SetTarget(0.25f);
    EXPECT_EQ(r.remaining, 0);
    EXPECT_EQ(r.target, 0.25f);
    r.Advance();
    EXPECT_EQ(r.current, 0.25f);
}

TEST(SmoothVar, LengthZeroJumpsAndNaNIsIgnored) {
    t_smooth_var r = MakeRamp(2.0f, 0);
    r.SetTarget(5.0f);
    EXPECT_EQ(r.current, 5.0f);
    EXPECT_EQ(r.target, 5.0f);
    EXPECT_EQ(r.remaining, 0);

    r.SetTarget(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(r.current, 5.0f);
    EXPECT_EQ(r.target, 5.0f);
}

TEST(SmoothVar, SnapEndsTheGlide) {
    t_smooth_var r = MakeRamp(0.0f, 100);
    r.SetTarget(-3.0f);
    r.Advance();
    r.Snap();
    EXPECT_EQ(r.current, -3.0f);
    EXPECT_EQ(r.remaining, 0);
}

TEST(SmoothVar, SmoothVarClassExposesItsOwnRamp) {
    SmoothVar v;
    v.length = 2;
    v.SetTarget(1.0f);
    t_smooth_var* r = v.GetSmoothVar();
    ASSERT_EQ(r, static_cast<t_smooth_var*>(&v));
    r->Advance();
    EXPECT_FLOAT_EQ(v.current, 0.5f);
}

}  // namespace
