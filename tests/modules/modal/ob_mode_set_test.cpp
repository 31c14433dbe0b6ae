/*
 * Builds tables of partial ratios and mode shapes for several vibrating objects and compares them
 * with closed formulas. A request carrying type, quality, aspect and manual partials goes into the
 * builder, which fills a set that the lookups then read. One-dimensional shapes are stored as one
 * row of positions per mode, two-dimensional ones as a square block per mode, and the index
 * arithmetic in the tests relies on that layout. Tube requests are the exception: they leave the
 * tables as they were and only clear the modal flag.
 */
#include "modules/modal/dsp/ob_mode_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace modal_test {

namespace {

using namespace qvn::modal;

constexpr double kPi = 3.141592653589793;

// Each call fills a newly made set, so nothing from an earlier build can show through. A test of
// what a build leaves untouched has to reuse one set instead.
std::unique_ptr<ObModeSet> Build(int type, int quality, float aspect = 1.5f) {
    auto set = std::make_unique<ObModeSet>();
    ObModeRequest request;
    request.type = type;
    request.quality = quality;
    request.aspect = aspect;
    build_ob_mode_set(request, *set);
    return set;
}

// Qualities outside 0 to 3, negative ones included, fall back to 30 modes, the same count as
// quality 2.
TEST(ObModeSet, ModeCountsFollowTheQualityTable) {
    const struct {
        int quality, modes;
    } cases[] = {{0, 4}, {1, 16}, {2, 30}, {3, 70}, {-1, 30}, {4, 30}, {99, 30}};
    for (const auto& c : cases) {
        EXPECT_EQ(ob_mode_count(c.quality), c.modes) << c.quality;
        EXPECT_EQ(Build(kString, c.quality)->mode_count, c.modes) << c.quality;
    }
}

TEST(ObModeSet, HarmonicSetsHaveIntegerRatiosAndSineShapesWithNodesAtBothEnds) {
    // The value 42 stands for an unknown type, which has to fall back to the harmonic set.
    for (int type : {static_cast<int>(kString), static_cast<int>(kCircularMembrane), 42}) {
        const auto set = Build(type, 3);
        ASSERT_EQ(set->mode_count, 70) << type;
        // There are two more positions than modes, so the last index is 71 and a half-wave spans
        // 71 steps from node to node.
        ASSERT_EQ(set->position_count, 72);
        EXPECT_FALSE(set->grid_2d);
        EXPECT_TRUE(set->modal);
        for (int i = 0; i < 70; ++i) EXPECT_FLOAT_EQ(set->ratio[i], i + 1.0f);
        for (int k = 0; k < 72; ++k) EXPECT_NEAR(set->shape[k], std::sin(k * kPi / 71), 1e-6) << k;
        // Mode 2 (third) at position 5.
        EXPECT_NEAR(set->shape[2 * 72 + 5], std::sin(3 * 5 * kPi / 71), 1e-6);
        // This is the very last entry, sin(70 * pi). The tolerance is wider because rounding in
        // such a large argument shifts the result away from 0.
        EXPECT_NEAR(set->shape[69 * 72 + 71], 0.0, 1e-5);
    }
}

// Each ratio is the square of a wave number over the first one, 4.73. For the beam's second mode
// that is (7.853 / 4.73)^2 = 2.756; the fourth already uses the regular value (3 + 1.5) * pi.
TEST(ObModeSet, BeamAndMarimbaRatiosComeFromTheirWaveNumbers) {
    const auto beam = Build(kBeam, 0);
    ASSERT_EQ(beam->mode_count, 4);
    const double expected[4] = {1.0, std::pow(7.853 / 4.73, 2), std::pow(10.996 / 4.73, 2), std::pow(4.5 * kPi / 4.73, 2)};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(beam->ratio[i], expected[i], 1e-4 * expected[i]) << i;
    EXPECT_EQ(beam->position_count, 6);

    const auto marimba = Build(kMarimbaBar, 1);
    ASSERT_EQ(marimba->mode_count, 16);
    EXPECT_NEAR(marimba->ratio[1], std::pow(9.413 / 4.73, 2), 1e-4);
    EXPECT_NEAR(marimba->ratio[5], std::pow((6.6642604 + 5 * 4.44284) / 4.73, 2), 1e-3);
    // The wave number is 73.307 here and the ratio about 240, so the absolute tolerance is looser
    // than for the low modes.
    EXPECT_NEAR(marimba->ratio[15], std::pow((6.6642604 + 15 * 4.44284) / 4.73, 2), 1e-2);
}

// On a square the pairs (1, 2) and (2, 1) both give sqrt(5 / 2) = 1.581. The sort must keep such
// ties in the order they were generated, or the two shapes would trade places.
TEST(ObModeSet, SquareMembraneKeepsEqualRatiosInGenerationOrder) {
    const auto set = Build(kRectangularMembrane, 2, 1.0f);
    ASSERT_TRUE(set->grid_2d);
    ASSERT_EQ(set->mode_count, 30);
    ASSERT_EQ(set->position_count, 8);  // t = 5
    EXPECT_FLOAT_EQ(set->ratio[0], 1.0f);
    EXPECT_FLOAT_EQ(set->ratio[1], static_cast<float>(std::sqrt(5.0 / 2.0)));
    EXPECT_FLOAT_EQ(set->ratio[2], set->ratio[1]);
    // Mode 1 is the pair (j, k) = (1, 2): one half-wave along x (rows), two along y (columns).
    const int p = 8;
    // Each mode takes p * p values, with the row along x and the column along y, so mode m starts
    // at m * p * p.
    const float* mode1 = set->shape + 1 * p * p;
    const float* mode2 = set->shape + 2 * p * p;
    // Row and column differ on purpose: at (2, 3) mode 1 is about 0.339 and mode 2 about 0.950, so
    // swapped axes or swapped modes are noticed.
    const int r = 2, q = 3;
    EXPECT_NEAR(mode1[r * p + q], std::sin(r * kPi / 7) * std::sin(2 * q * kPi / 7), 1e-6);
    EXPECT_NEAR(mode2[r * p + q], std::sin(2 * r * kPi / 7) * std::sin(q * kPi / 7), 1e-6);
    for (int i = 1; i < 30; ++i) EXPECT_LE(set->ratio[i - 1], set->ratio[i]) << i;
}

TEST(ObModeSet, RectangleGridsAndPlateRatios) {
    // Grids of t + 3 points per axis for the four qualities.
    const int grids[4] = {5, 7, 8, 11};
    for (int quality = 0; quality < 4; ++quality) {
        EXPECT_EQ(Build(kRectangularMembrane, quality)->position_count, grids[quality]) << quality;
        EXPECT_EQ(Build(kRectangularPlate, quality)->position_count, grids[quality]) << quality;
    }
    for (float b : {1.0f, 1.5f, 7.0f, 20.0f}) {
        const auto plate = Build(kRectangularPlate, 3, b);
        const auto membrane = Build(kRectangularMembrane, 3, b);
        ASSERT_EQ(plate->mode_count, 70) << b;
        EXPECT_FLOAT_EQ(plate->ratio[0], 1.0f) << b;
        EXPECT_FLOAT_EQ(membrane->ratio[0], 1.0f) << b;
        // The plate's (j, k) = (2, 1) mode sits at (b^2 + 4) / (1 + b^2),
        // the square of the membrane's.
        const double bb = static_cast<double>(b) * b;
        // The mode is searched for because its place in the sorted list depends on the aspect: its
        // ratio is 2.5 for b = 1 but only 404 / 401 = 1.007 for b = 20.
        bool found = false;
        for (int i = 0; i < 70 && !found; ++i)
            found = std::fabs(plate->ratio[i] - (bb + 4.0) / (1.0 + bb)) < 1e-5;
        EXPECT_TRUE(found) << b;
        // Plate ratios are the squares of the membrane's.
        for (int i = 0; i < 70; ++i)
            EXPECT_NEAR(plate->ratio[i], membrane->ratio[i] * membrane->ratio[i], 1e-4f * plate->ratio[i]) << b << " " << i;
    }
}

// Manual partials always make four modes and six positions, even at quality 3, which gives the
// other types 70 modes.
TEST(ObModeSet, ManualPartialsAreSortedWhateverTheQuality) {
    for (int quality : {0, 3}) {
        auto set = std::make_unique<ObModeSet>();
        ObModeRequest request;
        request.type = kManual;
        request.quality = quality;
        const float manual[4] = {3.0f, 1.0f, 2.0f, 4.0f};
        std::copy(manual, manual + 4, request.manual);
        build_ob_mode_set(request, *set);
        ASSERT_EQ(set->mode_count, 4);
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(set->ratio[i], i + 1.0f);
        EXPECT_EQ(set->position_count, 6);
    }
}

// The beam set is reused for the tube request, so its 16 modes and their ratios must still be
// there afterwards. Callers have to look at the modal flag, not at the mode count.
TEST(ObModeSet, TubesLeaveTheSetAndClearModal) {
    auto set = Build(kBeam, 1);
    const float ratio1 = set->ratio[1];
    ObModeRequest tube;
    tube.type = kClosedTube;
    build_ob_mode_set(tube, *set);
    EXPECT_FALSE(set->modal);
    EXPECT_EQ(set->mode_count, 16);
    EXPECT_EQ(set->ratio[1], ratio1);
}

TEST(ObModeSet, LookupsInterpolateHalfTheShape) {
    const auto line = Build(kString, 0);  // 6 positions
    const float* s = line->shape;
    // x = 0.99 reads between points 4 and 5 (u = 4.95).
    EXPECT_NEAR(line->Lookup(0, 0.99f, 0.0f), 0.5f * (s[4] + (s[5] - s[4]) * 0.95f), 1e-6);
    // x = 0.5 falls at u = 2.5, halfway between points 2 and 3, so the result is half of their
    // mean.
    EXPECT_NEAR(line->Lookup(0, 0.5f, 0.0f), 0.5f * 0.5f * (s[2] + s[3]), 1e-6);
    // The ends and anything outside read the nodes; NaN reads position 0.
    EXPECT_NEAR(line->Lookup(1, 1.0f, 0.0f), 0.0f, 1e-6);
    EXPECT_NEAR(line->Lookup(1, 1.5f, 0.0f), 0.0f, 1e-6);
    EXPECT_EQ(line->Lookup(1, std::nanf(""), 0.0f), 0.0f);

    const auto grid = Build(kRectangularPlate, 0, 1.0f);  // 5 x 5
    const int p = grid->position_count;
    const float* g = grid->shape;
    const float x = 0.3f, y = 0.6f;  // u = 1.2, v = 2.4
    // The first step interpolates along x between rows 1 and 2 with weight 0.2, once in column 2
    // and once in column 3. The last check then blends the two results along y with weight 0.4.
    const float a = 0.5f * (0.8f * g[1 * p + 2] + 0.2f * g[2 * p + 2]);
    const float b = 0.5f * (0.8f * g[1 * p + 3] + 0.2f * g[2 * p + 3]);
    EXPECT_NEAR(grid->Lookup(0, x, y), a + (b - a) * 0.4f, 1e-6);
}

}  // namespace

}  // namespace modal_test
