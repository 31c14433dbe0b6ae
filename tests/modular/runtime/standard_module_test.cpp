/*
 * Checks the layer between a C-style module record and its C++ object: how a block is cut at gate
 * edges, how a construction text becomes a module, how record callbacks reach the object, and what
 * the helper services do. Segment tests write a gate into the source's output wire, call the
 * record's process and compare the logged {frames, offset} pairs. Factory tests mostly work on a
 * lone record, which they free themselves because no synth owns it.
 */
#include "modular/standard_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "../test_modules.h"
#include "modular/state_text.h"
#include "modular/time_saver.h"
#include "modular/wires.h"
#include "parameters/string_parameter.h"
#include "runtime_test_support.h"

using runtime_test::create_probe;
using runtime_test::Probe;
using runtime_test::ProbeModule;
using Call = ProbeModule::Call;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A probe whose input 1 is fed by a plain source record, in a bound tree,
// with a pool of `frames` frames.
struct GateRig {
    // The default words give mask 0 and gate input 1, the input the source feeds.
    explicit GateRig(int32_t frames, const char* probe_text = "44100 1024 0 1 p") {
        root = container_new("44100 1024 0 0 main_synth root");
        source = module_alloc(0);
        module_init(source, 0, 1);
        probe = create_probe(probe_text);
        module_add_child(root, source);
        module_add_child(root, probe);
        // Connected before the buffers are bound, so that binding sees the finished wiring and
        // gives input 1 the source's output.
        connect_ports(source, 1, probe, 1);
        pool = buffer_pool_new(frames);
        module_tree_bind_buffers(pool, root);
    }
    ~GateRig() {
        // One call frees the whole tree, since the root owns both children. The pool goes last
        // because the records point into it.
        module_free(root);
        buffer_pool_free(pool);
    }
    // The list must not be longer than the pool's frames; frames after its end keep what they
    // held.
    void SetGate(const std::vector<float>& gate) {
        float* g = module_output_buffer(source, 1);
        for (size_t i = 0; i < gate.size(); ++i) g[i] = gate[i];
    }
    ProbeModule& object() { return Probe(probe); }

    t_module* root;
    t_module* source;
    t_module* probe;
    t_buffer_pool* pool;
};

// Null except while the destroy test runs; the module checks it before each entry.
std::vector<std::string>* g_lifecycle = nullptr;

class LifecycleModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "lifecycle";
    static constexpr int32_t kInputs = 0;
    static constexpr int32_t kOutputs = 0;
    ~LifecycleModule() override {
        if (g_lifecycle) g_lifecycle->push_back("destructor");
    }
    void BeforeDestroy() override {
        if (g_lifecycle) g_lifecycle->push_back("before destroy");
    }
    void Process(uint32_t) override {}
};

// Ports from its construction words: "rate block inputs outputs name".
class PortsModule : public StandardModule {
public:
    // The factory takes the port counts from the text, but Declare is given the same words again.
    // Unless they are skipped, "3 2 router" would yield the name "3".
    void Declare(std::istream& in) override {
        int discard = 0;
        in >> discard >> discard;
    }
    void Process(uint32_t) override {}
};

class ThrowingDeclare : public StandardModule {
public:
    void Declare(std::istream&) override { throw std::runtime_error("bad"); }
    void Process(uint32_t) override {}
};

}  // namespace

TEST(StandardModuleSegments, BlockIsSplitAtGateEdges) {
    struct Case {
        const char* what;
        std::vector<float> gate;
        std::vector<Call> calls;
    };
    // A segment starts where the gate crosses 0.5. In the first case frames 1 and 3 are crossings,
    // which gives lengths 1, 2 and 2 at offsets 0, 1 and 3. A NaN is not below 0.5, so after a low
    // frame it opens a segment; as the previous value it is neither low nor high, so the frame
    // after it opens none. In the last case frame 2 therefore stays with frame 1, and the real
    // rise at frame 3 cuts.
    const std::vector<Case> cases = {
        {"rise and fall", {0.2f, 0.7f, 0.7f, 0.3f, 0.3f}, {{1, 0}, {2, 1}, {2, 3}}},
        {"0.5 counts as high", {0.4f, 0.5f}, {{1, 0}, {1, 1}}},
        {"0.5 to below is a fall", {0.5f, 0.49f, 0.49f}, {{1, 0}, {2, 1}}},
        {"one side only", {0.9f, 0.8f, 1.0f, 0.6f}, {{4, 0}}},
        {"frame 0 never starts a segment", {0.9f, 0.9f}, {{2, 0}}},
        {"NaN after low starts one, after NaN none", {0.2f, kNaN, 0.2f, 0.2f}, {{1, 0}, {3, 1}}},
        {"NaN then a rise", {0.2f, kNaN, 0.2f, 0.9f}, {{1, 0}, {2, 1}, {1, 3}}},
    };
    for (const Case& c : cases) {
        // A new rig for each case, so that the call log starts empty.
        GateRig rig(512);
        rig.SetGate(c.gate);
        rig.probe->process(rig.probe, static_cast<int32_t>(c.gate.size()));
        EXPECT_EQ(rig.object().calls, c.calls) << c.what;
        // The offset is left at the end of the block, not put back to 0.
        EXPECT_EQ(rig.object().GetSegmentOffset(), c.gate.size()) << c.what;
    }
}

TEST(StandardModuleSegments, ZeroFramesAndUnconnectedGateGiveOneCall) {
    GateRig rig(512);
    // Even with a gate, zero frames still reach the module, as one empty call.
    rig.probe->process(rig.probe, 0);
    EXPECT_EQ(rig.object().calls, (std::vector<Call>{{0, 0}}));

    // Gate on input 2, which nothing feeds: the silent buffer never splits.
    GateRig unfed(512, "44100 1024 0 2 p");
    // Input 1 crosses three times, but the gate is input 2, so none of them counts.
    unfed.SetGate({0.0f, 1.0f, 0.0f, 1.0f});
    unfed.probe->process(unfed.probe, 4);
    EXPECT_EQ(unfed.object().calls, (std::vector<Call>{{4, 0}}));

    // Without a gate input the whole block goes in one call, even with 0 frames.
    GateRig plain(512, "44100 1024 0 0 p");
    plain.probe->process(plain.probe, 0);
    EXPECT_EQ(plain.object().calls, (std::vector<Call>{{0, 0}}));
}

TEST(StandardModuleSegments, EveryCrossingIsHonouredWithoutOverrunningTheTable) {
    // A gate that toggles every frame: one segment per frame, far more than
    // the 258 a fixed table of segment lengths would hold.
    for (int32_t frames : {512, 2000}) {
        GateRig rig(frames);
        std::vector<float> gate(static_cast<size_t>(frames));
        // Odd frames are high. With 512 frames that makes 511 crossings, and the segment that
        // opens the block brings the count to 512.
        for (size_t i = 0; i < gate.size(); ++i) gate[i] = (i & 1) ? 1.0f : 0.0f;
        rig.SetGate(gate);
        rig.probe->process(rig.probe, frames);
        const std::vector<Call>& calls = rig.object().calls;
        // Stops the test on a wrong count, because the loop's checks would then say little; the
        // check inside stops at the first wrong segment for the same reason, instead of failing up
        // to 2000 times.
        ASSERT_EQ(calls.size(), static_cast<size_t>(frames));
        for (size_t i = 0; i < calls.size(); ++i) {
            ASSERT_EQ(calls[i], (Call{1, static_cast<uint32_t>(i)})) << "frames " << frames;
        }
        EXPECT_EQ(rig.object().GetSegmentOffset(), static_cast<uint32_t>(frames));
    }
}

TEST(StandardModuleSegments, InputsAndOutputsFollowTheSegmentButEventsStayWhole) {
    GateRig rig(512);
    rig.SetGate({0.0f, 0.0f, 1.0f, 1.0f});
    ProbeModule& p = rig.object();
    // Taken from the record, so these point at frame 0 whatever the object's segment offset is.
    float* whole_in = module_input_buffer(rig.probe, 1);
    float* whole_out = module_output_buffer(rig.probe, 1);
    p.output_value = 3.0f;
    rig.probe->process(rig.probe, 4);
    ASSERT_EQ(p.calls, (std::vector<Call>{{2, 0}, {2, 2}}));
    // GetInput adds the current offset to the wire's start, so a pointer from it must not be kept
    // from one segment to the next.
    EXPECT_EQ(p.GetInput(1), whole_in + 4);  // after the block: offset 4
    // Both calls wrote from index 0 of their own pointer; all four frames being filled shows that
    // the second one began at frame 2.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(whole_out[i], 3.0f);
    // Ports count from 1 and the probe has two inputs and one output, so input 3 and output 0 do
    // not exist and give null.
    EXPECT_EQ(p.GetInput(3), nullptr);
    EXPECT_EQ(p.GetOutput(0), nullptr);
    // The event list is the record's own, not shifted by the offset of 4.
    EXPECT_EQ(p.GetInputEvents(1), module_input_events(rig.probe, 1));
}

TEST(StandardModuleSegments, IdlePathRunsIdleProcessUntilSwitchedOff) {
    GateRig rig(512);
    ProbeModule& p = rig.object();
    p.EnableIdleProcessing(true);
    // Idle processing is on exactly when the record carries this hook; the end of the test sees it
    // removed.
    EXPECT_EQ(rig.probe->idle_process, standard_module_idle_hook);

    // The record's process always runs Process.
    rig.SetGate({0.0f, 1.0f, 0.0f});
    // Frames 1 and 2 are both crossings, hence three calls of one frame.
    rig.probe->process(rig.probe, 3);
    EXPECT_EQ(p.calls.size(), 3u);
    EXPECT_TRUE(p.idle_calls.empty());

    // idle_process runs IdleProcess; switching off in the first segment makes
    // the rest of the same block run Process.
    p.calls.clear();
    p.switch_off_idle_in_idle = true;
    // The choice between the two paths is made again for each segment. The first goes to
    // IdleProcess, which switches itself off, and the other two go to Process at offsets 1 and 2,
    // so no frame is lost or run twice.
    rig.probe->idle_process(rig.probe, 3);
    EXPECT_EQ(p.idle_calls, (std::vector<Call>{{1, 0}}));
    EXPECT_EQ(p.calls, (std::vector<Call>{{1, 1}, {1, 2}}));
    EXPECT_EQ(rig.probe->idle_process, nullptr);
}

TEST(StandardModuleFactory, ConstructionTextGivesRateAndName) {
    struct Case {
        const char* text;
        int rate;
        const char* name;
    };
    // Any run of blanks separates words, the name may be missing, and words after the name are
    // ignored. In the third text "keys" is the name and "extra" goes unused.
    for (const Case& c : {Case{"44100 1024 piano", 44100, "piano"}, Case{"48000 1024", 48000, ""},
                          Case{"  96000\t512   keys  extra", 96000, "keys"}}) {
        t_module* m = create_mono_time_saver(c.text);
        ASSERT_NE(m, nullptr) << c.text;
        EXPECT_EQ(standard_module_of(m)->GetSampleRate(), c.rate) << c.text;
        EXPECT_STREQ(m->instance_name, c.name) << c.text;
        EXPECT_STREQ(m->type_key, "mono_time_saver");
        EXPECT_EQ(m->n_inputs, 4);
        EXPECT_EQ(m->n_outputs, 0);
        EXPECT_EQ(m->module_id, 0u);  // set by the synth that adds it
        EXPECT_EQ(m->gui_writer, nullptr);
        EXPECT_EQ(m->time_saver, nullptr);
        module_free(m);
    }
    // Declare reads its own words before the name.
    t_module* m = create_probe("44100 1024 5 1 keys");
    EXPECT_EQ(Probe(m).accept_mask, 5);
    EXPECT_EQ(Probe(m).gate, 1);
    EXPECT_STREQ(m->instance_name, "keys");
    module_free(m);
}

TEST(StandardModuleFactory, MalformedTextsAreRefused) {
    // The texts fail in turn for having no words, no number, no block size, a rate that is no
    // number, a rate of zero, a negative one, and one too large for an int.
    for (const char* text : {"", "piano", "44100", "abc 1024 x", "0 1024 x", "-44100 1024 x", "99999999999 1024 x"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(create_probe(text), nullptr) << text;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR StandardModule factory probe"), std::string::npos)
            << text;
    }
    EXPECT_EQ(create_probe(nullptr), nullptr);
    testing::internal::CaptureStderr();
    // The exception must end inside the factory: create_probe and its like are noexcept, so one
    // that escaped would end the program. Key and port counts are passed here because the class
    // declares none.
    EXPECT_EQ(create_standard_module<ThrowingDeclare>("44100 1024 x", "throwing", 1, 1), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("declaration failed"), std::string::npos);
}

TEST(StandardModuleFactory, RecordCallbacksForwardToTheObject) {
    t_module* m = create_probe("44100 1024 2 0 p");
    ProbeModule& p = Probe(m);
    // The next lines compare the callbacks by address, so a record wired to another function with
    // the same effect would fail too.
    EXPECT_EQ(m->reset, module_reset_thunk);
    EXPECT_EQ(m->parameter_changed, module_parameter_changed_thunk);
    EXPECT_EQ(m->destroy, module_destroy_thunk);
    EXPECT_EQ(m->attach, module_message_thunk);
    EXPECT_EQ(m->attach_midi, module_attach_midi_thunk);
    EXPECT_EQ(m->accepts, module_accepts_thunk);
    EXPECT_EQ(m->load_state, module_load_thunk);
    EXPECT_EQ(m->notify, module_text_message_thunk);
    EXPECT_EQ(m->idle_process, nullptr);
    EXPECT_EQ(m->set_parameter, module_default_set_parameter);

    // Registration told ParameterChanged with cause 0, once per parameter.
    EXPECT_EQ(p.changed, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}}));
    param_message msg{};
    // The message carries the id and a float. The object hears of it with cause 2, which keeps a
    // message apart from the cause 0 of registration.
    msg.kind = PARAM_OLD_SCHOOL_FLOAT;
    msg.param_id = ProbeModule::kLevelId;
    msg.value.as_float = 12.0f;
    m->set_parameter(m, &msg);
    EXPECT_EQ(p.changed.back(), (std::pair<int, int>{2, 2}));

    // Attach: true gives 1, refusal 0; the payload is read in order.
    int marker = 0;
    // The mask is 2, so bit 17 is missing and the answer is 0, though the probe has stored the
    // pointer. The argument goes through an ellipsis and must have the very type the receiver
    // reads, hence the cast to intptr_t.
    EXPECT_EQ(m->attach(m, ATTACH_POINTER, reinterpret_cast<intptr_t>(&marker)), 0);
    EXPECT_EQ(p.pointer, &marker);
    // 131072 is 1 << 17, the bit for that kind.
    t_module* taker = create_probe("44100 1024 131072 0 t");  // accepts kind 17
    EXPECT_EQ(taker->attach(taker, ATTACH_POINTER, reinterpret_cast<intptr_t>(&marker)), 1);
    EXPECT_EQ(taker->accepts(taker, ATTACH_POINTER), 1);
    EXPECT_EQ(taker->accepts(taker, ATTACH_SYNC_INPUT), 0);
    module_free(taker);

    m->process(m, 8);
    EXPECT_EQ(p.calls, (std::vector<ProbeModule::Call>{{8, 0}}));
    m->reset(m);
    EXPECT_EQ(p.resets, 1);
    m->notify(m, "synth_created", 0);
    EXPECT_EQ(p.events.back(), "notify synth_created unbound");

    // load_state: the default loader reads the parameters, then StateLoaded.
    p.changed.clear();
    // The text starts inside the braces: the loader is handed the body and reads up to the closing
    // one.
    std::istringstream text("  gain 5\n  level 7\n}\n");
    EXPECT_EQ(m->load_state(m, text), 0);
    // A loaded value sets the target of a parameter with a ramp, while the plain one takes it
    // directly as its value.
    EXPECT_EQ(p.gain.ramp.target, 5.0f);
    EXPECT_EQ(p.level.value, 7.0f);
    EXPECT_EQ(p.events.back(), "loaded ordinary_load=1");
    module_free(m);
}

namespace {
std::vector<std::pair<t_midi_input*, intptr_t>> g_replaced_attaches;
// Both arguments are fetched before the kind is looked at, so this stands in only for calls that
// pass two intptr_t words after the kind.
int32_t ReplacedAttach(t_module*, int32_t kind, ...) {
    va_list list;
    va_start(list, kind);
    auto* input = reinterpret_cast<t_midi_input*>(va_arg(list, intptr_t));
    const intptr_t frame = va_arg(list, intptr_t);
    va_end(list);
    if (kind == ATTACH_MIDI_INPUT) g_replaced_attaches.emplace_back(input, frame);
    return 1;
}
}  // namespace

// The plain MIDI attach hands Attach what the variadic one does (kind 0, the
// input, frame 0), and goes to an attach the record took after it was made.
TEST(StandardModuleFactory, ThePlainMidiAttachIsTheVariadicOne) {
    t_midi_input* input = midi_input_new();
    t_module* m = create_probe("44100 1024 1 0 p");
    ProbeModule& p = Probe(m);
    m->attach_midi(m, input);
    EXPECT_EQ(p.attaches, std::vector<int>{ATTACH_MIDI_INPUT});
    EXPECT_EQ(p.midi, input);
    EXPECT_EQ(p.midi_frame, 0);
    // A null input is handed on like any other, which is how a module lets go of the last one.
    m->attach_midi(m, nullptr);
    EXPECT_EQ(p.midi, nullptr);

    g_replaced_attaches.clear();
    // The plain call looks up attach when it runs, so a replacement made now takes effect. The
    // object's own log staying at two entries shows that it was bypassed.
    m->attach = ReplacedAttach;
    m->attach_midi(m, input);
    EXPECT_EQ(p.attaches.size(), 2u);
    EXPECT_EQ(g_replaced_attaches, (std::vector<std::pair<t_midi_input*, intptr_t>>{{input, 0}}));
    m->attach = module_message_thunk;
    module_free(m);
    midi_input_free(input);
}

TEST(StandardModuleFactory, DestroyRunsBeforeDestroyThenTheDestructor) {
    std::vector<std::string> log;
    g_lifecycle = &log;
    module_free(create_standard_module<LifecycleModule>("44100 1024 x"));
    // The log is a local, so the global must stop pointing at it before the test returns.
    g_lifecycle = nullptr;
    EXPECT_EQ(log, (std::vector<std::string>{"before destroy", "destructor"}));
}

TEST(StandardModuleFactory, PortCountsFromConstructionWords) {
    t_module* m = create_standard_module_ports_from_text<PortsModule>("44100 1024 3 2 router", "router");
    // Stops here on null, because the lines below read the record.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->n_inputs, 3);
    EXPECT_EQ(m->n_outputs, 2);
    EXPECT_STREQ(m->instance_name, "router");  // Declare read the counts again
    module_free(m);

    // Refused for a negative input count, for more outputs than the factory allows, and for a rate
    // that is no number.
    for (const char* text : {"44100 1024 -1 2 r", "44100 1024 2 5000 r", "x 1024 1 1 r"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(create_standard_module_ports_from_text<PortsModule>(text, "router"), nullptr) << text;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR"), std::string::npos);
    }
}

TEST(StandardModuleServices, InertWithoutAHostRecord) {
    // Built directly and not by the factory, so there is no record behind it. Each service has to
    // check for that: setters do nothing, so the version stays 0 after SetVersion(4), and getters
    // answer null, false, 0 or the default rate.
    ProbeModule p;
    DirectParameter d;
    d.id = 3;
    p.RegisterParameter(&d, 0);
    p.EnableIdleProcessing(true);
    p.SetVersion(4);
    p.PostFloat(1, 1.0f);
    EXPECT_EQ(p.GetSmoothVarCount(), 0u);
    EXPECT_EQ(p.GetVersion(), 0);
    EXPECT_EQ(p.GetInput(1), nullptr);
    EXPECT_EQ(p.GetOutputEvents(1), nullptr);
    EXPECT_FALSE(p.IsInputConnected(1));
    EXPECT_EQ(p.GetHostModule(), nullptr);
    EXPECT_EQ(p.GetSampleRate(), 44100);
}

TEST(StandardModuleServices, ResetSnapsEveryCollectedRamp) {
    t_module* m = create_probe("44100 1024 p");
    ProbeModule& p = Probe(m);
    EXPECT_EQ(p.GetSmoothVarCount(), 1u);  // gain has a ramp, level none
    // Registering again keeps one link but collects the ramp twice.
    p.RegisterParameter(&p.gain, 0);
    EXPECT_EQ(m->params->count, 2u);
    EXPECT_EQ(p.GetSmoothVarCount(), 2u);
    // A ramp under way from 1 to 9: 16 steps of 0.5 make up the difference of 8. Reset jumps to
    // the target and leaves no steps, but keeps the length for the next ramp. Being snapped twice
    // changes nothing, as the second time finds it at its target.
    p.gain.ramp = t_smooth_var{1.0f, 9.0f, 0.5f, 16, 16};
    m->reset(m);
    EXPECT_EQ(p.gain.ramp.current, 9.0f);
    EXPECT_EQ(p.gain.ramp.remaining, 0);
    EXPECT_EQ(p.gain.ramp.length, 16);
    module_free(m);
}

TEST(StandardModuleServices, PostsGoToTheGuiWriter) {
    test_modules::RecordingWriter writer;
    t_module* m = create_probe("44100 1024 p");
    ProbeModule& p = Probe(m);
    // The writer is looked up at each post, so the one set on the next line is picked up without
    // registering anything again.
    p.PostFloat(9, 1.5f);  // no writer yet: nothing
    m->gui_writer = &writer;
    m->module_id = 612;
    p.gain.ramp.Jump(0.25f);
    p.PostParameter(&p.gain);
    p.PostFloat(9, 1.5f);
    StringParameter s;
    p.PostParameter(&s);  // string parameters post nothing
    // Two messages from four posts: the one made without a writer and the string parameter's are
    // missing.
    ASSERT_EQ(writer.messages.size(), 2u);
    EXPECT_EQ(writer.messages[0].kind, PARAM_OLD_SCHOOL_FLOAT);
    EXPECT_EQ(writer.messages[0].param_id, ProbeModule::kGainId);
    EXPECT_EQ(writer.messages[0].module_id, 612u);
    EXPECT_EQ(writer.messages[0].value.as_float, 0.25f);  // the internal value
    EXPECT_EQ(writer.messages[1].param_id, 9);
    EXPECT_EQ(writer.messages[1].value.as_float, 1.5f);

    p.SetVersion(3);
    EXPECT_EQ(p.GetVersion(), 3);
    EXPECT_EQ(m->loaded_version, 3);
    p.SetAllPortsEvents();
    // The arrays count from 0, so port 1 is entry 0; this covers all three ports of the probe.
    EXPECT_TRUE(m->inputs[0]->is_event && m->inputs[1]->is_event && m->outputs[0]->is_event);
    module_free(m);
}

TEST(StandardModuleServices, AttachArgumentsOverAnArrayStopAtItsEnd) {
    // Reads past the two given words answer 0 or null, so a receiver that asks for too much gets
    // nothing instead of whatever lies behind the array.
    const intptr_t values[] = {7, 9};
    AttachArguments args(values, 2);
    EXPECT_EQ(args.NextInteger(), 7);
    EXPECT_EQ(args.NextInteger(), 9);
    EXPECT_EQ(args.NextInteger(), 0);
    EXPECT_EQ(args.NextPointer(), nullptr);
}
