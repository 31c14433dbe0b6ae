// Mixers with gain and the double stereo mixer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "tests/support/module_rig.h"
#include "modules/extra/double_stereo_mixer.h"
#include "modules/extra/mixer_with_gain_2.h"
#include "modules/extra/mixer_with_gain_3_4.h"
#include "modules/extra/stereo_mix_with_gain.h"
#include "modules/extra/stereo_mixer_with_gain_2.h"

namespace extra_test {

namespace {

using xj3test::Rig;
using qvn::extra::DoubleStereoMixer;
using qvn::extra::StereoMixWithGain;

TEST(MixerWithGain, SumsWithGainsAndGlidesOverAHundredthOfTheRate) {
    Rig rig(create_mixer_with_gain_2("44100 1024 mx"));
    rig.Fill(1, 1.0f, 512);
    rig.Fill(2, 10.0f, 512);
    rig.Run(4);
    EXPECT_EQ(rig.Out(1)[3], 11.0f);
    rig.Set(2, 0.0f);
    rig.Run(441);
    EXPECT_FLOAT_EQ(rig.Out(1)[0], 11.0f);
    EXPECT_NEAR(rig.Out(1)[440], 1.0f + 10.0f / 441.0f, 1e-4f);
    rig.Run(4);
    EXPECT_EQ(rig.Out(1)[0], 1.0f);
}

TEST(MixerWithGain, ModulationCannotInvertAnInput) {
    for (bool four : {false, true}) {
        Rig rig(four ? create_mixer_with_gain_4("44100 1024 mx") : create_mixer_with_gain_3("44100 1024 mx"));
        for (int i = 1; i <= rig.dut->n_inputs; ++i) rig.Fill(i, static_cast<float>(1 << (i - 1)), 64);
        rig.Set(2, 0.5f);
        rig.Set(2 + 2743, -0.7f);  // Gain2 + m = -0.2: limited to 0
        rig.Set(3 + 2743, 1.0f);   // Gain3 doubled
        rig.dut->reset(rig.dut);
        rig.Run(64);
        EXPECT_EQ(rig.Out(1)[63], four ? 1.0f + 8.0f + 8.0f : 1.0f + 8.0f);
    }
}

// Asleep in a time-saver group (idle steps) the output is silence and
// the gains glide on: after waking, the mixer gives what one that never slept
// gives, whether it wakes within its glide or after it. Idle steps are asked
// for only while a glide runs.
TEST(MixerWithGain, AsleepTheGlideGoesOnAndTheOutputIsSilence) {
    for (int32_t slept : {1, 200, 340, 500}) {
        SCOPED_TRACE(slept);
        Rig awake(create_mixer_with_gain_2("44100 1024 awake"));
        Rig sleeper(create_mixer_with_gain_2("44100 1024 sleeper"));
        EXPECT_EQ(sleeper.dut->idle_process, nullptr);
        for (Rig* r : {&awake, &sleeper}) {
            r->Fill(1, 0.75f, 512);
            r->Fill(2, -0.5f, 512);
            r->Set(1, 3.0f);
            r->Set(2, 0.0f);
            r->Run(100);  // 100 frames into the 441-frame glides
        }
        awake.Run(slept);
        ASSERT_NE(sleeper.dut->idle_process, nullptr);
        sleeper.Idle(slept);
        EXPECT_EQ(sleeper.dut->idle_process == nullptr, slept >= 341);
        for (int32_t j = 0; j < slept; ++j) ASSERT_EQ(sleeper.Out(1)[j], 0.0f) << j;
        for (int round = 0; round < 12; ++round) {
            awake.Run(32);
            sleeper.Run(32);
            for (int j = 0; j < 32; ++j) ASSERT_EQ(sleeper.Out(1)[j], awake.Out(1)[j]) << round << " " << j;
        }
        EXPECT_EQ(sleeper.Out(1)[31], 2.25f);  // both glides ended
    }
}

TEST(StereoMixerWithGain2, PansIsolateSidesAndCentreIsMinusThreeDecibels) {
    Rig rig(create_stereo_mixer_with_gain_2("44100 1024 sm"));
    const float in[4] = {1.0f, 2.0f, 4.0f, 8.0f};
    for (int i = 0; i < 4; ++i) rig.Fill(i + 1, in[i], 512);
    rig.Run(8);
    EXPECT_NEAR(rig.Out(1)[7], (1.0f + 4.0f) * 0.7071068f, 1e-5f);
    EXPECT_NEAR(rig.Out(2)[7], (2.0f + 8.0f) * 0.7071068f, 1e-5f);
    rig.Set(3, -1.0f);
    rig.Set(4, 1.0f);
    rig.Set(5, 0.5f);
    rig.Run(441);  // through the glide, one weight per frame
    rig.Run(8);
    // Input 1 to the left, input 4 to the right; inputs 2 and 3 unheard.
    EXPECT_NEAR(rig.Out(1)[7], 1.0f * 0.5f, 1e-6f);
    EXPECT_NEAR(rig.Out(2)[7], 8.0f * 0.5f, 1e-6f);
}

struct MixCase {
    float mix, exponent, compensation;
    float weight_a, weight_b;
};

TEST(StereoMixWithGain, CrossfadeShapes) {
    const MixCase cases[] = {
        {0.0f, 1.0f, 0.0f, 0.5f, 0.5f},              // defaults
        {0.0f, 1.0f, 3.0f, 0.7071068f, 0.7071068f},  // +3 dB in the middle
        {-1.0f, 1.0f, 3.0f, 1.0f, 0.0f},
        {1.0f, 1.0f, 3.0f, 0.0f, 1.0f},
        {0.0f, 2.0f, 0.0f, 0.25f, 0.25f},
        {0.0f, 3.0f, 0.0f, 0.125f, 0.125f},
        {0.0f, 2.5f, 0.0f, 0.1767767f, 0.1767767f},
        {0.0f, 1.0f, 6.0f, 1.0f, 1.0f},  // k about 2
        {0.0f, 1.0f, 1.5f, 0.5f * 1.1892071f, 0.5f * 1.1892071f},
        {0.0f, 1e30f, 0.0f, 0.0f, 0.0f},  // a huge whole exponent is still one pow per block
        {5.0f, 1.0f, 0.0f, 0.0f, 1.0f},   // "Mix" above 1 stored as 1
    };
    for (const MixCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mix << " " << c.exponent << " " << c.compensation);
        Rig rig(create_stereo_mix_with_gain("44100 1024 x"));
        rig.Set(0, c.mix);
        rig.Set(1, c.exponent);
        rig.Set(2, c.compensation);
        rig.Fill(1, 1.0f, 16);
        rig.Fill(2, 1.0f, 16);
        rig.Fill(3, 100.0f, 16);
        rig.Fill(4, 100.0f, 16);
        rig.Run(16);  // the first block snaps to the computed gains
        EXPECT_NEAR(rig.Out(1)[0], c.weight_a + 100.0f * c.weight_b, 2e-4f);
        EXPECT_NEAR(rig.Out(2)[15], c.weight_a + 100.0f * c.weight_b, 2e-4f);
    }
}

TEST(StereoMixWithGain, ChangesGlideOverFiftyMillisecondsAndResetSnaps) {
    Rig rig(create_stereo_mix_with_gain("44100 1024 x"));
    const auto& mixer = rig.Object<StereoMixWithGain>();
    rig.Fill(1, 1.0f, 512);
    rig.Run(8);
    EXPECT_EQ(rig.Out(1)[7], 0.5f);
    rig.Set(3 + 2743, 1.0f);  // gain modulation of one octave doubles
    rig.Run(8);
    EXPECT_EQ(mixer.RampA().target, 1.0f);
    EXPECT_EQ(mixer.RampA().remaining, 2205 - 8);
    rig.Set(3 + 2743, -1.0f);
    rig.dut->reset(rig.dut);
    rig.Run(8);
    EXPECT_EQ(rig.Out(1)[0], 0.25f);
}

// ---- double stereo mixer ---------------------------------------------------------------

float PostedValue(const Rig& rig, int id) {
    float value = NAN;
    for (const param_message& m : rig.writer.messages)
        if (m.param_id == id) value = m.value.as_float;
    return value;
}

TEST(DoubleStereoMixer, PanFoldsOneSideIntoTheOther) {
    struct Case {
        float pan;
        float left, right;  // for L = 1, R = 10
    };
    const Case cases[] = {{0.0f, 1.0f, 10.0f}, {0.5f, 0.5f, 10.5f}, {-0.5f, 6.0f, 5.0f}, {1.0f, 0.0f, 11.0f}};
    for (const Case& c : cases) {
        Rig rig(create_double_stereo_mixer("44100 1024 dm"));
        rig.Set(DoubleStereoMixer::kPan1, c.pan);
        rig.dut->reset(rig.dut);
        rig.Fill(1, 1.0f, 16);
        rig.Fill(2, 10.0f, 16);
        rig.Run(16);
        EXPECT_FLOAT_EQ(rig.Out(1)[15], c.left) << c.pan;
        EXPECT_FLOAT_EQ(rig.Out(2)[15], c.right) << c.pan;
    }
}

TEST(DoubleStereoMixer, SoloOverridesMutesAndSwitchesFade) {
    Rig rig(create_double_stereo_mixer("44100 1024 dm"));
    for (int i = 1; i <= 4; ++i) rig.Fill(i, i <= 2 ? 1.0f : 100.0f, 512);
    rig.Set(DoubleStereoMixer::kMute1, 1.0f);
    rig.Set(DoubleStereoMixer::kSolo, 1.9f);  // acts as 1
    rig.dut->reset(rig.dut);
    rig.Run(8);
    rig.dut->reset(rig.dut);
    rig.Run(8);
    EXPECT_EQ(rig.Out(1)[7], 1.0f);
    rig.Set(DoubleStereoMixer::kSolo, 0.0f);  // channel 1 muted again, channel 2 back: 2205-frame fades
    rig.Run(100);
    EXPECT_EQ(rig.Object<DoubleStereoMixer>().ChannelSwitch(1).remaining, 2205 - 100);
    EXPECT_NEAR(rig.Out(1)[99], 1.0f * (1.0f - 99.0f / 2205.0f) + 100.0f * 99.0f / 2205.0f, 1e-3f);
    rig.Set(DoubleStereoMixer::kMute1, 0.0f);  // reversed from where it is
    rig.Run(1);
    const t_smooth_var& s = rig.Object<DoubleStereoMixer>().ChannelSwitch(1);
    EXPECT_EQ(s.target, 1.0f);
    EXPECT_EQ(s.remaining, 2205 - 1);
}

TEST(DoubleStereoMixer, MetersAFullScaleSine) {
    Rig rig(create_double_stereo_mixer("44100 1024 dm"));
    const double w = 2.0 * M_PI * 441.0 / 44100.0;
    int64_t t = 0;
    for (int block = 0; block < 1000; ++block) {  // about 11.6 s, many follower time constants
        for (int j = 0; j < 512; ++j, ++t) {
            rig.In(1)[j] = static_cast<float>(std::sin(w * static_cast<double>(t)));
            rig.In(2)[j] = 5.0f;  // metered as 3
            rig.In(3)[j] = 0.0f;
            rig.In(4)[j] = 0.0f;
        }
        rig.writer.messages.clear();
        rig.Run(512);
    }
    auto& mixer = rig.Object<DoubleStereoMixer>();
    EXPECT_NEAR(mixer.Level(DoubleStereoMixer::kChan1LeftDB).value, 16.9897f, 0.01f);
    EXPECT_FLOAT_EQ(mixer.Level(DoubleStereoMixer::kChan1PeakLeftDB).value, 20.0f);
    EXPECT_FLOAT_EQ(mixer.Level(DoubleStereoMixer::kChan1RightDB).value, 20.0f);  // power near 9, capped
    EXPECT_EQ(rig.Out(2)[0], 5.0f);  // the output is not limited
    // Silence settles near -165.5 dB, not -210; every level is posted in id order.
    EXPECT_NEAR(mixer.Level(DoubleStereoMixer::kChan2LeftDB).value, -165.5f, 0.1f);
    ASSERT_EQ(rig.writer.messages.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rig.writer.messages[i].param_id, 9 + i);
    EXPECT_FLOAT_EQ(PostedValue(rig, DoubleStereoMixer::kChan2PeakLeftDB), -200.0f);  // the held peak fell to it
}

TEST(DoubleStereoMixer, PeakHoldsForATenthOfASecondThenFalls) {
    Rig rig(create_double_stereo_mixer("44100 1024 dm"));
    rig.Fill(1, 1.0f, 512);
    rig.Run(512);
    auto& mixer = rig.Object<DoubleStereoMixer>();
    EXPECT_FLOAT_EQ(mixer.Level(DoubleStereoMixer::kChan1PeakLeftDB).value, 20.0f);
    rig.Fill(1, 0.0f, 512);
    for (int i = 0; i < 9; ++i) rig.Run(512);  // the hold runs out during the ninth silent block
    EXPECT_FLOAT_EQ(mixer.Level(DoubleStereoMixer::kChan1PeakLeftDB).value, 20.0f);
    rig.Run(512);
    const float fall = 8.666667f * 512.0f / 44100.0f;
    EXPECT_NEAR(mixer.Level(DoubleStereoMixer::kChan1PeakLeftDB).value, 20.0f - fall, 1e-5f);
    rig.Run(512);
    EXPECT_NEAR(mixer.Level(DoubleStereoMixer::kChan1PeakLeftDB).value, 20.0f - 2.0f * fall, 1e-5f);
}

TEST(DoubleStereoMixer, LevelsIgnoreMessagesAndStayOutOfTheStateText) {
    Rig rig(create_double_stereo_mixer("44100 1024 dm"));
    rig.Set(DoubleStereoMixer::kChan1LeftDB, 5.0f);
    EXPECT_EQ(rig.Object<DoubleStereoMixer>().Level(DoubleStereoMixer::kChan1LeftDB).value, -80.0f);
    std::ostringstream out;
    rig.dut->save_state(rig.dut, out, "");
    EXPECT_EQ(out.str(), " Gain1 1\n Gain2 1\n Pan1 0\n Pan2 0\n Master 1\n Mute1 0\n Mute2 0\n SoloBusState 0\n");
}

TEST(DoubleStereoMixer, SleepingBringsTheMetersDown) {
    {
        // Asleep after signal: RMS -210 on every idle block, peaks -80 once.
        Rig rig(create_double_stereo_mixer("44100 1024 dm"));
        ASSERT_NE(rig.dut->idle_process, nullptr);
        rig.Fill(1, 1.0f, 512);
        rig.Run(512);
        rig.writer.messages.clear();
        rig.Idle(512);
        ASSERT_EQ(rig.writer.messages.size(), 8u);
        EXPECT_EQ(PostedValue(rig, 9), -210.0f);
        EXPECT_EQ(PostedValue(rig, 13), -80.0f);
        rig.writer.messages.clear();
        rig.Idle(512);
        ASSERT_EQ(rig.writer.messages.size(), 4u);
        EXPECT_EQ(PostedValue(rig, 12), -210.0f);
    }
    {
        // Asleep while already quiet: everything to -80 once, then idle metering stops.
        Rig rig(create_double_stereo_mixer("44100 1024 dm"));
        rig.Idle(512);
        EXPECT_EQ(rig.writer.messages.size(), 8u);
        EXPECT_EQ(PostedValue(rig, 16), -80.0f);
        rig.Idle(512);
        EXPECT_EQ(rig.writer.messages.size(), 8u);
        rig.dut->reset(rig.dut);  // re-arms it
        rig.Idle(512);
        EXPECT_EQ(rig.writer.messages.size(), 16u);
    }
}

TEST(DoubleStereoMixer, BlocksLongerThanAChunkArePiecewise) {
    Rig rig(create_double_stereo_mixer("44100 1024 dm"), 1300);
    rig.Set(DoubleStereoMixer::kGain1, 0.0f);
    rig.Fill(1, 1.0f, 1300);
    rig.Run(1300);
    // One glide of 441 frames across the piece boundaries.
    EXPECT_NEAR(rig.Out(1)[220], 1.0f - 220.0f / 441.0f, 1e-5f);
    EXPECT_EQ(rig.Out(1)[1299], 0.0f);
}

}  // namespace

}  // namespace extra_test
