// The stereo compressor: no reduction without a side-chain signal or at
// ratio 1, reduction above the threshold, meters under their ids (silent
// meters never turn log10(0) into an LED step), the values posted when it
// is switched off, and the mix.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "modular/module.h"
#include "modules/effects/dsp/stereo_compressor.h"
#include "modules/effects/qvn_st_compressor.h"
#include "tests/support/sound_measures.h"
#include "tests/support/module_rig.h"

namespace effects_test {

using namespace qvn::effects;
using xj3test::Rig;

namespace {

t_module* NewCompressor() { return create_qvn_st_compressor("44100 1024 comp"); }

// Loud noise on both audio inputs; the side chain as given.
void Feed(const Rig& r, float side_chain) {
    const std::vector<float> x = xj3test::Noise(512, 0.9f, 6);
    std::copy(x.begin(), x.end(), r.In(1));
    std::copy(x.begin(), x.end(), r.In(2));
    r.Fill(3, side_chain);
    r.Fill(4, -side_chain);
}

TEST(StereoCompressor, NoReductionWithoutSideChainAtRatioOneOrAtTheThreshold) {
    // A side-chain peak of 0.1 sits exactly at a threshold of 0 dB.
    struct Case {
        float side_chain, ratio, threshold;
    } cases[] = {{0.0f, 16.0f, -12.0f}, {0.9f, 1.0f, -12.0f}, {0.1f, 16.0f, 0.0f}};
    for (const Case& c : cases) {
        Rig r(NewCompressor());
        r.Set(kCompThresholdId, c.threshold);
        r.Set(kCompRatioId, c.ratio);
        Feed(r, c.side_chain);
        for (int b = 0; b < 8; ++b) {
            r.Run();
            for (int i = 0; i < 512; ++i) {
                ASSERT_NEAR(r.Out(1)[i], r.In(1)[i], 1e-6f) << c.ratio << " " << i;
                ASSERT_NEAR(r.Out(2)[i], r.In(2)[i], 1e-6f) << c.ratio << " " << i;
            }
        }
        EXPECT_EQ(StereoCompressorKernelOf(r.dut).LastGain(), 1.0f);
    }
}

TEST(StereoCompressor, ALevelAboveTheThresholdIsReducedByTheRatio) {
    Rig r(NewCompressor());
    r.Set(kCompRatioId, 4.0f);
    Feed(r, 0.4f);  // 12 dB above a threshold of 0 dB (a side-chain peak of 0.1)
    for (int b = 0; b < 40; ++b) r.Run();
    // Smoothed level 4: gain 4^(1/4 - 1).
    EXPECT_NEAR(StereoCompressorKernelOf(r.dut).LastGain(), std::pow(4.0f, -0.75f), 1e-3f);
    EXPECT_NEAR(r.Out(1)[100], r.In(1)[100] * std::pow(4.0f, -0.75f), 1e-3f);
}

TEST(StereoCompressor, MetersArePostedUnderTheirIdsAndSwitchingOffPostsSilence) {
    Rig r(NewCompressor());
    r.Set(kCompRatioId, 4.0f);
    Feed(r, 0.4f);
    for (int b = 0; b < 12; ++b) r.Run();
    std::map<int, param_message> last;
    for (const param_message& m : r.writer.messages) last[m.param_id] = m;
    for (int id : {15, 20, 31}) {
        ASSERT_TRUE(last.count(id)) << id;
        EXPECT_EQ(last[id].kind, PARAM_OLD_SCHOOL_INT);
        EXPECT_GE(last[id].value.as_int, 1);
        EXPECT_LE(last[id].value.as_int, 11);
    }
    for (int id : {40, 42, 44}) {
        ASSERT_TRUE(last.count(id)) << id;
        EXPECT_EQ(last[id].kind, PARAM_OLD_SCHOOL_FLOAT);
    }
    EXPECT_NEAR(last[40].value.as_float, 12.04f, 0.1f);  // 20 log10(4)
    EXPECT_NEAR(last[42].value.as_float, 9.03f, 0.1f);   // 12 dB above, ratio 4

    // Silence: the LEDs step down to 0 (log10 of 0 never becomes a step).
    for (int i = 1; i <= 4; ++i) r.Fill(i, 0.0f);
    r.writer.messages.clear();
    for (int b = 0; b < 12; ++b) r.Run();
    last.clear();
    for (const param_message& m : r.writer.messages) last[m.param_id] = m;
    ASSERT_TRUE(last.count(15));
    EXPECT_EQ(last[15].value.as_int, 0);
    ASSERT_TRUE(last.count(31));
    EXPECT_EQ(last[31].value.as_int, 0);
    EXPECT_EQ(last[40].value.as_float, StereoCompressor::kSilentDb);

    // Off: glides to dry over 4000 frames, then posts the silent meters.
    r.writer.messages.clear();
    r.Set(kCompOnOffId, 0.0f);
    for (int b = 0; b < 8; ++b) r.Run();  // 4096 frames
    std::vector<std::pair<int, float>> floats;
    for (const param_message& m : r.writer.messages)
        if (m.kind == PARAM_OLD_SCHOOL_FLOAT) floats.emplace_back(m.param_id, m.value.as_float);
    const std::vector<std::pair<int, float>> expected = {{40, -100000.0f}, {42, 0.0f}, {44, -100000.0f}};
    ASSERT_GE(floats.size(), 3u);
    const std::vector<std::pair<int, float>> tail(floats.end() - 3, floats.end());
    EXPECT_EQ(tail, expected);
    // Fully off: no more float meters, and the input passes.
    r.writer.messages.clear();
    Feed(r, 0.4f);
    r.Run();
    for (const param_message& m : r.writer.messages) EXPECT_NE(m.kind, PARAM_OLD_SCHOOL_FLOAT);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(r.Out(1)[i], r.In(1)[i]);
}

TEST(StereoCompressor, MixBlendsTheDryInputBack) {
    Rig r(NewCompressor());
    r.Set(kCompRatioId, 16.0f);
    r.Set(kCompMixId, 0.0f);
    Feed(r, 0.9f);
    for (int b = 0; b < 4; ++b) r.Run();
    for (int i = 0; i < 512; ++i) ASSERT_FLOAT_EQ(r.Out(1)[i], r.In(1)[i]);
}

}  // namespace

}  // namespace effects_test
