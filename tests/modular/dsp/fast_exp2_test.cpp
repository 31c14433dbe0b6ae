/*
 * Tests a fast approximation of 2^x from three sides: fixed values and special inputs, relative
 * error with strict growth over 40 octaves, and exact scaling by whole octaves. The approximation
 * error therefore belongs to the fraction of x alone, and whole numbers come out exact.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "modular/dsp/fast_exp2.h"

TEST(FastExp2, KnownValues) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x, expected, tolerance;
    } cases[] = {
        {0.0f, 1.0f, 0.0f},         {1.0f, 2.0f, 0.0f},       {10.0f, 1024.0f, 0.0f},  {-3.0f, 0.125f, 0.0f},
        {-1.5f, 0.35374f, 1e-5f},   {0.5f, 1.41496f, 1e-5f},  {-0.5f, 0.70748f, 1e-5f}, {200.0f, inf, 0.0f},
        {-200.0f, 0.0f, 0.0f},      {inf, inf, 0.0f},         {-inf, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        const float y = fast_exp2(c.x);
        // A tolerance of 0 asks for the exact float and also lets infinities be compared without
        // subtracting them. At 0.5 the expected 1.41496 is the approximation, not the true
        // 1.41421.
        if (c.tolerance == 0.0f)
            EXPECT_EQ(y, c.expected) << "x = " << c.x;
        else
            EXPECT_NEAR(y, c.expected, c.tolerance) << "x = " << c.x;
    }
    EXPECT_TRUE(std::isnan(fast_exp2(std::numeric_limits<float>::quiet_NaN())));
}

TEST(FastExp2, RelativeErrorAndContinuityAcrossOctaves) {
    float previous = fast_exp2(-20.0f);
    for (float x = -20.0f + 1.0f / 64; x <= 20.0f; x += 1.0f / 64) {
        const float y = fast_exp2(x);
        const double exact = std::exp2(static_cast<double>(x));
        ASSERT_LE(std::fabs(y / exact - 1.0), 7.9e-4) << "x = " << x;
        ASSERT_GT(y, previous) << "x = " << x;  // monotonic, no jump at integer boundaries
        previous = y;
    }
}

// The whole octaves scale the fraction's value exactly, rounded once to float:
// down through the denormal floats to zero and up to infinity.
TEST(FastExp2, WholeOctavesScaleTheFractionExactly) {
    for (const float f : {0.0f, 0.25f, 0.5f, 0.7001953125f, 0.999755859375f}) {
        const float y = fast_exp2(f);
        for (int k = -1100; k <= 1100; ++k) {
            // The octave is the floor of x: f = 0.25 and k = -3 give x = -2.75, which must equal
            // the value at 0.25 divided by 8.
            const float x = f + static_cast<float>(k);  // exact: few fraction bits
            ASSERT_EQ(fast_exp2(x), std::ldexp(y, k)) << "x = " << x;
        }
    }
}
