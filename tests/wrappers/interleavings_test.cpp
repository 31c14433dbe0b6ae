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
        for (uint32_t n = 2; n < ToldValues::kRecentKept; ++n) told.ToldByOutput(0, 0.6f + 1e-4f * n);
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

private:
    tresult Heard(const char* what, ParamID id, double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%s %u %.3f", what, id, v);
        const std::lock_guard<std::mutex> hold(mutex_);
        calls_.push_back(text);
        return kResultOk;
    }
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
    explicit LearningPlugin(const std::string& wrapperModule) {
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
    // given.
    void Block(int controller, int32 mode = kRealtime, double hostValue = -1.0) {
        ParamChanges changes;
        if (controller >= 0) changes.Add(kController1, 0, controller / 127.0);
        if (hostValue >= 0.0) changes.Add(kLearned, 0, hostValue);
        RenderBlock(processor, changes, nullptr, mode);
    }
    double Engine() { return controller->getParamNormalized(kLearned); }

    bool ready = false;
    IComponent* component = nullptr;
    IEditController* controller = nullptr;
    IAudioProcessor* processor = nullptr;
    Handler handler;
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
// publishes the learned counts it read. A turn that comes between the two
// finds the move marked and tells it as an edit: no restart, which would
// tell the host the value a second time, as a finding of its own.
TEST(Vst3Interleavings, ATurnBetweenABlocksMarkAndItsCountsTellsTheMoveAsAnEdit) {
    LearningPlugin plugin(SeamedModule());
    ASSERT_TRUE(plugin.ready);
    Stop between("vst3.block.marked");
    std::thread block([&] { plugin.Block(64); });
    ASSERT_TRUE(between.Reached());
    plugin.Turn();
    between.Release();
    block.join();
    EXPECT_EQ(plugin.handler.Calls(), (std::vector<std::string>{"begin 1 0.000", Edit("perform", 64)}));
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
// (the host deactivates the plug-in), the host's value is its own again and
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
             p.component->setActive(false);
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

}  // namespace
