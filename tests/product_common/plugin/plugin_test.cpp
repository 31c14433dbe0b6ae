// The plug-in object through its AEffect, as a host drives it, with a probe
// synth behind the real synth controller.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lua/boot.h"
#include "plugin_test_support.h"
#include "product_custom/product_definitions.h"
#include "tests/support/refresh_checker.h"

using namespace plugintest;
using namespace vst2;

namespace {

void Render(GenericVSTPlugin& p, int frames, bool withOutputs = true) {
    std::vector<float> left(static_cast<size_t>(std::max(frames, 1))), right(left.size());
    float* outs[2] = {left.data(), right.data()};
    AEffect* e = p.getAeffect();
    e->processReplacing(e, nullptr, withOutputs ? outs : nullptr, frames);
}

// Hands the events to the plug-in for its next block (effProcessEvents).
void SendMidi(GenericVSTPlugin& p, std::vector<VstMidiEvent> events) {
    std::vector<char> storage(sizeof(VstEvents) + events.size() * sizeof(VstEvent*));
    auto* list = reinterpret_cast<VstEvents*>(storage.data());
    list->numEvents = static_cast<VstInt32>(events.size());
    auto** slots = reinterpret_cast<VstEvent**>(storage.data() + offsetof(VstEvents, events));
    for (size_t i = 0; i < events.size(); ++i) slots[i] = reinterpret_cast<VstEvent*>(&events[i]);
    AEffect* e = p.getAeffect();
    e->dispatcher(e, effProcessEvents, 0, 0, list, 0.0f);
}

}  // namespace

TEST_F(PluginTest, AEffectDescribesAStereoInstrumentWithTheSynthsParameters) {
    g_exported = 5;
    Open();
    AEffect* e = plugin->getAeffect();
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->numInputs, 0);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->numParams, 5);
    EXPECT_EQ(e->numPrograms, 1);
    EXPECT_EQ(e->uniqueID, FourCharCode('Z', '6', 'U', 'V'));
    const VstInt32 flags = effFlagsIsSynth | effFlagsCanReplacing | effFlagsProgramChunks | effFlagsHasEditor;
    EXPECT_EQ(e->flags & flags, flags);
    EXPECT_EQ(Dispatch(effGetPlugCategory), kPlugCategSynth);
    EXPECT_EQ(Dispatch(effGetVendorVersion), 0x00050103);
    EXPECT_EQ(Dispatch(effGetNumMidiInputChannels), 1);
    EXPECT_EQ(Dispatch(effCanBeAutomated, 77), 1);

    struct Text {
        VstInt32 opcode;
        const char* expected;
    };
    for (const Text t : {Text{effGetEffectName, "Velmora XJ-3"}, Text{effGetVendorString, "Quorvane"},
                         Text{effGetProductString, "Velmora XJ-3"}}) {
        char text[128];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(Dispatch(t.opcode, 0, 0, text), 1);
        EXPECT_STREQ(text, t.expected);
    }
    // The controller registered the wrapper's library in its state (request 10).
    ASSERT_NE(g_probe, nullptr);
    EXPECT_EQ(g_probe->codes.front(), kSpecialRegisterLua);
}

TEST_F(PluginTest, HostBlocksReachTheSynthInSlicesOfAtMost512Frames) {
    struct Case {
        int frames;
        std::vector<size_t> slices;
    } cases[] = {{0, {}}, {-5, {}}, {512, {512}}, {513, {512, 1}}, {1300, {512, 512, 276}}};
    Open();
    for (const Case& c : cases) {
        g_probe->slices.clear();
        Render(*plugin, c.frames);
        std::vector<size_t> seen;
        for (const Slice& s : g_probe->slices) seen.push_back(s.frames);
        EXPECT_EQ(seen, c.slices) << c.frames << " frames";
    }
}

// A state load waits for the blocks' hand-over for two of the host's
// periods: after a host block of 1,100 frames, which the synth heard as
// slices of 512, 512 and 76, a period is 1,100 frames, not 76.
TEST_F(PluginTest, AStateLoadAfterALongBlockWaitsTwoOfTheHostsPeriods) {
    WriteScript("synth_controller", "callbacks = callbacks or {}\n"
                                    "callbacks.restoreState = function(s) got = s end");
    Open();
    Dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    Dispatch(effMainsChanged, 0, 1);
    std::string state = "state";
    // Blocks count as arriving for 50 ms after the last one began: where the
    // load came later than that (a slow machine), it is made again.
    for (int load = 0; load < 20 && plugin->Controller()->LastHandoverWait() == 0.0; ++load) {
        Render(*plugin, 1100);
        ASSERT_EQ(Dispatch(effSetChunk, 0, static_cast<VstIntPtr>(state.size()), state.data()), 5);
    }
    EXPECT_EQ(Eval("got"), "state");
    EXPECT_NEAR(plugin->Controller()->LastHandoverWait(), 2.0 * 1100 / 48000, 1e-12);
}

// Blocks send parameters only when something changed since the last one:
// every kind of change made between two small blocks must still reach the
// synth with the next block.
TEST_F(PluginTest, EveryParameterChangeBetweenSmallBlocksReachesTheSynth) {
    WriteScript("synth_controller", "callbacks = callbacks or {}\n"
                                    "callbacks.initMultiParameterController = function(c) ctl = c end");
    Open();
    Dispatch(effMainsChanged, 0, 1);  // running: script changes wait for the next block too
    AEffect* e = plugin->getAeffect();
    auto host = [e](int i, float v) { return [=] { e->setParameter(e, i, v); }; };
    const struct Step {
        const char* what;
        std::function<void()> change;
        size_t index;
        float expected;
    } steps[] = {
        {"host value", host(0, 0.75f), 0, 0.75f},
        {"two values in one gap: the last", [&] { host(1, 0.2f)(); host(1, 0.4f)(); }, 1, 0.4f},
        {"another parameter", host(2, 0.3f), 2, 0.3f},
        {"away again", host(2, 0.6f), 2, 0.6f},
        {"back to an earlier value", host(2, 0.3f), 2, 0.3f},
        {"script through the synth library", [&] { EXPECT_EQ(Lua("synth.setParameter(1, 0.9)"), ""); }, 0, 0.9f},
        // A new range maps the stored value to a new plain value.
        {"description", [&] { EXPECT_EQ(Lua("ctl:SetParameterInfo(2, {name = 'Wide', min = 0, max = 10})"), ""); },
         1, 4.0f},
        // The storage keeps the stepped value: only the plain value moves.
        {"stepped description", [&] {
             EXPECT_EQ(Lua("ctl:SetParameterInfo(3, {name = 'Steps', index = {'a', 'b', 'c', 'd'}})"), "");
             EXPECT_EQ(Lua("synth.setParameter(3, 2)"), "");
         }, 2, 2.0f},
        {"a plain value on the same step", [&] { EXPECT_EQ(Lua("synth.setParameter(3, 2.3)"), ""); }, 2, 2.3f},
    };
    Render(*plugin, 32);
    for (const Step& step : steps) {
        step.change();
        Render(*plugin, 32);
        EXPECT_FLOAT_EQ(g_probe->GetParameter(step.index), step.expected) << step.what;
        Render(*plugin, 32);  // a quiet block keeps it
        EXPECT_FLOAT_EQ(g_probe->GetParameter(step.index), step.expected) << step.what << ", one block later";
    }
}

TEST_F(PluginTest, TransportAdvancesFromSliceToSliceAndIsOptional) {
    host.time.sampleRate = 48000.0;
    host.time.tempo = 140.0;
    host.time.ppqPos = 8.0;
    host.time.flags = kVstTransportPlaying;  // the validity flags are not consulted
    Open();
    Render(*plugin, 1300);
    ASSERT_EQ(g_probe->slices.size(), 3u);
    const double step = 512 / 60.0 * 140.0 / 48000.0;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g_probe->slices[i].transport.playing, 1);
        EXPECT_DOUBLE_EQ(g_probe->slices[i].transport.tempo, 140.0);
        EXPECT_NEAR(g_probe->slices[i].transport.ppqPosition, 8.0 + step * static_cast<double>(i), 1e-12);
        EXPECT_EQ(g_probe->slices[i].outputCount, 2u);
    }

    // No time information and no output array: the controller's own transport
    // and no outputs.
    host.timeInfo = false;
    g_probe->slices.clear();
    Render(*plugin, 100, false);
    ASSERT_EQ(g_probe->slices.size(), 1u);
    EXPECT_EQ(g_probe->slices[0].outputCount, 0u);
    EXPECT_EQ(g_probe->slices[0].transport.playing, 0);
    EXPECT_DOUBLE_EQ(g_probe->slices[0].transport.tempo, 120.0);
}

TEST_F(PluginTest, MidiEventsArriveInTheirSliceAndSysexIsDropped) {
    Open();
    VstMidiEvent events[] = {Midi(10, 0x90, 60, 100), Midi(600, 0x90, 62, 0), Midi(-3, 0xB0, 7, 99)};
    VstMidiSysexEvent sysex{};
    sysex.type = kVstSysExType;
    char storage[sizeof(VstEvents) + 4 * sizeof(VstEvent*)] = {};
    auto* list = reinterpret_cast<VstEvents*>(storage);
    list->numEvents = 4;
    // The pointer array runs past its declared two entries, as hosts lay it out.
    auto** slots = reinterpret_cast<VstEvent**>(storage + offsetof(VstEvents, events));
    slots[0] = reinterpret_cast<VstEvent*>(&events[0]);
    slots[1] = reinterpret_cast<VstEvent*>(&events[1]);
    slots[2] = reinterpret_cast<VstEvent*>(&sysex);
    slots[3] = reinterpret_cast<VstEvent*>(&events[2]);
    EXPECT_EQ(Dispatch(effProcessEvents, 0, 0, list), 1);
    EXPECT_EQ(Dispatch(effProcessEvents, 0, 0, nullptr), 1);

    Render(*plugin, 1300);
    ASSERT_EQ(g_probe->slices.size(), 3u);
    const auto& first = g_probe->slices[0].midi;
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].frame_offset, 0u);  // a negative offset counts as the block start
    EXPECT_EQ(first[0].status, 0xB0);
    EXPECT_EQ(first[1].frame_offset, 10u);
    EXPECT_EQ(first[1].data1, 60);
    // The note-on with velocity 0 at frame 600 is a note-off at 88 of the second slice.
    const auto& second = g_probe->slices[1].midi;
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].frame_offset, 88u);
    EXPECT_EQ(second[0].status, 0x80);
    EXPECT_EQ(second[0].data1, 62);
    EXPECT_TRUE(g_probe->slices[2].midi.empty());
}

TEST_F(PluginTest, ParameterCallsOutsideTheListAreRefused) {
    g_exported = 2;
    Open();
    AEffect* e = plugin->getAeffect();
    e->setParameter(e, 1, 0.75f);
    EXPECT_FLOAT_EQ(e->getParameter(e, 1), 0.75f);
    for (VstInt32 bad : {-1, 2, 1 << 30}) {
        e->setParameter(e, bad, 0.5f);
        EXPECT_EQ(e->getParameter(e, bad), 0.0f) << bad;
        char name[80] = "junk", display[80] = "junk";
        Dispatch(effGetParamName, bad, 0, name);
        Dispatch(effGetParamDisplay, bad, 0, display);
        EXPECT_STREQ(name, "") << bad;
        EXPECT_STREQ(display, "") << bad;
    }
    // Null buffers from a host are ignored.
    Dispatch(effGetParamName, 0, 0, nullptr);
    Dispatch(effGetParamDisplay, 0, 0, nullptr);
    Dispatch(effGetProgramName, 0, 0, nullptr);
    Dispatch(effSetProgramName, 0, 0, nullptr);

    char label[8] = "keep";
    Dispatch(effGetParamLabel, 0, 0, label);
    EXPECT_STREQ(label, "keep");
    char display[80];
    Dispatch(effGetParamDisplay, 1, 0, display);
    EXPECT_LE(std::strlen(display), 7u);
}

// What a host hands over is checked before it is kept: parameter values are
// normalised (non-numbers ignored), unusable sampling rates keep the old one.
TEST_F(PluginTest, BadParameterValuesAndSamplingRatesAreNotKept) {
    Open();
    AEffect* e = plugin->getAeffect();
    e->setParameter(e, 0, 0.75f);
    const struct {
        float value, expected;
    } cases[] = {{std::nanf(""), 0.75f}, {INFINITY, 0.75f}, {-INFINITY, 0.75f}, {-1.0f, 0.0f},
                 {2.0f, 1.0f},          {1e30f, 1.0f},     {0.25f, 0.25f}};
    for (const auto& c : cases) {
        e->setParameter(e, 0, c.value);
        EXPECT_EQ(e->getParameter(e, 0), c.expected) << c.value;
        if (std::isfinite(c.value)) e->setParameter(e, 0, 0.75f);
    }

    Dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    ASSERT_EQ(plugin->getSampleRate(), 48000.0f);
    for (float rate : {0.0f, -44100.0f, std::nanf(""), INFINITY, 1.0f, 100.0f, 7999.0f, 1e9f}) {
        testing::internal::CaptureStderr();
        Dispatch(effSetSampleRate, 0, 0, nullptr, rate);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(plugin->getSampleRate(), 48000.0f) << rate;
        EXPECT_NE(said.find("is not a usable sampling rate"), std::string::npos) << rate;
    }
    Dispatch(effMainsChanged, 0, 1);
    EXPECT_EQ(plugin->Controller()->SamplingRate(), 48000.0f);
    // The controller keeps its rate too when someone else hands it a bad one.
    Dispatch(effMainsChanged, 0, 0);
    testing::internal::CaptureStderr();
    plugin->Controller()->SamplingRateChanged(std::nanf(""));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("48000 Hz is kept"), std::string::npos);
    EXPECT_EQ(plugin->Controller()->SamplingRate(), 48000.0f);
    EXPECT_TRUE(plugin->Controller()->IsRunning());
}

// Malformed MIDI is dropped, events beyond the block play at its last frame,
// and the host list never outgrows its inline storage, however many come.
TEST_F(PluginTest, MalformedAndFarFutureMidiNeverPilesUp) {
    Open();
    Dispatch(effSetBlockSize, 0, 256);
    auto send = [&](std::vector<VstMidiEvent> events) { SendMidi(*plugin, std::move(events)); };
    send({Midi(1, 0x90, 200, 100), Midi(2, 0x90, 60, 0x90), Midi(3, 0xC0, 0x85, 0), Midi(4, 0x40, 60, 100),
          Midi(5, 0xE0, 0x7F, 0xFF), Midi(6, 0x90, 61, 100), Midi(7, 0xC0, 5, 0xFF)});
    g_probe->slices.clear();
    Render(*plugin, 256);
    ASSERT_EQ(g_probe->slices.size(), 1u);
    const auto& kept = g_probe->slices[0].midi;
    ASSERT_EQ(kept.size(), 2u);  // the good note-on, and the program change whose unused byte is no matter
    EXPECT_EQ(kept[0].data1, 61);
    EXPECT_EQ(kept[1].status, 0xC0);

    std::vector<VstMidiEvent> far;
    for (int i = 0; i < 1500; ++i) far.push_back(Midi(1000000 + i, 0xB0, 1, static_cast<uint8_t>(i % 128)));
    for (int block = 0; block < 20; ++block) {
        send(far);
        EXPECT_LE(plugin->HostMidi().Count(), MidiEventList::kInlineCapacity);
        g_probe->slices.clear();
        Render(*plugin, 256);
        EXPECT_EQ(plugin->HostMidi().Count(), 0u) << block;
        EXPECT_EQ(plugin->HostMidi().Capacity(), MidiEventList::kInlineCapacity);
        ASSERT_EQ(g_probe->slices.size(), 1u);
        ASSERT_FALSE(g_probe->slices[0].midi.empty());
        EXPECT_EQ(g_probe->slices[0].midi.front().frame_offset, 255u);
    }
    // A host block shorter than announced still hears everything.
    send({Midi(200, 0x90, 64, 90)});
    g_probe->slices.clear();
    Render(*plugin, 100);
    ASSERT_EQ(g_probe->slices.size(), 1u);
    ASSERT_EQ(g_probe->slices[0].midi.size(), 1u);
    EXPECT_EQ(g_probe->slices[0].midi[0].frame_offset, 99u);
}

// A host that declares no block size (the VST 3 and AAX plug-ins declare
// none), or a shorter one than it sends: each of the 1,024 events a block
// holds reaches the synth at its own frame of an 8,192-frame block, and the
// events beyond them are dropped.
TEST_F(PluginTest, EachOfTheEventsALongBlockHoldsReachesTheSynthAtItsFrame) {
    for (const VstInt32 declared : {0, 1024}) {
        SCOPED_TRACE(declared);
        Open();
        if (declared) Dispatch(effSetBlockSize, 0, declared);
        std::vector<VstMidiEvent> events;
        for (int i = 0; i < 1030; ++i) events.push_back(Midi(7 * i, 0xB0, 1, static_cast<uint8_t>(i % 128)));
        SendMidi(*plugin, events);
        g_probe->slices.clear();
        Render(*plugin, 8192);
        std::vector<std::pair<size_t, int>> heard;  // frame of the block, value
        size_t start = 0;
        for (const Slice& slice : g_probe->slices) {
            for (const MidiEvent& e : slice.midi) heard.push_back({start + e.frame_offset, e.data2});
            start += slice.frames;
        }
        EXPECT_EQ(start, 8192u);
        std::vector<std::pair<size_t, int>> sent;
        for (int i = 0; i < 1024; ++i) sent.push_back({7u * i, i % 128});
        EXPECT_EQ(heard, sent);
    }
}

// All notes off and all sound off end the slice before them, so they act at
// their own frame on the keys struck earlier in the block; a key struck at
// their very frame on their channel is silenced with the others.
TEST_F(PluginTest, NotesOffControllersActAtTheirOwnFrame) {
    Open();
    for (uint8_t controller : {123, 120}) {
        SCOPED_TRACE(static_cast<int>(controller));
        VstMidiEvent events[] = {Midi(10, 0x90, 60, 100), Midi(300, 0x90, 62, 100), Midi(300, 0x91, 63, 100),
                                 Midi(300, 0xB0, controller, 0), Midi(400, 0x90, 64, 100)};
        char storage[sizeof(VstEvents) + 5 * sizeof(VstEvent*)] = {};
        auto* list = reinterpret_cast<VstEvents*>(storage);
        list->numEvents = 5;
        auto** slots = reinterpret_cast<VstEvent**>(storage + offsetof(VstEvents, events));
        for (int i = 0; i < 5; ++i) slots[i] = reinterpret_cast<VstEvent*>(&events[i]);
        Dispatch(effProcessEvents, 0, 0, list);
        g_probe->slices.clear();
        Render(*plugin, 512);
        ASSERT_EQ(g_probe->slices.size(), 2u);
        EXPECT_EQ(g_probe->slices[0].frames, 300u);
        EXPECT_EQ(g_probe->slices[1].frames, 212u);
        ASSERT_EQ(g_probe->slices[0].midi.size(), 1u);
        const auto& second = g_probe->slices[1].midi;
        ASSERT_EQ(second.size(), 3u);  // the note on channel 1, the controller, the later note
        EXPECT_EQ(second[0].status, 0x91);
        EXPECT_EQ(second[1].data1, controller);
        EXPECT_EQ(second[1].frame_offset, 0u);
        EXPECT_EQ(second[2].frame_offset, 100u);
    }
}

TEST_F(PluginTest, ProgramNameKeepsAtMost24Characters) {
    Open();
    char name[64] = {};
    Dispatch(effGetProgramName, 0, 0, name);
    EXPECT_STREQ(name, "Default");
    char longName[] = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters
    Dispatch(effSetProgramName, 0, 0, longName);
    std::memset(name, 'x', sizeof name);
    Dispatch(effGetProgramName, 0, 0, name);
    EXPECT_STREQ(name, "abcdefghijklmnopqrstuvwx");
}

// Hosts list programs by index (MusE asks with category -1, others with 0):
// the one program answers with the name effGetProgramName gives, and an
// index beyond it is refused with the host's buffer left as it was.
TEST_F(PluginTest, TheOneProgramIsNamedByIndexAndNoOtherIs) {
    Open();
    auto named = [&](VstInt32 index, VstIntPtr category, std::string& text) {
        char buffer[kVstMaxProgNameLen + 1 + 8];
        std::memset(buffer, 'x', sizeof buffer);
        buffer[sizeof buffer - 1] = 0;
        const VstIntPtr answer = Dispatch(effGetProgramNameIndexed, index, category, buffer);
        text = buffer;
        return answer;
    };
    std::string text;
    for (VstIntPtr category : {VstIntPtr{-1}, VstIntPtr{0}}) {
        EXPECT_EQ(named(0, category, text), 1) << category;
        EXPECT_EQ(text, "Default") << category;
    }
    const std::string untouched(kVstMaxProgNameLen + 8, 'x');  // the whole buffer less its end
    for (VstInt32 bad : {1, -1, 1 << 30}) {
        EXPECT_EQ(named(bad, -1, text), 0) << bad;
        EXPECT_EQ(text, untouched) << bad;
    }
    EXPECT_EQ(Dispatch(effGetProgramNameIndexed, 0, -1, nullptr), 0);

    char renamed[] = "Stage Tines";
    Dispatch(effSetProgramName, 0, 0, renamed);
    EXPECT_EQ(named(0, -1, text), 1);
    EXPECT_EQ(text, "Stage Tines");
}

TEST_F(PluginTest, PinsReportTheStereoOutputBus) {
    Open();
    for (VstInt32 i : {0, 1}) {
        VstPinProperties pin{};
        ASSERT_EQ(Dispatch(effGetOutputProperties, i, 0, &pin), 1);
        EXPECT_STREQ(pin.label, "Output");
        EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
    }
    VstPinProperties pin{};
    EXPECT_EQ(Dispatch(effGetOutputProperties, 2, 0, &pin), 0);
    EXPECT_EQ(Dispatch(effGetOutputProperties, -1, 0, &pin), 0);
    EXPECT_EQ(Dispatch(effGetOutputProperties, 0, 0, nullptr), 0);
    EXPECT_EQ(Dispatch(effGetInputProperties, 0, 0, &pin), 0);
}

TEST_F(PluginTest, CapabilitiesAnswerTheirTable) {
    Open();
    struct Case {
        const char* what;
        VstIntPtr answer;
    } cases[] = {{"receiveVstEvent", 1},  {"receiveVstEvents", 1},     {"receiveVstMidiEvent", 1},
                 {"receiveVstMidiEvents", 1}, {"receiveVstTimeInfo", 1}, {"useCocoa", 1},
                 {"NKSCallbacks", 1},     {"qvnIOConfig", 1},          {"sendVstEvents", 0},
                 {"receivevstevents", 0}, {"", 0}};
    for (const Case& c : cases) {
        std::string text = c.what;
        EXPECT_EQ(Dispatch(effCanDo, 0, 0, text.data()), c.answer) << c.what;
    }
    char cockos[] = "hasCockosViewAsConfig";
    EXPECT_EQ(static_cast<uint32_t>(Dispatch(effCanDo, 0, 0, cockos)), 0xbeef0000u);
    EXPECT_EQ(Dispatch(effCanDo, 0, 0, nullptr), 0);
    EXPECT_EQ(plugin->FormatName(), "");
    char vst3[] = "qvnIsRunningOnVST3Wrapper";
    EXPECT_EQ(Dispatch(effCanDo, 0, 0, vst3), 1);
    EXPECT_EQ(plugin->FormatName(), "VST3");
}

TEST_F(PluginTest, VendorSpecificQueriesGiveTheirFixedAnswers) {
    Open();
    const float in = 0.898778f, out = 0.898008f;
    struct Case {
        VstInt32 index;
        VstIntPtr value;
        float option;
        VstIntPtr answer;
        std::vector<uint8_t> written;  // the first bytes expected at the pointer
    } cases[] = {
        {432537, 1, out, 1, {1, 0, 0, 0, 0, 0, 0, 0}},
        {432537, 1, in, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
        {432537, 3, out, 1, {2, 0, 0, 0}},
        {432537, 0x00010003, out, 0, {}},
        {432537, 0x00010002, out, 0, {}},
        {432537, 2, in, 0, {}},
        {432537, 3, in, 0, {}},
        {432537, 4, in, 0, {}},
        {432537, 5, out, 0, {}},
        {432537, 1, 0.9f, 0, {}},
        {0x6000, 0, 0, 1, {'V', 'e', 'l', 'm', 'o', 'r', 'a', ' ', '3', 0, 0, 0, 0, 0, 0, 0}},
        {0x6010, 0, 0, 0, {}},
        {FourCharCode('N', 'I', 0, 0x1C), 0, 0, 1, {1}},
        {FourCharCode('N', 'I', 0, 0x20), 0, 0, 1, {1, 0, 0, 0, 0, 0, 0, 0}},
        {FourCharCode('N', 'i', 0, 0x1C), 0, 0, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {FourCharCode('N', 'i', 0, 0x20), 0, 0, 1, {8, 0, 0, 0, 0, 0, 0, 0, 1}},
        {FourCharCode('n', 'i', 0, 0x20), 0, 0, 1, {}},
        {12345, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        uint8_t buffer[32];
        std::memset(buffer, 0xAB, sizeof buffer);
        EXPECT_EQ(Dispatch(effVendorSpecific, c.index, c.value, buffer, c.option), c.answer)
            << std::hex << c.index << " " << c.value;
        if (c.written.empty()) {
            EXPECT_EQ(buffer[0], 0xAB) << "wrote for " << std::hex << c.index << " " << c.value;
        } else {
            EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + c.written.size()), c.written)
                << std::hex << c.index << " " << c.value;
        }
        // Without a pointer nothing is written and nothing answers with data.
        if (c.index != FourCharCode('n', 'i', 0, 0x20)) {
            EXPECT_EQ(Dispatch(effVendorSpecific, c.index, c.value, nullptr, c.option), 0);
        }
    }
    // Bus names are addresses of strings that live with the process.
    uint8_t word[16] = {};
    ASSERT_EQ(Dispatch(effVendorSpecific, 432537, 4, word, out), 1);
    int32_t channels = 0;
    const char* name = nullptr;
    std::memcpy(&channels, word, 4);
    std::memcpy(&name, word + 8, 8);
    EXPECT_EQ(channels, 2);
    EXPECT_STREQ(name, "Output");
}

TEST_F(PluginTest, TheStandaloneIsRecognisedByItsExactProductString) {
    struct Case {
        const char* product;
        int flag;
    } cases[] = {{"QVN Universal Host", 1}, {"QVN Universal Host 2", 0}, {"qvn universal host", 0}, {nullptr, 0}};
    for (const Case& c : cases) {
        StandaloneHostFlag = 0;
        host.product = c.product ? std::make_unique<std::string>(c.product) : nullptr;
        Open();
        EXPECT_EQ(StandaloneHostFlag, c.flag) << (c.product ? c.product : "(no answer)");
        EXPECT_EQ(plugin->HostProduct(), c.product ? c.product : "Unknown");
        // The controller's scripts saw the same flag when they booted.
        EXPECT_EQ(Eval("QVN_IS_STANDALONE"), c.flag ? "true" : "false");
        Close();
    }
    StandaloneHostFlag = 0;
}

TEST_F(PluginTest, PreludeNamesTheHostWithQuotesEscaped) {
    host.product = std::make_unique<std::string>(R"(A "B" 'C' \D)");
    host.vendor = nullptr;
    Open();
    EXPECT_EQ(MakeHostLuaPrelude(*plugin), "plugInHostName='A \\\"B\\\" \\'C\\' \\\\D'\nplugInFormat='VST2'\n");
    EXPECT_EQ(Eval("plugInHostName"), R"(A "B" 'C' \D)");
    EXPECT_EQ(Eval("plugInFormat"), "VST2");
    EXPECT_EQ(Eval("PRODUCT_DIRECTORY"), "velmora_xj3");
    EXPECT_EQ(plugin->HostVendor(), "Unknown");

    host.product = nullptr;
    EXPECT_EQ(MakeHostLuaPrelude(*plugin), "plugInFormat='VST2'\n");
}

TEST_F(PluginTest, NullHostCallbackStillGivesAWorkingObject) {
    FakeHost::current = nullptr;
    AEffect* e = VSTPluginMain(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->magic, kEffectMagic);
    std::vector<float> l(600), r(600);
    float* outs[2] = {l.data(), r.data()};
    e->processReplacing(e, nullptr, outs, 600);
    void* data = nullptr;
    EXPECT_EQ(e->dispatcher(e, effGetChunk, 0, 0, &data, 0.0f), 0);
    EXPECT_EQ(e->dispatcher(e, effGetChunk, 0, 0, nullptr, 0.0f), 0);
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

TEST_F(PluginTest, TeardownEndsTheControllerThenTheWrapperThenTheInnerSynth) {
    Open();
    ASSERT_EQ(Lua("callbacks.instanceWillClose = function() closing = true end"), "");
    Close();
    const auto& e = Events();
    ASSERT_EQ(e.size(), 3u) << ::testing::PrintToString(e);
    EXPECT_EQ(e[0], "synth terminated");  // by the controller while it closes
    EXPECT_EQ(e[1], "released");
    EXPECT_EQ(e[2], "synth deleted");
}

TEST(ReleaseSynth, DeletesTheWrapperBeforeItsInnerSynthAndToleratesOthers) {
    Events().clear();
    ReleaseSynth(nullptr);
    EXPECT_TRUE(Events().empty());
    auto* inner = new ProbeSynth("inner", 0);
    testing::internal::CaptureStderr();
    ReleaseSynth(new ProbeSynth("outer", 0, inner));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Expected synth to be an OldSchoolSynthWrapper"), std::string::npos) << err;
    EXPECT_EQ(Events(), (std::vector<std::string>{"outer deleted", "inner deleted"}));
}

namespace {

// The plug-in in the fixture's host, parameter 0 learned to follow
// controller 1; the host reads every value again inside a display refresh,
// as it redraws.
class Vst2RefreshHost final : public xj3test::RefreshHost {
public:
    // `open` opens the plug-in and gives its AEffect, `close` closes it.
    Vst2RefreshHost(FakeHost& host, const std::function<AEffect*()>& open, std::function<void()> close)
        : host_(host), close_(std::move(close)) {
        host_.onDisplayUpdate = [this] {
            AEffect* e = effect_.load();
            const xj3test::HeardRefresh h{std::this_thread::get_id(), std::chrono::steady_clock::now(),
                                          e ? e->getParameter(e, 0) : -1.0};
            std::lock_guard<std::mutex> hold(mutex_);
            heard_.push_back(h);
        };
        effect_ = open();
    }
    ~Vst2RefreshHost() override {
        close_();
        host_.onDisplayUpdate = nullptr;
    }
    VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr) {
        AEffect* e = effect_.load();
        return e->dispatcher(e, opcode, index, value, ptr, 0.0f);
    }
    float GetParameter(VstInt32 index) {
        AEffect* e = effect_.load();
        return e->getParameter(e, index);
    }
    void Block(int controller) override {
        VstMidiEvent cc = Midi(0, 0xB0, 1, static_cast<uint8_t>(controller));
        struct {
            VstInt32 numEvents;
            VstIntPtr reserved;
            VstEvent* events[1];
        } list{1, 0, {reinterpret_cast<VstEvent*>(&cc)}};
        Dispatch(effProcessEvents, 0, 0, &list);
        std::vector<float> left(512), right(512);
        float* outs[2] = {left.data(), right.data()};
        AEffect* e = effect_.load();
        e->processReplacing(e, nullptr, outs, 512);
    }
    // What a host sends from its interface thread to hand the plug-in its
    // values while nothing plays: a block of no frames, in either precision.
    void Flush() {
        AEffect* e = effect_.load();
        e->setParameter(e, 2, e->getParameter(e, 2));
        float* outs[2] = {nullptr, nullptr};
        e->processReplacing(e, nullptr, outs, 0);
        double* doubleOuts[2] = {nullptr, nullptr};
        e->processDoubleReplacing(e, nullptr, doubleOuts, 0);
    }
    double Value() override { return GetParameter(0); }
    std::vector<xj3test::HeardRefresh> Heard() override {
        std::lock_guard<std::mutex> hold(mutex_);
        return heard_;
    }

private:
    FakeHost& host_;
    std::function<void()> close_;
    std::atomic<AEffect*> effect_{nullptr};
    std::mutex mutex_;
    std::vector<xj3test::HeardRefresh> heard_;
};

}  // namespace

// A host that idles the plug-in's window (every 20 ms while it is open)
// hears the display refresh on its interface thread, at most once per 30 ms,
// and once more after the last move; it does so too when the thread that
// opened the plug-in has ended, and when the audio thread got that thread's
// id (glibc gives it to the next thread made) and calls getParameter itself,
// and when it flushes its values with a block of no frames from that thread:
// only a block that renders frames makes a thread an audio thread.
// The host's other calls are no turns: any of them may be a new audio
// thread's first, made before its first block, which is the first a plug-in
// can know it by. A host that makes no turn (no plug-in window open) hears
// the refresh from the plug-in's own thread, at most 10 times a second,
// while the controller moves and within 250 ms of the last move: one that
// makes no call at all, one that reads a value every 20 ms, and one whose
// new audio thread's first call, before its first block and while a refresh
// waits, is any of the calls hosts make there. No refresh ever comes on the
// audio thread.
TEST_F(PluginTest, ALearnedControllersMovesReachTheHostInEveryKindOfHost) {
    using Kind = xj3test::RefreshHostKind<Vst2RefreshHost>;
    using Hears = Kind::Hears;
    auto idles = [](Vst2RefreshHost& h) {
        char text[64] = {};
        h.Dispatch(effGetParamDisplay, 1, 0, text);
        h.Dispatch(effEditIdle);
    };
    auto first = [](const char* what, std::function<void(Vst2RefreshHost&)> call) {
        return Kind{.what = what, .hears = Hears::FromThePlugin, .firstAudioCall = std::move(call)};
    };
    const Kind kinds[] = {
        {.what = "opened on the calling thread, idles its window every 20 ms", .hears = Hears::OnItsThread,
         .call = idles},
        {.what = "flushes its values with a block of no frames before each idle of its window",
         .hears = Hears::OnItsThread,
         .call =
             [idles](Vst2RefreshHost& h) {
                 h.Flush();
                 idles(h);
             }},
        {.what = "opened on a thread that ended, calls effIdle every 20 ms",
         .hears = Hears::OnItsThread,
         .call = [](Vst2RefreshHost& h) { h.Dispatch(effIdle); },
         .opensOnEndedThread = true},
        {.what = "the audio thread has the ended opener's id and calls getParameter",
         .hears = Hears::OnItsThread,
         .call = idles,
         .afterBlock = [](Vst2RefreshHost& h) { h.GetParameter(0); },
         .opensOnEndedThread = true,
         .audioThreadGetsOpenersId = true},
        {.what = "no call until 3 s after the last move", .hears = Hears::FromThePlugin},
        {.what = "reads a value every 20 ms, no window open",
         .hears = Hears::FromThePlugin,
         .call = [](Vst2RefreshHost& h) { h.GetParameter(0); }},
        first("a new audio thread's first call is effStartProcess",
              [](Vst2RefreshHost& h) { h.Dispatch(effStartProcess); }),
        first("a new audio thread's first call is effStopProcess",
              [](Vst2RefreshHost& h) { h.Dispatch(effStopProcess); }),
        first("a new audio thread's first call is getParameter", [](Vst2RefreshHost& h) { h.GetParameter(0); }),
        first("a new audio thread's first call is effGetTailSize",
              [](Vst2RefreshHost& h) { h.Dispatch(effGetTailSize); }),
        first("a new audio thread's first call is effCanDo", [](Vst2RefreshHost& h) {
            char text[] = "receiveVstMidiEvent";
            h.Dispatch(effCanDo, 0, 0, text);
        }),
        first("a new audio thread's first call is effSetProcessPrecision",
              [](Vst2RefreshHost& h) { h.Dispatch(effSetProcessPrecision); }),
    };
    for (const Kind& kind : kinds)
        xj3test::CheckLearnedMovesReachTheHost<Vst2RefreshHost>(kind, [&] {
            return std::make_unique<Vst2RefreshHost>(host, [&] {
                Open();
                EXPECT_EQ(Lua("local curve = {}; for v = 0, 127 do curve[v + 1] = v / 127 end\n"
                              "synth.enableMIDILinks(); synth.midiMapController:Add(1, nil, 1, curve)"),
                          "");
                Dispatch(effOpen);
                Dispatch(effMainsChanged, 0, 1);
                return plugin->getAeffect();
            }, [&] { Close(); });
        });
}
