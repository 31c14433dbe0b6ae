// The voice sum (modules/electric_piano/dsp/voice_sum.*) through its two
// records, the voice mix and the voice bank: each voice placed as the stereo
// amp places it and mixed as the two-input mixer mixes its models, a voice
// the time savers watch placed as an unwatched one, the voice counts they
// refuse, the model switch, and the bank playing as the voice records and
// the mix play, its parameters reaching its kernels. The whole mix against
// the per-voice chain it stands for is played through graphs in
// tests/lua/graph/voice_mix_test.cpp, and the keyboard's contract with the
// bank in tests/lua/graph/keyboard_into_bank_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "modular/dsp/simd.h"
#include "modular/midi_event.h"
#include "modular/module.h"
#include "modular/time_saver.h"
#include "modular/wires.h"
#include "modules/electric_piano/dsp/tine_reed_voice.h"
#include "modules/electric_piano/electric_piano_factories.h"
#include "modules/electric_piano/electric_piano_xj3_voice_bank.h"
#include "modules/electric_piano/electric_piano_xj3_voice_mix.h"
#include "modules/extra/mixer_with_gain_2.h"
#include "parameters/parameter.h"
#include "tests/modules/electric_piano/helpers/helper_rig.h"
#include "tests/support/module_rig.h"
#include "tests/support/sound_measures.h"

namespace electric_piano_test {

namespace {

using qvn::electric_piano::VoiceMix;

struct RecordDeleter {
    void operator()(t_module* m) const { module_free(m); }
};
using Record = std::unique_ptr<t_module, RecordDeleter>;

// ---- the voice mix alone

// One voice of the voice mix is placed as the stereo amp places a pair whose
// balance input is the pitch times the spread, however the balance moves;
// while the voice's signal is known silent it adds nothing, yet its
// placement moves on as the amp's does.
TEST(VoiceMix, PlacesAVoiceAsTheStereoAmpEvenWhileItsSignalIsSilent) {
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
        // The silent stretch zeroed, as a silenced source zeroes it.
        if (done < 700) {
            module_silence_output(mix.source, 1);
            module_silence_output(mix.source, 2);
        }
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

// Each of the two records says it is the one refusing, naming the word and
// its range.
TEST(VoiceMix, RefusesAVoiceCountOutOfRange) {
    const struct {
        t_module* (*create)(const char*);
        const char* who;
    } kRecords[] = {{create_electric_piano_xj3_voice_mix, "create_electric_piano_xj3_voice_mix"},
                    {create_electric_piano_xj3_voice_bank, "create_electric_piano_xj3_voice_bank"}};
    for (const auto& record : kRecords) {
        for (const auto& [words, said] : std::vector<std::pair<const char*, const char*>>{
                 {"", "the number of voices (a whole number, 1 .. 1365) is missing"},
                 {"many", "the number of voices (a whole number, 1 .. 1365) is missing"},
                 {"0", "the number of voices 0 is outside 1 .. 1365"},
                 {"-3", "the number of voices -3 is outside 1 .. 1365"},
                 {"1366", "the number of voices 1366 is outside 1 .. 1365"}}) {
            SCOPED_TRACE(testing::Message() << record.who << " '" << words << "'");
            testing::internal::CaptureStderr();
            t_module* m = record.create(Text(44100, words).c_str());
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(m, nullptr);
            EXPECT_EQ(err.rfind(std::string("ERROR ") + record.who + ": " + said + "\n", 0), 0u) << err;
            if (m) module_free(m);
        }
    }
}

// A voice's signal is its two models mixed as the two-input mixer mixes
// them, bit for bit: either model, both or neither known silent (as a
// switched-off or sleeping model is), at steady levels and while they glide.
// One voice at the centre is placed at gain 1, so its sum is its signal.
TEST(VoiceMix, MixesAVoicesTwoModelsAsTheTwoInputMixer) {
    Rig mix(create_electric_piano_xj3_voice_mix("44100 1024 1 mix"));
    Rig mixer(create_mixer_with_gain_2("44100 1024 sum"));
    ASSERT_NE(mix.dut, nullptr);
    ASSERT_NE(mixer.dut, nullptr);
    // Per stretch of 300 frames: which models are known silent.
    struct Stretch {
        bool tine_quiet, reed_quiet;
    };
    const Stretch kStretches[] = {{false, false}, {false, true}, {true, false}, {true, true},
                                  {false, true},  {true, true},  {false, false}, {true, false}};
    const auto stretch = [&](int64_t j) { return kStretches[(j / 300) % std::size(kStretches)]; };
    const auto model = [&](int input, int64_t j) {
        const Stretch s = stretch(j);
        if (input == 1 ? s.tine_quiet : s.reed_quiet) return 0.0f;
        // Negative zeros too: a sum that keeps their sign must keep it here.
        return j % 17 == 0 ? -0.0f : std::sin(0.003f * static_cast<float>(j * (input + 2)));
    };
    for (int input : {1, 2}) {
        mix.input_fn[input] = mixer.input_fn[input] = [&, input](int64_t j) { return model(input, j); };
    }
    bool glided = false;
    for (int64_t done = 0; done < 2400;) {
        if (!glided && done >= 580) {
            // The levels glide from here (over 441 frames) across stretches.
            mix.Set(VoiceMix::kTineLevelId, 0.75f);
            mix.Set(VoiceMix::kReedLevelId, 2.5f);
            mixer.Set(1, 0.75f);
            mixer.Set(2, 2.5f);
            glided = true;
        }
        const Stretch s = stretch(done);
        for (Rig* rig : {&mix, &mixer}) {
            if (s.tine_quiet) module_silence_output(rig->source, 1);
            if (s.reed_quiet) module_silence_output(rig->source, 2);
        }
        // Blocks of 29 frames that end where a stretch ends.
        const auto n = static_cast<int32_t>(std::min<int64_t>(29, 300 - done % 300));
        mix.Chunk(n);
        mixer.Chunk(n);
        done += n;
    }
    ASSERT_EQ(mix.Played(1).size(), mixer.Played(1).size());
    size_t negative_zeros = 0;
    for (size_t j = 0; j < mixer.Played(1).size(); ++j) {
        ASSERT_EQ(qvn::dsp::BitsOf(mix.Played(1)[j]), qvn::dsp::BitsOf(mixer.Played(1)[j])) << j;
        ASSERT_EQ(qvn::dsp::BitsOf(mix.Played(2)[j]), qvn::dsp::BitsOf(mixer.Played(1)[j])) << j;
        negative_zeros += qvn::dsp::BitsOf(mixer.Played(1)[j]) == qvn::dsp::BitsOf(-0.0f);
    }
    EXPECT_GT(negative_zeros, 0u);
}

// ---- the bank, the mix and the voice records

// A block of 32 frames of the keys' gate, pitch and velocity, their
// outputs counted as written when they change.
void WriteKeys(t_module* keys, float gate, float pitch, bool changed) {
    for (int i = 0; i < 32; ++i) {
        module_output_buffer(keys, 1)[i] = gate;
        module_output_buffer(keys, 2)[i] = pitch;
        module_output_buffer(keys, 3)[i] = 0.5f;
    }
    if (changed) {
        for (int i = 0; i < 3; ++i) ++keys->buffer_table[i].signal->writes;
    }
}

// A parameter of a record set by name, as a message sets it.
void SetRecord(t_module* m, const char* name, float value) {
    t_param_link* link = module_find_parameter_by_name(m, name);
    ASSERT_NE(link, nullptr) << name;
    link->param->SetInternalValue(value);
    m->parameter_changed(m, link->param->GetId(), PARAM_CHANGED_MESSAGE);
}

// Whether two records' stereo outputs hold the same 32 frames.
::testing::AssertionResult SameBlock(t_module* a, t_module* b) {
    for (int out : {1, 2}) {
        const float* x = module_output_buffer(a, out);
        const float* y = module_output_buffer(b, out);
        for (int i = 0; i < 32; ++i) {
            if (x[i] != y[i]) {
                return ::testing::AssertionFailure()
                       << "output " << out << " frame " << i << ": " << x[i] << " against " << y[i];
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Keys, a tine and a reed voice and the voice mix of one voice, bound in
// a graph.
struct VoiceIntoMix {
    t_module* root = container_new("44100 1024 0 0 main_synth root");
    t_module* keys = module_alloc(0);
    t_module* tine = create_electric_piano_xj3_tine("44100 1024 tine");
    t_module* reed = create_electric_piano_xj3_reed("44100 1024 reed");
    t_module* mix = create_electric_piano_xj3_voice_mix("44100 1024 1 mix");
    t_module* sink = module_alloc(0);
    t_buffer_pool* pool = nullptr;

    VoiceIntoMix() {
        module_init(keys, 0, 3);
        module_init(sink, 3, 0);
        for (t_module* m : {keys, tine, reed, mix, sink}) module_add_child(root, m);
        for (int i = 1; i <= 3; ++i) {
            connect_ports(keys, i, tine, i);
            connect_ports(keys, i, reed, i);
        }
        connect_ports(tine, 1, mix, 1);
        connect_ports(reed, 1, mix, 2);
        connect_ports(keys, 2, mix, 3);
        connect_ports(mix, 1, sink, 1);
        connect_ports(mix, 2, sink, 2);
        pool = buffer_pool_new(1024);
        module_tree_bind_buffers(pool, root);
        mix->notify(mix, "synth_created", 0);
        for (int i = 0; i < 3; ++i) keys->buffer_table[i].signal->counted = 1;  // as the keyboard's
    }
    ~VoiceIntoMix() {
        module_free(root);
        buffer_pool_free(pool);
    }
    void Run(float gate, float pitch, bool changed) {
        WriteKeys(keys, gate, pitch, changed);
        for (t_module* m : {tine, reed, mix}) {
            if (m->processable) m->process(m, 32);  // as the synth passes over a parked record
        }
    }
};

// Keys and a voice bank of one voice, bound in a graph; without `counted`
// the keys' outputs do not count their writes.
struct KeysIntoBank {
    t_module* root = container_new("44100 1024 0 0 main_synth root");
    t_module* keys = module_alloc(0);
    t_module* bank = create_electric_piano_xj3_voice_bank("44100 1024 1 bank");
    t_module* sink = module_alloc(0);
    t_buffer_pool* pool = nullptr;

    explicit KeysIntoBank(bool counted = true) {
        module_init(keys, 0, 3);
        module_init(sink, 2, 0);
        for (t_module* m : {keys, bank, sink}) module_add_child(root, m);
        for (int i = 1; i <= 3; ++i) connect_ports(keys, i, bank, i);
        connect_ports(bank, 1, sink, 1);
        connect_ports(bank, 2, sink, 2);
        pool = buffer_pool_new(1024);
        module_tree_bind_buffers(pool, root);
        bank->notify(bank, "synth_created", 0);
        if (counted) {
            for (int i = 0; i < 3; ++i) keys->buffer_table[i].signal->counted = 1;  // as the keyboard's
        }
    }
    ~KeysIntoBank() {
        module_free(root);
        buffer_pool_free(pool);
    }
    void Set(const char* name, float value) { SetRecord(bank, name, value); }
    void Run(float gate, float pitch, bool changed) {
        WriteKeys(keys, gate, pitch, changed);
        bank->process(bank, 32);
    }
};

// The bank plays a voice as its tine and reed records and the voice mix
// play it, sample for sample, through strikes, a bend, a model switched off
// and on again, a parameter moved while a note rings and the model switch
// choosing the reed.
TEST(ElectricPianoRecords, TheBankPlaysAsTheVoiceRecordsAndTheMix) {
    VoiceIntoMix records;
    KeysIntoBank bank;
    for (int block = 0; block < 3000; ++block) {
        // Strikes at 0, 1200, 1500 and 2400, a bend over 900..1000, the reed
        // off from 400 to 2000, a harder hammer from 700, the reed alone
        // from 2200.
        const auto struck = [](int b) { return b == 0 || b == 1200 || b == 1500 || b == 2400; };
        const float gate = struck(block) ? 0.0f : 1.0f;
        const float pitch = block >= 900 && block < 1000 ? 0.25f + 0.001f * static_cast<float>(block - 900) : 0.25f;
        const bool changed = (block >= 900 && block <= 1000) || struck(block) || struck(block - 1);
        if (block == 400 || block == 2000) {
            SetRecord(records.reed, "on_off", block == 400 ? 0.0f : 1.0f);
            bank.Set("reed.on_off", block == 400 ? 0.0f : 1.0f);
        }
        if (block == 700) {
            SetRecord(records.tine, "mallet_stiffness_param", 2000.0f);
            bank.Set("tine.mallet_stiffness_param", 2000.0f);
        }
        if (block == 2200) {
            SetRecord(records.mix, "model", 1.0f);
            bank.Set("model", 1.0f);
        }
        records.Run(gate, pitch, changed);
        bank.Run(gate, pitch, changed);
        ASSERT_TRUE(SameBlock(records.mix, bank.bank)) << "block " << block;
    }
    EXPECT_GT(std::fabs(module_output_buffer(bank.bank, 1)[31]), 1e-4f);
}

// The voice mix's model switch, as the pick-up's switcher does it: the
// playing model fades out over a hundredth of a second (441 samples), its
// voices are cleared and the other model fades in as long; asked back
// during the fade-out the playing model returns to full level at once.
// Meanwhile the mix's output never jumps.
TEST(ElectricPianoRecords, TheVoiceMixSwitchesModelsByFadingOutAndIn) {
    VoiceIntoMix g;
    auto& mix = *static_cast<qvn::electric_piano::VoiceMix*>(standard_module_of(g.mix));
    auto set_model = [&](float value) { SetRecord(g.mix, "model", value); };
    EXPECT_EQ(mix.ActiveModel(), qvn::electric_piano::VoiceMix::kBothModels);  // until told
    set_model(0.0f);
    EXPECT_EQ(mix.ActiveModel(), 0);  // from both models at once
    std::vector<float> out;
    auto run = [&](int blocks, float gate) {
        for (int b = 0; b < blocks; ++b) {
            g.Run(gate, 0.25f, out.empty() || b == 0);
            const float* left = module_output_buffer(g.mix, 1);
            out.insert(out.end(), left, left + 32);
        }
    };
    run(1, 0.0f);
    run(300, 1.0f);  // a tine note
    const size_t at = out.size();
    set_model(1.0f);
    EXPECT_EQ(mix.ActiveModel(), 0);
    run(13, 1.0f);  // 416 samples: still fading out
    EXPECT_EQ(mix.ActiveModel(), 0);
    EXPECT_NEAR(mix.ModelLevel(), 1.0f - 416.0f / 441.0f, 1e-4f);
    run(1, 1.0f);  // the exchange on sample 441, then the reed fades in
    EXPECT_EQ(mix.ActiveModel(), 1);
    EXPECT_NEAR(mix.ModelLevel(), 7.0f / 441.0f, 1e-4f);
    run(14, 1.0f);
    EXPECT_EQ(mix.ModelLevel(), 1.0f);
    run(100, 1.0f);
    EXPECT_GT(xj3test::PeakOf(out, out.size() - 3200), 1e-3) << "the reed plays the held key";
    // The tine fades out as it rang, and the reed comes in from silence.
    const double own = xj3test::clicks::LargestSecondDifference(out, at - 3200, at);
    EXPECT_LE(xj3test::clicks::LargestSecondDifference(out, at, at + 441), 1.1 * own);
    EXPECT_LT(xj3test::PeakOf(out, at + 438, at + 444), 0.02 * xj3test::PeakOf(out, at - 3200, at));

    // Back to the tine, then asked back during the fade-out: full level at once.
    set_model(0.0f);
    run(5, 1.0f);
    EXPECT_LT(mix.ModelLevel(), 1.0f);
    set_model(1.0f);
    EXPECT_EQ(mix.ModelLevel(), 1.0f);
    run(20, 1.0f);
    EXPECT_EQ(mix.ActiveModel(), 1);
}

// Keys whose outputs do not count their writes leave their count alone
// whatever they write: the bank then looks at the pitch of every block, and
// plays strikes and a bend as with counted keys.
TEST(ElectricPianoRecords, UncountedKeysAreLookedAtInEveryServedBlock) {
    KeysIntoBank counted, uncounted(false);
    for (int block = 0; block < 1600; ++block) {
        const float gate = block == 0 || block == 600 || block == 1200 ? 0.0f : 1.0f;
        const float pitch = block >= 900 && block < 1000 ? 0.25f + 0.001f * static_cast<float>(block - 900) : 0.25f;
        const bool changed = block <= 1 || block == 600 || block == 601 || (block >= 900 && block <= 1000) ||
                             block == 1200 || block == 1201;
        counted.Run(gate, pitch, changed);
        uncounted.Run(gate, pitch, false);
        ASSERT_TRUE(SameBlock(counted.bank, uncounted.bank)) << "block " << block;
    }
    EXPECT_GT(std::fabs(module_output_buffer(uncounted.bank, 1)[31]), 1e-4f);
}

// The pedal reaches the bank's voices as it reaches the records: held down
// at a release it cuts the note, which the bank then plays as the records
// and the mix do, and unlike a plain release.
TEST(ElectricPianoRecords, ThePedalReachesTheBanksVoicesAsTheRecords) {
    VoiceIntoMix records;
    KeysIntoBank bank, unpedalled;
    t_midi_input* midi = midi_input_new();  // channel 0, with its tracker
    ASSERT_NE(midi, nullptr);
    for (t_module* m : {records.tine, records.reed, bank.bank, unpedalled.bank}) {
        ASSERT_EQ(m->accepts(m, ATTACH_MIDI_INPUT), 1);
        ASSERT_EQ(m->attach(m, ATTACH_MIDI_INPUT, midi, intptr_t{0}), 1);
    }
    bool differs = false;  // from the plain release
    for (int block = 0; block < 700; ++block) {
        const float gate = block == 0 || block >= 400 ? 0.0f : 1.0f;
        const bool changed = block <= 1 || block == 400;
        midi->trackers[0]->sustain = 1;
        records.Run(gate, 0.25f, changed);
        bank.Run(gate, 0.25f, changed);
        midi->trackers[0]->sustain = 0;
        unpedalled.Run(gate, 0.25f, changed);
        for (int out : {1, 2}) {
            const float* a = module_output_buffer(bank.bank, out);
            const float* b = module_output_buffer(records.mix, out);
            const float* c = module_output_buffer(unpedalled.bank, out);
            for (int i = 0; i < 32; ++i) {
                ASSERT_EQ(a[i], b[i]) << "block " << block << " output " << out;
                differs = differs || a[i] != c[i];
            }
        }
    }
    EXPECT_TRUE(differs);
    midi_input_free(midi);
}

// A bank parameter is set on its model of every voice, the other model
// keeping its own; the bank's state text names them by model, and a bank
// that reads it sets its kernels alike.
TEST(ElectricPianoRecords, ABankParameterReachesItsModelOfEveryVoiceAndTravelsByName) {
    using qvn::electric_piano::VoiceBank;
    Record a(create_electric_piano_xj3_voice_bank("44100 1024 4 a"));
    Record b(create_electric_piano_xj3_voice_bank("44100 1024 4 b"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    auto bank = [](const Record& r) -> VoiceBank& { return *static_cast<VoiceBank*>(standard_module_of(r.get())); };
    const float reed_release = bank(a).Kernel(0, 1).GetParameter(1);
    SetRecord(a.get(), "tine.fork_release_time_param", 1.25f);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(bank(a).Kernel(k, 0).GetParameter(1), 1.25f) << "voice " << k;
        EXPECT_EQ(bank(a).Kernel(k, 1).GetParameter(1), reed_release) << "voice " << k;
    }
    std::ostringstream text;
    a->save_state(a.get(), text, "  ");
    EXPECT_NE(text.str().find("   tine.fork_release_time_param 1.25\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("   reed.bonus_4_param"), std::string::npos);
    EXPECT_NE(text.str().find("   spread "), std::string::npos);
    std::istringstream in(text.str() + "}");
    b->load_state(b.get(), in);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(bank(b).Kernel(k, 0).GetParameter(1), 1.25f) << "voice " << k;
}

// The voicing's keyboard tracking is the bank's own, under the names and ids
// a bank saved before held (each model's numbered on from its kernel's): it
// reaches every kernel of its model as the kernel's key tracking, and a bank
// that reads the state text sets them alike. The voice types have none.
TEST(ElectricPianoRecords, TheBanksKeyTrackingTravelsByItsNamesToEveryKernel) {
    using qvn::electric_piano::KeyTracking;
    using qvn::electric_piano::VoiceBank;
    const struct {
        const char* name;
        int id;
        float value;
        float KeyTracking::*field;
    } cases[] = {
        {"tine.pick_up_drive_key_param", 133, -2.0f, &KeyTracking::drive_octaves},
        {"tine.pick_up_drive_key_centre_param", 134, -2.5f, &KeyTracking::drive_centre},
        {"tine.pick_up_drive_key_width_param", 135, 2.5f, &KeyTracking::drive_width},
        {"tine.damping_key_param", 136, -0.9f, &KeyTracking::damping},
        {"reed.pick_up_drive_key_param", 232, -1.5f, &KeyTracking::drive_octaves},
        {"reed.pick_up_drive_key_centre_param", 233, -1.0f, &KeyTracking::drive_centre},
        {"reed.pick_up_drive_key_width_param", 234, 1.5f, &KeyTracking::drive_width},
        {"reed.damping_key_param", 235, -0.7f, &KeyTracking::damping},
        {"reed.overtone_fade_key_param", 236, 2.0f, &KeyTracking::overtone_fade_from},
        {"tine.overtone_fade_width_param", 138, 0.5f, &KeyTracking::overtone_fade_width},
        {"reed.overtone_fade_floor_param", 238, 0.3f, &KeyTracking::overtone_fade_floor},
    };
    Record a(create_electric_piano_xj3_voice_bank("44100 1024 3 a"));
    Record b(create_electric_piano_xj3_voice_bank("44100 1024 3 b"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    auto bank = [](const Record& r) -> VoiceBank& { return *static_cast<VoiceBank*>(standard_module_of(r.get())); };
    for (const auto& c : cases) {
        t_param_link* link = module_find_parameter_by_name(a.get(), c.name);
        ASSERT_NE(link, nullptr) << c.name;
        EXPECT_EQ(link->param->GetId(), c.id) << c.name;
        SetRecord(a.get(), c.name, c.value);
    }
    std::ostringstream text;
    a->save_state(a.get(), text, "  ");
    std::istringstream in(text.str() + "}");
    b->load_state(b.get(), in);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(text.str().find(std::string("   ") + c.name + " "), std::string::npos);
        const int model = c.id < VoiceBank::kReedIdBase ? 0 : 1;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(bank(a).Kernel(k, model).key_tracking().*c.field, c.value) << "voice " << k;
            EXPECT_EQ(bank(b).Kernel(k, model).key_tracking().*c.field, c.value) << "voice " << k;
        }
    }
    for (auto create : {create_electric_piano_xj3_tine, create_electric_piano_xj3_reed}) {
        Record voice(create("44100 1024 v"));
        for (const char* name : {"pick_up_drive_key_param", "damping_key_param"})
            EXPECT_EQ(module_find_parameter_by_name(voice.get(), name), nullptr) << name;
    }
}

}  // namespace

}  // namespace electric_piano_test
