// The graph interface as the runtime drives it: initialisation, slices with
// MIDI, audio input and transport, sample-rate changes, posted values and
// its repository.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "graph_test_support.h"
#include "modular/catalog_builtin.h"
#include "modular/module.h"
#include "modules/extra/passthrough.h"
#include "modules/module_families.h"

using graphtest::Graph;

namespace {

// One buffer filled with 5 serves all three refused calls, so the single check after them covers
// the call before the build, the null second channel and the channel count of 1. A rendered slice
// would leave 1 there and a cleared one 0. Process still answers true each time, so its result
// does not tell a caller that nothing was played.
TEST(LuaSynthInterface, ProcessNeedsTwoOutputChannelsAndAGraph) {
    Graph g;
    float left[8] = {5, 5, 5, 5, 5, 5, 5, 5};
    float* one_channel[2] = {left, nullptr};
    TransportInfo transport{0, 0.0, 120.0};
    // Not initialised yet: nothing happens.
    EXPECT_TRUE(g.graph.Process(g.midi, nullptr, nullptr, one_channel, 8, 0, 2, transport));
    ASSERT_TRUE(g.Build("return function(s) s.add('p', 'test_probe') s.setOldSchoolValue('Bias', 1) "
                        "s.add('out', 'test_sink') s.connect('p', 'out') end"));
    EXPECT_TRUE(g.graph.Process(g.midi, nullptr, nullptr, one_channel, 8, 0, 2, transport));
    // The same buffers again, this time announced as one channel: the count alone must be enough
    // to turn the call away.
    EXPECT_TRUE(g.graph.Process(g.midi, nullptr, nullptr, one_channel, 8, 0, 1, transport));
    EXPECT_FLOAT_EQ(left[0], 5.0f);
    // The helper passes two real buffers, and now the probe's bias of 1 reaches the sink. This
    // shows the graph was in working order and that only the channels kept the earlier calls from
    // rendering.
    g.Process(8);
    EXPECT_FLOAT_EQ(g.left[0], 1.0f);
}

// Host buffers arrive holding old audio: a slice that no output module
// writes must leave them silent, with or without a graph.
TEST(LuaSynthInterface, OutputsNoModuleWritesAreSilent) {
    struct Case {
        const char* name;
        const char* creation;  // null: the graph is never built
    } cases[] = {
        {"no graph", nullptr},
        {"graph without an output module", "return function(s) s.add('p', 'test_probe') end"},
        {"script failed before its output module",
         "return function(s) s.add('p', 'test_probe') error('broken script') s.add('out', 'test_sink') end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Graph g;
        if (c.creation) {
            testing::internal::CaptureStderr();
            // Build is expected to succeed even when the script stops with an error, so the third
            // case goes on to render a graph whose sink was never added. The capture around it
            // keeps the expected error message out of the test log.
            ASSERT_TRUE(g.Build(c.creation));
            testing::internal::GetCapturedStderr();
        }
        // The two channels get opposite values, neither of them zero, so a channel that was
        // skipped is seen at once as 0.75 or -0.75.
        std::fill(std::begin(g.left), std::end(g.left), 0.75f);
        std::fill(std::begin(g.right), std::end(g.right), -0.75f);
        g.Process(256);
        for (size_t i = 0; i < 256; ++i) {
            ASSERT_EQ(g.left[i], 0.0f) << "sample " << i;
            ASSERT_EQ(g.right[i], 0.0f) << "sample " << i;
        }
        // Index 256 is the first frame after the slice. Clearing must follow the frame count of
        // the call and not the size of the buffer.
        EXPECT_EQ(g.left[256], 0.75f) << "beyond the slice nothing is written";
    }
}

// A host may process in place: the same buffers carry the input in and the
// output out, and the graph must still hear the input.
TEST(LuaSynthInterface, InPlaceBuffersKeepTheirInputForTheGraph) {
    Graph g;
    ASSERT_TRUE(g.Build("return function(s) s.add('in', 'test_audio_in') s.add('out', 'test_sink') "
                        "s.connect('in', 1, 'out', 1) s.connect('in', 2, 'out', 2) end"));
    // Each frame has its own value and the channels differ in sign, so a swapped channel, a
    // shifted frame or an input cleared too early all show. Frame 10 on the left holds 0.5 + 10 =
    // 10.5, and frame 63 on the right holds -0.5 - 63 = -63.5.
    for (int i = 0; i < 64; ++i) {
        g.left[i] = 0.5f + i;
        g.right[i] = -0.5f - i;
    }
    // These are the very arrays the result is read from. Silencing the outputs before the input
    // has been taken would wipe it, and the checks below would find 0.
    float* in_place[2] = {g.left, g.right};
    g.Process(64, in_place, 2);
    EXPECT_FLOAT_EQ(g.left[10], 10.5f);
    EXPECT_FLOAT_EQ(g.right[63], -63.5f);
}

TEST(LuaSynthInterface, SliceTakesOnlyTheEventsInsideIt) {
    Graph g;
    ASSERT_TRUE(g.Build("return function(s) s.add('m', 'test_midi') end"));
    g.midi.Add(0, 0x90, 60, 100);
    g.midi.Add(100, 0x80, 60, 0);
    g.midi.Add(600, 0x90, 62, 100);
    // The slice covers frames 0 to 511, so the event at 600 must stay out of it.
    g.Process(512);
    ASSERT_EQ(graphtest::MidiSeen().size(), 1u);
    // The test module records one list per slice, holding the frame offsets it was given; here
    // that is the note-on at 0 and the note-off at 100.
    EXPECT_EQ(graphtest::MidiSeen()[0], (std::vector<uint32_t>{0, 100}));
}

TEST(LuaSynthInterface, AudioInputFallsBackToTheFirstChannel) {
    Graph g;
    ASSERT_TRUE(g.Build("return function(s) s.add('in', 'test_audio_in') s.add('out', 'test_sink') "
                        "s.connect('in', 1, 'out', 1) s.connect('in', 2, 'out', 2) end"));
    float first[16];
    for (int i = 0; i < 16; ++i) first[i] = 0.5f + i;
    // The channel count is 2 but the second pointer is null, so the module's second output has to
    // repeat the first channel: frame 3 gives 0.5 + 3 = 3.5 on both sides.
    float* inputs[2] = {first, nullptr};
    g.Process(16, inputs, 2);
    EXPECT_FLOAT_EQ(g.left[3], 3.5f);
    EXPECT_FLOAT_EQ(g.right[3], 3.5f);
    float second[16] = {};
    // Only frame 3 differs from zero, and it differs from the first channel's 3.5 too. Neither the
    // fallback nor silence could pass for the real second channel.
    second[3] = -1.0f;
    float* both[2] = {first, second};
    g.Process(16, both, 2);
    EXPECT_FLOAT_EQ(g.right[3], -1.0f);
}

// The input source lives for its block only: a block without input leaves
// the input module nothing of the last one's (it read on past that block's
// buffers), so it hears silence.
TEST(LuaSynthInterface, ABlockWithoutInputHearsSilenceAfterOneWithInput) {
    Graph g;
    ASSERT_TRUE(g.Build("return function(s) s.add('in', 'stereo_audio_in') s.add('out', 'test_sink') "
                        "s.connect('in', 1, 'out', 1) s.connect('in', 2, 'out', 2) end"));
    float held[2][64];
    // All 64 frames are filled although the first block takes only 32. A module that read on from
    // where it stopped would find 0.25 in the second half, not a zero that looks like silence.
    for (auto& channel : held)
        for (float& sample : channel) sample = 0.25f;
    float* inputs[2] = {held[0], held[1]};
    g.Process(32, inputs, 2);
    EXPECT_EQ(g.left[31], 0.25f);
    // No input is passed this time, while the arrays of the previous block are still alive and
    // still hold 0.25.
    g.Process(32);
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(g.left[i], 0.0f) << "sample " << i;
        ASSERT_EQ(g.right[i], 0.0f) << "sample " << i;
    }
}

TEST(LuaSynthInterface, TransportReachesTheSyncPort) {
    Graph g;
    // An empty creation function is enough, because the sync port is asked of the graph itself and
    // not of a module.
    ASSERT_TRUE(g.Build("return function(s) end"));
    float* outs[2] = {g.left, g.right};
    TransportInfo transport{1, 8.0, 90.0};
    g.graph.Process(g.midi, nullptr, nullptr, outs, 441, 0, 2, transport);
    const QvnSyncInputPort* port = g.graph.GetSyncPort();
    EXPECT_EQ(port->previous.playing, 1);
    EXPECT_FLOAT_EQ(port->previous.tempo, 90.0f);
    EXPECT_DOUBLE_EQ(port->previous.position, 8.0);
    // The host's own figures are kept in previous, while current has already moved on past 8.0
    // after the 441 frames. Only the direction is checked here, not the distance.
    EXPECT_GT(port->current.position, 8.0);
}

TEST(LuaSynthInterface, NewRateRebuildsAndRestoresTheStateText) {
    Graph g;
    ASSERT_TRUE(g.Build(R"(return function(s)
        builds = (builds or 0) + 1
        rate = s.getSamplingRate()
        s.add("p", "test_probe")
        s.setOldSchoolValue("Bias", 0.25)
    end)"));
    // A value changed after the build lives only in the state text.
    param_message set{PARAM_INTERNAL, 1, g.Module("p")->module_id, {}, 0};
    // The value 7 differs from the 0.25 that the script sets each time it runs. After the rebuild
    // it therefore tells whether the saved state was put back after the script had finished, or
    // lost to the script's own setting.
    set.value.as_float = 7.0f;
    EXPECT_EQ(g.graph.SpecialRequest(kSpecialSetModuleParameter, &set, nullptr), 0);

    g.graph.SetSamplingRate(44100.0f);
    EXPECT_EQ(g.Eval("builds"), "1");  // the same rate only resets
    g.graph.SetSamplingRate(48000.0f);
    // The counter is a Lua global that the creation function raises on each run. It reaches 2
    // because the rebuild calls the same function again in the same Lua state, where the global
    // has survived.
    EXPECT_EQ(g.Eval("builds"), "2");
    // The script read the rate while it was running, so the new rate must be in place before the
    // creation function is called.
    EXPECT_EQ(g.Eval("rate"), "48000");
    // The creation function has added its modules again, so the probe is looked up by name once
    // more. A pointer kept from before the change of rate must not be used.
    ASSERT_NE(g.Module("p"), nullptr);
    EXPECT_FLOAT_EQ(graphtest::Probe(g.Module("p"))->bias.value, 7.0f);
    EXPECT_EQ(g.graph.GetSynth()->sample_rate, 48000);
}

TEST(LuaSynthInterface, PostedValuesOfOneSliceStopAt1024) {
    Graph g;
    ASSERT_TRUE(g.Build("return function(s) s.add('p', 'test_probe') end"));
    const t_gui_queue_entry* entries = nullptr;
    EXPECT_EQ(g.graph.SpecialRequest(kSpecialPostedValues, &entries, nullptr), 0);  // before any slice
    // The probe posts this many values in a slice, one more than the limit. The value of each
    // entry equals its index, which is what lets the checks below see which entries were kept.
    graphtest::Probe(g.Module("p"))->posts = 1025;
    g.Process(64);
    EXPECT_EQ(g.graph.SpecialRequest(kSpecialPostedValues, &entries, nullptr), 1024);
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries[0].module_id, static_cast<int32_t>(g.Module("p")->module_id));
    // The last entry holds 1023, so the first 1024 posts were kept in order and the one after them
    // was dropped.
    EXPECT_FLOAT_EQ(entries[1023].value, 1023.0f);
    // Every slice starts afresh.
    graphtest::Probe(g.Module("p"))->posts = 2;
    g.Process(64);
    EXPECT_EQ(g.graph.SpecialRequest(kSpecialPostedValues, &entries, nullptr), 2);
    // Without a place to store the entry pointer the answer is 0, even though two values are
    // waiting.
    EXPECT_EQ(g.graph.SpecialRequest(kSpecialPostedValues, nullptr, nullptr), 0);
}

// Initialize must fail with a message and leave no synth behind. Every later call has to cope with
// that: Process answers true, requests that need a graph answer -1, and nothing may follow a null
// synth.
TEST(LuaSynthInterface, WithoutALuaStateNothingIsBuiltOrServed) {
    LuaSynthInterface graph;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(graph.Initialize(44100.0f));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR LuaSynthInterface::Initialize"), std::string::npos);
    EXPECT_EQ(graph.GetSynth(), nullptr);
    float left[4], right[4];
    float* outs[2] = {left, right};
    MidiEventList midi;
    TransportInfo transport{0, 0.0, 120.0};
    EXPECT_TRUE(graph.Process(midi, nullptr, nullptr, outs, 4, 0, 2, transport));
    EXPECT_EQ(graph.SpecialRequest(kSpecialLoadState, const_cast<char*>("main_synth ls\n{\n}\n"), nullptr), -1);
    EXPECT_EQ(graph.SpecialRequest(kSpecialFindModule, const_cast<char*>("x"), nullptr), -1);
    // With a built graph a new rate leads to a rebuild. Here there is nothing to rebuild, and the
    // call must not bring a synth into being.
    graph.SetSamplingRate(48000.0f);
    EXPECT_EQ(graph.GetSynth(), nullptr);
}

TEST(LuaSynthInterface, OwnRepositoryHoldsCatalogAndExtraTypes) {
    LuaSynthInterface graph;
    CTypeRepository* repository = graph.GetRepository();
    CCategory* custom = repository->FindCategory(kCustomModuleCategory);
    ASSERT_NE(custom, nullptr);
    // Every listed key is there: in the custom category unless the catalog
    // holds it already.
    CTypeRepository catalog;
    // A second repository filled with the built-in types alone serves as the reference: it tells
    // which of the listed keys were already taken.
    register_builtin_module_types(catalog);
    for (const ListedModuleType& t : listed_module_types()) {
        const CModuleType* type = repository->FindType(t.key);
        ASSERT_NE(type, nullptr) << t.key;
        // Both sides are truth values and must agree. A key unknown to the reference has to sit in
        // the custom category, and a key the reference knows must not have been moved there.
        EXPECT_EQ(type->GetCategory() == static_cast<QVNCategoryUse*>(custom), catalog.FindType(t.key) == nullptr)
            << t.key;
    }
    // Catalog keys stay in their catalog category.
    ASSERT_NE(repository->FindType("stereo_audio_out"), nullptr);
    EXPECT_NE(repository->FindType("stereo_audio_out")->GetCategory(), static_cast<QVNCategoryUse*>(custom));
    CModuleType* filter = repository->FindType("hp3_multimode_filter");
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->GetInputCount(), 7u);
    // Input names are counted from 0, so index 6 is the last of the seven inputs.
    EXPECT_STREQ(filter->GetInputName(6), "In");
    EXPECT_EQ(filter->GetOutputCount(), 1u);
    EXPECT_STREQ(filter->GetHelpText(), "Extra module");
    EXPECT_EQ(repository->FindType("transport")->GetInputCount(), 0u);
    EXPECT_EQ(repository->FindType("passthrough")->GetFactory(), &create_passthrough);
    // Module families wired their factories into the extra types.
    EXPECT_TRUE(catalog_factory_available(*repository->FindType("poly_keyboard")));
}

TEST(LuaSynthInterface, FirstRegistrationOfAKeyWinsAndALentRepositoryIsLeftAlone) {
    CTypeRepository parent;
    CModuleType* mine = parent.GetCategory("Mine")->CreateType("passthrough");
    // The key is taken here with a different factory before the listed types are added. If the
    // listing replaced existing entries, the comparison below would find create_passthrough in its
    // place.
    mine->SetFactory(graphtest::CreateProbe);
    list_module_types(parent);
    EXPECT_EQ(parent.FindType("passthrough")->GetFactory(), &graphtest::CreateProbe);
    const uint32_t count = parent.GetTypeCount();
    {
        // The interface lives only inside this scope, so its destructor has run before the last
        // check. It must neither add types to a repository it was lent nor destroy it.
        LuaSynthInterface nested(&parent);
        EXPECT_EQ(nested.GetRepository(), &parent);
        EXPECT_EQ(parent.GetTypeCount(), count);
    }
    EXPECT_EQ(parent.GetTypeCount(), count);  // still alive and unchanged
}

TEST(LuaSynthInterface, PassthroughCopiesEachChannel) {
    Graph g;
    ASSERT_TRUE(g.Build(R"(return function(s)
        s.add("p", "test_probe")
        s.setOldSchoolValue("Bias", 2)
        s.add("t", "passthrough", "2")
        s.connect("p", 1, "t", 1)
        s.connect("p", 2, "t", 2)
        s.add("out", "test_sink")
        s.connect("t", 1, "out", 1)
        s.connect("t", 2, "out", 2)
    end)"));
    // The probe's bias of 2 has to arrive on both sides, which needs both channels of the module.
    // The extra word "2" in the script asks for that width.
    g.Process(16);
    EXPECT_FLOAT_EQ(g.left[15], 2.0f);
    EXPECT_FLOAT_EQ(g.right[0], 2.0f);
    testing::internal::CaptureStderr();
    // The third word is the channel count. It is refused when it is not a number, when it is
    // negative, when it is the largest 32-bit integer, and when it is 4097, one above the limit.
    for (const char* bad : {"44100 1024 two p", "44100 1024 -1 p", "44100 1024 2147483647 p", "44100 1024 4097 p"})
        EXPECT_EQ(create_passthrough(bad), nullptr) << bad;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR create_passthrough"), std::string::npos);
    // Exactly 4096 channels are still accepted, which fixes the limit from below. The caller owns
    // the module it gets back and has to free it.
    t_module* widest = create_passthrough("44100 1024 4096 p");
    ASSERT_NE(widest, nullptr);
    module_free(widest);
}

}  // namespace

// The MIDI keyboards and controller sources of the analog family, added by a
// script with the catalog's default words, hear the synth's MIDI input.
TEST(LuaSynthInterface, MidiKeyboardsAndControllerSourcesHearTheSynthsInput) {
    struct Case {
        const char* type;
        float left;   // output 1 at frame 300
        float right;  // output 2 (or 0 for a source with one output)
    };
    const Case cases[] = {
        {"polyvkey", 1.0f, 1.0f},   // voice 0: gate, pitch of key 72
        {"itpolyvkey", 1.0f, 1.0f},
        {"keyboard", 1.0f, 1.0f},
        {"vkeyboard", 1.0f, 1.0f},
        {"mod_wheel", 0.3f, 0.0f},  // 300 of its 1000 ramp samples
        {"damper", 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Graph g;
        // These two sources have one output, so nothing is connected to the sink's second input
        // and the right channel is expected to stay at 0.
        const std::string two = std::string(c.type) == "mod_wheel" || std::string(c.type) == "damper"
                                    ? ""
                                    : "s.connect('m', 2, 'out', 2) ";
        ASSERT_TRUE(g.Build("return function(s) s.add('m', '" + std::string(c.type) +
                            "') s.add('out', 'test_sink') s.connect('m', 1, 'out', 1) " + two + "end"));
        // Each type gets the same three messages at frame 0: a note-on for key 72, controller 1
        // (modulation wheel) and controller 64 (damper pedal), both at full value. Each module has
        // to pick out what concerns it.
        g.midi.Add(0, 0x90, 72, 100);
        g.midi.Add(0, 0xB0, 1, 127);
        g.midi.Add(0, 0xB0, 64, 127);
        g.Process(512);
        // Frame 300 is chosen to fall inside the wheel's ramp: 300 of 1000 samples give 0.3, where
        // a jump to the target would give 1. The tolerance leaves room for rounding along the
        // ramp.
        EXPECT_NEAR(g.left[300], c.left, 1e-5f);
        EXPECT_NEAR(g.right[300], c.right, 1e-5f);
    }
}
