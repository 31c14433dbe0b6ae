// The sub-synth module over a recording nested interface: what it feeds the
// nested synth, how its volume fades and bypasses, and how parameters and
// output values cross.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lua/lua_synth_module.h"
#include "modular/midi_event.h"
#include "modular/module.h"
#include "modular/param_message.h"
#include "modular/sync_input.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"

namespace {

// A block is longer than a 100-sample ramp, so one Run shows a whole fade and what follows:
// samples 0 to 99 ramp and 100 to 511 are at rest.
constexpr int kFrames = 512;
constexpr int kRate = 1000;  // volume ramps of 100 samples

// A nested synth that writes a constant to its outputs and records every call.
class RecordingSynth : public QvnDSPInterface {
public:
    bool Initialize(float) override { return true; }
    void Terminate() override {}
    size_t GetParameterCount() override { return initial.size(); }
    float GetParameter(size_t i) override { return i < initial.size() ? initial[i] : 0.0f; }
    // Only notes the call. GetParameter goes on answering from `initial`, so the tests can compare
    // the module's values with it after changes.
    void SetParameter(size_t i, float v) override { sets.emplace_back(i, v); }
    size_t GetOutputFloatCount() override { return outputValues.size(); }
    float GetOutputFloat(size_t i) override { return outputValues[i]; }
    // The tests take a call here as the sign that the module has reset the nested synth, and so
    // compare rateCalls before and after a step.
    void SetSamplingRate(float rate) override {
        ++rateCalls;
        lastRate = rate;
    }
    bool Process(MidiEventList& midiIn, MidiEventList* midiOut, float** inputs, float** outputs, size_t frames,
                 size_t inputCount, size_t outputCount, const TransportInfo& t) override {
        ++processCalls;
        lastMidiCount = midiIn.Count();
        hadMidiOut = midiOut != nullptr;
        lastInputCount = inputCount;
        lastOutputCount = outputCount;
        // Reads 16 pointers whatever inputCount says, so a non-null `inputs` must have 16 entries.
        // The pointers are kept to be compared with the test's buffers, not to be read from.
        for (size_t c = 0; c < 16; ++c) lastInputs[c] = inputs ? inputs[c] : nullptr;
        transport = t;
        // A constant output makes the module's gain readable: with level 1 and no input mixed in,
        // an output sample is the volume at that sample.
        for (size_t c = 0; c < outputCount; ++c)
            for (size_t n = 0; n < frames; ++n) outputs[c][n] = level;
        return true;
    }
    int SpecialRequest(int, void*, void*) override { return 0; }

    std::vector<float> initial;
    std::vector<float> outputValues;
    std::vector<std::pair<size_t, float>> sets;
    float level = 1.0f;
    int processCalls = 0;
    int rateCalls = 0;
    float lastRate = 0.0f;
    uint64_t lastMidiCount = 0;
    bool hadMidiOut = false;
    size_t lastInputCount = 0, lastOutputCount = 0;
    float* lastInputs[16] = {};
    // Starting values that no test expects, so a transport check can pass only after Process has
    // stored what the module sent.
    TransportInfo transport{9, -1.0, -1.0};
};

// Create and Destroy are plain functions without a context argument, so the synth to hand out and
// the calls seen go through globals. SetUp sets g_next and g_destroyed again for each test.
RecordingSynth* g_next = nullptr;
int g_destroyed = 0;
std::string g_text;

// Hands out a synth that the test owns. With g_next null it plays a creation that yields no synth.
QvnDSPInterface* Create(const char* text, lua_State*, CTypeRepository*) {
    g_text = text ? text : "(null)";
    return g_next;
}
// Counts and does not delete, as the synth is a member of the fixture. It compares with g_next at
// the time of the call, so a test that changes g_next has to put it back before the module is
// freed.
void Destroy(QvnDSPInterface* nested) {
    ++g_destroyed;
    EXPECT_EQ(nested, g_next);
}

struct Posted {
    int32_t id;
    float value;
};

class RecordingWriter : public QvnGuiQueueWriter {
public:
    // The message is released here, so its id and value are copied out first. Messages of other
    // kinds are released without being recorded.
    void Push(param_message* m) override {
        if (m->kind == PARAM_OLD_SCHOOL_FLOAT) posted.push_back({m->param_id, m->value.as_float});
        param_message_release(m);
    }
    std::vector<Posted> posted;
};

// A sub-synth module with every port bound to a buffer of one chunk.
class SubSynthModule : public ::testing::Test {
protected:
    // Builds the module, then binds its ports. A failed creation stops at the assert with m null,
    // which TearDown allows for.
    void SetUp() override {
        g_next = &synth;
        g_destroyed = 0;
        m = CreateSubSynthModule((std::to_string(kRate) + " 1024 sub").c_str());
        ASSERT_NE(m, nullptr);
        const int ports = m->n_inputs + m->n_outputs;
        // The inner vectors must keep their size from here on: the buffer table holds their raw
        // data pointers, which a reallocation would leave dangling.
        buffers.assign(ports, std::vector<float>(kFrames, 0.0f));
        m->buffer_table = new t_buffer_entry[ports];
        // Inputs come first and outputs after them, the layout that In and Out count on.
        for (int i = 0; i < ports; ++i) m->buffer_table[i] = {buffers[i].data(), nullptr};
        midiSignal.events = &midiIn;
        // Index 2 is input 3. Events added to midiIn reach the nested synth through this port.
        m->inputs[2]->signal = &midiSignal;
        m->gui_writer = &writer;
    }
    // A test that frees the module itself must set m to null, or it would be freed twice. The
    // synth and the writer are still alive here, because members are destroyed after TearDown.
    void TearDown() override {
        if (m) module_free(m);
    }

    // The record is a local that is gone when the call returns. The result says whether the module
    // took the record, which it also does when Create gives no synth.
    bool AttachNested(const char* text = "chunk") {
        SubSynthRecord record{"LuaSynthModule", &Create, &Destroy, text, nullptr, nullptr};
        return m->attach(m, ATTACH_POINTER, &record) != 0;
    }
    // Id 0 is the module's volume; id n from 1 up is the nested synth's parameter n - 1.
    void SetParam(int id, float value) {
        param_message msg{};
        msg.kind = PARAM_INTERNAL;
        msg.param_id = id;
        msg.value.as_float = value;
        m->set_parameter(m, &msg);
    }
    std::vector<float>& In(int i) { return buffers[i - 1]; }
    // Ports count from 1. With 16 inputs, Out(1) is buffers[16] and Out(3) is buffers[18].
    std::vector<float>& Out(int j) { return buffers[m->n_inputs + j - 1]; }
    void Run(int frames = kFrames) { m->process(m, frames); }

    RecordingSynth synth;
    RecordingWriter writer;
    MidiEventList midiIn;
    t_signal midiSignal{};
    t_module* m = nullptr;
    std::vector<std::vector<float>> buffers;
};

}  // namespace

TEST_F(SubSynthModule, RecordHasSixteenInputsThreeOutputsAndAVolume) {
    EXPECT_STREQ(m->type_key, "qvn_dsp_interface_module");
    EXPECT_EQ(m->n_inputs, 16);
    EXPECT_EQ(m->n_outputs, 3);
    t_param_link* v = module_find_parameter_by_name(m, "Volume");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->param->GetId(), 0);
    EXPECT_FLOAT_EQ(v->param->GetInternalValue(), 1.0f);
    for (int kind : {ATTACH_SYNC_INPUT, ATTACH_POINTER, ATTACH_MODULE_MODE}) EXPECT_NE(m->accepts(m, kind), 0);
    EXPECT_EQ(m->accepts(m, ATTACH_TEXT), 0);
}

TEST_F(SubSynthModule, MirrorsTheNestedParametersAndForwardsChanges) {
    synth.initial = {0.1f, 0.2f, 0.3f};
    ASSERT_TRUE(AttachNested("the text"));
    EXPECT_EQ(g_text, "the text");
    for (int i = 1; i <= 3; ++i) {
        t_param_link* link = module_find_parameter_by_name(m, ("Param" + std::to_string(i)).c_str());
        ASSERT_NE(link, nullptr) << i;
        EXPECT_EQ(link->param->GetId(), i);
        EXPECT_FLOAT_EQ(link->param->GetInternalValue(), synth.initial[i - 1]);
    }
    // Drops whatever attaching may have recorded, so that the count below covers the one change.
    synth.sets.clear();
    SetParam(3, 0.75f);
    ASSERT_EQ(synth.sets.size(), 1u);
    EXPECT_EQ(synth.sets[0].first, 2u);
    EXPECT_FLOAT_EQ(synth.sets[0].second, 0.75f);
    // The volume stays the module's own.
    SetParam(0, 0.5f);
    EXPECT_EQ(synth.sets.size(), 1u);

    // A second sub-synth record changes nothing.
    RecordingSynth other;
    // Another synth is on offer, so a second creation that took effect would show in Nested().
    g_next = &other;
    EXPECT_TRUE(AttachNested());
    // Put back before TearDown, where Destroy compares with g_next, and before `other` goes out of
    // scope.
    g_next = &synth;
    EXPECT_EQ(static_cast<QvnDSPInterfaceModule*>(standard_module_of(m))->Nested(), &synth);
}

TEST_F(SubSynthModule, FeedsAudioMidiAndTransport) {
    ASSERT_TRUE(AttachNested());
    midiIn.Add(3, 0x90, 60, 100);
    const int32_t free_state = m->inputs[4]->state;
    m->inputs[4]->state = PORT_FED;  // input 5 is wired, the others are not
    Run();
    m->inputs[4]->state = free_state;  // the record frees its ports as unwired
    ASSERT_EQ(synth.processCalls, 1);
    EXPECT_EQ(synth.lastMidiCount, 1u);
    EXPECT_TRUE(synth.hadMidiOut);
    EXPECT_EQ(synth.lastInputCount, 16u);
    EXPECT_EQ(synth.lastOutputCount, 2u);
    // Inputs 1 and 2 are passed on though nothing here marks them as fed. Of the others checked,
    // only input 5, marked PORT_FED above, has a pointer.
    EXPECT_EQ(synth.lastInputs[0], In(1).data());
    EXPECT_EQ(synth.lastInputs[1], In(2).data());
    EXPECT_EQ(synth.lastInputs[2], nullptr);
    EXPECT_EQ(synth.lastInputs[4], In(5).data());
    EXPECT_EQ(synth.lastInputs[3], nullptr);
    EXPECT_EQ(synth.lastInputs[15], nullptr);
    // Without a sync port: stopped at 0, tempo 120.
    EXPECT_EQ(synth.transport.playing, 0);
    EXPECT_DOUBLE_EQ(synth.transport.ppqPosition, 0.0);
    EXPECT_DOUBLE_EQ(synth.transport.tempo, 120.0);

    QvnSyncInputPort port;
    // The two positions differ so that the test can tell which one is used: 8.5 from `previous` is
    // expected, not 9.0.
    port.previous = {1, 90.0f, 8.5};  // the start of the block
    port.current = {1, 90.0f, 9.0};
    // The pointer loses its type on the way through attach, so it is converted to the base class
    // first; the address of a base part can differ from that of the whole object.
    ASSERT_NE(m->attach(m, ATTACH_SYNC_INPUT, static_cast<CSyncInputPort*>(&port)), 0);
    Run();
    EXPECT_EQ(synth.transport.playing, 1);
    EXPECT_DOUBLE_EQ(synth.transport.ppqPosition, 8.5);
    EXPECT_DOUBLE_EQ(synth.transport.tempo, 90.0);
    EXPECT_FLOAT_EQ(Out(1)[kFrames - 1], 1.0f);
}

TEST_F(SubSynthModule, PostsOutputValuesEveryBlock) {
    synth.outputValues = {0.25f, -3.0f};
    ASSERT_TRUE(AttachNested());
    Run();
    Run();
    // Two values in two blocks make four posts, with ids 10000, 10001, 10000, 10001. The values
    // have not changed in between, so posting does not depend on a change.
    ASSERT_EQ(writer.posted.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(writer.posted[k].id, 10000 + static_cast<int>(k % 2));
        EXPECT_FLOAT_EQ(writer.posted[k].value, synth.outputValues[k % 2]);
    }
}

TEST_F(SubSynthModule, VolumeZeroRampsToSilenceThenResetsOnce) {
    ASSERT_TRUE(AttachNested());
    Run();
    EXPECT_FLOAT_EQ(Out(1)[0], 1.0f);
    // Rate calls made so far are left out; only the difference from here counts.
    const int resetsBefore = synth.rateCalls;

    SetParam(0, 0.0f);
    Run();
    // 0.1 s at 1000 Hz: 100 samples, one step per sample.
    EXPECT_FLOAT_EQ(Out(1)[0], 1.0f);
    // Sample n has the gain 1 - n/100: 0.5 at 50, 0.01 at 99 and 0 from 100 on.
    EXPECT_NEAR(Out(1)[50], 0.5f, 1e-5f);
    EXPECT_NEAR(Out(2)[99], 0.01f, 1e-5f);
    for (int n = 100; n < kFrames; ++n) ASSERT_EQ(Out(1)[n], 0.0f) << n;
    // The block that holds the fade does not reset yet; the reset comes with the silent blocks
    // after it.
    EXPECT_EQ(synth.rateCalls, resetsBefore);

    const int processed = synth.processCalls;
    for (int block = 0; block < 3; ++block) {
        // Leaves sound in the buffer, so that the zeros checked in block 0 must have been written
        // by the module and not left from the fade.
        std::fill(Out(1).begin(), Out(1).begin() + 8, 5.0f);
        if (block == 0) {
            Run();
            for (int n = 0; n < kFrames; ++n) ASSERT_EQ(Out(1)[n], 0.0f) << n;
        } else {
            Run();
        }
    }
    EXPECT_EQ(synth.processCalls, processed);  // a quiet module never runs the nested synth
    EXPECT_EQ(synth.rateCalls, resetsBefore + 1);
    EXPECT_FLOAT_EQ(synth.lastRate, static_cast<float>(kRate));

    // A new silence after sound resets again, once.
    SetParam(0, 1.0f);
    // This block fades in and the one after the next change fades out. Of the two silent blocks
    // that follow, only one may reset, which makes two resets in all.
    Run();
    SetParam(0, 0.0f);
    Run();
    Run();
    Run();
    EXPECT_EQ(synth.rateCalls, resetsBefore + 2);
}

TEST_F(SubSynthModule, VolumeRampFromZeroFadesIn) {
    ASSERT_TRUE(AttachNested());
    SetParam(0, 0.0f);
    m->reset(m);  // the ramp jumps to 0
    Run();
    SetParam(0, 1.0f);
    Run();
    EXPECT_FLOAT_EQ(Out(1)[0], 0.0f);
    // Sample n has the gain n/100, so 25 gives 0.25 and 75 gives 0.75.
    EXPECT_NEAR(Out(1)[25], 0.25f, 1e-5f);
    EXPECT_NEAR(Out(1)[75], 0.75f, 1e-5f);
    for (int n = 100; n < kFrames; ++n) ASSERT_EQ(Out(1)[n], 1.0f) << n;
    synth.level = 0.5f;
    Run();
    EXPECT_EQ(Out(2)[0], 0.5f);  // at rest at 1: unchanged
}

TEST_F(SubSynthModule, PassthroughCrossfadesFromTheInputs) {
    ASSERT_TRUE(AttachNested());
    ASSERT_NE(m->attach(m, ATTACH_MODULE_MODE, "passthrough_bypass"), 0);
    // The channels get different values, so swapped channels would show.
    std::fill(In(1).begin(), In(1).end(), 0.2f);
    std::fill(In(2).begin(), In(2).end(), -0.4f);
    SetParam(0, 0.0f);
    Run();
    // At volume v the output is v times the synth plus 1 - v times the input. Halfway, 0.5 * 1.0 +
    // 0.5 * 0.2 = 0.6.
    EXPECT_NEAR(Out(1)[50], 0.5f * 1.0f + 0.5f * 0.2f, 1e-5f);
    Run();
    for (int n = 0; n < kFrames; ++n) {
        // Compared exactly: once the fade is over, the input has to come through bit for bit.
        ASSERT_EQ(Out(1)[n], 0.2f) << n;
        ASSERT_EQ(Out(2)[n], -0.4f) << n;
    }
}

TEST_F(SubSynthModule, ModeTexts) {
    struct Case {
        const char* text;
        bool accepted;
        bool silentAfter;
    };
    // The rows run in order on one module, and a refused text leaves the mode as the row before
    // set it: "bypass" is refused, so the mode stays at passthrough.
    const Case cases[] = {{"passthrough_bypass", true, false},
                          {"bypass", false, false},
                          {"silent_bypass", true, true},
                          {"", false, true}};
    auto* object = static_cast<QvnDSPInterfaceModule*>(standard_module_of(m));
    EXPECT_TRUE(object->SilentBypass());
    for (const Case& c : cases) {
        EXPECT_EQ(m->attach(m, ATTACH_MODULE_MODE, c.text) != 0, c.accepted) << c.text;
        EXPECT_EQ(object->SilentBypass(), c.silentAfter) << c.text;
    }
}

TEST_F(SubSynthModule, WithoutNestedSynthStaysInBypass) {
    g_next = nullptr;
    EXPECT_TRUE(AttachNested());
    EXPECT_EQ(m->attach(m, ATTACH_POINTER, nullptr) != 0, true);
    // Nonzero samples show that the module writes the silence itself, although its volume is still
    // 1.
    std::fill(Out(1).begin(), Out(1).end(), 3.0f);
    Run();
    for (int n = 0; n < kFrames; ++n) ASSERT_EQ(Out(1)[n], 0.0f) << n;
    // Freed here and not in TearDown, so that the count can be read afterwards: without a nested
    // synth, Destroy must not be called.
    module_free(m);
    m = nullptr;
    EXPECT_EQ(g_destroyed, 0);
}

TEST_F(SubSynthModule, ReleasingTheRecordDestroysTheNestedSynthOnce) {
    ASSERT_TRUE(AttachNested());
    module_free(m);
    m = nullptr;
    EXPECT_EQ(g_destroyed, 1);
}

TEST_F(SubSynthModule, ResetResetsTheNestedSynthAndEndsTheRamp) {
    ASSERT_TRUE(AttachNested());
    SetParam(0, 0.0f);
    const int before = synth.rateCalls;
    // Without this call the next block would start its fade at 1.0, as
    // VolumeZeroRampsToSilenceThenResetsOnce shows.
    m->reset(m);
    EXPECT_EQ(synth.rateCalls, before + 1);
    Run();
    // Already silent: no ramp, no nested run.
    EXPECT_EQ(Out(1)[0], 0.0f);
}
