// The family's module records: registration, construction texts, ports,
// parameters through the engine's messages and state text, MIDI attach, and
// rendering through bound wires.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "modular/catalog_builtin.h"
#include "modular/midi_event.h"
#include "modular/module.h"
#include "modular/state_text.h"
#include "modular/synth_queues.h"
#include "modular/type_repository.h"
#include "modular/wires.h"
#include "modules/electric_piano/electric_piano_factories.h"
#include "modules/electric_piano/dsp/mallet_exciter.h"
#include "parameters/parameter.h"

namespace {

struct RecordDeleter {
    void operator()(t_module* m) const { module_free(m); }
};
using Record = std::unique_ptr<t_module, RecordDeleter>;

struct PoolDeleter {
    void operator()(t_buffer_pool* p) const { buffer_pool_free(p); }
};

// A source record whose three outputs feed the tested module's inputs 1..3,
// and a sink that gives each of the module's outputs a wire of its own.
struct Rig {
    Record source;
    Record module;
    Record sink;
    std::unique_ptr<t_buffer_pool, PoolDeleter> pool;

    explicit Rig(t_module* m) : module(m) {
        t_module* src = module_alloc(0);
        module_init(src, 0, 3);
        source.reset(src);
        t_module* dst = module_alloc(0);
        module_init(dst, m->n_outputs, 0);
        sink.reset(dst);
        for (int i = 1; i <= 3 && i <= m->n_inputs; ++i) connect_ports(src, i, m, i);
        for (int i = 1; i <= m->n_outputs; ++i) connect_ports(m, i, dst, i);
        pool.reset(buffer_pool_new(512));
        for (t_module* r : {src, m, dst}) module_tree_bind_buffers(pool.get(), r);
    }
    // One chunk with the gate up or down, constant pitch and velocity.
    void Run(float gate, float pitch, float velocity, int frames = 512) {
        for (int i = 0; i < frames; ++i) {
            module_output_buffer(source.get(), 1)[i] = gate;
            module_output_buffer(source.get(), 2)[i] = pitch;
            module_output_buffer(source.get(), 3)[i] = velocity;
        }
        module->process(module.get(), frames);
    }
    const float* Out(int i) const { return module_output_buffer(module.get(), i); }
};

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
    const struct {
        const char* key;
        const char* construction;
        const char* type_text;
        int inputs, outputs;
    } cases[] = {
        {"electric_piano", "44100 1024 ep", "electric_piano", 5, 2},
        {"electric_piano_xj3_tine", "48000 1024 tine", "electric_piano", 3, 2},
        {"electric_piano_xj3_reed", "96000 1024 reed", "electric_piano", 3, 2},
        {"mallet", "44100 1024 500 1 m", "mallet", 4, 1},
        {"mallet_vm2", "44100 1024 m2", "mallet", 4, 1},
    };
    for (const auto& c : cases) {
        QVNModuleTypeUse* type = repo.FindType(c.key);
        ASSERT_NE(type, nullptr) << c.key;
        EXPECT_TRUE(catalog_factory_available(*type)) << c.key;
        Record m(type->Create(c.construction));
        ASSERT_NE(m, nullptr) << c.key;
        EXPECT_STREQ(m->type_key, c.type_text);
        EXPECT_EQ(m->n_inputs, c.inputs) << c.key;
        EXPECT_EQ(m->n_outputs, c.outputs) << c.key;
        EXPECT_STRNE(m->instance_name, "");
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
        ASSERT_NE(rig.module, nullptr);
        float peak = 0.0f;
        for (int chunk = 0; chunk < 8; ++chunk) {
            rig.Run(1.0f, 0.75f, 0.5f);
            for (int i = 0; i < 512; ++i) {
                ASSERT_TRUE(std::isfinite(rig.Out(1)[i]));
                ASSERT_EQ(rig.Out(2)[i], 1.0f);
                peak = std::max(peak, std::fabs(rig.Out(1)[i]));
            }
        }
        EXPECT_GT(peak, 1e-3f);
        // "on_off" 0 through a parameter message: both outputs silent.
        t_param_link* on_off = module_find_parameter_by_name(rig.module.get(), "on_off");
        ASSERT_NE(on_off, nullptr);
        param_message msg{PARAM_INTERNAL, on_off->param->GetId(), 0, {}, 0};
        msg.value.as_float = 0.0f;
        module_dispatch_message(rig.module.get(), &msg);
        rig.Run(1.0f, 0.75f, 0.5f);
        for (int i = 0; i < 512; ++i) {
            ASSERT_EQ(rig.Out(1)[i], 0.0f);
            ASSERT_EQ(rig.Out(2)[i], 0.0f);
        }
    }
}

TEST(ElectricPianoRecords, ParametersTravelThroughTheStateText) {
    Record a(create_electric_piano_xj3_tine("44100 1024 a"));
    Record b(create_electric_piano_xj3_tine("44100 1024 b"));
    t_param_link* link = module_find_parameter_by_name(a.get(), "fork_release_time_param");
    ASSERT_NE(link, nullptr);
    link->param->SetInternalValue(1.25f);
    std::ostringstream text;
    a->save_state(a.get(), text, "  ");
    EXPECT_NE(text.str().find("   fork_release_time_param 1.25\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("bonus_4_param"), std::string::npos);
    std::istringstream in(text.str() + "}");
    b->load_state(b.get(), in);
    EXPECT_EQ(module_find_parameter_by_name(b.get(), "fork_release_time_param")->param->GetInternalValue(), 1.25f);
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

class RecordingWriter : public QvnGuiQueueWriter {
public:
    void Push(param_message* message) override { ids.push_back(message->param_id); }
    std::vector<int> ids;
};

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
    RecordingWriter writer;
    m->gui_writer = &writer;
    m->saved = 1;
    std::istringstream in("cutoff 250 colour 9 strength 0.5 mod1 abc }");
    EXPECT_EQ(m->load_state(m.get(), in), 0);
    EXPECT_FLOAT_EQ(qvn::electric_piano::mallet_exciter(m.get())->cutoff(), 250.0f);
    EXPECT_FLOAT_EQ(qvn::electric_piano::mallet_exciter(m.get())->strength(), 0.5f);
    EXPECT_FLOAT_EQ(qvn::electric_piano::mallet_exciter(m.get())->mod(0), 0.0f);
    EXPECT_EQ(writer.ids, (std::vector<int>{1, 2, 4, 5, 6}));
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
    param_message trig{PARAM_OLD_SCHOOL_INT, 3, 0, {}, 0};
    trig.value.as_int = 1;
    rig.module->set_parameter(rig.module.get(), &trig);
    rig.Run(0.0f, 0.0f, 0.0f);
    EXPECT_LT(std::fabs(rig.Out(1)[110]), 1e-15f);
    EXPECT_GT(rig.Out(1)[111], 1e-6f);
}

}  // namespace
