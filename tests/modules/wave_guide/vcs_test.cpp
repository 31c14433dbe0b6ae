/*
 * Checks the sine oscillator's pitch, its two kinds of modulation and the loading of its state.
 * Coarse, fine and range combine into one base pitch in octaves, held at 14, which is 16384 Hz.
 * Input 1 then shifts the pitch in octaves and input 2 adds a frequency in Hz. Most checks set the
 * knobs, fill an input and measure one rendered second.
 */
#include "modules/wave_guide/vcs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modular/module.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"
#include "tests/support/sound_measures.h"

namespace wave_guide_test {

namespace {

using namespace qvn::wave_guide;
using xj3test::Rig;

constexpr int kSecond = 44100;

void Send(Rig& r, int id, float v) { r.Deliver(id, v, PARAM_OLD_SCHOOL_FLOAT); }

double Pitch(Rig& r) {
    const std::vector<float> out = r.Render(1, kSecond);
    return xj3test::CrossingFrequency(out, 0, kSecond, kSecond);
}

TEST(Vcs, CoarseFineAndRangeSetThePitch) {
    Rig r(create_vcs("44100 1024 sine"), kSecond);
    ASSERT_NE(r.dut, nullptr);
    struct Case {
        float coarse, fine, range;
        double hz;
        float report9, report10, report3;
    };
    // The frequency reading leaves out the range, so 261 stays the same while the multiplier goes
    // 1, 0.5, 2. The last case asks for about 4095 * 25 Hz, far above the limit.
    const Case cases[] = {
        {64, 64, 5, 261.6, 261, 1, 7},         // middle C
        {64, 64, 3, 130.8, 261, 0.5f, 2},      // ranges 0 to 4: an octave below
        {64, 64, 10, 523.3, 261, 2, 12},
        {127, 64, 127, 16384.0, 4095, 25, 127},  // held at 16384 Hz
    };
    for (const Case& c : cases) {
        Send(r, VCS_COARSE, c.coarse);
        Send(r, VCS_FINE, c.fine);
        Send(r, VCS_RANGE, c.range);
        EXPECT_NEAR(std::exp2(vcs_state(r.dut).log2_base), c.hz, c.hz * 1e-3) << c.range;
        EXPECT_EQ(r.Get(VCS_FREQUENCY), c.report9) << c.range;
        // The multiplier reads back without its fraction, so 0.5 is reported as 0.
        EXPECT_EQ(r.Get(VCS_MULTIPLIER), std::trunc(c.report10)) << c.range;
        EXPECT_EQ(r.Get(VCS_RANGE), c.report3) << c.range;
    }
    // The last case left the pitch at its limit; fine is still 64 and need not be sent.
    Send(r, VCS_COARSE, 64);
    Send(r, VCS_RANGE, 5);
    EXPECT_NEAR(Pitch(r), 261.6, 0.5);
}

TEST(Vcs, PitchAndFrequencyModulation) {
    Rig r(create_vcs("44100 1024 sine"), kSecond);
    Send(r, VCS_COARSE, 64);
    Send(r, VCS_FINE, 64);
    Send(r, VCS_RANGE, 5);
    Send(r, VCS_PITCH_MOD, 64);
    r.Fill(1, 1.0f, r.chunk);
    EXPECT_NEAR(Pitch(r), 2.0 * 261.6, 1.0);
    EXPECT_EQ(r.Get(VCS_PITCH_MOD), 64.0f);

    r.Fill(1, 0.0f, r.chunk);
    Send(r, VCS_FM, 127);
    EXPECT_FLOAT_EQ(vcs_state(r.dut).fm, 1e6f);
    EXPECT_EQ(r.Get(VCS_FM), 127.0f);
    r.Fill(2, 1.0f, r.chunk);  // adds 1000 Hz
    EXPECT_NEAR(Pitch(r), 1261.6, 1.0);
    r.Fill(2, -1.5f, r.chunk);  // a negative frequency runs the table backwards
    const std::vector<float> out = r.Render(1, kSecond);
    std::vector<float> reversed(out.rbegin(), out.rend());
    // 261.6 - 1500 is -1238.4 Hz. Played from its end, the backward sine runs forward at 1238.4
    // Hz.
    EXPECT_NEAR(xj3test::CrossingFrequency(reversed, 0, kSecond, kSecond), 1500.0 - 261.6, 1.0);
}

TEST(Vcs, StateHoldsTheLimitAndRefusesABrokenMultiplier) {
    Rig r(create_vcs("44100 1024 sine"));
    r.dut->saved = 1;
    xj3test::LoadBody(r.dut, "coarse_tune 12 fine_tune 0 range 25 pitch_mod1 0 pitch_mod2 0");
    // In a state text, range is the multiplier itself and not the knob position: 12 + log2(25) is
    // about 16.6 octaves, held at 14.
    EXPECT_EQ(vcs_state(r.dut).log2_base, 14.0f);
    EXPECT_EQ(r.writer.messages.size(), 7u);
    const std::string body = xj3test::SaveBody(r.dut);
    // The limit acts on the combined pitch only, so coarse_tune is saved as loaded.
    EXPECT_EQ(body.rfind("   coarse_tune  12\n", 0), 0u) << body;

    xj3test::LoadBody(r.dut, "range -3");  // a damaged text: the lowest multiplier, never a NaN pitch
    // The base pitch needs the logarithm of the multiplier, which does not exist for -3; one NaN
    // there would spread to every later sample.
    EXPECT_EQ(vcs_state(r.dut).range, 0.5f);
    r.Run();
    for (float v : r.OutFrames()) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace

}  // namespace wave_guide_test
