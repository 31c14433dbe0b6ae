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

}  // namespace
