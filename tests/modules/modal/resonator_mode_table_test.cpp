/*
 * Checks how mode tables are built and how a strike position becomes one gain per mode.
 * build_mode_table fills a table with frequency ratios and sampled mode shapes for an object type
 * and quality; set_position_gains then reads those shapes at a position and writes the gains. The
 * table must therefore be built first, and the gain tests do so through Built. Expected values
 * come from the closed formulas for strings, bars, membranes and plates.
 */
#include "modules/modal/dsp/resonator_mode_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "modules/modal/dsp/bessel.h"

namespace modal_test {

namespace {

using namespace qvn::modal;

// Tables are large; the tests keep them on the heap.
std::unique_ptr<ModeTable> Built(int type, int quality) {
    auto t = std::make_unique<ModeTable>();
    // Gives the table a known start, which matters for types whose build leaves the old contents
    // in place.
    t->Clear();
    ModeSettings s;
    s.type = type;
    s.quality = quality;
    build_mode_table(s, *t);
    return t;
}

TEST(ModeTable, IntegerSquareRootIsExactAroundSquares) {
    const struct {
        int n, root;
    } cases[] = {{0, 0},  {1, 1},  {3, 1},  {4, 2},  {15, 3},   {16, 4},     {17, 4},
                 {70, 8}, {71, 8}, {80, 8}, {81, 9}, {9999, 99}, {10000, 100}};
    for (const auto& c : cases) EXPECT_EQ(integer_square_root(c.n), c.root) << c.n;
}

TEST(ModeTable, ModeCountFollowsTheQualityTable) {
    const int expected[] = {4, 17, 31, 71, 31, 31};
    for (int type = kString; type <= kOpenTube; ++type) {
        // Qualities outside 0 to 3 fall back to 31 modes, and for manual partials to 1.
        for (int q = 0; q <= 5; ++q) EXPECT_EQ(ModeCount(type, q), expected[q]) << type << " " << q;
        EXPECT_EQ(ModeCount(type, 1024), 31);
    }
    const int manual[] = {1, 2, 3, 4, 1, 1};
    for (int q = 0; q <= 5; ++q) EXPECT_EQ(ModeCount(kManual, q), manual[q]) << q;
}

// The rectangular membrane follows sqrt((i^2 + 1.69 j^2) / 2.69), sorted upwards: (2, 1) gives
// 1.4544, (1, 2) gives 1.6985 and (3, 1) gives 1.9935. The plate has the squares of these. The
// round membrane divides the Bessel zeros by the first, 2.4048.
TEST(ModeTable, RatiosAndPointsOfEachObjectType) {
    const struct {
        int type;
        int points;
        bool two_dimensional;
        double ratio[4];
        double tolerance;
    } cases[] = {
        {kString, 6, false, {1, 2, 3, 4}, 0.0},
        {kBeam, 6, false, {1, 2.7565, 5.4043, 8.9330}, 1e-3},
        {kMarimbaBar, 6, false, {1, 3.9603, 10.6692, 19.1709}, 1e-3},
        {kCircularMembrane, 25, false, {1, 3.8317 / 2.4048, 5.1356 / 2.4048, 5.5201 / 2.4048}, 1e-3},
        {kRectangularMembrane, 9, true, {1, 1.4544, 1.6985, 1.9935}, 1e-3},
        {kRectangularPlate, 9, true, {1, 2.1152, 2.8848, 3.9740}, 1e-3},
    };
    for (const auto& c : cases) {
        auto t = Built(c.type, 0);
        EXPECT_EQ(t->points, c.points) << c.type;
        EXPECT_EQ(t->two_dimensional, c.two_dimensional) << c.type;
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(t->ratio[k], c.ratio[k], c.tolerance) << c.type << " mode " << k;
    }
}

TEST(ModeTable, LargestTablesFitAndAscend) {
    for (int type : {kString, kBeam, kMarimbaBar, kCircularMembrane, kRectangularMembrane, kRectangularPlate}) {
        auto t = Built(type, 3);
        const int n = ModeCount(type, 3);
        // A two-dimensional shape is a square grid, so the plate needs 15 * 15 = 225 values for
        // each of its 71 modes, 15975 in all.
        const int per_mode = t->two_dimensional ? t->points * t->points : t->points;
        EXPECT_LE(n * per_mode, kShapeValues) << type;
        // Equal neighbours are allowed, since two different modes may share a ratio.
        for (int k = 1; k < n; ++k) EXPECT_GE(t->ratio[k], t->ratio[k - 1]) << type << " mode " << k;
    }
    EXPECT_EQ(Built(kCircularMembrane, 3)->points, 92);
    EXPECT_EQ(Built(kRectangularPlate, 3)->points, 15);
}

TEST(ModeTable, ShapesOfStringsMembranesAndPlates) {
    // Shapes lie one mode after another, so point p of mode k is at k * points + p.
    auto string = Built(kString, 0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(string->shape[k * 6 + 0], 0.0, 1e-15);  // fixed ends
        EXPECT_NEAR(string->shape[k * 6 + 5], 0.0, 1e-15);
        EXPECT_NEAR(string->shape[k * 6 + 1], std::sin((k + 1) * M_PI / 5.0), 1e-15);
    }
    // Membrane: J_m along a diameter, 1 at the centre for the first mode and
    // about 0 at the rim for every mode.
    auto membrane = Built(kCircularMembrane, 0);
    // Point 12 of 25 is the centre of the diameter.
    EXPECT_NEAR(membrane->shape[12], 1.0, 1e-6);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(membrane->shape[k * 25], 0.0, 1e-5) << k;
        EXPECT_NEAR(membrane->shape[k * 25 + 24], 0.0, 1e-5) << k;
    }
    // Second mode is J_1: odd along the diameter.
    EXPECT_NEAR(membrane->shape[25 + 6], -membrane->shape[25 + 18], 1e-6);
    // Point 6 lies at (6 - 12) / 12 = -0.5 of the radius, and the argument is scaled by the first
    // zero of J_1 so that the rim falls on that zero.
    EXPECT_NEAR(membrane->shape[25 + 6], bessel_j(1, static_cast<float>(bessel_j_zero(1, 1) * -0.5)), 1e-6);
    // Plate mode (j = 1, i = 2): rows follow j, columns i.
    auto plate = Built(kRectangularPlate, 0);
    const double* grid = plate->shape + 1 * 81;
    // The two checks swap row and column. The first value is 1 and the second 0, so a transposed
    // grid would fail both.
    EXPECT_NEAR(grid[4 * 9 + 2], std::sin(M_PI * 4 / 8) * std::sin(2 * M_PI * 2 / 8), 1e-12);
    EXPECT_NEAR(grid[2 * 9 + 4], std::sin(M_PI * 2 / 8) * std::sin(2 * M_PI * 4 / 8), 1e-12);
}

TEST(ModeTable, ManualPartialsTakeTheirRatiosAndTubesKeepThePreviousTable) {
    auto t = Built(kCircularMembrane, 1);
    const double second = t->ratio[1];
    ModeSettings tube;
    tube.type = kOpenTube;
    tube.quality = 3;
    build_mode_table(tube, *t);
    // These are the membrane's 38 points, its 17 modes plus 21, although the tube asked for
    // quality 3.
    EXPECT_EQ(t->points, 17 + 21);
    EXPECT_EQ(t->ratio[1], second);

    ModeSettings manual;
    manual.type = kManual;
    manual.manual[0] = 1.0;
    manual.manual[1] = 2.5;
    manual.manual[2] = 7.0;
    manual.manual[3] = 50.0;
    build_mode_table(manual, *t);
    // Manual partials borrow the string's 6 points and sine shapes, so the 38 points left from the
    // membrane must be replaced.
    EXPECT_EQ(t->points, 6);
    EXPECT_FALSE(t->two_dimensional);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(t->ratio[k], manual.manual[k]);
    EXPECT_NEAR(t->shape[2 * 6 + 1], std::sin(3 * M_PI / 5), 1e-12);
}

TEST(PositionGains, StringCentreSilencesTheEvenModes) {
    auto t = Built(kString, 0);
    ModeSettings s;
    set_position_gains(s, *t, 0.5, 0.45);
    EXPECT_NEAR(t->gain[0], 0.5 * std::sin(2 * M_PI / 5), 1e-12);
    // The third mode's shape is about -0.588 at both neighbouring points, yet the gain expected
    // here is positive, about 0.294.
    EXPECT_NEAR(t->gain[2], 0.5 * std::sin(6 * M_PI / 5) * -1.0, 1e-12);
    // The two neighbours cancel except for rounding, whose sign is not fixed, so the magnitude of
    // the floor is compared.
    EXPECT_DOUBLE_EQ(std::fabs(t->gain[1]), 0.0001);
    EXPECT_DOUBLE_EQ(std::fabs(t->gain[3]), 0.0001);
    // Between two points the shape is interpolated linearly.
    set_position_gains(s, *t, 0.1, 0.0);
    // x = 0.1 lands at 0.5 between point 0, where the shape is zero, and point 1, which leaves
    // half of sin(pi / 5).
    EXPECT_NEAR(t->gain[0], 0.5 * 0.5 * std::sin(M_PI / 5), 1e-12);
    // An exact zero counts as negative.
    set_position_gains(s, *t, 0.0, 0.0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(t->gain[k], -0.0001) << k;
}

TEST(PositionGains, LowCutWeakensModesBelowItsRatio) {
    auto t = Built(kString, 1);
    ModeSettings s;
    s.quality = 1;
    s.low_cut_mode = 0.1;   // ratio 3 keeps full level
    s.low_cut_slope = 0.5;  // (ratio / 3)^2 below it
    auto plain = Built(kString, 1);
    // The braces set type and quality by position, so these must remain the first two fields of
    // ModeSettings; the rest keep their defaults.
    set_position_gains(ModeSettings{kString, 1}, *plain, 0.3, 0.0);
    set_position_gains(s, *t, 0.3, 0.0);
    // Ratio 1 is scaled by (1 / 3)^2 = 1 / 9 and ratio 2 by (2 / 3)^2 = 4 / 9. Index 2 has ratio
    // 3, so from there on the gains must match exactly.
    EXPECT_NEAR(t->gain[0], plain->gain[0] / 9.0, 1e-12);
    EXPECT_NEAR(t->gain[1], plain->gain[1] * 4.0 / 9.0, 1e-12);
    for (int k = 2; k < 17; ++k) EXPECT_EQ(t->gain[k], plain->gain[k]) << k;
}

TEST(PositionGains, TwoDimensionalTablesReadRowsAlongYAndColumnsAlongX) {
    auto t = Built(kRectangularPlate, 0);
    ModeSettings s;
    s.type = kRectangularPlate;
    // Grid points: column 4 (x = 0.5), row 6 (y = 0.75).
    set_position_gains(s, *t, 0.5, 0.75);
    EXPECT_NEAR(t->gain[0], 0.5 * std::sin(3 * M_PI / 4), 1e-12);  // (1, 1)
    EXPECT_DOUBLE_EQ(std::fabs(t->gain[1]), 0.0001);               // (1, 2): a node line at x = 0.5
    EXPECT_NEAR(t->gain[2], 0.5, 1e-12);                           // (2, 1): sin(3 pi / 2) along y
    // Halfway between two columns: the mean of both.
    set_position_gains(s, *t, 0.5 + 0.5 / 8, 0.75);
    const double a = std::sin(3 * M_PI / 4) * std::sin(M_PI * 4 / 8);
    const double b = std::sin(3 * M_PI / 4) * std::sin(M_PI * 5 / 8);
    EXPECT_NEAR(t->gain[0], 0.5 * 0.5 * (a + b), 1e-12);
}

}  // namespace

}  // namespace modal_test
