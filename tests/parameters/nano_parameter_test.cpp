/*
 * Checks how NanoParameter moves its current value toward a target, one Update call at a time.
 * SetTarget stores a clamped target, Update reads the value behind the input pointer and moves
 * current by the chosen smoothing kind, and TakeInput tells whether there is something new to take
 * in. The input pointer starts at the parameter's own target, which is why SetTarget works until a
 * test points it elsewhere. Other tests cover trigger edges and Snap, which skips the glide.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "parameters/nano_parameter.h"

namespace {

// Updates until current reaches target (at most `limit`); the count.
int UpdatesToArrive(NanoParameter& p, int limit = 1000) {
    int n = 0;
    // The exact float comparison works because a glide lands on the target itself instead of
    // stopping near it. The limit keeps a glide that never arrives from hanging the test.
    while (p.current != p.target && n < limit) {
        p.Update();
        ++n;
    }
    return n;
}

}  // namespace

TEST(NanoParameter, StartsUnboundedFreshAndBoundToItsOwnTarget) {
    NanoParameter p;
    // lowest() is the most negative float; numeric_limits<float>::min() would be the smallest
    // positive one.
    EXPECT_EQ(p.min, std::numeric_limits<float>::lowest());
    EXPECT_EQ(p.max, std::numeric_limits<float>::max());
    EXPECT_EQ(p.time, 1.0f);
    EXPECT_EQ(p.threshold, 0.5f);
    EXPECT_TRUE(p.fresh);
    EXPECT_EQ(p.input, &p.target);
    EXPECT_EQ(p.key, nullptr);
}

TEST(NanoParameter, UpdateMovesTowardTheTargetByItsSmoothingKind) {
    struct Case {
        const char* what;
        int kind;
        float start, step, floor, time, target;
        std::vector<float> expected;  // current after each update
    };
    // Steps that would pass the target stop on it: linear from 0 by 1 to 2.5 gives 1, 2, 2.5. The
    // timed kind divides the distance by the time, 8 / 4 = 2 per update. The exponential kind
    // multiplies or divides by the step; it cannot leave 0 that way, so it starts at the floor,
    // and on the way down to 0 it jumps there once below the floor: 1, 0.5, then 0.25 < 0.3 gives
    // 0.
    const Case cases[] = {
        {"jump", NanoParameter::kJump, 0, 0, 0, 1, 5, {5, 5}},
        {"unlisted kind jumps", 3, 0, 0, 0, 1, 5, {5}},
        {"floor", NanoParameter::kFloor, 0, 0, 0, 1, 2.7f, {2, 2}},
        {"floor of a negative", NanoParameter::kFloor, 0, 0, 0, 1, -0.5f, {-1}},
        {"linear up", NanoParameter::kLinear, 0, 1, 0, 1, 2.5f, {1, 2, 2.5f, 2.5f}},
        {"linear short way", NanoParameter::kLinear, 0, 0.25f, 0, 1, 0.1f, {0.1f}},
        {"linear down", NanoParameter::kLinear, 3, 2, 0, 1, 0, {1, 0, 0}},
        {"timed linear", NanoParameter::kLinearTimed, 0, 0, 0, 4, 8, {2, 4, 6, 8, 8}},
        {"exponential up from 0 starts at the floor", NanoParameter::kExponential, 0, 2, 0.003162f, 1, 1,
         {0.003162f, 0.006324f, 0.012648f}},
        {"exponential from 0 to below the floor", NanoParameter::kExponential, 0, 2, 0.25f, 1, 0.1f,
         {0.25f, 0.125f, 0.1f}},
        {"exponential down to 0 ends below the floor", NanoParameter::kExponential, 1, 2, 0.3f, 1, 0,
         {0.5f, 0, 0}},
        {"exponential down", NanoParameter::kExponential, 8, 2, 0, 1, 3, {4, 3}},
    };
    for (const Case& c : cases) {
        NanoParameter p;
        p.Setup("kTest", -10.0f, 10.0f, c.start, c.kind);
        p.step = c.step;
        p.floor = c.floor;
        p.time = c.time;
        // Runs while the target still equals the start value, so current stays put and the
        // expected values begin with the next update.
        p.Update();
        p.SetTarget(c.target);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_FLOAT_EQ(p.Update(), c.expected[i]) << c.what << " update " << i;
        }
        EXPECT_FALSE(p.fresh) << c.what;
    }
}

TEST(NanoParameter, GlidesTakeTheirCountOfUpdates) {
    NanoParameter p;
    p.Setup("kValue", -1.0f, 1.0f, 0.0f, NanoParameter::kLinear);
    p.step = 0.25f;
    p.SetTarget(1.0f);
    EXPECT_EQ(UpdatesToArrive(p), 4);
    p.Setup("kValue", -1.0f, 1.0f, 0.0f, NanoParameter::kLinear);
    // A hundred steps of 0.01f add up to slightly less than 1, and the 101st closes the gap.
    p.step = 0.01f;  // not exact in float: one more update
    p.SetTarget(1.0f);
    EXPECT_EQ(UpdatesToArrive(p), 101);

    // A timed glide restarts from the present value when the target moves.
    p.Setup("kVolume", 0.0f, 1.0f, 0.0f, NanoParameter::kLinearTimed);
    p.time = 64.0f;
    p.SetTarget(1.0f);
    EXPECT_EQ(UpdatesToArrive(p), 64);
    p.SetTarget(0.0f);
    for (int i = 0; i < 32; ++i) p.Update();
    EXPECT_FLOAT_EQ(p.current, 0.5f);
    // Moving the target away and back without an update still restarts the timing. The remaining
    // 0.5 therefore takes the full 64 updates, not the 32 that were left.
    p.SetTarget(1.0f);
    p.SetTarget(0.0f);
    EXPECT_EQ(UpdatesToArrive(p), 64);

    // Exponential: halves each update down to 0.
    p.Setup("kLevel", 0.0f, 1.0f, 1.0f, NanoParameter::kExponential);
    p.step = 2.0f;
    // After eight halvings 1/2^8 = 0.0039 is still above this floor, so the value goes on for one
    // more update.
    p.floor = 0.003162f;
    p.SetTarget(0.0f);
    EXPECT_EQ(UpdatesToArrive(p), 9);  // 1/2^9 = 0.00195 is the first below the floor
}

TEST(NanoParameter, TargetsAreClampedAndNaNIsIgnored) {
    NanoParameter p;
    p.Setup("kCutoff", 0.01f, 22050.0f, 1000.0f);
    EXPECT_TRUE(p.TakeInput());  // fresh
    p.Update();
    EXPECT_FALSE(p.TakeInput());
    p.SetTarget(1e9f);
    EXPECT_EQ(p.target, 22050.0f);
    EXPECT_EQ(p.current, 1000.0f);  // SetTarget never moves current
    EXPECT_TRUE(p.TakeInput());
    p.Update();
    // The NaN is dropped before it reaches the target, so the old target stays and there is no new
    // input to report.
    p.SetTarget(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(p.target, 22050.0f);
    EXPECT_FALSE(p.TakeInput());

    // An input pointer elsewhere is read, clamped, on each update.
    float source = -5.0f;
    // The parameter keeps a pointer, so the source has to outlive its use. The clamping happens on
    // reading, which turns -5 into the minimum 0.01.
    p.input = &source;
    EXPECT_TRUE(p.TakeInput());
    EXPECT_EQ(p.Update(), 0.01f);
}

TEST(NanoParameter, UpdateTriggerReportsEdgesAgainstTheThreshold) {
    NanoParameter p;
    p.Setup("kReset", 0.0f, 1.0f, 0.0f);
    // The results are 0 for staying low, 2 for a rise, 1 for staying high and 3 for a fall. The
    // 0.5 step shows that a value equal to the threshold counts as high.
    const float values[] = {0, 1, 1, 0, 0, 0.5f, 0.4f};
    const int expected[] = {0, 2, 1, 3, 0, 2, 3};
    for (int i = 0; i < 7; ++i) {
        p.SetTarget(values[i]);
        EXPECT_EQ(p.UpdateTrigger(), expected[i]) << "step " << i;
    }
}

TEST(NanoParameter, SnapJumpsToTheInputAndMarksFresh) {
    NanoParameter p;
    p.Setup("kValue", 0.0f, 1.0f, 0.0f, NanoParameter::kLinear);
    p.step = 0.01f;
    // Clears the fresh flag, so that finding it set at the end is the work of Snap.
    p.Update();
    float source = 2.0f;
    p.input = &source;
    // At 0.01 per update the glide would take about a hundred updates. Snap takes the input at
    // once, clamped from 2 to 1.
    p.Snap();
    EXPECT_EQ(p.current, 1.0f);
    EXPECT_EQ(p.target, 1.0f);
    EXPECT_TRUE(p.fresh);
}
