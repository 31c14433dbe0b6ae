// Events in host blocks longer than 512 frames, in every format: a note and
// a learned controller at 3/4 of the block (the first frame of one of the
// engine's slices of 512) act at their own frame, whatever block size the
// host declared (a VST 2.4 host may declare none or a shorter one; the VST 3
// and AAX plug-ins declare none to their engine), and the VST 3 and AAX
// plug-ins render what the VST 2.4 plug-in renders for the same events and
// blocks, several moves of one controller in a block too. Where in its
// slice each kind of message acts.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>

#include "tests/wrappers/aax_test_support.h"
#include "tests/wrappers/vst3_test_support.h"
#include "tools/host/plugin_host.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace xj3test;

namespace {

constexpr double kRate = 48000.0;
constexpr int kLearnedCc = 20;  // learned on Volume by the state the tests load
constexpr int kToneCc = 74;     // and this one on Tone
constexpr uint8_t kCcValue = 10;

// One MIDI message of a host's: in which of its blocks, at which frame.
struct Message {
    int block;
    int frame;
    uint8_t status, data1, data2;
};

// A message at a frame of the whole take.
struct Timed {
    int at;
    uint8_t status, data1, data2;
};

// The messages as a host of `block`-frame blocks sends them.
std::vector<Message> InBlocks(const std::vector<Timed>& timeline, int block) {
    std::vector<Message> messages;
    for (const Timed& t : timeline) messages.push_back({t.at / block, t.at % block, t.status, t.data1, t.data2});
    return messages;
}

// The MIDI a recording engine heard, in order: each event's frame in its
// block and its bytes, each block's length after its events.
std::vector<std::string> HeardMidi(const std::string& record) {
    std::vector<std::string> heard;
    std::istringstream in(record);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("midi ", 0) == 0) heard.push_back(line.substr(0, line.find(" flags")));
        else if (line.rfind("process ", 0) == 0) heard.push_back(line.substr(0, line.find(" channels")));
    }
    return heard;
}

// What a recording engine hears of the messages in `blocks` blocks, as
// HeardMidi gives it, when each is played at its own frame.
std::vector<std::string> EachAtItsFrame(const std::vector<Message>& messages, int block, int blocks) {
    std::vector<std::string> heard;
    for (int b = 0; b < blocks; ++b) {
        for (const Message& m : messages) {
            if (m.block != b) continue;
            char line[40];
            std::snprintf(line, sizeof line, "midi %d %02X %02X %02X", m.frame, m.status, m.data1, m.data2);
            heard.push_back(line);
        }
        heard.push_back("process " + std::to_string(block));
    }
    return heard;
}

// What a host played: both channels of its blocks one after the other, and
// for the VST 3 plug-in the engine parameters each block reported in its
// output parameter changes, and how long its longest block took.
struct Take {
    std::vector<float> left, right;
    std::vector<std::vector<ParamID>> reported;
    std::chrono::milliseconds longest{0};
    std::string record;  // the recording engine's, or the instrument's state, after the last block
};

// The first frame at which two takes differ in either channel, bit for bit;
// -1 where they are the same.
long FirstDifference(const Take& a, const Take& b) {
    if (a.left.size() != b.left.size()) return 0;
    for (size_t i = 0; i < a.left.size(); ++i)
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i]) return static_cast<long>(i);
    return -1;
}

// The root mean square of both channels over frames [from, to).
double Rms(const Take& take, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to && i < take.left.size(); ++i)
        sum += double(take.left[i]) * take.left[i] + double(take.right[i]) * take.right[i];
    return to > from ? std::sqrt(sum / (2.0 * double(to - from))) : 0.0;
}

// The VST 2.4 plug-in: the engine the wrappers carry, loaded as a VST 2.4
// host loads it. `declared` is the block size it sends (0: none).
// `state` may be empty (none loaded); `knobs` are set by name before the first block.
Take PlayVst2(const std::string& library, const std::string& state, int block, int declared,
              const std::vector<Message>& messages, int blocks,
              const std::vector<std::pair<std::string, float>>& knobs = {}) {
    Take take;
    xj3host::PluginHost host;
    if (!host.Load(library) || !host.Start(kRate, declared)) {
        ADD_FAILURE() << host.Error();
        return take;
    }
    host.SetOffline(false);
    if (!state.empty() && !host.SetChunk(std::vector<char>(state.begin(), state.end())))
        ADD_FAILURE() << "the state was refused";
    for (const auto& [name, value] : knobs) {
        const int index = host.FindParameter(name);
        if (index < 0) ADD_FAILURE() << "no parameter " << name;
        else host.SetParameter(index, value);
    }
    std::vector<float> left(static_cast<size_t>(block)), right(left.size());
    for (int b = 0; b < blocks; ++b) {
        for (const Message& m : messages)
            if (m.block == b) host.QueueMidi({m.frame, {m.status, m.data1, m.data2}});
        host.Process(left.data(), right.data(), block);
        take.left.insert(take.left.end(), left.begin(), left.end());
        take.right.insert(take.right.end(), right.begin(), right.end());
    }
    const std::vector<char> chunk = host.GetChunk();
    take.record.assign(chunk.begin(), chunk.end());
    return take;
}

// A host's component handler whose interface thread is held up inside the
// first beginEdit it hears (a busy host's): what `whileBeginning` does runs
// then, before the handler notes the call.
class HeldUpHandler : public RunLoopHandler {
public:
    tresult PLUGIN_API beginEdit(ParamID id) override {
        if (const std::function<void()> held = std::exchange(whileBeginning, nullptr)) held();
        return RunLoopHandler::beginEdit(id);
    }
    std::function<void()> whileBeginning;
};

// The VST 3 plug-in of `bundle`, set up for blocks of `block` frames at most,
// each block rendered on an audio thread of its own. Notes come as note
// events; controllers, channel pressure, pitch bends and program changes as
// points of the parameters the plug-in maps them to, each message a point at
// its frame, as a host hands them over. `state` may be empty (none loaded).
// The handler's run
// loop turns before every block and once more after the last; a turn that
// begins a gesture (a learned move) is held up in the handler's beginEdit
// while the blocks left render, so the move waits for a turn that has not
// told it yet, and a tick came just before each block, however slow the
// machine (a block that ended a second or more after it would rightly find
// the run loop not turning).
Take PlayVst3(const std::string& bundle, const std::string& state, int block, const std::vector<Message>& messages,
              int blocks, HeldUpHandler& handler) {
    Take take;
    Vst3Module module(bundle);
    IComponent* component = module.Create();
    if (!component) {
        ADD_FAILURE() << "no VST 3 component";
        return take;
    }
    TestHostApplication application;
    auto* controller = Query<IEditController>(component);
    auto* processor = Query<IAudioProcessor>(component);
    auto* mapping = Query<IMidiMapping>(component);
    // The MIDI-mapped parameters follow the engine's.
    ParamID firstMidi = 0;
    std::optional<ParamID> programChange;
    const bool ready = controller && processor && mapping && component->initialize(&application) == kResultOk &&
                       mapping->getMidiControllerAssignment(0, 0, 0, firstMidi) == kResultTrue &&
                       controller->setComponentHandler(&handler) == kResultOk;
    for (int32 i = 0; ready && i < controller->getParameterCount(); ++i) {
        ParameterInfo info{};
        if (controller->getParameterInfo(i, info) == kResultOk && (info.flags & ParameterInfo::kIsProgramChange))
            programChange = info.id;
    }
    // A message's parameter and its point's value, which the plug-in turns
    // back into the message's data bytes.
    auto point = [&](const Message& m) -> std::optional<std::pair<ParamID, double>> {
        const int kind = m.status & 0xF0, channel = m.status & 0x0F;
        ParamID id = 0;
        if (kind == 0xC0) {
            if (!programChange) return std::nullopt;
            return std::pair{*programChange, (m.data1 + 0.5) / 128.0};
        }
        const CtrlNumber number =
            kind == 0xB0 ? CtrlNumber{m.data1} : CtrlNumber{kind == 0xD0 ? kAfterTouch : kPitchBend};
        if ((kind != 0xB0 && kind != 0xD0 && kind != 0xE0) ||
            mapping->getMidiControllerAssignment(0, static_cast<int16>(channel), number, id) != kResultTrue)
            return std::nullopt;
        if (kind == 0xE0) return std::pair{id, (m.data2 * 128 + m.data1 + 0.5) / 16384.0};
        return std::pair{id, ((kind == 0xD0 ? m.data1 : m.data2) + 0.5) / 128.0};
    };
    MemoryStream stream(const_cast<char*>(state.data()), static_cast<TSize>(state.size()));
    ProcessSetup setup{kRealtime, kSample32, block, kRate};
    if (ready && (state.empty() || component->setState(&stream) == kResultOk) &&
        processor->setupProcessing(setup) == kResultOk && component->setActive(true) == kResultOk) {
        std::vector<float> left(static_cast<size_t>(block)), right(left.size());
        int next = 0;
        // Block `next`, with its messages.
        auto render = [&] {
            const int b = next++;
            EventList events;
            ParamChanges changes, reported;
            for (const Message& m : messages) {
                if (m.block != b) continue;
                if ((m.status & 0xF0) == 0x90) {
                    events.NoteOn(m.frame, m.status & 0x0F, m.data1, m.data2 / 127.0f);
                } else if ((m.status & 0xF0) == 0x80) {
                    Event off{};
                    off.type = Event::kNoteOffEvent;
                    off.sampleOffset = m.frame;
                    off.noteOff = {static_cast<int16>(m.status & 0x0F), m.data1, m.data2 / 127.0f, -1, 0.0f};
                    events.addEvent(off);
                } else if (const auto p = point(m)) {
                    changes.Add(p->first, m.frame, p->second);
                } else {
                    ADD_FAILURE() << "no VST 3 road for this message";
                }
            }
            const auto start = std::chrono::steady_clock::now();
            std::thread([&] { ProcessStereo(processor, left, right, &events, &changes, &reported); }).join();
            take.longest = std::max(take.longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - start));
            take.left.insert(take.left.end(), left.begin(), left.end());
            take.right.insert(take.right.end(), right.begin(), right.end());
            take.reported.emplace_back();
            for (const auto& q : reported.queues)
                if (q->id < firstMidi) take.reported.back().push_back(q->id);
        };
        handler.whileBeginning = [&] {
            while (next < blocks) render();
        };
        while (next < blocks) {
            handler.loop.Turn();
            if (next < blocks) render();
        }
        handler.whileBeginning = nullptr;
        handler.loop.Turn();
        component->setActive(false);
        MemoryStream saved;
        if (component->getState(&saved) == kResultOk) take.record = StreamText(saved);
    } else {
        ADD_FAILURE() << "the VST 3 plug-in was not set up";
    }
    if (controller) controller->setComponentHandler(nullptr);
    component->terminate();
    for (FUnknown* f : {static_cast<FUnknown*>(controller), static_cast<FUnknown*>(processor),
                        static_cast<FUnknown*>(mapping)})
        if (f) f->release();
    component->release();
    return take;
}

#ifdef XJ3_AAX_MODULE
using Fixture = AaxHost;
#else
using Fixture = ::testing::Test;
#endif

class LongBlockEvents : public Fixture {
protected:
    void SetUp() override {
        bundle = BuiltBundle();
        engine = bundle + "/Contents/Resources/" + kEngineName;
    }

#ifdef XJ3_AAX_MODULE
    // The AAX stand-in with the built engine: MIDI packets at their frames.
    Take PlayAax(const std::string& state, int block, const std::vector<Message>& messages, int blocks) {
        Take take;
        RegisterModule(XJ3_AAX_MODULE);
        Open();
        const auto size = static_cast<int32_t>(state.size());
        if (HasFatalFailure() || SetChunk(kChunkId, state, size, kChunkId) != AAX_SUCCESS) {
            ADD_FAILURE() << "the AAX plug-in was not set up";
            Close();
            return take;
        }
        for (int b = 0; b < blocks; ++b) {
            for (const Message& m : messages)
                if (m.block == b) midi.Add(static_cast<uint32_t>(m.frame), m.status, m.data1, m.data2, false);
            const std::vector<std::vector<float>> out = Render(block);
            take.left.insert(take.left.end(), out.at(0).begin(), out.at(0).end());
            take.right.insert(take.right.end(), out.at(1).begin(), out.at(1).end());
        }
        Close();
        return take;
    }
#endif

    // The engine's state with controller kLearnedCc learned on Volume, kToneCc on Tone.
    std::string LinkedState() {
        xj3host::PluginHost host;
        if (!host.Load(engine) || !host.Start(kRate, 512)) return "";
        const std::vector<char> chunk = host.GetChunk();
        std::string state(chunk.begin(), chunk.end());
        if (state.rfind("velmora_xj3_state 1\n", 0) != 0 || state.find("\ngraph ") == std::string::npos) return "";
        state.replace(0, 19, "velmora_xj3_state 2");
        state.insert(state.find("\ngraph "), "\nmidi_link volume " + std::to_string(kLearnedCc) + "\nmidi_link tone " +
                                                std::to_string(kToneCc));
        volume = host.FindParameter("Volume");
        return state;
    }

    ScopedEnv tmpdir{"TMPDIR", ProcessTemporaryDirectory()};
    std::string bundle, engine;
    int volume = -1;
};

}  // namespace

// {VST 2.4 declaring no block size, VST 2.4 declaring 1,024, VST 3 at 2,048
// and 8,192, AAX at 2,048} x {a note, a learned controller at 3/4 of the
// block, a slice's first frame}: the take is the one a VST 2.4 host that declares the block it
// sends gets, bit for bit, and differs from the take without the event from
// the event's own frame on.
//
// With the VST 3 plug-in's host held up in the turn that begins the learned
// move's gesture, the move waits for that turn's edit: the blocks report it
// in their output parameter changes only from the second block after the one
// that moved it, however many frames a block holds (8,192 frames are 170 ms,
// more than the 60 ms a turn is waited for: the two blocks alone hold it
// back), and the turn then tells it as an edit.
TEST_F(LongBlockEvents, AnEventAtThreeQuartersOfALongBlockActsAtItsFrameInEveryFormat) {
    const std::string state = LinkedState();
    ASSERT_FALSE(state.empty()) << "the engine's state is not the one expected";
    ASSERT_GE(volume, 0);
    enum class Format { kVst2, kVst3, kAax };
    struct Row {
        const char* host;
        Format format;
        int block;
        int declared;  // VST 2.4: the block size declared (0: none)
    } rows[] = {
        {"VST 2.4 declaring no block size, 2,048 frames", Format::kVst2, 2048, 0},
        {"VST 2.4 declaring 1,024, sent 2,048", Format::kVst2, 2048, 1024},
        {"VST 3 at 2,048", Format::kVst3, 2048, 0},
        {"VST 3 at 8,192", Format::kVst3, 8192, 0},
        {"AAX at 2,048", Format::kAax, 2048, 0},
    };
    constexpr int kBlocks = 4;
    for (const bool learned : {false, true}) {
        // A VST 2.4 host that declares the block it sends, by block size:
        // its takes without the event and with it, and how many frames after
        // its own the event is heard first (a struck key sounds a few frames
        // after the strike), from the event at the block's first frame.
        struct Reference {
            Take without, expected;
            long heard = 0;
        };
        std::map<int, Reference> references;
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.host) + (learned ? ", a learned controller" : ", a note"));
            const int at = row.block * 3 / 4;
            // The controller's case holds a note from the first block's start.
            std::vector<Message> before;
            if (learned) before.push_back({0, 0, 0x90, 60, 100});
            auto with = [&](int frame) {
                std::vector<Message> messages = before;
                messages.push_back(learned ? Message{1, frame, 0xB0, kLearnedCc, kCcValue}
                                           : Message{1, frame, 0x90, 64, 100});
                return messages;
            };
            const std::vector<Message> messages = with(at);
            if (!references.count(row.block)) {
                Reference r;
                r.without = PlayVst2(engine, state, row.block, row.block, before, kBlocks);
                r.heard = FirstDifference(PlayVst2(engine, state, row.block, row.block, with(0), kBlocks), r.without) -
                          row.block;
                ASSERT_GE(r.heard, 0);
                ASSERT_LT(r.heard, at);
                r.expected = PlayVst2(engine, state, row.block, row.block, messages, kBlocks);
                ASSERT_EQ(FirstDifference(r.expected, r.without), row.block + at + r.heard)
                    << "a host that declares its block";
                references[row.block] = std::move(r);
            }
            const auto& [without, expected, heard] = references[row.block];

            Take take;
            if (row.format == Format::kVst2) {
                take = PlayVst2(engine, state, row.block, row.declared, messages, kBlocks);
            } else if (row.format == Format::kVst3) {
                HeldUpHandler handler;
                take = PlayVst3(bundle, state, row.block, messages, kBlocks, handler);
                if (learned) {
                    ASSERT_EQ(take.reported.size(), static_cast<size_t>(kBlocks));
                    // A block that ends a second or more after the tick before
                    // it finds the run loop not turning, and rightly reports
                    // the move at once.
                    SCOPED_TRACE("the longest block took " + std::to_string(take.longest.count()) + " ms");
                    const std::vector<ParamID> none, moved{static_cast<ParamID>(volume)};
                    EXPECT_EQ(take.reported[1], none) << "the block that moved it";
                    EXPECT_EQ(take.reported[2], none) << "one block later";
                    EXPECT_EQ(take.reported[3], moved) << "two blocks later";
                    const auto edit = std::find_if(handler.told.begin(), handler.told.end(),
                                                   [](const RunLoopHandler::Told& t) { return t.kind == 'p'; });
                    ASSERT_NE(edit, handler.told.end()) << "the next turn tells it as an edit";
                    EXPECT_EQ(edit->id, static_cast<ParamID>(volume));
                }
            } else {
#ifdef XJ3_AAX_MODULE
                take = PlayAax(state, row.block, messages, kBlocks);
#else
                continue;
#endif
            }
            EXPECT_EQ(FirstDifference(take, without), row.block + at + heard);
            EXPECT_EQ(FirstDifference(take, expected), -1) << "not the VST 2.4 plug-in's take";
        }
    }
}

// Messages a VST 3 host hands over as points of the parameters the plug-in
// maps MIDI to, several of one parameter in a block: each is played at its
// own frame, as the VST 2.4 plug-in plays the same messages sent as events,
// in blocks of 512 to 4,096 frames. The recording engine hears the same MIDI
// from both formats; the instrument plays, in both, what the VST 2.4 plug-in
// plays in blocks of 512 frames (each block one of the engine's slices),
// and each row's musical fact holds of that take.
TEST_F(LongBlockEvents, EveryMappedMessageOfALongBlockIsPlayedAtItsFrameAsTheVst2PluginPlaysIt) {
    const std::string state = LinkedState();
    ASSERT_FALSE(state.empty()) << "the engine's state is not the one expected";
    TempFolder folder;
    const std::string recording = MakeBundle(folder.path, XJ3_RECORDING_ENGINE);
    constexpr int kFrames = 12288;
    // The frame at which the row's messages begin: the first of a block of
    // any of the sizes; the block's later slices begin 512, 1,024 ... after it.
    constexpr int kBlock = 4096;
    auto slice = [](int at) { return at / 512 * 512; };
    // The VST 2.4 plug-in in blocks of 512 frames.
    auto reference = [&](const std::vector<Timed>& timeline) {
        return PlayVst2(engine, state, 512, 512, InBlocks(timeline, 512), kFrames / 512);
    };
    auto without = [](std::vector<Timed> timeline, std::initializer_list<int> frames) {
        for (int at : frames)
            timeline.erase(std::remove_if(timeline.begin(), timeline.end(), [&](const Timed& t) { return t.at == at; }),
                           timeline.end());
        return timeline;
    };

    // A note struck 22 frames after Tone's controller went to 127, 600
    // frames before it went to 0.
    const std::vector<Timed> learned = {
        {kBlock + 100, 0xB0, kToneCc, 127}, {kBlock + 122, 0x90, 60, 100}, {kBlock + 700, 0xB0, kToneCc, 0}};
    // A held note bent from the centre to full up in 80 moves 96 frames apart.
    std::vector<Timed> bend = {{100, 0x90, 57, 100}};
    for (int i = 1; i <= 80; ++i) {
        const int value = std::min(8192 + i * 8192 / 80, 16383);
        bend.push_back({1024 + 96 * i, 0xE0, static_cast<uint8_t>(value & 0x7F), static_cast<uint8_t>(value >> 7)});
    }
    // A chord released under the pedal; the pedal let go and pressed again
    // 700 frames later.
    const std::vector<Timed> pedal = {
        {50, 0xB0, 64, 127},  {100, 0x90, 60, 100}, {101, 0x90, 64, 100},         {102, 0x90, 67, 100},
        {2000, 0x80, 60, 64}, {2001, 0x80, 64, 64}, {2002, 0x80, 67, 64},         {kBlock + 100, 0xB0, 64, 0},
        {kBlock + 800, 0xB0, 64, 127}};
    // Two programs chosen 600 frames apart.
    const std::vector<Timed> programs = {{kBlock + 100, 0xC0, 5, 0}, {kBlock + 700, 0xC0, 9, 0}};

    struct Row {
        const char* what;
        const std::vector<Timed>& timeline;
        bool sounds;  // false: the instrument plays nothing of it; the recording engine hears it
        std::function<void(const Take&)> fact;  // of the VST 2.4 plug-in's take in blocks of 512
    } rows[] = {
        {"a note between two moves of a learned controller", learned, true,
         [&](const Take& take) {
             // Struck at the first move's value: the take is the one without
             // the second move until the slice that holds it ...
             const long first = FirstDifference(take, reference(without(learned, {kBlock + 700})));
             EXPECT_TRUE(first < 0 || first >= slice(kBlock + 700)) << first;
             // ... and not the one without the first move.
             const long second = FirstDifference(take, reference(without(learned, {kBlock + 100})));
             EXPECT_GE(second, slice(kBlock + 122));
             EXPECT_LT(second, slice(kBlock + 700));
         }},
        {"a bend of many moves", bend, true,
         [&](const Take& take) {
             // Heard from the slice of the first move.
             const long first = FirstDifference(take, reference({bend.front()}));
             EXPECT_GE(first, slice(bend[1].at));
             EXPECT_LT(first, slice(bend[1].at) + 512);
         }},
        {"the pedal let go and pressed again", pedal, true,
         [&](const Take& take) {
             // The held notes are damped from the slice in which the pedal
             // was let go, and ring on at a fraction of their level.
             const Take held = reference(without(pedal, {kBlock + 100, kBlock + 800}));
             const long first = FirstDifference(take, held);
             EXPECT_GE(first, slice(kBlock + 100));
             EXPECT_LT(first, slice(kBlock + 100) + 512);
             EXPECT_LT(Rms(take, kBlock + 1024, kFrames), 0.5 * Rms(held, kBlock + 1024, kFrames));
         }},
        {"two program changes", programs, false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Take expected = row.sounds ? reference(row.timeline) : Take{};
        if (row.fact) row.fact(expected);
        for (const int block : {512, 1024, 2048, 4096}) {
            SCOPED_TRACE(std::to_string(block) + " frames a block");
            const std::vector<Message> messages = InBlocks(row.timeline, block);
            const std::vector<std::string> each = EachAtItsFrame(messages, block, kFrames / block);
            EXPECT_EQ(HeardMidi(PlayVst2(XJ3_RECORDING_ENGINE, "", block, block, messages, kFrames / block).record),
                      each)
                << "the VST 2.4 host";
            HeldUpHandler recordingHandler;
            EXPECT_EQ(HeardMidi(PlayVst3(recording, "", block, messages, kFrames / block, recordingHandler).record),
                      each)
                << "the VST 3 plug-in";
            if (!row.sounds) continue;
            if (block != 512) {
                EXPECT_EQ(FirstDifference(PlayVst2(engine, state, block, block, messages, kFrames / block), expected),
                          -1)
                    << "the VST 2.4 plug-in";
            }
            HeldUpHandler handler;
            EXPECT_EQ(FirstDifference(PlayVst3(bundle, state, block, messages, kFrames / block, handler), expected), -1)
                << "the VST 3 plug-in";
        }
    }
}

// Where each kind of message acts, in a host block of 2,048 frames, which the
// engine plays as four slices of 512: messages inside the block's second
// slice against the same take with the slice's last value at the slice's
// first frame. A note acts at its own frame. A learned knob (a note struck
// before its moves in the slice sounds at their last value), the sustain
// pedal and a pitch bend move at the start of the slice that holds them, to
// the slice's last value; the mod wheel (the tremolo's depth) and channel
// pressure (the hardness of the strikes: a note struck after it in its slice
// has the old) at the start of the slice after it, to that value: the graph
// runs the modulation matrix that reads them after the voices and the
// tremolo.
TEST_F(LongBlockEvents, ANoteActsAtItsFrameAndAControllerAtItsSlicesStartWithTheSlicesLastValue) {
    const std::string state = LinkedState();
    ASSERT_FALSE(state.empty()) << "the engine's state is not the one expected";
    constexpr int kBlock = 2048, kBlocks = 4;
    constexpr int kSlice = 2 * kBlock + 512;  // the second slice of the third block
    // The most frames a struck key takes to sound.
    constexpr int kStrike = 192;
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, float>> knobs;
        std::vector<Timed> before;                 // in both takes
        std::vector<Timed> inSlice, atSliceStart;  // the messages, and the slice's last value at its start
        int heardFrom;  // in which slice from kSlice's on the messages are first heard; -1: at their own frame
    } rows[] = {
        {"a note", {}, {}, {{kSlice + 300, 0x90, 64, 100}}, {{kSlice, 0x90, 64, 100}}, -1},
        {"a learned knob (Tone), and a note struck before its moves in the slice",
         {},
         {{100, 0x90, 60, 100}, {kSlice + 10, 0x90, 64, 100}},
         {{kSlice + 100, 0xB0, kToneCc, 127}, {kSlice + 300, 0xB0, kToneCc, 20}},
         {{kSlice, 0xB0, kToneCc, 20}},
         0},
        {"the sustain pedal let go, pressed and let go",
         {},
         {{50, 0xB0, 64, 127}, {100, 0x90, 60, 100}, {101, 0x90, 64, 100}, {1000, 0x80, 60, 64}, {1001, 0x80, 64, 64}},
         {{kSlice + 100, 0xB0, 64, 0}, {kSlice + 200, 0xB0, 64, 127}, {kSlice + 300, 0xB0, 64, 0}},
         {{kSlice, 0xB0, 64, 0}},
         0},
        {"the mod wheel, the tremolo on",
         {{"Tremolo", 1.0f}},
         {{100, 0x90, 60, 100}},
         {{kSlice + 100, 0xB0, 1, 127}, {kSlice + 300, 0xB0, 1, 40}},
         {{kSlice, 0xB0, 1, 40}},
         1},
        {"a pitch bend",
         {},
         {{100, 0x90, 60, 100}},
         {{kSlice + 100, 0xE0, 0x7F, 0x7F}, {kSlice + 300, 0xE0, 0x00, 0x60}},
         {{kSlice, 0xE0, 0x00, 0x60}},
         0},
        {"channel pressure, and notes struck in its slice and the next",
         {},
         {{100, 0x90, 60, 100}, {kSlice + 400, 0x90, 64, 100}, {kSlice + 700, 0x90, 67, 100}},
         {{kSlice + 100, 0xD0, 127, 0}, {kSlice + 300, 0xD0, 60, 0}},
         {{kSlice, 0xD0, 60, 0}},
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto play = [&](const std::vector<Timed>& messages) {
            std::vector<Timed> timeline = row.before;
            timeline.insert(timeline.end(), messages.begin(), messages.end());
            std::stable_sort(timeline.begin(), timeline.end(),
                             [](const Timed& a, const Timed& b) { return a.at < b.at; });
            return PlayVst2(engine, state, kBlock, kBlock, InBlocks(timeline, kBlock), kBlocks, row.knobs);
        };
        const Take take = play(row.inSlice), none = play({}), atStart = play(row.atSliceStart);
        const long heard = FirstDifference(take, none);
        if (row.heardFrom < 0) {
            EXPECT_GE(heard, row.inSlice.front().at);
            EXPECT_LE(heard, row.inSlice.front().at + kStrike);
            EXPECT_NE(FirstDifference(take, atStart), -1) << "not at the slice's start";
        } else {
            EXPECT_GE(heard, kSlice + 512 * row.heardFrom);
            EXPECT_LT(heard, kSlice + 512 * (row.heardFrom + 1));
            EXPECT_EQ(FirstDifference(take, atStart), -1) << "not as at the slice's start with its last value";
        }
    }
}
