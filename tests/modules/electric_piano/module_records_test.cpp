// The family's module records: registration, construction texts,
// parameters through the engine's messages and state text, MIDI attach, and
// rendering through bound wires.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "modular/catalog_builtin.h"
#include "modular/midi_event.h"
#include "modular/module.h"
#include "modular/state_text.h"
#include "modular/synth_queues.h"
#include "modular/type_repository.h"
#include "modular/wires.h"
#include "modular/standard_module.h"
#include "modules/electric_piano/electric_piano_factories.h"
#include "modules/electric_piano/electric_piano_xj3_voice_bank.h"
#include "modules/electric_piano/dsp/mallet_exciter.h"
#include "modules/electric_piano/dsp/tine_reed_voice.h"
#include "parameters/parameter.h"
#include "tests/modules/electric_piano/voice_render.h"
#include "tests/support/module_rig.h"
#include "tests/support/sound_measures.h"

namespace electric_piano_test {

namespace {

struct RecordDeleter {
    void operator()(t_module* m) const { module_free(m); }
};
using Record = std::unique_ptr<t_module, RecordDeleter>;

using xj3test::Rig;

// One chunk with the gate up or down, constant pitch and velocity.
void Play(const Rig& rig, float gate, float pitch, float velocity) {
    rig.Fill(1, gate);
    rig.Fill(2, pitch);
    rig.Fill(3, velocity);
    rig.Run();
}

void AddExtraTypes(CTypeRepository& repo) {
    for (const auto& t : qvn::electric_piano::kElectricPianoModuleTypes)
        if (!t.catalog_factory_name) repo.GetCategory("Lua Synth Custom Modules")->CreateType(t.type_key);
}

TEST(ElectricPianoRecords, EveryTypeIsCreatableByKeyOnceRegistered) {
    CTypeRepository repo;
    register_builtin_module_types(repo);
    AddExtraTypes(repo);
    EXPECT_FALSE(catalog_factory_available(*repo.FindType("mallet")));
    EXPECT_EQ(wire_module_type_rows(repo, qvn::electric_piano::kElectricPianoModuleTypes), 5);
    // Ports and instance names of every listed type are the registry sweep's;
    // here: the variants record the type text of the record they share.
    const struct {
        const char* key;
        const char* construction;
        const char* type_text;
    } cases[] = {
        {"electric_piano", "44100 1024 ep", "electric_piano"},
        {"electric_piano_xj3_tine", "48000 1024 tine", "electric_piano"},
        {"electric_piano_xj3_reed", "96000 1024 reed", "electric_piano"},
        {"mallet", "44100 1024 500 1 m", "mallet"},
        {"mallet_vm2", "44100 1024 m2", "mallet"},
    };
    for (const auto& c : cases) {
        QVNModuleTypeUse* type = repo.FindType(c.key);
        ASSERT_NE(type, nullptr) << c.key;
        EXPECT_TRUE(catalog_factory_available(*type)) << c.key;
        Record m(type->Create(c.construction));
        ASSERT_NE(m, nullptr) << c.key;
        EXPECT_STREQ(m->type_key, c.type_text);
    }
}

TEST(ElectricPianoRecords, MalformedConstructionTextsMakeNoModule) {
    for (t_module_factory f : {create_electric_piano, create_electric_piano_xj3_tine, create_electric_piano_xj3_reed,
                               create_mallet, create_mallet_vm2}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(f(nullptr), nullptr);
        EXPECT_EQ(f("x"), nullptr);
        EXPECT_EQ(f("44100 1024"), nullptr);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR"), std::string::npos);
    }
    // A rate that is no positive number.
    testing::internal::CaptureStderr();
    EXPECT_EQ(create_electric_piano("-5 1024 name"), nullptr);
    EXPECT_EQ(create_electric_piano_xj3_tine("nan 1024 name"), nullptr);
    EXPECT_EQ(create_mallet("0 1024 500 1 name"), nullptr);
    testing::internal::GetCapturedStderr();
}

TEST(ElectricPianoRecords, VoiceRendersThroughWiresAndCopiesTheGate) {
    for (t_module_factory f : {create_electric_piano, create_electric_piano_xj3_tine, create_electric_piano_xj3_reed}) {
        Rig rig(f("44100 1024 voice"));
        ASSERT_NE(rig.dut, nullptr);
        float peak = 0.0f;
        for (int chunk = 0; chunk < 8; ++chunk) {
            Play(rig, 1.0f, 0.75f, 0.5f);
            for (int i = 0; i < 512; ++i) {
                ASSERT_TRUE(std::isfinite(rig.Out(1)[i]));
                ASSERT_EQ(rig.Out(2)[i], 1.0f);
                peak = std::max(peak, std::fabs(rig.Out(1)[i]));
            }
        }
        EXPECT_GT(peak, 1e-3f);
        // "on_off" 0 through a parameter message: both outputs silent.
        t_param_link* on_off = module_find_parameter_by_name(rig.dut, "on_off");
        ASSERT_NE(on_off, nullptr);
        rig.Set(on_off->param->GetId(), 0.0f);
        Play(rig, 1.0f, 0.75f, 0.5f);
        for (int i = 0; i < 512; ++i) {
            ASSERT_EQ(rig.Out(1)[i], 0.0f);
            ASSERT_EQ(rig.Out(2)[i], 0.0f);
        }
    }
}

// At 32-frame blocks a ringing voice hands out samples rendered ahead; a
// block served so writes over outputs the synth zeroed (as it zeroes a
// sleeping voice's outputs) as a rendered one does.
TEST(ElectricPianoRecords, ServedBlocksWriteOverSilencedOutputs) {
    for (t_module_factory f : {create_electric_piano_xj3_tine, create_electric_piano_xj3_reed}) {
        Rig rig(f("44100 1024 voice"), xj3test::kChunk, {}, {1});  // the gate copy unread, as in the instrument
        ASSERT_NE(rig.dut, nullptr);
        for (int block = 0; block < 2048; ++block) {
            rig.Fill(1, block == 0 ? 0.0f : 1.0f, 32);
            rig.Fill(2, 0.25f, 32);
            rig.Fill(3, 0.5f, 32);
            if (block >= 2000) module_silence_outputs(rig.dut);  // most of these blocks are served
            rig.Run(32);
            if (block >= 2000) {
                ASSERT_GT(std::fabs(rig.Out(1)[0]) + std::fabs(rig.Out(1)[31]), 0.0f) << "block " << block;
            }
        }
    }
}

// A switched-off model leaves the chunk loop once its outputs are zeroed,
// and rejoins it when switched on: it then plays exactly as a twin
// that was run through every chunk while off.
TEST(ElectricPianoRecords, SwitchedOffVoiceLeavesTheChunkLoopUntilSwitchedOn) {
    for (t_module_factory f : {create_electric_piano, create_electric_piano_xj3_tine, create_electric_piano_xj3_reed}) {
        Rig parked(f("44100 1024 voice"));
        Rig twin(f("44100 1024 voice"));
        ASSERT_NE(parked.dut, nullptr);
        ASSERT_NE(twin.dut, nullptr);
        const int on_off = module_find_parameter_by_name(parked.dut, "on_off")->param->GetId();
        Play(parked, 1.0f, 0.5f, 0.5f);
        Play(twin, 1.0f, 0.5f, 0.5f);
        EXPECT_EQ(parked.dut->processable, 1);
        parked.Set(on_off, 0.0f);
        twin.Set(on_off, 0.0f);
        Play(parked, 1.0f, 0.5f, 0.5f);
        EXPECT_EQ(parked.dut->processable, 0);
        for (int i = 0; i < 512; ++i) ASSERT_EQ(parked.Out(1)[i], 0.0f);
        // Other settings while off do not bring it back.
        parked.Set(1, 0.5f);
        twin.Set(1, 0.5f);
        EXPECT_EQ(parked.dut->processable, 0);
        for (int chunk = 0; chunk < 3; ++chunk) {
            // A new note while off: the twin sees it, the parked record does not run.
            const float gate = chunk == 1 ? 0.0f : 1.0f;
            if (parked.dut->processable) Play(parked, gate, 0.25f, 0.75f);
            Play(twin, gate, 0.25f, 0.75f);
        }
        parked.Set(on_off, 1.0f);
        twin.Set(on_off, 1.0f);
        EXPECT_EQ(parked.dut->processable, 1);
        float peak = 0.0f;
        for (int chunk = 0; chunk < 4; ++chunk) {
            const float gate = chunk == 0 ? 0.0f : 1.0f;
            Play(parked, gate, 0.25f, 0.75f);
            Play(twin, gate, 0.25f, 0.75f);
            for (int i = 0; i < 512; ++i) {
                ASSERT_EQ(parked.Out(1)[i], twin.Out(1)[i]) << "chunk " << chunk << " frame " << i;
                ASSERT_EQ(parked.Out(2)[i], gate);
                peak = std::max(peak, std::fabs(parked.Out(1)[i]));
            }
        }
        EXPECT_GT(peak, 1e-3f);
    }
}

// The voice types' state text: one line per parameter of their tables (32
// and 31, the bonus parameters last), read back by name.
TEST(ElectricPianoRecords, ParametersTravelThroughTheStateText) {
    const struct {
        t_module* (*create)(const char*);
        const char* release;
        size_t lines;
    } cases[] = {{create_electric_piano_xj3_tine, "fork_release_time_param", 32},
                 {create_electric_piano_xj3_reed, "reed_release_time_param", 31}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        Record a(c.create("44100 1024 a"));
        Record b(c.create("44100 1024 b"));
        t_param_link* link = module_find_parameter_by_name(a.get(), c.release);
        ASSERT_NE(link, nullptr);
        link->param->SetInternalValue(1.25f);
        std::ostringstream text;
        a->save_state(a.get(), text, "  ");
        EXPECT_NE(text.str().find(std::string("   ") + c.release + " 1.25\n"), std::string::npos) << text.str();
        // "   <name> <value>" lines, the last of them the fourth bonus parameter.
        std::vector<std::string> names;
        std::istringstream lines(text.str());
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string name;
            float value;
            if (line.rfind("   ", 0) == 0 && words >> name >> value) names.push_back(name);
        }
        EXPECT_EQ(names.size(), c.lines) << text.str();
        EXPECT_EQ(names.empty() ? "" : names.back(), "bonus_4_param");
        std::istringstream in(text.str() + "}");
        b->load_state(b.get(), in);
        EXPECT_EQ(module_find_parameter_by_name(b.get(), c.release)->param->GetInternalValue(), 1.25f);
    }
}

// ---- the voice types' arithmetic, and what the instrument's bank adds

// Indexed by model (0 tine, 1 reed); the tone-bar voice after them.
constexpr t_module_factory kVoiceTypes[3] = {create_electric_piano_xj3_tine, create_electric_piano_xj3_reed,
                                             create_electric_piano};
constexpr const char* kVoiceTypeNames[3] = {"tine", "reed", "tone bar"};
using Settings = std::vector<std::pair<std::string, float>>;  // parameters by name

void SetByName(t_module* m, const std::string& name, float value) {
    t_param_link* link = module_find_parameter_by_name(m, name.c_str());
    ASSERT_NE(link, nullptr) << name;
    param_message message{};
    message.kind = PARAM_INTERNAL;
    message.param_id = link->param->GetId();
    message.value.as_float = value;
    module_dispatch_message(m, &message);
}

std::string Words(float rate, const char* rest) { return std::to_string(static_cast<int>(rate)) + " 1024 " + rest; }

// `total` samples of a note at `pitch` (velocity input 0.5), its gate up
// from the first sample, through the voice type (0 tine, 1 reed, 2 the
// tone bar) made with the default words, after the settings.
std::vector<float> TypeNote(int model, float rate, float pitch, size_t total, const Settings& settings = {}) {
    Rig rig(kVoiceTypes[model](Words(rate, "voice").c_str()));
    for (const auto& [name, value] : settings) SetByName(rig.dut, name, value);
    std::vector<float> out;
    while (out.size() < total) {
        Play(rig, 1.0f, pitch, 0.5f);
        out.insert(out.end(), rig.Out(1), rig.Out(1) + xj3test::kChunk);
    }
    out.resize(total);
    return out;
}

// The same note, in the same blocks, through the model's kernel of the
// instrument's voice bank, the settings made on that model.
std::vector<float> BankNote(int model, float rate, float pitch, size_t total, const Settings& settings = {}) {
    Record bank(create_electric_piano_xj3_voice_bank(Words(rate, "1 bank").c_str()));
    for (const auto& [name, value] : settings) SetByName(bank.get(), (model ? "reed." : "tine.") + name, value);
    auto& kernel = static_cast<qvn::electric_piano::VoiceBank*>(standard_module_of(bank.get()))->Kernel(0, model);
    return Render(kernel, Note{0, total, pitch, 0.5f, {}}, total, xj3test::kChunk);
}

// A voice type strikes trunc(111 / 2^p) samples after the rising gate at
// 44.1 kHz (as long at other rates) however low the key: 888 samples at
// p = -3. The bank's kernels strike no later than 4 ms after the key.
TEST(ElectricPianoRecords, LowKeysStrikeTheWholeContactDelayLateExceptInTheBank) {
    const struct {
        int model;
        bool bank;
        float rate;
        size_t delay;
    } cases[] = {{0, false, 44100.0f, 888}, {1, false, 44100.0f, 888}, {0, false, 96000.0f, 1933},
                 {0, true, 44100.0f, 176},  {1, true, 96000.0f, 384}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bank ? "the bank's " : "the type ") + (c.model ? "reed" : "tine") + " at " +
                     std::to_string(c.rate));
        const size_t total = c.delay + 64;
        const std::vector<float> out =
            c.bank ? BankNote(c.model, c.rate, -3.0f, total) : TypeNote(c.model, c.rate, -3.0f, total);
        EXPECT_LT(xj3test::PeakOf(out, 0, c.delay), 1e-12);
        EXPECT_GT(std::fabs(out[c.delay]), 1e-9f);
    }
}

// Far above the keyboard (p = 10.5) a voice type drives its overtones as
// the kernel does with the overtone fade switched off (fading to all of
// itself), bit for bit; the bank's kernels fade them there (half way).
TEST(ElectricPianoRecords, TheTypesStrikeTheOvertonesUnfadedAtTheTop) {
    constexpr size_t kTotal = 4096;
    for (int model : {0, 1}) {
        SCOPED_TRACE(model ? "reed" : "tine");
        qvn::electric_piano::TineReedVoice unfaded(model ? qvn::electric_piano::Instrument::kReed
                                                         : qvn::electric_piano::Instrument::kTine);
        unfaded.Init(44100.0f);
        unfaded.SetKeyTracking({.overtone_fade_floor = 1.0f});
        const std::vector<float> plain = Render(unfaded, Note{0, kTotal, 10.5f, 0.5f, {}}, kTotal, xj3test::kChunk);
        ASSERT_GT(Rms(plain, 0, kTotal), 1e-8);
        EXPECT_EQ(TypeNote(model, 44100.0f, 10.5f, kTotal), plain);
        EXPECT_NE(BankNote(model, 44100.0f, 10.5f, kTotal), plain);
    }
}

// Driven harder than by default, a voice type (the tine, the reed, the
// tone bar) keeps the plain pick-up stage at the rate. Its arithmetic
// scales exactly: input gain, symmetry and distance 2, 4 or 8 times their
// defaults with the output gain as many times smaller give the default's
// samples, bit for bit, at keys 60 and 96. The bank's tine and reed
// kernels, the same at the default drive, take the band-limited stage when
// so driven.
TEST(ElectricPianoRecords, DrivenHardTheTypesKeepThePlainPickUp) {
    constexpr size_t kTotal = 4096;
    const auto driven = [](float times) {
        return Settings{{"pick_up_amp_in_param", 0.5f * times},
                        {"pick_up_symmetry_param", times},
                        {"pick_up_distance_param", times},
                        {"pick_up_amp_out_param", 0.5f / times}};
    };
    for (int type : {0, 1, 2}) {
        for (float pitch : {0.0f, 3.0f}) {
            SCOPED_TRACE(std::string(kVoiceTypeNames[type]) + " at pitch " + std::to_string(pitch));
            const std::vector<float> plain = TypeNote(type, 44100.0f, pitch, kTotal);
            ASSERT_GT(Rms(plain, 0, kTotal), 1e-4);
            for (float times : {2.0f, 4.0f, 8.0f})
                EXPECT_EQ(TypeNote(type, 44100.0f, pitch, kTotal, driven(times)), plain) << "times " << times;
            if (type == 2) continue;  // the bank has no tone-bar kernel
            EXPECT_EQ(BankNote(type, 44100.0f, pitch, kTotal), plain);
            EXPECT_NE(BankNote(type, 44100.0f, pitch, kTotal, driven(4.0f)), plain);
        }
    }
}

TEST(ElectricPianoRecords, MidiAttachPicksTheChannelForThePedal) {
    Record m(create_electric_piano("44100 1024 ep"));
    t_midi_input* midi = midi_input_new();
    ASSERT_NE(midi, nullptr);
    EXPECT_EQ(m->accepts(m.get(), ATTACH_MIDI_INPUT), 1);
    EXPECT_EQ(m->accepts(m.get(), ATTACH_AUDIO_INPUT), 0);
    midi_input_set_channel(midi, 3);
    EXPECT_EQ(m->attach(m.get(), ATTACH_MIDI_INPUT, midi, intptr_t{0}), 1);
    EXPECT_EQ(m->accepts(m.get(), ATTACH_MIDI_INPUT), 4);
    midi_input_set_omni(midi, true);
    m->attach(m.get(), ATTACH_MIDI_INPUT, midi, intptr_t{0});
    EXPECT_EQ(m->accepts(m.get(), ATTACH_MIDI_INPUT), 17);
    EXPECT_EQ(m->attach(m.get(), ATTACH_TEXT, "x", intptr_t{1}), 0);
    m->attach(m.get(), ATTACH_MIDI_INPUT, static_cast<t_midi_input*>(nullptr), intptr_t{0});
    midi_input_free(midi);
}

TEST(ElectricPianoRecords, MalletMessagesStateTextAndPosts) {
    Record m(create_mallet("44100 1024 500 1 hammer"));
    ASSERT_NE(m, nullptr);
    param_message msg{PARAM_OLD_SCHOOL_INT, 1, 0, {}, 0};
    msg.value.as_int = 0;
    EXPECT_EQ(m->set_parameter(m.get(), &msg), 0);
    param_message out{};
    EXPECT_EQ(m->get_parameter(m.get(), 1, &out), 0);
    EXPECT_EQ(out.kind, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(out.value.as_int, 0);
    EXPECT_EQ(m->get_parameter(m.get(), 3, &out), 1);  // "Trig" has no value to report
    msg.kind = PARAM_OLD_SCHOOL_FLOAT;
    msg.param_id = 1;
    msg.value.as_float = 127.0f;
    m->set_parameter(m.get(), &msg);
    EXPECT_NEAR(qvn::electric_piano::mallet_exciter(m.get())->cutoff(), 7598.0f, 8.0f);

    std::ostringstream text;
    m->save_state(m.get(), text, "\t");
    EXPECT_EQ(text.str().substr(0, 14), "\t cutoff      ");
    xj3test::RecordingWriter writer;
    m->gui_writer = &writer;
    m->saved = 1;
    std::istringstream in("cutoff 250 colour 9 strength 0.5 mod1 abc }");
    EXPECT_EQ(m->load_state(m.get(), in), 0);
    EXPECT_FLOAT_EQ(qvn::electric_piano::mallet_exciter(m.get())->cutoff(), 250.0f);
    EXPECT_FLOAT_EQ(qvn::electric_piano::mallet_exciter(m.get())->strength(), 0.5f);
    EXPECT_FLOAT_EQ(qvn::electric_piano::mallet_exciter(m.get())->mod(0), 0.0f);
    std::vector<int> ids;
    for (const param_message& posted : writer.messages) ids.push_back(posted.param_id);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 4, 5, 6}));
    m->gui_writer = nullptr;
    // A key without value: its "}" closes the block, and the next block's words stay unread.
    std::istringstream damaged("strength }\nmallet m2 version 1\n{\n cutoff 900\n}\n");
    m->load_state(m.get(), damaged);
    EXPECT_FLOAT_EQ(qvn::electric_piano::mallet_exciter(m.get())->cutoff(), 250.0f);
    std::string rest;
    damaged >> rest;
    EXPECT_EQ(rest, "mallet");
}

TEST(ElectricPianoRecords, MalletVm2SwapsItsFirstTwoWords) {
    Record m(create_mallet_vm2("44100 1024 vm2"));
    ASSERT_NE(m, nullptr);
    const qvn::electric_piano::MalletExciter* e = qvn::electric_piano::mallet_exciter(m.get());
    EXPECT_EQ(e->sample_rate(), 1024.0f);
    EXPECT_EQ(e->cutoff(), 500.0f);
    EXPECT_EQ(e->strength(), 1.0f);
    m->set_sample_rate(m.get(), 48000);
    EXPECT_EQ(e->sample_rate(), 48000.0f);
    // Trig through a message strikes in the next chunk.
    Rig rig(m.release());
    rig.Deliver(3, 1.0f, PARAM_OLD_SCHOOL_INT);
    Play(rig, 0.0f, 0.0f, 0.0f);
    EXPECT_LT(std::fabs(rig.Out(1)[110]), 1e-15f);
    EXPECT_GT(rig.Out(1)[111], 1e-6f);
}

}  // namespace

}  // namespace electric_piano_test
