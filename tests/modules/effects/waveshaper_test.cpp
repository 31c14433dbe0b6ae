#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "modules/effects/vantrel_oversampler.h"
#include "modules/effects/waveshaper.h"
#include "tests/modules/effects/spectrum.h"

namespace {

using Asym3 = Asym3Waveshaper<VantrelOversampler4x, 4>;
using Asym1 = Asym1Waveshaper<VantrelOversampler4x, 4>;
using effects_test::Amplitude;
using effects_test::BandEnergy;
using effects_test::Sine;

constexpr double kRate = 44100.0;

float Asym1Amp(float x) { return Asym1Curve(x, -0.15f, 0.15f, -1.0f, 1.0f); }

TEST(Asym3Curve, OrdersSevenAndOneGiveTheAmplifierCurve) {
    struct Case {
        float x;
        float y;
    };
    const Case cases[] = {
        {2.0f, 0.5f},  {-2.0f, -0.875f},    {0.5f, 0.375f}, {-0.5f, -0.4995117f}, {1.0f, 0.5f},
        {-1.0f, -0.875f}, {1e30f, 0.5f},    {-1e30f, -0.875f}, {0.0f, 0.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(Asym3Curve(c.x, 7, 1), c.y, 1e-6f) << c.x;
    // Slope 1 at the origin, flat at the clip points.
    EXPECT_NEAR(Asym3Curve(1e-4f, 7, 1) / 1e-4f, 1.0f, 1e-3f);
    EXPECT_NEAR(Asym3Curve(0.999f, 7, 1), 0.5f, 1e-5f);
}

TEST(Asym3Curve, OrderZeroSilencesItsSideAndNanLandsOnTheLowClip) {
    for (float x : {0.1f, 0.7f, 1.0f, 5.0f}) EXPECT_EQ(Asym3Curve(x, 3, 0), 0.0f) << x;
    for (float x : {-0.1f, -0.7f, -1.0f, -5.0f}) EXPECT_EQ(Asym3Curve(x, 0, 3), 0.0f) << x;
    EXPECT_EQ(Asym3Curve(std::numeric_limits<float>::quiet_NaN(), 7, 1), -0.875f);
}

TEST(Asym1Curve, LinearBetweenTheKneesBoundedAndContinuousOutside) {
    for (float x = -0.15f; x <= 0.15f; x += 0.01f) EXPECT_EQ(Asym1Amp(x), x) << x;
    EXPECT_EQ(Asym1Amp(0.15f), 0.15f);
    EXPECT_EQ(Asym1Amp(-0.15f), -0.15f);
    EXPECT_NEAR(Asym1Amp(1.0f), 1.0f - 0.85f / (64.0f / 27.0f), 1e-6f);  // 0.6414
    EXPECT_NEAR(Asym1Amp(0.1500001f), 0.1500001f, 1e-6f);
    float previous = -1.0f;
    for (float x = -50.0f; x <= 50.0f; x += 0.01f) {
        const float y = Asym1Amp(x);
        EXPECT_GT(y, -1.0f) << x;
        EXPECT_LT(y, 1.0f) << x;
        EXPECT_GE(y, previous) << x;  // monotonic
        previous = y;
    }
    EXPECT_GT(Asym1Amp(1e6f), 0.999f);
    EXPECT_LT(Asym1Amp(-1e6f), -0.999f);
}

TEST(VantrelOversampler, PhaseGainsAndDelayAsDesigned) {
    // A constant settles every sub-sample at the gain of its phase.
    VantrelOversampler4x o;
    float sub[4];
    for (int i = 0; i < 10; ++i) o.Upsample(1.0f, sub);
    EXPECT_NEAR(sub[0], 0.98806f, 1e-4f);
    EXPECT_NEAR(sub[1], 0.99361f, 1e-4f);
    EXPECT_NEAR(sub[2], 0.99361f, 1e-4f);
    EXPECT_NEAR(sub[3], 0.98806f, 1e-4f);
    const float ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float y = 0.0f;
    for (int i = 0; i < 10; ++i) y = o.Downsample(ones);
    EXPECT_NEAR(y, 1.01962f, 1e-4f);

    // Through a shaper that stays linear: DC gain about 1.0102, six samples of delay.
    Asym1 shaper(-0.15f, 0.15f, -1.0f, 1.0f);
    std::vector<float> x(40, 0.0f), out(40);
    x[0] = 0.1f;
    shaper.Process(x.data(), out.data(), 40);
    size_t peak = 0;
    for (size_t i = 1; i < out.size(); ++i)
        if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
    EXPECT_EQ(peak, 6u);
    shaper.Reset();
    std::vector<float> dc(60, 0.1f);
    shaper.Process(dc.data(), dc.data(), 60);
    EXPECT_NEAR(dc.back(), 0.1f * 1.0102f, 2e-4f);
}

TEST(OversampledShapers, SettleResetAndInPlace) {
    // A constant 0.5 settles near 0.38: each sub-sample bends to about 0.375,
    // scaled by the oversampler's phase and decimator gains.
    Asym3 a(7, 1);
    std::vector<float> half(64, 0.5f);
    a.Process(half.data(), half.data(), 64);
    EXPECT_NEAR(half.back(), 0.38f, 0.005f);

    // Reset returns a shaper to its constructed state; zeros give zeros.
    const std::vector<float> noise = [] {
        std::vector<float> v(256);
        uint32_t s = 12345;
        for (float& f : v) {
            s = s * 1664525u + 1013904223u;
            f = 3.0f * (static_cast<float>(s >> 8) / 16777216.0f - 0.5f);
        }
        return v;
    }();
    Asym3 asym3(7, 1);
    Asym1 asym1(-0.15f, 0.15f, -1.0f, 1.0f);
    for (Waveshaper* w : {static_cast<Waveshaper*>(&asym3), static_cast<Waveshaper*>(&asym1)}) {
        std::vector<float> first(256), second(256), zeros(64, 0.0f);
        w->Process(noise.data(), first.data(), 256);
        w->Reset();
        w->Process(noise.data(), second.data(), 256);
        EXPECT_EQ(first, second);
        w->Reset();
        w->Process(zeros.data(), zeros.data(), 64);
        for (float z : zeros) EXPECT_EQ(z, 0.0f);
        // n = 0 leaves the history alone; in place equals out of place.
        w->Reset();
        w->Process(noise.data(), first.data(), 0);
        std::vector<float> in_place = noise;
        w->Process(in_place.data(), in_place.data(), 256);
        EXPECT_EQ(in_place, second);
    }
    EXPECT_EQ(a.LowOrder(), 7);
    EXPECT_EQ(a.HighOrder(), 1);
}

TEST(OversampledShapers, OversamplingKeepsAliasesOutOfTheBand) {
    // A loud 15 kHz sine clipped hard: its odd harmonics fold to 900 Hz and
    // 13.2 kHz when the curve runs at the base rate. Oversampled, they are
    // filtered away before the decimation.
    constexpr size_t kN = 4410;  // 10 Hz bins
    const std::vector<float> x = Sine(15000.0, 2.0, 2 * kN, kRate);
    Asym1 shaper(-0.15f, 0.15f, -1.0f, 1.0f);
    std::vector<float> over(x.size()), naive(x.size());
    shaper.Process(x.data(), over.data(), static_cast<int>(x.size()));
    for (size_t i = 0; i < x.size(); ++i) naive[i] = Asym1Amp(x[i]);

    const double fundamental_over = Amplitude(over, kN, kN, 15000.0, kRate);
    const double fundamental_naive = Amplitude(naive, kN, kN, 15000.0, kRate);
    ASSERT_GT(fundamental_over, 0.3);
    const double alias_over = std::sqrt(BandEnergy(over, kN, kN, 100.0, 14000.0, 100.0, kRate));
    const double alias_naive = std::sqrt(BandEnergy(naive, kN, kN, 100.0, 14000.0, 100.0, kRate));
    const double over_db = effects_test::Decibels(alias_over / fundamental_over);
    const double naive_db = effects_test::Decibels(alias_naive / fundamental_naive);
    EXPECT_GT(naive_db, -25.0);         // the check itself sees aliasing
    EXPECT_LT(over_db, naive_db - 20.0);
    EXPECT_LT(over_db, -45.0);
}

}  // namespace
