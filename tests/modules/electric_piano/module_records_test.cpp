// The family's module records: registration, construction texts,
// parameters through the engine's messages and state text, MIDI attach, and
// rendering through bound wires.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modular/catalog_builtin.h"
#include "modular/midi_event.h"
#include "modular/module.h"
#include "modular/state_text.h"
#include "modular/synth_queues.h"
#include "modular/type_repository.h"
#include "modular/wires.h"
#include "modules/electric_piano/electric_piano_factories.h"
#include "modules/electric_piano/electric_piano_xj3_voice_bank.h"
#include "modules/electric_piano/electric_piano_xj3_voice_mix.h"
#include "modules/electric_piano/dsp/mallet_exciter.h"
#include "parameters/parameter.h"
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
// block served so clears the silent mark on its output as a rendered one does (the synth
// marks a sleeping voice's outputs, and readers skip marked signals).
TEST(ElectricPianoRecords, ServedBlocksClearTheSilentMark) {
    for (t_module_factory f : {create_electric_piano_xj3_tine, create_electric_piano_xj3_reed}) {
        Rig rig(f("44100 1024 voice"), xj3test::kChunk, {}, {1});  // the gate copy unread, as in the instrument
        ASSERT_NE(rig.dut, nullptr);
        const t_signal* out = rig.dut->buffer_table[rig.dut->n_inputs].signal;
        for (int block = 0; block < 2048; ++block) {
            rig.Fill(1, block == 0 ? 0.0f : 1.0f, 32);
            rig.Fill(2, 0.25f, 32);
            rig.Fill(3, 0.5f, 32);
            if (block >= 2000) module_silence_outputs(rig.dut);  // most of these blocks are served
            rig.Run(32);
            if (block >= 2000) {
                ASSERT_GT(std::fabs(rig.Out(1)[0]) + std::fabs(rig.Out(1)[31]), 0.0f) << "block " << block;
                ASSERT_EQ(out->quiet, 0) << "block " << block;
            }
        }
    }
}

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
        for (int out : {1, 2}) {
            const float* a = module_output_buffer(records.mix, out);
            const float* b = module_output_buffer(bank.bank, out);
            for (int i = 0; i < 32; ++i) ASSERT_EQ(a[i], b[i]) << "block " << block << " output " << out;
        }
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
        for (int out : {1, 2}) {
            const float* a = module_output_buffer(counted.bank, out);
            const float* b = module_output_buffer(uncounted.bank, out);
            for (int i = 0; i < 32; ++i) ASSERT_EQ(a[i], b[i]) << "block " << block << " output " << out;
        }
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

// A switched-off model leaves the chunk loop once its outputs are marked
// silent, and rejoins it when switched on: it then plays exactly as a twin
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
        EXPECT_TRUE(module_input_quiet(parked.sink, 1));
        EXPECT_TRUE(module_input_quiet(parked.sink, 2));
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
            EXPECT_FALSE(module_input_quiet(parked.sink, 1));
            for (int i = 0; i < 512; ++i) {
                ASSERT_EQ(parked.Out(1)[i], twin.Out(1)[i]) << "chunk " << chunk << " frame " << i;
                ASSERT_EQ(parked.Out(2)[i], gate);
                peak = std::max(peak, std::fabs(parked.Out(1)[i]));
            }
        }
        EXPECT_GT(peak, 1e-3f);
    }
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
