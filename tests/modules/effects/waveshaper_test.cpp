/*
 * Checks the clipping curves as plain functions, then the shapers built on them, which at 4x
 * interpolate each input sample to four sub-samples, bend those and decimate back to one. The
 * curve tests compare worked points, bounds and monotonicity, while the chain tests measure gain,
 * delay, block against sample processing, reset and aliasing. Filter histories live in the
 * objects, so a test uses a fresh object, calls Reset between signals or lets the state run on.
 * Signals that measure the filters alone stay between the curve's knees, where output equals
 * input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "modules/effects/dsp/vantrel_oversampler.h"
#include "modules/effects/dsp/waveshaper.h"
#include "tests/support/sound_measures.h"

namespace effects_test {

namespace {

using namespace qvn::effects;

using Asym3 = Asym3Waveshaper<VantrelOversampler4x, 4>;
using Asym1 = Asym1Waveshaper<VantrelOversampler4x, 4>;
using xj3test::ToneAmplitude;
using xj3test::BandEnergy;
using xj3test::Sine;

constexpr double kRate = 44100.0;

// The knees come before the limits in the argument list: linear from -0.15 to 0.15, bounded by -1
// and 1.
float Asym1Amp(float x) { return Asym1Curve(x, -0.15f, 0.15f, -1.0f, 1.0f); }

TEST(Asym3Curve, OrdersSevenAndOneGiveTheAmplifierCurve) {
    struct Case {
        float x;
        float y;
    };
    // The expected values fit |x| - |x|^(n+1)/(n+1) with the sign of x, where n is 7 below zero
    // and 1 above, held constant from |x| = 1 on. For 0.5 that is 0.5 - 0.25/2 = 0.375, for -0.5
    // it is -0.5 + (1/256)/8 = -0.4995117, and the clip heights n/(n+1) are 1/2 and 7/8. At 1e30
    // the power would overflow a float if it were taken before the clip.
    const Case cases[] = {
        {2.0f, 0.5f},  {-2.0f, -0.875f},    {0.5f, 0.375f}, {-0.5f, -0.4995117f}, {1.0f, 0.5f},
        {-1.0f, -0.875f}, {1e30f, 0.5f},    {-1e30f, -0.875f}, {0.0f, 0.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(Asym3Curve(c.x, 7, 1), c.y, 1e-6f) << c.x;
    // Slope 1 at the origin, flat at the clip points.
    EXPECT_NEAR(Asym3Curve(1e-4f, 7, 1) / 1e-4f, 1.0f, 1e-3f);
    EXPECT_NEAR(Asym3Curve(0.999f, 7, 1), 0.5f, 1e-5f);
}

// With order 0 the polynomial becomes |x| - |x| = 0 and the clip height 0/1 = 0, so the whole side
// is silent. NaN compares false with everything, so its result depends on how the clip comparisons
// are written; rewriting them can change that case alone.
TEST(Asym3Curve, OrderZeroSilencesItsSideAndNanLandsOnTheLowClip) {
    for (float x : {0.1f, 0.7f, 1.0f, 5.0f}) EXPECT_EQ(Asym3Curve(x, 3, 0), 0.0f) << x;
    for (float x : {-0.1f, -0.7f, -1.0f, -5.0f}) EXPECT_EQ(Asym3Curve(x, 0, 3), 0.0f) << x;
    EXPECT_EQ(Asym3Curve(std::numeric_limits<float>::quiet_NaN(), 7, 1), -0.875f);
}

TEST(Asym1Curve, LinearBetweenTheKneesBoundedAndContinuousOutside) {
    for (float x = -0.15f; x <= 0.15f; x += 0.01f) EXPECT_EQ(Asym1Amp(x), x) << x;
    EXPECT_EQ(Asym1Amp(0.15f), 0.15f);
    EXPECT_EQ(Asym1Amp(-0.15f), -0.15f);
    // The distance past the knee, 0.85, equals the room left up to the limit, so the divisor is (1
    // + 1/3)^3 = 64/27.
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
    // So far out the remaining gap is smaller than float resolution near 1, so only closeness to
    // the limit is checked here, not staying strictly inside it.
    EXPECT_GT(Asym1Amp(1e6f), 0.999f);
    EXPECT_LT(Asym1Amp(-1e6f), -0.999f);
}

TEST(VantrelOversampler, PhaseGainsAndDelayAsDesigned) {
    // A constant settles every sub-sample at the gain of its phase.
    VantrelOversampler4x o;
    float sub[4];
    // Ten calls push the start-up zeros out of the history; the gains are mirrored, phase 0
    // matching 3 and phase 1 matching 2.
    for (int i = 0; i < 10; ++i) o.Upsample(1.0f, sub);
    EXPECT_NEAR(sub[0], 0.98806f, 1e-4f);
    EXPECT_NEAR(sub[1], 0.99361f, 1e-4f);
    EXPECT_NEAR(sub[2], 0.99361f, 1e-4f);
    EXPECT_NEAR(sub[3], 0.98806f, 1e-4f);
    const float ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float y = 0.0f;
    for (int i = 0; i < 10; ++i) y = o.Downsample(ones);
    // The mean phase gain, about 0.9908, times this decimator gain gives about 1.010, in line with
    // the gain of the whole chain below.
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
    // Without this the tail of the impulse would still be in the filters when the constant starts.
    shaper.Reset();
    std::vector<float> dc(60, 0.1f);
    shaper.Process(dc.data(), dc.data(), 60);
    EXPECT_NEAR(dc.back(), 0.1f * 1.0102f, 2e-4f);
}

// The block forms give what the one-sample forms give, block after block,
// whatever the lengths (shorter and longer than the filters' reach).
template <class Oversampler>
void ExpectBlocksAsSamples() {
    // Neither object is reset between lengths, so a block form that carries its history over
    // wrongly shows up in the next block.
    Oversampler one, block;
    const std::vector<float> x = xj3test::Noise(600, 1.0f, 7);
    size_t at = 0;
    for (size_t n : {0u, 1u, 5u, 6u, 7u, 8u, 13u, 64u, 3u, 200u, 17u}) {
        std::vector<float> sub_one(4 * n), phases(4 * n), y_one(n), y_block(n);
        // The block form keeps one row of n values per phase, while the sample form interleaves
        // the phases: sub[p][i] corresponds to sub_one[4 * i + p].
        float* const sub[4] = {phases.data(), phases.data() + n, phases.data() + 2 * n, phases.data() + 3 * n};
        for (size_t i = 0; i < n; ++i) one.Upsample(x[at + i], sub_one.data() + 4 * i);
        block.UpsampleBlock(x.data() + at, sub, n);
        for (size_t i = 0; i < n; ++i)
            for (int p = 0; p < 4; ++p) ASSERT_NEAR(sub[p][i], sub_one[4 * i + p], 1e-6f) << "length " << n << ", " << i;
        // Shaped sub-samples: the interpolated ones squared.
        for (float& v : sub_one) v *= v;
        for (float& v : phases) v *= v;
        for (size_t i = 0; i < n; ++i) y_one[i] = one.Downsample(sub_one.data() + 4 * i);
        block.DownsampleBlock(sub, y_block.data(), n);
        for (size_t i = 0; i < n; ++i) ASSERT_NEAR(y_block[i], y_one[i], 1e-6f) << "length " << n << ", " << i;
        at += n;
    }
}

// A failed ASSERT leaves only the helper, so the remaining oversamplers are still checked.
TEST(Oversamplers, BlockFormsGiveWhatTheSampleFormsGive) {
    ExpectBlocksAsSamples<Oversampler4x>();
    ExpectBlocksAsSamples<BetterOversampler4x>();
    ExpectBlocksAsSamples<VantrelOversampler4x>();
}

TEST(OversampledShapers, SettleResetAndInPlace) {
    // A constant 0.5 settles near 0.38: each sub-sample bends to about 0.375,
    // scaled by the oversampler's phase and decimator gains.
    Asym3 a(7, 1);
    std::vector<float> half(64, 0.5f);
    a.Process(half.data(), half.data(), 64);
    // Sub-samples near 0.494 and 0.497 bend to about 0.372 and 0.373; their mean times the
    // decimator gain 1.0196 is 0.380.
    EXPECT_NEAR(half.back(), 0.38f, 0.005f);

    // Reset returns a shaper to its constructed state; zeros give zeros.
    const std::vector<float> noise = xj3test::Noise(256, 1.5f, 12345u);
    Asym3 asym3(7, 1);
    Asym1 asym1(-0.15f, 0.15f, -1.0f, 1.0f);
    for (Waveshaper* w : {static_cast<Waveshaper*>(&asym3), static_cast<Waveshaper*>(&asym1)}) {
        std::vector<float> first(256), second(256), zeros(64, 0.0f);
        w->Process(noise.data(), first.data(), 256);
        w->Reset();
        w->Process(noise.data(), second.data(), 256);
        // Exact equality is intended: the same input from the same state must repeat bit for bit.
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
    // The 4410-sample window holds exactly 1500 cycles of 15 kHz, so the tone falls on a bin.
    const std::vector<float> x = Sine(15000.0, 2.0, 2 * kN, kRate);
    Asym1 shaper(-0.15f, 0.15f, -1.0f, 1.0f);
    std::vector<float> over(x.size()), naive(x.size());
    shaper.Process(x.data(), over.data(), static_cast<int>(x.size()));
    for (size_t i = 0; i < x.size(); ++i) naive[i] = Asym1Amp(x[i]);

    const double fundamental_over = ToneAmplitude(over, kN, kN, 15000.0, kRate);
    const double fundamental_naive = ToneAmplitude(naive, kN, kN, 15000.0, kRate);
    // Both ratios below divide by a fundamental, so a nearly silent shaper must fail here rather
    // than distort them.
    ASSERT_GT(fundamental_over, 0.3);
    // The band contains the folded 900 Hz and 13.2 kHz but stops short of the 15 kHz fundamental;
    // the root turns energy into an amplitude comparable with it.
    const double alias_over = std::sqrt(BandEnergy(over, kN, kN, 100.0, 14000.0, 100.0, kRate));
    const double alias_naive = std::sqrt(BandEnergy(naive, kN, kN, 100.0, 14000.0, 100.0, kRate));
    const double over_db = xj3test::Db(alias_over / fundamental_over);
    const double naive_db = xj3test::Db(alias_naive / fundamental_naive);
    EXPECT_GT(naive_db, -25.0);         // the check itself sees aliasing
    EXPECT_LT(over_db, naive_db - 20.0);
    EXPECT_LT(over_db, -45.0);
}

TEST(Asym2Curve, KneesPassStrictlyAndTheLimitsAreApproachedNotReached) {
    // "Solid State": knees -0.8 / 0.8, limits -1.03 / 0.96, orders 1 and 5.
    auto solid = [](float x) { return Asym2Curve(x, -0.8f, 0.8f, -1.03f, 0.96f, 1, 5); };
    struct Case {
        float x;
        float y;
    };
    // Past a knee the output is limit - room / (d / (n * room) + 1)^n, with d the distance past
    // the knee and room the gap from knee to limit. At 1.6, d = 0.8, room = 0.16 and n = 5 give
    // 0.96 - 0.16 / 2^5 = 0.955.
    const Case cases[] = {
        {-0.8f, -0.8f}, {0.8f, 0.8f}, {0.3f, 0.3f}, {-1.8f, -1.03f + 0.23f / (1.0f / 0.23f + 1.0f)},
        {1.6f, 0.96f - 0.16f / std::pow(0.8f / 0.8f + 1.0f, 5.0f)},
    };
    for (const Case& c : cases) EXPECT_NEAR(solid(c.x), c.y, 1e-6f) << c.x;
    EXPECT_EQ(solid(-0.8f), -0.8f);
    EXPECT_EQ(solid(0.8f), 0.8f);
    // Far out, the curve nears each limit from the inside (until float
    // rounding lands it there).
    float previous = solid(-0.8f);
    for (float x : {-2.0f, -10.0f, -100.0f}) {
        EXPECT_GT(solid(x), -1.03f) << x;
        EXPECT_LT(solid(x), previous) << x;
        previous = solid(x);
    }
    EXPECT_LT(solid(-100.0f), -1.029f);
    previous = solid(0.8f);
    // Order 5 closes the gap far faster than order 1, so these points stop at 3; at 100 the result
    // would already round to the limit.
    for (float x : {1.0f, 1.5f, 3.0f}) {
        EXPECT_LT(solid(x), 0.96f) << x;
        EXPECT_GT(solid(x), previous) << x;
        previous = solid(x);
    }
    EXPECT_GT(solid(3.0f), 0.9597f);
    // Orders 3 and 3 are the Asym1 curve.
    for (float x : {-3.0f, -0.6f, 0.2f, 0.5f, 2.0f})
        EXPECT_EQ(Asym2Curve(x, -0.5f, 0.35f, -1.0f, 0.97f, 3, 3), Asym1Curve(x, -0.5f, 0.35f, -1.0f, 0.97f)) << x;
}

// Impulse response of a shaper whose curve stays linear for the signal: its
// DC gain (the sum) and its delay (the centroid, exact for the symmetric
// chains).
template <class Shaper>
void MeasureLinearChain(double& dc_gain, double& delay) {
    // Knees at -10 and 10 keep the 0.01 impulse linear throughout.
    Shaper shaper(-10.0f, 10.0f, -20.0f, 20.0f);
    std::vector<float> x(64, 0.0f), y(64);
    x[0] = 0.01f;
    shaper.Process(x.data(), y.data(), 64);
    double sum = 0.0, moment = 0.0;
    for (size_t i = 0; i < y.size(); ++i) {
        sum += y[i];
        // Weighting by the index gives a centroid, which can express fractional delays such as
        // 5.75 samples; a peak index could not.
        moment += static_cast<double>(i) * y[i];
    }
    dc_gain = sum / 0.01;
    delay = moment / sum;
}

TEST(Oversamplers, DelayAndDcGainOfEachChain) {
    struct Case {
        const char* name;
        // A plain function pointer lets one table hold measurements of different shaper types.
        void (*measure)(double&, double&);
        double dc_gain, delay, delay_tolerance;
    };
    const Case cases[] = {
        {"1x", MeasureLinearChain<Asym1Waveshaper<Oversampler1x, 1>>, 1.0, 0.0, 1e-9},
        {"4x", MeasureLinearChain<Asym1Waveshaper<Oversampler4x, 4>>, 1.0, 5.75, 1e-3},
        {"4x new", MeasureLinearChain<Asym1Waveshaper<BetterOversampler4x, 4>>, 1.0003, 5.8, 0.01},
        {"4x Vantrel", MeasureLinearChain<Asym1Waveshaper<VantrelOversampler4x, 4>>, 1.0102, 6.0, 1e-3},
    };
    for (const Case& c : cases) {
        double gain = 0.0, delay = 0.0;
        c.measure(gain, delay);
        EXPECT_NEAR(gain, c.dc_gain, 1e-4) << c.name;
        EXPECT_NEAR(delay, c.delay, c.delay_tolerance) << c.name;
    }
    // A constant through the 4x chain settles to the same constant.
    Asym2Waveshaper<Oversampler4x, 4> linear(-0.9f, 0.55f, -1.0f, 1.0f, 1, 5);
    std::vector<float> dc(64, 0.25f);
    linear.Process(dc.data(), dc.data(), 64);
    EXPECT_NEAR(dc.back(), 0.25f, 1e-6f);
}

TEST(Oversamplers, EveryShaperResetsToSilenceAndIdentityCopies) {
    std::vector<std::unique_ptr<Waveshaper>> shapers;
    shapers.push_back(std::make_unique<Asym3Waveshaper<Oversampler1x, 1>>(7, 1));
    shapers.push_back(std::make_unique<Asym3Waveshaper<Oversampler4x, 4>>(7, 1));
    shapers.push_back(std::make_unique<Asym3Waveshaper<BetterOversampler4x, 4>>(0, 3));
    shapers.push_back(std::make_unique<Asym1Waveshaper<BetterOversampler4x, 4>>(-0.01f, 0.4f, -0.2f, 1.0f));
    shapers.push_back(std::make_unique<Asym2Waveshaper<VantrelOversampler4x, 4>>(-0.8f, 0.8f, -1.03f, 0.96f, 1, 5));
    shapers.push_back(std::make_unique<Asym2Waveshaper<Oversampler4x, 4>>(-0.9f, 0.55f, -1.0f, 1.0f, 1, 5));
    // Amplitude 3 drives the curves well past their knees or clip points, so the histories hold
    // loud values for Reset to clear.
    const std::vector<float> loud = Sine(440.0, 3.0, 256, kRate);
    for (auto& w : shapers) {
        std::vector<float> out(256), zeros(256, 0.0f);
        w->Process(loud.data(), out.data(), 256);
        w->Reset();
        w->Process(zeros.data(), zeros.data(), 256);
        for (float z : zeros) ASSERT_EQ(z, 0.0f);
    }
    IdentityWaveshaper identity;
    // The 7.0 filling makes a Process that writes nothing fail the comparison.
    std::vector<float> copy(256, 7.0f);
    identity.Process(loud.data(), copy.data(), 256);
    EXPECT_EQ(copy, loud);
    identity.Process(copy.data(), copy.data(), 256);  // in place
    EXPECT_EQ(copy, loud);
}

}  // namespace

}  // namespace effects_test
