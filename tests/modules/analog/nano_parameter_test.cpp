/*
 * Checks how a parameter travels from its current value to its target. Set stores a clamped
 * target, TakeInput tells whether a new one has arrived, and Update moves one step and returns the
 * value reached.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "modules/analog/dsp/nano_parameter.h"

using qvn::analog::NanoParameter;

TEST(NanoParameter, UpdateMovesTowardTheTargetByItsSmoothingKind) {
    struct Case {
        const char* what;
        int smoothing;
        float start, step, floor_value, time, target;
        std::vector<float> expected;  // current after each update
    };
    // Timed linear divides the distance by the time, 8 / 4 = 2 per update. Exponential up from 0
    // starts at the floor, 0.25 * 2 = 0.5; going down, 0.5 / 2 = 0.25 falls below the floor of 0.3
    // and lands on 0.
    const Case cases[] = {
        {"jump", NanoParameter::kJump, 0, 0, 0, 0, 5, {5, 5}},
        {"floor", NanoParameter::kFloor, 0, 0, 0, 0, 2.7f, {2, 2}},
        {"linear up", NanoParameter::kLinear, 0, 1, 0, 0, 2.5f, {1, 2, 2.5f, 2.5f}},
        {"linear down", NanoParameter::kLinear, 3, 2, 0, 0, 0, {1, 0, 0}},
        {"timed linear", NanoParameter::kLinearTimed, 0, 0, 0, 4, 8, {2, 4, 6, 8, 8}},
        {"exponential up from 0", NanoParameter::kExponential, 0, 2, 0.25f, 0, 1, {0.5f, 1, 1}},
        {"exponential down to 0", NanoParameter::kExponential, 1, 2, 0.3f, 0, 0, {0.5f, 0, 0}},
        {"exponential down", NanoParameter::kExponential, 8, 2, 0, 0, 3, {4, 3}},
    };
    for (const Case& c : cases) {
        NanoParameter p;
        p.Setup("kTest", -10.0f, 10.0f, c.start);
        p.smoothing = c.smoothing;
        p.step = c.step;
        p.floor_value = c.floor_value;
        p.time = c.time;
        p.Update();
        p.Set(c.target);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_FLOAT_EQ(p.Update(), c.expected[i]) << c.what << " update " << i;
        }
        // The last row ends on the very update that arrives (8, 4, 3), so the flag must drop on
        // arrival, not one update later.
        EXPECT_FALSE(p.changed) << c.what;
    }
}

TEST(NanoParameter, InputsAreClampedAndNaNIsIgnored) {
    NanoParameter p;
    p.Setup("kCutoff", 0.01f, 22050.0f, 1000.0f);
    p.Update();
    EXPECT_FALSE(p.TakeInput());
    p.Set(1e9f);
    EXPECT_EQ(p.target, 22050.0f);
    EXPECT_TRUE(p.TakeInput());
    p.Update();
    p.Set(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(p.target, 22050.0f);
    EXPECT_FALSE(p.TakeInput());

    // An input pointer elsewhere is read, clamped, on each check.
    float source = -5.0f;
    p.input = &source;
    // No Set is needed here: the check itself fetches -5 through the pointer and clamps it to
    // 0.01.
    EXPECT_TRUE(p.TakeInput());
    EXPECT_EQ(p.Update(), 0.01f);
}
