/*
 * Checks how a graph is built by name: the text each factory receives, the ids and flags a record
 * gets, voice copies, connections, attaches to voices and the order of steps in Init. Each test
 * fills a graph lambda, whose calls run inside Start, and then inspects the finished tree through
 * pointers the lambda stored. Those pointers belong to the synth's tree, so they are read while
 * the synth is still alive.
 */
#include "modular/simple_synth.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modular/wires.h"
#include "runtime_test_support.h"

using runtime_test::create_probe;
using runtime_test::Probe;
using runtime_test::TestSynth;

namespace {

// Global because a factory is a plain function pointer and cannot capture a test's locals.
std::vector<std::string> g_texts;
t_module* RecordingFactory(const char* construction) noexcept {
    g_texts.emplace_back(construction);
    // The module is built from a fixed text, so that a case under test cannot make the factory
    // itself fail; what counts is the text stored above.
    return create_probe("44100 1024 recorded");
}

t_module* NoModule(const char*) noexcept { return nullptr; }

std::vector<std::string> Names(t_module* first) {
    std::vector<std::string> names;
    // module_voice answers null past the last voice, which ends the loop.
    for (uint32_t i = 0; t_module* v = module_voice(first, i); ++i) names.emplace_back(v->instance_name);
    return names;
}

}  // namespace

TEST(SimpleSynthBuild, ConstructionTexts) {
    struct Case {
        const char* name;
        const char* arguments;
        const char* text;
    };
    // The rate comes from Start, then the block size, the optional arguments and the name. Null
    // and empty arguments give the same text, with no extra space, and a null name becomes a word
    // so that the text still ends in one.
    const std::vector<Case> cases = {
        {"lfo1", "2 0.5", "48000 1024 2 0.5 lfo1"},
        {"lfo1", nullptr, "48000 1024 lfo1"},
        {"lfo1", "", "48000 1024 lfo1"},
        {nullptr, nullptr, "48000 1024 anonymous"},
    };
    // The list outlives a test, so texts from an earlier run in the same process must go first.
    g_texts.clear();
    TestSynth synth;
    synth.graph = [&](TestSynth& s) {
        for (const Case& c : cases) s.AddModule(c.name, RecordingFactory, true, c.arguments);
        return true;
    };
    ASSERT_TRUE(synth.Start(nullptr, nullptr, nullptr, 48000));
    // An assertion that stops the test, since the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(g_texts.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(g_texts[i], cases[i].text);
}

TEST(SimpleSynthBuild, IdsNamesAndRoot) {
    // The cast gives all three entries one type; a bare nullptr beside string literals would not
    // deduce a list. Null and "" both fall back to the default name.
    for (const char* name : {static_cast<const char*>(nullptr), "", "ls"}) {
        TestSynth synth(name);
        t_module *first = nullptr, *second = nullptr, *locked = nullptr;
        synth.graph = [&](TestSynth& s) {
            // A factory that yields nothing passes null through and uses up no id: the next module
            // still gets 600.
            EXPECT_EQ(s.AddModule("nothing", NoModule, true, nullptr), nullptr);
            first = s.AddModule("first", create_probe, true, nullptr);
            second = s.AddModule("second", create_probe, true, nullptr);
            // The false argument is what sets state_locked on this record; the two before it pass
            // true and stay unlocked.
            locked = s.AddModule("locked", create_probe, false, nullptr);
            return true;
        };
        ASSERT_TRUE(synth.Start());
        const std::string expected = name && *name ? name : "MainSynth";
        t_module* root = synth.GetRoot();
        EXPECT_EQ(root->module_id, 1u);
        EXPECT_STREQ(root->type_key, "main_synth");
        EXPECT_EQ(root->instance_name, expected);
        EXPECT_EQ(synth.GetName(), expected);
        EXPECT_EQ(first->module_id, 600u);
        EXPECT_EQ(second->module_id, 601u);
        EXPECT_EQ(synth.GetModule(600), first);
        EXPECT_EQ(synth.FindModuleById(601), second);
        EXPECT_EQ(synth.FindModule("second"), second);
        EXPECT_EQ(synth.GetLastModule(), locked);
        EXPECT_EQ(first->parent, root);
        EXPECT_EQ(first->saved, 1);
        EXPECT_EQ(first->state_locked, 0);
        EXPECT_EQ(locked->state_locked, 1);
    }
}

TEST(SimpleSynthBuild, PolyModulesAreNamedVoiceCopies) {
    TestSynth synth;
    t_module* tine = nullptr;
    t_module* out[4] = {};
    t_module* single = nullptr;
    synth.graph = [&](TestSynth& s) {
        single = s.AddPolyModule("single", create_probe, true, nullptr);  // polyphony 0 counts as 1
        EXPECT_EQ(s.GetPolyphony(), 1);
        // Polyphony applies to modules added from here on; the one above keeps its single voice.
        s.SetPolyphony(4);
        tine = s.AddPolyModule("tine", create_probe, true, nullptr);
        // Writes one pointer per voice, so the array needs as many places as the polyphony, here
        // 4.
        s.AddPolyModules(out, "reed", create_probe, true, nullptr);
        // The last module is voice 0, not the copy made last.
        EXPECT_EQ(s.GetLastModule(), out[0]);
        return true;
    };
    ASSERT_TRUE(synth.Start());
    EXPECT_EQ(module_polyphony(single), 1);
    EXPECT_EQ(Names(tine), (std::vector<std::string>{"tine", "tine_2", "tine_3", "tine_4"}));
    for (uint32_t i = 0; i < 4; ++i) {
        t_module* v = module_voice(tine, i);
        EXPECT_EQ(v->module_id, tine->module_id + i);
        // Just the first voice is saved; the copies take their state from no file entry of their
        // own.
        EXPECT_EQ(v->saved, i == 0 ? 1 : 0);
        EXPECT_EQ(v->parent, synth.GetRoot());  // every voice is a leaf of its own
        EXPECT_EQ(v->master, i > 0 ? tine : nullptr);
        EXPECT_EQ(out[i], synth.FindModule(i == 0 ? "reed" : ("reed_" + std::to_string(i + 1)).c_str()));
    }
    EXPECT_EQ(module_polyphony(out[0]), 4);
}

TEST(SimpleSynthBuild, ConnectionsGoVoiceByVoiceUnlessForcedMono) {
    TestSynth synth;
    t_module *src = nullptr, *dst = nullptr, *mono = nullptr;
    synth.graph = [&](TestSynth& s) {
        src = s.AddModule("src", create_probe, true, nullptr);
        mono = s.AddModule("mono", create_probe, true, nullptr);
        s.SetPolyphony(4);
        dst = s.AddPolyModule("dst", create_probe, true, nullptr);
        // One call answers 1 although it feeds four voices; with the last argument true the next
        // call feeds voice 0 alone.
        EXPECT_EQ(s.Connect("src", 1, "dst", 1, false), 1);
        EXPECT_EQ(s.Connect("src", 1, "dst", 2, true), 1);
        EXPECT_EQ(s.Connect("src", 1, "nowhere", 1, false), -1);
        // The last module is dst, whose input 2 on voice 0 was connected two calls earlier, so the
        // second source is refused.
        EXPECT_EQ(s.ConnectToLast("mono", 1, 2), -1);  // dst input 2 is taken
        return true;
    };
    ASSERT_TRUE(synth.Start());
    for (uint32_t i = 0; i < 4; ++i) {
        t_module* v = module_voice(dst, i);
        EXPECT_TRUE(module_input_connected(v, 1)) << i;
        EXPECT_EQ(module_input_connected(v, 2), i == 0) << i;
        // A single source is shared: the four inputs point at its one output buffer instead of at
        // copies.
        EXPECT_EQ(module_input_buffer(v, 1), module_output_buffer(src, 1));
    }
    EXPECT_FALSE(module_input_connected(mono, 1));
}

TEST(SimpleSynthBuild, VoicesReceiveAttachesAndSlavesCanBeFreed) {
    TestSynth synth;
    t_module* voice = nullptr;
    int marker = 0;
    synth.graph = [&](TestSynth& s) {
        s.SetPolyphony(3);
        voice = s.AddPolyModule("v", create_probe, true, nullptr);
        // No name is given, and the pointer still reaches all three voices. The probes have an
        // empty mask and refuse it, but store it before they answer.
        s.AttachToVoices(nullptr, ATTACH_POINTER, &marker);
        s.SetProcessable(voice, false);
        EXPECT_TRUE(s.FreeSlaves("v"));
        EXPECT_FALSE(s.FreeSlaves("unknown"));
        return true;
    };
    ASSERT_TRUE(synth.Start());
    // Freeing cuts the link to the master, yet the voices can still be walked from the first one.
    for (uint32_t i = 0; i < 3; ++i) {
        t_module* v = module_voice(voice, i);
        EXPECT_EQ(Probe(v).pointer, &marker);
        EXPECT_EQ(v->processable, 0);
        EXPECT_EQ(v->master, nullptr);  // freed slaves stand alone
    }
}

TEST(SimpleSynthBuild, StepsRunInOrder) {
    TestSynth synth;
    t_module* p = nullptr;
    synth.graph = [&](TestSynth& s) {
        p = s.AddModule("p", create_probe, true, nullptr);
        return true;
    };
    ASSERT_TRUE(synth.Start());
    // No block has run, so none of the processing hooks appear.
    EXPECT_EQ(synth.order, (std::vector<std::string>{"create", "reload"}));
    // Declared by the factory, loaded once with ordinary loading off while the
    // structure reloads, notified once the buffers are bound.
    EXPECT_EQ(Probe(p).events,
              (std::vector<std::string>{"declare", "loaded ordinary_load=0", "notify synth_created bound"}));
    EXPECT_EQ(p->ordinary_load, 1);
}
