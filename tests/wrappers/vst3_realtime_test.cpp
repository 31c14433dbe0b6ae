// The built bundle on a realtime host thread: once it has played a little,
// the wrapper's processing call (notes, mapped controllers, program changes,
// engine parameters, transport) and the engine below it must not touch the
// heap. The counters replace this program's operator new and malloc, which
// the loaded wrapper and engine reach too.
#include <pluginterfaces/vst/ivstmidicontrollers.h>

#include "tests/support/allocation_counter.h"
#include "tests/support/malloc_counter.h"
#include "tests/wrappers/vst3_test_support.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace xj3test;

// Plays two runs of one block generator through a single component: 64 uncounted blocks, then 236
// with both counters armed, each expected to end at zero. Setup fetches the controller ids through
// the plug-in's own mapping, and the host's lists are sized before the first block, because the
// generator runs inside the counted stretch and its own heap use would be counted as well.
TEST(Vst3Realtime, ProcessingDoesNotAllocate) {
    TempFolder temp;
    // Locals are destroyed in reverse order, so the library closes before the variable is restored
    // and the folder removed.
    ScopedEnv tmpdir("TMPDIR", temp.path);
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
    // Controller 1 on channel 0 is the anchor: the id just below it is the base from which the
    // program change id is counted.
    const ParamID engineParams = wheel - 1;
    const ParamID programChange = engineParams + 2080;
    mapping->release();
    ProcessSetup setup{kRealtime, kSample32, 512, 44100.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(component->setActive(true), kResultOk);

    constexpr int kFrames = 512;
    std::vector<float> left(kFrames), right(kFrames);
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

    auto play = [&](int block) {
        events.events.clear();
        // Four blocks of note-ons, then four of note-offs: blocks 64 to 67 strike pitches 48, 52
        // and 56 at offsets 0, 37 and 74, and 68 to 71 let them go.
        const bool on = block % 8 < 4;
        for (int i = 0; i < 3; ++i) {
            Event e{};
            e.type = on ? Event::kNoteOnEvent : Event::kNoteOffEvent;
            e.sampleOffset = 37 * i;
            if (on) e.noteOn = {0, static_cast<int16>(48 + 4 * i), 0.0f, 0.3f + 0.2f * i, 0, -1};
            else e.noteOff = {0, static_cast<int16>(48 + 4 * i), 0.5f, -1, 0.0f};
            events.events.push_back(e);
        }
        // Every queue moves at once, the program change included: block 137 puts the value 0.7 at
        // offset 37.
        for (auto& q : changes.queues) q->points.assign(1, {block % 100, (block % 10) / 10.0});
        context.state = block % 32 < 16 ? ProcessContext::kPlaying : 0;
        ProcessData data;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = kFrames;
        data.numOutputs = 1;
        data.outputs = &out;
        data.inputEvents = &events;
        data.inputParameterChanges = &changes;
        data.processContext = &context;
        processor->process(data);
    };
    for (int block = 0; block < 64; ++block) play(block);  // voices, buffers and caches settle

    g_allocations = 0;
    g_malloc_calls = 0;
    g_counting = true;
    CountMallocOnThisThread(true);
    for (int block = 64; block < 300; ++block) play(block);
    // Disarmed before the expectations, whose own allocations must not count.
    CountMallocOnThisThread(false);
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    if (kMallocCounted) {
        EXPECT_EQ(g_malloc_calls.load(), 0);
    }
    component->setActive(false);
    component->terminate();
    // Both references go back before the module's destructor closes the library.
    processor->release();
    component->release();
}
