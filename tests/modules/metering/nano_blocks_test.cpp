/*
 * Checks how audio calls are split into short sub-blocks, how the biquad designs its coefficients
 * and guards its history, and how the time-saver node mixes and sleeps. The filter tests carry
 * state from block to block: parameters are set through SetTarget, a Process or Run call takes
 * them up, and History, Coefficients and output are read before the next call changes them.
 * Because of that, the order of the calls inside a test is part of what it checks. The sub-block
 * and design tests are stateless and compare plain return values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/metering/nano_dsp/nano_biquad.h"
#include "modules/metering/nano_dsp/nano_block.h"
#include "modules/metering/nano_dsp/nano_time_saver_node.h"

namespace metering_test {

using namespace qvn::metering;

namespace {

// The sub-block lengths a call of `frames` is cut into.
std::vector<uint32_t> Cut(float rate, uint32_t frames) {
    std::vector<uint32_t> pieces;
    const uint32_t length = nano_sub_block_length(rate, frames);
    // The length is asked for once and used for the whole call, so only the last piece can be
    // shorter. It must be at least 1, or the loop would not advance.
    for (uint32_t done = 0; done < frames; done += length) pieces.push_back(std::min(length, frames - done));
    return pieces;
}

}  // namespace

TEST(NanoSubBlocks, CallsAreCutIntoMillisecondPiecesOfAtMost256Frames) {
    // 512 frames at 44.1 kHz last about 11.6 ms, hence twelve pieces: 11 * 43 = 473 frames, and 39
    // remain.
    std::vector<uint32_t> expected(11, 43);
    expected.push_back(39);
    EXPECT_EQ(Cut(44100.0f, 512), expected);
    // A millisecond is 48 frames here, yet 64 frames are expected as two equal halves and not as
    // 48 + 16.
    EXPECT_EQ(Cut(48000.0f, 64), (std::vector<uint32_t>{32, 32}));
    EXPECT_EQ(Cut(48000.0f, 1), (std::vector<uint32_t>{1}));
    // Rates that would give empty or over-long pieces stay within 1..256.
    for (float rate : {0.0f, 500.0f, -44100.0f, NAN, 384000.0f, 1e12f}) {
        for (uint32_t frames : {1u, 7u, 300u, 4096u}) {
            uint32_t sum = 0;
            for (uint32_t piece : Cut(rate, frames)) {
                EXPECT_GE(piece, 1u) << rate;
                EXPECT_LE(piece, kNanoBlockFrames) << rate;
                sum += piece;
            }
            EXPECT_EQ(sum, frames) << rate;
        }
    }
}

TEST(NanoBiquad, DesignHoldsFrequencyAndQualityInRange) {
    const float sr = 48000.0f;
    struct Case {
        const char* what;
        bool high;
        float fc, q;
        float fc_same, q_same;  // the design these must equal
    };
    const Case cases[] = {
        {"cutoff at 0.475 of the rate", false, 0.49f * sr, 0.7f, 0.475f * sr, 0.7f},
        {"1 Hz designs as 14.4 Hz", true, 1.0f, 0.7f, 0.0003f * sr, 0.7f},
        {"q 500 as q 100", false, 1000.0f, 500.0f, 1000.0f, 100.0f},
    };
    for (const Case& c : cases) {
        // Both designs go through the same function, so the test needs no coefficient values of
        // its own: equal results mean the out-of-range request was held at the bound.
        const NanoBiquadCoefficients a = nano_biquad_design(c.high, c.fc, c.q, sr);
        const NanoBiquadCoefficients b = nano_biquad_design(c.high, c.fc_same, c.q_same, sr);
        EXPECT_NEAR(a.a1, b.a1, 1e-5f) << c.what;
        EXPECT_NEAR(a.a2, b.a2, 1e-5f) << c.what;
        EXPECT_NEAR(a.b0, b.b0, 1e-5f) << c.what;
    }
    // Unity gain at DC (low-pass) and at Nyquist (high-pass).
    const NanoBiquadCoefficients lp = nano_biquad_design(false, 1000.0f, 0.70710677f, sr);
    // At DC each delay contributes a factor of 1, so the gain is the sum of the b terms over 1 +
    // a1 + a2.
    EXPECT_NEAR((lp.b0 + lp.b1 + lp.b2) / (1.0f + lp.a1 + lp.a2), 1.0f, 1e-4f);
    const NanoBiquadCoefficients hp = nano_biquad_design(true, 1000.0f, 0.70710677f, sr);
    // At Nyquist a one-sample delay flips the sign, which turns b1 and a1 negative in the same
    // quotient.
    EXPECT_NEAR((hp.b0 - hp.b1 + hp.b2) / (1.0f - hp.a1 + hp.a2), 1.0f, 1e-4f);
    EXPECT_NEAR(hp.b0 + hp.b1 + hp.b2, 0.0f, 1e-6f);
}

TEST(NanoBiquad, ABlowUpAfterARedesignFadesOutAndClearsTheHistory) {
    NanoLowPass f(48000.0f);
    float big[64];
    for (float& x : big) x = 1e6f;
    f.input = big;
    f.Process(64);  // first run: fresh parameters redesign
    ASSERT_EQ(f.History().y1, 0.0f);
    // The fade already acts on the first sample, with 63/64, and reaches 0 on the last one, 64/64
    // down.
    EXPECT_NEAR(f.output[0], big[0] * f.Coefficients().b0 * (1.0f - 1.0f / 64.0f), 1.0f);
    EXPECT_EQ(f.output[63], 0.0f);
    // Without a parameter change the guard does not run.
    f.Process(64);
    EXPECT_GT(std::fabs(f.History().y1), 1000.0f);
    // Only kGain moves: same coefficients, but the guard runs.
    f.kGain.SetTarget(0.5f);
    f.Process(64);
    EXPECT_EQ(f.History().y1, 0.0f);
    // A NaN history counts as blown up too, and the filter plays on afterwards.
    float nan_block[64];
    for (float& x : nan_block) x = std::nanf("");
    f.input = nan_block;
    // No parameter changes before this block, so the NaN stays in the history for the guard to
    // find in the next one.
    f.Process(64);
    ASSERT_TRUE(std::isnan(f.History().y1));
    f.kGain.SetTarget(0.25f);
    f.Process(64);
    EXPECT_EQ(f.History().y1, 0.0f);
    float tone[64];
    for (int i = 0; i < 64; ++i) tone[i] = std::sin(0.1f * static_cast<float>(i));
    f.input = tone;
    // A recursive filter feeds a NaN back into itself, so finite output here depends on the
    // history having been cleared.
    f.Process(64);
    for (float x : f.output) EXPECT_TRUE(std::isfinite(x));
}

TEST(NanoTimeSaverNode, VolumeMixesDryAndWetWithSquaredGains) {
    float in[32];
    for (int i = 0; i < 32; ++i) in[i] = std::sin(0.3f * i);
    // Volume 0: a bit-exact copy and the core never runs.
    NanoTimeSaverNode<NanoLowPass> off(48000.0f);
    off.node_input = in;
    off.kVolume.SetTarget(0.0f);
    // Snap puts the current volume on the target, so the block runs at a constant gain without a
    // glide.
    off.kVolume.Snap();
    off.Run(32);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(off.output[i], in[i]);
    EXPECT_EQ(off.History().y1, 0.0f);

    // Volume 0.5 held: 0.25 * input + 0.25 * core(0.25 * input).
    NanoTimeSaverNode<NanoLowPass> half(48000.0f);
    NanoLowPass reference(48000.0f);
    half.node_input = in;
    half.kVolume.SetTarget(0.5f);
    half.kVolume.Snap();
    half.Run(32);
    float quarter[32];
    for (int i = 0; i < 32; ++i) quarter[i] = 0.25f * in[i];
    reference.input = quarter;
    // A bare filter with the same rate and default parameters stands for the node's core.
    reference.Process(32);
    for (int i = 0; i < 32; ++i) EXPECT_NEAR(half.output[i], 0.25f * in[i] + 0.25f * reference.output[i], 1e-6f);
}

TEST(NanoTimeSaverNode, SleepsAfterQuietOutputAndWakesOnALoudInputSample) {
    const float sr = 48000.0f;
    // Default thresholds: never sleeps.
    NanoTimeSaverNode<NanoHighPass> plain(sr);
    float silence[48] = {};
    plain.node_input = silence;
    for (int b = 0; b < 3000; ++b) plain.Run(48);
    EXPECT_TRUE(plain.Awake());
    EXPECT_EQ(plain.QuietTime(), 0.0f);

    NanoTimeSaverNode<NanoHighPass> node(sr);
    node.kCPUTimeSaverInputThreshold.SetTarget(6.1e-5f);
    node.kCPUTimeSaverOutputThreshold.SetTarget(1.5e-5f);
    node.kCPUTimeSaverOutputTime.SetTarget(1.0f);
    float tone[48];
    for (int i = 0; i < 48; ++i) tone[i] = 0.5f * std::sin(0.2f * i);
    node.node_input = tone;
    for (int b = 0; b < 10; ++b) node.Run(48);
    node.node_input = silence;
    int blocks = 0;
    // The cap ends the loop if the node stays awake; the assertion after it then fails instead of
    // the test hanging.
    while (node.Awake() && blocks < 5000) {
        node.Run(48);
        ++blocks;
    }
    ASSERT_FALSE(node.Awake());
    EXPECT_GT(blocks, 1000);  // more than one second of 1 ms blocks
    EXPECT_LT(blocks, 1100);
    float quiet[48];
    // The level lies between the two thresholds, too weak to wake the node but above the quiet
    // output level. Alternating signs put it at Nyquist, which a high-pass lets through.
    for (int i = 0; i < 48; ++i) quiet[i] = 3e-5f * ((i & 1) ? 1.0f : -1.0f);
    node.node_input = quiet;
    node.Run(48);
    for (int i = 0; i < 48; ++i) EXPECT_EQ(node.output[i], quiet[i]);  // asleep: passes the input

    // The sample equals the input threshold exactly, so reaching the level is enough to wake.
    quiet[20] = 6.1e-5f;  // one sample at the level wakes it in this block
    node.Run(48);
    EXPECT_TRUE(node.Awake());
    EXPECT_NE(node.output[30], quiet[30]);
}

}  // namespace metering_test
