// The built VST 3 bundle in a host that keeps its own copy of the parameter
// values, as Linux DAWs do, modelled on what Ardour 7.3 and 8 do: the last
// value the plug-in reported for each (performEdit, and the output parameter
// changes of each block, which the host takes on its audio thread without
// recording automation) or the host set; every value read again when the
// plug-in restarts its component for changed values, which the host takes on
// its interface thread only (Ardour's tempo map, which a value change
// reaches, exists only on its own threads: a restart on any other thread is
// a fault), and any that differs from its copy sent to the processor again;
// the project marked changed when the plug-in says so (setDirty, from any
// thread); the copy saved beside the component state and set back over it
// when the project reopens. Beside the copy it keeps its own value of each
// parameter (Ardour's control: what its lanes record and play): an edit and
// a restart's finding set it, an output change does not; an edit converts
// the value through the plug-in inside the call and sends it back to the
// processor with the next block as a float (its echo); beginEdit starts a
// touch, in which a lane records each edit, and reads the value back; and
// the copies that output changes brought are written back with
// setParamNormalized on its interface thread as it redraws. The host
// offers its run loop through its component handler (from the start, or
// only once it has built the plug-in's window) or its context; its
// interface thread is the test's.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <deque>
#include <functional>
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

// Where the host offers its run loop: nowhere (its interface thread then
// reaches the plug-in only through its calls), its component handler, only
// once it has built the plug-in's window (Ardour 7.3 and 8.0-8.6), or its
// host context (Ardour 8.7 and later).
enum class RunLoopFrom { kNone, kHandler, kHandlerOnceAWindowIsBuilt, kContext };

// The host context, offering the run loop when asked to.
class HostContext : public TestHostApplication {
public:
    HostContext(RunLoop& loop, bool offers) : loop_(loop), offers_(offers) {}
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (offers_ && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
            loop_.addRef();
            *obj = &loop_;
            return kResultOk;
        }
        return TestHostApplication::queryInterface(iid, obj);
    }

private:
    RunLoop& loop_;
    bool offers_;
};

// One instance of the plug-in in the project host.
class ProjectInstance : public HostObject<IComponentHandler> {
public:
    using Clock = std::chrono::steady_clock;
    struct Project {
        std::string state;
        std::vector<ParamValue> values;
    };

    explicit ProjectInstance(const Vst3Module& module, bool offersRunLoop = true)
        : ProjectInstance(module, offersRunLoop ? RunLoopFrom::kHandler : RunLoopFrom::kNone) {}
    ProjectInstance(const Vst3Module& module, RunLoopFrom runLoopFrom)
        : application(runLoop, runLoopFrom == RunLoopFrom::kContext), runLoopFrom(runLoopFrom) {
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
        own = values;
        touching.assign(values.size(), 0);
        marked.assign(values.size(), 0);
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
        const bool offers = runLoopFrom == RunLoopFrom::kHandler ||
                            (runLoopFrom == RunLoopFrom::kHandlerOnceAWindowIsBuilt && windowBuilt);
        if (offers && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
            runLoop.addRef();
            *obj = &runLoop;
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual(iid, IComponentHandler2::iid)) {
            notices.addRef();
            *obj = &notices;
            return kResultOk;
        }
        return HostObject<IComponentHandler>::queryInterface(iid, obj);
    }
    // A touch begins, and the host reads the value back (a call of its own
    // inside the plug-in's).
    tresult PLUGIN_API beginEdit(ParamID id) override {
        Heard('b', id, 0.0);
        const ParamValue now = controller->getParamNormalized(id);
        std::lock_guard<std::mutex> hold(restartMutex);
        if (id < values.size()) {
            touching[id] = 1;
            own[id] = now;
        }
        return kResultOk;
    }
    // The host converts the value inside the call, takes it as its own (a
    // touched lane records it) and sends it back with the next block, as a
    // float, through the plug-in's conversions.
    tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override {
        Heard('p', id, v);
        const auto plain = static_cast<float>(controller->normalizedParamToPlain(id, v));
        const ParamValue echo = controller->plainParamToNormalized(id, plain);
        std::lock_guard<std::mutex> hold(restartMutex);
        if (id < values.size()) {
            values[id] = v;
            own[id] = v;
            if (touching[id]) lane.push_back({id, v});
            if (echoes) resend.Add(id, 0, echo);
        }
        return kResultOk;
    }
    tresult PLUGIN_API endEdit(ParamID id) override {
        Heard('e', id, 0.0);
        std::lock_guard<std::mutex> hold(restartMutex);
        if (id < values.size()) touching[id] = 0;
        return kResultOk;
    }
    // Taken on the host's interface thread; one on any other thread is a
    // fault, counted (the test reads what it changed under the same lock).
    tresult PLUGIN_API restartComponent(int32 flags) override {
        const auto at = std::chrono::steady_clock::now();
        if (const auto held = heldSince.load(); held != 0) {
            const std::chrono::steady_clock::time_point since{std::chrono::steady_clock::duration(held)};
            if (heldThread.load() == std::this_thread::get_id() || at - since > std::chrono::milliseconds(2))
                Fault(std::string("a restart began during ") + heldWhat.load());
        }
        std::lock_guard<std::mutex> hold(restartMutex);
        if (std::this_thread::get_id() != interfaceThread) ++offThread;
        if (flags & kParamValuesChanged)
            for (size_t i = 0; i < values.size(); ++i) {
                const ParamValue v = controller->getParamNormalized(static_cast<ParamID>(i));
                if (v == values[i]) continue;
                values[i] = v;
                own[i] = v;
                resend.Add(static_cast<ParamID>(i), 0, v);
            }
        // A host that redraws inside it.
        std::this_thread::sleep_for(restartTakes);
        restarts.push_back({std::this_thread::get_id(), at, watched >= 0 ? values[watched] : 0.0});
        return kResultOk;
    }

    // The project marked changed (each setDirty(true): when, on which thread).
    class Notices : public HostObject<IComponentHandler2> {
    public:
        tresult PLUGIN_API setDirty(TBool state) override {
            if (!state) return kResultOk;
            std::lock_guard<std::mutex> hold(mutex);
            heard.push_back({std::this_thread::get_id(), std::chrono::steady_clock::now(), 0.0});
            return kResultOk;
        }
        tresult PLUGIN_API requestOpenEditor(FIDString) override { return kResultFalse; }
        tresult PLUGIN_API startGroupEdit() override { return kNotImplemented; }
        tresult PLUGIN_API finishGroupEdit() override { return kNotImplemented; }
        std::vector<xj3test::HeardRefresh> Heard() {
            std::lock_guard<std::mutex> hold(mutex);
            return heard;
        }

    private:
        std::mutex mutex;
        std::vector<xj3test::HeardRefresh> heard;
    };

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
        ParamChanges none;
        if (!changes) changes = &none;
        {
            std::lock_guard<std::mutex> hold(restartMutex);
            for (auto& q : changes->queues)
                if (q->id < values.size() && !q->points.empty()) values[q->id] = own[q->id] = q->points.back().second;
            TakeResent(*changes);
        }
        std::thread([&] { Render(*changes); }).join();
    }
    // A block alone, on the calling thread, as the host's audio thread
    // renders it; the values the plug-in reports go into the host's copy
    // (not its own value), marked to be written back.
    void Render(ParamChanges& changes, int32 mode = kRealtime) {
        ParamChanges reported;
        RenderBlock(processor, changes, &reported, mode);
        std::lock_guard<std::mutex> hold(restartMutex);
        for (auto& q : reported.queues)
            if (q->id < values.size() && !q->points.empty()) {
                values[q->id] = q->points.back().second;
                marked[q->id] = 1;
            }
    }
    // What the host sends back with the next block (under restartMutex).
    void TakeResent(ParamChanges& changes) {
        for (auto& q : resend.queues)
            for (auto& point : q->points) changes.Add(q->id, point.first, point.second);
        resend.queues.clear();
    }
    // The host's interface loop turns: its run loop's timers, then the
    // redraw that writes the marked copies back.
    void Turn() {
        runLoop.Turn();
        std::vector<std::pair<ParamID, ParamValue>> back;
        {
            std::lock_guard<std::mutex> hold(restartMutex);
            for (size_t i = 0; i < marked.size(); ++i)
                if (marked[i]) {
                    back.push_back({static_cast<ParamID>(i), values[i]});
                    marked[i] = 0;
                }
        }
        for (const auto& [id, v] : back) controller->setParamNormalized(id, v);
    }
    // The plug-in's edits as the host heard them.
    struct HeardEdit {
        char kind;  // 'b' begin, 'p' perform, 'e' end
        ParamID id;
        ParamValue value;
        std::thread::id thread;
        Clock::time_point at;
    };
    std::vector<HeardEdit> Edits(ParamID id) {
        std::lock_guard<std::mutex> hold(editMutex);
        std::vector<HeardEdit> of;
        for (const HeardEdit& e : edits)
            if (e.id == id) of.push_back(e);
        return of;
    }
    std::vector<HeardEdit> AllEdits() {
        std::lock_guard<std::mutex> hold(editMutex);
        return edits;
    }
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

    RunLoop runLoop;
    HostContext application;
    Notices notices;
    IComponent* component = nullptr;
    IEditController* controller = nullptr;
    IAudioProcessor* processor = nullptr;
    int engineParams = 0;
    std::vector<ParamValue> values;
    ParamChanges resend;
    std::thread::id interfaceThread = std::this_thread::get_id();
    std::atomic<int> offThread{0};
    RunLoopFrom runLoopFrom;
    // Set once the host has built the plug-in's window.
    bool windowBuilt = false;
    // The host's own values, its touches, a lane's points recorded in them,
    // the copies to write back (all under restartMutex), and whether edits
    // come back with the next block.
    std::vector<ParamValue> own;
    std::vector<char> touching, marked;
    std::vector<std::pair<ParamID, ParamValue>> lane;
    bool echoes = false;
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
    void Heard(char kind, ParamID id, ParamValue v) {
        std::lock_guard<std::mutex> hold(editMutex);
        edits.push_back({kind, id, v, std::this_thread::get_id(), Clock::now()});
    }
    std::mutex editMutex;
    std::vector<HeardEdit> edits;
    // One of the host's activation and state calls, during which no restart
    // may begin: on its own thread (it would re-enter the host's activation
    // or state transfer), nor on another more than 2 ms after it began (it
    // would run beside it).
    template <class F>
    void Held(const char* what, F&& call) {
        heldWhat = what;
        heldThread = std::this_thread::get_id();
        heldSince = std::chrono::steady_clock::now().time_since_epoch().count();
        call();
        heldSince = 0;
    }
    void Fault(const std::string& what) {
        std::lock_guard<std::mutex> hold(faultMutex);
        if (faults.find(what + "; ") == std::string::npos) faults += what + "; ";
    }
    // When the held call under way began (the clock's count), 0 when none is.
    std::atomic<std::chrono::steady_clock::rep> heldSince{0};
    std::atomic<std::thread::id> heldThread{};
    std::atomic<const char*> heldWhat{""};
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
        instance.windowBuilt = true;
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
        instance_.Turn();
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

// A host that makes no call while a learned controller moves Tone (no
// window, no run loop, as Ardour 7.3 with no plug-in window ever opened):
// no restart comes at all, the blocks give the host's copy each move, the
// plug-in's own thread marks the project changed within 500 ms, and the
// project saved then keeps the move through its reopening: in the state,
// in the host's copy and in the engine.
TEST(Vst3ProjectHost, ALearnedMoveInAHostThatMakesNoCallSurvivesItsSaveAndReopen) {
    FreshHome fresh;
    Vst3Module module(BuiltBundle());
    std::thread([&] {
        ProjectInstance first(module, false);
        ASSERT_TRUE(first.Ready());
        ASSERT_FALSE(first.LinkToneToCc1().empty()) << first.State();
        const int tone = first.Find(u"Tone");
        ASSERT_GE(tone, 0);
        first.Process();
        const ParamValue before = first.controller->getParamNormalized(tone);
        {
            std::lock_guard<std::mutex> hold(first.restartMutex);
            first.restarts.clear();  // the state's, in the host's read above
        }
        RealtimeAudio audio(40, [&](int block) {
            ParamChanges changes;
            changes.Add(static_cast<ParamID>(first.engineParams + 1), 0, (block + 30) / 127.0);
            first.Render(changes);
        });
        audio.Join();
        const ParamValue moved = 69 / 127.0;
        ASSERT_NE(moved, before);
        {
            std::lock_guard<std::mutex> hold(first.restartMutex);
            EXPECT_NEAR(first.values[tone], moved, 1e-6) << "the host's copy missed the move";
        }
        ASSERT_TRUE(WaitUntil("the project is marked changed", [&] { return !first.notices.Heard().empty(); }));
        EXPECT_LE(first.notices.Heard().front().at - audio.FirstBlock(), std::chrono::milliseconds(500));
        const ProjectInstance::Project saved = first.Save();
        EXPECT_EQ(first.restarts.size(), 0u);
        EXPECT_EQ(first.offThread.load(), 0);

        ProjectInstance reopened(module, false);
        ASSERT_TRUE(reopened.Ready());
        reopened.Open(saved);
        EXPECT_NEAR(reopened.controller->getParamNormalized(tone), moved, 1e-6);
        EXPECT_NEAR(reopened.values[tone], moved, 1e-6);
        EXPECT_EQ(ParameterPart(reopened.State()), ParameterPart(saved.state));
        EXPECT_EQ(reopened.offThread.load(), 0);
        EXPECT_EQ(first.Faults() + reopened.Faults(), "");
    }).join();
}

// The plug-in's own gestures on one parameter, as the host heard them: each
// begin, the edits up to its end, and whether it ended.
struct Gesture {
    ProjectInstance::Clock::time_point begin;
    int performs = 0;
    bool ended = false;
};
std::vector<Gesture> Gestures(const std::vector<ProjectInstance::HeardEdit>& edits) {
    std::vector<Gesture> gestures;
    for (const ProjectInstance::HeardEdit& e : edits) {
        if (e.kind == 'b') gestures.push_back({e.at});
        else if (!gestures.empty() && e.kind == 'p') ++gestures.back().performs;
        else if (!gestures.empty() && e.kind == 'e') gestures.back().ended = true;
    }
    return gestures;
}

// A learned controller (CC 1 on Tone) swept while the host rolls, in the
// Ardour-like host with its echoes and write-backs on: how each kind of
// host hears it. Where the host gives the plug-in a turn on its run loop
// (from its context from the start; from its handler once it has built the
// plug-in's window, with one createView before any run loop exists, as
// Ardour does), each movement reaches the host's own value as one gesture
// on its interface thread within 0.2 s: begin, the engine's newest value at
// every turn while it moves (a touched lane records the sweep), and after a
// rest of GenericVst3Processor::kGestureRest (300 ms) the value then and the
// end; a pause shorter than the rest stays one gesture, a longer one makes
// two; a state the host loads ends the gesture first. Neither the host's
// echo of an edit nor its write-back steps the engine back from the
// controller's newest value, nothing else is edited, and the host's value,
// its copy and the engine agree after the rest. Without a run loop (Ardour
// 7.3 before its window was opened), while rendering offline (an export
// would write the lanes) and for the host's own automation, no edit comes:
// the blocks give the copy each move.
TEST(Vst3ProjectHost, ALearnedControllersMovementsReachTheHostsOwnValueAsGestures) {
    using std::chrono::milliseconds;
    using Clock = ProjectInstance::Clock;
    ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
    FreshHome fresh;
    Vst3Module module(BuiltBundle());
    struct Case {
        const char* what;
        RunLoopFrom runLoop = RunLoopFrom::kContext;
        int gestures = 1;  // the plug-in's own on Tone
        // The controller's value in block b, or -1 where it does not move.
        std::function<int(int)> controller = [](int b) { return 20 + b; };
        int blocks = 86;
        bool window = false;  // the host builds the plug-in's window before the sweep
        int32 mode = kRealtime;
        // The host's own changes in block b (its automation, a program change).
        std::function<void(ProjectInstance&, int, ParamChanges&)> block{};
        // The interface thread's act once block `at` has rendered.
        int at = -1;
        std::function<void(ProjectInstance&, std::unique_ptr<EditorWindow>&, const std::string&)> act{};
        bool stepBacksChecked = true;
    };
    const int kNoMove = -1;
    const Case cases[] = {
        {.what = "a run loop from the host context"},
        {.what = "a run loop from the handler once the window is built",
         .runLoop = RunLoopFrom::kHandlerOnceAWindowIsBuilt,
         .window = true},
        {.what = "no run loop: the window never built",
         .runLoop = RunLoopFrom::kHandlerOnceAWindowIsBuilt,
         .gestures = 0},
        {.what = "a sparse sweep, the host echoing every edit",
         .controller = [&](int b) { return b % 8 == 0 ? 20 + b : kNoMove; }},
        {.what = "pauses of 116 ms and of 700 ms",
         .gestures = 2,
         .controller = [&](int b) { return (b >= 20 && b < 30) || (b >= 50 && b < 110) ? kNoMove : b / 2 + 20; },
         .blocks = 130},
        {.what = "a program change, and a state the host loads, during the sweep",
         .gestures = 2,
         .block = [](ProjectInstance& h, int b, ParamChanges& c) {
             if (b == 20) c.Add(static_cast<ParamID>(h.engineParams + 2080), 0, 5.0 / 128.0);
         },
         .at = 40,
         .act = [](ProjectInstance& h, std::unique_ptr<EditorWindow>&, const std::string& linked) {
             std::string shortDecay = linked;
             const size_t at = shortDecay.find("\ndecay ") + 7;
             shortDecay.replace(at, shortDecay.find('\n', at) - at, "0.5");
             h.SetState(shortDecay);
         },
         .stepBacksChecked = false},
        {.what = "the view removed, then more moves",
         .runLoop = RunLoopFrom::kHandlerOnceAWindowIsBuilt,
         .window = true,
         .at = 40,
         .act = [](ProjectInstance&, std::unique_ptr<EditorWindow>& w, const std::string&) { w.reset(); }},
        {.what = "the host's own automation of Tone",
         .gestures = 0,
         .controller = [&](int) { return kNoMove; },
         .block = [](ProjectInstance& h, int b, ParamChanges& c) {
             const auto tone = static_cast<ParamID>(h.Find(u"Tone"));
             c.Add(tone, 0, (b % 40) / 50.0);
             std::lock_guard<std::mutex> hold(h.restartMutex);
             h.values[tone] = h.own[tone] = (b % 40) / 50.0;
         }},
        {.what = "offline blocks", .gestures = 0, .mode = kOffline},
    };
    for (const Case& c : cases) std::thread([&] {
        SCOPED_TRACE(c.what);
        ProjectInstance host(module, c.runLoop);
        ASSERT_TRUE(host.Ready());
        const std::string linked = host.LinkToneToCc1();
        ASSERT_FALSE(linked.empty()) << host.State();
        const auto tone = static_cast<ParamID>(host.Find(u"Tone"));
        // The host asks for a view once before any run loop exists, to learn
        // that the plug-in has an editor.
        if (IPlugView* probe = host.controller->createView(ViewType::kEditor)) probe->release();
        std::unique_ptr<EditorWindow> window;
        if (c.window) {
            window = std::make_unique<EditorWindow>(host);
            ASSERT_TRUE(window->Open());
        }
        host.Process();
        host.Turn();
        host.echoes = true;
        ASSERT_TRUE(host.Edits(tone).empty());

        std::atomic<int> rendered{0}, stepBacks{0}, lastMove{kNoMove};
        Clock::time_point firstMove{};
        RealtimeAudio audio(c.blocks, [&](int b) {
            ParamChanges changes;
            {
                std::lock_guard<std::mutex> hold(host.restartMutex);
                host.TakeResent(changes);
            }
            if (const int cc = c.controller(b); cc != kNoMove) {
                changes.Add(static_cast<ParamID>(host.engineParams + 1), 0, cc / 127.0);
                if (lastMove == kNoMove) firstMove = Clock::now();
                lastMove = cc;
            }
            if (c.block) c.block(host, b, changes);
            host.Render(changes, c.mode);
            if (c.stepBacksChecked && lastMove != kNoMove &&
                std::fabs(host.controller->getParamNormalized(tone) - lastMove / 127.0) > 1e-6)
                ++stepBacks;
            rendered = b + 1;
        });
        bool acted = false;
        while (audio.Running()) {
            host.Turn();
            if (c.act && !acted && rendered > c.at) {
                c.act(host, window, linked);
                acted = true;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        audio.Join();
        const auto lastBlock = audio.LastBlock();
        // The rest, and a while after it.
        WaitUntil("the plug-in's gestures have ended", [&] {
            const std::vector<Gesture> g = Gestures(host.Edits(tone));
            return Clock::now() - lastBlock > milliseconds(500) &&
                   std::all_of(g.begin(), g.end(), [](const Gesture& x) { return x.ended; });
        }, [&] {
            host.Turn();
            Nap();
        });
        const std::vector<ProjectInstance::HeardEdit> edits = host.AllEdits();
        const std::vector<Gesture> gestures = Gestures(host.Edits(tone));
        EXPECT_EQ(static_cast<int>(gestures.size()), c.gestures);
        for (const ProjectInstance::HeardEdit& e : edits) {
            EXPECT_EQ(e.id, tone) << "an edit of another parameter";
            EXPECT_EQ(e.thread, host.interfaceThread) << "an edit off the host's interface thread";
        }
        const ParamValue engine = host.controller->getParamNormalized(tone);
        EXPECT_EQ(stepBacks.load(), 0) << "blocks that stepped the engine back from the controller";
        if (c.gestures > 0) {
            EXPECT_NEAR(engine, lastMove / 127.0, 1e-6);
            std::lock_guard<std::mutex> hold(host.restartMutex);
            EXPECT_EQ(host.own[tone], engine) << "the host's own value missed the last move";
            EXPECT_EQ(host.values[tone], engine);
            EXPECT_GE(host.lane.size(), 2u) << "the touched lane did not record the sweep";
        }
        if (!gestures.empty()) {
            EXPECT_LE(gestures.front().begin - firstMove, milliseconds(200)) << "the first edit came late";
            // Edits while it moved, not only the one after its rest (a slow
            // host turns its loop less often: one is enough to tell).
            const auto whileMoving = std::count_if(edits.begin(), edits.end(), [&](const auto& e) {
                return e.kind == 'p' && e.at < lastBlock;
            });
            EXPECT_GE(whileMoving, 1) << "the sweep went out only as its end";
            RecordProperty("first_edit_ms",
                           static_cast<int>(std::chrono::duration_cast<milliseconds>(gestures.front().begin - firstMove)
                                                .count()));
        }
        if (c.gestures == 0) {
            // The blocks gave the copy the controller's move; the host's own
            // automation left the engine where the host set it.
            std::lock_guard<std::mutex> hold(host.restartMutex);
            EXPECT_NEAR(host.values[tone], engine, 1e-6) << "the host's copy and the engine differ";
        }
        EXPECT_EQ(host.offThread.load(), 0);
        EXPECT_EQ(host.Faults(), "");
        window.reset();
    }).join();
}

// One instance with Tone learned to follow controller 1, as the shared
// refresh check drives it: what the host heard is its copy of Tone after
// each restart. The host renders no block during its own state transfer.
class Vst3RefreshHost final : public xj3test::RefreshHost {
public:
    Vst3RefreshHost(const Vst3Module& module, RunLoopFrom runLoop, std::chrono::milliseconds restartTakes = {})
        : instance(module, runLoop) {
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
    double HostsCopy() override {
        std::lock_guard<std::mutex> hold(instance.restartMutex);
        return instance.values[tone];
    }
    std::vector<xj3test::HeardRefresh> Notices() override { return instance.notices.Heard(); }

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
    // What the host does with no block rendered meanwhile.
    template <class F>
    void WithoutBlocks(F&& f) {
        std::lock_guard<std::mutex> hold(transfer_);
        f();
    }

    ProjectInstance instance;
    int tone = -1;

private:
    std::mutex transfer_;
};

// The shared check of a learned controller's moves in hosts of several
// kinds (see tests/support/refresh_checker.h). A host whose interface
// thread turns its run loop (its handler's, or its context's while it
// writes its copies back as it redraws), or makes edit-controller calls
// (every 20 ms), hears restartComponent on that thread, at most once per
// 30 ms, and once more after the last move, when its copy takes the last
// value (with a run loop the moves themselves come as edits, see
// ALearnedControllersMovementsReachTheHostsOwnValueAsGestures); it does so
// too when the thread that initialised the plug-in has ended, when the
// audio thread got that thread's id (glibc gives it to the next thread
// made) and reads a value itself, and when another thread of the host's
// turns the activation off and on meanwhile. A host that makes no
// edit-controller call and has no run loop hears no restart at all: its
// copy follows the blocks' reports, and it hears that its project changed
// from the plug-in's own thread: one that makes no call at all, and ones
// whose only calls are held calls, no turns (getState every 50 ms, getState
// and setState in a loop, setActive off and on every 27 ms). No restart
// ever comes on the audio thread or off the host's interface thread, and
// none runs beside the host's setActive, getState or setState made on the
// interface thread (the host's restart takes 20 ms there, so one that did
// would be seen).
TEST(Vst3ProjectHost, ALearnedControllersMovesReachTheHostInEveryKindOfHost) {
    using std::chrono::milliseconds;
    using Kind = xj3test::RefreshHostKind<Vst3RefreshHost>;
    using Hears = Kind::Hears;
    FreshHome fresh;
    Vst3Module module(BuiltBundle());
    auto reads = [](Vst3RefreshHost& h) { h.instance.controller->getParamNormalized(0); };
    struct Host {
        Kind kind;
        RunLoopFrom runLoop = RunLoopFrom::kNone;
        milliseconds restartTakes{0};
    };
    const Host hosts[] = {
        {{.what = "the run loop turns",
          .hears = Hears::OnItsThread,
          .call = [](Vst3RefreshHost& h) { h.instance.runLoop.Turn(); }},
         RunLoopFrom::kHandler},
        {{.what = "the run loop of the host context turns, and the host writes its copies back",
          .hears = Hears::OnItsThread,
          .call = [](Vst3RefreshHost& h) { h.instance.Turn(); }},
         RunLoopFrom::kContext},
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
        {{.what = "no run loop, no call until 3 s after the last move", .hears = Hears::InItsBlocks}},
        {{.what = "no run loop, only getState every 50 ms",
          .hears = Hears::InItsBlocks,
          .call = [](Vst3RefreshHost& h) { h.instance.State(); },
          .every = milliseconds(50)},
         RunLoopFrom::kNone, milliseconds(20)},
        {{.what = "no run loop, getState and setState in a loop",
          .hears = Hears::InItsBlocks,
          .call = [](Vst3RefreshHost& h) { h.SaveAndRestore(); }},
         RunLoopFrom::kNone, milliseconds(20)},
        {{.what = "no run loop, setActive off and on every 27 ms",
          .hears = Hears::InItsBlocks,
          .call = [](Vst3RefreshHost& h) { h.Reactivate(); },
          .every = milliseconds(27)},
         RunLoopFrom::kNone, milliseconds(20)},
        {{.what = "the host's calls, setActive off and on on another thread every 27 ms",
          .hears = Hears::OnItsThread,
          .call = reads,
          .otherCall = [](Vst3RefreshHost& h) { h.Reactivate(); }},
         RunLoopFrom::kNone, milliseconds(20)},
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
// call after its last release is seen rather than undefined. It is the
// project's notice too (IComponentHandler2, the same object and count).
class GivenHandler : public IComponentHandler, public IComponentHandler2 {
public:
    GivenHandler(std::thread::id interfaceThread, std::chrono::milliseconds callTakes)
        : interfaceThread_(interfaceThread), callTakes_(callTakes) {}

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (FUnknownPrivate::iidEqual(iid, IComponentHandler::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<IComponentHandler*>(this);
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual(iid, IComponentHandler2::iid)) {
            addRef();
            *obj = static_cast<IComponentHandler2*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override {
        if (refs.fetch_add(1) == 0) Fault("taken again after its last release");
        return 1;
    }
    // Nothing of the handler is touched after the last release but to say a
    // fault: the test may then let it go.
    uint32 PLUGIN_API release() override {
        if (refs.load() == 1 && calls.load() > 0) Fault("released during a call");
        const int left = refs.fetch_sub(1) - 1;
        if (left < 0) Fault("released more often than taken");
        return static_cast<uint32>(left < 0 ? 0 : left);
    }
    tresult PLUGIN_API beginEdit(ParamID) override { return Call([] {}); }
    tresult PLUGIN_API performEdit(ParamID, ParamValue) override { return Call([] {}); }
    tresult PLUGIN_API endEdit(ParamID) override { return Call([] {}); }
    tresult PLUGIN_API restartComponent(int32) override {
        return Call([this] {
            if (std::this_thread::get_id() != interfaceThread_) Fault("a restart off the host's interface thread");
        });
    }
    // Off the host's interface thread, a notice that takes callTakes_.
    tresult PLUGIN_API setDirty(TBool) override {
        return Call([this] {
            if (std::this_thread::get_id() != interfaceThread_) std::this_thread::sleep_for(callTakes_);
            ++notices;
            if (replaced.load()) ++outlived;
        });
    }
    tresult PLUGIN_API requestOpenEditor(FIDString) override { return kResultFalse; }
    tresult PLUGIN_API startGroupEdit() override { return kNotImplemented; }
    tresult PLUGIN_API finishGroupEdit() override { return kNotImplemented; }

    std::string Faults() {
        std::lock_guard<std::mutex> hold(mutex_);
        return faults_;
    }

    std::atomic<int> refs{1};
    std::atomic<int> calls{0};
    std::atomic<int> notices{0};
    // Notices during which the host gave the plug-in the next handler.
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
    std::chrono::milliseconds callTakes_;
    std::mutex mutex_;
    std::string faults_;
};

// A host that gives the plug-in a new component handler every 3 ms while a
// learned controller moves, and keeps no reference to the one it gave: no
// call of the plug-in's reaches a handler after its last release, none is
// released while a call is inside it, and each is released as often as
// taken, also when a notice off the host's thread takes 300 ms (the host
// gives a hundred handlers meanwhile, and may close the plug-in while one
// is under way: the handler of a notice still inside the host at the close
// keeps its reference for good, as a host may delete it with the plug-in).
// The host makes no turn: the notices come from the plug-in's own thread.
TEST(Vst3ProjectHost, NoCallReachesAComponentHandlerTheHostReplaced) {
    using std::chrono::milliseconds;
    FreshHome fresh;
    // A bundle of its own: a close during a notice leaves the plug-in's
    // thread inside the host, which keeps that library loaded until the
    // process ends.
    TempFolder bundles;
    Vst3Module module(MakeBuiltEngineBundle(bundles.path));
    for (const milliseconds callTakes : {milliseconds(0), milliseconds(300)}) std::thread([&] {
        SCOPED_TRACE("a notice off the host's thread takes " + std::to_string(callTakes.count()) + " ms");
        std::deque<GivenHandler> handlers;
        {
            Vst3RefreshHost host(module, RunLoopFrom::kNone);
            ASSERT_TRUE(host.Ready());
            RealtimeAudio audio(86, [&](int block) { host.Block(block + 20); });
            while (audio.Running()) {
                if (!handlers.empty()) handlers.back().replaced = true;
                handlers.emplace_back(std::this_thread::get_id(), callTakes);
                host.instance.controller->setComponentHandler(static_cast<IComponentHandler*>(&handlers.back()));
                handlers.back().release();  // the host's own reference
                std::this_thread::sleep_for(milliseconds(3));
            }
            audio.Join();
            // A notice of the last moves goes to the host's own handler.
            host.instance.controller->setComponentHandler(&host.instance);
        }
        // A notice still inside a handler when the plug-in closed ends on its
        // own and keeps that handler's reference for good (a host may have
        // deleted it with the plug-in); every other one is released as often
        // as taken.
        EXPECT_TRUE(WaitUntil("every handler is released but one a notice was inside at the close", [&] {
            return std::count_if(handlers.begin(), handlers.end(),
                                 [](GivenHandler& h) { return h.refs.load() != 0; }) <= 1 &&
                   std::all_of(handlers.begin(), handlers.end(), [](GivenHandler& h) { return h.calls.load() == 0; });
        }));
        int notices = 0, outlived = 0;
        for (GivenHandler& h : handlers) {
            EXPECT_EQ(h.Faults(), "");
            EXPECT_LE(h.refs.load(), 1) << "a handler was released less often than taken";
            notices += h.notices;
            outlived += h.outlived;
        }
        EXPECT_GT(notices, 0) << "no notice reached a handler";
        if (callTakes > milliseconds(0)) {
            EXPECT_GT(outlived, 0) << "no handler was replaced during its notice";
        }
    }).join();
}

// A component handler that, called off the host's interface thread, hands
// the call to that thread and waits until it has run there (at most 10 s),
// as a host that marshals every call to its interface thread synchronously
// does. A restart off that thread is a fault.
class MarshallingHandler : public HostObject<IComponentHandler> {
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (FUnknownPrivate::iidEqual(iid, IComponentHandler2::iid)) {
            second.addRef();
            *obj = &second;
            return kResultOk;
        }
        return HostObject<IComponentHandler>::queryInterface(iid, obj);
    }
    tresult PLUGIN_API beginEdit(ParamID) override { return Marshal([] {}); }
    tresult PLUGIN_API performEdit(ParamID, ParamValue) override { return Marshal([] {}); }
    tresult PLUGIN_API endEdit(ParamID) override { return Marshal([] {}); }
    tresult PLUGIN_API restartComponent(int32) override {
        if (std::this_thread::get_id() != interfaceThread) ++offThreadRestarts;
        return Marshal([] {});
    }
    class Second : public HostObject<IComponentHandler2> {
    public:
        explicit Second(MarshallingHandler& owner) : owner_(owner) {}
        tresult PLUGIN_API setDirty(TBool) override { return owner_.Marshal([this] { ++owner_.notices; }); }
        tresult PLUGIN_API requestOpenEditor(FIDString) override { return kResultFalse; }
        tresult PLUGIN_API startGroupEdit() override { return kNotImplemented; }
        tresult PLUGIN_API finishGroupEdit() override { return kNotImplemented; }

    private:
        MarshallingHandler& owner_;
    };

    // The interface thread's loop runs what other threads handed it.
    void RunHandedCalls() {
        std::unique_lock<std::mutex> hold(mutex);
        while (!handed.empty()) {
            auto call = std::move(handed.front());
            handed.pop_front();
            hold.unlock();
            call();
            hold.lock();
            ++ran;
            changed.notify_all();
        }
    }
    bool CallWaits() {
        std::lock_guard<std::mutex> hold(mutex);
        return !handed.empty();
    }

    std::thread::id interfaceThread = std::this_thread::get_id();
    Second second{*this};
    std::atomic<int> offThreadRestarts{0};
    std::atomic<int> notices{0};
    std::atomic<int> unanswered{0};  // calls that waited 10 s in vain
    // Calls from other threads that came in, and that have gone back out: a
    // host deletes its handler only once no call is inside it.
    std::atomic<int> entered{0};
    std::atomic<int> returned{0};

private:
    template <class F>
    tresult Marshal(F&& f) {
        if (std::this_thread::get_id() == interfaceThread) {
            f();
            return kResultOk;
        }
        std::unique_lock<std::mutex> hold(mutex);
        const int ticket = ran + static_cast<int>(handed.size()) + 1;
        ++entered;
        handed.push_back(std::forward<F>(f));
        if (!changed.wait_for(hold, std::chrono::seconds(10), [&] { return ran >= ticket; })) ++unanswered;
        hold.unlock();
        ++returned;  // the last of the handler the call touches
        return kResultOk;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> handed;
    int ran = 0;
};

// In a host that hands every call off its interface thread to that thread
// and waits for it, the plug-in's notice of a learned move waits while the
// host tears the plug-in down on that thread (setActive off, terminate,
// release): the teardown does not wait for it (under 2 s), the notice runs
// once the host's loop turns again, and the plug-in's thread then ends, so
// the module unloads. No restart comes off the host's thread.
TEST(Vst3ProjectHost, TheHostsTeardownNeverWaitsForACallOfThePluginsThatWaitsForTheHost) {
    FreshHome fresh;
    MarshallingHandler handler;
    // A bundle of its own: the teardown leaves the plug-in's thread inside
    // the host, which keeps that library loaded until the process ends.
    TempFolder bundles;
    const std::string bundle = MakeBuiltEngineBundle(bundles.path);
    {
        Vst3Module module(bundle);
        auto host = std::make_unique<Vst3RefreshHost>(module, RunLoopFrom::kNone);
        ASSERT_TRUE(host->Ready());
        host->instance.controller->setComponentHandler(&handler);
        std::thread([&] { host->Block(100); }).join();  // a learned move; the host makes no turn
        ASSERT_TRUE(WaitUntil("the plug-in's notice waits for the host's thread", [&] { return handler.CallWaits(); }));
        const auto start = std::chrono::steady_clock::now();
        host.reset();
        const auto teardown = std::chrono::steady_clock::now() - start;
        EXPECT_LT(teardown, std::chrono::seconds(2))
            << std::chrono::duration_cast<std::chrono::milliseconds>(teardown).count() << " ms";
        handler.RunHandedCalls();  // the host's loop turns again
        EXPECT_EQ(handler.notices.load(), 1);
    }  // the module unloads
    EXPECT_EQ(handler.unanswered.load(), 0);
    EXPECT_EQ(handler.offThreadRestarts.load(), 0);
    EXPECT_TRUE(WaitUntil("the plug-in's notice has come back out of the host's handler",
                          [&] { return handler.returned.load() == handler.entered.load(); }));
}

// The same host turns its activation off and on every 30 ms, a hundred
// times, running what its other threads handed it in between, while a
// learned controller moves in every block: none of its calls waits for the
// plug-in (each setActive returns within a second; in fact at once), and
// the project hears of the moves.
TEST(Vst3ProjectHost, AHostsActivationNeverWaitsForTheHostCallsOfThePlugin) {
    using std::chrono::milliseconds;
    FreshHome fresh;
    Vst3Module module(BuiltBundle());
    MarshallingHandler handler;
    Vst3RefreshHost host(module, RunLoopFrom::kNone);
    ASSERT_TRUE(host.Ready());
    host.instance.controller->setComponentHandler(&handler);
    std::atomic<bool> moving{true};
    std::thread audio([&] {
        for (int block = 0; moving; ++block) {
            host.Block(block % 100 + 20);
            std::this_thread::sleep_for(RealtimeAudio::kBlockPeriod);
        }
    });
    std::chrono::steady_clock::duration longest{};
    for (int run = 0; run < 100; ++run) {
        host.WithoutBlocks([&] {
            for (const bool on : {false, true}) {
                const auto start = std::chrono::steady_clock::now();
                host.instance.Activate(on);
                longest = std::max(longest, std::chrono::steady_clock::now() - start);
            }
        });
        handler.RunHandedCalls();
        std::this_thread::sleep_for(milliseconds(30));
    }
    moving = false;
    audio.join();
    EXPECT_LT(longest, std::chrono::seconds(1));
    RecordProperty("longest_setActive_us",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(longest).count()));
    EXPECT_TRUE(WaitUntil("the project hears of the moves", [&] { return handler.notices.load() > 0; },
                          [&] { handler.RunHandedCalls(); }));
    EXPECT_EQ(handler.offThreadRestarts.load(), 0);
    host.instance.controller->setComponentHandler(&host.instance);
    // A notice under way keeps the handler until the host's loop runs it.
    EXPECT_TRUE(WaitUntil("the plug-in lets the handler go", [&] { return handler.second.refs.load() == 1; },
                          [&] { handler.RunHandedCalls(); }));
}

}  // namespace
