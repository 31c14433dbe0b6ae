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
#include <condition_variable>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <pluginterfaces/gui/iplugview.h>

#include "tests/support/realtime_audio.h"
#include "tests/support/refresh_checker.h"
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
        const auto at = std::chrono::steady_clock::now();
        restartSince = at.time_since_epoch().count();
        std::lock_guard<std::mutex> hold(restartMutex);
        if (std::this_thread::get_id() != interfaceThread) ++offThread;
        if (flags & kParamValuesChanged)
            for (size_t i = 0; i < values.size(); ++i) {
                const ParamValue v = controller->getParamNormalized(static_cast<ParamID>(i));
                if (v == values[i]) continue;
                values[i] = v;
                resend.Add(static_cast<ParamID>(i), 0, v);
            }
        // A host that redraws inside it.
        std::this_thread::sleep_for(restartTakes);
        restarts.push_back({std::this_thread::get_id(), at, watched >= 0 ? values[watched] : 0.0});
        restartSince = 0;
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
        Held("getState", [&] { component->getState(&stream); });
        return StreamText(stream);
    }
    void SetState(const std::string& bytes) {
        MemoryStream stream(const_cast<char*>(bytes.data()), static_cast<TSize>(bytes.size()));
        Held("setState", [&] { component->setState(&stream); });
    }
    void Activate(bool state) {
        Held("setActive", [&] { component->setActive(state); });
    }
    // What the host saw run beside its own activation or state transfer.
    std::string Faults() {
        std::lock_guard<std::mutex> hold(faultMutex);
        return faults;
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
    std::chrono::milliseconds restartTakes{0};

private:
    // One of the host's activation and state calls: a restart that began
    // more than 2 ms before it returned (on another thread) ran beside it.
    template <class F>
    void Held(const char* what, F&& call) {
        call();
        const auto began = restartSince.load();
        const std::chrono::steady_clock::time_point since{std::chrono::steady_clock::duration(began)};
        if (began != 0 && std::chrono::steady_clock::now() - since > std::chrono::milliseconds(2)) {
            std::lock_guard<std::mutex> hold(faultMutex);
            const std::string fault = std::string("a restart ran beside ") + what + "; ";
            if (faults.find(fault) == std::string::npos) faults += fault;
        }
    }
    // When the restart under way began (the clock's count), 0 when none is.
    std::atomic<std::chrono::steady_clock::rep> restartSince{0};
    std::mutex faultMutex;
    std::string faults;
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

// One instance with Tone learned to follow controller 1, as the shared
// refresh check drives it: what the host heard is its copy of Tone after
// each restart. The host renders no block during its own state transfer.
class Vst3RefreshHost final : public xj3test::RefreshHost {
public:
    Vst3RefreshHost(const Vst3Module& module, bool offersRunLoop, std::chrono::milliseconds restartTakes = {})
        : instance(module, offersRunLoop) {
        if (!instance.Ready()) return;
        EXPECT_FALSE(instance.LinkToneToCc1().empty()) << instance.State();
        instance.Process();
        tone = instance.Find(u"Tone");
        if (tone < 0) return;
        instance.controller->getParamNormalized(tone);  // what the state asked for goes now
        std::lock_guard<std::mutex> hold(instance.restartMutex);
        instance.restarts.clear();
        instance.watched = tone;
        instance.restartTakes = restartTakes;
    }
    bool Ready() const { return instance.Ready() && tone >= 0; }

    void Block(int controller) override {
        ParamChanges changes;
        changes.Add(static_cast<ParamID>(instance.engineParams + 1), 0, controller / 127.0);
        std::lock_guard<std::mutex> hold(transfer_);
        instance.Render(changes);
    }
    double Value() override { return instance.controller->getParamNormalized(tone); }
    std::vector<xj3test::HeardRefresh> Heard() override {
        std::lock_guard<std::mutex> hold(instance.restartMutex);
        std::vector<xj3test::HeardRefresh> heard;
        for (const ProjectInstance::Restart& r : instance.restarts) heard.push_back({r.thread, r.at, r.value});
        return heard;
    }
    std::string Faults() override { return instance.Faults(); }

    // The host saves the instance's state and sets it back.
    void SaveAndRestore() {
        std::lock_guard<std::mutex> hold(transfer_);
        instance.SetState(instance.State());
    }
    // The host stops and starts processing (as it does to change its block
    // size), rendering no block meanwhile.
    void Reactivate() {
        std::lock_guard<std::mutex> hold(transfer_);
        instance.Activate(false);
        instance.Activate(true);
    }

    ProjectInstance instance;
    int tone = -1;

private:
    std::mutex transfer_;
};

// The shared check of a learned controller's moves in hosts of several
// kinds (see tests/support/refresh_checker.h). A host whose interface
// thread turns its run loop, or makes edit-controller calls (every 20 ms),
// hears restartComponent on that thread, at most once per 30 ms, and once
// more after the last move, when its copy takes the last value; it does so
// too when the thread that initialised the plug-in has ended, and when the
// audio thread got that thread's id (glibc gives it to the next thread
// made) and reads a value itself. A host that makes no edit-controller call
// and has no run loop hears it from the plug-in's own thread, at most 10
// times a second, while the controller moves and within 250 ms of the last
// move: one that makes no call at all, and ones whose only calls are held
// calls, no turns (getState every 50 ms, getState and setState in a loop,
// setActive off and on every 27 ms). No restart ever comes on the audio
// thread, and none runs beside the host's setActive, getState or setState,
// on whichever thread they come (the host's restart takes 20 ms there, so
// one that did would be seen).
TEST(Vst3ProjectHost, ALearnedControllersMovesReachTheHostInEveryKindOfHost) {
    using std::chrono::milliseconds;
    using Kind = xj3test::RefreshHostKind<Vst3RefreshHost>;
    using Hears = Kind::Hears;
    FreshHome fresh;
    Vst3Module module(BuiltBundle());
    auto reads = [](Vst3RefreshHost& h) { h.instance.controller->getParamNormalized(0); };
    struct Host {
        Kind kind;
        bool runLoop = false;
        milliseconds restartTakes{0};
    };
    const Host hosts[] = {
        {{.what = "the run loop turns",
          .hears = Hears::OnItsThread,
          .call = [](Vst3RefreshHost& h) { h.instance.runLoop.Turn(); }},
         true},
        {{.what = "no run loop: the host's calls", .hears = Hears::OnItsThread, .call = reads}},
        {{.what = "initialised on a thread that ended, the host's calls",
          .hears = Hears::OnItsThread,
          .call = reads,
          .opensOnEndedThread = true}},
        {{.what = "the audio thread has the ended initialiser's id and reads a value",
          .hears = Hears::OnItsThread,
          .call = reads,
          .afterBlock = [](Vst3RefreshHost& h) { h.instance.controller->getParamNormalized(h.tone); },
          .opensOnEndedThread = true,
          .audioThreadGetsOpenersId = true}},
        {{.what = "no run loop, no call until 3 s after the last move", .hears = Hears::FromThePlugin}},
        {{.what = "no run loop, only getState every 50 ms",
          .hears = Hears::FromThePlugin,
          .call = [](Vst3RefreshHost& h) { h.instance.State(); },
          .every = milliseconds(50)},
         false, milliseconds(20)},
        {{.what = "no run loop, getState and setState in a loop",
          .hears = Hears::FromThePlugin,
          .call = [](Vst3RefreshHost& h) { h.SaveAndRestore(); }},
         false, milliseconds(20)},
        {{.what = "no run loop, setActive off and on every 27 ms",
          .hears = Hears::FromThePlugin,
          .call = [](Vst3RefreshHost& h) { h.Reactivate(); },
          .every = milliseconds(27)},
         false, milliseconds(20)},
        {{.what = "the host's calls, setActive off and on on another thread every 27 ms",
          .hears = Hears::Either,
          .call = reads,
          .otherCall = [](Vst3RefreshHost& h) { h.Reactivate(); }},
         false, milliseconds(20)},
    };
    for (const Host& h : hosts)
        xj3test::CheckLearnedMovesReachTheHost<Vst3RefreshHost>(h.kind, [&]() -> std::unique_ptr<Vst3RefreshHost> {
            auto made = std::make_unique<Vst3RefreshHost>(module, h.runLoop, h.restartTakes);
            if (!made->Ready()) return nullptr;
            return made;
        });
}

// A component handler the host gives the plug-in and keeps no reference to:
// the plug-in's is the last. Never deleted (the test keeps them all), so a
// call after its last release is seen rather than undefined.
class GivenHandler : public IComponentHandler {
public:
    GivenHandler(std::thread::id interfaceThread, std::chrono::milliseconds restartTakes)
        : interfaceThread_(interfaceThread), restartTakes_(restartTakes) {}

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (FUnknownPrivate::iidEqual(iid, IComponentHandler::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override {
        if (refs.fetch_add(1) == 0) Fault("taken again after its last release");
        return 1;
    }
    uint32 PLUGIN_API release() override {
        const int left = refs.fetch_sub(1) - 1;
        if (left < 0) Fault("released more often than taken");
        if (left == 0 && calls.load() > 0) Fault("released during a call");
        return static_cast<uint32>(left < 0 ? 0 : left);
    }
    tresult PLUGIN_API beginEdit(ParamID) override { return Call([] {}); }
    tresult PLUGIN_API performEdit(ParamID, ParamValue) override { return Call([] {}); }
    tresult PLUGIN_API endEdit(ParamID) override { return Call([] {}); }
    // Off the host's interface thread, a restart that takes restartTakes_.
    tresult PLUGIN_API restartComponent(int32) override {
        return Call([this] {
            if (std::this_thread::get_id() != interfaceThread_) std::this_thread::sleep_for(restartTakes_);
            ++restarts;
            if (replaced.load()) ++outlived;
        });
    }

    std::string Faults() {
        std::lock_guard<std::mutex> hold(mutex_);
        return faults_;
    }

    std::atomic<int> refs{1};
    std::atomic<int> calls{0};
    std::atomic<int> restarts{0};
    // Restarts during which the host gave the plug-in the next handler.
    std::atomic<int> outlived{0};
    std::atomic<bool> replaced{false};

private:
    template <class F>
    tresult Call(F&& f) {
        ++calls;
        if (refs.load() <= 0) Fault("a call after its last release");
        f();
        --calls;
        return kResultOk;
    }
    void Fault(const char* what) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (faults_.find(what) == std::string::npos) faults_ += std::string(what) + "; ";
    }
    std::thread::id interfaceThread_;
    std::chrono::milliseconds restartTakes_;
    std::mutex mutex_;
    std::string faults_;
};

// A host that gives the plug-in a new component handler every 3 ms while a
// learned controller moves, and keeps no reference to the one it gave: no
// call of the plug-in's reaches a handler after its last release, none is
// released while a call is inside it, and each is released as often as
// taken, also when a restart off the host's thread takes 300 ms (the host
// gives a hundred handlers meanwhile). The host makes no turn: the restarts
// come from the plug-in's own thread.
TEST(Vst3ProjectHost, NoCallReachesAComponentHandlerTheHostReplaced) {
    using std::chrono::milliseconds;
    FreshHome fresh;
    Vst3Module module(BuiltBundle());
    for (const milliseconds restartTakes : {milliseconds(0), milliseconds(300)}) std::thread([&] {
        SCOPED_TRACE("a restart off the host's thread takes " + std::to_string(restartTakes.count()) + " ms");
        std::deque<GivenHandler> handlers;
        {
            Vst3RefreshHost host(module, false);
            ASSERT_TRUE(host.Ready());
            RealtimeAudio audio(86, [&](int block) { host.Block(block + 20); });
            while (audio.Running()) {
                if (!handlers.empty()) handlers.back().replaced = true;
                handlers.emplace_back(std::this_thread::get_id(), restartTakes);
                host.instance.controller->setComponentHandler(&handlers.back());
                handlers.back().release();  // the host's own reference
                std::this_thread::sleep_for(milliseconds(3));
            }
            audio.Join();
            // The move after the last one the handlers heard goes to the host's own.
            host.instance.controller->setComponentHandler(&host.instance);
        }
        int restarts = 0, outlived = 0;
        for (GivenHandler& h : handlers) {
            EXPECT_EQ(h.Faults(), "");
            EXPECT_EQ(h.refs.load(), 0) << "a handler was not released as often as taken";
            restarts += h.restarts;
            outlived += h.outlived;
        }
        EXPECT_GT(restarts, 0) << "no restart reached a handler";
        if (restartTakes > milliseconds(0)) {
            EXPECT_GT(outlived, 0) << "no handler was replaced during its restart";
        }
    }).join();
}

// A component handler that, called off the host's interface thread, hands
// the restart to that thread and waits for it (at most 10 s), as a host
// that marshals every restart to its interface thread synchronously does.
class HandlerWaitingForItsThread : public HostObject<IComponentHandler> {
public:
    tresult PLUGIN_API beginEdit(ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit(ParamID, ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit(ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent(int32) override {
        if (std::this_thread::get_id() == interfaceThread) return kResultOk;
        std::unique_lock<std::mutex> hold(mutex);
        began = true;
        taken = changed.wait_for(hold, std::chrono::seconds(10), [this] { return interfaceFree; });
        return kResultOk;
    }
    // The interface thread is back in its loop and takes the restart.
    void Free() {
        std::lock_guard<std::mutex> hold(mutex);
        interfaceFree = true;
        changed.notify_all();
    }

    std::thread::id interfaceThread = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> began{false};
    bool interfaceFree = false;
    std::atomic<bool> taken{false};
};

// The plug-in's own thread restarts for a learned move while the host's
// interface thread makes a held call (setActive) and the host's restart
// handler waits for that thread: the held call waits for the restart only a
// bounded while, then goes on and returns, so the host's interface thread
// gets the restart and neither waits forever.
TEST(Vst3ProjectHost, AHeldCallDoesNotWaitForeverForARestartThatWaitsForIt) {
    FreshHome fresh;
    Vst3Module module(BuiltBundle());
    HandlerWaitingForItsThread handler;
    Vst3RefreshHost host(module, false);
    ASSERT_TRUE(host.Ready());
    host.instance.controller->setComponentHandler(&handler);
    host.Block(100);  // the host makes no turn: the plug-in's thread restarts
    ASSERT_TRUE(WaitUntil("the plug-in's thread restarts", [&] { return handler.began.load(); }));
    EXPECT_EQ(host.instance.component->setActive(false), kResultOk);
    handler.Free();
    EXPECT_TRUE(WaitUntil("the restart is taken", [&] { return handler.taken.load(); }))
        << "the restart waited for setActive, which waited for the restart";
    host.instance.component->setActive(true);
    host.instance.controller->setComponentHandler(&host.instance);
}

}  // namespace
