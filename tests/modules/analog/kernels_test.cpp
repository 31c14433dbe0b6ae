/*
 * Tests the filter kernels directly, without a module around them. A kernel is prepared with the
 * sample rate, given its settings and an input pointer, and then processes runs whose output is
 * read back. Some tests measure the gain at single frequencies, others feed repeatable noise and
 * compare outputs or look at peaks, and the vowel tests read the gains and coefficients inside the
 * kernel. Filter state carries over from run to run, so tests use a fresh kernel or call Clear
 * where an earlier signal would disturb the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "modules/analog/dsp/multimode_filter_kernels.h"
#include "modules/analog/zr3_multimode_filter.h"
#include "platform/random.h"
#include "tests/support/sound_measures.h"

namespace analog_test {

using namespace qvn::analog;
using xj3test::sine_gain::KernelGain;

namespace {

// Gives the kernel types one common function signature, so that a table row can hold the
// measurement as a plain function pointer. The kernel is built anew on each call and no state
// passes between rows.
template <class Kernel>
double GainOf(float cutoff, float q, double f) {
    Kernel k;
    k.Prepare(44100.0f);
    k.SetCutoff(cutoff);
    k.SetQ(q);
    return KernelGain(k, f);
}

// The gain is linear, not in decibels, and both bounds are inclusive; cutoff and f are in hertz.
struct ResponseCase {
    const char* kernel;
    double (*gain)(float, float, double);
    float cutoff;
    float q;
    double f;
    double lo;
    double hi;
};

// Noise through a kernel in runs of the given lengths.
template <class Kernel>
std::vector<float> RunNoise(Kernel& k, const std::vector<uint32_t>& runs, uint32_t seed = 7) {
    // The seed is fixed and the generator runs on across the run boundaries, so the same total
    // length gives the same samples however it is cut.
    qvn::Random random(seed);
    std::vector<float> out;
    // Run lengths must not exceed 256; the longest used here is 128.
    float in[256];
    for (uint32_t n : runs) {
        for (uint32_t i = 0; i < n; ++i) in[i] = random.NextBipolar();
        // The kernel keeps a pointer into this function's array, so a caller that processes
        // further has to set its own input first.
        k.input = in;
        k.Process(n);
        out.insert(out.end(), k.output, k.output + n);
    }
    return out;
}

template <class Kernel>
std::vector<float> NoiseResponse(float cutoff, float q) {
    Kernel k;
    k.Prepare(44100.0f);
    k.SetCutoff(cutoff);
    k.SetQ(q);
    // 40 runs of 64 give 2560 samples for the comparison.
    return RunNoise(k, std::vector<uint32_t>(40, 64));
}

}  // namespace

TEST(SvfKernels, GainAtTheCutoffAndFarFromIt) {
    // The far bounds follow the slopes: at 10 kHz a two-pole low-pass at 1 kHz passes about
    // (1/10)^2 = 0.01, a four-pole one about 0.0001. Two band-pass sections at full q multiply to
    // 4 * 4 = 16 at the cutoff.
    const ResponseCase cases[] = {
        {"LowPass2 dc", GainOf<LowPass2Kernel>, 1000, 4, 0, 0.999, 1.001},
        {"LowPass2 fc", GainOf<LowPass2Kernel>, 1000, 4, 1000, 3.98, 4.02},
        {"LowPass2 nyquist", GainOf<LowPass2Kernel>, 1000, 4, 22050, 0.0, 1e-3},
        {"LowPass2 10k", GainOf<LowPass2Kernel>, 1000, 4, 10000, 0.0, 0.012},
        {"BandPass2 fc", GainOf<BandPass2Kernel>, 1000, 4, 1000, 3.98, 4.02},
        {"BandPass2 dc", GainOf<BandPass2Kernel>, 1000, 4, 0, 0.0, 1e-3},
        {"BandPass2 nyquist", GainOf<BandPass2Kernel>, 1000, 4, 22050, 0.0, 1e-3},
        {"BandPass2 100", GainOf<BandPass2Kernel>, 1000, 4, 100, 0.05, 0.12},
        {"Notch2 fc", GainOf<Notch2Kernel>, 1000, 4, 1000, 0.0, 2e-3},
        {"Notch2 dc", GainOf<Notch2Kernel>, 1000, 4, 0, 0.999, 1.001},
        {"Notch2 nyquist", GainOf<Notch2Kernel>, 1000, 4, 22050, 0.999, 1.001},
        {"HighPass2 nyquist", GainOf<HighPass2Kernel>, 1000, 4, 22050, 0.999, 1.001},
        {"HighPass2 fc", GainOf<HighPass2Kernel>, 1000, 4, 1000, 3.98, 4.02},
        {"HighPass2 dc", GainOf<HighPass2Kernel>, 1000, 4, 0, 0.0, 1e-3},
        {"HighPass2 100", GainOf<HighPass2Kernel>, 1000, 4, 100, 0.0, 0.012},
        // Two sections of q 2 peak at 4; the band-pass and notch keep Q per section.
        {"LowPass4 fc", GainOf<LowPass4Kernel>, 1000, 4, 1000, 3.98, 4.02},
        {"LowPass4 dc", GainOf<LowPass4Kernel>, 1000, 4, 0, 0.999, 1.001},
        {"LowPass4 10k", GainOf<LowPass4Kernel>, 1000, 4, 10000, 0.0, 2e-4},
        {"HighPass4 fc", GainOf<HighPass4Kernel>, 1000, 4, 1000, 3.98, 4.02},
        {"HighPass4 nyquist", GainOf<HighPass4Kernel>, 1000, 4, 22050, 0.999, 1.001},
        {"BandPass4 fc", GainOf<BandPass4Kernel>, 1000, 4, 1000, 15.9, 16.1},
        {"Notch4 fc", GainOf<Notch4Kernel>, 1000, 4, 1000, 0.0, 2e-3},
        {"LowPass2 Butterworth fc", GainOf<LowPass2Kernel>, 5000, 0.70710677f, 5000, 0.705, 0.709},
    };
    for (const ResponseCase& c : cases) {
        const double g = c.gain(c.cutoff, c.q, c.f);
        EXPECT_GE(g, c.lo) << c.kernel;
        EXPECT_LE(g, c.hi) << c.kernel;
    }
}

TEST(SvfKernels, DesignLimitsActAsTheirBounds) {
    struct Case {
        const char* what;
        std::vector<float> (*response)(float, float);
        float cutoff_a, q_a, cutoff_b, q_b;
        bool same;
    };
    // The four-pole kernels give each section the square root of q, so their limit of 10000 is
    // sqrt(10000) = 100 per section, the same as for two poles. The highest cutoff is 0.49 * 44100
    // = 21609. The rows expected to differ show that the noise does reveal a change of q below the
    // limit.
    const Case cases[] = {
        {"Q 150 acts as 100", NoiseResponse<LowPass2Kernel>, 1000, 150, 1000, 100, true},
        {"Q 100 differs from 50", NoiseResponse<LowPass2Kernel>, 1000, 100, 1000, 50, false},
        {"four-pole root limit at 10000", NoiseResponse<LowPass4Kernel>, 1000, 20000, 1000, 10000, true},
        {"four-pole below the limit", NoiseResponse<LowPass4Kernel>, 1000, 5000, 1000, 10000, false},
        {"cutoff 5 designs at 10", NoiseResponse<BandPass2Kernel>, 5, 2, 10, 2, true},
        {"cutoff 22000 designs at 0.49 fs", NoiseResponse<HighPass2Kernel>, 22000, 2, 21609, 2, true},
    };
    for (const Case& c : cases) {
        // The vectors are compared sample by sample without tolerance, so a limited setting has to
        // lead to the very same coefficients as the limit itself.
        const bool same = c.response(c.cutoff_a, c.q_a) == c.response(c.cutoff_b, c.q_b);
        EXPECT_EQ(same, c.same) << c.what;
    }
}

TEST(FilterKernels, OutputDoesNotDependOnRunLengths) {
    auto check = [](auto make, const char* what) {
        auto a = make();
        auto b = make();
        // Both lists add up to 34 samples, cut at different places. Calling make twice gives two
        // kernels that share no state.
        EXPECT_EQ(RunNoise(*a, {13, 21}), RunNoise(*b, {8, 5, 16, 5})) << what;
    };
    check([] {
        auto k = std::make_unique<LowPass2Kernel>();
        k->Prepare(44100.0f);
        return k;
    }, "LowPass2");
    check([] {
        auto k = std::make_unique<BandPass4Kernel>();
        k->Prepare(44100.0f);
        k->SetQ(3.0f);
        return k;
    }, "BandPass4");
    check([] {
        auto k = std::make_unique<PresenceKernel>();
        k->Prepare(44100.0f);
        return k;
    }, "Presence");
    check([] {
        auto k = std::make_unique<ZdfLadderKernel>();
        k->Prepare(44100.0f);
        return k;
    }, "Ladder");
}

TEST(VowelKernel, InterpolatesFormantsBetweenVowels) {
    VowelKernel k;
    k.Prepare(44100.0f);
    k.SetCutoff(270.0f);
    k.SetQ(20.0f);
    k.SetVowelIndex(3.2f);
    float in[8] = {};
    k.input = in;
    k.Process(8);  // the first run sets the gains without a ramp
    // 3.2 lies a fifth of the way from vowel 3 to vowel 4. The gains are blended amplitudes times
    // 8 * sqrt(20) = 35.78, and the middle formant enters with a minus sign.
    EXPECT_NEAR(k.Gain(0), 31.84, 0.01);
    EXPECT_NEAR(k.Gain(1), -11.16, 0.01);
    EXPECT_NEAR(k.Gain(2), 2.83, 0.01);
    // Formants are multiples of the cutoff: at 270 Hz these ratios give about 652, 1594 and 2416
    // Hz. A section designed apart from the kernel serves as the reference.
    const float ratios[3] = {2.4148148f, 5.9037034f, 8.9481482f};
    for (int j = 0; j < 3; ++j) {
        SvfSection expected{};
        expected.Design(ratios[j] * 270.0f, 20.0f, 44100.0f, SvfResponse::kNormalisedBandPass);
        EXPECT_NEAR(k.Section(j).a01, expected.a01, 1e-5) << j;
        EXPECT_NEAR(k.Section(j).c1, expected.c1, 1e-5) << j;
    }

    // The last vowel alone.
    k.SetVowelIndex(9.0f);
    // Makes the next run set the gains directly; a ramp would end near the target with rounding
    // from its added steps.
    k.Clear();
    k.Process(8);
    const float s = 8.0f * std::sqrt(20.0f);
    EXPECT_FLOAT_EQ(k.Gain(0), s * VowelKernel::formant_amplitude_table[9][0]);
    EXPECT_FLOAT_EQ(k.Gain(1), -s * VowelKernel::formant_amplitude_table[9][1]);
}

TEST(VowelKernel, LaterChangesRampAcrossTheRunAndAClearJumps) {
    VowelKernel k;
    k.Prepare(44100.0f);
    k.SetQ(20.0f);
    float in[40] = {};
    k.input = in;
    k.Process(40);
    const float before = k.Gain(0);
    k.SetVowelIndex(5.0f);
    k.Process(40);
    const float target = 8.0f * std::sqrt(20.0f) * VowelKernel::formant_amplitude_table[5][0];
    // The change is spread over the 40 samples of the run that follows it, and the gain has
    // arrived by the end of that run. Adding the step 40 times rounds, hence the wider tolerance
    // on the next check.
    EXPECT_NEAR(k.GainStep(0), (target - before) / 40.0f, 1e-5);
    EXPECT_NEAR(k.Gain(0), target, 1e-3);

    // After a clear the next change lands at once.
    k.Clear();
    k.SetVowelIndex(0.0f);
    k.Process(40);
    EXPECT_FLOAT_EQ(k.Gain(0), 8.0f * std::sqrt(20.0f) * VowelKernel::formant_amplitude_table[0][0]);
    EXPECT_EQ(k.GainStep(0), 0.0f);
}

TEST(PresenceKernel, BlocksDcAndLiftsHighs) {
    PresenceKernel k;
    k.Prepare(44100.0f);
    EXPECT_NEAR(KernelGain(k, 0.0), 0.0, 1e-4);
    // The same kernel is measured again, so what the last signal left in it must go first.
    k.Clear();
    EXPECT_NEAR(KernelGain(k, 22050.0), 4.1, 1e-3);
    k.Clear();
    // At 3 kHz the gain is down to 4.1 / sqrt(2) = 2.9, the corner of a first-order high-pass.
    EXPECT_NEAR(KernelGain(k, 3000.0), 4.1 / std::sqrt(2.0), 0.01);
}

TEST(ZdfLadderKernel, PassbandGainFallsWithFeedback) {
    for (float k : {0.0f, 1.0f, 3.0f}) {
        ZdfLadderKernel ladder;
        ladder.Prepare(44100.0f);
        ladder.SetQ(k);
        // SetQ is the feedback amount here: 0, 1 and 3 give 3.5, 1.75 and 0.875 at DC.
        EXPECT_NEAR(KernelGain(ladder, 0.0), 3.5 / (1.0 + k), 1e-3) << k;
    }
    ZdfLadderKernel ladder;
    ladder.Prepare(44100.0f);
    ladder.SetQ(0.0f);
    // Ten times above the cutoff, four poles leave about 3.5 * (1/10)^4 = 3.5e-4, a tenth of the
    // bound.
    EXPECT_LT(KernelGain(ladder, 10000.0), 3.5e-3);  // four poles at 1 kHz
}

TEST(ZdfLadderKernel, StaysStableAtTheTopOfTheCutoffRange) {
    for (float k : {0.0f, 4.0f}) {
        ZdfLadderKernel ladder;
        ladder.Prepare(44100.0f);
        // 22050 Hz is half the sample rate, the end of the usable range.
        ladder.SetCutoff(22050.0f);
        ladder.SetQ(k);
        // 256000 samples, nearly six seconds, give slow growth time to show.
        const std::vector<float> out = RunNoise(ladder, std::vector<uint32_t>(2000, 128));
        float peak = 0.0f;
        for (float y : out) peak = std::max(peak, std::fabs(y));
        EXPECT_LT(peak, 100.0f) << k;
    }
}

}  // namespace analog_test
