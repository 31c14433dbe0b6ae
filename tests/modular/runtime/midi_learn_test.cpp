/*
 * Tests the links that tie a MIDI controller to a module parameter, first as a bare table and then
 * inside a running synth. A link is filed under a learn channel and a control number, and turns a
 * control value into a parameter value through its range and offset. In the synth, a controller
 * event is looked up in the table and the result is posted as a parameter message. Learning and
 * unlearning are requested by setting a flag that the next block handles. MIDI input channels
 * count from 0 and learn channels from 1, and channel use is counted, so links and requests must
 * give back what they hold.
 */
#include "modular/midi_learn.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "../test_modules.h"
#include "modular/midi_event.h"
#include "runtime_test_support.h"

using runtime_test::Block;
using runtime_test::create_probe;
using runtime_test::Probe;
using runtime_test::ProbeModule;
using runtime_test::TestSynth;

namespace {

// Owns a table and one module for links to point at. The table goes first on destruction, so no
// link outlives its module.
struct Table {
    Table() : table(module_table_new()), module(test_modules::MakeModule("m", "m")) {}
    ~Table() {
        module_table_free(table);
        module_free(module);
    }
    t_module_table* table;
    t_module* module;
};

int CountLinks(const t_module_table* table, int channel, int control) {
    int n = 0;
    for (t_midi_learn_link* l = midi_learn_first(table, channel, control); l; l = midi_learn_next(l)) ++n;
    return n;
}

// A synth with one saved probe and a recording GUI writer.
struct LearnRig {
    LearnRig() : midi(midi_input_new()) {
        // The callback fills in probe while Start builds the graph, so probe is null until Start
        // has run.
        synth.graph = [this](TestSynth& s) {
            probe = s.AddModule("p", create_probe, true, nullptr);
            return true;
        };
        EXPECT_TRUE(synth.Start(&writer, nullptr, midi));
    }
    ~LearnRig() {
        // The synth was started with this MIDI input, so it is released before the input is freed.
        synth.Release();
        midi_input_free(midi);
    }
    void Controller(int channel, int control, int value) {
        // The status byte is 0xB0 with the zero-based channel in its low bits: channel 4 gives
        // 0xB4, which matches links on learn channel 5.
        midi_input_add_event(midi, MidiEvent{0, static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(control),
                                             static_cast<uint8_t>(value), 0, 0.0f},
                             nullptr);
    }
    // One block with the events added since the last one.
    void Run() {
        // Old messages go before the block so that writer holds this block's output, and the
        // events go after it so that the next block doesn't see them again.
        writer.messages.clear();
        Block(synth, midi, 16);
        midi_input_clear(midi);
    }
    // A set ignores order and repeats, so the tests using it check which values were posted, not
    // how often.
    std::set<int> PostedValues() const {
        std::set<int> values;
        for (const param_message& m : writer.messages) values.insert(m.value.as_int);
        return values;
    }

    test_modules::RecordingWriter writer;
    t_midi_input* midi;
    TestSynth synth;
    t_module* probe = nullptr;
};

}  // namespace

TEST(MidiLearnLinks, ValuesFollowTheLearnedRange) {
    Table t;
    midi_learn_add(t.table, t.module, 3, 1, 7, 0.0f, 1.0f);
    t_midi_learn_link* link = midi_learn_first(t.table, 1, 7);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(midi_learn_module(link), t.module);
    EXPECT_EQ(midi_learn_parameter(link), 3u);
    EXPECT_FLOAT_EQ(midi_learn_value(link, 64), 64.0f);
    midi_learn_set_min(t.table, t.module, 3, 0.5f);
    // The value is control x range + offset. Raising the minimum to 0.5 gives an offset of 0.5 x
    // 127 + 0.4 = 63.9 and halves the range.
    EXPECT_FLOAT_EQ(midi_learn_value(link, 64), 95.9f);  // 64 x 0.5 + 63.9
    midi_learn_set_min(t.table, t.module, 3, 2.0f);       // clamped to 1
    EXPECT_FLOAT_EQ(link->offset, 127.4f);
    midi_learn_set_max(t.table, t.module, 3, 0.5f);
    // The minimum is still 1 while the maximum is now 0.5, so the range works out at 0.505 - 1 =
    // -0.495 and the value falls as the control rises.
    EXPECT_FLOAT_EQ(link->range, 0.505f + 0.4f / 127.0f - 127.4f / 127.0f);

    midi_learn_add(t.table, t.module, 4, 2, 7, 1.0f, 0.0f);  // reversed
    t_midi_learn_link* reversed = midi_learn_first(t.table, 2, 7);
    // The reversed link drops by 1 for each control step, from 126.7 at 0 to -0.3 at 127.
    EXPECT_FLOAT_EQ(midi_learn_value(reversed, 0), 126.7f);
    EXPECT_FLOAT_EQ(midi_learn_value(reversed, 127), -0.3f);
    EXPECT_EQ(midi_learn_value(nullptr, 64), 0.0f);
    EXPECT_EQ(midi_learn_parameter(nullptr), 0u);
    EXPECT_EQ(midi_learn_next(nullptr), nullptr);
}

TEST(MidiLearnLinks, InvalidLinksAreNotMadeAndListsAreNewestFirst) {
    Table t;
    struct Case {
        t_module* module;
        int channel;
        int control;
    };
    // Learn channels run from 1 to 17, and 129 is the highest control used below, so these cases
    // step just outside the limits or pass no module.
    for (const Case& c : {Case{t.module, 1, 130}, Case{nullptr, 1, 7}, Case{t.module, 0, 7}, Case{t.module, 18, 7},
                          Case{t.module, 1, -1}}) {
        midi_learn_add(t.table, c.module, 1, c.channel, c.control, 0.0f, 1.0f);
    }
    EXPECT_FALSE(midi_learn_has(t.table, t.module, 1));
    // A null table must be tolerated by both adding and looking up.
    midi_learn_add(nullptr, t.module, 1, 1, 7, 0.0f, 1.0f);
    EXPECT_EQ(midi_learn_first(nullptr, 1, 7), nullptr);
    EXPECT_EQ(midi_learn_first(t.table, 18, 7), nullptr);

    midi_learn_add(t.table, t.module, 1, 17, 129, 0.0f, 1.0f);  // omni, pitch bend
    midi_learn_add(t.table, t.module, 2, 17, 129, 0.0f, 1.0f);
    EXPECT_EQ(midi_learn_parameter(midi_learn_first(t.table, 17, 129)), 2u);
    EXPECT_EQ(CountLinks(t.table, 17, 129), 2);
    EXPECT_TRUE(midi_learn_has(t.table, t.module, 1));
}

TEST(MidiLearnLinks, RemoveUnlinksEveryLinkAndReleasesTrackers) {
    Table t;
    t_midi_input* in = midi_input_new();
    // Input channel 2 is learn channel 3. Three uses are taken and two links on that channel are
    // removed below, each giving back one use, which leaves 1.
    midi_input_acquire_channel(in, 2);
    midi_input_acquire_channel(in, 2);
    midi_input_acquire_channel(in, 2);
    midi_learn_add(t.table, t.module, 5, 3, 10, 0.0f, 1.0f);
    midi_learn_add(t.table, t.module, 6, 3, 10, 0.0f, 1.0f);
    midi_learn_add(t.table, t.module, 5, 3, 11, 0.0f, 1.0f);
    t_midi_learn_link* spare = nullptr;
    // Parameter 5 has links on controls 10 and 11, so one call removes both, while parameter 6
    // keeps its link on control 10.
    EXPECT_EQ(midi_learn_remove(in, t.table, t.module, 5, &spare), 2);
    EXPECT_EQ(in->users[2], 1u);
    EXPECT_FALSE(midi_learn_has(t.table, t.module, 5));
    EXPECT_EQ(CountLinks(t.table, 3, 10), 1);
    // Removed links wait in the spare list; the next add takes one from it.
    ASSERT_NE(spare, nullptr);
    t_midi_learn_link* reused = spare;
    midi_learn_add(t.table, t.module, 7, 4, 1, 0.0f, 1.0f, &spare);
    EXPECT_EQ(midi_learn_first(t.table, 4, 1), reused);
    // Two links were removed and one was reused, so one is left here for the caller to free.
    midi_learn_spare_free(&spare);
    EXPECT_EQ(spare, nullptr);
    midi_input_free(in);
}

TEST(MidiLearnSynth, OmniAndCurrentChannelRules) {
    LearnRig rig;
    // Learn channel c posts c (range 0, offset c + 0.5).
    for (int c = 1; c <= kLearnChannels; ++c) {
        midi_learn_add(rig.synth.GetModuleTable(), rig.probe, ProbeModule::kLevelId, c, 20, 0.0f, 1.0f);
        t_midi_learn_link* link = midi_learn_first(rig.synth.GetModuleTable(), c, 20);
        // A range of 0 makes the posted value independent of the control value. It identifies the
        // link instead: channel 3 gives 3.5, which is posted as 3.
        link->range = 0.0f;
        link->offset = static_cast<float>(c) + 0.5f;
    }
    // The events below arrive on these input channels, so each is given a use beforehand.
    for (int channel : {2, 3, 5}) midi_input_acquire_channel(rig.midi, channel);
    std::set<int> all;
    for (int c = 1; c <= kLearnChannels; ++c) all.insert(c);

    struct Case {
        bool omni;
        int current;
        int channel;
        std::set<int> posted;
    };
    // With omni on, an event on channel 3 reaches the links of every learn channel. With omni off,
    // channel 2 reaches learn channel 3 and also 17, because 2 is the current channel. Channel 5
    // isn't current, so it reaches learn channel 6 alone.
    for (const Case& c : {Case{true, 0, 3, all}, Case{false, 2, 2, {3, 17}}, Case{false, 2, 5, {6}}}) {
        midi_input_set_omni(rig.midi, c.omni);
        midi_input_set_channel(rig.midi, c.current);
        rig.Controller(c.channel, 20, 100);
        rig.Run();
        EXPECT_EQ(rig.PostedValues(), c.posted) << "omni " << c.omni << " channel " << c.channel;
        for (const param_message& m : rig.writer.messages) {
            EXPECT_EQ(m.kind, PARAM_OLD_SCHOOL_INT);
            EXPECT_EQ(m.module_id, rig.probe->module_id);
            EXPECT_EQ(m.param_id, ProbeModule::kLevelId);
        }
    }
    // With controllers off nothing is applied.
    rig.synth.apply_controllers = 0;
    rig.Controller(5, 20, 100);
    rig.Run();
    EXPECT_TRUE(rig.writer.messages.empty());
}

TEST(MidiLearnSynth, LearnThenUnlearn) {
    LearnRig rig;
    midi_input_set_omni(rig.midi, false);
    // Serves both learning and unlearning by taking the flag as a member pointer. The caller takes
    // a use of all 16 channels, since the controller may arrive on any of them, and the synth
    // gives these back when it finishes the request.
    auto request = [&](uint8_t TestSynth::*flag) {
        for (int c = 0; c < 16; ++c) midi_input_acquire_channel(rig.midi, c);
        rig.synth.learn_module_id = rig.probe->module_id;
        rig.synth.learn_parameter_id = ProbeModule::kLevelId;
        rig.synth.*flag = 1;
    };
    request(&TestSynth::learn_request);
    rig.Controller(4, 74, 100);
    rig.Run();
    EXPECT_EQ(rig.synth.learn_request, 0);
    ASSERT_EQ(CountLinks(rig.synth.GetModuleTable(), 5, 74), 1);
    EXPECT_TRUE(rig.synth.HasMidiLearn());
    EXPECT_EQ(rig.synth.GetLearnModule(), rig.probe);
    EXPECT_EQ(rig.synth.GetLearnParameter(), static_cast<uint32_t>(ProbeModule::kLevelId));
    EXPECT_EQ(Probe(rig.probe).level.value, 0.0f);  // the learning change itself is not applied
    EXPECT_EQ(rig.midi->users[4], 1u);              // the link's own use of channel 4
    // Channel 7 has no link, so the use taken for the request is gone completely.
    EXPECT_EQ(rig.midi->users[7], 0u);

    rig.Controller(4, 74, 30);
    rig.Run();
    EXPECT_EQ(Probe(rig.probe).level.value, 30.0f);

    // The selected parameter's value / 127 becomes the lower end.
    rig.synth.SetParameterOldSchool(rig.probe->module_id, ProbeModule::kLevelId, 63.5f);
    rig.synth.SetMidiLearnMin();
    // 63.5 / 127 is 0.5, and 0.5 x 127 + 0.4 gives 63.9.
    EXPECT_FLOAT_EQ(midi_learn_first(rig.synth.GetModuleTable(), 5, 74)->offset, 63.9f);

    request(&TestSynth::unlearn_request);
    // Unlearning needs no controller event: a block with none added carries it out and clears the
    // flag.
    Block(rig.synth, rig.midi, 0);
    EXPECT_EQ(rig.synth.unlearn_request, 0);
    EXPECT_FALSE(rig.synth.HasMidiLearn());
    EXPECT_EQ(rig.midi->users[4], 0u);

    // A learn that makes no link (its module is gone) keeps no use either.
    request(&TestSynth::learn_request);
    // This must follow request, which writes the probe's id into the same field.
    rig.synth.learn_module_id = 999;
    rig.Controller(4, 74, 100);
    rig.Run();
    EXPECT_EQ(rig.synth.learn_request, 0);
    EXPECT_EQ(CountLinks(rig.synth.GetModuleTable(), 5, 74), 0);
    EXPECT_EQ(rig.midi->users[4], 0u);
    // The tracker of a channel goes away with its last use.
    EXPECT_EQ(rig.midi->trackers[4], nullptr);
}
