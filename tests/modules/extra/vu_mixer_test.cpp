// The double stereo mixer with level meters: mixing shared with the double
// stereo mixer, per-channel meters, their idle decay and reset.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "tests/support/module_rig.h"
#include "modules/extra/double_stereo_mixer.h"
#include "modules/extra/double_stereo_mixer_with_vu_meter.h"
#include "platform/random.h"

namespace extra_test {

namespace {

using xj3test::Rig;
using qvn::extra::DoubleStereoMixer;
using Vu = qvn::extra::DoubleStereoMixerWithVuMeter;

constexpr float kSilentInput = -170.0f;  // fed silence settles near -173 dB at 44100 Hz

Vu& Mixer(const Rig& rig) { return rig.Object<Vu>(); }
float Value(const Rig& rig, int id) { return Mixer(rig).Level(id).value; }

// Channel 1 left gets a 441 Hz sine; every other input stays silent.
void RunSine(Rig& rig, float amplitude, int blocks, int64_t& t) {
    // One period is exactly 100 frames. The caller keeps t, so the phase runs on across blocks and
    // across separate calls.
    const double w = 2.0 * M_PI * 441.0 / 44100.0;
    for (int block = 0; block < blocks; ++block) {
        for (int j = 0; j < 512; ++j, ++t) {
            rig.In(1)[j] = amplitude * static_cast<float>(std::sin(w * static_cast<double>(t)));
            for (int i = 2; i <= 4; ++i) rig.In(i)[j] = 0.0f;
        }
        // Clearing before each block leaves just the last block's messages when the function
        // returns, which the checks for eight messages rely on.
        rig.writer.messages.clear();
        rig.Run(512);
    }
}

TEST(DoubleStereoMixerWithVuMeter, MixesExactlyAsTheDoubleStereoMixer) {
    // Both rigs are sized for 1300 frames, the longest step below.
    Rig plain(create_double_stereo_mixer("44100 1024 dm"), 1300);
    Rig vu(create_double_stereo_mixer_with_vu_meter("44100 1024 vu"), 1300);
    qvn::Random random(7);
    // Gains and pans glide, the switches fade, solo overrides, blocks of
    // every length up to more than a chunk.
    struct Step {
        int id;
        float value;
        int frames;
    };
    // Settings build up from step to step. The short runs, such as one frame after unmuting
    // channel 1, leave a fade unfinished when the next change arrives, so the two mixers must also
    // agree on overlapping ramps.
    const Step steps[] = {
        {Vu::kGain1, 0.5f, 512},  {Vu::kPan1, 0.7f, 37},   {Vu::kPan2, -0.4f, 1300}, {Vu::kMaster, 2.0f, 200},
        {Vu::kMute1, 1.0f, 512},  {Vu::kSolo, 2.0f, 1000}, {Vu::kSolo, 0.0f, 512},   {Vu::kMute1, 0.0f, 1},
        {Vu::kGain2, 3.0f, 1300}, {Vu::kMute2, 1.0f, 700},  {Vu::kSolo, 1.9f, 512},  {Vu::kPan1, -1.0f, 512},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.id);
        for (int i = 1; i <= 4; ++i)
            for (int j = 0; j < s.frames; ++j) plain.In(i)[j] = vu.In(i)[j] = 4.0f * random.NextBipolar();
        // The ids come from the metered mixer, so this also needs both types to number their
        // shared settings alike.
        plain.Set(s.id, s.value);
        vu.Set(s.id, s.value);
        plain.Run(s.frames);
        vu.Run(s.frames);
        for (int o = 1; o <= 2; ++o)
            for (int j = 0; j < s.frames; ++j) ASSERT_EQ(vu.Out(o)[j], plain.Out(o)[j]) << o << " " << j;
    }
}

TEST(DoubleStereoMixerWithVuMeter, MetersEachChannelAfterGainAndPanBeforeMuteAndMaster) {
    struct Case {
        const char* what;
        float amplitude, gain, pan, mute;
        float left_rms, right_rms;  // < kSilentInput + 1: silent
        float left_clip, right_clip;
        bool heard;
    };
    const float half = 10.0f * std::log10(0.125f) + 20.0f;     // sine of 0.5: mean square 1/8, +20 dB
    const float quarter = 10.0f * std::log10(0.03125f) + 20.0f;  // sine of 0.25
    const float both = 10.0f * std::log10(0.32f) + 20.0f;        // sine of 0.8 on each side
    const Case cases[] = {
        {"half scale", 0.5f, 1.0f, 0.0f, 0.0f, half, kSilentInput, 0.0f, 0.0f, true},
        {"gain halves it", 0.5f, 0.5f, 0.0f, 0.0f, quarter, kSilentInput, 0.0f, 0.0f, true},
        {"pan folds it right", 0.5f, 1.0f, 1.0f, 0.0f, kSilentInput, half, 0.0f, 0.0f, true},
        {"over full scale: capped, clipped", 2.0f, 1.0f, 0.0f, 0.0f, 20.0f, kSilentInput, 1.0f, 0.0f, true},
        {"half pan: both sides", 1.6f, 1.0f, 0.5f, 0.0f, both, both, 0.0f, 0.0f, true},
        {"muted: metered, not heard", 2.0f, 1.0f, 0.0f, 1.0f, 20.0f, kSilentInput, 1.0f, 0.0f, false},
        {"gain 0: neither", 2.0f, 0.0f, 0.0f, 0.0f, kSilentInput, kSilentInput, 0.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(create_double_stereo_mixer_with_vu_meter("44100 1024 vu"));
        rig.Set(Vu::kGain1, c.gain);
        rig.Set(Vu::kPan1, c.pan);
        rig.Set(Vu::kMute1, c.mute);
        // Reset ends the glides started by the three settings, so the meters see the final gain
        // and pan from the first frame and no leftover of the defaults.
        rig.dut->reset(rig.dut);
        int64_t t = 0;
        RunSine(rig, c.amplitude, 200, t);  // about 2.3 s
        // A wanted level at or near kSilentInput stands for silence and is tested as an upper
        // bound, because the settled floor lies a little below that constant. Other levels must
        // match within 0.02 dB.
        auto check = [&](int id, float want) {
            SCOPED_TRACE(id);
            if (want < kSilentInput + 1.0f)
                EXPECT_LT(Value(rig, id), kSilentInput);
            else
                EXPECT_NEAR(Value(rig, id), want, 0.02f);
        };
        check(Vu::kChannel1LeftRMS, c.left_rms);
        check(Vu::kChannel1RightRMS, c.right_rms);
        check(Vu::kChannel2LeftRMS, kSilentInput);
        check(Vu::kChannel2RightRMS, kSilentInput);
        EXPECT_EQ(Value(rig, Vu::kChannel1LeftClip), c.left_clip);
        EXPECT_EQ(Value(rig, Vu::kChannel1RightClip), c.right_clip);
        EXPECT_EQ(Value(rig, Vu::kChannel2LeftClip), 0.0f);
        // The last frame is t = 102399, which is 99 frames into the 100-frame period. The sine is
        // then about -0.063 of its amplitude, not a zero crossing, so a channel that is heard
        // gives a nonzero sample. Both sides are looked at because pan can move everything to the
        // right.
        EXPECT_EQ(rig.Out(1)[511] != 0.0f || rig.Out(2)[511] != 0.0f, c.heard);
        // Every block posts the eight levels, in id order, with their values.
        ASSERT_EQ(rig.writer.messages.size(), 8u);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(rig.writer.messages[i].param_id, Vu::kChannel1LeftRMS + i);
            EXPECT_EQ(rig.writer.messages[i].value.as_float, Value(rig, Vu::kChannel1LeftRMS + i));
        }
    }
}

TEST(DoubleStereoMixerWithVuMeter, AsleepTheMetersDecayUntilProcessingResumes) {
    Rig rig(create_double_stereo_mixer_with_vu_meter("44100 1024 vu"));
    ASSERT_NE(rig.dut->idle_process, nullptr);
    int64_t t = 0;
    RunSine(rig, 2.0f, 200, t);
    ASSERT_EQ(Value(rig, Vu::kChannel1LeftClip), 1.0f);
    // The mean square falls by (1 - k)^n per idle block: a fixed step in dB.
    const float w = static_cast<float>(2.0 * M_PI / 44100.0);
    // This comes to about -0.45 dB per block of 512 frames, so 200 blocks take off roughly 90 dB.
    const float step = 512.0f * 10.0f * std::log10(1.0f - 1.4285714f * w);
    float last = Value(rig, Vu::kChannel1LeftRMS);
    int clip_blocks = 0;
    for (int block = 0; block < 200; ++block) {
        rig.writer.messages.clear();
        rig.Idle(512);
        ASSERT_EQ(rig.writer.messages.size(), 8u);
        const float now = Value(rig, Vu::kChannel1LeftRMS);
        // Amplitude 2 starts about 3 dB above the cap, so the reading stays at 20 for the first
        // blocks while the mean square already falls. As long as the previous reading is at the
        // cap the difference is compared with itself, which also lets through the shorter step
        // that leaves the cap.
        ASSERT_NEAR(now - last, last >= 20.0f ? now - last : step, 0.01f) << block;  // 20 dB is the cap
        last = now;
        if (Value(rig, Vu::kChannel1LeftClip) == 1.0f) ++clip_blocks;
    }
    EXPECT_LT(last, -60.0f);
    // The clip envelope of a peak near 2 releases below 1 after about 1.1 s.
    EXPECT_GT(clip_blocks, 80);
    // 1.1 s is about 95 blocks of 512 frames. The two bounds allow roughly 0.93 to 1.28 s.
    EXPECT_LT(clip_blocks, 110);
    // Processing resumes: the next block reads the signal again.
    RunSine(rig, 2.0f, 1, t);
    EXPECT_GT(Value(rig, Vu::kChannel1LeftRMS), last);
    EXPECT_EQ(rig.writer.messages.size(), 8u);
}

TEST(DoubleStereoMixerWithVuMeter, AsleepWhileQuietShowsSilenceOnceUntilReset) {
    Rig rig(create_double_stereo_mixer_with_vu_meter("44100 1024 vu"));
    int64_t t = 0;
    RunSine(rig, 2.0f, 200, t);
    rig.Set(Vu::kGain1, 0.0f);
    // At about 0.45 dB per block, 300 blocks lower the level by some 136 dB, from 23 to around
    // -113, well below the -100 required next.
    RunSine(rig, 2.0f, 300, t);  // quiet again
    ASSERT_LT(Value(rig, Vu::kChannel1LeftRMS), -100.0f);
    rig.writer.messages.clear();
    rig.Idle(512);
    ASSERT_EQ(rig.writer.messages.size(), 8u);
    for (int i = 0; i < 4; ++i) {
        // Going idle while quiet posts a fixed -80, which is higher than the reading below -100
        // that processing left behind. The last four messages are the clip levels.
        EXPECT_EQ(rig.writer.messages[i].value.as_float, -80.0f);
        EXPECT_EQ(rig.writer.messages[4 + i].value.as_float, 0.0f);
    }
    rig.Idle(512);
    // The messages are not cleared from here on, so 8 means the second idle block added none, and
    // 16 below means one new set after the reset.
    EXPECT_EQ(rig.writer.messages.size(), 8u);  // idle metering stopped
    rig.dut->reset(rig.dut);                    // re-arms it
    rig.Idle(512);
    EXPECT_EQ(rig.writer.messages.size(), 16u);
}

TEST(DoubleStereoMixerWithVuMeter, ResetEndsRampsAndClearsReadingsButNotTheMeterStates) {
    Rig rig(create_double_stereo_mixer_with_vu_meter("44100 1024 vu"));
    int64_t t = 0;
    RunSine(rig, 2.0f, 50, t);
    ASSERT_TRUE(Mixer(rig).Meter(1).over[0]);
    rig.Set(Vu::kGain1, 0.25f);
    rig.Set(Vu::kMute2, 1.0f);
    // The block must stay short: the assertions below need both ramps unfinished, or reset would
    // have nothing to end.
    rig.Run(16);  // both glides under way
    ASSERT_GT(Mixer(rig).Smooth(Vu::kGain1).ramp.remaining, 0);
    ASSERT_GT(Mixer(rig).ChannelSwitch(2).remaining, 0);
    // A copy, not a reference, because reset changes the meter itself and the kept states are
    // compared with these values afterwards.
    const StereoLevelMeter running = Mixer(rig).Meter(1);
    rig.dut->reset(rig.dut);
    EXPECT_EQ(Mixer(rig).Smooth(Vu::kGain1).ramp.current, 0.25f);
    EXPECT_EQ(Mixer(rig).Smooth(Vu::kGain1).ramp.remaining, 0);
    // Muting channel 2 heads its switch for 0, so a current of 0 with nothing remaining is the
    // finished fade.
    EXPECT_EQ(Mixer(rig).ChannelSwitch(2).current, 0.0f);
    EXPECT_EQ(Mixer(rig).ChannelSwitch(2).remaining, 0);
    for (int m = 1; m <= 2; ++m) {
        const StereoLevelMeter& meter = Mixer(rig).Meter(m);
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(meter.level[c], -100.0f);
            EXPECT_FALSE(meter.over[c]);
        }
    }
    // Reset clears what the meter shows, but the running mean square and peak behind it must come
    // through unchanged.
    EXPECT_EQ(Mixer(rig).Meter(1).channel[0].meanSquare, running.channel[0].meanSquare);
    EXPECT_EQ(Mixer(rig).Meter(1).channel[0].peak, running.channel[0].peak);
    // The next block reads from the kept states again.
    rig.Run(16);
    EXPECT_GT(Value(rig, Vu::kChannel1LeftRMS), 0.0f);
    // At gain 0.25 the input peaks at 0.5, which cannot clip by itself. A reading of 1 can come
    // only from the peak kept across the reset.
    EXPECT_EQ(Value(rig, Vu::kChannel1LeftClip), 1.0f);
}

TEST(DoubleStereoMixerWithVuMeter, LevelsAreReadOnlyAndStayOutOfTheStateText) {
    Rig rig(create_double_stereo_mixer_with_vu_meter("44100 1024 vu"));
    const char* const names[8] = {"Channel1LeftRMS",  "Channel1RightRMS", "Channel2LeftRMS",  "Channel2RightRMS",
                                  "Channel1LeftClip", "Channel1RightClip", "Channel2LeftClip", "Channel2RightClip"};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(names[i]);
        t_param_link* link = module_find_parameter_by_name(rig.dut, names[i]);
        ASSERT_NE(link, nullptr);
        // The names are listed in id order, 8 to 15, with the four RMS levels before the four clip
        // levels.
        EXPECT_EQ(link->param->GetId(), 8 + i);
        rig.Set(8 + i, 5.0f);
        // No block has run, so each level, the clip ones included, still holds its starting value
        // of -80. A write that took effect would show 5.
        EXPECT_EQ(Value(rig, 8 + i), -80.0f);
    }
    std::ostringstream out;
    rig.dut->save_state(rig.dut, out, "");
    // The text lists the eight settings at their defaults, and the writes tried above leave no
    // trace in it.
    EXPECT_EQ(out.str(), " Gain1 1\n Gain2 1\n Pan1 0\n Pan2 0\n Master 1\n Mute1 0\n Mute2 0\n SoloBusState 0\n");
}

}  // namespace

}  // namespace extra_test
