/*
 * Checks the blocks that shape level and the resonator that rings: gain, crossfade, router, gate,
 * knee, limiter, envelope matcher and modal resonator. Each block gets a pointer to its input,
 * parameter targets through SetTarget and then Process calls, and keeps gains and ringing modes
 * between those calls. Many expectations therefore concern a transition, with one block that
 * settles the start, one that holds the ramp and sometimes one that shows the end value. The
 * resonator tests strike it with a single-sample impulse and measure the tones that follow.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "modules/metering/nano_dsp/nano_dynamics.h"
#include "modules/metering/nano_dsp/nano_mixing.h"
#include "modules/metering/nano_dsp/nano_modal_resonator.h"
#include "tests/support/sound_measures.h"

#include <vector>

namespace metering_test {

using namespace qvn::metering;

TEST(NanoMixing, GainRampsOrJumpsOnAResetEdge) {
    const float ones[4] = {1, 1, 1, 1};
    NanoGain ramp;
    ramp.input = ones;
    ramp.Process(4);
    ramp.kAmp.SetTarget(0.0f);
    // Updating the reset uses up its first-use state, so the next block ramps instead of jumping.
    ramp.kReset.Update();  // no longer fresh
    ramp.Process(4);
    // The ramp goes from 1 to 0 in four steps and moves on the first sample: 1 - (i + 1) / 4, with
    // the target reached on the last.
    const float expected[4] = {0.75f, 0.5f, 0.25f, 0.0f};
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(ramp.output[i], expected[i]);

    NanoGain jump;
    jump.input = ones;
    jump.Process(4);
    jump.kReset.Update();
    jump.kAmp.SetTarget(0.0f);
    // The reset was last taken at 0, so 1 is a rising edge and the new gain holds from the first
    // sample.
    jump.kReset.SetTarget(1.0f);
    jump.Process(4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(jump.output[i], 0.0f);
}

TEST(NanoMixing, CrossfadeGainsAndRouterFades) {
    EXPECT_EQ(nano_crossfade_gain_a(-0.5f), 1.0f);
    // Left of the centre, input a keeps full gain while b gets the square of 1 + value: 0.5 * 0.5
    // = 0.25.
    EXPECT_EQ(nano_crossfade_gain_b(-0.5f), 0.25f);
    EXPECT_EQ(nano_crossfade_gain_a(1.0f), 0.0f);
    EXPECT_EQ(nano_crossfade_gain_b(0.3f), 1.0f);
    const float a[4] = {1, 1, 1, 1};
    const float b[4] = {2, 2, 2, 2};
    NanoCrossfade fade;
    fade.input_a = a;
    fade.input_b = b;
    fade.kValue.SetTarget(-0.5f);
    fade.kValue.Snap();
    fade.Process(4);
    // Input a gives 1 * 1 and input b gives 2 * 0.25.
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(fade.output[i], 1.0f + 0.5f);
    fade.kValue.SetTarget(1.0f);
    fade.Process(4);  // one fixed step of 0.01 per run
    EXPECT_NEAR(fade.kValue.current, -0.49f, 1e-6f);

    NanoRouter router;
    router.input = a;
    router.Process(4);  // fresh: both cleared, the selected one filled
    for (int i = 0; i < 4; ++i) EXPECT_EQ(router.output[0][i], 1.0f);
    router.kSelector.SetTarget(0.4f);  // floors to 0: nothing moves
    router.Process(4);
    EXPECT_EQ(router.output[1][0], 0.0f);
    router.kSelector.SetTarget(1.0f);
    // Unlike the gain block, this fade starts from the old state: sample i has i / 4 on the new
    // output and 1 - i / 4 on the old one. The end values appear only in the following block.
    router.Process(4);
    EXPECT_EQ(router.output[1][0], 0.0f);
    EXPECT_EQ(router.output[1][2], 0.5f);
    EXPECT_EQ(router.output[0][0], 1.0f);
    EXPECT_EQ(router.output[0][3], 0.25f);
    router.Process(4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(router.output[0][i], 0.0f);
        EXPECT_EQ(router.output[1][i], 1.0f);
    }
}

TEST(NanoDynamics, GateReleasesMutesAndReopensOverOneBlock) {
    NanoGate gate(48000.0f);
    gate.kGateLevel.SetTarget(6.3e-5f);
    gate.kPeakWakeLevel.SetTarget(0.01f);
    // With a factor of 0 the release takes no time, which makes the muted output exact instead of
    // a decaying tail.
    gate.kReleaseFactorPerSecond.SetTarget(0.0f);  // gain 0 at the first closed sample
    float quiet[48];
    for (float& x : quiet) x = 0.001f;
    gate.input = quiet;
    gate.Process(48);
    for (float v : gate.output) EXPECT_EQ(v, 0.0f);
    gate.Process(48);
    EXPECT_EQ(gate.Gain(), 0.0f);
    quiet[10] = 0.01f;  // one sample at the wake level opens it
    gate.Process(48);
    // The opening ramp rises by 1/48 per sample from sample 0, although the loud sample is at
    // index 10. The peak of the whole block must therefore be known before its first output is
    // written.
    EXPECT_FLOAT_EQ(gate.output[0], 0.001f / 48.0f);
    EXPECT_EQ(gate.Gain(), 1.0f);
}

TEST(NanoDynamics, KneeExpandsBelowItsLevelAndMutesBelowTheFloor) {
    NanoKnee knee(48000.0f);
    knee.kKneeLevel.SetTarget(0.003162f);
    knee.kRMSInput.SetTarget(0.001f);
    float ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    knee.input = ones;
    knee.Process(8);
    // The second block runs at the settled gain, so its first sample can be compared as well as
    // the stored gain.
    knee.Process(8);
    // The ratio of level to knee is 0.001 / 0.003162 = 0.316, and its square is the expected 0.1.
    EXPECT_NEAR(knee.Gain(), 0.1f, 1e-3f);
    EXPECT_NEAR(knee.output[0], 0.1f, 1e-3f);
    knee.kRMSInput.SetTarget(5e-8f);
    knee.Process(8);
    EXPECT_EQ(knee.Gain(), 0.0f);
    // The gain falls from 0.1 to 0 over eight samples as 1 - i / 8, so sample 7 still has 0.1 / 8
    // = 0.0125.
    EXPECT_NEAR(knee.output[7], 0.0125f, 1e-4f);
    knee.Process(8);
    for (float v : knee.output) EXPECT_EQ(v, 0.0f);
}

TEST(NanoDynamics, LimiterDelaysOneSampleHoldsTheThresholdAndClips) {
    struct Case {
        const char* what;
        float threshold, level;
        bool limited, clipped;
    };
    // The second row marks the border: a level equal to both the threshold and full scale counts
    // as neither limited nor clipped. The last row limits without clipping, so the two flags are
    // independent.
    const Case cases[] = {
        {"below the threshold", 0.70710677f, 0.5f, false, false},
        {"exactly full scale", 1.0f, 1.0f, false, false},
        {"step to 2", 1.0f, 2.0f, true, true},
        {"threshold 0 never divides by zero", 0.0f, 0.5f, true, false},
    };
    for (const Case& c : cases) {
        NanoCompressorLimiter limiter(48000.0f);
        limiter.Reset();
        limiter.kThreshold.SetTarget(c.threshold);
        float in[48];
        for (float& x : in) x = c.level;
        limiter.input_left = in;
        limiter.input_right = in;
        limiter.Process(48);
        EXPECT_EQ(limiter.output_left[0], 0.0f) << c.what;  // one sample late
        EXPECT_EQ(limiter.limiter_active, c.limited ? 1.0f : 0.0f) << c.what;
        EXPECT_EQ(limiter.clip, c.clipped ? 1.0f : 0.0f) << c.what;
        for (float v : limiter.output_left) {
            EXPECT_TRUE(std::isfinite(v)) << c.what;
            EXPECT_LE(std::fabs(v), 1.0f) << c.what;
        }
        if (!c.limited) {
            // An untouched signal comes out bit-exact, at index 1 because of the delay.
            EXPECT_EQ(limiter.output_right[1], c.level) << c.what;
        }
    }
}

TEST(NanoDynamics, EnvelopeMatcherFollowsTheReferenceWithinItsLimits) {
    const float sr = 48000.0f;
    float tone[48];
    for (int i = 0; i < 48; ++i) tone[i] = 0.1f * std::sin(0.3f * i);
    NanoEnvelopeMatcher m(sr);
    m.input = tone;
    m.kReferenceEnvelope.SetTarget(1.0f);  // ten times the input RMS
    // 400 blocks are 0.4 s, enough for the gain to climb and settle at its cap.
    for (int b = 0; b < 400; ++b) m.Process(48);
    EXPECT_NEAR(m.Gain(), 2.0f, 0.01f);  // held at kMaxGain

    m.kReferenceEnvelopeMax.SetTarget(0.5f);
    m.kReferenceEnvelope.SetTarget(0.8f);
    m.Process(48);
    // The reference of 0.8 is held at the maximum of 0.5, and the exact comparison shows that one
    // block is enough to take it.
    EXPECT_EQ(m.EnvelopeValue(), 0.5f);

    NanoEnvelopeMatcher silent(sr);
    float zeros[48] = {};
    silent.input = zeros;
    silent.kReferenceEnvelope.SetTarget(0.5f);
    for (int b = 0; b < 100; ++b) silent.Process(48);
    // Silence pulls the gain down to a tiny floor instead of up to the cap, so a missing input is
    // not boosted.
    EXPECT_NEAR(silent.Gain(), 1e-5f, 1e-6f);
}

// A maximum gain of 0 pulls the gain down to (almost) nothing; it must not
// stick there or turn into NaN once the maximum is raised again.
TEST(NanoDynamics, EnvelopeMatcherComesBackFromAMaximumGainOfZero) {
    const float sr = 48000.0f;
    float tone[48];
    for (int i = 0; i < 48; ++i) tone[i] = 0.1f * std::sin(0.3f * i);
    NanoEnvelopeMatcher m(sr);
    m.input = tone;
    m.kReferenceEnvelope.SetTarget(1.0f);
    m.kMaxGain.SetTarget(0.0f);
    for (int b = 0; b < 200; ++b) m.Process(48);
    EXPECT_LT(m.Gain(), 1e-3f);
    m.kMaxGain.SetTarget(2.0f);
    // The recovery gets two seconds, ten times as long as the descent, to climb from almost
    // nothing back to the cap.
    for (int b = 0; b < 2000; ++b) m.Process(48);
    ASSERT_TRUE(std::isfinite(m.Gain()));
    EXPECT_NEAR(m.Gain(), 2.0f, 0.01f);
    for (float x : m.output) EXPECT_TRUE(std::isfinite(x));
}

TEST(NanoModalResonator, ModeTablesAndPositionGains) {
    struct Case {
        int type;
        std::vector<double> ratios;
    };
    // The ratios are relative to the lowest mode, so each row starts at 1. Type 5 holds the
    // squares of type 4, for example 1.4544 * 1.4544 = 2.115.
    const Case cases[] = {
        {1, {1, 2.7564, 5.4044, 8.9331, 13.3445}},
        {2, {1, 3.9604, 10.6693, 19.1707, 27.0048, 37.2757}},
        {4, {1, 1.4544, 1.6985, 1.9935, 2.0}},
        {5, {1, 1.4544 * 1.4544, 1.6985 * 1.6985, 1.9935 * 1.9935, 4.0}},
        {9, {1, 2, 3, 4}},  // unknown types play the string
    };
    for (const Case& c : cases) {
        const double* r = nano_mode_ratios(c.type);
        for (size_t k = 0; k < c.ratios.size(); ++k) EXPECT_NEAR(r[k], c.ratios[k], 2e-3) << c.type << " " << k;
    }
    // Harmonic string struck in the middle: even modes sit on a node.
    NanoModalResonator string(48000.0f);
    string.ComputeModeGains(0.5f, 0.45f, 3000.0f, 8, 0.0f);
    // The index counts from 0, so odd k are the harmonics 2, 4, 6 and 8, which do not move at the
    // middle of a string. Their gain is tiny but not zero, and the tolerance of 0.01 tells 0.03
    // from 0.
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(string.ModeGain(k), k % 2 == 0 ? 1500.0f : 0.03f, 0.01f) << k;
    string.ComputeModeGains(0.5f, 0.45f, 3000.0f, 1, 3.0f);  // low cut: below ratio 4 by (ratio / 4)^2
    // The lowest mode has ratio 1, so the cut leaves (1 / 4)^2 = 1/16 of 1500, which is 93.75.
    EXPECT_NEAR(string.ModeGain(0), 1500.0f / 16.0f, 0.01f);
}

TEST(NanoModalResonator, RingsFromAnImpulseAndRestsOnSilence) {
    NanoModalResonator r(48000.0f);
    float zeros[48] = {};
    r.input = zeros;
    for (int b = 0; b < 4; ++b) r.Process(48);
    for (int i = 0; i < 48; ++i) EXPECT_LT(std::fabs(r.output[i]), 1e-12f);
    float impulse[48] = {1.0f};
    r.input = impulse;
    r.Process(48);
    // The energy is summed from the block after the impulse onwards, so it measures ringing and
    // not the strike itself.
    r.input = zeros;
    double energy = 0.0;
    for (int b = 0; b < 20; ++b) {
        r.Process(48);
        for (int i = 0; i < 48; ++i) {
            ASSERT_TRUE(std::isfinite(r.output[i]));
            energy += r.output[i] * r.output[i];
        }
    }
    EXPECT_GT(energy, 1e-6);
    // A reset edge starts from rest.
    r.kReset.SetTarget(1.0f);
    // The input is still silent, so whatever remained of the ringing would show in this block.
    r.Process(48);
    for (int i = 0; i < 48; ++i) EXPECT_LT(std::fabs(r.output[i]), 1e-12f);
}

namespace {

constexpr float kResonatorRate = 48000.0f;
constexpr double kPitchZeroHz = 1643.807 / (2.0 * M_PI);  // mode 0 at kPitch 0

// An impulse, then `blocks` - 1 silent blocks of 48 frames.
std::vector<float> Strike(NanoModalResonator& r, int blocks) {
    // Both arrays live on this stack frame and the resonator keeps only a pointer, so a caller
    // must set the input again before its own next Process call.
    float impulse[48] = {1.0f};
    float zeros[48] = {};
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b) {
        r.input = b == 0 ? impulse : zeros;
        r.Process(48);
        // The output array is overwritten by the next block, so it is copied out each time.
        out.insert(out.end(), r.output, r.output + 48);
    }
    return out;
}

}  // namespace

TEST(NanoModalResonator, QualityLimitsTheModesAndInharmonicityMovesThem) {
    struct Case {
        float quality;
        float inharmonicity;
        std::vector<double> sounding;  // multiples of the lowest mode's frequency
        std::vector<double> silent;
    };
    // Quality gives the number of modes that sound. The three inharmonicity values fit a mode
    // frequency of (k + 1) raised to 1 + inharmonicity: exponent 1 is the harmonic series, 2 gives
    // squares and 0 puts every mode at 1.
    const Case cases[] = {
        {4, 0, {1, 2, 3, 4}, {5, 6}},
        {10, 0, {1, 2, 5, 6}, {}},
        {4, 1, {1, 4, 9, 16}, {2, 3, 5}},  // mode k at (k + 1)^2
        {4, -1, {1}, {2, 3, 4}},           // every mode at the lowest
    };
    for (const Case& c : cases) {
        NanoModalResonator r(kResonatorRate);
        r.kQuality.SetTarget(c.quality);
        r.kInharmonicity.SetTarget(c.inharmonicity);
        // 100 blocks of 48 frames give exactly the 4800 samples that the tone measurement spans.
        const std::vector<float> out = Strike(r, 100);
        // Levels are judged against the lowest mode of the same run, so the limits do not depend
        // on absolute gain. A sounding mode needs 1% of it and a silent one must stay under 0.1%.
        const double reference = xj3test::ToneMagnitude(out, 0, 4800, kPitchZeroHz, kResonatorRate);
        for (double m : c.sounding)
            EXPECT_GT(xj3test::ToneMagnitude(out, 0, 4800, m * kPitchZeroHz, kResonatorRate), 0.01 * reference)
                << c.quality << " " << c.inharmonicity << " x" << m;
        for (double m : c.silent)
            EXPECT_LT(xj3test::ToneMagnitude(out, 0, 4800, m * kPitchZeroHz, kResonatorRate), 1e-3 * reference)
                << c.quality << " " << c.inharmonicity << " x" << m;
    }

    // Raising the quality from 4 to 10 clears the ringing modes in that block.
    NanoModalResonator r(kResonatorRate);
    r.kQuality.SetTarget(4.0f);
    Strike(r, 10);
    const std::vector<float> ringing = Strike(r, 1);
    EXPECT_GT(xj3test::PeakOf(ringing, 1), 1e-6);
    float zeros[48] = {};
    r.input = zeros;
    r.kQuality.SetTarget(10.0f);
    r.Process(48);
    for (int i = 0; i < 48; ++i) EXPECT_LT(std::fabs(r.output[i]), 1e-12f);
}

TEST(NanoModalResonator, PitchChangeGlidesTheExcitationGainAcrossTheBlock) {
    // An impulse on a block's last sample meets coefficients that have fully
    // glided, so the two runs differ only in the excitation factor: 2^(47/48)
    // on the way from kPitch 0 to 1, 2 when the pitch stood at 1.
    float zeros[48] = {};
    float last[48] = {};
    last[47] = 1.0f;
    NanoModalResonator glide(kResonatorRate), steady(kResonatorRate);
    steady.kPitch.SetTarget(1.0f);
    // One silent block takes up the first-use state of both resonators, leaving one settled at
    // pitch 0 and the other at pitch 1.
    for (NanoModalResonator* r : {&glide, &steady}) {
        r->input = zeros;
        r->Process(48);
        r->input = last;
    }
    glide.kPitch.SetTarget(1.0f);
    glide.Process(48);
    steady.Process(48);
    // The ratio below divides by this sample, so it must be clearly different from zero.
    ASSERT_GT(std::fabs(steady.output[47]), 1e-9f);
    // The factor has come 47 of 48 steps, and 2^(47/48) / 2 = 2^(-1/48), about 0.986.
    EXPECT_NEAR(glide.output[47] / steady.output[47], std::pow(2.0, -1.0 / 48.0), 1e-4);
}

}  // namespace metering_test
