// The channel strip: the faded block of a routing change (a single frame
// stays silent), its meter ids, the equaliser's Q limits and highpass
// limit, and blocks longer than its temporaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "modular/module.h"
#include "modules/effects/dsp/eq_comp.h"
#include "modules/effects/qvn_eq_comp.h"
#include "tests/support/sound_measures.h"
#include "tests/support/module_rig.h"

namespace effects_test {

using namespace qvn::effects;
using xj3test::Rig;

namespace {

t_module* NewStrip() { return create_qvn_eq_comp("44100 1024 strip"); }

TEST(EqComp, ARoutingChangeFadesItsBlockToSilenceAtTheMiddle) {
    Rig r(NewStrip());
    r.Fill(1, 0.5f);
    r.Fill(2, -0.5f);
    r.Run();
    for (int i = 0; i < 512; ++i) ASSERT_NEAR(r.Out(1)[i], 0.5f, 1e-6f);  // flat, ratio 1
    for (int id : {kEqCompPreId, kEqCompSideChainId}) {
        r.Set(id, 1.0f);
        r.Run();
        for (int ch : {1, 2}) {
            const float* out = r.Out(ch);
            const float sign = ch == 1 ? 1.0f : -1.0f;
            EXPECT_NEAR(out[0], 0.5f * sign, 1e-6f);
            EXPECT_NEAR(out[128], 0.25f * sign, 1e-6f);
            EXPECT_EQ(out[256], 0.0f);
            EXPECT_NEAR(out[384], 0.25f * sign, 1e-6f);
            EXPECT_NEAR(out[511], 0.5f * 255.0f / 256.0f * sign, 1e-6f);
        }
        r.Run();
        for (int i = 0; i < 512; ++i) ASSERT_NEAR(r.Out(1)[i], 0.5f, 1e-6f) << id;
    }
    // A routing change in a block of one frame outputs silence.
    r.Set(kEqCompPreId, 0.0f);
    r.Run(1);
    EXPECT_EQ(r.Out(1)[0], 0.0f);
    EXPECT_EQ(r.Out(2)[0], 0.0f);
}

TEST(EqComp, MetersUseTheStripsOwnIds) {
    Rig r(NewStrip());
    r.Set(212, 4.0f);  // comp_ratio
    const std::vector<float> x = xj3test::Noise(512, 0.9f, 8);
    std::copy(x.begin(), x.end(), r.In(1));
    std::copy(x.begin(), x.end(), r.In(2));
    for (int b = 0; b < 8; ++b) r.Run();
    std::set<int> ids;
    for (const param_message& m : r.writer.messages) ids.insert(m.param_id);
    EXPECT_EQ(ids, (std::set<int>{215, 220, 231, 240, 242, 244}));
    // Switched off, the compressor stage posts its silent meters under the same ids.
    r.writer.messages.clear();
    r.Set(kEqCompCompOnOffId, 0.0f);
    for (int b = 0; b < 8; ++b) r.Run();
    ASSERT_GE(r.writer.messages.size(), 3u);
    const param_message* last = &r.writer.messages.back();
    EXPECT_EQ(last[-2].param_id, 240);
    EXPECT_EQ(last[-2].value.as_float, StereoCompressor::kSilentDb);
    EXPECT_EQ(last[-1].param_id, 242);
    EXPECT_EQ(last[0].param_id, 244);
}

TEST(EqComp, ModulatedQIsLimitedToTenAfterAJumpAndTo150WhileGliding) {
    Rig r(NewStrip());
    r.Set(124 + 2743, 4.0f);  // eq_mid1_Q modulated by 4 octaves: 0.7 x 16 = 11.2
    r.Set(161, 200000.0f);    // eq_highpass_freq far above the rate
    r.Run();
    const SixBandEqualizer& eq = EqCompKernelOf(r.dut).Equalizer();
    EXPECT_FLOAT_EQ(eq.DesignedQ(SixBandEqualizer::kMid1), 10.0f);
    CookbookBand highest;
    highest.Design(BandShape::kHighPass, 44100.0f, 0.49f * 44100.0f, 0.0f, 0.7f);
    EXPECT_EQ(eq.Coefficients(SixBandEqualizer::kHighpass).g0, highest.g0);
    r.Set(124 + 2743, 4.1f);  // a glide may go past 10
    for (int b = 0; b < 9; ++b) r.Run();
    EXPECT_NEAR(eq.DesignedQ(SixBandEqualizer::kMid1), 0.7f * std::pow(2.0f, 4.1f), 0.05f);
}

TEST(EqComp, BlocksLongerThanTheTemporariesAreProcessedInPieces) {
    const std::vector<float> x = xj3test::Noise(1536, 0.9f, 12);
    auto render = [&x](int32_t block) {
        Rig r(NewStrip(), 1536);
        r.Set(212, 8.0f);
        r.Set(120, 9.0f);  // eq_mid1_gain
        std::vector<float> y;
        for (int round = 0; round < 3; ++round) {
            for (int32_t at = 0; at < 1536; at += block) {
                std::copy(x.begin() + at, x.begin() + at + block, r.In(1));
                std::copy(x.begin() + at, x.begin() + at + block, r.In(2));
                r.Run(block);
                y.insert(y.end(), r.Out(1), r.Out(1) + block);
            }
        }
        return y;
    };
    const std::vector<float> whole = render(1536);
    const std::vector<float> chunks = render(512);
    for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(whole[i], chunks[i]) << i;
}

}  // namespace

}  // namespace effects_test
