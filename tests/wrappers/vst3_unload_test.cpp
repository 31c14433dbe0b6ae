// The VST 3 module in hosts that end it while a call of the plug-in's is
// still inside them, and the project's change notice on a host's turns.
//
// A host may unload the module while the plug-in's notice thread is still
// inside its setDirty (a host whose setDirty takes a while, or one that
// hands it to its interface thread and serves that after the unload), and
// may delete its component handler with the plug-in, counting no
// references on it (as Ardour does). The thread must then come back into
// code that is still there, touch nothing of the host's, and the host's
// teardown must not wait for it. Each test loads a bundle of its own path,
// in a process of its own: a library kept loaded for such a thread stays
// so until the process ends, and so does the engine copy it maps.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/realtime_audio.h"
#include "tests/support/wait_until.h"
#include "tests/wrappers/vst3_test_support.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace xj3test;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// Temporary files (the engine's copy), and the user's folders, in fresh
// folders below `root`.
struct FreshHome {
    explicit FreshHome(const std::string& root)
        : tmp(Made(root + "/tmp")), home(Made(root + "/home")), tmpdir("TMPDIR", tmp), homeEnv("HOME", home),
          configEnv("XDG_CONFIG_HOME", home + "/.config") {}
    static std::string Made(const std::string& path) {
        fs::create_directories(path);
        return path;
    }
    std::string tmp, home;
    ScopedEnv tmpdir, homeEnv, configEnv;
};

// The engine copies in a temporary folder (none when there is no folder).
int Copies(const std::string& temporary) {
    int n = 0;
    std::error_code ec;
    for (fs::directory_iterator e(temporary, ec), end; !ec && e != end; e.increment(ec))
        if (e->path().filename().string().rfind(kEngineName + " 64.", 0) == 0) ++n;
    return n;
}

// Resident kilobytes of this process (VmRSS).
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// A host's component handler, the project's notice too (IComponentHandler2
// on the same object), offering the run loop when it has one. Its memory
// is never freed (the process keeps every one made), so that a call after
// the host deleted it (Delete) is seen, as a fault, rather than undefined.
// setDirty off the host's interface thread takes `dirtyTakes`.
class HostHandler : public IComponentHandler, public IComponentHandler2 {
public:
    static HostHandler& Make(milliseconds dirtyTakes, RunLoop* runLoop = nullptr) {
        static auto* kept = new std::deque<HostHandler>();  // never freed, see above
        static std::mutex keeping;
        const std::lock_guard<std::mutex> hold(keeping);
        return kept->emplace_back(std::this_thread::get_id(), dirtyTakes, runLoop);
    }
    HostHandler(std::thread::id interfaceThread, milliseconds dirtyTakes, RunLoop* runLoop)
        : interfaceThread_(interfaceThread), dirtyTakes_(dirtyTakes), runLoop_(runLoop) {}

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        Touch("queryInterface");
        if (FUnknownPrivate::iidEqual(iid, IComponentHandler::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            ++refs;
            *obj = static_cast<IComponentHandler*>(this);
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual(iid, IComponentHandler2::iid)) {
            ++refs;
            *obj = static_cast<IComponentHandler2*>(this);
            return kResultOk;
        }
        if (runLoop_ && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
            runLoop_->addRef();
            *obj = runLoop_;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override {
        Touch("addRef");
        return static_cast<uint32>(++refs);
    }
    uint32 PLUGIN_API release() override {
        Touch("release");
        return static_cast<uint32>(--refs);
    }
    tresult PLUGIN_API beginEdit(ParamID) override { return Touch("beginEdit"); }
    tresult PLUGIN_API performEdit(ParamID, ParamValue) override {
        ++edits;
        return Touch("performEdit");
    }
    tresult PLUGIN_API endEdit(ParamID) override { return Touch("endEdit"); }
    tresult PLUGIN_API restartComponent(int32) override {
        ++restarts;
        return Touch("restartComponent");
    }
    tresult PLUGIN_API setDirty(TBool state) override {
        Touch("setDirty");
        if (!state) return kResultOk;
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            heard_.push_back({steady_clock::now(), std::this_thread::get_id() == interfaceThread_});
        }
        if (std::this_thread::get_id() != interfaceThread_ && dirtyTakes_ > milliseconds(0)) {
            slowThread = static_cast<long>(::syscall(SYS_gettid));
            ++inside;
            for (const auto until = steady_clock::now() + dirtyTakes_; !letGo_ && steady_clock::now() < until;)
                std::this_thread::sleep_for(milliseconds(1));
            ++left;
        }
        return kResultOk;
    }
    tresult PLUGIN_API requestOpenEditor(FIDString) override { return Touch("requestOpenEditor", kResultFalse); }
    tresult PLUGIN_API startGroupEdit() override { return Touch("startGroupEdit", kNotImplemented); }
    tresult PLUGIN_API finishGroupEdit() override { return Touch("finishGroupEdit", kNotImplemented); }

    // The host deletes it: from now on, every call is a fault.
    void Delete() { deleted_ = true; }
    // A slow setDirty under way returns now, not once dirtyTakes is over.
    void LetGo() { letGo_ = true; }
    std::string Faults() {
        const std::lock_guard<std::mutex> hold(mutex_);
        return faults_;
    }
    // When each setDirty(true) came, and whether on the host's interface thread.
    struct Notice {
        steady_clock::time_point at;
        bool onInterfaceThread;
    };
    std::vector<Notice> Heard() {
        const std::lock_guard<std::mutex> hold(mutex_);
        return heard_;
    }

    std::atomic<int> refs{1};  // the host's own
    std::atomic<int> restarts{0};
    std::atomic<int> edits{0};
    // Calls of setDirty off the interface thread that took dirtyTakes (or
    // until LetGo), the thread of the last one, and those that returned.
    std::atomic<int> inside{0};
    std::atomic<int> left{0};
    std::atomic<long> slowThread{0};

private:
    tresult Touch(const char* what, tresult answer = kResultOk) {
        if (deleted_.load()) {
            const std::lock_guard<std::mutex> hold(mutex_);
            faults_ += std::string(what) + " after the host deleted it; ";
        }
        return answer;
    }
    std::thread::id interfaceThread_;
    milliseconds dirtyTakes_;
    RunLoop* runLoop_;
    std::atomic<bool> deleted_{false};
    std::atomic<bool> letGo_{false};
    std::mutex mutex_;
    std::vector<Notice> heard_;
    std::string faults_;
};

// One instance of the plug-in, set up and active, with the host's handler.
// Blocks render on the calling thread: call them from a thread that is not
// the host's interface thread.
class PluginInstance {
public:
    PluginInstance(const Vst3Module& module, HostHandler& handler) {
        component_ = module.Create();
        if (!component_) return;
        controller_ = Query<IEditController>(component_);
        processor_ = Query<IAudioProcessor>(component_);
        auto* mapping = Query<IMidiMapping>(component_);
        if (!controller_ || !processor_ || !mapping || component_->initialize(&application_) != kResultOk) {
            if (mapping) mapping->release();
            return;
        }
        ParamID wheel = 0;
        mapping->getMidiControllerAssignment(0, 0, 1, wheel);
        mapping->release();
        engineParams_ = static_cast<int>(wheel) - 1;
        controller_->setComponentHandler(static_cast<IComponentHandler*>(&handler));
        ProcessSetup setup{kRealtime, kSample32, 512, 44100.0};
        processor_->setupProcessing(setup);
        component_->setActive(true);
    }
    ~PluginInstance() { Close(); }
    bool Ready() const { return engineParams_ > 0; }

    // Tone follows CC 1, a link the state holds; false when the state was
    // not the one expected.
    bool LinkToneToCc1() {
        MemoryStream out;
        component_->getState(&out);
        std::string state = StreamText(out);
        if (state.rfind("velmora_xj3_state 1\n", 0) != 0 || state.find("\ngraph ") == std::string::npos) return false;
        state.replace(0, 19, "velmora_xj3_state 2");
        state.insert(state.find("\ngraph "), "\nmidi_link tone 1");
        MemoryStream in(state.data(), static_cast<TSize>(state.size()));
        return component_->setState(&in) == kResultOk;
    }
    // A block in which CC 1 is at `value`: a learned move.
    void Block(int value) {
        ParamChanges changes;
        changes.Add(static_cast<ParamID>(engineParams_ + 1), 0, value / 127.0);
        RenderBlock(processor_, changes);
    }
    // The loudest sample of the first 20 blocks of a note.
    float PlayNote() {
        float peak = 0.0f;
        for (int block = 0; block < 20; ++block) {
            EventList events;
            if (block == 0) events.NoteOn(0, 0, 60, 0.8f);
            std::vector<float> left(512), right(512);
            float* channels[2] = {left.data(), right.data()};
            AudioBusBuffers out{};
            out.numChannels = 2;
            out.channelBuffers32 = channels;
            ProcessData data;
            data.processMode = kRealtime;
            data.symbolicSampleSize = kSample32;
            data.numSamples = 512;
            data.numOutputs = 1;
            data.outputs = &out;
            data.inputEvents = &events;
            processor_->process(data);
            for (float v : left) peak = std::max(peak, std::fabs(v));
        }
        return peak;
    }
    // The host closes the plug-in: processing off, its handler taken back,
    // terminate, every reference released.
    void Close() {
        if (!component_) return;
        component_->setActive(false);
        if (controller_) controller_->setComponentHandler(nullptr);
        component_->terminate();
        if (controller_) controller_->release();
        if (processor_) processor_->release();
        component_->release();
        component_ = nullptr;
    }

private:
    TestHostApplication application_;
    IComponent* component_ = nullptr;
    IEditController* controller_ = nullptr;
    IAudioProcessor* processor_ = nullptr;
    int engineParams_ = 0;
};

// A learned move while the host makes no turn: the plug-in's own thread
// tells the host. True once that thread is inside the host's setDirty.
testing::AssertionResult MoveUntilTheNoticeIsInsideTheHost(PluginInstance& instance, HostHandler& handler) {
    if (!instance.Ready() || !instance.LinkToneToCc1()) return testing::AssertionFailure() << "no instance";
    std::thread([&] { instance.Block(100); }).join();
    return WaitUntil("the plug-in's thread is inside the host's setDirty", [&] { return handler.inside.load() > 0; });
}

// A host whose setDirty takes long (until the test lets it return) closes
// the plug-in while its notice is inside that call, deletes its handler,
// unloads the module and goes on: its teardown with the unload ends with
// the notice still inside the host (it waits for no call of the plug-in's
// into the host, however slow the machine), the plug-in's thread comes back
// into code still mapped and ends without touching the deleted handler (not
// even releasing it), and the engine copy stays for the library kept
// loaded. Then the host loads the module again, makes an instance, renders
// a note and unloads, and that instance gives its handler back as often as
// it took it.
TEST(Vst3ModuleUnload, AHostThatUnloadsDuringASlowSetDirtyLivesOnAndLoadsTheModuleAgain) {
    if (RanInAProcessOfItsOwn()) return;  // a bundle of its own with the built engine
    TempFolder root;
    const FreshHome fresh(root.path);
    const std::string bundle = MakeBuiltEngineBundle(root.path);
    HostHandler& slow = HostHandler::Make(milliseconds(60000));
    steady_clock::duration teardown{};
    {
        auto module = std::make_unique<Vst3Module>(bundle);
        auto instance = std::make_unique<PluginInstance>(*module, slow);
        ASSERT_TRUE(MoveUntilTheNoticeIsInsideTheHost(*instance, slow));
        ASSERT_EQ(Copies(fresh.tmp), 1);
        const auto start = steady_clock::now();
        instance.reset();
        slow.Delete();  // with the plug-in, as a host that counts no references on it
        module.reset();
        teardown = steady_clock::now() - start;
    }
    const auto teardownMs = std::chrono::duration_cast<milliseconds>(teardown).count();
    RecordProperty("teardown_with_unload_ms", static_cast<int>(teardownMs));
    EXPECT_EQ(slow.left.load(), 0) << "the teardown waited " << teardownMs << " ms for the host's setDirty";
    slow.LetGo();
    EXPECT_EQ(Copies(fresh.tmp), 1) << "the engine copy of a library kept loaded went";
    const std::string thread = "/proc/self/task/" + std::to_string(slow.slowThread.load());
    EXPECT_TRUE(WaitUntil("the plug-in's thread comes back from setDirty and ends",
                          [&] { return !fs::exists(thread); }));
    EXPECT_EQ(slow.inside.load(), 1);
    EXPECT_EQ(slow.Faults(), "");

    HostHandler& plain = HostHandler::Make(milliseconds(0));
    {
        Vst3Module again(bundle);
        PluginInstance instance(again, plain);
        ASSERT_TRUE(instance.Ready());
        float peak = 0.0f;
        std::thread([&] { peak = instance.PlayNote(); }).join();
        EXPECT_GT(peak, 0.001f) << "the module loaded again plays no note";
    }
    EXPECT_EQ(plain.refs.load(), 1) << "the plug-in did not give its handler back";
    EXPECT_EQ(plain.Faults(), "");
}

// A host that loads the module again and again in one process, as hosts do
// when they scan plug-ins or when a plug-in's last instance goes: each time
// an instance boots, takes a learned move and plays a note, and the host
// closes it and unloads the module. The process maps one engine copy
// however often, and keeps at most one private folder, from which each new
// instance boots its scripts. The first load's blocks run on the host's
// main thread (a host that tries the plug-in out as it scans it); after
// that, the main thread is the host's interface thread again, whose turns
// take the learned move (an edit of the plug-in's). XJ3_RELOAD_CYCLES sets how many cycles
// (measuring: 200); the resident size and what is left are recorded.
TEST(Vst3ModuleUnload, AModuleLoadedAgainAndAgainMapsOneEngineCopy) {
    if (RanInAProcessOfItsOwn()) return;  // a bundle of its own with the built engine
    const char* asked = std::getenv("XJ3_RELOAD_CYCLES");
    const int cycles = asked && std::atoi(asked) > 0 ? std::atoi(asked) : 6;
    TempFolder root;
    const FreshHome fresh(root.path);
    const std::string bundle = MakeBuiltEngineBundle(root.path);
    const long residentBefore = ResidentKb();
    int mostMapped = 0, mostFolders = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        RunLoop loop;
        HostHandler& handler = HostHandler::Make(milliseconds(0), &loop);
        const auto turn = [&] {
            loop.Turn();
            std::this_thread::sleep_for(milliseconds(5));
        };
        {
            Vst3Module module(bundle);
            PluginInstance instance(module, handler);
            ASSERT_TRUE(instance.Ready());
            ASSERT_TRUE(instance.LinkToneToCc1());
            float peak = 0.0f;
            const auto play = [&] {
                instance.Block(100);
                peak = instance.PlayNote();
            };
            if (cycle == 1) {
                play();
            } else {
                // The run loop has ticked before the move: its thread is the
                // one of the host's turns.
                turn();
                std::thread(play).join();
            }
            EXPECT_GT(peak, 0.001f) << "the instance plays no note";
            // Closed once the notice of the move is back out of the host.
            ASSERT_TRUE(WaitUntil("the project hears of the move", [&] { return !handler.Heard().empty(); }, turn));
            if (cycle > 1) {
                ASSERT_TRUE(WaitUntil("the host's turn takes the learned move as an edit of the plug-in's",
                                      [&] { return handler.edits.load() > 0; }, turn));
            }
        }
        mostMapped = std::max(mostMapped, BuiltEngineCopiesMapped(fresh.tmp));
        mostFolders = std::max(mostFolders, Copies(fresh.tmp));
    }
    EXPECT_EQ(mostMapped, 1) << "engine copies mapped at most, after a cycle";
    EXPECT_LE(mostFolders, 1) << "private folders at most, after a cycle";
    RecordProperty("cycles", cycles);
    RecordProperty("resident_kb_before", static_cast<int>(residentBefore));
    RecordProperty("resident_kb_after", static_cast<int>(ResidentKb()));
    // Each copy mapped holds its disk until the process ends, deleted or not.
    RecordProperty("engine_copy_kb", static_cast<int>(fs::file_size(bundle + "/Contents/Resources/" + kEngineName) / 1024));
    RecordProperty("engine_copies_mapped", BuiltEngineCopiesMapped(fresh.tmp));
    RecordProperty("private_folders", Copies(fresh.tmp));
}

// The product's engine is never unloaded, and its copy stays after the
// module unloads, for the module's next load, and goes when the host exits:
// both when the plug-in's notice came back before the host closed the
// plug-in, and when it was still inside the host's setDirty then and is at
// the exit. Each host is a process of its own (the test's process started
// again, as a death test does), which says how it found the copy after the
// unload with its exit code.
TEST(Vst3ModuleUnload, TheEngineCopyStaysForTheNextLoadAndGoesWhenTheHostExits) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr int kCopyGone = 0, kCopyKept = 1, kNoNotice = 2;
    const struct {
        const char* what;
        milliseconds dirtyTakes;
        int afterUnload;
    } rows[] = {
        {"the notice returned before the host closed the plug-in", milliseconds(0), kCopyKept},
        {"the notice is inside the host's setDirty when it closes the plug-in and when it exits",
         milliseconds(60000), kCopyKept},
    };
    for (size_t row = 0; row < std::size(rows); ++row) {
        SCOPED_TRACE(rows[row].what);
        // The death test's process runs this test again from its start: it
        // takes the folder of the row from the test's process.
        const std::string variable = "XJ3_UNLOAD_TEST_ROOT_" + std::to_string(row);
        const char* given = std::getenv(variable.c_str());
        std::optional<TempFolder> made;
        if (!given) made.emplace();
        const std::string root = given ? given : made->path;
        const ScopedEnv pass(variable, root);
        EXPECT_EXIT(
            {
                const FreshHome fresh(root);
                const std::string bundle = MakeBuiltEngineBundle(root);
                HostHandler& handler = HostHandler::Make(rows[row].dirtyTakes);
                {
                    Vst3Module module(bundle);
                    PluginInstance instance(module, handler);
                    if (rows[row].dirtyTakes > milliseconds(0)) {
                        if (!MoveUntilTheNoticeIsInsideTheHost(instance, handler)) std::_Exit(kNoNotice);
                    } else {
                        if (!instance.Ready() || !instance.LinkToneToCc1()) std::_Exit(kNoNotice);
                        std::thread([&] { instance.Block(100); }).join();
                        if (!WaitUntil("the project hears of the move", [&] { return !handler.Heard().empty(); }))
                            std::_Exit(kNoNotice);
                    }
                }
                const int after = Copies(fresh.tmp) == 0 ? kCopyGone : kCopyKept;
                if (after != rows[row].afterUnload) std::_Exit(10 + after);
                std::exit(0);  // as a host ends: the library's statics end now
            },
            testing::ExitedWithCode(0), "");
        EXPECT_EQ(Copies(root + "/tmp"), 0) << "a copy outlived its host";
    }
    GTEST_FLAG_SET(death_test_style, style);
}

// A host that turns its run loop every 5 ms while a learned controller
// moves in every block for about a second hears that its project changed
// at most once per 100 ms (counted from the first block to the last
// notice, the first allowed), and hears it once more after the last move;
// also a host whose turns come in bursts, 60 ms of them every 200 ms,
// which hears every notice on its turns: while its run loop ticks, the
// plug-in's own thread leaves what the pauses want to the next burst.
TEST(Vst3ProjectNotice, AHostThatTurnsEvery5MsHearsAtMostOneNoticePer100MsAndOneAfterTheLastMove) {
    if (RanInAProcessOfItsOwn()) return;  // bundles of their own with the built engine
    const struct {
        const char* what;
        milliseconds turnsFor;  // of every 200 ms
    } hosts[] = {
        {"turns every 5 ms", milliseconds(200)},
        {"turns every 5 ms for 60 ms of every 200 ms", milliseconds(60)},
    };
    for (const auto& host : hosts) {
        SCOPED_TRACE(host.what);
        TempFolder root;
        const FreshHome fresh(root.path);
        const std::string bundle = MakeBuiltEngineBundle(root.path);
        Vst3Module module(bundle);
        RunLoop loop;
        HostHandler& handler = HostHandler::Make(milliseconds(0), &loop);
        PluginInstance instance(module, handler);
        ASSERT_TRUE(instance.Ready());
        ASSERT_TRUE(instance.LinkToneToCc1());
        ASSERT_FALSE(loop.timers.empty()) << "the plug-in took no timer on the host's run loop";
        const auto start = steady_clock::now();
        auto turn = [&] {
            if ((steady_clock::now() - start) % milliseconds(200) < host.turnsFor) loop.Turn();
            std::this_thread::sleep_for(milliseconds(5));
        };
        constexpr int kBlocks = 86;
        // Taken as the last block begins: a turn of the host's may tell the
        // last move while that block is still returning (a slow machine).
        std::atomic<steady_clock::rep> lastMoveBegun{0};
        RealtimeAudio audio(kBlocks, [&](int block) {
            if (block == kBlocks - 1) lastMoveBegun = steady_clock::now().time_since_epoch().count();
            instance.Block(block % 100 + 20);
        });
        while (audio.Running()) turn();
        audio.Join();
        const steady_clock::time_point lastMove{steady_clock::duration(lastMoveBegun.load())};
        EXPECT_TRUE(WaitUntil("the host hears of the last move", [&] {
            const auto heard = handler.Heard();
            return !heard.empty() && heard.back().at >= lastMove;
        }, turn));
        std::vector<HostHandler::Notice> heard = handler.Heard();
        heard.erase(std::remove_if(heard.begin(), heard.end(),
                                   [&](const HostHandler::Notice& n) { return n.at < audio.FirstBlock(); }),
                    heard.end());
        ASSERT_FALSE(heard.empty());
        const auto span = heard.back().at - audio.FirstBlock();
        const auto allowed = span / milliseconds(100) + 1;
        const auto onTurns = std::count_if(heard.begin(), heard.end(), [](auto& n) { return n.onInterfaceThread; });
        RecordProperty(std::string("notices, ") + host.what, static_cast<int>(heard.size()));
        EXPECT_LE(static_cast<long>(heard.size()), static_cast<long>(allowed))
            << heard.size() << " notices (" << onTurns << " on the host's turns) in "
            << std::chrono::duration_cast<milliseconds>(span).count() << " ms";
        EXPECT_EQ(onTurns, static_cast<long>(heard.size()))
            << "a notice from the plug-in's own thread while the run loop ticks";
        EXPECT_EQ(handler.Faults(), "");
    }
}

}  // namespace
