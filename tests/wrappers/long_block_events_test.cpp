// Events in host blocks longer than 1,024 frames, in every format: a note and
// a learned controller at 3/4 of the block act at their own frame, whatever
// block size the host declared (a VST 2.4 host may declare none or a shorter
// one; the VST 3 and AAX plug-ins declare none to their engine), and the VST 3
// and AAX plug-ins render what the VST 2.4 plug-in renders for the same
// events and blocks.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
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
constexpr uint8_t kCcValue = 10;

// One MIDI message of a host's: in which of its blocks, at which frame.
struct Message {
    int block;
    int frame;
    uint8_t status, data1, data2;
};

// What a host played: both channels of its blocks one after the other, and
// for the VST 3 plug-in the engine parameters each block reported in its
// output parameter changes, and how long its longest block took.
struct Take {
    std::vector<float> left, right;
    std::vector<std::vector<ParamID>> reported;
    std::chrono::milliseconds longest{0};
};

// The first frame at which two takes differ in either channel, bit for bit;
// -1 where they are the same.
long FirstDifference(const Take& a, const Take& b) {
    if (a.left.size() != b.left.size()) return 0;
    for (size_t i = 0; i < a.left.size(); ++i)
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i]) return static_cast<long>(i);
    return -1;
}

// The VST 2.4 plug-in: the engine the wrappers carry, loaded as a VST 2.4
// host loads it. `declared` is the block size it sends (0: none).
Take PlayVst2(const std::string& library, const std::string& state, int block, int declared,
              const std::vector<Message>& messages, int blocks) {
    Take take;
    xj3host::PluginHost host;
    if (!host.Load(library) || !host.Start(kRate, declared)) {
        ADD_FAILURE() << host.Error();
        return take;
    }
    host.SetOffline(false);
    if (!host.SetChunk(std::vector<char>(state.begin(), state.end()))) ADD_FAILURE() << "the state was refused";
    std::vector<float> left(static_cast<size_t>(block)), right(left.size());
    for (int b = 0; b < blocks; ++b) {
        for (const Message& m : messages)
            if (m.block == b) host.QueueMidi({m.frame, {m.status, m.data1, m.data2}});
        host.Process(left.data(), right.data(), block);
        take.left.insert(take.left.end(), left.begin(), left.end());
        take.right.insert(take.right.end(), right.begin(), right.end());
    }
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
// events, controllers as their MIDI-mapped parameters. The handler's run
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
    ParamID firstMidi = 0, learned = 0;
    const bool ready = controller && processor && mapping && component->initialize(&application) == kResultOk &&
                       mapping->getMidiControllerAssignment(0, 0, 0, firstMidi) == kResultTrue &&
                       mapping->getMidiControllerAssignment(0, 0, kLearnedCc, learned) == kResultTrue &&
                       controller->setComponentHandler(&handler) == kResultOk;
    MemoryStream stream(const_cast<char*>(state.data()), static_cast<TSize>(state.size()));
    ProcessSetup setup{kRealtime, kSample32, block, kRate};
    if (ready && component->setState(&stream) == kResultOk && processor->setupProcessing(setup) == kResultOk &&
        component->setActive(true) == kResultOk) {
        std::vector<float> left(static_cast<size_t>(block)), right(left.size());
        int next = 0;
        // Block `next`, with its messages.
        auto render = [&] {
            const int b = next++;
            EventList events;
            ParamChanges changes, reported;
            for (const Message& m : messages) {
                if (m.block != b) continue;
                if ((m.status & 0xF0) == 0x90)
                    events.NoteOn(m.frame, m.status & 0x0F, m.data1, m.data2 / 127.0f);
                else if ((m.status & 0xF0) == 0xB0 && m.data1 == kLearnedCc)
                    changes.Add(learned, m.frame, m.data2 / 127.0);
                else
                    ADD_FAILURE() << "no VST 3 road for this message";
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

    // The engine's state with controller kLearnedCc learned on Volume.
    std::string LinkedState() {
        xj3host::PluginHost host;
        if (!host.Load(engine) || !host.Start(kRate, 512)) return "";
        const std::vector<char> chunk = host.GetChunk();
        std::string state(chunk.begin(), chunk.end());
        if (state.rfind("velmora_xj3_state 1\n", 0) != 0 || state.find("\ngraph ") == std::string::npos) return "";
        state.replace(0, 19, "velmora_xj3_state 2");
        state.insert(state.find("\ngraph "), "\nmidi_link volume " + std::to_string(kLearnedCc));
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
// block}: the take is the one a VST 2.4 host that declares the block it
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
