#include "modular/dsp/pitch_units.h"

#include <gtest/gtest.h>

namespace {

TEST(PitchBend, StepsAndValueAtTheEdgesAndTheCentre) {
    const struct {
        uint8_t data1, data2;
        int32_t steps;
        float value;
    } cases[] = {
        {0, 0, -8192, -1.0f},          {0, 64, 0, 0.0f},
        {127, 127, 8191, 1.0f},        {1, 64, 1, 1.0f / 8191.0f},
        {127, 63, -1, -1.0f / 8192.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qvn::PitchBendSteps(c.data1, c.data2), c.steps) << int(c.data1) << " " << int(c.data2);
        EXPECT_FLOAT_EQ(qvn::PitchBendValue(c.data1, c.data2), c.value) << int(c.data1) << " " << int(c.data2);
    }
}

// Dividing keeps the bend the keyboard modules have always sent; 2049 steps
// up is one where the rounded reciprocal lands a bit lower.
TEST(PitchBend, DividedIsExactAtTheEdgesAndBetween) {
    const struct {
        int32_t steps;
        float value;
    } cases[] = {{-8192, -1.0f}, {0, 0.0f}, {8191, 1.0f}, {-1, -0.0001220703125f}, {2049, 0.250152618f}};
    for (const auto& c : cases) EXPECT_EQ(qvn::PitchBendDivided(c.steps), c.value) << c.steps;
    EXPECT_NE(qvn::PitchBendDivided(2049), qvn::PitchBendValue(1, 80));
}

}  // namespace
