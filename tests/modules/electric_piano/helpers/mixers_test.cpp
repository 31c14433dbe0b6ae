// Post-polyphony mixers, the two stereo volumes, the stereo amplifier and
// the voice mix.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "helper_rig.h"
#include "modular/dsp/simd.h"
#include "modular/time_saver.h"
#include "modular/wires.h"
#include "modules/electric_piano/electric_piano_xj3_voice_mix.h"

namespace {

using helper_test::Rig;
using helper_test::Text;

struct MixerCase {
    t_module_factory factory;
    float noise, noise_mod;  // NoiseGain and its auto-modulator (id 2746)
    float expected_noise_gain;
};

TEST(PostPolyphonyMixer, NoiseGainLawPerVariant) {
    const MixerCase cases[] = {
        {create_mallet_post_polyphony_mixer, 0.5f, 1.0f, 1.0f},
        {create_mallet_post_polyphony_mixer, 0.8f, -1.0f, 0.4f},
        {create_norvale_q_mallet_post_polyphony_mixer, 0.8f, 0.5f, 1.0f},
        {create_norvale_q_mallet_post_polyphony_mixer, 0.8f, -1.0f, 0.0f},
        {create_lyrofane_post_polyphony_mixer, 0.8f, 0.5f, 1.0f},
        {create_lyrofane_post_polyphony_mixer, 0.3f, 0.2f, 0.5f},
    };
    for (const MixerCase& c : cases) {
        Rig rig(c.factory(Text(44100).c_str()));
        SCOPED_TRACE(rig.dut->type_key);
        rig.Set(3, c.noise);
        rig.Set(3 + 2743, c.noise_mod);
        rig.dut->reset(rig.dut);  // no glide
        rig.Fill(1, 0.0f, 64);
        rig.Fill(2, 0.0f, 64);
        rig.Fill(3, 0.0f, 64);
        rig.Fill(4, 1.0f, 64);
        rig.Run(64);
        EXPECT_NEAR(rig.Out(1)[10], c.expected_noise_gain, 1e-6f);
        EXPECT_NEAR(rig.Out(2)[10], c.expected_noise_gain, 1e-6f);
    }
}

TEST(PostPolyphonyMixer, DefaultsPassResonatorAndMalletGainInOctaves) {
    Rig rig(create_mallet_post_polyphony_mixer(Text(44100).c_str()));
    for (int j = 0; j < 64; ++j) {
        rig.In(1)[j] = 0.25f;
        rig.In(2)[j] = -0.5f;
        rig.In(3)[j] = 1.0f;
        rig.In(4)[j] = 1.0f;
    }
    rig.Run(64);
    EXPECT_FLOAT_EQ(rig.Out(1)[5], 0.25f);  // mallet and noise silent
    EXPECT_FLOAT_EQ(rig.Out(2)[5], -0.5f);

    const float mods[][2] = {{1.0f, 1.0f}, {-1.0f, 0.25f}};
    for (const auto& m : mods) {
        rig.Set(2, 0.5f);
        rig.Set(2 + 2743, m[0]);
        rig.dut->reset(rig.dut);
        rig.Run(64);
        EXPECT_NEAR(rig.Out(1)[5], 0.25f + m[1], 1e-6f);
    }
}

TEST(PostPolyphonyMixer, GainChangeGlidesOverAHundredthOfTheRate) {
    Rig rig(create_lyrofane_post_polyphony_mixer(Text(44100).c_str()));
    rig.Fill(1, 1.0f, 512);
    rig.Fill(2, 1.0f, 512);
    rig.Fill(3, 0.0f, 512);
    rig.Fill(4, 0.0f, 512);
    rig.Set(1, 0.0f);
    rig.Run(512);
    EXPECT_NEAR(rig.Out(1)[0], 1.0f, 1e-6f);
    EXPECT_NEAR(rig.Out(1)[220], 1.0f - 220.0f / 441.0f, 1e-4f);
    EXPECT_GT(rig.Out(1)[440], 0.0f);
    EXPECT_EQ(rig.Out(1)[441], 0.0f);
}

TEST(StereoVolumeWithSideChain, AddsSideChainAndClampsGainAtZero) {
    Rig rig(create_stereo_volume_with_side_chain(Text(44100).c_str()));
    const float in[4] = {0.5f, -0.25f, 0.1f, 0.2f};
    for (int i = 0; i < 4; ++i) rig.Fill(i + 1, in[i], 64);
    struct {
        float gain, mod, side;
        float left, right;
    } cases[] = {
        {1.0f, 0.0f, 1.0f, 0.6f, -0.05f},
        {2.0f, 0.5f, 0.5f, 2.5f * 0.55f, 2.5f * -0.15f},
        {0.2f, -0.5f, 1.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        rig.Set(1, c.gain);
        rig.Set(1 + 2743, c.mod);
        rig.Set(2, c.side);
        rig.dut->reset(rig.dut);
        rig.Run(64);
        EXPECT_NEAR(rig.Out(1)[3], c.left, 1e-6f);
        EXPECT_NEAR(rig.Out(2)[3], c.right, 1e-6f);
    }
}

TEST(DunmereStereoVolume, GainIsSampledAtTheBlockStartWhileItsRampRuns) {
    Rig rig(create_dunmere_stereo_volume(Text(44100).c_str()));
    rig.Fill(1, 1.0f, 64);
    rig.Fill(2, -1.0f, 64);
    rig.Set(1, 2.0f);  // a 44-sample ramp from 1
    rig.Run(20);
    for (int j = 0; j < 20; ++j) {
        EXPECT_EQ(rig.Out(1)[j], 1.0f);
        EXPECT_EQ(rig.Out(2)[j], -1.0f);
    }
    rig.Run(20);
    const float mid = 1.0f + 20.0f / 44.0f;
    EXPECT_NEAR(rig.Out(1)[0], mid, 1e-5f);
    EXPECT_NEAR(rig.Out(1)[19], mid, 1e-5f);
    rig.Run(20);
    rig.Run(8);
    EXPECT_FLOAT_EQ(rig.Out(1)[7], 2.0f);
}

// Gains of the stereo amplifier after a settled run with input 3 constant.
TEST(DunmereStereoAmp, BalanceLaw) {
    struct {
        float gain, pan, mod;
        float left, right;
    } cases[] = {
        {1.0f, 0.0f, 0.0f, 1.0f, 1.0f},
        {1.0f, -0.5f, 0.0f, 1.0f, 0.5f},
        {2.0f, 0.5f, 1.0f, 0.0f, 2.0f},
        {1.5f, 0.25f, 0.0f, 1.125f, 1.5f},
        {1.0f, -1.0f, -1.0f, 1.0f, 0.0f},
    };
    for (const auto& c : cases) {
        Rig rig(create_dunmere_stereo_amp(Text(48000).c_str()));
        helper_test::Load(rig.dut, 1, c.gain);
        helper_test::Load(rig.dut, 2, c.pan);
        rig.Fill(1, 1.0f, 512);
        rig.Fill(2, 1.0f, 512);
        rig.Fill(3, c.mod, 512);
        rig.Run(512);
        EXPECT_NEAR(rig.Out(1)[511], c.left, 1e-5f);
        EXPECT_NEAR(rig.Out(2)[511], c.right, 1e-5f);
    }
}

TEST(DunmereStereoAmp, BalanceFollowsInTwoMillisecondSegments) {
    Rig rig(create_dunmere_stereo_amp(Text(48000).c_str()));
    rig.Fill(1, 1.0f, 512);
    rig.Fill(2, 1.0f, 512);
    for (int j = 0; j < 512; ++j) rig.In(3)[j] = j < 50 ? -1.0f : 0.0f;  // changes back mid-ramp
    rig.Run(512);
    EXPECT_EQ(rig.Out(2)[0], 1.0f);
    EXPECT_NEAR(rig.Out(2)[48], 0.5f, 1e-5f);
    EXPECT_NEAR(rig.Out(2)[95], 1.0f / 96.0f, 1e-5f);
    EXPECT_NEAR(rig.Out(2)[96], 0.0f, 1e-6f);  // the return to 0 waits for the arrival
    EXPECT_NEAR(rig.Out(2)[97], 1.0f / 96.0f, 1e-5f);
    EXPECT_NEAR(rig.Out(2)[300], 1.0f, 1e-6f);
    EXPECT_EQ(rig.Out(1)[60], 1.0f);
}

TEST(DunmereStereoAmp, MessageGlidesLoadJumps) {
    Rig rig(create_dunmere_stereo_amp(Text(48000).c_str()));
    rig.Fill(1, 1.0f, 512);
    rig.Fill(2, 1.0f, 512);
    rig.Fill(3, 0.0f, 512);
    rig.Set(1, 2.0f);
    rig.Run(512);
    EXPECT_NEAR(rig.Out(1)[0], 1.0f, 1e-6f);
    EXPECT_NEAR(rig.Out(1)[48], 1.5f, 1e-5f);
    EXPECT_NEAR(rig.Out(1)[96], 2.0f, 1e-6f);
    helper_test::Load(rig.dut, 1, 0.5f);
    rig.Run(4);
    EXPECT_EQ(rig.Out(1)[0], 0.5f);
}

// The balance input may move at any frame, held for runs of any length,
// between ramps or during one: the output is the same however the frames are
// grouped into blocks.
TEST(DunmereStereoAmp, OutputDoesNotDependOnTheBlockSizes) {
    const auto balance = [](int64_t j) {
        // Runs of 1..13 frames on a few values, some repeated.
        static const float kValues[] = {0.0f, 0.25f, 0.25f, -0.5f, 1.0f, 0.0f, -1.0f};
        return kValues[(j / (1 + j % 13)) % 7];
    };
    std::vector<float> reference[3];
    for (int32_t block : {1, 512, 3, 29}) {
        SCOPED_TRACE(block);
        Rig rig(create_dunmere_stereo_amp(Text(48000).c_str()));
        helper_test::Load(rig.dut, 1, 1.5f);
        rig.input_fn[1] = [](int64_t j) { return std::sin(0.01f * static_cast<float>(j)); };
        rig.input_fn[2] = [](int64_t j) { return j % 5 ? 0.5f : -0.25f; };
        rig.input_fn[3] = balance;
        for (int32_t done = 0; done + block <= 3000; done += block) rig.Chunk(block);
        for (int o : {1, 2}) {
            const std::vector<float>& out = rig.Played(o);
            if (reference[o].empty()) reference[o] = out;
            for (size_t j = 0; j < out.size(); ++j) ASSERT_EQ(out[j], reference[o][j]) << o << " " << j;
        }
    }
}

// One voice of the voice mix is placed as the stereo amp places a pair whose
// balance input is the pitch times the spread, however the balance moves;
// while the voice's signal is known silent it adds nothing, yet its
// placement moves on as the amp's does.
TEST(VoiceMix, PlacesAVoiceAsTheStereoAmpEvenWhileItsSignalIsKnownSilent) {
    using qvn::electric_piano::VoiceMix;
    const auto pitch = [](int64_t j) {
        static const float kValues[] = {0.0f, 0.5f, 0.5f, -1.5f, 3.0f, 0.25f, -4.0f};
        return kValues[(j / (1 + j % 13)) % 7];
    };
    const auto signal = [](int64_t j) { return j < 700 ? 0.0f : std::sin(0.01f * static_cast<float>(j)); };
    Rig mix(create_electric_piano_xj3_voice_mix(Text(48000, "1").c_str()));
    Rig amp(create_dunmere_stereo_amp(Text(48000).c_str()));
    ASSERT_NE(mix.dut, nullptr);
    helper_test::Load(mix.dut, VoiceMix::kSpreadId, 0.25f);
    helper_test::Load(mix.dut, VoiceMix::kPanId, 0.125f);
    mix.dut->reset(mix.dut);  // the spread at 0.25 from the start
    helper_test::Load(amp.dut, 2, 0.125f);
    mix.input_fn[1] = signal;  // the tine; the reed stays silent
    mix.input_fn[3] = pitch;
    amp.input_fn[1] = amp.input_fn[2] = signal;
    amp.input_fn[3] = [&](int64_t j) { return pitch(j) * 0.25f; };
    for (int64_t done = 0; done < 2000; done += 29) {
        // The silent stretch is marked as such, as silent sources mark it.
        if (done < 700) {
            module_silence_output(mix.source, 1);
            module_silence_output(mix.source, 2);
        }
        if (done + 29 > 700) module_outputs_written(mix.source);
        mix.Chunk(29);
        amp.Chunk(29);
    }
    for (int o : {1, 2}) {
        ASSERT_EQ(mix.Played(o).size(), amp.Played(o).size());
        for (size_t j = 0; j < amp.Played(o).size(); ++j) ASSERT_EQ(mix.Played(o)[j], amp.Played(o)[j]) << o << " " << j;
    }
    EXPECT_NE(mix.Played(1)[1500], mix.Played(2)[1500]);
}

// A voice the time savers watch, placed block after block at gains it
// holds still at, is placed again as soon as its pitch moves (in a signal
// that counts its writes, or in one that does not) and takes its reed in
// every block in which the reed is not known silent: bit for bit as the mix
// places it without the savers, whichever group its tine's module sleeps with.
TEST(VoiceMix, AWatchedVoiceHeldStillFollowsItsPitchAndReedAsAnUnwatchedOne) {
    using qvn::electric_piano::VoiceMix;
    struct Case {
        int32_t block;
        bool counted;       // the pitch's signal counts its writes
        bool savers_group;  // the tine's module sleeps with a group of the savers (else with one of its own)
    };
    const Case kCases[] = {{32, false, true}, {32, true, true}, {29, false, true}, {29, true, true}, {32, true, false}};
    const auto pitch = [](int64_t j) { return j < 600 ? 0.5f : j < 1400 ? -1.0f : 2.0f; };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "block " << c.block << (c.counted ? " counted" : "")
                                        << (c.savers_group ? " savers' group" : " own group"));
        // The reed is silent, and marked so, in every other stretch of 12 blocks.
        const auto reed_quiet = [&](int64_t j) { return (j / c.block / 12) % 2 == 0; };
        time_saver_set savers{};
        ASSERT_TRUE(time_saver_set_init(&savers, 2, kTimeSaverDefaultHold, kTimeSaverDefaultThreshold));
        time_saver_group own{};
        time_saver_group_init(&own);
        Rig watched(create_electric_piano_xj3_voice_mix(Text(48000, "1").c_str()));
        Rig plain(create_electric_piano_xj3_voice_mix(Text(48000, "1").c_str()));
        ASSERT_NE(watched.dut, nullptr);
        ASSERT_NE(plain.dut, nullptr);
        watched.source->time_saver = c.savers_group ? &savers.groups[1] : &own;
        time_saver_wake(watched.source->time_saver);
        const intptr_t words[] = {reinterpret_cast<intptr_t>(&savers)};
        AttachArguments args(words, 1);
        ASSERT_TRUE(watched.Object<VoiceMix>().Attach(ATTACH_POLY_TIME_SAVERS, args));
        t_signal* const pitch_signal = watched.source->buffer_table[2].signal;
        ASSERT_NE(pitch_signal, nullptr);
        pitch_signal->counted = c.counted ? 1 : 0;
        for (Rig* rig : {&watched, &plain}) {
            helper_test::Load(rig->dut, VoiceMix::kSpreadId, 0.25f);
            helper_test::Load(rig->dut, VoiceMix::kPanId, 0.125f);
            rig->dut->reset(rig->dut);
            rig->input_fn[1] = [](int64_t j) { return std::sin(0.01f * static_cast<float>(j)); };
            rig->input_fn[2] = [&](int64_t j) { return reed_quiet(j) ? 0.0f : 0.5f * std::sin(0.023f * static_cast<float>(j)); };
            rig->input_fn[3] = pitch;
        }
        for (int64_t done = 0; done + c.block <= 2400; done += c.block) {
            for (Rig* rig : {&watched, &plain}) {
                module_outputs_written(rig->source);
                if (reed_quiet(done)) module_silence_output(rig->source, 2);
            }
            // A counting source counts the blocks whose values are not the last block's.
            for (int64_t j = std::max<int64_t>(done - c.block, 0); c.counted && j < done + c.block; ++j) {
                if (pitch(j) != pitch(done + c.block - 1)) {
                    ++pitch_signal->writes;
                    break;
                }
            }
            watched.Chunk(c.block);
            plain.Chunk(c.block);
        }
        EXPECT_TRUE(watched.source->time_saver->active);
        for (int o : {1, 2}) {
            ASSERT_EQ(watched.Played(o).size(), plain.Played(o).size());
            for (size_t j = 0; j < plain.Played(o).size(); ++j)
                ASSERT_EQ(qvn::dsp::BitsOf(watched.Played(o)[j]), qvn::dsp::BitsOf(plain.Played(o)[j])) << o << " " << j;
        }
        time_saver_set_free(&savers);
    }
}

TEST(VoiceMix, RefusesAVoiceCountOutOfRange) {
    for (const char* words : {"", "0", "-3", "1366", "many"}) {
        SCOPED_TRACE(words);
        testing::internal::CaptureStderr();
        t_module* m = create_electric_piano_xj3_voice_mix(Text(44100, words).c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(m, nullptr);
        EXPECT_NE(err.find("ERROR VoiceMix::ReadPortCounts: the voice count must be 1 to 1365"), std::string::npos)
            << err;
        if (m) module_free(m);
    }
}

}  // namespace
