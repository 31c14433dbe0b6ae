// "felmark_filter", "felmark_stereo_crossfade" and "felmark_gain".
#include <cmath>

#include "helper_rig.h"
#include "modules/electric_piano/felmark_filter.h"
#include "modules/electric_piano/felmark_gain.h"
#include "modules/electric_piano/felmark_stereo_crossfade.h"

namespace electric_piano_test {

namespace {

using qvn::electric_piano::FelmarkFilter;

constexpr int kOnOff = 65535;

// The design frequency in Hz, from a1 = -2 cos w.
float HzOf(const t_ramped_biquad& s, float rate) {
    return std::acos(-0.5f * s.a1.target) * rate / 6.2831855f;
}

// The edges lie half the width, in octaves, on either side of the centre: 4000 Hz and 1 give 4000
// * 2^0.5 = 5656.85 and 4000 / 2^0.5 = 2828.43. With 1000 Hz and 9 the edges would be 22627 and 44
// Hz, which the limits turn into 18000 and 50.
TEST(FelmarkFilter, BandEdgesFollowCentreAndWidthWithinLimits) {
    struct {
        float mid, bandwidth;
        float lowpass_hz, highpass_hz;
    } cases[] = {
        {1000.0f, 2.0f, 2000.0f, 500.0f},
        {1000.0f, 9.0f, 18000.0f, 50.0f},
        {4000.0f, 1.0f, 5656.85f, 2828.43f},
    };
    for (const auto& c : cases) {
        Rig rig(create_felmark_filter(Text(48000).c_str()));
        Load(rig.dut, 1, c.mid);
        Load(rig.dut, 2, c.bandwidth);
        const FelmarkFilter& f = rig.Object<FelmarkFilter>();
        EXPECT_NEAR(HzOf(f.Section(0), 48000.0f), c.lowpass_hz, c.lowpass_hz * 2e-3f);
        EXPECT_NEAR(HzOf(f.Section(1), 48000.0f), c.highpass_hz, c.highpass_hz * 2e-3f);
        EXPECT_EQ(f.Section(1).b0.remaining, 0);  // loads snap
        rig.Set(1, 2.0f * c.mid);
        EXPECT_EQ(f.Section(1).b0.remaining, 30);  // messages glide
    }
}

// The fade value is the filter's share: 1 is all filter, 0 all input. The filtered signal has
// settled to 0 for a constant 0.5, so during the fade the output is the input's share alone, 0.5 *
// (1 - fade), or 0.25 half way.
TEST(FelmarkFilter, SwitchingFadesOverTenMillisecondsAndReverses) {
    Rig rig(create_felmark_filter(Text(48000).c_str()));
    const FelmarkFilter& f = rig.Object<FelmarkFilter>();
    for (int j = 0; j < 512; ++j) rig.In(1)[j] = 0.5f;  // DC: the highpass removes it
    for (int b = 0; b < 20; ++b) rig.Run(512);
    EXPECT_NEAR(rig.Out(1)[511], 0.0f, 1e-3f);
    rig.Set(kOnOff, 0.0f);
    EXPECT_TRUE(f.Fading());
    rig.Run(240);  // half of the 480-frame fade
    EXPECT_NEAR(f.Fade().current, 0.5f, 1e-5f);
    EXPECT_NEAR(rig.Out(1)[239], 0.5f * (1.0f - f.Fade().current), 2e-3f);
    rig.Set(kOnOff, 1.0f);  // reverses from 0.5
    rig.Run(100);
    EXPECT_GT(f.Fade().current, 0.5f);
    rig.Set(kOnOff, 0.0f);
    // Two runs of 480 frames outlast a whole fade from wherever the reversal left it. After that
    // the output must equal the input exactly, with no trace of the filter.
    rig.Run(480);
    rig.Run(480);
    EXPECT_FALSE(f.Fading());
    rig.In(1)[3] = -0.7f;
    rig.Run(8);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(rig.Out(1)[j], rig.In(1)[j]);
}

TEST(FelmarkFilter, LoadedOffBypassesAtOnce) {
    Rig rig(create_felmark_filter(Text(48000).c_str()));
    Load(rig.dut, kOnOff, 0.0f);
    EXPECT_FALSE(rig.Object<FelmarkFilter>().Fading());
    rig.Fill(1, 0.25f, 16);
    rig.Run(16);
    EXPECT_EQ(rig.Out(1)[0], 0.25f);
}

// Each output keeps 0.5 + 0.5 * crossfade of its own input and takes 0.5 - 0.5 * crossfade of the
// other: at 0.5 the inputs 1 and 0 give 0.75 and 0.25.
TEST(FelmarkStereoCrossfade, BlendsFromMonoSumToThePair) {
    struct {
        float crossfade;
        float left, right;  // for inputs 1 and 0
    } cases[] = {{0.0f, 0.5f, 0.5f}, {1.0f, 1.0f, 0.0f}, {0.5f, 0.75f, 0.25f}};
    for (const auto& c : cases) {
        Rig rig(create_felmark_stereo_crossfade(Text(44100).c_str()));
        Load(rig.dut, 1, c.crossfade);
        // The reset puts the loaded crossfade in force before the first frame.
        rig.dut->reset(rig.dut);
        rig.Fill(1, 1.0f, 8);
        rig.Fill(2, 0.0f, 8);
        rig.Run(8);
        EXPECT_FLOAT_EQ(rig.Out(1)[4], c.left);
        EXPECT_FLOAT_EQ(rig.Out(2)[4], c.right);
    }
}

// The glide takes 44100 / 100 = 441 frames and frame n has the gain 1 + n / 441: frame 0 is still
// at 1, frame 440 just short of 2. Frame 441 must be exactly 2, so the glide ends on its target
// without a rounding remainder.
TEST(FelmarkGain, GlidesLinearlyOverAHundredthOfTheRate) {
    Rig rig(create_felmark_gain(Text(44100).c_str()));
    rig.Fill(1, 1.0f, 512);
    rig.Set(1, 2.0f);
    rig.Run(512);
    EXPECT_FLOAT_EQ(rig.Out(1)[0], 1.0f);
    EXPECT_NEAR(rig.Out(1)[220], 1.0f + 220.0f / 441.0f, 1e-5f);
    EXPECT_LT(rig.Out(1)[440], 2.0f);
    EXPECT_EQ(rig.Out(1)[441], 2.0f);
}

}  // namespace

}  // namespace electric_piano_test
