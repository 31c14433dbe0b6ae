#include "modules/modal/dsp/bessel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace modal_test {

namespace {

// Bessel's integral J_n(x) = 1/pi * integral over 0..pi of cos(n t - x sin t):
// the trapezoid rule over a periodic integrand converges fast, so a few
// thousand points give an independent reference to ~1e-12.
double ReferenceJ(int n, double x, int steps = 4000) {
    double sum = 0.0;
    for (int i = 0; i <= steps; ++i) {
        const double t = M_PI * i / steps;
        const double w = (i == 0 || i == steps) ? 0.5 : 1.0;
        sum += w * std::cos(n * t - x * std::sin(t));
    }
    return sum / steps;
}

TEST(BesselJ, MatchesBesselsIntegralAcrossEveryBranch) {
    const struct {
        int n;
        float x;
    } cases[] = {
        {0, 0.5f}, {0, 2.4f},  {0, 7.9f},   {0, 8.0f},   {0, 23.5f},  {0, -12.0f},  // rational fit and asymptotic
        {1, 0.3f}, {1, 3.8f},  {1, 7.5f},   {1, 9.0f},   {1, 31.0f},  {1, -10.0f},
        {2, 1.0f}, {2, 5.1f},  {3, 2.0f},   {3, -2.0f},  {5, 5.0f},   {5, 5.01f},  // downward / upward recurrence
        {7, 0.5f}, {10, 3.0f}, {10, 14.5f}, {12, 40.0f}, {19, 25.0f}, {19, 1.0f},
    };
    for (const auto& c : cases) {
        const double expected = ReferenceJ(c.n, c.x);
        // Single precision: relative to the value's scale, absolute near zeros.
        EXPECT_NEAR(bessel_j(c.n, c.x), expected, 2e-5 + 1e-4 * std::fabs(expected))
            << "J_" << c.n << "(" << c.x << ")";
    }
}

TEST(BesselJ, ValuesAtZeroAndSymmetry) {
    EXPECT_EQ(bessel_j(0, 0.0f), 1.0f);  // the two constant terms round to one float
    EXPECT_EQ(bessel_j(1, 0.0f), 0.0f);
    for (int n : {2, 3, 9}) EXPECT_EQ(bessel_j(n, 0.0f), 0.0f) << n;
    EXPECT_EQ(bessel_j(1, -10.0f), -bessel_j(1, 10.0f));
    EXPECT_EQ(bessel_j(1, -3.0f), -bessel_j(1, 3.0f));
    EXPECT_EQ(bessel_j(3, -2.0f), -bessel_j(3, 2.0f));
    EXPECT_EQ(bessel_j(2, -2.0f), bessel_j(2, 2.0f));
    EXPECT_EQ(bessel_j(0, -9.5f), bessel_j(0, 9.5f));
}

TEST(BesselJZero, TableHoldsTheZerosAboveOneInOrder) {
    EXPECT_NEAR(bessel_j_zero(0, 1), 2.4048256f, 1e-4f);
    EXPECT_NEAR(bessel_j_zero(1, 1), 3.8317060f, 1e-4f);  // the zero at x = 0 is not listed
    EXPECT_NEAR(bessel_j_zero(0, 2), 5.5200781f, 1e-4f);
    EXPECT_NEAR(bessel_j_zero(2, 1), 5.1356223f, 1e-4f);
    for (int n = 0; n < kBesselZeroOrders; ++n) {
        double previous = 1.0;
        for (int k = 1; k <= kBesselZeroCount; ++k) {
            const double z = bessel_j_zero(n, k);
            EXPECT_NEAR(ReferenceJ(n, z), 0.0, 1e-4) << "order " << n << " zero " << k << " at " << z;
            // The next root after the previous one: J_n keeps its sign in between.
            ASSERT_GT(z, previous + 0.5) << "order " << n << " zero " << k;
            // (The integral cannot resolve the tiny values of high orders near
            // x = 1; those samples are skipped.)
            const double sign = ReferenceJ(n, z - 0.05, 400) > 0.0 ? 1.0 : -1.0;
            for (double x = previous + 0.1; x < z - 0.05; x += 0.1) {
                const double j = ReferenceJ(n, x, 400);
                if (std::fabs(j) > 1e-6) {
                    EXPECT_GT(sign * j, 0.0) << "order " << n << " skips a zero below " << x;
                }
            }
            previous = z;
        }
    }
}

TEST(BesselJZero, OutsideTheTableUsesMcMahonsFirstTerm) {
    EXPECT_FLOAT_EQ(bessel_j_zero(0, 21), 21.0f * 3.14159f - 0.7853975f);
    EXPECT_FLOAT_EQ(bessel_j_zero(20, 1), (10.0f + 1.0f) * 3.14159f - 0.7853975f);
    EXPECT_FLOAT_EQ(bessel_j_zero(3, 0), 1.5f * 3.14159f - 0.7853975f);
    EXPECT_FLOAT_EQ(bessel_j_zero(-1, 1), 0.5f * 3.14159f - 0.7853975f);
    EXPECT_NE(bessel_j_zero(0, 20), 20.0f * 3.14159f - 0.7853975f);  // still the table
}

TEST(BesselJZero, FirstCallsFromSeveralThreadsSeeOneFilledTable) {
    float table[kBesselZeroOrders][kBesselZeroCount];
    bessel_zero_table_fill(table);
    std::vector<std::thread> threads;
    std::vector<float> seen(8);
    for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = bessel_j_zero(i, 20 - i); });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(seen[i], table[i][19 - i]) << i;
}

TEST(CubeRoot, ExactCubesLimitsAndSpecialValues) {
    EXPECT_EQ(cube_root(-8.0f), -2.0f);
    EXPECT_EQ(cube_root(8.0f), 2.0f);
    EXPECT_EQ(cube_root(27.0f), 3.0f);
    EXPECT_EQ(cube_root(0.0f), 0.0f);
    EXPECT_TRUE(std::signbit(cube_root(-0.0f)));
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(cube_root(inf), inf);
    EXPECT_EQ(cube_root(-inf), -inf);
    EXPECT_TRUE(std::isnan(cube_root(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_NEAR(cube_root(0.001f), 0.1f, 1e-6f);
}

TEST(CubeRoot, AgreesWithTheLibraryOverManyDecades) {
    // Every exponent residue (mod 3), positive and negative exponents,
    // subnormals included.
    for (float x = 1e-40f; x < 1e30f; x *= 1.7f) {
        const float expected = std::cbrt(x);
        EXPECT_NEAR(cube_root(x), expected, 2e-6f * expected) << x;
        EXPECT_EQ(cube_root(-x), -cube_root(x)) << x;
    }
}

}  // namespace

}  // namespace modal_test
