// The built plug-in on a realtime host thread: once it has played a little,
// its event and block calls must not touch the heap (the counters replace this
// program's operator new and malloc, which the loaded library's C++ code and
// the Lua states' allocator reach too).
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/vst2/aeffect.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/malloc_counter.h"
#include "tools/host/plugin_host.h"

using namespace vst2;

TEST(PluginRealtime, EventsBlocksAndParameterChangesDoNotAllocate) {
    if (std::string(XJ3_VST).empty()) GTEST_SKIP() << "the plug-in library is not built";
    xj3host::PluginHost host;
    ASSERT_TRUE(host.Load(XJ3_VST)) << host.Error();
    host.SetOffline(false);
    ASSERT_TRUE(host.Start(44100.0, 512));
    AEffect* e = host.Effect();
    ASSERT_GT(e->numParams, 0);

    constexpr int kFrames = 512;
    std::vector<float> left(kFrames), right(kFrames);
    float* outs[2] = {left.data(), right.data()};
    VstMidiEvent midi[4] = {};
    alignas(VstEvents) char storage[sizeof(VstEvents) + 4 * sizeof(VstEvent*)] = {};
    auto* list = reinterpret_cast<VstEvents*>(storage);
    auto** slots = reinterpret_cast<VstEvent**>(storage + offsetof(VstEvents, events));

    // One block: a chord on or off, the sustain pedal, a parameter nudge.
    auto play = [&](int block) {
        const bool on = block % 8 < 4;
        const int root = 48 + (block / 8) % 24;
        const unsigned char keys[3] = {static_cast<unsigned char>(root), static_cast<unsigned char>(root + 4),
                                       static_cast<unsigned char>(root + 7)};
        for (int i = 0; i < 3; ++i) {
            midi[i] = VstMidiEvent{};
            midi[i].type = kVstMidiType;
            midi[i].byteSize = sizeof(VstMidiEvent);
            midi[i].deltaFrames = 37 * i;
            midi[i].midiData[0] = static_cast<char>(on ? 0x90 : 0x80);
            midi[i].midiData[1] = static_cast<char>(keys[i]);
            midi[i].midiData[2] = static_cast<char>(on ? 40 + 20 * i : 64);
            slots[i] = reinterpret_cast<VstEvent*>(&midi[i]);
        }
        midi[3] = VstMidiEvent{};
        midi[3].type = kVstMidiType;
        midi[3].byteSize = sizeof(VstMidiEvent);
        midi[3].deltaFrames = 200;
        midi[3].midiData[0] = static_cast<char>(0xB0);
        midi[3].midiData[1] = 64;
        midi[3].midiData[2] = static_cast<char>(block % 16 < 8 ? 127 : 0);
        slots[3] = reinterpret_cast<VstEvent*>(&midi[3]);
        list->numEvents = 4;
        e->dispatcher(e, effProcessEvents, 0, 0, list, 0.0f);
        e->setParameter(e, block % e->numParams, static_cast<float>((block * 37) % 100) / 100.0f);
        e->processReplacing(e, nullptr, outs, kFrames);
    };

    for (int block = 0; block < 64; ++block) play(block);  // voices, buffers and caches settle

    xj3test::g_allocations = 0;
    xj3test::g_malloc_calls = 0;
    xj3test::g_counting = true;
    xj3test::CountMallocOnThisThread(true);
    for (int block = 64; block < 400; ++block) play(block);
    xj3test::CountMallocOnThisThread(false);
    xj3test::g_counting = false;
    EXPECT_EQ(xj3test::g_allocations.load(), 0);
    // Lua garbage made by the converter scripts on the audio thread shows here.
    if (xj3test::kMallocCounted) {
        EXPECT_EQ(xj3test::g_malloc_calls.load(), 0);
    }
    host.Close();
}
