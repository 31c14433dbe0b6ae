#include "modules/modal/dsp/modal_position_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace modal_test {

namespace {

struct IndexCase {
    float length;
    float position;
    int n;
    int expected;
};

TEST(ModalPositionIndex, RoundsToTheNearestDivisionWithABiasOfFourTenths) {
    const IndexCase cases[] = {
        {1.0f, 0.5f, 1, 0},
        {1.0f, 0.2f, 11, 1},
        {1.0f, 0.3f, 11, 3},   // q = 3.6 -> 4 -> point 3
        {1.0f, 0.25f, 11, 2},  // q = 3.0 -> 3 (a bias of 0.5 would also give 3)
        {1.0f, 0.2917f, 11, 2},  // q = 3.5: 0.4 rounds down where 0.5 would round up
        {2.0f, 1.0f, 3, 1},    // the middle of a longer object
        {1.0f, 0.1f, 11, 0},   // up to ~1.6 / (n + 1) lands on point 0
        {1.0f, 0.13f, 11, 0},
        {1.0f, 1.0f, 11, 10},  // at the length: the last point
        {1.0f, 5.0f, 11, 10},  // beyond it
        {1.0f, 0.0f, 11, 0},
        {1.0f, -3.0f, 11, 0},
    };
    for (const IndexCase& c : cases)
        EXPECT_EQ(modal_position_index(c.length, c.position, c.n), c.expected)
            << "length " << c.length << " position " << c.position << " n " << c.n;
}

TEST(ModalPositionIndex, DegenerateInputStaysInRange) {
    for (float position : {-1.0f, 0.0f, 0.5f, 1.0f, 7.0f}) EXPECT_EQ(modal_position_index(1.0f, position, 0), 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int n : {1, 5, 70}) {
        for (float position : {0.5f, -0.5f, 0.0f, nan}) {
            const int i = modal_position_index(0.0f, position, n);  // length 0: q infinite or NaN
            EXPECT_GE(i, 0);
            EXPECT_LT(i, n);
        }
        EXPECT_EQ(modal_position_index(1.0f, nan, n), 0);
        EXPECT_EQ(modal_position_index(1.0f, std::numeric_limits<float>::infinity(), n), n - 1);
    }
}

}  // namespace

}  // namespace modal_test
