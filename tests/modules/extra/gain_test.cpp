// Gains, the velocity adapter and volume by MIDI controller.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/module_rig.h"
#include "modules/extra/gain_volume_cc7.h"
#include "modules/extra/lyrofane_2_velocity_adapter.h"
#include "modules/extra/mono_gain.h"
#include "modules/extra/plain_gain.h"
#include "modules/extra/stereo_gain.h"

namespace extra_test {

namespace {

using xj3test::Rig;
using qvn::extra::ApproxExp2;
using qvn::extra::GainVolumeCC7Base;

// The expected values split m into its floor and a fraction. Whole octaves come out as plain
// powers of two, and a negative m rounds down, so -3.25 is -4 + 0.75 and not -3 - 0.25.
TEST(ApproxExp2, OctavesOfTheCubicFit) {
    struct Case {
        float m;
        float expected;
    };
    const Case cases[] = {
        {0.0f, 1.0f}, {1.0f, 2.0f}, {-1.0f, 0.5f}, {3.0f, 8.0f},
        {0.5f, 1.4149585f},                  // not sqrt(2) = 1.4142136
        {-3.25f, 1.6830957f / 16.0f},        // 2^-4 * p(0.75)
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(ApproxExp2(c.m), c.expected) << c.m;
}

// PlainGain with G = 1: the signal scaled by the modulation in octaves.
TEST(PlainGain, ModulationActsInOctaves) {
    struct Case {
        float m;
        float gain;
    };
    const Case cases[] = {{1.0f, 2.0f}, {-1.0f, 0.5f}, {0.5f, 1.4149585f}, {-3.25f, 1.6830957f / 16.0f}};
    for (const Case& c : cases) {
        Rig rig(create_plain_gain("44100 1024 g"));
        rig.Set(2744, c.m);
        rig.dut->reset(rig.dut);  // end the 441-sample glide
        rig.Fill(1, 0.5f, 64);
        rig.Run(64);
        EXPECT_FLOAT_EQ(rig.Out(1)[63], 0.5f * c.gain) << c.m;
    }
}

// A new target starts a full-length glide from the gain reached so far, so the output has no step
// at the change.
TEST(PlainGain, GlidesOverAHundredthOfTheRateAndRestartsFromWhereItIs) {
    Rig rig(create_plain_gain("44100 1024 g"));
    auto& gain = rig.Object<qvn::extra::PlainGain>().GainParameter();
    rig.Fill(1, 1.0f, 512);
    rig.Set(1, 0.0f);
    rig.Run(100);
    // The output of frame j uses the gain before the j-th step.
    EXPECT_FLOAT_EQ(rig.Out(1)[0], 1.0f);
    // Frame 99 has 99 steps of 1/441 behind it, so the gain there is about 0.7755.
    EXPECT_NEAR(rig.Out(1)[99], 1.0f - 99.0f / 441.0f, 1e-5f);
    // After 100 frames the gain is 341/441, about 0.773. The next glide covers the 1.227 left to 2
    // in 441 fresh steps, not in the 341 that remained.
    const float now = gain.ramp.current;
    rig.Set(1, 2.0f);
    EXPECT_EQ(gain.ramp.remaining, 441);
    EXPECT_FLOAT_EQ(gain.ramp.step, (2.0f - now) / 441.0f);
    rig.Set(1, 2.0f);  // the target it is heading for: nothing changes
    EXPECT_EQ(gain.ramp.remaining, 441);
    rig.Set(1, -3.0f);  // stored as 0
    EXPECT_EQ(gain.ramp.target, 0.0f);
}

// The ramp length is a whole-number division: 99 / 100 gives 0 samples, so even the first frame
// has the new gain.
TEST(PlainGain, BelowOneHundredHertzChangesJump) {
    Rig rig(create_plain_gain("99 1024 g"));
    rig.Set(1, 0.25f);
    rig.Fill(1, 1.0f, 4);
    rig.Run(4);
    EXPECT_EQ(rig.Out(1)[0], 0.25f);
}

// Stereo and mono gains add the modulation and never invert.
TEST(StereoAndMonoGain, ModulationAddsAndTheGainStopsAtZero) {
    struct Case {
        float g, m, expected;
    };
    // The sum G + m is limited from below: 0.5 - 0.5 just reaches 0, while 0.5 - 2 would be -1.5
    // and is held at 0. These values are exact in binary, which allows the exact comparisons
    // below.
    const Case cases[] = {{1.0f, 0.0f, 1.0f}, {0.5f, 0.25f, 0.75f}, {0.5f, -0.5f, 0.0f}, {0.5f, -2.0f, 0.0f}};
    for (const Case& c : cases) {
        Rig stereo(create_stereo_gain("44100 1024 s"));
        Rig mono(create_mono_gain("44100 1024 m"));
        for (Rig* rig : {&stereo, &mono}) {
            rig->Set(1, c.g);
            rig->Set(2744, c.m);
            // Without the reset, 16 frames would cover only a sliver of the 4410-frame glide and
            // the outputs would still be near the starting gain.
            rig->dut->reset(rig->dut);
            // The bound keeps the mono module to its single input. Opposite signs on the two
            // stereo sides would expose swapped channels or a lost sign.
            for (int i = 1; i <= rig->dut->n_inputs; ++i) rig->Fill(i, i == 1 ? 2.0f : -4.0f, 16);
            rig->Run(16);
        }
        EXPECT_EQ(stereo.Out(1)[15], 2.0f * c.expected);
        EXPECT_EQ(stereo.Out(2)[15], -4.0f * c.expected);
        EXPECT_EQ(mono.Out(1)[15], 2.0f * c.expected);
    }
}

TEST(StereoAndMonoGain, GlideOverATenthOfTheRate) {
    Rig rig(create_mono_gain("44100 1024 m"));
    EXPECT_EQ(rig.Object<qvn::extra::MonoGain>().GainParameter().ramp.length, 4410);
    EXPECT_EQ(rig.Object<qvn::extra::MonoGain>().GainParameter().AutoModulator().ramp.length, 4410);
    rig.Set(1, 0.0f);
    rig.Fill(1, 1.0f, 512);
    rig.Run(441);
    // By frame 440 the gain has taken 440 steps of 1/4410 and is about 0.9002, a tenth of the way
    // down.
    EXPECT_NEAR(rig.Out(1)[440], 1.0f - 440.0f / 4410.0f, 1e-5f);
    Rig slow(create_stereo_gain("9 1024 s"));  // below 10 Hz: no glide
    slow.Set(1, 0.5f);
    slow.Fill(1, 1.0f, 2);
    slow.Run(2);
    EXPECT_EQ(slow.Out(1)[0], 0.5f);
}

// The mapping is 2x - 1 without limits: an input of 2 gives 3.
TEST(VelocityAdapter, MapsZeroToOneOntoMinusOneToOne) {
    Rig rig(create_lyrofane_2_velocity_adapter("44100 1024 v"));
    const float in[] = {0.0f, 0.5f, 1.0f, 2.0f};
    const float out[] = {-1.0f, 0.0f, 1.0f, 3.0f};
    for (int j = 0; j < 4; ++j) rig.In(1)[j] = in[j];
    rig.Run(4);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(rig.Out(1)[j], out[j]);
}

// ---- volume by controller ------------------------------------------------------------

TEST(GainVolumeCC7, ControllerValueToGain) {
    struct Case {
        uint8_t value;
        float gain;
    };
    // The gain is the square of value / 127: 100 gives 0.7874 squared, about 0.62, and 64 gives
    // about 0.254.
    const Case cases[] = {{127, 1.0f}, {100, 0.6200012f}, {64, 0.2539525f}, {1, 0.000062f}, {0, 0.0f}};
    for (const Case& c : cases) EXPECT_NEAR(GainVolumeCC7Base::ControllerGain(c.value), c.gain, 1e-7f) << +c.value;
}

// The MIDI input comes after the audio inputs, so its number is 3 on the stereo module and 2 on
// the mono one. The base rig and the midi member must be given the same number.
struct Cc7Rig : Rig {
    Cc7Rig(bool stereo, const char* text = "44100 1024 v")
        : Rig(stereo ? create_stereo_gain_volume_cc7(text) : create_mono_gain_volume_cc7(text), 512,
              {stereo ? 3 : 2}),
          midi(stereo ? 3 : 2) {}
    GainVolumeCC7Base& object() const { return Object<GainVolumeCC7Base>(); }
    void Cc(uint32_t frame, uint8_t status, uint8_t number, uint8_t value) const {
        Events(midi)->Add(frame, status, number, value);
    }
    int midi;
};

// The module is never switched on here. Controller value 0 would silence an active one, so
// unchanged audio and a target still at 1 show that the event was ignored.
TEST(GainVolumeCC7, InactivePassesAudioAndLeavesTheGainWaiting) {
    for (bool stereo : {false, true}) {
        Cc7Rig rig(stereo);
        rig.Fill(1, 0.3f, 64);
        if (stereo) rig.Fill(2, -0.7f, 64);
        rig.Cc(0, 0xB0, 7, 0);
        rig.Run(64);
        EXPECT_EQ(rig.Out(1)[63], 0.3f);
        if (stereo) {
            EXPECT_EQ(rig.Out(2)[63], -0.7f);
        }
        EXPECT_EQ(rig.object().Volume().target, 1.0f);
    }
}

// Only the events at frames 3 and 10 count, and the later one wins: the target is the gain for
// 100, not for 0. Frame 64 is the first one outside a 64-frame block.
TEST(GainVolumeCC7, TheLastMatchingControllerOfTheBlockDecides) {
    Cc7Rig rig(true);
    rig.Set(1, 0.5f);  // any value but 0 is active
    rig.Fill(1, 1.0f, 512);
    rig.Fill(2, 1.0f, 512);
    rig.Cc(3, 0xB0, 7, 0);
    rig.Cc(10, 0xBF, 7, 100);  // channel 16 counts too
    rig.Cc(20, 0xB0, 8, 127);  // another controller
    rig.Cc(30, 0x90, 7, 127);  // not a control change
    rig.Cc(64, 0xB0, 7, 127);  // beyond this block
    rig.Run(64);
    const t_smooth_var& v = rig.object().Volume();
    EXPECT_FLOAT_EQ(v.target, 0.6200012f);
    // 44100 / 1000 in whole numbers.
    EXPECT_EQ(v.length, 44);
    // Both events applied before rendering: the ramp runs from 1 toward 0.62 in 44 frames.
    EXPECT_EQ(rig.Out(1)[0], 1.0f);
    // Frame 44 is the first with all 44 steps behind it.
    EXPECT_FLOAT_EQ(rig.Out(1)[44], 0.6200012f);
    EXPECT_FLOAT_EQ(rig.Out(2)[63], 0.6200012f);
}

TEST(GainVolumeCC7, ControllerNumberIsComparedAsANumber) {
    Cc7Rig rig(false);
    rig.Set(1, 1.0f);
    // A setting of 7.5 must not be cut down to 7: if it matched, the event below would move the
    // target to 0.
    rig.Set(2, 7.5f);
    rig.Cc(0, 0xB0, 7, 0);
    rig.Fill(1, 1.0f, 8);
    rig.Run(8);
    EXPECT_EQ(rig.object().Volume().target, 1.0f);
    rig.Set(2, 11.0f);
    // Leaves controller 11 as the only event in the second block.
    rig.Events(2)->Clear();
    rig.Cc(0, 0xB3, 11, 64);
    rig.Run(8);
    EXPECT_FLOAT_EQ(rig.object().Volume().target, 0.2539525f);
    // Eight frames into a 44-frame glide the gain is still on its way; reset puts it on the
    // target, not back at 1.
    rig.dut->reset(rig.dut);
    EXPECT_FLOAT_EQ(rig.object().Volume().current, 0.2539525f);
    EXPECT_EQ(rig.object().Volume().remaining, 0);
}

// 999 / 1000 gives a ramp of 0 frames, and events are applied before rendering, so frame 0 is
// already scaled.
TEST(GainVolumeCC7, BelowOneKilohertzTheGainJumps) {
    Cc7Rig rig(false, "999 1024 v");
    rig.Set(1, 1.0f);
    rig.Cc(0, 0xB0, 7, 64);
    rig.Fill(1, 1.0f, 4);
    rig.Run(4);
    EXPECT_FLOAT_EQ(rig.Out(1)[0], 0.2539525f);
}

TEST(GainVolumeCC7, ARestingGainScalesEveryFrameOfTheBlockAndNoMore) {
    for (bool stereo : {false, true}) {
        // Apart from 4 itself, each length leaves one or three frames over when split into fours,
        // where a loop working in groups could stop short or run past the end.
        for (int32_t frames : {1, 3, 4, 7, 67}) {
            Cc7Rig rig(stereo, "999 1024 v");  // the gain jumps: the next block rests
            rig.Set(1, 1.0f);
            rig.Cc(0, 0xB0, 7, 64);
            rig.Run(4);
            // With no event in the next block, the gain stays at rest throughout it.
            rig.Events(rig.midi)->Clear();
            const float g = GainVolumeCC7Base::ControllerGain(64);
            const int channels = stereo ? 2 : 1;
            for (int c = 1; c <= channels; ++c) {
                // Each frame and each channel gets its own value, so a shifted, repeated or
                // swapped sample cannot pass.
                const float scale = c == 1 ? 0.01f : -0.03f;
                for (int32_t j = 0; j < frames; ++j) rig.In(c)[j] = scale * static_cast<float>(j + 1);
                // A marker just past the block; it must still be there after the run.
                rig.Out(c)[frames] = 42.0f;
            }
            rig.Run(frames);
            for (int c = 1; c <= channels; ++c) {
                for (int32_t j = 0; j < frames; ++j)
                    ASSERT_EQ(rig.Out(c)[j], rig.In(c)[j] * g) << "stereo " << stereo << " frames " << frames
                                                              << " channel " << c << " frame " << j;
                EXPECT_EQ(rig.Out(c)[frames], 42.0f) << "frames " << frames;
            }
        }
    }
}

}  // namespace

}  // namespace extra_test
