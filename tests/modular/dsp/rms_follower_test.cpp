/*
 * Tests a follower that keeps a smoothed mean of the squared input and reports it with the peak of
 * each block. Power carries over from block to block through the stored state, while the peak
 * starts again with each call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "modular/dsp/rms_follower.h"

TEST(RmsFollower, PeakAndEmptyBlock) {
    RmsFollower f;
    f.Init(48000.0f, 0.01f);
    float power = -1.0f, peak = -1.0f;
    const float block[] = {0.5f, -0.8f, 0.3f};
    f.Process(block, 3, power, peak);
    // The peak is the largest magnitude, so -0.8 counts as 0.8.
    EXPECT_EQ(peak, 0.8f);
    EXPECT_GT(power, 0.0f);
    const float stored = f.state();
    EXPECT_EQ(power, stored);

    // An empty block leaves the power as it was but still sets the peak to 0.
    f.Process(nullptr, 0, power, peak);
    EXPECT_EQ(power, stored);
    EXPECT_EQ(peak, 0.0f);

    const float silence[4] = {};
    f.Process(silence, 4, power, peak);
    EXPECT_EQ(peak, 0.0f);
    EXPECT_LT(power, stored);
}

TEST(RmsFollower, TracksMeanPowerWithItsTimeConstant) {
    const float rate = 1000.0f, time = 0.1f;  // c = 2*pi / 100
    RmsFollower f;
    f.Init(rate, time);
    float power, peak;
    const float one = 1.0f;
    f.Process(&one, 1, power, peak);
    // From rest, one sample of 1 moves the power by just the coefficient: 2 pi / 100, about 0.063.
    EXPECT_FLOAT_EQ(power, 6.2831855f / (time * rate));

    std::vector<float> sine(4000);
    for (size_t i = 0; i < sine.size(); ++i) sine[i] = 0.5f * std::sin(0.3 * i);
    f.Process(sine.data(), sine.size(), power, peak);
    EXPECT_NEAR(power, 0.125f, 0.01f);  // mean of (0.5 sin)^2
    EXPECT_NEAR(peak, 0.5f, 1e-3f);
}

TEST(RmsFollower, RecoversFromNonFiniteInput) {
    RmsFollower f;
    f.Init(1000.0f, 0.1f);
    float power, peak;
    const float bad[] = {0.5f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    f.Process(bad, 3, power, peak);
    // A non-finite sample resets the power to 0, so the good block after it starts afresh.
    EXPECT_EQ(power, 0.0f);
    const float good[] = {0.5f, 0.5f};
    f.Process(good, 2, power, peak);
    EXPECT_TRUE(std::isfinite(power));
    EXPECT_GT(power, 0.0f);
}
