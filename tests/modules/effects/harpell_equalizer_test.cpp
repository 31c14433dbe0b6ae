// The four-band equaliser: transparency at 0 dB, the 4000-frame glide of a
// message and the jump of a loaded value, control ticks that ignore block
// boundaries, and the bypass cross-fade.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "modular/module.h"
#include "modular/state_text.h"
#include "modules/effects/dsp/harpell_equalizer.h"
#include "modules/effects/harpell_equalizer.h"
#include "tests/support/sound_measures.h"
#include "tests/support/module_rig.h"

namespace effects_test {

using namespace qvn::effects;
using xj3test::Rig;

namespace {

t_module* NewEqualizer() { return create_harpell_equalizer("44100 1024 eq"); }

// The low shelf as a fresh design of `db` at 80 Hz.
CookbookBand LowShelf(float db) {
    CookbookBand b;
    b.Design(BandShape::kLowShelf, 44100.0f, 80.0f, db, 0.7f);
    return b;
}

TEST(HarpellEqualizer, AtZeroDecibelsTheBandsAreTransparent) {
    // Moved frequencies and Qs, and the switches that change nothing, leave 0 dB flat.
    struct Case {
        int id;
        float value;
    } cases[] = {{0, 0.0f}, {kEqMid1FreqId, 3000.0f}, {kEqMid2QId, 2.5f}, {kEqRmsOnId, 1.0f}, {kEqSoftKneeOnId, 1.0f}};
    const std::vector<float> x = xj3test::Noise(512, 0.8f, 7);
    for (const Case& c : cases) {
        Rig r(NewEqualizer());
        if (c.id) r.Set(c.id, c.value);
        std::copy(x.begin(), x.end(), r.In(1));
        for (int b = 0; b < 10; ++b) {
            r.Run();
            for (int i = 0; i < 512; ++i) ASSERT_EQ(r.Out()[i], x[i]) << c.id << " " << i;
        }
    }
}

TEST(HarpellEqualizer, EachBandReachesItsGainWhereItActsOnBothPaths) {
    // Signal: 0 Hz, 1000 Hz or the Nyquist frequency; gain +6 dB on one band.
    struct Case {
        int id;
        double hz;
    } cases[] = {{kEqLowGainId, 0.0}, {kEqMid1GainId, 1000.0}, {kEqMid2GainId, 1000.0}, {kEqHighGainId, 22050.0}};
    for (float compat : {0.0f, 1.0f}) {
        for (const Case& c : cases) {
            Rig r(NewEqualizer());
            r.Set(kEqCompatId, compat);
            r.Set(c.id, 6.0f);
            std::vector<float> x(8192), y;
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = 0.25f * static_cast<float>(std::cos(2.0 * M_PI * c.hz * static_cast<double>(i) / 44100.0));
            for (size_t at = 0; at < x.size(); at += 512) {
                std::copy(x.begin() + at, x.begin() + at + 512, r.In(1));
                r.Run();
                y.insert(y.end(), r.Out(), r.Out() + 512);
            }
            double in = 0.0, out = 0.0;
            for (size_t i = 4096; i < x.size(); ++i) {
                in += static_cast<double>(x[i]) * x[i];
                out += static_cast<double>(y[i]) * y[i];
            }
            EXPECT_NEAR(std::sqrt(out / in), std::pow(10.0, 6.0 / 20.0), 0.03) << compat << " " << c.id;
        }
    }
}

TEST(HarpellEqualizer, MessagesGlideOver4000FramesAndLoadedValuesJump) {
    Rig r(NewEqualizer());
    r.Run(1);  // ticks at frame 0; the next tick is 10 frames on
    r.Set(kEqLowGainId, 12.0f);
    const CookbookBand target = LowShelf(12.0f);
    const HarpellEqualizer& k = HarpellEqualizerKernelOf(r.dut);
    int frames = 0;
    while (k.Direct(HarpellEqualizer::kLow).g0 != target.g0 && frames < 10000) {
        r.Run(1);
        ++frames;
    }
    // The 400th tick, 10 frames apart, lands 4000 frames after the change.
    EXPECT_EQ(frames, 4000);

    Rig loaded(NewEqualizer());
    loaded.Run();
    module_set_saved(loaded.dut, 1);
    std::istringstream text("harpell_equalizer eq version 1\n{\nlow_gain 12\n}\n");
    module_load_state(loaded.dut, &text);
    loaded.Run(1);
    EXPECT_EQ(HarpellEqualizerKernelOf(loaded.dut).Direct(HarpellEqualizer::kLow).g0, target.g0);
}

TEST(HarpellEqualizer, TicksKeepTheirSpacingAcrossOddBlockSizes) {
    // A glide heard through blocks of any sizes matches one rendered in whole chunks.
    const std::vector<float> x = xj3test::Noise(6000, 0.5f, 2);
    auto render = [&x](const std::vector<int>& sizes) {
        Rig r(NewEqualizer());
        r.Set(kEqMid1GainId, -9.0f);
        r.Set(kEqHighGainId, 6.0f);
        std::vector<float> y;
        size_t at = 0;
        for (size_t b = 0; at < x.size(); ++b) {
            const int n = static_cast<int>(std::min<size_t>(sizes[b % sizes.size()], x.size() - at));
            std::copy(x.begin() + at, x.begin() + at + n, r.In(1));
            r.Run(n);
            y.insert(y.end(), r.Out(), r.Out() + n);
            at += n;
        }
        return y;
    };
    const std::vector<float> whole = render({512});
    const std::vector<float> odd = render({7, 13, 1, 3, 501, 9});
    for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(odd[i], whole[i]) << i;
}

TEST(HarpellEqualizer, SwitchingOffCrossFadesToDryThenClearsTheBands) {
    for (float compat : {0.0f, 1.0f}) {
        Rig r(NewEqualizer());
        r.Set(kEqCompatId, compat);
        r.Set(kEqMid1GainId, 15.0f);
        const std::vector<float> x = xj3test::Noise(512, 0.5f, 4);
        std::copy(x.begin(), x.end(), r.In(1));
        for (int b = 0; b < 10; ++b) r.Run();
        r.Set(kEqOnOffId, 0.0f);
        r.Run();
        bool processed = false;
        for (int i = 0; i < 512; ++i) processed = processed || r.Out()[i] != x[i];
        EXPECT_TRUE(processed) << compat;  // still fading (or fully processed in the older path)
        for (int b = 0; b < 8; ++b) r.Run();  // past 4000 frames
        for (int i = 0; i < 512; ++i) ASSERT_EQ(r.Out()[i], x[i]) << compat << " " << i;
        EXPECT_EQ(HarpellEqualizerKernelOf(r.dut).Bypass(), 0.0f);
    }
}

}  // namespace

}  // namespace effects_test
