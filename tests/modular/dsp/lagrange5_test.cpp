/*
 * Checks five-point Lagrange weights and the five-sample window they are applied to. The weights
 * are tested by interpolating a quartic, which five points determine completely, and by asking for
 * a position that is itself a node. The window test then fixes which sample each weight meets in
 * both reading directions.
 */
#include "modular/dsp/lagrange5.h"

#include <gtest/gtest.h>

namespace {

using qvn::FiveTapWindow;
using qvn::LagrangeWeights5;

// A quartic: five-point interpolation reproduces it exactly (up to rounding).
double Quartic(double t) { return 0.3 * t * t * t * t - t * t * t + 2.0 * t - 0.5; }

template <class T>
void ExpectInterpolates(T first, T step, T x, double tolerance) {
    // Node k lies at first + k * step, so a negative step lists the nodes downward. Weights that
    // sum to 1 reproduce a constant; the looser bound on the value allows for the larger terms of
    // the quartic.
    T h[5];
    LagrangeWeights5(x, first, step, h);
    double sum = 0.0, value = 0.0;
    for (int k = 0; k < 5; ++k) {
        const double node = static_cast<double>(first) + k * static_cast<double>(step);
        sum += h[k];
        value += h[k] * Quartic(node);
    }
    EXPECT_NEAR(sum, 1.0, tolerance) << first << " " << step << " " << x;
    EXPECT_NEAR(value, Quartic(static_cast<double>(x)), 10.0 * tolerance) << first << " " << step << " " << x;
}

TEST(LagrangeWeights5, EveryNodeLayoutInterpolatesAQuartic) {
    // The guitar string's nodes 0..4, the tube's -1.5..2.5 and the string
    // machine's 2.5 down to -1.5, at fractions inside and outside the middle.
    const struct {
        double first, step;
    } layouts[] = {{0.0, 1.0}, {-1.5, 1.0}, {2.5, -1.0}};
    for (const auto& l : layouts)
        for (double x : {0.0, 0.25, 0.5, 0.98, 1.5, 2.02, -0.7}) {
            ExpectInterpolates<double>(l.first, l.step, x, 1e-12);
            ExpectInterpolates<float>(static_cast<float>(l.first), static_cast<float>(l.step), static_cast<float>(x),
                                      2e-5);
        }
}

TEST(LagrangeWeights5, OnANodeTheWeightsAreExactlyThatNode) {
    for (int k = 0; k < 5; ++k) {
        float h[5];
        // Positions and nodes are multiples of 0.5 and exact in float, so the weights can be
        // compared for equality.
        LagrangeWeights5(-1.5f + static_cast<float>(k), -1.5f, 1.0f, h);
        for (int j = 0; j < 5; ++j) EXPECT_EQ(h[j], j == k ? 1.0f : 0.0f) << k << " " << j;
    }
}

TEST(FiveTapWindow, KeepsTheLastFiveNewestFirstAndReadsEitherWay) {
    FiveTapWindow<float> w;
    // The sixth push drops the 1. Decimal weights show each sample's place: Read gives 23456 with
    // the newest first, ReadReversed 65432 with the oldest first.
    for (int i = 1; i <= 6; ++i) w.Push(static_cast<float>(i));
    const float h[5] = {1.0f, 10.0f, 100.0f, 1000.0f, 10000.0f};
    EXPECT_EQ(w.Read(h), 6.0f + 50.0f + 400.0f + 3000.0f + 20000.0f);
    EXPECT_EQ(w.ReadReversed(h), 2.0f + 30.0f + 400.0f + 5000.0f + 60000.0f);
}

}  // namespace
