// "dunmere_noise_source": bypass, envelope, filter designs and the periodic redesign.
#include <cmath>

#include "helper_rig.h"
#include "modules/electric_piano/dunmere_noise_source.h"

namespace electric_piano_test {

namespace {

using qvn::electric_piano::DunmereNoiseSource;

constexpr int kOnOff = 65535;
enum { kVolume = 1, kFilterType = 4, kFilterFreq, kFilterFreqMod, kEnvToFreq, kFilterQ, kFilterWidth };

// With a1 = -2 cos w, acos(-a1 / 2) is w in radians per sample, and w * rate / 2 pi is Hz. Reading
// the target rather than the current value keeps a glide under way out of the result.
float HzOf(const t_ramped_biquad& s, float rate) {
    return std::acos(-0.5f * s.a1.target) * rate / 6.2831855f;
}

TEST(DunmereNoiseSource, OffPassesInputFourExactly) {
    Rig rig(create_dunmere_noise_source(Text(44100).c_str()));
    rig.Set(kOnOff, 0.0f);
    rig.Fill(1, 1.0f, 64);
    rig.Fill(4, 0.3f, 64);
    // One sample unlike its neighbours: a filter left in the path would smear it and fail the
    // exact comparison.
    rig.In(4)[9] = -0.8f;
    rig.Run(64);
    for (int j : {0, 9, 63}) EXPECT_EQ(rig.Out(1)[j], rig.In(4)[j]);
}

TEST(DunmereNoiseSource, DefaultEnvelopeRisesThenFallsToSilence) {
    Rig rig(create_dunmere_noise_source(Text(1000).c_str()));
    const DunmereNoiseSource& n = rig.Object<DunmereNoiseSource>();
    rig.Fill(1, 1.0f, 512);
    const struct {
        // At 1000 Hz a frame is 1 ms. The level climbs to 1 in 200 ms and falls to 0 over 2 s, so
        // half way down is 200 + 1000 = 1200. The gate stays at 1 throughout.
        int frame;
        float level;
    } points[] = {{100, 0.5f}, {200, 1.0f}, {1200, 0.5f}, {2200, 0.0f}, {3000, 0.0f}};
    int done = 0;
    for (const auto& p : points) {
        while (done < p.frame) {
            const int step = std::min(512, p.frame - done);
            rig.Run(step);
            done += step;
        }
        EXPECT_NEAR(n.Envelope().value(), p.level, 2e-3f) << p.frame;
    }
    EXPECT_EQ(n.Envelope().current_index(), 1);  // held on the sustain point
}

TEST(DunmereNoiseSource, FilterDesigns) {
    struct {
        int type;
        float freq, width;
        float lowpass_hz, highpass_hz;  // highpass_hz 0: single section
    } cases[] = {
        {0, 1000.0f, 1.0f, 1000.0f, 0.0f},
        {3, 1000.0f, 2.0f, 2000.0f, 500.0f},
        {3, 16000.0f, 2.0f, 18000.0f, 8000.0f},
        {3, 50.0f, 9.0f, 1131.37f, 50.0f},
    };
    // Type 3 is a band whose width is in octaves, half on either side: 1000 Hz and 2 give 1000 * 2
    // = 2000 and 1000 / 2 = 500. The edges are limited to 50 and 18000 Hz: 16000 * 2 = 32000 ends
    // at 18000, and 50 / 2^4.5 = 2.2 is raised to 50, while 50 * 2^4.5 = 1131.37 stands.
    for (const auto& c : cases) {
        Rig rig(create_dunmere_noise_source(Text(48000).c_str()));
        Load(rig.dut, kFilterType, static_cast<float>(c.type));
        Load(rig.dut, kFilterFreq, c.freq);
        Load(rig.dut, kFilterWidth, c.width);
        const DunmereNoiseSource& n = rig.Object<DunmereNoiseSource>();
        EXPECT_NEAR(HzOf(n.Section(0), 48000.0f), c.lowpass_hz, c.lowpass_hz * 2e-3f);
        if (c.highpass_hz > 0.0f) {
            EXPECT_NEAR(HzOf(n.Section(1), 48000.0f), c.highpass_hz, c.highpass_hz * 2e-3f);
        }
        EXPECT_EQ(n.Section(0).b0.remaining, 0);
    }
}

TEST(DunmereNoiseSource, RedesignsOnlyWhileModulatedEveryHundredthPlusOne) {
    {
        Rig rig(create_dunmere_noise_source(Text(44100).c_str()));
        Load(rig.dut, kFilterFreqMod, 0.0f);
        const int before = rig.Object<DunmereNoiseSource>().DesignCount();
        rig.Fill(1, 1.0f, 512);
        rig.Fill(2, 1.0f, 512);
        for (int b = 0; b < 10; ++b) rig.Run(512);
        EXPECT_EQ(rig.Object<DunmereNoiseSource>().DesignCount(), before);
    }
    Rig rig(create_dunmere_noise_source(Text(44100).c_str()));
    const DunmereNoiseSource& n = rig.Object<DunmereNoiseSource>();
    const int before = n.DesignCount();
    rig.Fill(1, 0.0f, 512);
    rig.Fill(2, 1.0f, 512);  // one octave up at the default "filter_freq_mod" 1
    // 44100 / 100 = 441 frames pass without a redesign and the 442nd makes one; the count then
    // starts afresh, so the next comes 442 frames later.
    rig.Run(441);
    EXPECT_EQ(n.DesignCount(), before);
    rig.Run(1);  // frame 441: the first expiry
    EXPECT_EQ(n.DesignCount(), before + 1);
    // Input 2 at 1 times a modulation of 1 gives 2^1 = 2, which moves the cutoff from 1000 to 2000
    // Hz.
    EXPECT_FLOAT_EQ(n.CutoffFactor(), 2.0f);
    EXPECT_NEAR(HzOf(n.Section(0), 44100.0f), 2000.0f, 4.0f);
    rig.Run(441);
    EXPECT_EQ(n.DesignCount(), before + 1);
    rig.Run(1);
    EXPECT_EQ(n.DesignCount(), before + 2);
}

TEST(DunmereNoiseSource, SeededNoiseIsRepeatableAndBounded) {
    Rig a(create_dunmere_noise_source(Text(44100).c_str()));
    Rig b(create_dunmere_noise_source(Text(44100).c_str()));
    a.Object<DunmereNoiseSource>().Seed(3);
    b.Object<DunmereNoiseSource>().Seed(3);
    for (Rig* r : {&a, &b}) {
        Load(r->dut, kVolume, 1.0f);
        Load(r->dut, kFilterType, 1.0f);  // highpass: the noise passes
        r->Fill(1, 1.0f, 512);
        // 20 blocks are 10240 frames or 0.232 s, just past the peak of the default envelope at 0.2
        // s, so the last block, the one compared below, is loud.
        for (int k = 0; k < 20; ++k) r->Run(512);
    }
    double energy = 0.0;
    for (int j = 0; j < 512; ++j) {
        ASSERT_EQ(a.Out(1)[j], b.Out(1)[j]);
        ASSERT_LT(std::fabs(a.Out(1)[j]), 4.0f);
        energy += a.Out(1)[j] * a.Out(1)[j];
    }
    EXPECT_GT(energy / 512.0, 0.01);
}

}  // namespace

}  // namespace electric_piano_test
