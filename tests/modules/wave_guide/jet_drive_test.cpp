// The jet-drive mouth: its tables, the flue flow, the convection delay and
// the gated jet filter, driven without a pipe (nothing arrives at the mouth).
#include "modules/wave_guide/dsp/jet_drive.h"

#include <gtest/gtest.h>

#include <cmath>

namespace wave_guide_test {

using qvn::wave_guide::JetDrive;

namespace {

constexpr float kRate = 44100.0f;
constexpr float kSection = 0.00021f;

// `blocks` blocks of `frames` frames at a steady blowing pressure (Pa);
// returns the largest outgoing wave.
float Blow(JetDrive& jet, float pressure, int blocks, int frames, bool gate = true) {
    float peak = 0.0f;
    for (int b = 0; b < blocks; ++b) {
        jet.BeginBlock(gate);
        for (int f = 0; f < frames; ++f) {
            float p_m = 0.0f;
            const float y = jet.Step(pressure, 0.0f, 0.98f, f, p_m);
            EXPECT_TRUE(std::isfinite(y));
            peak = std::max(peak, std::fabs(y));
        }
    }
    return peak;
}

TEST(JetDrive, TablesAndDelayLineFollowTheGeometry) {
    struct Case {
        float b, h;
        int tanh_entries;
    } cases[] = {{0.4f, 0.001f, 20000}, {0.45f, 0.002f, 17778}};
    for (const Case& c : cases) {
        JetDrive::Geometry g;
        g.b_constant = c.b;
        g.canal_height = c.h;
        JetDrive jet;
        ASSERT_TRUE(jet.Build(kRate, g, kSection, false));
        EXPECT_EQ(jet.TanhEntries(), c.tanh_entries);
        // 9 mm at 0.4 × 1 m/s: 992 cells; the default delay 3.961 mm at 1 m/s.
        EXPECT_EQ(jet.LineCells(), 992);
        EXPECT_EQ(jet.Delay(), 436);
        EXPECT_EQ(jet.Column(), -1);
        // Every jet filter is a stable, finite two-pole filter of positive gain.
        for (int r = 0; r < JetDrive::kRows; ++r)
            for (int col = 0; col < JetDrive::kColumns; ++col) {
                const JetDrive::Filter& f = jet.JetFilter(r, col);
                ASSERT_TRUE(std::isfinite(f.b) && f.b > 0.0f) << r << " " << col;
                ASSERT_LT(std::fabs(f.a2), 1.0f) << r << " " << col;
                ASSERT_LT(std::fabs(f.a1), 1.0f + f.a2) << r << " " << col;
            }
    }
    JetDrive::Geometry unusable;
    unusable.canal_height = 0.0f;
    JetDrive jet;
    EXPECT_FALSE(jet.Build(kRate, unusable, kSection, false));
}

TEST(JetDrive, WithoutBlowingTheJetSlowsAndTheDelayReturns) {
    JetDrive jet;
    ASSERT_TRUE(jet.Build(kRate, JetDrive::Geometry{}, kSection, false));
    const float loud = Blow(jet, 500.0f, 40, 512);
    // U = sqrt(P / 0.6) ≈ 28.9 m/s: the jet filter of 27 m/s above the slowest.
    EXPECT_NEAR(jet.MeanVelocity(), 28.87f, 0.1f);
    EXPECT_EQ(jet.Column(), 27);
    EXPECT_LT(jet.Delay(), 20);  // 436 / 28.9
    Blow(jet, 0.0f, 400, 512);   // 4.6 s
    EXPECT_LT(jet.MeanVelocity(), 0.1f);
    EXPECT_LT(jet.FlueVelocity(), 0.1f);
    EXPECT_EQ(jet.Column(), 0);
    // It lengthens while shorter than the target by more than one cell.
    EXPECT_EQ(jet.Delay(), 435);
    EXPECT_LT(Blow(jet, 0.0f, 1, 512), 1e-3f * loud);
}

TEST(JetDrive, GateAtTheBlockStartLetsTheJetFilterFollow) {
    JetDrive jet;
    ASSERT_TRUE(jet.Build(kRate, JetDrive::Geometry{}, kSection, false));
    Blow(jet, 500.0f, 20, 512, false);
    EXPECT_EQ(jet.Column(), -1);  // never gated: no jet filter yet
    EXPECT_EQ(jet.CurrentFilter().b, 0.0f);
    Blow(jet, 500.0f, 1, 512, true);
    const int column = jet.Column();
    EXPECT_EQ(column, 27);
    // Ungated blocks keep the filter while the jet speeds up...
    Blow(jet, 1500.0f, 20, 512, false);
    EXPECT_EQ(jet.Column(), column);
    // ...and a jet faster than the table's last column takes the last one.
    Blow(jet, 20000.0f, 20, 512, true);
    EXPECT_GT(jet.MeanVelocity(), 101.0f);
    EXPECT_EQ(jet.Column(), JetDrive::kColumns - 1);
}

TEST(JetDrive, TheDelayShortensEachFrameAndLengthensSlowly) {
    struct Case {
        bool grow_each_block;  // the organ's rule; else every 200 frames of a block (flute)
        int frames;            // per block
        int grown;             // cells over 10 blocks
    } cases[] = {{false, 199, 0}, {false, 400, 20}, {true, 64, 9}, {true, 512, 9}};
    for (const Case& c : cases) {
        JetDrive jet;
        ASSERT_TRUE(jet.Build(kRate, JetDrive::Geometry{}, kSection, c.grow_each_block));
        // Shortening: at most one cell a frame, from 436 down towards 436 / 91 m/s.
        jet.BeginBlock(true);
        float p_m = 0.0f;
        for (int f = 0; f < 100; ++f) jet.Step(5000.0f, 0.0f, 0.98f, f, p_m);
        EXPECT_EQ(jet.Delay(), 336);
        Blow(jet, 5000.0f, 20, 512);
        const int short_delay = jet.Delay();
        EXPECT_LE(short_delay, 6);
        // The jet slows at once, its delay follows slowly (the organ's first
        // block starts while the jet is still fast).
        Blow(jet, 0.0f, 10, c.frames);
        EXPECT_EQ(jet.Delay(), short_delay + c.grown) << c.grow_each_block << " " << c.frames;
    }
}

}  // namespace

}  // namespace wave_guide_test
