// The voice mix record: each voice placed as the stereo amp places it, a
// voice the time savers watch placed as an unwatched one, and the voice
// counts it refuses. The whole mix against the per-voice chain it stands for
// is played through graphs in tests/lua/graph/voice_mix_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "modular/dsp/simd.h"
#include "modular/time_saver.h"
#include "modular/wires.h"
#include "modules/electric_piano/electric_piano_xj3_voice_mix.h"
#include "tests/modules/electric_piano/helpers/helper_rig.h"

namespace electric_piano_test {

namespace {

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
    Load(mix.dut, VoiceMix::kSpreadId, 0.25f);
    Load(mix.dut, VoiceMix::kPanId, 0.125f);
    mix.dut->reset(mix.dut);  // the spread at 0.25 from the start
    Load(amp.dut, 2, 0.125f);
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
            Load(rig->dut, VoiceMix::kSpreadId, 0.25f);
            Load(rig->dut, VoiceMix::kPanId, 0.125f);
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

}  // namespace electric_piano_test
