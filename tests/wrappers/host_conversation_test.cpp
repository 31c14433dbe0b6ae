// The VST 3 wrapper's conversation with its host (HostConversation) on its
// own: a fake engine's values and a fake component handler, no engine
// loaded. One table per road: a block's value, a call's value, a state load,
// a tick, the handler replaced. Blocks run on threads of their own, as a
// host's audio threads do: a thread that rendered is never a turn.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/waiting_refresh.h"
#include "tests/support/test_seams.h"
#include "tests/support/wait_until.h"
#include "tests/wrappers/vst3_test_support.h"
#include "wrappers/vst3/host_conversation.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace qvn {
namespace {

using xj3test::HostObject;
using xj3test::ParamChanges;

// Parameter values, learned-move counts, and a log of the engine's turns.
struct FakeEngine {
    std::vector<float> values = std::vector<float>(3, 0.5f);
    std::vector<uint32_t> learned = std::vector<uint32_t>(3, 0u);
    int sets = 0;
    // A parameter that does not give back exactly what it was set to: set
    // to v, it holds the next float above v (none: -1).
    int inexact = -1;
    std::function<void()> onIdle;
    // A learned controller moved p.
    void Learn(int p, float v) {
        values[p] = v;
        ++learned[p];
    }
};

struct FakeValues {
    FakeEngine* e = nullptr;
    bool Live() const { return e != nullptr; }
    int Count() const { return e ? static_cast<int>(e->values.size()) : 0; }
    float Get(int p) const { return e->values[p]; }
    void Set(int p, float v) const {
        e->values[p] = p == e->inexact ? std::nextafter(v, 2.0f) : v;
        ++e->sets;
    }
    bool LearnedCounts(uint32_t* counts) const {
        std::copy(e->learned.begin(), e->learned.end(), counts);
        return true;
    }
    void Idle() const {
        if (e->onIdle) e->onIdle();
    }
};

using Talk = HostConversation<FakeValues>;

// A component handler (and its second interface) that writes what it hears
// as words: "b1" beginEdit, "p1=0.7" performEdit, "e1" endEdit, "r"
// restartComponent, "d" setDirty; the test adds its own ("i" the engine's
// idle). Any thread may call it.
class Handler : public HostObject<IComponentHandler> {
public:
    class Second : public HostObject<IComponentHandler2> {
    public:
        explicit Second(Handler& h) : h_(h) {}
        tresult PLUGIN_API setDirty(TBool) override { return h_.hearsDirty ? h_.Note("d") : kResultOk; }
        tresult PLUGIN_API requestOpenEditor(FIDString) override { return kNotImplemented; }
        tresult PLUGIN_API startGroupEdit() override { return kNotImplemented; }
        tresult PLUGIN_API finishGroupEdit() override { return kNotImplemented; }

    private:
        Handler& h_;
    };
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (FUnknownPrivate::iidEqual(iid, IComponentHandler2::iid)) {
            second.addRef();
            *obj = &second;
            return kResultOk;
        }
        return HostObject<IComponentHandler>::queryInterface(iid, obj);
    }
    tresult PLUGIN_API beginEdit(ParamID id) override { return Note("b" + std::to_string(id)); }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override {
        char text[32];
        std::snprintf(text, sizeof text, "p%u=%g", id, v);
        return Note(text);
    }
    tresult PLUGIN_API endEdit(ParamID id) override { return Note("e" + std::to_string(id)); }
    tresult PLUGIN_API restartComponent(int32) override { return Note("r"); }
    tresult Note(const std::string& word) {
        const std::lock_guard<std::mutex> hold(mutex);
        log += (log.empty() ? "" : " ") + word;
        return kResultOk;
    }
    std::string Take() {
        const std::lock_guard<std::mutex> hold(mutex);
        return std::exchange(log, {});
    }
    std::mutex mutex;
    std::string log;
    // setDirty noted: only where the notice's first sending is asked about,
    // or where the turns go on until the spacing between two has passed.
    bool hearsDirty = false;
    Second second{*this};
};

class HostConversationRoads : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }
    void TearDown() override { Close(); }
    // A conversation of its own for each row, over a fresh engine.
    void Fresh() {
        if (talk) Close();
        engine = FakeEngine{};
        talk = std::make_unique<Talk>();
        talk->Open(FakeValues{&engine});
        talk->SetHandler(&handler);
        handler.Take();
    }
    void Close() {
        talk->Terminating();
        talk->Closed();
        talk->SetHandler(nullptr);
    }
    // The host's run loop: a timer registered and one tick on this thread,
    // which is then the thread of the host's turns.
    void RunLoopTicks() {
        talk->TimerRegistered(true);
        Tick();
    }
    void Tick() {
        talk->Ticked();
        const Talk::Turn turn(talk.get());
    }
    // One block on an audio thread of its own: the host's values in it, then
    // what the engine changed into the block's output changes (noted as
    // "o1=0.7" words in `reported`).
    std::string Block(const std::vector<std::pair<int, double>>& values = {}, int32 frames = 512) {
        ParamChanges out;
        std::thread audio([&] {
            const uint32_t block = talk->BlockBegins(frames);
            for (const auto& [p, x] : values) talk->BlockValue(p, x, block);
            talk->BlockEnds(&out, frames, false, block);
        });
        audio.join();
        std::string reported;
        for (const auto& q : out.queues) {
            char text[32];
            std::snprintf(text, sizeof text, "%so%u=%g", reported.empty() ? "" : " ", q->id, q->points.back().second);
            reported += text;
        }
        return reported;
    }
    // The host's setParamNormalized(p, x) as the processor makes it: judged,
    // a turn, then taken through the parameter's own set.
    void Call(int p, double x) {
        const Talk::CallJudgement judged = talk->JudgeCall(p, x);
        const Talk::Turn turn(talk.get());
        talk->TakeCall(p, x, judged, [&] { FakeValues{&engine}.Set(p, static_cast<float>(x)); });
    }

    FakeEngine engine;
    Handler handler;
    std::unique_ptr<Talk> talk;
};

// ---- a block's value ----------------------------------------------------------------------------

TEST_F(HostConversationRoads, ABlocksValueSetsTheEngineUnlessItChangesNothingOrAnswersATell) {
    struct Row {
        const char* name;
        std::vector<float> scriptMoves;   // the engine's own moves of parameter 0, one block each
        std::vector<float> learnedMoves;  // learned moves of parameter 0, each a block and a tick
        double hostSends;
        float engineAfter;
        int setsAfter;
    };
    const Row rows[] = {
        {"a value of the host's own", {}, {}, 0.25, 0.25f, 1},
        {"the engine's value again", {}, {}, 0.5, 0.5f, 0},
        {"a value an output change told (output changes owe none)", {0.7f, 0.9f}, {}, 0.7, 0.7f, 1},
        {"an edit's echo once the learned move went on", {}, {0.6f, 0.8f}, 0.6, 0.8f, 0},
        {"an edit's echo while the engine holds it", {}, {0.6f}, 0.6, 0.6f, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fresh();
        for (float v : row.scriptMoves) {
            engine.values[0] = v;
            char word[32];
            std::snprintf(word, sizeof word, "o0=%g", v);
            EXPECT_EQ(Block(), word) << "the block reports the engine's own move";
        }
        if (!row.learnedMoves.empty()) RunLoopTicks();
        for (float v : row.learnedMoves) {
            engine.Learn(0, v);
            EXPECT_EQ(Block(), "") << "a learned move waits for the tick";
            Tick();
        }
        EXPECT_EQ(Block({{0, row.hostSends}}), "") << "a host value goes back to the host as nothing";
        EXPECT_EQ(engine.values[0], row.engineAfter);
        EXPECT_EQ(engine.sets, row.setsAfter);
    }
}

// A lane's line sent with every block, of a parameter that does not give back
// exactly what it was set to: the first block sets the engine, and the line
// again while the engine holds what it became is no new value of the host's.
// Set again with every block, it would also end the engine's own move each
// time: here the editor's knob, dragged away and back to where it was, whose
// first edit the host sends back with the next block after the line, an
// answer that is dropped only while the move is the engine's own.
TEST_F(HostConversationRoads, ALineTheParameterDoesNotGiveBackExactlySetsTheEngineOnceAndEndsNoMoveOfItsOwn) {
    engine.inexact = 0;
    constexpr double kLine = 0.3;
    const float became = std::nextafter(static_cast<float>(kLine), 2.0f);
    EXPECT_EQ(Block({{0, kLine}}), "");
    ASSERT_EQ(engine.values[0], became);
    ASSERT_EQ(engine.sets, 1);
    {
        const Talk::Turn turn(talk.get());
        for (float v : {0.6f, became}) {
            engine.values[0] = v;
            talk->EngineEdit(Talk::Edit::kPerform, 0, v);
        }
    }
    EXPECT_EQ(Block({{0, kLine}, {0, 0.6}}), "");
    EXPECT_EQ(engine.values[0], became) << "the edit's answer, after the line, is applied";
    for (int block = 2; block < 100; ++block) EXPECT_EQ(Block({{0, kLine}}), "");
    EXPECT_EQ(engine.values[0], became);
    EXPECT_EQ(engine.sets, 1) << "the line is set again";
}

// ---- a call's value -----------------------------------------------------------------------------

TEST_F(HostConversationRoads, ACallsValueSetsTheEngineUnlessItChangesNothingOrAnswersAnEdit) {
    struct Row {
        const char* name;
        std::vector<float> editorMoves;  // the editor's own edits of parameter 0, in a turn
        double hostSends;
        float engineAfter;
        int setsAfter;
    };
    const Row rows[] = {
        {"a value of the host's own", {}, 0.25, 0.25f, 1},
        {"the engine's value again", {}, 0.5, 0.5f, 0},
        {"the host writing back an edit the engine moved on from", {0.7f, 0.9f}, 0.7, 0.9f, 0},
        {"a value of the host's own after an edit", {0.7f}, 0.1, 0.1f, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fresh();
        for (float v : row.editorMoves) {
            const Talk::Turn turn(talk.get());
            engine.values[0] = v;
            talk->EngineEdit(Talk::Edit::kPerform, 0, v);
        }
        Call(0, row.hostSends);
        EXPECT_EQ(engine.values[0], row.engineAfter);
        EXPECT_EQ(engine.sets, row.setsAfter);
        EXPECT_EQ(Block(), "") << "a value the host set or was told is not reported again";
    }
}

// Learned moves a host with no run loop hears as output changes, which its
// copy takes once the block that reports one has returned: a value the copy
// had surely taken when the host's previous call on its interface thread
// ended, and any told after it, can be its write-back, not applied; one told
// before it is the host's own, applied (the last two blocks are long past).
// A call that ended while the block was still under way (it had reported,
// not returned) leaves the value before that block's the newest taken.
TEST_F(HostConversationRoads, ACallWritesBackWhatItsCopyHeldWhenItsPreviousCallEndedAndNothingOlder) {
    struct Row {
        const char* name;
        bool callEndsInsideTheBlock;  // the host's call ends as the block that reports 0.5 has not returned
        double hostWrites;
        bool applied;
    };
    const Row rows[] = {
        {"the value the copy took before the call ended", false, 0.5, false},
        {"a value told before it", false, 0.375, true},
        {"the value before the block that was under way as the call ended", true, 0.375, false},
        {"a value told before that one", true, 0.25, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fresh();
        for (float v : {0.25f, 0.375f}) {
            engine.Learn(0, v);
            Block();
        }
        engine.Learn(0, 0.5f);
        if (row.callEndsInsideTheBlock) {
            xj3seam::Stop reported("vst3.block.marked");
            ParamChanges out;
            std::thread audio([&] {
                const uint32_t block = talk->BlockBegins(512);
                talk->BlockEnds(&out, 512, false, block);
            });
            ASSERT_TRUE(reported.Reached());
            { const Talk::Turn call(talk.get()); }
            reported.Release();
            audio.join();
            ASSERT_EQ(out.queues.size(), 1u);
        } else {
            EXPECT_EQ(Block(), "o0=0.5");
            const Talk::Turn call(talk.get());
        }
        engine.Learn(0, 0.625f);
        EXPECT_EQ(Block(), "o0=0.625");
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Block(), "");
        Call(0, row.hostWrites);
        EXPECT_EQ(engine.values[0], row.applied ? static_cast<float>(row.hostWrites) : 0.625f);
        EXPECT_EQ(engine.sets, row.applied ? 1 : 0);
    }
}

// ---- a state load -------------------------------------------------------------------------------

TEST_F(HostConversationRoads, AStateLoadsItsValuesAsTheHostsOwnAndEndsTheLearnedMoves) {
    struct Row {
        const char* name;
        bool controllerTakesState;  // the host's controller reads the component's state
        const char* atTheNextTick;   // what the handler hears then
    };
    const Row rows[] = {
        {"a host whose controller takes the state", true, "e0 i"},
        {"a host that reads the values at a restart", false, "e0 i r"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fresh();
        handler.hearsDirty = true;
        RunLoopTicks();
        // A learned move told as a gesture that is still open, and another
        // marked by a block that no turn has sent yet: that block renders
        // during the engine's turn, after the gestures went out and before
        // the notice that the project changed, which tells both moves (none
        // is left wanted at the load).
        bool learnInTurn = true;
        engine.onIdle = [&] {
            handler.Note("i");
            if (!std::exchange(learnInTurn, false)) return;
            engine.Learn(1, 0.3f);
            EXPECT_EQ(Block(), "");
        };
        engine.Learn(0, 0.6f);
        EXPECT_EQ(Block(), "");
        Tick();
        const auto noticed = std::chrono::steady_clock::now();
        EXPECT_EQ(handler.Take(), "b0 p0=0.6 i d");
        {
            talk->StateLoads();
            const Talk::QuietCall load(*talk, Talk::Loads::kValues);
            engine.values = {0.1f, 0.2f, 0.3f};
            talk->Refresh();  // the engine's refresh, inside the host's call
        }
        if (row.controllerTakesState) talk->ControllerTookState();
        // The state's values are the host's doing: reported, no notice; the
        // open gesture ends telling no value, the marked move is not sent.
        EXPECT_EQ(Block(), "o0=0.1 o1=0.2 o2=0.3");
        Tick();
        EXPECT_EQ(handler.Take(), row.atTheNextTick);
        // Nor does the notice come later: the host hears at most one per
        // spacing (WaitingRefresh::kOverdue), so the turns go on until one
        // wanted since the last would have gone.
        for (bool spaced = false; !spaced;) {
            spaced = std::chrono::steady_clock::now() - noticed > WaitingRefresh::kOverdue;
            Tick();
            xj3test::Nap();
        }
        const std::string later = " " + handler.Take() + " ";
        EXPECT_TRUE(later.find(" d ") == std::string::npos) << "the turns after the load heard:" << later;
    }
}

// After a state, a value the engine moved to by itself (a script, a program)
// tells the host its project changed, also where it equals the state's:
// only the block that finds the state's own values reports them without the
// notice. Here the host moved the value away first, with a value of its own.
TEST_F(HostConversationRoads, AMoveInABlockAfterTheStatesOwnTellsTheProjectItChangedBackToTheStatesValueToo) {
    for (const float moved : {0.1f, 0.4f}) {
        SCOPED_TRACE(moved == 0.1f ? "back to the state's value" : "to another value");
        Fresh();
        handler.hearsDirty = true;
        {
            talk->StateLoads();
            const Talk::QuietCall load(*talk, Talk::Loads::kValues);
            engine.values = {0.1f, 0.2f, 0.3f};
        }
        talk->ControllerTookState();
        EXPECT_EQ(Block(), "o0=0.1 o1=0.2 o2=0.3");
        Call(0, 0.7);
        EXPECT_EQ(Block(), "");
        Tick();
        EXPECT_EQ(handler.Take(), "") << "the state's values and the host's own are the host's doing";
        engine.values[0] = moved;  // a script's move
        char word[32];
        std::snprintf(word, sizeof word, "o0=%g", moved);
        EXPECT_EQ(Block(), word);
        Tick();
        EXPECT_EQ(handler.Take(), "d");
    }
}

// ---- a tick -------------------------------------------------------------------------------------

TEST_F(HostConversationRoads, ATickSendsGesturesThenGivesTheEngineItsTurnThenRestartsThenTellsTheProject) {
    struct Row {
        const char* name;
        bool runLoop;              // the host's run loop ticks for the plug-in
        const char* blockReports;  // the block after a learned move
        const char* tickSends;
    };
    const Row rows[] = {
        {"a host whose run loop ticks", true, "", "b0 p0=0.7 i r d"},
        {"a host with no run loop", false, "o0=0.7", "i r d"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fresh();
        handler.hearsDirty = true;
        if (row.runLoop) RunLoopTicks();
        // The engine's turn: its editor moves a value by a script and asks
        // for a refresh, which a restart tells.
        engine.onIdle = [this] {
            handler.Note("i");
            engine.values[2] = engine.values[2] + 0.25f;
            talk->Refresh();
        };
        engine.Learn(0, 0.7f);
        EXPECT_EQ(Block(), row.blockReports);
        Tick();
        EXPECT_EQ(handler.Take(), row.tickSends);
    }
}

// ---- deactivation -------------------------------------------------------------------------------

// A learned move a block marked and no turn has sent yet when the host
// deactivates the plug-in is told as an edit, so a host that records the
// edits records it: on the thread of the ticks before the gestures end there
// (the open gesture's next value, or a gesture of its own); from another
// thread, where the plug-in calls the host not at all, at the next tick,
// after the open gesture's end, as a gesture of its own. Never as an output
// change after the activation, which reaches the host's copy alone.
TEST_F(HostConversationRoads, AMoveNoTurnSentBeforeADeactivationIsToldAsAnEdit) {
    struct Row {
        const char* name;
        bool gestureOpen;  // a gesture of the controller's is open, at 0.6
        bool otherThread;  // the host deactivates from a thread other than the ticks'
        const char* atDeactivation;
        const char* atTheNextTick;
    };
    const Row rows[] = {
        {"a step, on the ticks' thread", false, false, "b0 p0=0.7 p0=0.7 e0", ""},
        {"the open gesture's next move, on the ticks' thread", true, false, "p0=0.7 p0=0.7 e0", ""},
        {"a step, from another thread", false, true, "", "b0 p0=0.7"},
        {"the open gesture's next move, from another thread", true, true, "", "p0=0.6 e0 b0 p0=0.7"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fresh();
        RunLoopTicks();
        if (row.gestureOpen) {
            engine.Learn(0, 0.6f);
            EXPECT_EQ(Block(), "");
            Tick();
            EXPECT_EQ(handler.Take(), "b0 p0=0.6");
        }
        engine.Learn(0, 0.7f);
        EXPECT_EQ(Block(), "") << "the move waits for the turn";
        if (row.otherThread) std::thread([&] { talk->Deactivating(); }).join();
        else talk->Deactivating();
        EXPECT_EQ(handler.Take(), row.atDeactivation);
        EXPECT_EQ(Block(), "") << "active again, the first block";
        Tick();
        EXPECT_EQ(handler.Take(), row.atTheNextTick);
    }
}

// ---- the handler replaced -----------------------------------------------------------------------

TEST_F(HostConversationRoads, AHandlerReplacedHearsItsOpenGesturesEndAndTheNextHearsNothingOfThem) {
    struct Row {
        const char* name;
        bool sameHandler;
        bool none;
        const char* oldHears;
        const char* nextTickOnOld;
    };
    const Row rows[] = {
        {"another handler", false, false, "e0", ""},
        {"no handler", false, true, "e0", ""},
        {"the same handler again", true, false, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Handler next;
        Fresh();
        RunLoopTicks();
        engine.Learn(0, 0.6f);
        EXPECT_EQ(Block(), "");
        Tick();
        EXPECT_EQ(handler.Take(), "b0 p0=0.6");
        // The gesture is disowned first, as by a host value, so the end tells no value.
        Call(0, 0.2);
        handler.Take();
        EXPECT_EQ(talk->SetHandler(row.sameHandler ? &handler : row.none ? nullptr : &next), !row.sameHandler);
        EXPECT_EQ(handler.Take(), row.oldHears);
        Tick();
        EXPECT_EQ(next.Take(), "") << "the next handler hears no end of a gesture it never heard begin";
        EXPECT_EQ(handler.Take(), row.nextTickOnOld);
        talk->SetHandler(&handler);
    }
}

}  // namespace
}  // namespace qvn
