// The phaser: the centre display, the all-pass coefficient, dry and wet
// mixes, the feedback bound, fades, the legacy LFO rule, the two kinds'
// ports and the speed a new sample rate keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "modular/module.h"
#include "parameters/parameter.h"
#include "modular/state_text.h"
#include "modules/effects/dsp/phaser.h"
#include "modules/effects/phaser.h"
#include "tests/modules/effects/amp_rig.h"
#include "tests/support/sound_measures.h"
#include "tests/support/module_rig.h"

namespace effects_test {

using namespace qvn::effects;
using xj3test::Rig;

namespace {

// A "phaser" with the given settings, modulated by its internal LFO or not.
t_module* NewPhaser(const char* settings = "1000 0.5 1 0.5") {
    // The settings stand between the rate and buffer words and the name. In the tests' order they
    // are the centre in Hz, the feedback, the modulation in octaves and the depth.
    return create_phaser((std::string("44100 1024 ") + settings + " ph").c_str());
}

// The ratio x falls as hz rises, so a higher break frequency gives a larger coefficient, which
// stays between -1 and 1. At 44100 and 1000 Hz, x is 5.5125 and the result is -4.5125 / 6.5125,
// about -0.693.
float ExpectedCoefficient(float rate, float hz) {
    const float x = rate / (8.0f * hz);
    return (1.0f - x) / (1.0f + x);
}

TEST(Phaser, AskingForTheFrequencyPostsTheWholeCentre) {
    Rig r(create_sync_phaser("44100 1024 sp"));
    param_message answer{};
    // The return value of 0 only reports success; the centre is looked for among the messages
    // posted to the writer.
    EXPECT_EQ(r.dut->get_parameter(r.dut, kPhaserFrequencyId, &answer), 0);
    ASSERT_EQ(r.writer.messages.size(), 1u);
    EXPECT_EQ(r.writer.messages[0].param_id, kPhaserCentreDisplayId);
    EXPECT_EQ(r.writer.messages[0].kind, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(r.writer.messages[0].value.as_int, 1000);
    // A frequency change by message posts it too, once the module takes part in the state.
    module_set_saved(r.dut, 1);
    // The half tells truncation from rounding up: 440.5 has to be shown as 440, not 441.
    r.Set(kPhaserFrequencyId, 440.5f);
    ASSERT_EQ(r.writer.messages.size(), 2u);
    EXPECT_EQ(r.writer.messages[1].value.as_int, 440);
}

TEST(Phaser, KindsHaveTheirPortsVersionsAndStateHeading) {
    struct Case {
        t_module* m;
        int inputs, version;
    } cases[] = {{NewPhaser(), 2, 1}, {create_sync_phaser("44100 1024 ph"), 4, 2},
                 {create_sync_phaser_with_settings("44100 1024 550 0.5 0 0 ph"), 4, 2}};
    // No Rig holds these modules, so the loop frees each one itself.
    for (const Case& c : cases) {
        ASSERT_NE(c.m, nullptr);
        EXPECT_EQ(c.m->n_inputs, c.inputs);
        EXPECT_EQ(c.m->n_outputs, 1);
        EXPECT_EQ(module_get_version(c.m), c.version);
        EXPECT_STREQ(c.m->type_key, "phaser");
        module_free(c.m);
    }
    EXPECT_EQ(create_phaser("44100 1024 ph"), nullptr);           // the settings are required
    EXPECT_EQ(create_phaser("44100 1024 0 0.5 1 0.5 ph"), nullptr);  // a centre of 0 Hz
}

TEST(Phaser, WithoutModulationSignalTheCoefficientStaysAtTheCentre) {
    Rig r(NewPhaser());
    // Only the audio input is filled, so the modulation setting of 1 has no signal to act on and
    // the coefficient must match the plain 1000 Hz centre.
    r.Fill(1, 0.3f);
    for (int b = 0; b < 4; ++b) r.Run();
    EXPECT_FLOAT_EQ(PhaserKernelOf(r.dut).Coefficient(), ExpectedCoefficient(44100.0f, 1000.0f));
}

TEST(Phaser, DepthZeroIsDryWithOrWithoutCompensation) {
    for (float compensation : {0.0f, 1.0f}) {
        Rig r(NewPhaser("1000 0.5 2 0"));
        // The internal LFO keeps the all-pass stages moving by up to two octaves, so any wet sound
        // leaking into the mix would show as a difference from the input.
        r.Set(kPhaserExternalId, 0.0f);
        r.Set(kPhaserCompensationId, compensation);
        const std::vector<float> x = xj3test::Noise(512, 0.5f, 3);
        std::copy(x.begin(), x.end(), r.In(1));
        r.Run();
        for (int i = 0; i < 512; ++i) ASSERT_NEAR(r.Out()[i], x[i], 1e-6f) << i;
    }
}

TEST(Phaser, InternalTriangleSweepsTheBreakFrequencyByTheModulation) {
    Rig r(NewPhaser("1000 0 1 1"));
    r.Set(kPhaserExternalId, 0.0f);
    r.Set(kPhaserSpeedId, 360.0f);  // 6 Hz: a cycle in 7350 samples
    // Both start at the far end of the coefficient's range, so the first look replaces them.
    float lo = 1.0f, hi = -1.0f;
    // 2000 looks of 10 frames make 20000 frames, about 2.7 cycles, so both turning points of the
    // triangle are passed.
    for (int b = 0; b < 2000; ++b) {  // a look at every control step
        r.Run(10);
        lo = std::min(lo, PhaserKernelOf(r.dut).Coefficient());
        hi = std::max(hi, PhaserKernelOf(r.dut).Coefficient());
    }
    // One octave each way: the ratio swings between x / 2 and 2 x.
    EXPECT_NEAR(lo, ExpectedCoefficient(44100.0f, 500.0f), 2e-3f);
    // The limits are about -0.834 at 500 Hz and -0.468 at 2000 Hz. The tolerance is there because
    // a control step need not fall exactly on a peak.
    EXPECT_NEAR(hi, ExpectedCoefficient(44100.0f, 2000.0f), 2e-3f);
}

TEST(Phaser, FeedbackModulationIsBoundedAndTheOutputStaysFinite) {
    Rig r(NewPhaser("1000 0.9 1 1"));
    r.Set(kPhaserFeedbackId + 2743, 50.0f);
    r.Fill(1, 1.0f);
    // A feedback loop with too much gain keeps growing on a constant input; 200 blocks, or 102400
    // frames, give it time to pass the limit.
    for (int b = 0; b < 200; ++b) {
        r.Run();
        for (int i = 0; i < 512; ++i) ASSERT_TRUE(std::isfinite(r.Out()[i]) && std::fabs(r.Out()[i]) < 1000.0f);
    }
}

TEST(Phaser, NonFiniteInputDoesNotSilenceItForGood) {
    Rig r(NewPhaser());
    // One NaN kept in a filter or in the feedback path would turn every later sum into NaN, so a
    // single bad block is enough to show whether the state recovers.
    r.Fill(1, std::numeric_limits<float>::quiet_NaN());
    r.Run();
    r.Fill(1, 0.25f);
    r.Run();
    r.Run();
    // Only the second block after the bad one is checked; the first is left for recovery.
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(std::isfinite(r.Out()[i])) << i;
}

TEST(Phaser, SwitchedOffByMessageFadesOver100msThenCopies) {
    Rig r(NewPhaser());
    const std::vector<float> x = xj3test::Noise(512, 0.5f, 5);
    // The input buffer is filled once and heard again in each block, so any later block can be
    // compared with x.
    std::copy(x.begin(), x.end(), r.In(1));
    r.Run();
    r.Set(kPhaserOnOffId, 0.0f);
    for (int b = 0; b < 8; ++b) r.Run();  // 4096 of 4410 samples
    EXPECT_TRUE(PhaserKernelOf(r.dut).Fade().fading);
    // The ninth block brings the count to 4608 and so contains the end of the fade. The block
    // after it is the first that is dry throughout, and it must equal the input exactly.
    r.Run();
    EXPECT_FALSE(PhaserKernelOf(r.dut).Fade().fading);
    r.Run();
    for (int i = 0; i < 512; ++i) ASSERT_EQ(r.Out()[i], x[i]) << i;
}

TEST(Phaser, OldTextsTurnOnTheExternalInputUnlessTheyLaterSayOtherwise) {
    Rig r(NewPhaser());
    module_set_saved(r.dut, 1);
    // The order of the lines decides: external_lfo 0 ahead of frequency ends up as 1, while the
    // same line repeated after frequency, as in the later text, stays 0.
    std::istringstream old("phaser ph version 1\n{\nexternal_lfo 0\nfrequency 800\n}\n");
    module_load_state(r.dut, &old);
    EXPECT_EQ(module_find_parameter_by_name(r.dut, "external_lfo")->param->GetInternalValue(), 1.0f);
    bool posted = false;
    // The change made by loading must also reach the writer; any message with this id counts,
    // whatever its value.
    for (const param_message& m : r.writer.messages) posted = posted || m.param_id == kPhaserExternalId;
    EXPECT_TRUE(posted);
    std::istringstream later("phaser ph version 1\n{\nexternal_lfo 0\nfrequency 800\nexternal_lfo 0\n}\n");
    module_load_state(r.dut, &later);
    EXPECT_EQ(module_find_parameter_by_name(r.dut, "external_lfo")->param->GetInternalValue(), 0.0f);
    // Texts of the clocked kind (version 2) leave it alone.
    Rig s(create_sync_phaser("44100 1024 sp"));
    module_set_saved(s.dut, 1);
    std::istringstream v2("phaser sp version 2\n{\nexternal_lfo 0\nfrequency 800\n}\n");
    module_load_state(s.dut, &v2);
    EXPECT_EQ(module_find_parameter_by_name(s.dut, "external_lfo")->param->GetInternalValue(), 0.0f);
}

TEST(Phaser, NewSampleRateKeepsSpeedSyncAndCentre) {
    Rig r(create_sync_phaser("44100 1024 sp"));
    r.Set(kPhaserSpeedId, 120.0f);
    r.dut->set_sample_rate(r.dut, 48000);
    // Speed is in cycles per minute, so 120 is 2 Hz. The increment is per sample and has to be
    // worked out again for each rate.
    EXPECT_FLOAT_EQ(PhaserKernelOf(r.dut).Clock().increment, 2.0f / 48000.0f);
    r.Set(kPhaserSyncId, 5.0f);
    r.dut->set_sample_rate(r.dut, 96000);
    EXPECT_TRUE(PhaserKernelOf(r.dut).Clock().external);
    // The centre glides to the new rate's ratio over 100 control steps.
    r.Fill(3, 0.1f);
    for (int b = 0; b < 3; ++b) r.Run();
    // The base ratio is the x of ExpectedCoefficient: 96000 / (8 * 1000) = 12. The glide takes 100
    // steps of 10 frames, and three blocks give 1536 frames, enough to finish it.
    EXPECT_FLOAT_EQ(PhaserKernelOf(r.dut).BaseRatio(), 96000.0f / 8000.0f);
}

}  // namespace

}  // namespace effects_test
