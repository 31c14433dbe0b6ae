// The built VST 3 bundle in a host that keeps its own copy of the parameter
// values, as Linux DAWs do: the last value the plug-in reported for each
// (performEdit) or the host set, every value read again when the plug-in
// restarts its component for changed values (which the host takes on its
// interface thread only) and any that differs from its copy sent to the
// processor again, the copy saved beside the component state and set back
// over it when the project reopens. The host offers its run loop through
// its component handler; its interface thread is the test's.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include <pluginterfaces/gui/iplugview.h>

#include "tests/support/realtime_audio.h"
#include "tests/support/wait_until.h"
#include "tests/wrappers/vst3_test_support.h"
// Xlib last: its macros (None, Bool, Status) clash with the headers above.
#include <X11/Xutil.h>

#include "tests/support/x_click.h"
#include "tests/support/xvfb.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace xj3test;

namespace {

template <class T>
T* Query(FUnknown* object) {
    void* obj = nullptr;
    return object && object->queryInterface(T::iid, &obj) == kResultOk ? static_cast<T*>(obj) : nullptr;
}

// The host's run loop: timers run when the test's interface loop turns.
class RunLoop : public HostObject<Linux::IRunLoop> {
public:
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler*, Linux::FileDescriptor) override {
        return kResultFalse;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler*) override { return kResultFalse; }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval) override {
        handler->addRef();
        timers.push_back(handler);
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override {
        for (auto it = timers.begin(); it != timers.end(); ++it)
            if (*it == handler) {
                timers.erase(it);
                handler->release();
                return kResultOk;
            }
        return kResultFalse;
    }
    void Turn() {
        for (Linux::ITimerHandler* t : std::vector<Linux::ITimerHandler*>(timers)) t->onTimer();
    }
    std::vector<Linux::ITimerHandler*> timers;
};

// One instance of the plug-in in the project host.
class ProjectInstance : public HostObject<IComponentHandler> {
public:
    struct Project {
        std::string state;
        std::vector<ParamValue> values;
    };

    // Without a run loop, the host's interface thread reaches the plug-in
    // only through its calls.
    explicit ProjectInstance(const Vst3Module& module, bool offersRunLoop = true) : offersRunLoop(offersRunLoop) {
        component = module.Create();
        if (!component) return;
        controller = Query<IEditController>(component);
        processor = Query<IAudioProcessor>(component);
        auto* mapping = Query<IMidiMapping>(component);
        if (!controller || !processor || !mapping || component->initialize(&application) != kResultOk) return;
        ParamID wheel = 0;
        mapping->getMidiControllerAssignment(0, 0, 1, wheel);
        mapping->release();
        engineParams = static_cast<int>(wheel) - 1;
        controller->setComponentHandler(this);
        ProcessSetup setup{kRealtime, kSample32, 512, 44100.0};
        processor->setupProcessing(setup);
        component->setActive(true);
        // The engine's parameters, the mapped controllers and "ProgramChange".
        for (int i = 0; i <= engineParams + 2080; ++i) values.push_back(controller->getParamNormalized(i));
    }
    ~ProjectInstance() {
        if (!component) return;
        component->setActive(false);
        controller->setComponentHandler(nullptr);
        component->terminate();
        if (controller) controller->release();
        if (processor) processor->release();
        component->release();
    }
    bool Ready() const { return engineParams > 0; }

    // ---- the handler ----------------------------------------------------------------
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (offersRunLoop && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
            runLoop.addRef();
            *obj = &runLoop;
            return kResultOk;
        }
        return HostObject<IComponentHandler>::queryInterface(iid, obj);
    }
    tresult PLUGIN_API beginEdit(ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override {
        if (id < values.size()) values[id] = v;
        return kResultOk;
    }
    tresult PLUGIN_API endEdit(ParamID) override { return kResultOk; }
    // Any thread may bring one (the test reads what it changed under the same lock).
    tresult PLUGIN_API restartComponent(int32 flags) override {
        std::lock_guard<std::mutex> hold(restartMutex);
        const auto at = std::chrono::steady_clock::now();
        if (std::this_thread::get_id() != interfaceThread) ++offThread;
        if (flags & kParamValuesChanged)
            for (size_t i = 0; i < values.size(); ++i) {
                const ParamValue v = controller->getParamNormalized(static_cast<ParamID>(i));
                if (v == values[i]) continue;
                values[i] = v;
                resend.Add(static_cast<ParamID>(i), 0, v);
            }
        restarts.push_back({std::this_thread::get_id(), at, watched >= 0 ? values[watched] : 0.0});
        return kResultOk;
    }

    // ---- the host ---------------------------------------------------------------------
    int Find(const char16_t* title) {
        for (int i = 0; i < engineParams; ++i) {
            ParameterInfo info{};
            controller->getParameterInfo(i, info);
            if (std::u16string(reinterpret_cast<const char16_t*>(info.title)) == title) return i;
        }
        return -1;
    }
    // A block with the given parameter changes (engine parameters and
    // mapped controllers), the host's copy keeping them; the values a
    // refresh found changed go with the next block. Rendered on a thread of
    // its own: the host's interface thread never runs the audio callback.
    void Process(ParamChanges* changes = nullptr) {
        ParamChanges own;
        if (!changes) changes = &own;
        {
            std::lock_guard<std::mutex> hold(restartMutex);
            for (auto& q : changes->queues)
                if (q->id < values.size() && !q->points.empty()) values[q->id] = q->points.back().second;
            for (auto& q : resend.queues)
                for (auto& point : q->points) changes->Add(q->id, point.first, point.second);
            resend.queues.clear();
        }
        std::thread([&] { Render(*changes); }).join();
    }
    // A block alone, on the calling thread, as the host's audio thread renders it.
    void Render(ParamChanges& changes) { RenderBlock(processor, changes); }
    std::string State() {
        MemoryStream stream;
        component->getState(&stream);
        return StreamText(stream);
    }
    void SetState(const std::string& bytes) {
        MemoryStream stream(const_cast<char*>(bytes.data()), static_cast<TSize>(bytes.size()));
        component->setState(&stream);
    }
    bool InStep() {
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i] != controller->getParamNormalized(static_cast<ParamID>(i))) return false;
        return true;
    }
    // Tone follows CC 1: a link the project holds. The state loaded, or ""
    // when the state was not the one expected.
    std::string LinkToneToCc1() {
        std::string linked = State();
        if (linked.rfind("velmora_xj3_state 1\n", 0) != 0) return "";
        linked.replace(0, 19, "velmora_xj3_state 2");
        linked.insert(linked.find("\ngraph "), "\nmidi_link tone 1");
        SetState(linked);
        return linked;
    }
    // The host saves its copy of the engine's parameters.
    Project Save() { return {State(), std::vector<ParamValue>(values.begin(), values.begin() + engineParams)}; }
    // The state, then the host's own values over it: in the controller and,
    // with the next block, in the processor.
    void Open(const Project& p) {
        SetState(p.state);
        ParamChanges changes;
        for (int i = 0; i < engineParams && i < static_cast<int>(p.values.size()); ++i) {
            controller->setParamNormalized(i, p.values[i]);
            values[i] = p.values[i];
            changes.Add(i, 0, p.values[i]);
        }
        Process(&changes);
    }

    TestHostApplication application;
    RunLoop runLoop;
    IComponent* component = nullptr;
    IEditController* controller = nullptr;
    IAudioProcessor* processor = nullptr;
    int engineParams = 0;
    std::vector<ParamValue> values;
    ParamChanges resend;
    std::thread::id interfaceThread = std::this_thread::get_id();
    std::atomic<int> offThread{0};
    bool offersRunLoop;
    struct Restart {
        std::thread::id thread;
        std::chrono::steady_clock::time_point at;
        ParamValue value;  // the host's copy of the watched parameter after it
    };
    int watched = -1;
    std::mutex restartMutex;
    std::vector<Restart> restarts;
};

// The parameter lines of a state (all before its graph part).
std::string ParameterPart(const std::string& state) { return state.substr(0, state.find("\ngraph ")); }

// The host's window frame: it takes every size and offers the run loop.
class Frame : public HostObject<IPlugFrame> {
public:
    explicit Frame(RunLoop& loop) : loop_(loop) {}
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
            loop_.addRef();
            *obj = &loop_;
            return kResultOk;
        }
        return HostObject<IPlugFrame>::queryInterface(iid, obj);
    }
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* rect) override { return view->onSize(rect); }

private:
    RunLoop& loop_;
};

// The plug-in's editor in a window of the host's on the X display, clicked
// as the mouse does (XTest), the window at the screen's origin.
class EditorWindow {
public:
    EditorWindow(ProjectInstance& instance) : instance_(instance), frame_(instance.runLoop) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 900, 570, 0, 0, 0);
        XMapWindow(display_, window_);
        XSync(display_, False);
        view_ = instance.controller->createView(ViewType::kEditor);
        if (!view_) return;
        view_->setFrame(&frame_);
        view_->attached(reinterpret_cast<void*>(window_), kPlatformTypeX11EmbedWindowID);
    }
    ~EditorWindow() {
        if (view_) {
            view_->removed();
            view_->setFrame(nullptr);
            view_->release();
        }
        if (display_) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }
    bool Open() const { return display_ && view_; }
    // The colour at a point of the window, as 0xRRGGBB.
    unsigned long Pixel(int x, int y) {
        XImage* image = XGetImage(display_, window_, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0;
        const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    }
    void Click(int x, int y) { ClickInWindow(display_, window_, x, y); }
    // The host's interface loop turns once.
    void Turn() {
        instance_.runLoop.Turn();
        Nap();
    }

private:
    ProjectInstance& instance_;
    Frame frame_;
    Display* display_ = nullptr;
    Window window_ = 0;
    IPlugView* view_ = nullptr;
};

// True when two 0xRRGGBB colours differ by at most 4 in each channel.
bool Near(unsigned long a, unsigned long b) {
    for (int shift = 0; shift < 24; shift += 8) {
        const long d = static_cast<long>((a >> shift) & 0xFF) - static_cast<long>((b >> shift) & 0xFF);
        if (d < -4 || d > 4) return false;
    }
    return true;
}

// Loads the factory preset "Barking Reed" with two clicks in the editor:
// PRESETS, then its row (the first of the Reed group, below the Tine group;
// rows of 22 pixels, a title row per group, 10 pixels above every title but
// the first, the list from 118 pixels down).
testing::AssertionResult LoadBarkingReed(ProjectInstance& instance, EditorWindow& editor) {
    const fs::path tine = fs::path(BuiltBundle()) / "Contents/Resources/Velmora XJ-3 Shared Data/presets/Tine";
    int tinePresets = 0;
    for (const auto& f : fs::directory_iterator(tine)) tinePresets += f.path().extension() == ".txt";
    const int rowY = 118 + 22 * (1 + tinePresets) + 10 + 22 + 11;
    auto turn = [&] { editor.Turn(); };
    if (auto painted = WaitUntil("the editor is painted (its title bar)",
                                 [&] { return Near(editor.Pixel(450, 3), 0x3A3633); }, turn);
        !painted)
        return painted;
    editor.Click(256, 32);
    if (auto shown = WaitUntil("the preset browser shows its list",
                               [&] { return Near(editor.Pixel(752, 472), 0x141315); }, turn);
        !shown)
        return shown;
    // A click the list let pass (it was still settling) is made again.
    int turns = 0;
    return WaitUntil("a click loads Barking Reed", [&] {
        if (turns++ % 100 == 0) editor.Click(660, rowY);
        return instance.State().find("\npreset Barking Reed\n") != std::string::npos;
    }, turn);
}

// Temporary files, and the user's folders (presets, the editor's zoom), in
// fresh folders of the test's own.
struct FreshHome {
    TempFolder temp;
    ScopedEnv tmpdir{"TMPDIR", temp.path};
    TempFolder home;
    ScopedEnv homeEnv{"HOME", home.path};
    ScopedEnv configEnv{"XDG_CONFIG_HOME", home.path + "/.config"};
};

TEST(Vst3ProjectHost, KeepsWhatTheEngineChangedWithoutAutomation) {
    ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
    FreshHome fresh;
    Vst3Module module(BuiltBundle());
    ProjectInstance first(module);
    ASSERT_TRUE(first.Ready());
    EditorWindow editor(first);
    ASSERT_TRUE(editor.Open());
    const int tone = first.Find(u"Tone"), decay = first.Find(u"Decay");
    ASSERT_GE(tone, 0);
    ASSERT_GE(decay, 0);
    const std::string linked = first.LinkToneToCc1();
    ASSERT_FALSE(linked.empty()) << first.State();
    // A state of the sound with Decay at its shortest, as a host's own
    // preset or an undo brings one.
    std::string shortDecay = linked;
    const size_t at = shortDecay.find("\ndecay ") + 7;
    shortDecay.replace(at, shortDecay.find('\n', at) - at, "0.5");

    struct Case {
        const char* what;
        std::function<void()> change;
        int parameter;
    } cases[] = {
        {"Barking Reed loaded in the editor's browser",
         [&] { ASSERT_TRUE(LoadBarkingReed(first, editor)); },
         first.Find(u"Model")},
        {"Tone moved by its learned controller (CC 1 at 100)",
         [&] {
             ParamChanges changes;
             changes.Add(static_cast<ParamID>(first.engineParams + 1), 511, 100.0 / 127.0);
             first.Process(&changes);
             first.Process();
             EXPECT_NEAR(first.controller->getParamNormalized(tone), 100.0 / 127.0, 1e-6);
         },
         tone},
        {"a state loaded without the host's values", [&] { first.SetState(shortDecay); }, decay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ParamValue before = first.controller->getParamNormalized(c.parameter);
        c.change();
        ASSERT_NE(first.controller->getParamNormalized(c.parameter), before) << "the change moved nothing";
        const ParamValue moved = first.controller->getParamNormalized(c.parameter);
        EXPECT_TRUE(WaitUntil("the host's copy holds the plug-in's values", [&] {
            editor.Turn();
            first.Process();
            return first.InStep();
        }, Nap, std::chrono::milliseconds(5000)));
        EXPECT_EQ(first.controller->getParamNormalized(c.parameter), moved) << "the host's answer moved it again";

        ProjectInstance reopened(module);
        ASSERT_TRUE(reopened.Ready());
        reopened.Open(first.Save());
        for (int i = 0; i < first.engineParams; ++i)
            EXPECT_EQ(reopened.controller->getParamNormalized(i), first.controller->getParamNormalized(i)) << i;
        EXPECT_EQ(ParameterPart(reopened.State()), ParameterPart(first.State()));
        EXPECT_EQ(reopened.offThread.load(), 0);
    }
    EXPECT_EQ(first.offThread.load(), 0) << "the host heard the restart off its interface thread";
}

// A learned controller moving a knob in every block of a realtime audio
// thread (about 86 blocks a second), in hosts of several kinds. A host whose
// interface thread turns its run loop, or makes its own calls (every 20 ms),
// hears restartComponent on that thread, at most once per 30 ms, and once
// more after the last move, when its copy takes the last value; it does so
// too when the thread that initialised the plug-in has ended, and when the
// audio thread got that thread's id (glibc gives it to the next thread made)
// and reads a value itself. A host with no run loop that makes no call until
// 3 s after the last move hears it from the plug-in's own thread, at most 10
// times a second, while the controller moves and within 250 ms of the last
// move. None ever comes on the audio thread.
TEST(Vst3ProjectHost, ALearnedControllersMovesReachTheHostInEveryKindOfHost) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    FreshHome fresh;
    Vst3Module module(BuiltBundle());
    const struct Host {
        const char* what;
        bool runLoop;
        bool calls;
        bool initialisesOnEndedThread;
        bool audioThreadGetsItsId;
    } hosts[] = {
        {"the run loop turns", true, false, false, false},
        {"no run loop: the host's calls", false, true, false, false},
        {"initialised on a thread that ended, the host's calls", false, true, true, false},
        {"the audio thread has the ended initialiser's id and reads a value", false, true, true, true},
        {"no run loop, no call until 3 s after the last move", false, false, false, false},
    };
    // Each kind on a thread of its own as the host's interface thread: this
    // test's thread may have rendered in an earlier test, and a thread that
    // has run the audio callback never hears a refresh.
    for (const Host& kind : hosts) std::thread([&] {
        SCOPED_TRACE(kind.what);
        std::unique_ptr<ProjectInstance> made;
        std::thread::id initialiser;
        auto make = [&] {
            made = std::make_unique<ProjectInstance>(module, kind.runLoop);
            initialiser = std::this_thread::get_id();
            if (!made->Ready()) return;
            EXPECT_FALSE(made->LinkToneToCc1().empty()) << made->State();
            made->Process();
        };
        if (kind.initialisesOnEndedThread) std::thread(make).join();
        else make();
        ProjectInstance& instance = *made;
        ASSERT_TRUE(instance.Ready());
        const int tone = instance.Find(u"Tone");
        ASSERT_GE(tone, 0);
        instance.controller->getParamNormalized(tone);  // what the state asked for goes now
        {
            std::lock_guard<std::mutex> hold(instance.restartMutex);
            instance.restarts.clear();
            instance.watched = tone;
        }
        auto restartsBefore = [&](Clock::time_point t) {
            std::lock_guard<std::mutex> hold(instance.restartMutex);
            return std::count_if(instance.restarts.begin(), instance.restarts.end(),
                                 [&](const ProjectInstance::Restart& r) { return r.at < t; });
        };
        constexpr int kBlocks = 86;
        const ParamValue last = (kBlocks - 1 + 20) / 127.0;
        // Each move gives a new value: the host's copy takes the last only
        // from a restart after the last move.
        auto copyHasLast = [&] {
            std::lock_guard<std::mutex> hold(instance.restartMutex);
            return std::fabs(instance.values[tone] - last) < 1e-6;
        };

        std::thread::id audioThread;
        RealtimeAudio audio(kBlocks, [&](int block) {
            if (block == 0) audioThread = std::this_thread::get_id();
            ParamChanges changes;
            changes.Add(static_cast<ParamID>(instance.engineParams + 1), 0, (block + 20) / 127.0);
            instance.Render(changes);
            if (kind.audioThreadGetsItsId) instance.controller->getParamNormalized(tone);
        });
        const std::thread::id interfaceThread = std::this_thread::get_id();
        std::vector<Clock::time_point> turns;
        auto turn = [&] {
            turns.push_back(Clock::now());
            if (kind.runLoop) instance.runLoop.Turn();
            else if (kind.calls) instance.controller->getParamNormalized(0);
            std::this_thread::sleep_for(milliseconds(20));
        };
        // The host's turns in the 100 ms before t. On a loaded machine its
        // thread may take none for as long: the plug-in's own thread then
        // sends what waits (not the audio thread).
        auto turnsWithin = [&](Clock::time_point t) {
            return std::count_if(turns.begin(), turns.end(), [&](Clock::time_point c) {
                return c <= t && t - c < milliseconds(100);
            });
        };
        while (audio.Running()) turn();
        audio.Join();
        if (kind.runLoop || kind.calls) {
            EXPECT_TRUE(WaitUntil("a restart after the last move", copyHasLast, turn));
        } else {
            const auto quiet = audio.LastBlock() + milliseconds(3000) - Clock::now();
            EXPECT_TRUE(WaitUntil("a restart after the last move", copyHasLast, Nap,
                                  std::chrono::duration_cast<milliseconds>(quiet)));
        }
        EXPECT_NEAR(instance.controller->getParamNormalized(tone), last, 1e-6);
        if (kind.audioThreadGetsItsId) {
            EXPECT_EQ(audioThread, initialiser) << "the audio thread did not get the ended initialiser's id";
        }

        EXPECT_GT(restartsBefore(audio.LastBlock()), 0) << "no restart while the controller moved";
        std::vector<ProjectInstance::Restart> restarts;
        {
            std::lock_guard<std::mutex> hold(instance.restartMutex);
            restarts = instance.restarts;
        }
        EXPECT_GE(restarts.size(), 2u);
        if (!kind.runLoop && !kind.calls) {
            const auto heard = std::find_if(restarts.begin(), restarts.end(), [&](const ProjectInstance::Restart& r) {
                return std::fabs(r.value - last) < 1e-6;
            });
            if (heard != restarts.end()) {
                EXPECT_LE(heard->at - audio.LastBlock(), milliseconds(250)) << "the last move was heard late";
            }
        }
        for (size_t i = 0; i < restarts.size(); ++i) {
            EXPECT_NE(restarts[i].thread, audioThread) << "restart " << i << " came on the audio thread";
            if (kind.runLoop || kind.calls) {
                EXPECT_TRUE(restarts[i].thread == interfaceThread || turnsWithin(restarts[i].at) == 0)
                    << "restart " << i << " came on another thread";
            }
            // The host's clock is read a little after the plug-in's (on a
            // loaded machine, some milliseconds after).
            if (i > 0) {
                EXPECT_GE(restarts[i].at - restarts[i - 1].at, milliseconds(kind.runLoop || kind.calls ? 25 : 90))
                    << "restart " << i;
            }
        }
    }).join();
}

}  // namespace
