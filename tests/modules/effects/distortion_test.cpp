// The distortion: voicing presets by message, the clean gain of the
// oversampled chain, the clipping curves at and beyond their knees, and the
// on/off fade.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "modular/module.h"
#include "parameters/parameter.h"
#include "modules/effects/distortion.h"
#include "modules/effects/dsp/distortion.h"
#include "tests/support/sound_measures.h"
#include "tests/support/module_rig.h"

namespace effects_test {

using namespace qvn::effects;
using xj3test::Rig;

namespace {

// Reads the stored value, so it also shows changes the module made itself. The name must be one
// the module has, since the lookup's result is used directly.
float Value(t_module* m, const char* name) { return module_find_parameter_by_name(m, name)->param->GetInternalValue(); }

TEST(Distortion, VoicingByMessageLoadsAndPostsItsSettingsExceptInTheHarpellType) {
    Rig r(create_distortion("44100 1024 d"));
    module_set_saved(r.dut, 1);
    r.Set(kDistortionTypeId, 3.0f);
    EXPECT_FLOAT_EQ(Value(r.dut, "drive"), 381.567f);
    EXPECT_FLOAT_EQ(Value(r.dut, "tone"), 1.12507f);
    EXPECT_FLOAT_EQ(Value(r.dut, "level"), 0.284689f);
    EXPECT_EQ(DistortionKernelOf(r.dut).Curve(), DistortionCurve::kD);
    // One message for each loaded setting, in the order of ids 1 to 3.
    ASSERT_EQ(r.writer.messages.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.writer.messages[i].param_id, i + 1);
    // A bank message reloads the current voicing's settings too.
    r.Set(kDistortionDriveId, 2.0f);
    // The drive was moved to 2 just before, so its return to 381.567 can only come from this
    // message.
    r.Set(kDistortionBankId, 1.0f);
    EXPECT_FLOAT_EQ(Value(r.dut, "drive"), 381.567f);

    // The same steps as above on the other kind of module. Type 3 still selects curve kD, but
    // drive and level stay at 1 and nothing is posted.
    Rig h(create_harpell_distortion("44100 1024 d"));
    module_set_saved(h.dut, 1);
    h.Set(kDistortionTypeId, 3.0f);
    EXPECT_FLOAT_EQ(Value(h.dut, "drive"), 1.0f);
    EXPECT_FLOAT_EQ(Value(h.dut, "level"), 1.0f);
    EXPECT_EQ(DistortionKernelOf(h.dut).Curve(), DistortionCurve::kD);
    EXPECT_TRUE(h.writer.messages.empty());
    // Both kinds share one type key, so the key cannot tell them apart.
    EXPECT_STREQ(h.dut->type_key, "distortion");
}

// An amplitude of 0.01 keeps the signal small enough for the clipping to stay out of the
// measurement, which leaves the linear gain of the chain.
TEST(Distortion, NeutralVoicingInItsCleanRegionGainsAbout1Point1TimesTheDrive) {
    Rig r(create_distortion("44100 1024 d"));
    // The type goes first: its message loads drive, tone and level, and would overwrite values set
    // earlier.
    r.Set(kDistortionTypeId, 6.0f);
    r.Set(kDistortionDriveId, 1.0f);
    r.Set(kDistortionToneId, 1.0f);
    r.Set(kDistortionLevelId, 1.0f);
    const double rate = 44100.0;
    const std::vector<float> x = xj3test::Sine(100.0, 0.01, 44100, rate);
    std::vector<float> y;
    // Only whole blocks are played: 86 of them, 44032 of the 44100 samples.
    for (size_t done = 0; done + 512 <= x.size(); done += 512) {
        std::copy(x.begin() + done, x.begin() + done + 512, r.In(1));
        r.Run();
        y.insert(y.end(), r.Out(), r.Out() + 512);
    }
    // The last 22050 samples leave out the start of the sound and hold exactly 50 cycles of 100
    // Hz, so no partial cycle disturbs the measured amplitude.
    const double gain = xj3test::ToneAmplitude(y, y.size() - 22050, 22050, 100.0, rate) / 0.01;
    EXPECT_NEAR(gain, 1.1, 0.06);
    // Well above the band the chain is far down.
    const std::vector<float> hf = xj3test::Sine(15000.0, 0.01, 44100, rate);
    Rig r2(create_distortion("44100 1024 d"));
    r2.Set(kDistortionTypeId, 6.0f);
    r2.Set(kDistortionLevelId, 1.0f);
    std::vector<float> z;
    for (size_t done = 0; done + 512 <= hf.size(); done += 512) {
        std::copy(hf.begin() + done, hf.begin() + done + 512, r2.In(1));
        r2.Run();
        z.insert(z.end(), r2.Out(), r2.Out() + 512);
    }
    // With a gain near 1.1 the limit is about 0.22, some 14 dB below the 100 Hz tone.
    EXPECT_LT(xj3test::ToneAmplitude(z, z.size() - 22050, 22050, 15000.0, rate) / 0.01, gain * 0.2);
}

// Each curve returns its knees unchanged and bends towards a limit of its own on either side. For
// kF an input of -0.01 comes back as it is, while -10000 ends near -0.2 and +10000 near 1.
TEST(Distortion, CurvesAreContinuousAtTheKneesAndApproachTheirLimits) {
    struct Case {
        DistortionCurve curve;
        float low_knee, high_knee, low_limit, high_limit;
    } cases[] = {{DistortionCurve::kA, -0.5f, 0.35f, -1.0f, 0.97f},  {DistortionCurve::kB, -0.4f, 0.8f, -0.85f, 1.0f},
                 {DistortionCurve::kC, -0.8f, 0.8f, -1.03f, 0.96f},  {DistortionCurve::kD, -0.15f, 0.15f, -1.0f, 1.0f},
                 {DistortionCurve::kE, -0.9f, 0.55f, -1.0f, 1.0f},   {DistortionCurve::kF, -0.01f, 0.4f, -0.2f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.curve));
        EXPECT_EQ(DistortionShape(c.curve, c.low_knee), c.low_knee);
        EXPECT_EQ(DistortionShape(c.curve, c.high_knee), c.high_knee);
        // A step just outside the knee must land next to the knee value, so a curve that jumps
        // where its pieces meet fails here.
        EXPECT_NEAR(DistortionShape(c.curve, c.low_knee - 1e-4f), c.low_knee - 1e-4f, 1e-3f);
        EXPECT_NEAR(DistortionShape(c.curve, c.high_knee + 1e-4f), c.high_knee + 1e-4f, 1e-3f);
        EXPECT_NEAR(DistortionShape(c.curve, -1e4f), c.low_limit, 2e-3f);
        EXPECT_NEAR(DistortionShape(c.curve, 1e4f), c.high_limit, 2e-3f);
        // Starts below the lowest limit in the table, -1.03, so the first comparison holds. The
        // 1e-6 allowed below is for rounding.
        float last = -2.0f;
        for (float s = -20.0f; s <= 20.0f; s += 0.01f) {  // never falls
            const float y = DistortionShape(c.curve, s);
            ASSERT_GE(y, last - 1e-6f) << s;
            last = y;
        }
    }
}

// The fade takes 2205 samples. After four blocks 157 are left, so it ends inside the fifth, and
// the sixth is the first that is a copy from end to end. The input buffer is filled once and
// played again by every run.
TEST(Distortion, SwitchedOffByMessageFadesOver50msThenCopiesAndResetEndsTheFade) {
    Rig r(create_distortion("44100 1024 d"));
    const std::vector<float> x = xj3test::Sine(220.0, 0.3, 512, 44100.0);
    std::copy(x.begin(), x.end(), r.In(1));
    r.Run();
    r.Set(kDistortionOnOffId, 0.0f);
    for (int b = 0; b < 4; ++b) r.Run();  // 2048 of 2205 samples
    EXPECT_TRUE(DistortionKernelOf(r.dut).Fade().fading);
    r.Run();
    r.Run();
    for (int i = 0; i < 512; ++i) ASSERT_EQ(r.Out()[i], x[i]) << i;

    r.Set(kDistortionOnOffId, 1.0f);
    r.Run(100);
    EXPECT_TRUE(DistortionKernelOf(r.dut).Fade().fading);
    // Only 100 frames of the new fade have run. The reset must finish it at its target, fully on,
    // and not leave it part way.
    r.dut->reset(r.dut);
    EXPECT_FALSE(DistortionKernelOf(r.dut).Fade().fading);
    EXPECT_EQ(DistortionKernelOf(r.dut).Fade().fade.current, 1.0f);
}

TEST(Distortion, NonFiniteInputDoesNotSilenceItForGood) {
    Rig r(create_distortion("44100 1024 d"));
    r.Fill(1, std::numeric_limits<float>::infinity());
    r.Run();
    const std::vector<float> x = xj3test::Sine(220.0, 0.3, 512, 44100.0);
    // Only the last of the three clean blocks is checked, which gives the filters time to recover.
    for (int b = 0; b < 3; ++b) {
        std::copy(x.begin(), x.end(), r.In(1));
        r.Run();
    }
    double energy = 0.0;
    for (int i = 0; i < 512; ++i) {
        ASSERT_TRUE(std::isfinite(r.Out()[i])) << i;
        energy += r.Out()[i] * r.Out()[i];
    }
    // Silence would pass the finite check too. The input block itself has an energy of about 23
    // (512 times 0.3 squared over 2), so 1 is an easy floor for a working output.
    EXPECT_GT(energy, 1.0);
}

TEST(Distortion, HardDriveStaysBoundedAndFinite) {
    for (int type = 0; type < kDistortionTypeCount; ++type) {
        Rig r(create_distortion("44100 1024 d"));
        r.Set(kDistortionTypeId, static_cast<float>(type));
        // Set after the type, whose message would otherwise replace it with the drive of the
        // voicing.
        r.Set(kDistortionDriveId, 400.0f);
        const std::vector<float> x = xj3test::Sine(110.0, 1.0, 512, 44100.0);
        // The 512 samples are not a whole number of cycles, so each repeat also brings a sudden
        // step at the block border.
        for (int b = 0; b < 20; ++b) {
            std::copy(x.begin(), x.end(), r.In(1));
            r.Run();
            // A NaN fails this comparison as well, so one check covers both the bound and
            // finiteness.
            for (int i = 0; i < 512; ++i) ASSERT_TRUE(std::fabs(r.Out()[i]) < 4.0f) << type << " " << i;
        }
    }
}

}  // namespace

}  // namespace effects_test
