/*
 * Drives whole synths through Init, blocks, parameter messages and state calls, and checks what
 * arrives at the modules. A block goes through fixed stages: attaches, queued messages and
 * controllers, then chunks of at most 512 frames over the leaf modules, then the closing hook.
 * Probes log what they were given, so a test usually clears the logs that Start has already
 * filled, runs a block and compares. Inputs, queues and ports are passed as bare pointers and have
 * to live as long as the synth uses them.
 */
#include "modular/synth.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../test_modules.h"
#include "modular/audio_in_source.h"
#include "modular/gui_queue.h"
#include "modular/midi_channel_binding.h"
#include "modular/midi_event.h"
#include "modular/midi_learn.h"
#include "modular/state_text.h"
#include "modular/sync_input.h"
#include "parameters/string_parameter.h"
#include "runtime_test_support.h"

using runtime_test::Block;
using runtime_test::create_probe;
using runtime_test::Probe;
using runtime_test::ProbeModule;
using runtime_test::TestSynth;

namespace {

// One bit per attach kind, in the form the probe reads as its first construction word.
constexpr int kAcceptMidi = 1 << ATTACH_MIDI_INPUT;
constexpr int kAcceptAudioIn = 1 << ATTACH_AUDIO_INPUT;
constexpr int kAcceptOutputs = 1 << ATTACH_AUDIO_OUTPUTS;
constexpr int kAcceptSync = 1 << ATTACH_SYNC_INPUT;

// Owns its input. Declare it before the synth: locals are destroyed in reverse order, so the synth
// is gone before the input it counts uses on.
struct MidiInput {
    MidiInput() : in(midi_input_new()) {}
    ~MidiInput() { midi_input_free(in); }
    void Add(uint32_t frame, uint8_t status, uint8_t d1, uint8_t d2) {
        midi_input_add_event(in, MidiEvent{frame, status, d1, d2, 0, 0.0f}, nullptr);
    }
    t_midi_input* in;
};

// Just its address is compared. It has no channels and gives null cursors, so no module in such a
// test may read samples from it.
class SilentSource : public AudioInSource {
public:
    float* Begin() override { return nullptr; }
    void ReadStereo(float*&, float*, float*, int32_t) override {}
    void ReadMono(float*&, float*, int32_t) override {}
    void ReadStereoSample(float*&, float*, float*) override {}
    void ReadMonoSample(float*&, float*) override {}
    int32_t GetChannelCount() override { return 0; }
    float* ChannelCursor(int32_t, float*) override { return nullptr; }
    void Skip(float*&, int32_t) override {}
};

int g_container_process_calls = 0;
void CountingProcess(t_module*, int32_t) { ++g_container_process_calls; }

// Set this before Start, because the factory has no other way to receive it. The record links to
// the parameter without owning it.
StringParameter* g_text_param = nullptr;
t_module* CreateTextModule(const char* construction) noexcept {
    t_module* m = test_modules::MakeModule("text", "text");
    (void)construction;
    module_register_parameter(m, g_text_param, 0);
    return m;
}

}  // namespace

TEST(SynthProcess, BlockRunsInChunksWithMidiRelativeToEachChunk) {
    MidiInput midi;
    TestSynth synth;
    t_module* p = nullptr;
    synth.graph = [&](TestSynth& s) {
        p = s.AddModule("p", create_probe, true, std::to_string(kAcceptMidi).c_str());
        return true;
    };
    ASSERT_TRUE(synth.Start(nullptr, nullptr, midi.in));
    // The offsets count from the start of the block and fall into the first, second and third
    // chunk.
    for (uint32_t frame : {0u, 600u, 1100u}) midi.Add(frame, 0x90, 60, 100);
    // Start has already logged its own steps, which do not belong to the block.
    synth.order.clear();

    ASSERT_TRUE(Block(synth, midi.in, 1300));
    // 1300 frames are two full chunks of 512 and a rest of 276.
    EXPECT_EQ(synth.chunks, (std::vector<int32_t>{512, 512, 276}));
    std::vector<uint32_t> frames;
    for (const auto& c : Probe(p).calls) frames.push_back(c.frames);
    EXPECT_EQ(frames, (std::vector<uint32_t>{512, 512, 276}));
    // The list moves on by 512 between chunks: 600 becomes 88 in the second, and 1100 becomes 588
    // and then 76 in the third. Modules can thus compare an offset directly with the frames of
    // their call.
    EXPECT_EQ(Probe(p).chunk_events, (std::vector<std::vector<uint32_t>>{{0}, {88}, {76}}));
    // Advanced twice: after the last chunk the list stays as it was.
    ASSERT_EQ(midi.in->events.Count(), 1u);
    EXPECT_EQ(midi.in->events.Get(0).frame_offset, 76u);
    // These hooks run once per block, however many chunks it has.
    EXPECT_EQ(synth.order, (std::vector<std::string>{"pre", "controllers", "post"}));
}

TEST(SynthProcess, ZeroFramesAttachesAndStillAppliesControllers) {
    MidiInput midi;
    TestSynth synth;
    t_module* p = nullptr;
    synth.graph = [&](TestSynth& s) {
        p = s.AddModule("p", create_probe, true, std::to_string(kAcceptMidi | kAcceptOutputs).c_str());
        return true;
    };
    ASSERT_TRUE(synth.Start(nullptr, nullptr, midi.in));
    // Ties the level parameter to a controller, which the event below then moves: 0xB0 is a
    // control change on the first channel, for controller 7 with value 64.
    midi_learn_add(synth.GetModuleTable(), p, ProbeModule::kLevelId, 1, 7, 0.0f, 1.0f);
    midi.Add(0, 0xB0, 7, 64);
    // Init has attached the MIDI input once already; cleared so that only the block's attaches
    // remain.
    Probe(p).attaches.clear();
    synth.order.clear();

    ASSERT_TRUE(Block(synth, midi.in, 0));
    EXPECT_TRUE(synth.chunks.empty());
    EXPECT_TRUE(Probe(p).calls.empty());
    // Without a single chunk, modules still get this block's outputs and input, so none keeps
    // pointers from the block before.
    EXPECT_EQ(Probe(p).attaches, (std::vector<int>{ATTACH_AUDIO_OUTPUTS, ATTACH_MIDI_INPUT}));
    EXPECT_EQ(Probe(p).channels, 2);
    EXPECT_EQ(Probe(p).level.value, 64.0f);
    EXPECT_EQ(synth.order, (std::vector<std::string>{"pre", "controllers", "post"}));
}

TEST(SynthProcess, OnlyProcessableLeavesRun) {
    TestSynth synth;
    t_module *a = nullptr, *b = nullptr, *group = nullptr, *inner = nullptr;
    synth.graph = [&](TestSynth& s) {
        a = s.AddModule("a", create_probe, true, nullptr);
        b = s.AddModule("b", create_probe, true, nullptr);
        s.SetProcessable(b, false);
        group = s.AddModule("group", container_new, true, "0 0 main_synth");
        // Gives the container a process that would be noticed; it must not be called, because a
        // node with children only groups them.
        group->process = CountingProcess;
        inner = create_probe("44100 1024 inner");
        module_add_child(group, inner);
        return true;
    };
    ASSERT_TRUE(synth.Start());
    g_container_process_calls = 0;
    // 100 frames fit in one chunk, so a module that runs is called exactly once.
    Block(synth, nullptr, 100);
    EXPECT_EQ(Probe(a).calls.size(), 1u);
    EXPECT_TRUE(Probe(b).calls.empty());
    EXPECT_EQ(g_container_process_calls, 0);
    EXPECT_EQ(Probe(inner).calls.size(), 1u);  // leaves below a container run
    // Pre-order: root, a, b, group, inner.
    std::vector<t_module*> order;
    for (t_module_node* n = synth.GetModules(); n; n = n->next) order.push_back(n->module);
    EXPECT_EQ(order, (std::vector<t_module*>{synth.GetRoot(), a, b, group, inner}));
}

TEST(SynthProcess, QueueMessagesAreDispatchedByModuleId) {
    // Declared before the synth, which holds a pointer to it.
    DummySynthQueue queue;
    TestSynth synth;
    t_module* p = nullptr;
    synth.graph = [&](TestSynth& s) {
        p = s.AddModule("p", create_probe, true, nullptr);
        return true;
    };
    ASSERT_TRUE(synth.Start(nullptr, &queue));
    auto message = [](int32_t kind, uint32_t module, float value) {
        param_message m{};
        m.kind = kind;
        m.param_id = ProbeModule::kLevelId;
        m.module_id = module;
        m.value.as_float = value;
        return m;
    };
    param_message dropped = message(0, p->module_id, 3.0f);
    param_message set = message(PARAM_OLD_SCHOOL_FLOAT, p->module_id, 5.0f);
    // Nothing has id 77, so this message finds no module and is discarded without stopping the
    // ones after it.
    param_message lost = message(PARAM_OLD_SCHOOL_FLOAT, 77, 6.0f);
    param_message orphan_string{};  // owned, for a module that does not exist
    orphan_string.kind = PARAM_STRING;
    orphan_string.module_id = 77;
    orphan_string.value.as_ptr = new std::string("nobody takes me");
    // With owns set, whoever takes the message must free the string. No module takes this one, so
    // the duty falls to the synth.
    orphan_string.owns = 1;
    for (param_message* m : {&dropped, &set, &lost, &orphan_string}) queue.Push(m);

    // Messages wait in the queue until a block runs; Push by itself changes no parameter.
    Block(synth, nullptr, 16);
    EXPECT_EQ(Probe(p).level.value, 5.0f);
    EXPECT_EQ(Probe(p).changed.back(), (std::pair<int, int>{ProbeModule::kLevelId, PARAM_CHANGED_MESSAGE}));
    param_message rest{};
    EXPECT_FALSE(queue.Pop(&rest));  // drained; the orphan's string was freed (sanitizer build)
}

TEST(SynthProcess, SetParameterClearsBitThirtyOneAndReadsValuesBack) {
    TestSynth synth;
    t_module* p = nullptr;
    synth.graph = [&](TestSynth& s) {
        p = s.AddModule("p", create_probe, true, nullptr);
        return true;
    };
    ASSERT_TRUE(synth.Start());
    const uint32_t id = p->module_id;
    // The top bit is masked off before the lookup, so 600 with it set still means module 600.
    synth.SetParameterOldSchool(id | 0x80000000u, ProbeModule::kLevelId, 9.5f);
    EXPECT_EQ(Probe(p).level.value, 9.5f);
    EXPECT_EQ(synth.GetParameterValue(id, ProbeModule::kLevelId), 9.5f);
    // The integer is converted to the parameter's float, 12 to 12.0.
    synth.SetParameterOldSchoolInt(id, ProbeModule::kLevelId, 12);
    EXPECT_EQ(Probe(p).level.value, 12.0f);
    synth.SetParameterInternal(id, ProbeModule::kGainId, 0.5f);
    // A parameter with a ramp is checked by its target, since its current value may still be on
    // the way.
    EXPECT_EQ(Probe(p).gain.ramp.target, 0.5f);
    // An unknown parameter and an unknown module both answer 0, which a caller cannot tell from a
    // stored 0.
    EXPECT_EQ(synth.GetParameterValue(id, 99), 0.0f);
    EXPECT_EQ(synth.GetParameterValue(4000, ProbeModule::kLevelId), 0.0f);
}

TEST(SynthProcess, StringValuesReachStringParameters) {
    StringParameter text;
    text.Init(5, 64, "old", "caption");
    g_text_param = &text;
    TestSynth synth;
    t_module* m = nullptr;
    synth.graph = [&](TestSynth& s) {
        m = s.AddModule("text", CreateTextModule, true, nullptr);
        return true;
    };
    ASSERT_TRUE(synth.Start());
    synth.SetParameterString(m->module_id, 5, "new caption");
    ASSERT_NE(text.GetStringValue(), nullptr);
    EXPECT_EQ(*text.GetStringValue(), "new caption");
    // Released while the parameter still exists, because the module's record is linked to it; the
    // destructor's later Release finds the synth already empty.
    synth.Release();
    g_text_param = nullptr;
}

TEST(SynthState, OperationsOnMissingModulesAnswerMinusOne) {
    TestSynth synth;
    ASSERT_TRUE(synth.Start());
    std::istringstream in("x y version 1\n{\n}\n");
    std::ostringstream out;
    EXPECT_EQ(synth.LoadModuleState(7, in, true), -1);
    EXPECT_EQ(synth.SaveModuleState(7, out), -1);
    EXPECT_EQ(synth.LoadModulePart(7, in, 0), -1);
    EXPECT_EQ(synth.SaveModulePart(7, out, 0), -1);
    // A refused call must leave both streams alone: nothing written, and the input still good for
    // whoever reads it next.
    EXPECT_TRUE(out.str().empty());
    EXPECT_TRUE(in.good());
    EXPECT_EQ(synth.GetModule(4096), nullptr);
    // Id 1 is the root, so a state call on module 1 covers the whole synth.
    EXPECT_EQ(synth.GetModule(1), synth.GetRoot());
}

TEST(SynthState, LoadingModuleOneWithResetResetsEveryModule) {
    TestSynth synth("ls");
    t_module *a = nullptr, *b = nullptr;
    synth.graph = [&](TestSynth& s) {
        a = s.AddModule("a", create_probe, true, nullptr);
        b = s.AddModule("b", create_probe, true, nullptr);
        return true;
    };
    ASSERT_TRUE(synth.Start());
    std::ostringstream saved;
    synth.SetParameterOldSchool(a->module_id, ProbeModule::kLevelId, 33.0f);
    ASSERT_EQ(synth.SaveModuleState(1, saved), 0);
    // Changed after saving, so that 33 can only come back through the load.
    synth.SetParameterOldSchool(a->module_id, ProbeModule::kLevelId, 1.0f);

    std::istringstream without_reset(saved.str());
    synth.LoadModuleState(1, without_reset, false);
    // The sum is 0 only if neither module was reset, as the counters never go down.
    EXPECT_EQ(Probe(a).resets + Probe(b).resets, 0);
    EXPECT_EQ(Probe(a).level.value, 33.0f);

    // The first load used up its stream, so the same text needs a new one.
    std::istringstream with_reset(saved.str());
    EXPECT_EQ(synth.LoadModuleState(1, with_reset, true), 0);
    EXPECT_EQ(Probe(a).resets, 1);
    // Both modules are reset because module 1 stands for the whole synth, even though b's values
    // were never touched.
    EXPECT_EQ(Probe(b).resets, 1);
    // Loading another module with the flag does not reset.
    std::istringstream one("probe a version 1\n{\n}\n");
    synth.LoadModuleState(a->module_id, one, true);
    EXPECT_EQ(Probe(a).resets, 1);
}

TEST(SynthState, ResetClearsTheWiresThenResetsEveryModule) {
    TestSynth synth;
    t_module *src = nullptr, *dst = nullptr;
    synth.graph = [&](TestSynth& s) {
        src = s.AddModule("src", create_probe, true, nullptr);
        dst = s.AddModule("dst", create_probe, true, nullptr);
        // A failed connection makes the graph, and with it Start, fail, so the test stops before
        // it reads a wire that was never joined.
        return s.Connect("src", 1, "dst", 1, false) == 1;
    };
    ASSERT_TRUE(synth.Start());
    Probe(src).output_value = 3.0f;
    Block(synth, nullptr, 8);
    // dst's input is src's output buffer, so this pointer shows what src wrote.
    float* wire = module_input_buffer(dst, 1);
    // Proves the wire held a signal before the reset; otherwise the 0 below would prove nothing.
    ASSERT_EQ(wire[7], 3.0f);
    synth.Reset();
    EXPECT_EQ(wire[7], 0.0f);
    EXPECT_EQ(Probe(src).resets, 1);
    EXPECT_EQ(Probe(dst).resets, 1);
}

TEST(SynthState, SkeletonListsSavedModulesOnly) {
    t_module* root = container_new("44100 1024 0 0 main_synth ls");
    // The tree is built by hand, without a synth, so the flag that marks a record for saving has
    // to be set here.
    root->saved = 1;
    t_module* g1 = test_modules::MakeModule("gain", "g1");
    module_set_version(g1, 2);
    t_module* hidden = test_modules::MakeModule("gain", "hidden");
    hidden->saved = 0;
    module_add_child(root, g1);
    module_add_child(root, hidden);
    std::ostringstream out;
    Synth::WriteSkeleton(root, out);
    // Each entry is a type key, a name and a version with a braced body, nested as the tree is.
    // The hidden module leaves no trace, not even an empty body.
    EXPECT_EQ(out.str(), "main_synth ls version 1 {\ngain g1 version 2 {\n}\n}\n");

    // A saved record without a name still gives a line that reads back.
    t_module* unnamed = test_modules::MakeModule("gain", "x");
    // The header is a row of words, so a name left out would make "version" read as the name; the
    // dash keeps the place.
    module_set_instance_name(unnamed, nullptr);
    module_add_child(root, unnamed);
    std::ostringstream again;
    Synth::WriteSkeleton(root, again);
    EXPECT_EQ(again.str(), "main_synth ls version 1 {\ngain g1 version 2 {\n}\ngain - version 1 {\n}\n}\n");
    module_free(root);
}

TEST(SynthInit, AttachListsAndSyncInput) {
    MidiInput midi;
    CSyncInputPort sync;
    SilentSource source;
    TestSynth synth;
    t_module *all = nullptr, *none = nullptr;
    synth.graph = [&](TestSynth& s) {
        const int mask = kAcceptMidi | kAcceptAudioIn | kAcceptOutputs | kAcceptSync;
        all = s.AddModule("all", create_probe, true, std::to_string(mask).c_str());
        none = s.AddModule("none", create_probe, true, nullptr);
        return true;
    };
    // The input may hold uses of its own, so the check below looks at the change and not at a
    // fixed count.
    const uint32_t omni_users = midi.in->users[kMidiOmniTracker];
    ASSERT_TRUE(synth.Start(nullptr, nullptr, midi.in, 44100, &sync));
    // Answer 17 for kind 0: one more use of the omni tracker.
    EXPECT_EQ(midi.in->users[kMidiOmniTracker], omni_users + 1);
    // Init attaches just the lasting inputs, MIDI and then sync. Outputs and audio source belong
    // to a block and come with each one.
    EXPECT_EQ(Probe(all).attaches, (std::vector<int>{ATTACH_MIDI_INPUT, ATTACH_SYNC_INPUT}));
    EXPECT_EQ(Probe(all).midi, midi.in);

    Probe(all).attaches.clear();
    float left[4], right[4], third[4];
    float* outputs[3] = {left, right, third};
    synth.Process(midi.in, outputs, 4, &source, 3);
    // The order within a block is outputs, audio source, MIDI; sync is not sent again.
    EXPECT_EQ(Probe(all).attaches,
              (std::vector<int>{ATTACH_AUDIO_OUTPUTS, ATTACH_AUDIO_INPUT, ATTACH_MIDI_INPUT}));
    EXPECT_EQ(Probe(all).outputs, outputs);
    EXPECT_EQ(Probe(all).channels, 3);
    EXPECT_EQ(Probe(all).source, &source);
    Probe(all).attaches.clear();
    // No source: kind 2 with none, so that no module keeps the last block's,
    // which lived only for that block.
    synth.ProcessStereo(midi.in, outputs, 4, nullptr);
    EXPECT_EQ(Probe(all).attaches,
              (std::vector<int>{ATTACH_AUDIO_OUTPUTS, ATTACH_AUDIO_INPUT, ATTACH_MIDI_INPUT}));
    EXPECT_EQ(Probe(all).source, nullptr);
    // ProcessStereo announces two channels, though the array passed has three.
    EXPECT_EQ(Probe(all).channels, 2);
    // Its mask is empty, so it is asked what it accepts and then left alone; the probe logs even
    // attaches it refuses, so an empty log means that none was tried.
    EXPECT_TRUE(Probe(none).attaches.empty());

    CSyncInputPort other;
    // Reaches the modules at once, without waiting for a block.
    synth.AttachSyncInput(&other);
    EXPECT_EQ(Probe(all).attaches.back(), ATTACH_SYNC_INPUT);
}

namespace {
std::vector<t_midi_input*> g_plain_attaches;
void PlainMidiAttach(t_module*, t_midi_input* input) { g_plain_attaches.push_back(input); }
}  // namespace

// A record with the plain MIDI attach gets every block's attach through it;
// the others (and the other kinds) keep the variadic call.
TEST(SynthMidi, TheBlockMidiAttachTakesTheRecordsPlainCall) {
    MidiInput midi;
    TestSynth synth;
    t_module *plain = nullptr, *variadic = nullptr;
    synth.graph = [&](TestSynth& s) {
        plain = s.AddModule("plain", create_probe, true, std::to_string(kAcceptMidi | kAcceptOutputs).c_str());
        // Replaced inside the graph, before Init sends its first attach. The record's accept
        // answer is unchanged, so it still counts as a MIDI user.
        plain->attach_midi = PlainMidiAttach;
        variadic = s.AddModule("variadic", create_probe, true, std::to_string(kAcceptMidi).c_str());
        // With no plain call on the record, the synth has to fall back to the variadic one.
        variadic->attach_midi = nullptr;
        return true;
    };
    ASSERT_TRUE(synth.Start(nullptr, nullptr, midi.in));
    g_plain_attaches.clear();
    Probe(plain).attaches.clear();
    Probe(variadic).attaches.clear();
    Block(synth, midi.in, 16);
    // A block without input is announced as well, so that modules drop the pointer they got in the
    // block before.
    Block(synth, nullptr, 16);
    EXPECT_EQ(g_plain_attaches, (std::vector<t_midi_input*>{midi.in, nullptr}));
    // Replacing one plain call affects that kind alone: outputs still arrive in the probe, MIDI no
    // longer does.
    EXPECT_EQ(Probe(plain).attaches, (std::vector<int>{ATTACH_AUDIO_OUTPUTS, ATTACH_AUDIO_OUTPUTS}));
    EXPECT_EQ(Probe(variadic).attaches, (std::vector<int>{ATTACH_MIDI_INPUT, ATTACH_MIDI_INPUT}));
    EXPECT_EQ(Probe(variadic).midi, nullptr);
    EXPECT_EQ(Probe(variadic).midi_frame, 0);
}

namespace {
struct PlainOutputAttach {
    float** channels = nullptr;
    // Starts at -1, which no block would report, so a count that was never delivered stands out.
    int32_t count = -1;
    int calls = 0;
};
PlainOutputAttach g_plain_outputs;
void TakePlainOutputs(t_module*, float** channels, int32_t count) {
    // The right side is built in full before the assignment, so the old call count is read before
    // it is overwritten.
    g_plain_outputs = {channels, count, g_plain_outputs.calls + 1};
}
}  // namespace

// The same for the block's audio output attach: a record with the plain call
// gets the host buffers and channel count through it, the others through the
// variadic call.
TEST(SynthInit, TheBlockOutputAttachTakesTheRecordsPlainCall) {
    TestSynth synth;
    t_module *plain = nullptr, *variadic = nullptr;
    synth.graph = [&](TestSynth& s) {
        plain = s.AddModule("plain", create_probe, true, std::to_string(kAcceptOutputs).c_str());
        plain->attach_outputs = TakePlainOutputs;
        variadic = s.AddModule("variadic", create_probe, true, std::to_string(kAcceptOutputs).c_str());
        return true;
    };
    ASSERT_TRUE(synth.Start(nullptr, nullptr, nullptr));
    g_plain_outputs = {};
    Probe(plain).attaches.clear();
    Probe(variadic).attaches.clear();
    float left[4], right[4], third[4];
    float* outputs[3] = {left, right, third};
    // The channel count is the last argument and must match the array; ProcessStereo below takes
    // none and stands for two.
    synth.Process(nullptr, outputs, 4, nullptr, 3);
    EXPECT_EQ(g_plain_outputs.channels, outputs);
    EXPECT_EQ(g_plain_outputs.count, 3);
    synth.ProcessStereo(nullptr, outputs, 4, nullptr);
    EXPECT_EQ(g_plain_outputs.calls, 2);
    EXPECT_EQ(g_plain_outputs.count, 2);
    // An empty log means that the plain call replaced the variadic one instead of coming on top of
    // it.
    EXPECT_TRUE(Probe(plain).attaches.empty());
    EXPECT_EQ(Probe(variadic).attaches, (std::vector<int>{ATTACH_AUDIO_OUTPUTS, ATTACH_AUDIO_OUTPUTS}));
    EXPECT_EQ(Probe(variadic).outputs, outputs);
    EXPECT_EQ(Probe(variadic).channels, 2);
}

namespace {
t_module* CreateBindingRecord(const char*) noexcept {
    // The record is allocated with room for the binding, which is then constructed in place. This
    // has to happen before the install, so that the callbacks find a live object.
    t_module* m = module_alloc(sizeof(MidiChannelBinding));
    module_init(m, 0, 0);
    new (module_state(m)) MidiChannelBinding{};  // follows the input
    midi_channel_binding_install(m);
    module_set_type_key(m, "binding");
    module_set_instance_name(m, "binding");
    return m;
}
}  // namespace

// A record that moves its channel releases the use counted for it: also when
// the graph got its input only after Init, or lost it for a while.
TEST(SynthMidi, AChannelBindingMovesOnlyTheUseCountedForIt) {
    struct Case {
        const char* what;
        bool input_at_init;
        bool block_without_input;
    };
    for (const Case& c : {Case{"input at init", true, false}, Case{"input after init", false, false},
                          Case{"input missing for a block", true, true}}) {
        SCOPED_TRACE(c.what);
        // A new input for each case, since the counts at the end are absolute.
        MidiInput midi;
        midi_input_set_omni(midi.in, true);  // the record follows the input: it reads the omni tracker
        TestSynth synth;
        t_module* record = nullptr;
        synth.graph = [&](TestSynth& s) {
            record = s.AddModule("binding", CreateBindingRecord, true, nullptr);
            return true;
        };
        ASSERT_TRUE(synth.Start(nullptr, nullptr, c.input_at_init ? midi.in : nullptr));
        // In the second case this block brings the first input the synth sees, so the record's use
        // has to be counted here and not in Init.
        Block(synth, midi.in, 16);
        // Taking the input away and giving it back must leave one counted use, neither two nor
        // none.
        if (c.block_without_input) Block(synth, nullptr, 16);
        Block(synth, midi.in, 16);
        ASSERT_EQ(record->aux_query_2(record), 17);
        // Channels count from 1 and the arrays from 0, so channel 6 is entry 5. The omni tracker
        // has two uses before this, the input's and the record's. The move takes one away and adds
        // one to entry 5. Had the use never been counted, the input's own would be released and
        // the tracker lost; had it been counted twice, one would stay behind.
        record->aux_query_1(record, 6);
        // The input's own trackers keep their uses; the record's one moved to channel 6.
        EXPECT_EQ(midi.in->users[0], 1u);
        EXPECT_NE(midi.in->trackers[0], nullptr);
        EXPECT_EQ(midi.in->users[kMidiOmniTracker], 1u);
        EXPECT_NE(midi.in->trackers[kMidiOmniTracker], nullptr);
        EXPECT_EQ(midi.in->users[5], 1u);
        synth.Release();
    }
}

TEST(SynthInit, FailedGraphFailsInit) {
    TestSynth synth;
    synth.graph = [](TestSynth& s) {
        s.AddModule("a", create_probe, true, nullptr);  // freed with the failed graph
        return false;
    };
    // Captured to keep the failure message out of the test output; its wording is not checked.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(synth.Start());
    testing::internal::GetCapturedStderr();
    // A failed Init leaves an empty synth, not half a tree, and lookups on it answer null. The
    // destructor runs Release on it all the same.
    EXPECT_EQ(synth.GetModules(), nullptr);
    EXPECT_EQ(synth.GetModuleTable(), nullptr);
    EXPECT_EQ(synth.GetRoot(), nullptr);
    EXPECT_EQ(synth.FindModule("a"), nullptr);
}
