// The built wrapper bundles on a realtime host thread: once they have played a
// little, the wrapper's processing call (VST 3: notes, mapped controllers,
// program changes, engine parameters, transport; AAX: MIDI packets, bypass,
// transport) and the engine below it must not touch the heap, nor must the
// first VST 3 blocks of the longest size the host declared, after shorter
// ones. The counters replace this program's operator new and malloc, which
// the loaded wrapper and engine reach too.
#include <pluginterfaces/vst/ivstmidicontrollers.h>

#include "tests/support/allocation_counter.h"
#include "tests/support/malloc_counter.h"
#include "tests/wrappers/aax_test_support.h"
#include "tests/wrappers/vst3_test_support.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace xj3test;

namespace {

// Plays blocks [from, to) counting every allocation: there must be none.
template <class Play>
void ExpectNoAllocation(Play& play, int from, int to) {
    g_allocations = 0;
    g_malloc_calls = 0;
    g_counting = true;
    CountMallocOnThisThread(true);
    for (int block = from; block < to; ++block) play(block);
    CountMallocOnThisThread(false);
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    if (kMallocCounted) {
        EXPECT_EQ(g_malloc_calls.load(), 0);
    }
}

}  // namespace

TEST(Vst3Realtime, ProcessingDoesNotAllocate) {
    ScopedEnv tmpdir("TMPDIR", ProcessTemporaryDirectory());
    Vst3Module module(BuiltBundle());
    IComponent* component = module.Create();
    ASSERT_NE(component, nullptr);
    TestHostApplication host;
    ASSERT_EQ(component->initialize(&host), kResultOk);
    void* obj = nullptr;
    ASSERT_EQ(component->queryInterface(IAudioProcessor::iid, &obj), kResultOk);
    auto* processor = static_cast<IAudioProcessor*>(obj);
    ASSERT_EQ(component->queryInterface(IMidiMapping::iid, &obj), kResultOk);
    auto* mapping = static_cast<IMidiMapping*>(obj);
    ParamID bend = 0, wheel = 0;
    ASSERT_EQ(mapping->getMidiControllerAssignment(0, 0, ControllerNumbers::kPitchBend, bend), kResultTrue);
    ASSERT_EQ(mapping->getMidiControllerAssignment(0, 0, 1, wheel), kResultTrue);
    const ParamID engineParams = wheel - 1;
    const ParamID programChange = engineParams + 2080;
    mapping->release();
    // The host's longest block: its first comes after blocks of 512.
    constexpr int kLongest = 8192;
    ProcessSetup setup{kRealtime, kSample32, kLongest, 44100.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(component->setActive(true), kResultOk);

    std::vector<float> left(kLongest), right(kLongest);
    float* channels[2] = {left.data(), right.data()};
    AudioBusBuffers out{};
    out.numChannels = 2;
    out.channelBuffers32 = channels;
    ProcessContext context{};
    context.sampleRate = 44100.0;
    context.tempo = 120.0;
    // Host-side lists made once, refilled in place.
    EventList events;
    events.events.reserve(8);
    ParamChanges changes;
    for (ParamID id : {bend, wheel, programChange, ParamID(0)}) changes.Add(id, 0, 0.0);
    for (auto& q : changes.queues) q->points.reserve(2);

    int frames = 512;
    auto play = [&](int block) {
        events.events.clear();
        const bool on = block % 8 < 4;
        for (int i = 0; i < 3; ++i) {
            Event e{};
            e.type = on ? Event::kNoteOnEvent : Event::kNoteOffEvent;
            e.sampleOffset = 37 * i * (frames / 512);
            if (on) e.noteOn = {0, static_cast<int16>(48 + 4 * i), 0.0f, 0.3f + 0.2f * i, 0, -1};
            else e.noteOff = {0, static_cast<int16>(48 + 4 * i), 0.5f, -1, 0.0f};
            events.events.push_back(e);
        }
        for (auto& q : changes.queues) q->points.assign(1, {block % 100, (block % 10) / 10.0});
        context.state = block % 32 < 16 ? ProcessContext::kPlaying : 0;
        ProcessData data;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = frames;
        data.numOutputs = 1;
        data.outputs = &out;
        data.inputEvents = &events;
        data.inputParameterChanges = &changes;
        data.processContext = &context;
        processor->process(data);
    };
    for (int block = 0; block < 64; ++block) play(block);  // voices, buffers and caches settle

    ExpectNoAllocation(play, 64, 300);
    frames = kLongest;
    ExpectNoAllocation(play, 300, 316);
    component->setActive(false);
    component->terminate();
    processor->release();
    component->release();
}

#ifdef XJ3_AAX_MODULE

namespace {

class AaxRealtime : public AaxHost {};

TEST_F(AaxRealtime, TheRealEngineDescribesItselfAndRendersWithoutAllocating) {
    ScopedEnv tmpdir("TMPDIR", ProcessTemporaryDirectory());
    RegisterModule(XJ3_AAX_MODULE);
    ASSERT_EQ(registered, ACF_OK);
    ASSERT_EQ(collection->effects.size(), 1u);
    EXPECT_EQ(collection->effects[0].identifier, "com.quorvane.Velmora XJ-3 AAX");
    EXPECT_EQ(collection->packageNames, (std::vector<std::string>{"Velmora XJ-3", "Velmora 3"}));
    Open();
    const std::vector<std::string> ids = ParameterIds();
    ASSERT_GT(ids.size(), 1u);
    EXPECT_EQ(ids[1], "0");

    // Host-side buffers made once, refilled in place.
    constexpr int kFrames = 512;
    std::vector<float> left(kFrames), right(kFrames);
    float* outputs[2] = {left.data(), right.data()};
    int32_t frames = kFrames;
    AAX_CTimestamp clock = 0;
    midi.transport = &transport;
    midi.packets.reserve(8);
    AAX_SInstrumentRenderInfo info{&midi, nullptr, &midi, nullptr, outputs, &frames, &clock, plugin};
    AAX_SInstrumentRenderInfo* instances[1] = {&info};
    const AAX_CInstrumentRenderCallback render = Effect().components.at(0)->render;
    double energy = 0.0;
    auto play = [&](int block) {
        midi.packets.clear();
        const bool on = block % 8 < 4;
        for (unsigned char i = 0; i < 3; ++i)
            midi.Add(37u * i, on ? 0x90 : 0x80, static_cast<unsigned char>(48 + 4 * i), on ? 90 : 0, block % 2 == 0);
        transport.playing = block % 32 < 16;
        // The bypass comes and goes as a host's automation would move it.
        plugin->UpdateParameterNormalizedValue("MasterBypassID", block % 50 == 49 ? 1.0 : 0.0);
        render(instances, instances + 1);
        for (int i = 0; i < kFrames; ++i) energy += static_cast<double>(left[i]) * left[i];
    };
    for (int block = 0; block < 64; ++block) play(block);  // voices, buffers and caches settle
    EXPECT_GT(energy, 0.0);  // the notes sound

    ExpectNoAllocation(play, 64, 300);
}

}  // namespace

#endif  // XJ3_AAX_MODULE
