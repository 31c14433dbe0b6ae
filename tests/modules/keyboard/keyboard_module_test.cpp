/*
 * Checks the keyboard modules from the outside, through their factories, ports, parameters, state
 * text and MIDI input. KeyboardGraph supplies what a synth would: it wires a keyboard into a small
 * graph, binds buffers, and passes the shared MIDI input along with each Block. Tests queue events
 * or set parameters first, run a Block, and then read the output buffers, which hold the latest
 * block only. Queued events stay in the input until a test clears it, so a test with several
 * blocks has to do that between notes. RecordingWriter notes which parameters the module reports
 * to the user interface.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modular/catalog_builtin.h"
#include "modular/midi_event.h"
#include "modular/module.h"
#include "modular/state_text.h"
#include "modular/synth_queues.h"
#include "modular/time_saver.h"
#include "modular/wires.h"
#include "modules/keyboard/keyboard_factories.h"
#include "parameters/parameter.h"

namespace keyboard_test {

namespace {

class RecordingWriter : public QvnGuiQueueWriter {
public:
    // The message is handed over for good, so it is released here once its id has been noted.
    void Push(param_message* message) override {
        ids.push_back(message->param_id);
        param_message_release(message);
    }
    std::vector<int> ids;
};

// A keyboard inside a bound graph with a synth MIDI input, every output wired
// to a sink (unwired outputs share one scratch buffer); optionally a source
// module whose event output feeds the keyboard's input 2.
class KeyboardGraph {
public:
    // The order matters: modules are added and wired first, and buffers are bound afterwards,
    // because binding looks at the wires to decide which outputs get a buffer of their own.
    KeyboardGraph(t_module* (*factory)(const char*), const char* construction, bool midi_source = false) {
        root = container_new("44100 512 0 0 main_synth root");
        kb = factory(construction);
        // A refused construction text leaves kb, pool and midi null. The destructor allows for
        // that, and tests can check kb before using it.
        if (!kb) return;
        module_add_child(root, kb);
        sink = module_alloc(0);
        module_init(sink, kb->n_outputs, 0);
        module_set_type_key(sink, "sink");
        module_set_instance_name(sink, "sink");
        module_add_child(root, sink);
        for (int i = 1; i <= kb->n_outputs; ++i) connect_ports(kb, i, sink, i);
        if (midi_source) {
            source = module_alloc(0);
            module_init(source, 0, 1);
            module_set_output_events(source, 1);
            module_set_type_key(source, "source");
            module_set_instance_name(source, "src");
            module_add_child(root, source);
            connect_ports(source, 1, kb, 2);
        }
        pool = buffer_pool_new(512);
        module_tree_bind_buffers(pool, root);
        midi = midi_input_new();
        // The module keeps the address of a member, so the graph must stay where it was built.
        kb->gui_writer = &writer;
    }
    // The modules go first, since they refer to the pool's buffers and to the attached MIDI input.
    // The children are not freed one by one, as they belong to the root.
    ~KeyboardGraph() {
        module_free(root);
        if (pool) buffer_pool_free(pool);
        if (midi) midi_input_free(midi);
    }

    void NoteOn(uint32_t frame, int key, int velocity, int channel = 0) {
        midi_input_add_event(midi, MidiEvent{frame, static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(key),
                                             static_cast<uint8_t>(velocity), 0, 0.0f},
                             nullptr);
    }

    // One host block: attach the input, process, keep the outputs.
    void Block(int frames = 512) {
        // The input is attached anew for each block because that is when the keyboard picks up the
        // synth's channel. Variants with their own event input answer 0 and are processed without
        // it.
        if (kb->accepts(kb, ATTACH_MIDI_INPUT))
            kb->attach(kb, ATTACH_MIDI_INPUT, reinterpret_cast<intptr_t>(midi), static_cast<intptr_t>(0));
        kb->process(kb, frames);
    }

    float Out(int port, int frame) const { return module_output_buffer(kb, port)[frame]; }
    // The parameter must exist, since the lookup result is used unchecked.
    float Param(const char* name) const { return module_find_parameter_by_name(kb, name)->param->GetInternalValue(); }
    float ParamById(int id) const { return module_find_parameter_by_id(kb, id)->param->GetInternalValue(); }

    // Goes straight to the module's set_parameter, so the value is in internal units and needs no
    // queue to be drained.
    void SetParam(int id, float value) {
        param_message msg{};
        msg.kind = PARAM_INTERNAL;
        msg.param_id = id;
        msg.value.as_float = value;
        kb->set_parameter(kb, &msg);
    }

    t_module* root = nullptr;
    t_module* kb = nullptr;
    t_module* source = nullptr;
    t_module* sink = nullptr;
    t_buffer_pool* pool = nullptr;
    t_midi_input* midi = nullptr;
    RecordingWriter writer;
};

}  // namespace

TEST(KeyboardModule, FactoriesBuildTheirPortsAndTypeTexts) {
    struct Case {
        t_module* (*factory)(const char*);
        int inputs;
        int outputs_per_voice;
        const char* type_text;
    };
    const Case cases[] = {
        {create_poly_keyboard, 1, 4, "poly_keyboard"},
        {create_poly_keyboard_with_midi_input, 2, 4, "poly_keyboard"},
        {create_poly_keyboard_w_velmora_behaviour, 1, 4, "poly_keyboard"},
        {create_zb_polyvkey, 1, 3, "zb_polyvkey"},
        {create_honest_polyvkey, 1, 3, "zb_polyvkey"},
        {create_zb_polyvkey_with_midi_input_wire, 2, 3, "zb_polyvkey"},
        {create_velmora_zb_polyvkey, 1, 3, "velmora_zb_polyvkey"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type_text);
        // The words are sample rate, block size, bend range in octaves, channel word, polyphony
        // and instance name. Six voices with four outputs each give 24 ports, with three each 18.
        t_module* m = c.factory("44100 1024 0.1666 1 6 kbd");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->n_inputs, c.inputs);
        EXPECT_EQ(m->n_outputs, 6 * c.outputs_per_voice);
        EXPECT_STREQ(m->type_key, c.type_text);
        EXPECT_STREQ(m->instance_name, "kbd");
        EXPECT_EQ(module_get_version(m), 2);
        module_free(m);
    }
    for (const auto& t : qvn::keyboard::kKeyboardModuleTypes) {
        t_module* m = t.factory("44100 1024 0.5 1 2 x");
        EXPECT_NE(m, nullptr) << t.type_key;
        module_free(m);
    }
}

TEST(KeyboardModule, ConstructionTextChannelsAndBadTexts) {
    struct Case {
        const char* text;
        int accepts;  // channel + 1
    };
    // The answer is the channel counted from 1, with 17 for all channels; larger words such as 99
    // are brought down to 17.
    const Case cases[] = {
        {"44100 1024 0.5 1 4 k", 1},   // channel word 1 follows the synth (channel 0 until attached)
        {"44100 1 0.5 1 4 k", 1},      // block word 1: channel word 1 is MIDI channel 1
        {"44100 1024 0.5 2 4 k", 2},   // MIDI channel 2
        {"44100 1024 0.5 17 4 k", 17},  // all channels
        {"44100 1024 0.5 99 4 k", 17},
    };
    for (const Case& c : cases) {
        t_module* m = create_zb_polyvkey(c.text);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->accepts(m, ATTACH_MIDI_INPUT), c.accepts) << c.text;
        EXPECT_EQ(m->aux_query_2(m), c.accepts);
        // The answer is 0 even though attach takes a set of time savers, as a later test shows, so
        // a caller cannot use accepts to find that out.
        EXPECT_EQ(m->accepts(m, ATTACH_POLY_TIME_SAVERS), 0);
        module_free(m);
    }
    // The own-input variants take no synth input.
    t_module* own = create_zb_polyvkey_with_midi_input_wire("44100 1024 0.5 1 4 k");
    EXPECT_EQ(own->accepts(own, ATTACH_MIDI_INPUT), 0);
    module_free(own);

    // Missing words, text that is no number, NaN, and a sample rate of zero or out of range all
    // give a null pointer rather than a module with defaults.
    for (const char* bad : {"", "44100 1024", "abc 1024 0.5 1 4 k", "44100 1024 nan 1 4 k", "0 1024 0.5 1 4 k",
                            "1e30 1024 0.5 1 4 k"})
        EXPECT_EQ(create_zb_polyvkey(bad), nullptr) << bad;
    EXPECT_EQ(create_zb_polyvkey(nullptr), nullptr);

    // Polyphony beyond the voice records is clamped.
    t_module* big = create_zb_polyvkey("44100 1024 0.5 1 500 k");
    ASSERT_NE(big, nullptr);
    // 500 voices are cut to 64, or to 128 for the variant below, which makes 192 and 384 outputs.
    EXPECT_EQ(big->n_outputs, 64 * 3);
    module_free(big);
    t_module* product = create_velmora_zb_polyvkey("44100 1024 0.5 1 500 k");
    EXPECT_EQ(product->n_outputs, 128 * 3);
    module_free(product);
}

TEST(KeyboardModule, FollowsTheSynthChannelWhenAttached) {
    KeyboardGraph g(create_zb_polyvkey, "44100 1024 0.5 1 4 k");
    // The channel is set counting from 0, while the query answers counting from 1: 3 is reported
    // as 4.
    midi_input_set_channel(g.midi, 3);
    g.Block();
    EXPECT_EQ(g.kb->aux_query_2(g.kb), 4);
    midi_input_set_omni(g.midi, true);
    g.Block();
    EXPECT_EQ(g.kb->aux_query_2(g.kb), 17);
}

TEST(KeyboardModule, ChangingTheChannelMovesItsTracker) {
    KeyboardGraph g(create_zb_polyvkey, "44100 1024 0.5 2 4 k");  // MIDI channel 2
    // Takes the first use of the channel's tracker, which the keyboard gives up when it moves.
    // Without it the module would have no tracker to leave.
    midi_input_acquire_channel(g.midi, 1);  // as the synth does for channel + 1 = 2
    g.Block();
    // The argument counts from 1, so 5 means tracker 4 and notes with channel nibble 4.
    g.kb->aux_query_1(g.kb, 5);
    EXPECT_EQ(g.kb->aux_query_2(g.kb), 5);
    EXPECT_EQ(g.midi->trackers[1], nullptr);  // its last user left
    ASSERT_NE(g.midi->trackers[4], nullptr);
    g.NoteOn(0, 60, 100, 4);
    g.Block();
    EXPECT_EQ(g.Out(1, 100), 1.0f);
}

TEST(KeyboardModule, NoteReachesTheVoiceOutputs) {
    struct Case {
        t_module* (*factory)(const char*);
        int outputs_per_voice;
        float velocity;
    };
    const Case cases[] = {
        {create_poly_keyboard, 4, 100.0f / 128.0f},
        {create_zb_polyvkey, 3, 100.0f / 128.0f},
        {create_velmora_zb_polyvkey, 3, 2.0f * 100.0f / 128.0f - 1.0f},
    };
    for (const Case& c : cases) {
        KeyboardGraph g(c.factory, "44100 1024 0.5 1 4 k");
        ASSERT_NE(g.kb, nullptr);
        g.NoteOn(10, 69, 100);
        g.Block();
        // The gate rises 16 frames after the note, at 10 + 16 = 26, while pitch and velocity are
        // already in place at frame 10.
        EXPECT_EQ(g.Out(1, 25), 0.0f);
        EXPECT_EQ(g.Out(1, 26), 1.0f);
        // Pitch is in octaves from key 60: (69 - 60) / 12 = 0.75. The velocity is 100 / 128 =
        // 0.78125, or 2 * 0.78125 - 1 = 0.5625 in the variant that spreads it over -1 to 1.
        EXPECT_FLOAT_EQ(g.Out(2, 10), 0.75f);
        EXPECT_FLOAT_EQ(g.Out(3, 10), c.velocity);
        EXPECT_EQ(g.Out(1 + c.outputs_per_voice, 100), 0.0f);  // voice 1 silent
    }
}

TEST(KeyboardModule, NoteEventOutputsAndChannelOutput) {
    KeyboardGraph g(create_poly_keyboard, "44100 1024 0.5 1 2 k");
    g.NoteOn(5, 60, 90);
    g.Block();
    MidiEventList* events = module_output_events(g.kb, 4);
    ASSERT_NE(events, nullptr);
    ASSERT_EQ(events->Count(), 1u);
    EXPECT_EQ(events->GetConst(0).status, 0x90);
    EXPECT_EQ(events->GetConst(0).data1, 60);
    // The event carries the note's own frame 5, without the 16 frames by which the gate is late.
    EXPECT_EQ(events->GetConst(0).frame_offset, 5u);

    KeyboardGraph v(create_poly_keyboard_w_velmora_behaviour, "44100 1024 0.5 17 2 k");
    midi_input_set_omni(v.midi, true);
    v.NoteOn(5, 60, 90, 9);
    v.Block();
    // In this variant the fourth output is a plain signal, so it has no event list.
    EXPECT_EQ(module_output_events(v.kb, 4), nullptr);
    EXPECT_EQ(v.Out(4, 100), 9.0f);  // the note's MIDI channel
}

TEST(KeyboardModule, OwnInputVariantReadsItsEventWire) {
    KeyboardGraph g(create_zb_polyvkey_with_midi_input_wire, "44100 1024 0.5 1 2 k", true);
    ASSERT_NE(g.source, nullptr);
    MidiEventList* wire = module_output_events(g.source, 1);
    ASSERT_NE(wire, nullptr);
    g.SetParam(7, 1.0f);           // two-voice unison: voice 1 copies voice 0
    wire->Add(3, 0x92, 72, 64);    // any channel
    wire->Add(0, 0xE2, 0x7F, 0x7F);  // wheel at its maximum
    g.kb->process(g.kb, 512);
    EXPECT_EQ(g.Out(1, 18), 0.0f);
    EXPECT_EQ(g.Out(1, 19), 1.0f);
    // Key 72 is 1 octave up. The bend glides to its target in 800 frames, so at frame 3 it has
    // covered 3 / 800 of 0.5 octave, times 8191 / 8192 because the highest wheel value, 16383, is
    // 8191 above the centre.
    EXPECT_NEAR(g.Out(2, 3), 1.0f + 3.0f / 800.0f * 0.5f * 8191.0f / 8192.0f, 1e-5f);
    // 0.005 s at 44100 Hz is 220.5 frames, cut to 220, so the copy's gate rises at 19 + 220 = 239.
    // Its pitch there shows the bend as it stood at frame 19.
    const int delay = static_cast<int>(0.005f * 44100.0f);
    EXPECT_EQ(g.Out(4, 19 + delay - 1), 0.0f);  // the copy's own gate, one delay later
    EXPECT_EQ(g.Out(4, 19 + delay), 1.0f);
    // The copy plays the bent pitch one delay late, detuned.
    EXPECT_NEAR(g.Out(5, 19 + delay), 1.0f + 0.005f + 19.0f / 800.0f * 0.5f * 8191.0f / 8192.0f, 1e-5f);
}

TEST(KeyboardModule, TuningEventsRetuneKeysWithinRange) {
    KeyboardGraph g(create_zb_polyvkey, "44100 1024 0.5 1 4 k");
    // A tuning event names its key in the last data byte and carries the offset in octaves as its
    // float. Key 64 then plays 4 / 12 + 0.01, about 0.3433.
    g.midi->events.Add(0, 0xF0, 0x80, 64, 0, 0.01f);
    g.midi->events.Add(0, 0xF0, 0x80, 200, 0, 0.5f);  // no such key: ignored
    g.NoteOn(0, 64, 100);
    g.Block();
    EXPECT_NEAR(g.Out(2, 10), 4.0f / 12.0f + 0.01f, 1e-6f);
}

TEST(KeyboardModule, PitchWheelRaisesThePrimaryVoices) {
    KeyboardGraph g(create_zb_polyvkey, "44100 1024 0.5 1 4 k");
    g.NoteOn(0, 60, 100);
    g.Block();
    // Without this the first block's note would be delivered again together with the wheel.
    midi_input_clear(g.midi);
    midi_input_add_event(g.midi, MidiEvent{0, 0xE0, 0x7F, 0x7F, 0, 0.0f}, nullptr);
    g.Block();
    g.Block();
    // Frame 288 of the third block is 512 + 288 = 800 frames after the wheel moved, the full
    // length of the glide, so the whole bend is reached.
    EXPECT_NEAR(g.Out(2, 800 - 512), 8191.0f / 8192.0f * 0.5f, 1e-6f);
}

TEST(KeyboardModule, ParametersStateTextAndDisplay) {
    for (auto factory : {create_poly_keyboard, create_zb_polyvkey}) {
        KeyboardGraph k(factory, "44100 1024 0.5 1 8 k");
        std::ostringstream out;
        module_default_save_state(k.kb, out, " ");
        const std::string text = out.str();
        // These values are left out of the state text. The search is for a substring, so a stored
        // name that contains one of them would fail the check as well.
        for (const char* absent : {"tuning_int", "tuning_dec", "polyphony", "alt_unison_on", "alt_unison_mode",
                                   "pitch_bend_range", "arp_current_step"})
            EXPECT_EQ(text.find(absent), std::string::npos) << absent;
        for (const char* present : {"tuning_fine", "stretch", "arp_step_0", "arp_active", "unisson_delay"})
            EXPECT_NE(text.find(present), std::string::npos) << present;
        // Registration order: the arpeggiator's parameters first.
        EXPECT_EQ(k.kb->params->first->param->GetId(), 120);
    }

    KeyboardGraph g(create_zb_polyvkey, "44100 1024 0.5 1 8 k");
    // 440.0 Hz at key 69 with no fine tuning.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(g.ParamById(20 + i), (std::vector<float>{0, 4, 4, 0, 0})[i]);

    // 440 * 2^0.006544 is about 442.0, so the digit for the ones, id 23, turns from 0 to 2. The
    // digits follow from the fine tuning.
    g.SetParam(17, 0.006544f);
    EXPECT_EQ(g.ParamById(23), 2.0f);  // 442.0
    g.SetParam(20, 9.0f);              // the digits are not settable
    EXPECT_EQ(g.ParamById(20), 0.0f);
}

TEST(KeyboardModule, Version1StateConvertsTheReferenceFrequency) {
    struct Case {
        const char* state;
        float fine;
        int semitone;
        int octave;
    };
    // The old reference frequency becomes an offset in octaves from 440 Hz: log2(442 / 440) is
    // about 0.00654 and log2(430 / 440) about -0.0332. A semitone detune in the same text is kept
    // as it is.
    const Case cases[] = {
        {" tuning_int 442\n tuning_dec 0\n}", 0.00654f, 0, 0},
        {" tuning_int 430\n semitone_detune -5\n}", -0.0332f, -5, 0},
    };
    for (const Case& c : cases) {
        KeyboardGraph g(create_poly_keyboard, "44100 1024 0.5 1 4 k");
        g.kb->saved = 1;
        // The conversion depends on this version number, so it has to be set before load_state
        // runs.
        g.kb->loaded_version = 1;
        std::istringstream in(c.state);
        g.kb->load_state(g.kb, in);
        EXPECT_NEAR(g.Param("tuning_fine"), c.fine, 1e-4f) << c.state;
        EXPECT_EQ(g.Param("semitone_detune"), static_cast<float>(c.semitone));
        EXPECT_EQ(g.Param("octave_detune"), static_cast<float>(c.octave));
        EXPECT_EQ(g.Param("tuning_note_ref"), 60.0f);
        EXPECT_FALSE(g.writer.ids.empty());
    }
    // A current state is read as it is.
    KeyboardGraph g(create_poly_keyboard, "44100 1024 0.5 1 4 k");
    // No old version is set here, so tuning_int does not touch the fine tuning and the reference
    // note stays 69 instead of becoming 60.
    std::istringstream in(" tuning_int 442\n tuning_fine 0.01\n}");
    g.kb->load_state(g.kb, in);
    EXPECT_FLOAT_EQ(g.Param("tuning_fine"), 0.01f);
    EXPECT_EQ(g.Param("tuning_note_ref"), 69.0f);
}

TEST(KeyboardModule, NoteOnsWakeTheirVoicesTimeSaverAndUnisonCopiesFollow) {
    KeyboardGraph g(create_zb_polyvkey, "44100 1024 0.5 1 4 k");
    time_saver_set savers{};
    ASSERT_TRUE(time_saver_set_init(&savers, 4, 4000, 0.00001f));
    EXPECT_EQ(g.kb->attach(g.kb, ATTACH_POLY_TIME_SAVERS, reinterpret_cast<intptr_t>(&savers)), 1);
    // Two-voice unison splits the four voices in half, so the copy of voice n is voice n + 2. One
    // note therefore wakes groups 0 and 2 and leaves group 1 asleep.
    g.SetParam(7, 1.0f);  // two-voice unison: voices 2 and 3 copy voices 0 and 1
    g.NoteOn(0, 60, 100);
    g.Block();
    EXPECT_TRUE(savers.groups[0].active);
    EXPECT_FALSE(savers.groups[1].active);
    EXPECT_TRUE(savers.groups[2].active);
    time_saver_set_free(&savers);
}

TEST(KeyboardModule, TuningModulationIsAddedInOctaves) {
    KeyboardGraph g(create_poly_keyboard, "44100 1024 0.5 1 2 k");
    // Key 60 has pitch 0, so the output shows the modulation alone.
    g.SetParam(17 + 2743, 0.01f);  // tuning_fine's auto-modulator
    g.NoteOn(0, 60, 100);
    g.Block();
    EXPECT_NEAR(g.Out(2, 100), 0.01f, 1e-6f);
}

TEST(KeyboardModule, PolyphonyMessage) {
    KeyboardGraph g(create_velmora_zb_polyvkey, "44100 1024 0.5 1 128 k");
    // Lowering the polyphony first shows that the later message can raise it again up to the full
    // 128 voices.
    g.SetParam(26, 10.0f);
    g.Block();
    g.SetParam(26, 126.0f);
    // The notes come one frame apart, the last at frame 127, so its gate is well up by the end of
    // the block. Voice 127 has its gate at port 3 * 127 + 1 = 382.
    for (int k = 0; k < 128; ++k) g.NoteOn(static_cast<uint32_t>(k), k, 100);
    g.Block();
    EXPECT_EQ(g.Out(3 * 127 + 1, 511), 1.0f);  // the 128th voice sounds

    KeyboardGraph small(create_zb_polyvkey, "44100 1024 0.5 1 3 k");
    // Three voices cannot hold a group of four, so mode 2 falls back to mode 1, and the parameter
    // shows the mode really in use.
    small.SetParam(7, 2.0f);  // four-voice unison on three voices: two-voice unison
    small.Block();
    EXPECT_EQ(small.Param("unisson_mode"), 1.0f);
}

TEST(KeyboardModule, ArpeggiatorStepIsPostedWhenSaved) {
    KeyboardGraph g(create_zb_polyvkey, "44100 1024 0.5 1 4 k");
    // Step changes are posted to the writer for a saved module, so the flag has to be set before
    // the note.
    g.kb->saved = 1;
    g.SetParam(136, 1.0f);
    g.SetParam(141, 0.0f);  // own rate
    g.Block();
    midi_input_clear(g.midi);
    g.NoteOn(0, 60, 100);
    g.Block();
    EXPECT_EQ(g.ParamById(145), 0.0f);
    bool posted = false;
    // Other parameters may have been posted too, so the list is searched for the step's id rather
    // than compared as a whole.
    for (int id : g.writer.ids) posted |= id == 145;
    EXPECT_TRUE(posted);
}

TEST(KeyboardModule, RegistrationWiresTheCatalogRowAndExtraTypes) {
    CTypeRepository repo;
    register_builtin_module_types(repo);
    // The graph interface adds its extra types before the families register.
    for (const char* key : {"poly_keyboard", "velmora_zb_polyvkey", "honest_polyvkey"})
        repo.GetCategory("Lua Synth Custom Modules")->CreateType(key);
    // The wiring counts the rows it could match with a type in the repository, so the three types
    // created above have to exist by now to make four with the catalog's own.
    EXPECT_EQ(wire_module_type_rows(repo, qvn::keyboard::kKeyboardModuleTypes), 4);
    for (const char* key : {"zb_polyvkey", "poly_keyboard", "velmora_zb_polyvkey", "honest_polyvkey"}) {
        CModuleType* type = repo.FindType(key);
        ASSERT_NE(type, nullptr) << key;
        EXPECT_TRUE(catalog_factory_available(*type)) << key;
        t_module* m = type->Create("44100 1024 0.5 1 4 k");
        ASSERT_NE(m, nullptr) << key;
        // The module's type text can differ from its catalog key, as honest_polyvkey builds a
        // module that calls itself zb_polyvkey. It is therefore compared with the recorded text,
        // where there is one.
        if (const char* recorded = catalog_recorded_type_text(key)) {
            EXPECT_STREQ(m->type_key, recorded);
        }
        module_free(m);
    }
}

}  // namespace keyboard_test
