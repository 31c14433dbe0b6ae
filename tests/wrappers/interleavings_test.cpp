// The orders between threads that the VST 3 wrapper relies on, each forced
// through the seams of a test build (platform/test_seam.h): one thread stops
// between two of its steps while another does what must find either both
// or neither, every run, whatever the machine's speed. And the learned
// step's window closed where no turn will tell the step.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_seams.h"
#include "tests/wrappers/vst3_test_support.h"
#include "wrappers/vst3/host_conversation.h"
#include "wrappers/vst3/told_values.h"

XJ3_DEFINE_TEST_SEAMS

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace xj3test;
using qvn::ToldValues;
using xj3seam::Stop;

// ---- ToldValues' ring of values told lately ---------------------------------------------------

// The host's write-back of a value told long ago (tell 0, 0.5: neither the
// newest before the host's previous call ended nor told in the last two
// blocks, so no answer) is judged while the tell 1,024 tells later writes
// over its entry. However the two interleave, the reader takes the entry's
// word and its times from one tell, or finds it written over: never the old
// value with the new tell's times, which would make it an answer just told.
// Reader first: it has read the old word when the writer marks the entry
// and stores the new times; writer first: it stands between the times and
// the word when the reader comes.
TEST(ToldValuesInterleavings, AnEntryWrittenOverWhileItIsReadIsNeverTakenHalfOldHalfNew) {
    enum class First { kReader, kWriter };
    for (const First first : {First::kReader, First::kWriter}) {
        SCOPED_TRACE(first == First::kReader ? "the reader first" : "the writer first");
        ToldValues told;
        told.Reset(1, [](int) { return 0.0f; });
        told.OwnMove(0);
        told.ToldByEdit(0, 0.5f);  // tell 0
        told.ToldByEdit(0, 0.3f);  // the newest before the call's end
        for (int b = 0; b < 8; ++b) told.BlockBegins();
        told.HostCallEnded();
        for (uint32_t n = 2; n < ToldValues::kRecentKept; ++n) told.ToldByOutput(0, 0.6f + 1e-4f * n, 8);
        ASSERT_FALSE(told.AnswersCall(0, 0.5, 0.9f, false)) << "no answer with nothing under way";

        bool answer = true;
        auto read = [&] { answer = told.AnswersCall(0, 0.5, 0.9f, false); };
        auto write = [&] { told.ToldByEdit(0, 0.7f); };  // tell 1,024, into tell 0's entry
        // The reader reads tells 1,023 down to 1 first; tell 0 is its 1,024th read.
        Stop reading("told.recent.read", ToldValues::kRecentKept - 1);
        Stop writing("told.recent.written");
        std::thread reader, writer;
        if (first == First::kReader) {
            reader = std::thread(read);
            ASSERT_TRUE(reading.Reached());
            writer = std::thread(write);
            ASSERT_TRUE(writing.Reached());
            reading.Release();
            reader.join();
        } else {
            writer = std::thread(write);
            ASSERT_TRUE(writing.Reached());
            reading.Release();  // no stop for the reader: it reads while the writer stands
            reader = std::thread(read);
            reader.join();
        }
        writing.Release();
        writer.join();
        EXPECT_FALSE(answer) << "the old value taken with the new tell's times";
    }
}

// ---- the wrapper's blocks and turns, on the recording engine -----------------------------------

constexpr ParamID kLearned = 1;  // the learning engine's controller 1 sets it
constexpr ParamID kController1 = 3 + 1;  // the recording engine's 3 values, then controller 1 of channel 1

// The host's interface thread: every turn of its run loop on one thread,
// as the plug-in's ticks name it.
class InterfaceThread {
public:
    InterfaceThread() : thread_([this] { Loop(); }) {}
    ~InterfaceThread() {
        Post(nullptr);
        thread_.join();
    }
    // Runs f there; `done` is set once it has returned.
    void Post(std::function<void()> f, std::atomic<bool>* done = nullptr) {
        const std::lock_guard<std::mutex> hold(mutex_);
        tasks_.push_back({std::move(f), done});
        changed_.notify_all();
    }
    void Do(std::function<void()> f) {
        std::atomic<bool> done{false};
        Post(std::move(f), &done);
        while (!done.load()) std::this_thread::yield();
    }

private:
    struct Task {
        std::function<void()> f;
        std::atomic<bool>* done;
    };
    void Loop() {
        for (;;) {
            Task task;
            {
                std::unique_lock<std::mutex> hold(mutex_);
                changed_.wait(hold, [&] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            if (!task.f) return;
            task.f();
            if (task.done) task.done->store(true);
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Task> tasks_;
    std::thread thread_;
};

// A handler offering its run loop, that writes down what it hears.
class Handler : public HostObject<IComponentHandler> {
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (OfferRunLoop(iid, obj, loop)) return kResultOk;
        return HostObject<IComponentHandler>::queryInterface(iid, obj);
    }
    tresult PLUGIN_API beginEdit(ParamID id) override { return Heard("begin", id, 0); }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override { return Heard("perform", id, v); }
    tresult PLUGIN_API endEdit(ParamID id) override { return Heard("end", id, 0); }
    tresult PLUGIN_API restartComponent(int32) override { return Heard("restart", 0, 0); }
    std::vector<std::string> Calls() {
        const std::lock_guard<std::mutex> hold(mutex_);
        return calls_;
    }
    RunLoop loop;

protected:
    tresult Heard(const char* what, ParamID id, double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%s %u %.3f", what, id, v);
        const std::lock_guard<std::mutex> hold(mutex_);
        calls_.push_back(text);
        return kResultOk;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

std::string Edit(const char* what, int controller) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %u %.3f", what, kLearned, controller / 127.0f);
    return text;
}

// The recording engine learning controller 1 (on value 1) in a bundle of
// the given wrapper module, active at 512 frames and 44.1 kHz, the handler
// set and its run loop ticked once on the interface thread.
class LearningPlugin {
public:
    // The host's handler is `given` where one is, else a plain one of its own.
    explicit LearningPlugin(const std::string& wrapperModule, Handler* given = nullptr)
        : handler(given ? *given : ownHandler_) {
        module_ = std::make_unique<Vst3Module>(
            MakeWrapperBundle(folder_.path, kBundleName, wrapperModule, XJ3_RECORDING_ENGINE));
        component = module_->factory ? module_->Create() : nullptr;
        if (!component) return;
        component->queryInterface(IEditController::iid, reinterpret_cast<void**>(&controller));
        component->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
        ProcessSetup setup{kRealtime, kSample32, 512, 44100.0};
        ready = controller && processor && component->initialize(&host_) == kResultOk &&
                processor->setupProcessing(setup) == kResultOk && component->setActive(true) == kResultOk &&
                controller->setComponentHandler(&handler) == kResultOk && handler.loop.timers.size() == 1;
        if (ready) Turn();
    }
    ~LearningPlugin() {
        if (!component) return;
        component->setActive(false);
        component->terminate();
        if (controller) controller->release();
        if (processor) processor->release();
        component->release();
    }
    // A turn of the host's run loop on its interface thread.
    void Turn() {
        interface.Do([&] { handler.loop.Turn(); });
    }
    // One block on the calling thread: controller 1 at `controller` (none
    // where negative), the host's own value of the learned parameter where
    // given; what the plug-in reports goes into `reported` where given.
    void Block(int controller, int32 mode = kRealtime, double hostValue = -1.0, ParamChanges* reported = nullptr) {
        ParamChanges changes;
        if (controller >= 0) changes.Add(kController1, 0, controller / 127.0);
        if (hostValue >= 0.0) changes.Add(kLearned, 0, hostValue);
        RenderBlock(processor, changes, reported, mode);
    }
    double Engine() { return controller->getParamNormalized(kLearned); }

    bool ready = false;
    IComponent* component = nullptr;
    IEditController* controller = nullptr;
    IAudioProcessor* processor = nullptr;

private:
    Handler ownHandler_;

public:
    Handler& handler;
    InterfaceThread interface;

private:
    ScopedEnv learns_{"XJ3_RECORDING_ENGINE_LEARNS", "1"};
    TempFolder temp_;  // the loader's temporary directory
    ScopedEnv tmpdir_{"TMPDIR", temp_.path};
    TempFolder folder_;
    TestHostApplication host_;
    std::unique_ptr<Vst3Module> module_;
};

std::string SeamedModule() { return XJ3_VST3_SEAMS_MODULE; }

// A block that takes a learned move marks it for the turn before it
// publishes the learned counts it read, all of them once every move is
// marked. A turn that comes before a parameter's mark finds the move not yet
// seen by a block (its count differs from the published one) and waits for
// the mark; one that comes after the marks finds the move marked and tells
// it as an edit: never a restart, which would tell the host the value a
// second time, as a finding of its own.
TEST(Vst3Interleavings, ATurnBetweenABlocksMarkAndItsCountsTellsTheMoveAsAnEdit) {
    for (const char* seam : {"vst3.block.marking", "vst3.block.marked"}) {
        SCOPED_TRACE(seam);
        LearningPlugin plugin(SeamedModule());
        ASSERT_TRUE(plugin.ready);
        Stop between(seam);
        std::thread block([&] { plugin.Block(64); });
        ASSERT_TRUE(between.Reached());
        plugin.Turn();
        between.Release();
        block.join();
        plugin.Turn();
        EXPECT_EQ(plugin.handler.Calls(), (std::vector<std::string>{"begin 1 0.000", Edit("perform", 64)}));
    }
}

// A block tells the host its output change inside process, but the host's
// copy takes it only once process has returned (the host reads the queue
// then). A call of the host's that ends in between leaves the copy at the
// value before, which the host's interface thread, held up, may write back
// blocks later: an answer, dropped, wherever the call's end falls against
// the block's tell. An export's block (offline) reports the learned move
// here, after a turn told the one before as an edit.
TEST(Vst3Interleavings, AWriteBackOfTheCopyACallEndedWithWhileABlockReturnedStepsNothingBack) {
    for (const char* seam : {"engine.learned-move", "vst3.block.marked"}) {
        SCOPED_TRACE(seam);
        LearningPlugin plugin(SeamedModule());
        ASSERT_TRUE(plugin.ready);
        plugin.Block(60);
        plugin.Turn();
        ASSERT_EQ(plugin.handler.Calls(), (std::vector<std::string>{"begin 1 0.000", Edit("perform", 60)}));
        {
            // The turn before the block's tell, or between the tell and the return.
            Stop within(seam);
            ParamChanges reported;
            std::thread block([&] { plugin.Block(64, kOffline, -1.0, &reported); });
            ASSERT_TRUE(within.Reached());
            plugin.Turn();
            within.Release();
            block.join();
            ASSERT_EQ(reported.queues.size(), 1u) << "the block reported no output change";
        }
        for (int i = 0; i < 3; ++i) plugin.Block(-1);
        // The copy the host read as that call ended, written back now.
        plugin.interface.Do([&] { plugin.controller->setParamNormalized(kLearned, 60 / 127.0f); });
        EXPECT_EQ(plugin.Engine(), 64 / 127.0f) << "the write-back stepped the engine back";
    }
}

// A turn's restart check reads the learned counts published before it reads
// the marks: a block that marks and publishes a move between the two reads
// is seen by the first (the counts differ) or the second (marked), never
// by neither. The engine has taken the move and asked for a refresh; the
// block stands before it marks it while the turn runs, and goes on when the
// turn stands between its two reads (where the order is right, the first
// read finds the move and the turn does not come there).
TEST(Vst3Interleavings, ABlockBetweenATurnsTwoReadsBringsNoRestartForALearnedMove) {
    LearningPlugin plugin(SeamedModule());
    ASSERT_TRUE(plugin.ready);
    Stop moved("engine.learned-move");
    std::thread block([&] { plugin.Block(64); });
    ASSERT_TRUE(moved.Reached());
    Stop reading("vst3.tell.counts-read");
    std::atomic<bool> turned{false};
    plugin.interface.Post([&] { plugin.handler.loop.Turn(); }, &turned);
    const bool between = reading.Reached([&] { return turned.load(); });
    moved.Release();
    block.join();
    reading.Release();
    while (!turned.load()) std::this_thread::yield();
    EXPECT_FALSE(between) << "the turn read the marks first";
    EXPECT_TRUE(plugin.handler.Calls().empty()) << "no edit yet, and no restart";
    plugin.Turn();
    EXPECT_EQ(plugin.handler.Calls(), (std::vector<std::string>{"begin 1 0.000", Edit("perform", 64)}));
}

// A learned step that begins a gesture holds against the host's older value
// (its line, 0.5 here) until the gesture's first edit: only while a turn is
// to send that edit. Where the mark is dropped because no turn will come (a
// block the host renders offline reports the next move itself) or forgotten
// (the host deactivates the plug-in on its interface thread, which tells the
// step as a gesture that ends there), the host's value is its own again and
// is applied.
TEST(Vst3Interleavings, AStepWhoseMarkIsDroppedHoldsNoLongerAgainstTheHostsValue) {
    struct Row {
        const char* what;
        std::function<void(LearningPlugin&)> drop;
    };
    const Row rows[] = {
        {"an offline block reports the next move", [](LearningPlugin& p) { p.Block(70, kOffline); }},
        {"deactivated and activated",
         [](LearningPlugin& p) {
             p.interface.Do([&] { p.component->setActive(false); });
             p.component->setActive(true);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LearningPlugin plugin(BuiltModule(BuiltBundle()));
        ASSERT_TRUE(plugin.ready);
        ASSERT_EQ(plugin.Engine(), 0.5);
        plugin.Block(64);  // the step, marked for the turn
        plugin.Block(-1, kRealtime, 0.5);
        EXPECT_EQ(plugin.Engine(), 64 / 127.0f) << "the step held against the line while a turn is to tell it";
        row.drop(plugin);
        plugin.Block(-1, kRealtime, 0.5);
        EXPECT_EQ(plugin.Engine(), 0.5) << "the host's value after the mark was dropped";
    }
}

// The host writes back the value it holds, the engine's (its copy after the
// plug-in's edit), while a block takes a learned step: the call is judged
// before the block moves the engine, and taken after (the call's turn,
// which ends the gesture that rested, stands between). The host has not
// heard of the step: the block still finds it and marks it, and the next
// turn tells it, so the host's value ends where the engine is.
TEST(Vst3Interleavings, AWriteBackTakenWhileABlockTakesALearnedStepLeavesTheStepToTheTurn) {
    xj3seam::HeldClock clock;
    LearningPlugin plugin(SeamedModule());
    ASSERT_TRUE(plugin.ready);
    plugin.Block(60);
    plugin.Turn();
    clock.Advance(qvn::kGestureRest);
    {
        Stop looking("vst3.turn.looking");
        std::atomic<bool> called{false};
        plugin.interface.Post([&] { plugin.controller->setParamNormalized(kLearned, 60 / 127.0f); }, &called);
        ASSERT_TRUE(looking.Reached()) << "the call's turn did not look at the gesture";
        Stop moved("engine.learned-move");
        std::thread block([&] { plugin.Block(64); });
        ASSERT_TRUE(moved.Reached());
        looking.Release();
        while (!called.load()) std::this_thread::yield();
        moved.Release();
        block.join();
    }
    plugin.Turn();
    clock.Advance(qvn::kGestureRest);
    plugin.Turn();
    EXPECT_EQ(plugin.Engine(), 64 / 127.0f);
    EXPECT_EQ(plugin.handler.Calls(),
              (std::vector<std::string>{"begin 1 0.000", Edit("perform", 60), Edit("perform", 60), "end 1 0.000",
                                        "begin 1 0.000", Edit("perform", 64), Edit("perform", 64), "end 1 0.000"}))
        << "the step never reached the host";
}

// A value of the host's own through setParamNormalized (0.375, its line),
// judged while the engine holds the gesture's last value, and a learned
// step that a block takes after the call's last look at the learned moves
// and before its set: the whole block there, or the block stopped once the
// engine took the step (before it marks it) and let go after the set.
// Either way the engine ends holding the step, also against the host's
// value sent again with the next block, and the open gesture's next edit
// tells it.
TEST(Vst3Interleavings, AHostValueSetAfterABlockTookALearnedStepLeavesTheStep) {
    enum class Block { kWhole, kStoppedOnceTheEngineTookTheStep };
    for (const Block way : {Block::kWhole, Block::kStoppedOnceTheEngineTookTheStep}) {
        SCOPED_TRACE(way == Block::kWhole ? "the whole block" : "the block stopped once the engine took the step");
        xj3seam::HeldClock clock;  // the gesture does not rest meanwhile
        LearningPlugin plugin(SeamedModule());
        ASSERT_TRUE(plugin.ready);
        plugin.Block(40);
        plugin.Turn();
        ASSERT_EQ(plugin.handler.Calls(), (std::vector<std::string>{"begin 1 0.000", Edit("perform", 40)}));
        const size_t heardBefore = plugin.handler.Calls().size();
        std::atomic<bool> called{false};
        {
            Stop looked("vst3.call.looked");
            plugin.interface.Post([&] { plugin.controller->setParamNormalized(kLearned, 0.375); }, &called);
            ASSERT_TRUE(looked.Reached());
            if (way == Block::kWhole) {
                plugin.Block(60);
                looked.Release();
                while (!called.load()) std::this_thread::yield();
            } else {
                Stop moved("engine.learned-move");
                std::thread block([&] { plugin.Block(60); });
                ASSERT_TRUE(moved.Reached());
                looked.Release();
                while (!called.load()) std::this_thread::yield();
                moved.Release();
                block.join();
            }
        }
        EXPECT_EQ(plugin.Engine(), 60 / 127.0f) << "the host's value was set over the step";
        plugin.Block(-1, kRealtime, 0.375);
        EXPECT_EQ(plugin.Engine(), 60 / 127.0f) << "the host's value, sent again, replaced the step";
        plugin.Turn();
        plugin.Block(-1);
        plugin.Turn();
        const std::vector<std::string> calls = plugin.handler.Calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(heardBefore), calls.end()),
                  (std::vector<std::string>{Edit("perform", 60)}))
            << "the gesture's next edit";
        EXPECT_EQ(plugin.Engine(), 60 / 127.0f);
    }
}

// ---- a learned nudge against the turn that ends the previous gesture ---------------------------

// A Touch lane of the learned parameter, as Ardour plays it: untouched, it
// sends its line with every block (from the block after endEdit on);
// beginEdit (start_touch) writes the host's copy back and takes the copy as
// the host's own value; performEdit sets copy and own value, is recorded
// while touched, queues its echo for the next block and writes the copy
// back inside the call; a block's output change goes into the copy alone.
class TouchLane : public Handler {
public:
    explicit TouchLane(double line) : line_(line) {}
    tresult PLUGIN_API beginEdit(ParamID id) override {
        Heard("begin", id, 0);
        touching_ = true;
        WriteBack();
        own = copy_;
        return kResultOk;
    }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override {
        Heard("perform", id, v);
        copy_ = static_cast<float>(v);
        own = v;
        if (touching_) recorded.push_back(v);
        echo_ = v;
        WriteBack();
        if (onPerform) onPerform();
        return kResultOk;
    }
    tresult PLUGIN_API endEdit(ParamID id) override {
        Heard("end", id, 0);
        touching_ = false;
        return kResultOk;
    }
    // One block on the calling thread, with the lane's line where it is not
    // touched, else the echo queued.
    void Block(LearningPlugin& plugin, int controller = -1) {
        double sent = -1.0;
        if (!touching_) sent = line_;
        else if (echo_ >= 0.0) sent = echo_;
        echo_ = -1.0;
        if (sent >= 0.0) {
            copy_ = static_cast<float>(sent);
            if (!touching_) own = sent;
        }
        ParamChanges reported;
        plugin.Block(controller, kRealtime, sent, &reported);
        for (const auto& q : reported.queues)
            if (q->id == kLearned && !q->points.empty()) copy_ = static_cast<float>(q->points.back().second);
    }
    IEditController* controller = nullptr;
    // The host's own value of the parameter, and what the lane recorded.
    double own = 0.0;
    std::vector<double> recorded;
    // Called at the end of each performEdit, on the turn's thread.
    std::function<void()> onPerform;

private:
    void WriteBack() {
        if (controller) controller->setParamNormalized(kLearned, copy_);
    }
    const double line_;
    float copy_ = 0.5f;  // the host keeps its copy as a float
    double echo_ = -1.0;
    bool touching_ = false;
};

// Where the nudge's block meets the turn that ends the previous gesture.
enum class NudgeAt {
    kBeforeTheLook,      // before the turn looks at the parameter's mark
    kAfterTheLook,       // between that look and the gesture's end begun (open cleared)
    kBeforeTheClosing,   // between open cleared and the closing edit's read
    kBeforeTheEndEdit,   // after the closing edit, before endEdit
    kAroundTheWholeTurn, // the block between its look at the turn's end and its mark, the turn in between
    kBetweenTheLooks,    // that block, the turn between its look at the block marking and at the mark
};
// How far the nudge's block goes there.
enum class NudgeGoes {
    kInputApplied,  // the engine took the step; the block goes on after endEdit
    kMarked,        // the whole block: the move marked
};

struct EndingRow {
    const char* name;
    NudgeAt at;
    NudgeGoes goes;
    // What the host hears from the ending turn on: the nudge as the next
    // value of the open gesture, or as the first value of a new one.
    bool toldInTheOpenGesture;
};

// A learned controller moves a parameter in three steps (one gesture),
// rests until the turn ends that gesture, and steps once more (the nudge),
// its block at each place against that turn. Whatever the place, the engine
// holds the nudge until its gesture ends, the closing edit of the previous
// gesture tells that gesture's last value, the next edit tells the nudge
// (in the gesture still open where the turn found the mark, or a block
// marking it, as it looked: it looks at the block marking before the mark,
// so a mark set between its looks is found; else as a new gesture's first
// value, over the lane's line and the copy written back at its beginEdit), the lane records it last, no
// edit tells a value the engine did not play, and nothing restarts.
TEST(Vst3Interleavings, ANudgeMeetingTheTurnThatEndsTheGestureIsKeptAndToldAfterTheClosingEdit) {
    const EndingRow rows[] = {
        {"before the look, the input applied", NudgeAt::kBeforeTheLook, NudgeGoes::kInputApplied, false},
        {"before the look, marked", NudgeAt::kBeforeTheLook, NudgeGoes::kMarked, true},
        {"after the look, the input applied", NudgeAt::kAfterTheLook, NudgeGoes::kInputApplied, false},
        {"after the look, marked", NudgeAt::kAfterTheLook, NudgeGoes::kMarked, false},
        {"before the closing read, the input applied", NudgeAt::kBeforeTheClosing, NudgeGoes::kInputApplied, false},
        {"before the closing read, marked", NudgeAt::kBeforeTheClosing, NudgeGoes::kMarked, false},
        {"before endEdit, the input applied", NudgeAt::kBeforeTheEndEdit, NudgeGoes::kInputApplied, false},
        {"before endEdit, marked", NudgeAt::kBeforeTheEndEdit, NudgeGoes::kMarked, false},
        {"the whole turn while the block marks", NudgeAt::kAroundTheWholeTurn, NudgeGoes::kMarked, true},
        {"the mark set between the turn's looks", NudgeAt::kBetweenTheLooks, NudgeGoes::kMarked, true},
    };
    constexpr double kLine = 0.375;  // a line the engine gives back exactly
    constexpr int kNudge = 60;
    for (const EndingRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The rests pass as the test says.
        xj3seam::HeldClock clock;
        TouchLane lane(kLine);
        LearningPlugin plugin(SeamedModule(), &lane);
        ASSERT_TRUE(plugin.ready);
        lane.controller = plugin.controller;
        auto step = [&](int cc) { return Edit("perform", cc); };
        // The lane's line, then the first movement, each step told at the
        // turn after its block; then its rest.
        lane.Block(plugin);
        plugin.Turn();
        ASSERT_EQ(plugin.Engine(), kLine);
        for (const int cc : {20, 30, 40}) {
            lane.Block(plugin, cc);
            plugin.Turn();
        }
        lane.Block(plugin);
        plugin.Turn();
        clock.Advance(qvn::kGestureRest);
        const size_t heardBefore = plugin.handler.Calls().size();

        // The nudge's block, stopped once the engine took the step (released
        // after the turn), or run whole.
        std::unique_ptr<Stop> applied;
        std::thread nudge;
        std::vector<double> engine;
        auto startNudge = [&] {
            if (row.goes == NudgeGoes::kInputApplied) applied = std::make_unique<Stop>("engine.learned-move");
            nudge = std::thread([&] { lane.Block(plugin, kNudge); });
            if (row.goes == NudgeGoes::kInputApplied) {
                ASSERT_TRUE(applied->Reached());
            } else {
                nudge.join();
            }
        };
        const char* seam = row.at == NudgeAt::kAfterTheLook      ? "vst3.turn.looked"
                           : row.at == NudgeAt::kBeforeTheClosing ? "vst3.gesture.closing"
                                                                  : nullptr;
        if (row.at == NudgeAt::kBeforeTheLook) {
            startNudge();
            plugin.Turn();
        } else if (row.at == NudgeAt::kAroundTheWholeTurn) {
            // The block has looked and found the gesture open and going on;
            // the turn finds it marking, and leaves the end to the next turn.
            Stop marking("vst3.block.marking");
            nudge = std::thread([&] { lane.Block(plugin, kNudge); });
            ASSERT_TRUE(marking.Reached());
            plugin.Turn();
            marking.Release();
            nudge.join();
        } else if (row.at == NudgeAt::kBetweenTheLooks) {
            // The block has looked as before; the turn, past its look at the
            // block marking, stands before its look at the mark while the
            // block sets the mark and ends.
            Stop marking("vst3.block.marking");
            nudge = std::thread([&] { lane.Block(plugin, kNudge); });
            ASSERT_TRUE(marking.Reached());
            Stop looking("vst3.turn.looking");
            std::atomic<bool> turned{false};
            plugin.interface.Post([&] { plugin.handler.loop.Turn(); }, &turned);
            ASSERT_TRUE(looking.Reached()) << "the turn did not look at the gesture";
            marking.Release();
            nudge.join();
            looking.Release();
            while (!turned.load()) std::this_thread::yield();
        } else if (seam) {
            Stop there(seam);
            std::atomic<bool> turned{false};
            plugin.interface.Post([&] { plugin.handler.loop.Turn(); }, &turned);
            ASSERT_TRUE(there.Reached()) << "the turn did not end the gesture";
            startNudge();
            there.Release();
            while (!turned.load()) std::this_thread::yield();
        } else {
            lane.onPerform = [&] {
                lane.onPerform = nullptr;
                startNudge();
            };
            plugin.Turn();
        }
        if (applied) applied->Release();
        if (nudge.joinable()) nudge.join();
        applied.reset();
        engine.push_back(plugin.Engine());
        // The lane's line from the block after endEdit, the nudge's gesture
        // at the next turn; then its rest, and the line again.
        for (int i = 0; i < 4; ++i) {
            lane.Block(plugin);
            engine.push_back(plugin.Engine());
            plugin.Turn();
        }
        clock.Advance(qvn::kGestureRest);
        plugin.Turn();
        for (int i = 0; i < 3; ++i) {
            lane.Block(plugin);
            plugin.Turn();
        }

        const std::vector<std::string> calls = plugin.handler.Calls();
        const std::vector<std::string> heard(calls.begin() + static_cast<long>(heardBefore), calls.end());
        const std::vector<std::string> expected =
            row.toldInTheOpenGesture
                ? std::vector<std::string>{step(kNudge), step(kNudge), "end 1 0.000"}
                : std::vector<std::string>{step(40), "end 1 0.000", "begin 1 0.000", step(kNudge), step(kNudge),
                                           "end 1 0.000"};
        EXPECT_EQ(heard, expected) << "the edits from the ending turn on";
        int wrong = 0;
        for (const double v : engine) wrong += v != static_cast<float>(kNudge / 127.0);
        EXPECT_EQ(wrong, 0) << "blocks of the nudge's gesture that found the engine elsewhere";
        ASSERT_FALSE(lane.recorded.empty());
        EXPECT_EQ(lane.recorded.back(), static_cast<float>(kNudge / 127.0)) << "the lane's record does not end at the nudge";
        EXPECT_EQ(plugin.Engine(), kLine) << "the line does not win once the nudge's gesture has ended";
    }
}

}  // namespace
