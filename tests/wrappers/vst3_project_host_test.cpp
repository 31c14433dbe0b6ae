// The built VST 3 bundle in a host that keeps its own copy of the parameter
// values, as Linux DAWs do, modelled on what Ardour 7.3 to 8.12 do (its
// libs/ardour vst3_plugin.cc, plugin.cc and plugin_insert.cc; the host's
// functions that model one of Ardour's carry its name). Per parameter the
// host keeps a copy of the plug-in's value (what a restart compares with)
// and its own value (Ardour's control: what its lanes record and play, and
// what it saves).
//  - performEdit sets the copy and the own value (a touched lane in Touch
//    records it), converts the value through the plug-in inside the call,
//    queues it, as a float, for the processor's next cycle (its echo), and,
//    still inside the call, writes the copy it has just armed back with
//    setParamNormalized (parameter_changed_externally -> get_parameter).
//  - The queue keeps one point per sample offset (a later point at an equal
//    offset replaces the earlier); a cycle that sends a queued value sets
//    the copy to it and arms it for write-back (set_parameter).
//  - An armed copy goes back through setParamNormalized, as it is then, at
//    the host's next read of it (get_parameter): the window's 40-ms timer
//    while the plug-in's window is mapped, the touch's read-back in beginEdit
//    (Touch lanes), a redraw (Turn).
//  - A block's output parameter changes go into the copy only, armed, never
//    into the own value or a lane.
//  - restartComponent(kParamValuesChanged), taken on the host's interface
//    thread only (Ardour's tempo map, which a value change reaches, exists
//    only on its own threads: a restart on any other thread is a fault),
//    holds the plug-in's process lock while it reads every value again; a
//    value that differs from the copy sets copy and own value and is queued
//    for the next cycle. The cycle (connect_and_run) takes that lock with a
//    try-lock and is skipped whole when it is held: no frames, no MIDI, the
//    queued values wait. A state load from the host's preset menu may hold
//    it too (Roads::loadsUnderTheProcessLock).
//  - A lane in Play, or in Touch while untouched, sends its line's value at
//    offset = the block length, every cycle (Ardour) or only as it starts
//    playing it (a host that sends only changes); Touch stops at beginEdit
//    and returns to its line at endEdit. The generic slider sends a value
//    once (actually_set_value).
// The project is marked changed when the plug-in says so (setDirty, from any
// thread); the copy is saved beside the component state and set back over it
// when the project reopens. The host offers its run loop through its
// component handler (from the start, or only once it has built the
// plug-in's window) or its context; its interface thread is the test's.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <pluginterfaces/gui/iplugview.h>

#include "tests/support/realtime_audio.h"
#include "tests/support/refresh_checker.h"
#include "tests/support/test_seams.h"
#include "tests/support/wait_until.h"
#include "tests/wrappers/vst3_test_support.h"
#include "wrappers/vst3/host_conversation.h"
// Xlib last: its macros (None, Bool, Status) clash with the headers above.
#include <X11/Xutil.h>

#include "tests/support/x_click.h"
#include "tests/support/xvfb.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace xj3test;

namespace {

// A block that waits for the host (a turn of its loop, an edit told) looks
// every 200 us, and goes on after 20 s without: the row then fails on what
// the blocks find, rather than waiting for ever on a host whose loop stopped.
void ShortNap() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }
constexpr std::chrono::milliseconds kNoWaitBeyond{20000};

// Where the host offers its run loop: nowhere (its interface thread then
// reaches the plug-in only through its calls), its component handler, only
// once it has built the plug-in's window (Ardour 7.3 and 8.0-8.6), or its
// host context (Ardour 8.7 and later).
enum class RunLoopFrom { kNone, kHandler, kHandlerOnceAWindowIsBuilt, kContext };

// The host's run loop: its timers run at the intervals they asked for, on a
// grid from their registration (a tick the loop was too busy for is left
// out), as the host's interface loop turns (TurnDue), or all at once at each
// turn (Turn).
class TimedRunLoop : public RunLoop {
public:
    using Clock = std::chrono::steady_clock;
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override {
        const std::lock_guard<std::mutex> hold(mutex_);
        due_[handler] = {std::chrono::milliseconds(ms), Clock::now() + std::chrono::milliseconds(ms)};
        return RunLoop::registerTimer(handler, ms);
    }
    void TurnDue() {
        bool turned = false;
        for (Linux::ITimerHandler* t : std::vector<Linux::ITimerHandler*>(timers)) {
            if (std::find(timers.begin(), timers.end(), t) == timers.end()) continue;  // a timer before it removed it
            const auto now = Clock::now();
            {
                const std::lock_guard<std::mutex> hold(mutex_);
                Due& d = due_[t];
                if (now < d.next) continue;
                while (d.next <= now) d.next += d.interval;
            }
            turned = true;
            t->onTimer();
        }
        if (turned) ++fired_;
    }
    // How many of the loop's turns (TurnDue) called a timer, each counted
    // once it has run its timers.
    int Fired() const { return fired_.load(); }

    // The shortest interval a timer registered asked for; 0 when none did.
    std::chrono::milliseconds Interval() {
        const std::lock_guard<std::mutex> hold(mutex_);
        std::chrono::milliseconds shortest{0};
        for (Linux::ITimerHandler* t : timers)
            if (const auto it = due_.find(t);
                it != due_.end() && (shortest.count() == 0 || it->second.interval < shortest))
                shortest = it->second.interval;
        return shortest;
    }

private:
    struct Due {
        std::chrono::milliseconds interval{};
        Clock::time_point next{};
    };
    std::mutex mutex_;
    std::map<Linux::ITimerHandler*, Due> due_;
    std::atomic<int> fired_{0};
};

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

// How the host's lane of a parameter plays it (Ardour's automation states;
// Manual: no lane plays, and a touch reads nothing back).
enum class LaneMode { kManual, kPlay, kTouch };

// Ardour's roads that a host of another kind may lack, each switchable; all
// Ardour's by default.
struct Roads {
    // connect_and_run: the cycle takes the plug-in's process lock with a
    // try-lock and is skipped whole when a restart holds it.
    bool cyclesSkip = true;
    // performEdit queues the value for the processor's next cycle (its echo).
    bool echoes = true;
    // parameter_changed_externally inside performEdit: the copy the edit
    // armed is written back at once.
    bool writeBackInPerformEdit = true;
    // set_parameter as a cycle sends a queued value: the copy is re-armed.
    bool reArmAtCycle = true;
    // The queue keeps one point per sample offset.
    bool onePointPerOffset = true;
    // The plug-in's window is mapped: its 40-ms timer writes the armed
    // copies back (GuiTick).
    bool windowMapped = false;
    // The cycle after each gesture of the plug-in's ends is skipped (a
    // restart of another plug-in's, say, held the lock); the first one
    // carrying no controller's move, so the skip loses none.
    bool skipsACycleAfterAGesture = false;
    // The interface thread is taken off the processor this long between
    // reading its copy and writing it back (get_parameter), as a busy
    // machine does now and then; the blocks go on meanwhile.
    std::chrono::milliseconds heldBeforeWriteBack{0};
    // start_touch: a touch that begins on the Touch lane sets the host's own
    // value to its copy (get_value), after the read-back wrote an armed copy
    // back to the plug-in.
    bool touchTakesTheCopy = false;
    // The cycle after a gesture ends drains the queued echo of its closing
    // performEdit after the Touch lane's point: the processor gets the line,
    // the copy holds the gesture's end value, armed, for that one cycle.
    bool echoDrainedAfterTheLane = false;
    // performEdit's echo reaches the processor one cycle late (the edit came
    // while the next cycle was already under way, as at large buffers).
    bool echoesACycleLate = false;
    // After a state load, the host reads every value into its copy and its
    // own value when the controller took the component's state
    // (setComponentState answered kResultOk), inside its own setState.
    bool readsValuesAfterAState = true;
    // load_state as Ardour's preset menu runs it: the plug-in's setState and
    // the read of every value after it under the plug-in's process lock (its
    // cycles skipped meanwhile); the read writes the values that changed
    // into the next cycle's changes (update_shadow_data), ahead of the
    // values queued before or during the load, which that cycle drains
    // after them. Off by default: rows that count skipped cycles count the
    // restarts' alone.
    bool loadsUnderTheProcessLock = false;
    // A Touch lane plays its line again only in the second cycle after
    // endEdit (Ardour): the first carries the queued echo alone.
    bool lineBackACycleLate = false;
};

// One instance of the plug-in in the project host.
class ProjectInstance : public HostObject<IComponentHandler> {
public:
    using Clock = std::chrono::steady_clock;
    struct Project {
        std::string state;
        std::vector<ParamValue> values;
    };
    static constexpr std::chrono::milliseconds kWindowTimer{40};

    explicit ProjectInstance(const Vst3Module& module, bool offersRunLoop = true)
        : ProjectInstance(module, offersRunLoop ? RunLoopFrom::kHandler : RunLoopFrom::kNone) {}
    ProjectInstance(const Vst3Module& module, RunLoopFrom runLoopFrom, int32 blockFrames = 512)
        : application(runLoop, runLoopFrom == RunLoopFrom::kContext),
          runLoopFrom(runLoopFrom),
          blockFrames(blockFrames) {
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
        ProcessSetup setup{kRealtime, kSample32, blockFrames, 44100.0};
        processor->setupProcessing(setup);
        component->setActive(true);
        // The engine's parameters, the mapped controllers and "ProgramChange".
        for (int i = 0; i <= engineParams + 2080; ++i) values.push_back(controller->getParamNormalized(i));
        own = values;
        touching.assign(values.size(), 0);
        marked.assign(values.size(), 0);
        copyOwn.assign(values.size(), 1);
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
    // A touch begins (start_touch): the lane stops playing, and a Touch lane
    // reads its control, which writes an armed copy back (a call of the
    // host's inside the plug-in's).
    tresult PLUGIN_API beginEdit(ParamID id) override {
        Heard('b', id, 0.0);
        bool readsBack = false;
        {
            std::lock_guard<std::mutex> hold(restartMutex);
            if (id < values.size()) touching[id] = 1;
            readsBack = static_cast<int>(id) == watched && lane.mode == LaneMode::kTouch;
        }
        if (readsBack) get_parameter(id);
        if (readsBack && roads.touchTakesTheCopy) {
            std::lock_guard<std::mutex> hold(restartMutex);
            own[id] = values[id];
        }
        return kResultOk;
    }
    // The host converts the value inside the call, takes it into its copy
    // and as its own (a touched lane records it), queues it for the next
    // cycle as a float, through the plug-in's conversions, and writes the
    // copy back (parameter_changed_externally).
    tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override {
        Heard('p', id, v);
        const auto plain = static_cast<float>(controller->normalizedParamToPlain(id, v));
        const ParamValue echo = controller->plainParamToNormalized(id, plain);
        {
            std::lock_guard<std::mutex> hold(restartMutex);
            if (id >= values.size()) return kResultOk;
            values[id] = AsCopy(v);
            copyOwn[id] = 0;
            marked[id] = 1;
            own[id] = v;
            if (static_cast<int>(id) == watched) lastTold = v;
            if (touching[id] && (static_cast<int>(id) != watched || lane.mode == LaneMode::kTouch))
                recorded.push_back({id, v});
            if (roads.echoes && roads.echoesACycleLate) lateEchoes.push_back({id, echo});
            else if (roads.echoes) set_parameter_internal(id, echo, 0, false);
        }
        if (roads.writeBackInPerformEdit) parameter_changed_externally(id);
        return kResultOk;
    }
    // The touch ends (stop_touch): a Touch lane returns to its line.
    tresult PLUGIN_API endEdit(ParamID id) override {
        Heard('e', id, 0.0);
        std::lock_guard<std::mutex> hold(restartMutex);
        if (id < values.size()) touching[id] = 0;
        if (static_cast<int>(id) == watched) {
            lane.lineDue = true;
            lane.lineHeldOff = roads.lineBackACycleLate;
            ++watchedEnded;
        }
        if (roads.skipsACycleAfterAGesture) skipDue = true;
        return kResultOk;
    }
    // Taken on the host's interface thread; one on any other thread is a
    // fault, counted (the test reads what it changed under the same lock).
    // Ardour walks the values under the plug-in's process lock.
    tresult PLUGIN_API restartComponent(int32 flags) override {
        const auto at = std::chrono::steady_clock::now();
        if (const auto held = heldSince.load(); held != 0) {
            const std::chrono::steady_clock::time_point since{std::chrono::steady_clock::duration(held)};
            if (heldThread.load() == std::this_thread::get_id() || at - since > std::chrono::milliseconds(2))
                Fault(std::string("a restart began during ") + heldWhat.load());
        }
        std::unique_lock<std::recursive_mutex> process(processLock, std::defer_lock);
        if (roads.cyclesSkip) process.lock();
        std::lock_guard<std::mutex> hold(restartMutex);
        if (std::this_thread::get_id() != interfaceThread) ++offThread;
        if (flags & kParamValuesChanged)
            for (size_t i = 0; i < values.size(); ++i) {
                const ParamValue v = controller->getParamNormalized(static_cast<ParamID>(i));
                if (v == values[i]) continue;
                values[i] = AsCopy(v);
                copyOwn[i] = 0;
                marked[i] = 1;
                if (static_cast<int>(i) == watched) lastTold = v;
                own[i] = v;
                set_parameter_internal(static_cast<ParamID>(i), v, 0, false);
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

    // ---- Ardour's roads ----------------------------------------------------------------
    // The watched parameter's point that a cycle sent the processor: the
    // last of its queue, which the processor applies.
    struct Cycle {
        bool skipped = false;
        bool sent = false;
        ParamValue value = 0.0;
        bool own = false;  // the host's own value (a lane, the slider), not an answer
        // The plug-in's gestures on the watched parameter that the host had
        // heard end as the cycle took its values (the lane's point among
        // them): what the cycle sent, whenever its thread got there against
        // the interface thread's edits.
        int ended = 0;
    };
    // One cycle on the calling thread, as the host's audio thread runs it:
    // skipped whole when a restart holds the process lock; otherwise the
    // lanes' points, the queued values (each re-arming its copy) and what
    // the cycle `carries` (its MIDI: mapped controllers, "ProgramChange")
    // go to the processor with one block.
    Cycle connect_and_run(ParamChanges& carries, int32 mode = kRealtime) {
        Cycle cycle;
        std::unique_lock<std::recursive_mutex> process(processLock, std::defer_lock);
        if (roads.cyclesSkip && !process.try_lock()) {
            ++skipped;
            cycle.skipped = true;
            return cycle;
        }
        ParamChanges changes;
        {
            std::lock_guard<std::mutex> hold(restartMutex);
            if (skipDue && carries.queues.empty()) {
                skipDue = false;
                ++skipped;
                cycle.skipped = true;
                return cycle;
            }
            // The echo this cycle drains after the lane's point (Ardour's
            // order), the copy's value once the cycle has run.
            std::optional<ParamValue> drained;
            if (roads.echoDrainedAfterTheLane && watched >= 0)
                if (const auto q = queue.find(static_cast<ParamID>(watched)); q != queue.end())
                    for (const Point& p : q->second)
                        if (!p.own) drained = p.value;
            automation_run();
            // The values a state's read found changed, ahead of the queue.
            for (const auto& [id, v] : reread) changes.Add(id, 0, v);
            reread.clear();
            for (auto& [id, points] : queue) {
                for (const Point& p : points) changes.Add(id, p.offset, p.value);
                if (roads.reArmAtCycle && id < values.size()) {
                    values[id] = AsCopy(points.back().value);
                    copyOwn[id] = points.back().own;
                    marked[id] = 1;
                }
                if (static_cast<int>(id) == watched) cycle = {false, true, points.back().value, points.back().own};
            }
            queue.clear();
            if (drained && lane.mode == LaneMode::kTouch && !touching[watched]) {
                values[watched] = AsCopy(*drained);
                copyOwn[watched] = 0;
                marked[watched] = 1;
            }
            for (const auto& [id, v] : lateEchoes) set_parameter_internal(id, v, 0, false);
            lateEchoes.clear();
            cycle.ended = watchedEnded;
        }
        for (auto& q : carries.queues)
            for (auto& point : q->points) changes.Add(q->id, point.first, point.second);
        ++blockEdges;
        Render(changes, mode);
        ++blockEdges;
        return cycle;
    }
    // A block alone with the given changes, on the calling thread; the
    // values the plug-in reports go into the host's copy (not its own
    // value), armed for write-back.
    void Render(ParamChanges& changes, int32 mode = kRealtime) {
        ParamChanges reported;
        RenderBlock(processor, changes, &reported, mode, blockFrames);
        std::lock_guard<std::mutex> hold(restartMutex);
        for (auto& q : reported.queues)
            if (q->id < values.size() && !q->points.empty()) {
                values[q->id] = AsCopy(q->points.back().second);
                copyOwn[q->id] = 0;
                marked[q->id] = 1;
                if (static_cast<int>(q->id) == watched) {
                    watchedReported.push_back(q->points.back().second);
                    lastTold = q->points.back().second;
                }
            }
    }
    // The host's read of its control: an armed copy goes back to the plug-in
    // as it is now (not under restartMutex). A copy of the watched parameter
    // that holds a value of the host's own is counted refused when the
    // engine does not hold it after the call, unless the value is the one
    // the plug-in told last (the host cannot tell it from an answer) or a
    // block ran meanwhile.
    void get_parameter(ParamID id) {
        ParamValue copy = 0.0, told = 0.0;
        bool ownValue = false;
        {
            std::lock_guard<std::mutex> hold(restartMutex);
            if (id >= marked.size() || !marked[id]) return;
            marked[id] = 0;
            copy = values[id];
            ownValue = static_cast<int>(id) == watched && copyOwn[id];
            told = lastTold;
        }
        if (ownValue) ownWrittenBack = copy;
        if (roads.heldBeforeWriteBack.count() > 0) std::this_thread::sleep_for(roads.heldBeforeWriteBack);
        const int blocksBefore = blockEdges;
        controller->setParamNormalized(id, copy);
        if (ownValue && std::fabs(copy - told) > 1e-6 && blocksBefore % 2 == 0 && blockEdges == blocksBefore &&
            !InAStepsWindow() && std::fabs(controller->getParamNormalized(id) - copy) > 1e-6)
            ++ownRefused;
    }
    // The test's controller moves the watched parameter in the block about
    // to run (its learned link). A step that begins a gesture of the
    // plug-in's holds against what the host held before it, until that
    // gesture's first edit and the two blocks after it: a write-back of the
    // copy meanwhile may go untaken.
    void LearnedStep() {
        if (!gestureOpen && !InAStepsWindow()) stepEdge = 0;
    }
    bool InAStepsWindow() const {
        const int edge = stepEdge;
        return edge == 0 || (edge > 0 && blockEdges < edge);
    }
    void parameter_changed_externally(ParamID id) { get_parameter(id); }
    // The user sets the host's generic slider: its own value, sent once with
    // the next cycle, the copy armed.
    void actually_set_value(ParamID id, ParamValue v) {
        std::lock_guard<std::mutex> hold(restartMutex);
        own[id] = v;
        set_parameter(id, v, 0, true);
    }
    // A point of the host's own automation, sent once with the next cycle.
    void AutomationPoint(ParamID id, ParamValue v) {
        std::lock_guard<std::mutex> hold(restartMutex);
        own[id] = v;
        set_parameter(id, v, blockFrames, true);
    }
    // The automation cycle under way as a touch began sets the host's own
    // value from the lane after the plug-in's edit (Ardour: 1-2 ms after
    // start_touch): a touched lane records it, and it goes with the next
    // cycle.
    void CycleSetsOwnValue(ParamID id, ParamValue v) {
        std::lock_guard<std::mutex> hold(restartMutex);
        own[id] = v;
        if (touching[id] && (static_cast<int>(id) != watched || lane.mode == LaneMode::kTouch))
            recorded.push_back({id, v});
        set_parameter(id, v, 0, true);
    }
    // The host's lane of the watched parameter.
    void SetLane(LaneMode mode, std::optional<ParamValue> line = std::nullopt, bool everyCycle = true,
                 double rampPerCycle = 0.0) {
        std::lock_guard<std::mutex> hold(restartMutex);
        lane = {mode, line, everyCycle, true, rampPerCycle};
    }
    // The host's interface loop turns as Ardour's does: the run loop's timers
    // that are due, then, while the plug-in's window is mapped, its 40-ms
    // timer that writes the armed copies back.
    void GuiTick() {
        runLoop.TurnDue();
        const auto now = Clock::now();
        if (!roads.windowMapped || now < nextWindowTick) return;
        nextWindowTick = now + kWindowTimer;
        WriteBackArmed();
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
    // A cycle with the given parameter changes (engine parameters and
    // mapped controllers), the host's copy and own value keeping them,
    // besides what the host queued. Run on a thread of its own: the host's
    // interface thread never runs the audio callback.
    void Process(ParamChanges* changes = nullptr) {
        ParamChanges none;
        if (!changes) changes = &none;
        {
            std::lock_guard<std::mutex> hold(restartMutex);
            for (auto& q : changes->queues)
                if (q->id < values.size() && !q->points.empty()) {
                    own[q->id] = q->points.back().second;
                    values[q->id] = AsCopy(own[q->id]);
                    copyOwn[q->id] = 1;
                }
        }
        std::thread([&] { connect_and_run(*changes); }).join();
    }
    // The host's interface loop turns: its run loop's timers, then the
    // redraw that writes the armed copies back.
    void Turn() {
        runLoop.Turn();
        WriteBackArmed();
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
    // Called as each edit of the plug-in's arrives, before the host acts on
    // it (the test's way to run a cycle at an exact point between them).
    std::function<void(char kind, ParamID id)> onEdit;
    std::string State() {
        MemoryStream stream;
        Held("getState", [&] { component->getState(&stream); });
        return StreamText(stream);
    }
    void SetState(const std::string& bytes) {
        MemoryStream stream(const_cast<char*>(bytes.data()), static_cast<TSize>(bytes.size()));
        std::unique_lock<std::recursive_mutex> process(processLock, std::defer_lock);
        if (roads.loadsUnderTheProcessLock) process.lock();
        Held("setState", [&] {
            if (component->setState(&stream) != kResultOk) return;
            if (duringALoad) duringALoad();
            if (!roads.readsValuesAfterAState) return;
            stream.seek(0, IBStream::kIBSeekSet, nullptr);
            if (controller->setComponentState(&stream) != kResultOk) return;
            // Every value read again, each a call of the host's.
            for (size_t i = 0; i < values.size(); ++i) {
                const ParamValue v = controller->getParamNormalized(static_cast<ParamID>(i));
                std::lock_guard<std::mutex> hold(restartMutex);
                if (roads.loadsUnderTheProcessLock && AsCopy(v) != values[i])
                    reread.push_back({static_cast<ParamID>(i), v});
                values[i] = AsCopy(v);
                own[i] = v;
                copyOwn[i] = 0;
            }
        });
    }
    // Run inside SetState once the plug-in has taken the state, on the
    // loading thread (under the process lock where the host loads under it).
    std::function<void()> duringALoad;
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
    // The parameter of the state's key follows CC 1: a link the project
    // holds. The state loaded, or "" when the state was not the one expected.
    std::string LinkToCc1(const std::string& key) {
        std::string linked = State();
        if (linked.rfind("velmora_xj3_state 1\n", 0) != 0) return "";
        linked.replace(0, 19, "velmora_xj3_state 2");
        linked.insert(linked.find("\ngraph "), "\nmidi_link " + key + " 1");
        SetState(linked);
        return linked;
    }
    std::string LinkToneToCc1() { return LinkToCc1("tone"); }
    // The host saves its copy of the engine's parameters.
    Project Save() { return {State(), std::vector<ParamValue>(values.begin(), values.begin() + engineParams)}; }
    // The state, then the host's own values over it: in the controller and,
    // with the next block, in the processor.
    void Open(const Project& p) {
        SetState(p.state);
        ParamChanges changes;
        for (int i = 0; i < engineParams && i < static_cast<int>(p.values.size()); ++i) {
            controller->setParamNormalized(i, p.values[i]);
            values[i] = AsCopy(p.values[i]);
            changes.Add(i, 0, p.values[i]);
        }
        Process(&changes);
    }

    TimedRunLoop runLoop;
    HostContext application;
    Notices notices;
    IComponent* component = nullptr;
    IEditController* controller = nullptr;
    IAudioProcessor* processor = nullptr;
    int engineParams = 0;
    // The host's copy of each value, kept as a float, as Ardour keeps it
    // (under restartMutex).
    std::vector<ParamValue> values;
    static ParamValue AsCopy(ParamValue v) { return static_cast<float>(v); }
    std::thread::id interfaceThread = std::this_thread::get_id();
    std::atomic<int> offThread{0};
    RunLoopFrom runLoopFrom;
    const int32 blockFrames;
    Roads roads;
    // Set once the host has built the plug-in's window.
    bool windowBuilt = false;
    // The host's own values, its touches, the points its lanes recorded in
    // them, the copies armed for write-back, the copies that hold a value of
    // the host's own rather than the plug-in's (all under restartMutex).
    std::vector<ParamValue> own;
    std::vector<char> touching, marked, copyOwn;
    // The last copy of the watched parameter holding a value of the host's
    // own (a lane's, the slider's) that the host wrote back, set before the
    // write; NaN for none. Such write-backs the plug-in refused, the value
    // it told last (the watched parameter's, under restartMutex), and the
    // cycles' blocks begun and ended (odd while one renders).
    std::atomic<double> ownWrittenBack{std::numeric_limits<double>::quiet_NaN()};
    std::atomic<int> ownRefused{0};
    // The plug-in's gesture on the watched parameter is open; the block edge
    // at which the window of a step that began one ends (0: not told yet;
    // -1: none).
    std::atomic<bool> gestureOpen{false};
    std::atomic<int> stepEdge{-1};
    ParamValue lastTold = -1.0;
    std::atomic<int> blockEdges{0};
    std::vector<std::pair<ParamID, ParamValue>> recorded;
    struct Restart {
        std::thread::id thread;
        std::chrono::steady_clock::time_point at;
        ParamValue value;  // the host's copy of the watched parameter after it
    };
    // The parameter the test watches, which alone has a lane; the blocks
    // that reported it (under restartMutex).
    int watched = -1;
    std::vector<ParamValue> watchedReported;
    std::mutex restartMutex;
    std::vector<Restart> restarts;
    std::chrono::milliseconds restartTakes{0};
    // Cycles skipped (connect_and_run found the process lock held).
    std::atomic<int> skipped{0};

private:
    struct Point {
        int32 offset;
        ParamValue value;
        bool own;
    };
    struct LaneState {
        LaneMode mode = LaneMode::kManual;
        std::optional<ParamValue> line;
        bool everyCycle = true;
        bool lineDue = true;  // a lane that sends once sends as it starts playing
        double rampPerCycle = 0.0;
        bool lineHeldOff = false;  // Roads::lineBackACycleLate: this cycle sends no line
    };
    // set_parameter_internal: the value queued for the processor's next
    // cycle (under restartMutex).
    void set_parameter_internal(ParamID id, ParamValue v, int32 offset, bool isOwn) {
        std::vector<Point>& points = queue[id];
        if (roads.onePointPerOffset)
            for (Point& p : points)
                if (p.offset == offset) {
                    p = {offset, v, isOwn};
                    return;
                }
        const auto after =
            std::find_if(points.begin(), points.end(), [&](const Point& p) { return p.offset > offset; });
        points.insert(after, {offset, v, isOwn});
    }
    // set_parameter: queued, and the copy takes it, armed (under restartMutex).
    void set_parameter(ParamID id, ParamValue v, int32 offset, bool isOwn) {
        set_parameter_internal(id, v, offset, isOwn);
        values[id] = AsCopy(v);
        copyOwn[id] = isOwn;
        marked[id] = 1;
    }
    // The lane's point of this cycle (under restartMutex).
    void automation_run() {
        if (watched < 0 || lane.mode == LaneMode::kManual || !lane.line) return;
        if (lane.mode == LaneMode::kTouch && touching[watched]) return;
        if (std::exchange(lane.lineHeldOff, false)) return;
        if (!lane.everyCycle && !lane.lineDue) return;
        lane.lineDue = false;
        const ParamValue v = std::clamp(*lane.line, 0.0, 1.0);
        own[watched] = v;
        set_parameter(static_cast<ParamID>(watched), v, 0, true);
        set_parameter(static_cast<ParamID>(watched), v, blockFrames, true);
        // A line that moves (a ramp drawn in the lane) moves on each cycle.
        *lane.line += lane.rampPerCycle;
    }
    void WriteBackArmed() {
        std::vector<ParamID> armed;
        {
            std::lock_guard<std::mutex> hold(restartMutex);
            for (size_t i = 0; i < marked.size(); ++i)
                if (marked[i]) armed.push_back(static_cast<ParamID>(i));
        }
        for (const ParamID id : armed) get_parameter(id);
    }
    void Heard(char kind, ParamID id, ParamValue v) {
        if (static_cast<int>(id) == watched) {
            if (kind == 'b') gestureOpen = true;
            if (kind == 'e') gestureOpen = false;
            // Told: the window lasts until a third block begins (each block
            // two edges, odd while one renders).
            if (kind == 'p' && stepEdge == 0) {
                const int edges = blockEdges;
                stepEdge = edges + 5 + (edges & 1);
            }
            if (kind == 'e' || (stepEdge > 0 && blockEdges >= stepEdge)) stepEdge = -1;
        }
        {
            std::lock_guard<std::mutex> hold(editMutex);
            edits.push_back({kind, id, v, std::this_thread::get_id(), Clock::now()});
        }
        if (onEdit) onEdit(kind, id);
    }
    std::mutex editMutex;
    std::vector<HeardEdit> edits;
    // The plug-in's process lock: a restart and a state load hold it (a
    // restart inside a load, a fault, is counted, not hung on), a cycle
    // tries it.
    std::recursive_mutex processLock;
    std::map<ParamID, std::vector<Point>> queue;
    // Echoes held back for the cycle after the next (Roads::echoesACycleLate).
    std::vector<std::pair<ParamID, ParamValue>> lateEchoes;
    // The values that changed at a state's read, for the next cycle
    // (Roads::loadsUnderTheProcessLock).
    std::vector<std::pair<ParamID, ParamValue>> reread;
    LaneState lane;
    // The plug-in's gestures on the watched parameter that the host heard
    // end (Cycle::ended).
    int watchedEnded = 0;
    bool skipDue = false;
    Clock::time_point nextWindowTick{};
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

// A state with the value of one parameter's line replaced (its key, as the
// state names it).
std::string WithValue(std::string state, const std::string& key, const std::string& value) {
    const size_t at = state.find("\n" + key + " ") + key.size() + 2;
    state.replace(at, state.find('\n', at) - at, value);
    return state;
}
// The state with Decay at its shortest, as a host's own preset or an undo
// brings one.
std::string ShortDecay(const std::string& state) { return WithValue(state, "decay", "0.5"); }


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
    // The host's interface loop turns until the editor has painted its title bar.
    testing::AssertionResult WaitUntilPainted();

private:
    ProjectInstance& instance_;
    RunLoopFrame frame_;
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

testing::AssertionResult EditorWindow::WaitUntilPainted() {
    return WaitUntil("the editor is painted (its title bar)", [&] { return Near(Pixel(450, 3), 0x3A3633); },
                     [&] { Turn(); });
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
    if (auto painted = editor.WaitUntilPainted(); !painted) return painted;
    editor.Click(256, 32);
    if (auto shown = WaitUntil("the preset browser shows its list",
                               [&] { return Near(editor.Pixel(752, 472), 0x141315); }, turn);
        !shown)
        return shown;
    // The list fills in after its panel is painted: the row is clicked once
    // its name is drawn (light text on the dark list).
    if (auto drawn = WaitUntil("the list draws the row of Barking Reed", [&] {
            for (int x = 586; x < 680; x += 2)
                if (((editor.Pixel(x, rowY) >> 8) & 0xFF) > 0x80) return true;
            return false;
        }, turn);
        !drawn)
        return drawn;
    editor.Click(660, rowY);
    return WaitUntil("a click loads Barking Reed", [&] {
        return instance.State().find("\npreset Barking Reed\n") != std::string::npos;
    }, turn);
}

// The user's folders (presets, the editor's zoom) in fresh folders of the
// test's own, temporary files in the test process's.
struct FreshHome {
    ScopedEnv tmpdir{"TMPDIR", ProcessTemporaryDirectory()};
    TempFolder home;
    ScopedEnv homeEnv{"HOME", home.path};
    ScopedEnv configEnv{"XDG_CONFIG_HOME", home.path + "/.config"};
};

// ---- the wrapper's clock, held ------------------------------------------------------------------

// A bundle of the wrapper's test copy (xj3_vst3_seams) and the built engine:
// its rules of time with the host (a gesture's rest, a run loop's silence,
// the project notice's spacing) read the clock a test holds
// (xj3seam::HeldClock), where the shipped module reads the machine's. One
// for the whole test process, as the built bundle is: a bundle of another
// path is another library, whose loader maps a copy of the engine of its
// own until the process ends (see ProcessTemporaryDirectory).
const std::string& SeamedBundle() {
    static const TempFolder folder;
    static const std::string bundle = MakeBuiltEngineBundle(folder.path, XJ3_VST3_SEAMS_MODULE);
    return bundle;
}

// The wrapper's clock as the test's audio device keeps it: held, it moves on
// by a block's period as each block begins, and a block begins only once a
// turn of the host's run loop has run its timers since the block
// kTurnsWithin (or the span given) of that clock before it began (since the
// block before, where a period is longer): a host that turns its loop at
// least that often on the clock, however slowly the machine runs. (Once the
// turn has ended, not as it begins: a block let go as the turn begins would tell the host values
// in step with the turn's calls, a timing no host keeps.) A gesture's rest (qvn::kGestureRest) and the run loop's
// silence (qvn::kNoTurnFor) then count the blocks and the host's turns
// alone: an interface thread slowed down (the editor painting under a
// sanitizer, a loaded machine) holds the blocks up instead of leaving them
// a second without a turn, and a block that began late brings no more time
// with it than its period.
class BlockClock {
public:
    static constexpr std::chrono::milliseconds kTurnsWithin{100};
    // `loop`: the host's run loop whose turns the blocks wait for; null where
    // the host gives the plug-in no turn.
    explicit BlockClock(const TimedRunLoop* loop, int frames = 512, std::chrono::milliseconds within = kTurnsWithin)
        : loop_(loop),
          period_(RealtimeAudio::PeriodOf(frames)),
          firedAt_(static_cast<size_t>(std::max<std::chrono::microseconds::rep>(1, within / period_)), -1) {}

    // The audio thread, as block b begins (0, 1, 2 ...).
    void BlockBegins(int b) {
        int& before = firedAt_[static_cast<size_t>(b) % firedAt_.size()];
        if (loop_ && before >= 0)
            (void)xj3test::WaitUntil("a turn of the host's run loop", [&] { return loop_->Fired() > before; }, ShortNap,
                                     kNoWaitBeyond);
        clock_.Advance(period_);
        before = loop_ ? loop_->Fired() : -1;
    }
    // The time after the last block (the host's loop turns on meanwhile).
    void Advance(std::chrono::milliseconds by) { clock_.Advance(by); }
    xj3seam::HeldClock::Real::time_point Now() const { return clock_.Now(); }

private:
    xj3seam::HeldClock clock_;
    const TimedRunLoop* loop_;
    const std::chrono::microseconds period_;
    // The run loop's turns as each of the last blocks began (audio thread only).
    std::vector<int> firedAt_;
};

// The wrapper's rules of time with its host count its own clock (the test
// holds it: SeamedBundle), never the machine's, so each comes at the exact
// step of that clock where the rule says, however long the machine takes
// between: the host hears that its project changed at most once per 100 ms
// of it (the notice kept back goes at the first turn once due); a learned
// controller's gesture ends at the first turn once its parameter has rested
// kGestureRest, not a nanosecond before; and a block that comes once the
// run loop has given no turn for kNoTurnFor gives the host's copy the move
// itself, with the move a block before it held for the turn (none begins a
// gesture), where a nanosecond less keeps the move for the turn.
TEST(Vst3ProjectHost, TheWrappersRulesOfTimeCountItsOwnClock) {
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    FreshHome fresh;
    Vst3Module module(SeamedBundle());
    std::thread([&] {
        xj3seam::HeldClock clock;
        ProjectInstance host(module, RunLoopFrom::kContext);
        ASSERT_TRUE(host.Ready());
        ASSERT_FALSE(host.LinkToneToCc1().empty()) << host.State();
        const auto tone = static_cast<ParamID>(host.Find(u"Tone"));
        host.watched = static_cast<int>(tone);
        // A block on an audio thread, controller 1 at `cc` (none where negative).
        auto block = [&](int cc) {
            ParamChanges carries;
            if (cc >= 0) carries.Add(static_cast<ParamID>(host.engineParams + 1), 0, cc / 127.0);
            std::thread([&] { host.connect_and_run(carries); }).join();
        };
        auto heard = [&] {
            std::string kinds;
            for (const ProjectInstance::HeardEdit& e : host.Edits(tone)) kinds += e.kind;
            return kinds;
        };
        auto notices = [&] { return host.notices.Heard().size(); };
        auto reported = [&] {
            std::lock_guard<std::mutex> hold(host.restartMutex);
            return host.watchedReported;
        };
        block(-1);
        host.Turn();
        block(40);
        host.Turn();
        ASSERT_EQ(heard(), "bp") << "the move is no gesture of the plug-in's";
        const size_t noticed = notices();

        // Another move: the project's notice waits for 100 ms of the clock.
        block(41);
        host.Turn();
        EXPECT_EQ(notices(), noticed) << "a notice within 100 ms of the last";
        clock.Advance(milliseconds(100));
        host.Turn();
        EXPECT_EQ(notices(), noticed + 1) << "the notice kept back did not go once due";

        // The rest, counted from the turn that told 41.
        clock.Advance(qvn::kGestureRest - milliseconds(100) - nanoseconds(1));
        host.Turn();
        EXPECT_EQ(heard().back(), 'p') << "the gesture ended before its rest";
        clock.Advance(nanoseconds(1));
        host.Turn();
        EXPECT_EQ(heard().back(), 'e') << "the gesture did not end at its rest";

        // No turn since: a move just within kNoTurnFor is held for the turn,
        // the next one, after it, goes into the block's output changes.
        const std::string before = heard();
        const size_t reportedBefore = reported().size();
        clock.Advance(qvn::kNoTurnFor - nanoseconds(1));
        block(45);
        EXPECT_EQ(reported().size(), reportedBefore) << "a move held for the turn went into the block";
        clock.Advance(nanoseconds(1));
        block(50);
        const std::vector<ParamValue> after = reported();
        ASSERT_EQ(after.size(), reportedBefore + 1) << "the move after the run loop's silence was not reported";
        EXPECT_NEAR(after.back(), 50 / 127.0, 1e-6);
        host.Turn();
        EXPECT_EQ(heard(), before) << "an edit for a move the block reported";
        EXPECT_EQ(host.Faults(), "");
    }).join();
}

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
    const std::string shortDecay = ShortDecay(linked);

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
// Ardour-like host with all of Ardour's roads (its echoes, its write-backs
// inside performEdit, at the touch and every 40 ms, its skipped cycles), a
// Touch lane on Tone: how each kind of host hears it. Where the host gives
// the plug-in a turn on its run loop
// (from its context from the start; from its handler once it has built the
// plug-in's window, with one createView before any run loop exists, as
// Ardour does), each movement reaches the host's own value as one gesture
// on its interface thread from the plug-in's first timer turn after the
// move (counted in turns, not time): begin, the engine's newest value at
// every turn while it moves (a touched lane records the sweep), and after a
// rest of HostConversation's kGestureRest (300 ms) the value then and the
// end; a pause shorter than the rest stays one gesture, a longer one makes
// two; a state the host loads ends the gesture first. Neither the host's
// echo of an edit nor its write-back steps the engine back from the
// controller's newest value (the engine is read as each block begins, after
// whatever the host's interface thread wrote, and as it ends), nothing else
// is edited, and the host's value, its copy and the engine agree after the
// rest. (A program change moves no value of this engine: it sets only the
// program number the scripts could read, so its row checks only that it
// brings no edit and breaks no gesture.) Without a run loop (Ardour
// 7.3 before its window was opened), while rendering offline (an export
// would write the lanes) and for the host's own automation, no edit comes:
// the blocks give the copy each move. All of it holds where the host's
// interface thread is held up between reading its copy and writing it back
// (the blocks meanwhile report newer values). The rest and the run loop's
// silence count the blocks on the wrapper's clock (BlockClock): a slow
// interface thread (the window painting under a sanitizer) holds the blocks
// up, and no gesture ends nor stays open, nor does any move miss its edit,
// by how fast the machine runs.
TEST(Vst3ProjectHost, ALearnedControllersMovementsReachTheHostsOwnValueAsGestures) {
    using std::chrono::milliseconds;
    using Clock = ProjectInstance::Clock;
    ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
    FreshHome fresh;
    Vst3Module module(SeamedBundle());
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
        std::chrono::milliseconds held{0};  // Roads::heldBeforeWriteBack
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
        {.what = "a program change (which moves no value), and a state the host loads, during the sweep",
         .gestures = 2,
         .block = [](ProjectInstance& h, int b, ParamChanges& c) {
             if (b == 20) c.Add(static_cast<ParamID>(h.engineParams + 2080), 0, 5.0 / 128.0);
         },
         .at = 40,
         .act = [](ProjectInstance& h, std::unique_ptr<EditorWindow>&, const std::string& linked) {
             h.SetState(ShortDecay(linked));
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
         .block = [](ProjectInstance& h, int b, ParamChanges&) {
             h.AutomationPoint(static_cast<ParamID>(h.watched), (b % 40) / 50.0);
         }},
        {.what = "offline blocks", .gestures = 0, .mode = kOffline},
        {.what = "the interface thread held up 40 ms before each write-back",
         .held = milliseconds(40)},
        {.what = "no run loop, the interface thread held up 40 ms before each write-back",
         .runLoop = RunLoopFrom::kHandlerOnceAWindowIsBuilt,
         .gestures = 0,
         .held = milliseconds(40)},
        {.what = "offline blocks, the interface thread held up 40 ms before each write-back",
         .gestures = 0,
         .mode = kOffline,
         .held = milliseconds(40)},
    };
    for (const Case& c : cases) std::thread([&] {
        SCOPED_TRACE(c.what);
        ProjectInstance host(module, c.runLoop);
        ASSERT_TRUE(host.Ready());
        const std::string linked = host.LinkToneToCc1();
        ASSERT_FALSE(linked.empty()) << host.State();
        const auto tone = static_cast<ParamID>(host.Find(u"Tone"));
        host.watched = static_cast<int>(tone);
        host.SetLane(LaneMode::kTouch);
        host.roads.windowMapped = true;
        host.roads.heldBeforeWriteBack = c.held;
        // The host asks for a view once before any run loop exists, to learn
        // that the plug-in has an editor.
        if (IPlugView* probe = host.controller->createView(ViewType::kEditor)) probe->release();
        std::unique_ptr<EditorWindow> window;
        if (c.window) {
            window = std::make_unique<EditorWindow>(host);
            ASSERT_TRUE(window->Open());
            // The controller moves once the window is up, as a musician's does.
            ASSERT_TRUE(window->WaitUntilPainted());
        }
        // Where the host offers a run loop, the blocks wait for its turns.
        const bool turns = c.runLoop != RunLoopFrom::kHandlerOnceAWindowIsBuilt || c.window;
        BlockClock clock(turns ? &host.runLoop : nullptr);
        host.Process();
        host.Turn();
        ASSERT_TRUE(host.Edits(tone).empty());

        // The controller's last value that reached the engine (a skipped
        // cycle's never does), and the blocks that found the engine elsewhere
        // as they began or ended.
        std::atomic<int> rendered{0}, stepBacks{0}, lastMove{kNoMove};
        Clock::time_point firstMove{};
        auto steppedBack = [&] {
            return c.stepBacksChecked && lastMove != kNoMove &&
                   std::fabs(host.controller->getParamNormalized(tone) - lastMove / 127.0) > 1e-6;
        };
        RealtimeAudio audio(c.blocks, [&](int b) {
            clock.BlockBegins(b);
            ParamChanges carries;
            const int cc = c.controller(b);
            if (cc != kNoMove) carries.Add(static_cast<ParamID>(host.engineParams + 1), 0, cc / 127.0);
            if (c.block) c.block(host, b, carries);
            if (steppedBack()) ++stepBacks;
            if (!host.connect_and_run(carries, c.mode).skipped && cc != kNoMove) {
                if (lastMove == kNoMove) firstMove = Clock::now();
                lastMove = cc;
            }
            if (steppedBack()) ++stepBacks;
            rendered = b + 1;
        });
        bool acted = false;
        // The timer's turns that began once a block had taken the first
        // move, up to the one that told it: the first edit's lateness in
        // turns, as fast or slow as the machine turns.
        int turnsToFirstEdit = 0;
        bool edited = false;
        auto tick = [&] {
            const bool moved = lastMove != kNoMove;
            const int fired = host.runLoop.Fired();
            host.GuiTick();
            if (moved && !edited) {
                turnsToFirstEdit += host.runLoop.Fired() - fired;
                edited = !host.Edits(tone).empty();
            }
        };
        while (audio.Running()) {
            tick();
            // Once the block has rendered and the gesture the act meets has
            // begun (a slow machine's first turn may come late).
            if (c.act && !acted && rendered > c.at && edited) {
                c.act(host, window, linked);
                acted = true;
            }
            Nap();
        }
        audio.Join();
        const auto lastBlock = audio.LastBlock();
        // The rest, and a while after it (less than the run loop's silence).
        clock.Advance(milliseconds(500));
        static_assert(milliseconds(500) > qvn::kGestureRest && milliseconds(500) < qvn::kNoTurnFor);
        WaitUntil("the plug-in's gestures have ended", [&] {
            const std::vector<Gesture> g = Gestures(host.Edits(tone));
            return Clock::now() - lastBlock > milliseconds(500) &&
                   std::all_of(g.begin(), g.end(), [](const Gesture& x) { return x.ended; });
        }, [&] {
            tick();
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
            EXPECT_GE(host.recorded.size(), 2u) << "the touched lane did not record the sweep";
        }
        if (!gestures.empty()) {
            // The turn after the move's block tells it; one more where the
            // interface thread was held so long that no turn was expected
            // as that block took its move (the next block's move waits).
            EXPECT_LE(turnsToFirstEdit, 2) << "the first edit came late";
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

// A learned controller (CC 1 on Tone) swept for 2 s, then resting 0.5 s, in
// the Ardour-like host whose restart holds the plug-in's process lock for
// 5 ms while it reads every value again (Ardour walks some 2,110 values and
// redraws) and whose cycles skip whole when they find it held. Where the host
// gives the plug-in a run loop, each move reaches the host as the plug-in's
// own edit and no restart comes for it: none at all in the sweep, and no
// cycle is skipped; a state the host loads mid-sweep, whose values no edit
// told, brings none where the host reads every value inside its own state
// load (Ardour, as the controller takes the component's state) and exactly
// one where it does not. A host that gives turns (edit-controller calls
// every 20 ms) but no run loop still hears restarts, and there they do
// skip cycles (which shows that a restart here would).
TEST(Vst3ProjectHost, ALearnedMoveToldByAnEditBringsNoRestart) {
    using std::chrono::milliseconds;
    FreshHome fresh;
    Vst3Module module(BuiltBundle());
    struct Row {
        const char* what;
        RunLoopFrom runLoop;
        int stateAt = -1;    // the host loads a state once this block has rendered
        int restarts = 0;    // exactly; -1: at least two
        bool calls = false;  // the host's interface thread reads a value every 20 ms
        bool readsAfterState = true;  // Roads::readsValuesAfterAState
    };
    const Row rows[] = {
        {"a run loop from the host context", RunLoopFrom::kContext},
        {"a run loop from the handler", RunLoopFrom::kHandler},
        {"a run loop, a state loaded 1 s into the sweep", RunLoopFrom::kContext, 86, 0},
        {"a run loop, a state loaded 1 s into the sweep by a host that reads no value after it",
         RunLoopFrom::kContext, 86, 1, false, false},
        {"no run loop, the host's calls every 20 ms", RunLoopFrom::kNone, -1, -1, true},
    };
    constexpr int kSweep = 172, kBlocks = kSweep + 43;
    for (const Row& row : rows) std::thread([&] {
        SCOPED_TRACE(row.what);
        ProjectInstance host(module, row.runLoop);
        ASSERT_TRUE(host.Ready());
        const std::string linked = host.LinkToneToCc1();
        ASSERT_FALSE(linked.empty()) << host.State();
        const std::string shortDecay = ShortDecay(linked);
        host.watched = host.Find(u"Tone");
        host.roads.windowMapped = true;
        host.roads.readsValuesAfterAState = row.readsAfterState;
        for (int i = 0; i < 3; ++i) {
            host.Process();
            host.Turn();
        }
        {
            std::lock_guard<std::mutex> hold(host.restartMutex);
            host.restarts.clear();
            host.restartTakes = milliseconds(5);
        }
        host.skipped = 0;
        std::atomic<int> rendered{0};
        RealtimeAudio audio(kBlocks, [&](int b) {
            ParamChanges carries;
            if (b < kSweep)
                carries.Add(static_cast<ParamID>(host.engineParams + 1), 0, (20 + (b < 100 ? b : 198 - b)) / 127.0);
            host.connect_and_run(carries);
            rendered = b + 1;
        });
        bool loaded = false;
        auto lastCall = ProjectInstance::Clock::now();
        while (audio.Running()) {
            host.GuiTick();
            if (row.calls && ProjectInstance::Clock::now() - lastCall >= milliseconds(20)) {
                lastCall = ProjectInstance::Clock::now();
                host.controller->getParamNormalized(0);
            }
            if (row.stateAt >= 0 && !loaded && rendered > row.stateAt) {
                host.SetState(shortDecay);
                loaded = true;
            }
            Nap();
        }
        audio.Join();
        size_t restarts = 0;
        {
            std::lock_guard<std::mutex> hold(host.restartMutex);
            restarts = host.restarts.size();
        }
        const int skipped = host.skipped.load();
        RecordProperty("restarts", static_cast<int>(restarts));
        RecordProperty("skipped_cycles", skipped);
        std::printf("[ figures  ] %s: %zu restarts, %d skipped cycles in %d blocks\n", row.what, restarts, skipped,
                    kBlocks);
        if (row.restarts >= 0) {
            EXPECT_EQ(restarts, static_cast<size_t>(row.restarts));
            EXPECT_LE(skipped, row.restarts) << "cycles skipped";
        } else {
            EXPECT_GE(restarts, 2u);
            EXPECT_GT(skipped, 0) << "no restart held the process lock while a cycle came";
        }
        EXPECT_EQ(host.offThread.load(), 0);
        EXPECT_EQ(host.Faults(), "");
    }).join();
}

// A state the host loads right after its window gave the plug-in a run
// loop (Ardour 7.3 and 8.0-8.6 offer one only then), setting Tone to
// 0.0625 (and holding no link), comes to the host through the restart,
// never as the plug-in's own edit: also when a learned controller moved
// Tone while there was no run loop (those moves went out in the blocks),
// which must not leave the next change of Tone, whatever made it, taken for
// a learned one.
TEST(Vst3ProjectHost, AStateLoadedOnceARunLoopAppearsIsNoEditOfThePlugins) {
    FreshHome fresh;
    Vst3Module module(BuiltBundle());
    for (const bool learnedMoveBefore : {true, false}) std::thread([&] {
        SCOPED_TRACE(learnedMoveBefore ? "after a learned move made with no run loop" : "with no learned move before");
        ProjectInstance host(module, RunLoopFrom::kHandlerOnceAWindowIsBuilt);
        ASSERT_TRUE(host.Ready());
        const std::string linked = host.LinkToneToCc1();
        ASSERT_FALSE(linked.empty()) << host.State();
        const auto tone = static_cast<ParamID>(host.Find(u"Tone"));
        host.Process();
        host.Turn();
        if (learnedMoveBefore) {
            ParamChanges moved;
            moved.Add(static_cast<ParamID>(host.engineParams + 1), 0, 100 / 127.0);
            host.Process(&moved);
            host.Process();
            host.Turn();
            ASSERT_NEAR(host.controller->getParamNormalized(tone), 100 / 127.0, 1e-6);
        }
        // The host builds the plug-in's window: its handler now offers the run loop.
        host.windowBuilt = true;
        IPlugView* view = host.controller->createView(ViewType::kEditor);
        ASSERT_FALSE(host.runLoop.timers.empty()) << "the plug-in found no run loop";
        // A state of the sound without the link (with it, the engine would
        // play the controller's remembered position back into Tone after the
        // load: a learned move indeed).
        std::string unlinked = linked;
        unlinked.erase(unlinked.find("\nmidi_link tone 1"), 17);
        host.SetState(WithValue(unlinked, "tone", "0.0625"));
        // Blocks and turns for longer than a gesture's rest.
        const auto end = ProjectInstance::Clock::now() + std::chrono::milliseconds(600);
        while (ProjectInstance::Clock::now() < end) {
            host.Process();
            host.GuiTick();
            std::this_thread::sleep_for(RealtimeAudio::kBlockPeriod);
        }
        EXPECT_NEAR(host.controller->getParamNormalized(tone), 0.0625, 1e-6) << "the state did not set Tone";
        std::string heard;
        for (const ProjectInstance::HeardEdit& e : host.AllEdits())
            heard += std::string(1, e.kind) + " " + std::to_string(e.id) + " " + std::to_string(e.value) + "; ";
        EXPECT_EQ(heard, "") << "the host heard edits of the plug-in's own";
        {
            std::lock_guard<std::mutex> hold(host.restartMutex);
            EXPECT_NEAR(host.values[tone], 0.0625, 1e-6) << "the host's copy missed the state's value";
        }
        if (view) view->release();
        EXPECT_EQ(host.Faults(), "");
    }).join();
}

// A preset the host loads from its own menu just after a learned sweep of
// Tone (the state holds no link, and another Tone): a block reports the
// loaded value into the host's copy, and the host's window writes that copy
// back, equal to the engine's value, before its run loop turns. The host's
// own value of Tone (its control: what it shows, what its lanes record and
// what it saves) follows the preset all the same, as the host reads every
// value inside its state load once the controller took the component's
// state.
TEST(Vst3ProjectHost, AStateTheHostLoadsAfterALearnedSweepReachesItsOwnValue) {
    FreshHome fresh;
    Vst3Module module(BuiltBundle());
    std::thread([&] {
        ProjectInstance host(module, RunLoopFrom::kContext);
        ASSERT_TRUE(host.Ready());
        const std::string linked = host.LinkToneToCc1();
        ASSERT_FALSE(linked.empty()) << host.State();
        const auto tone = static_cast<ParamID>(host.Find(u"Tone"));
        host.watched = static_cast<int>(tone);
        host.SetLane(LaneMode::kTouch);
        host.roads.windowMapped = true;
        host.Process();
        host.Turn();
        for (int b = 0; b < 20; ++b) {
            ParamChanges moved;
            moved.Add(static_cast<ParamID>(host.engineParams + 1), 0, (80 + b) / 127.0);
            host.Process(&moved);
            host.Turn();
        }
        // The knob rests until its gesture has ended.
        WaitUntil("the sweep's gesture has ended", [&] {
            const std::vector<Gesture> g = Gestures(host.Edits(tone));
            return g.size() == 1 && g.back().ended;
        }, [&] {
            host.Process();
            host.Turn();
            std::this_thread::sleep_for(RealtimeAudio::kBlockPeriod);
        });
        host.Process();
        {
            std::lock_guard<std::mutex> hold(host.restartMutex);
            ASSERT_NEAR(host.own[tone], 99 / 127.0, 1e-6) << "the sweep's gesture did not reach the host";
        }
        std::string preset = linked;
        preset.erase(preset.find("\nmidi_link tone 1"), 17);
        host.SetState(WithValue(preset, "tone", "0.236"));
        host.Process();
        host.get_parameter(tone);
        for (int i = 0; i < 10; ++i) {
            host.Process();
            host.Turn();
        }
        const ParamValue engine = host.controller->getParamNormalized(tone);
        EXPECT_NEAR(engine, 0.236, 1e-6) << "the preset did not set Tone";
        std::lock_guard<std::mutex> hold(host.restartMutex);
        EXPECT_NEAR(host.values[tone], engine, 1e-6) << "the host's copy missed the preset";
        EXPECT_NEAR(host.own[tone], engine, 1e-6) << "the host's own value stayed at the sweep";
        EXPECT_EQ(host.Faults(), "");
    }).join();
}

// A host that offers a run loop that never gives the plug-in a turn: one
// that runs its realtime blocks from that loop's own thread (a simple host),
// or whose timer never fires. No edit can come, so the blocks' output
// changes carry a learned sweep (by the second block after each move, and at
// once after a second with no turn): the host's copy ends where the engine
// is, with no edit, and no restart during the sweep.
TEST(Vst3ProjectHost, AHostWhoseRunLoopGivesNoTurnStillKeepsALearnedMove) {
    FreshHome fresh;
    Vst3Module module(BuiltBundle());
    for (const bool rendersOnItsLoop : {true, false}) std::thread([&] {
        const char* what = rendersOnItsLoop ? "the host renders on its run loop's thread" : "a timer that never fires";
        SCOPED_TRACE(what);
        ProjectInstance host(module, RunLoopFrom::kContext);
        ASSERT_TRUE(host.Ready());
        ASSERT_FALSE(host.LinkToneToCc1().empty()) << host.State();
        const auto tone = static_cast<ParamID>(host.Find(u"Tone"));
        ASSERT_FALSE(host.runLoop.timers.empty()) << "the plug-in found no run loop";
        host.watched = static_cast<int>(tone);
        {
            std::lock_guard<std::mutex> hold(host.restartMutex);
            host.restarts.clear();  // the linked state's
        }
        RealtimeAudio audio(130, [&](int b) {
            ParamChanges carries;
            carries.Add(static_cast<ParamID>(host.engineParams + 1), 0, (b % 100 + 20) / 127.0);
            host.connect_and_run(carries);
            // The host's loop turns where it renders: no turn of the plug-in's.
            if (rendersOnItsLoop) host.runLoop.Turn();
        });
        audio.Join();
        ParamValue copy = 0.0;
        int reported = 0;
        size_t restarts = 0;
        {
            std::lock_guard<std::mutex> hold(host.restartMutex);
            copy = host.values[tone];
            reported = static_cast<int>(host.watchedReported.size());
            restarts = host.restarts.size();
        }
        // Read after the rest: a call of the host's (a turn, with no run
        // loop's thread known) may restart for what no edit told.
        const ParamValue engine = host.controller->getParamNormalized(tone);
        std::printf("[ figures  ] %s: the host's copy of Tone %.4f, the engine's %.4f, %d output changes, %zu edits\n",
                    what, copy, engine, reported, host.AllEdits().size());
        EXPECT_FLOAT_EQ(static_cast<float>(copy), static_cast<float>(engine)) << "the host's copy missed the move";
        EXPECT_GT(reported, 100) << "the blocks held the moves back for a turn that never came";
        EXPECT_TRUE(host.AllEdits().empty());
        EXPECT_EQ(restarts, 0u) << "restarts during the sweep";
        EXPECT_EQ(host.Faults(), "");
    }).join();
}

// ---- the host's answers ------------------------------------------------------------------

// The shapes of the answers test: what a learned controller (CC 1 on Volume)
// and the host do, three movements each.
enum class Shape {
    // The controller moves 0.3 s (a step per block), rests restMs after its
    // last move, moves one step and rests 1 s: the host's answers of the
    // previous gesture's end (the write-back of its copy, the read-back as
    // the touch begins) come after the step.
    kResume,
    // A Touch lane whose line is at a value the gesture told (the controller
    // passes through it, dwelling there 90 ms, and stops 2 steps beyond):
    // after the gesture the lane returns to its line.
    kTouchLine,
    // The user sets the host's generic slider 100 ms after the controller's
    // last move (its gesture still open), or 150 ms after the gesture's end,
    // to a value the gesture told (or to one never told).
    kSlider,
    // The host's automation sends, once, a value the controller passed
    // through (dwelling there, so an edit told it) 40 ms before, in the
    // first block after the controller's last move.
    kAutomation,
    // No run loop at all: the blocks report each move; a lane sends, once, a
    // value the blocks reported 3 blocks before.
    kReportedLane,
};

struct AnswerRow {
    const char* name;
    Shape shape;
    int frames = 512;
    int restMs = 0;  // kResume
    LaneMode lane = LaneMode::kManual;
    bool everyCycle = false;  // the Touch line is sent every cycle (Ardour's lanes) or once
    bool windowMapped = true;
    bool skipsACycle = false;  // one cycle skipped after each gesture
    bool writeBackInPerformEdit = true;
    bool told = true;     // kSlider: the value was told by an edit
    int afterEndMs = -1;  // kSlider: set this long after the gesture's end (-1: during it)
    int heldMs = 0;       // Roads::heldBeforeWriteBack
    bool echoesLate = false;  // Roads::echoesACycleLate
};

void PrintTo(const AnswerRow& row, std::ostream* os) { *os << row.name << ", " << row.frames << " frames"; }

class Vst3HostAnswers : public testing::TestWithParam<AnswerRow> {};

// Ardour's roads of answering what the plug-in told it (its echo of each
// edit, its write-backs inside performEdit, as a touch begins and, while
// the window is mapped, every 40 ms, with the copy as it is then; one point
// per offset; lanes at offset = block length; skipped cycles) meet a learned
// controller on Volume, blocks paced in real time (the plug-in's gesture
// rest is wall-clock). The engine is read as every block begins (after what
// the host's interface thread wrote) and as it ends, in every block where the
// controller does not move: it must hold the controller's last value, or the
// host's own value the host sent after it (a lane, the slider, its
// automation), never an answer the engine has moved past (a step-back);
// every value of the host's own that a block carries must reach the engine
// (none dropped), and so must every one the host writes back (none refused,
// but one equal to the value the plug-in told last, which the host cannot
// tell from an answer, and one the host held before a learned step that
// began a gesture of the plug-in's, until that gesture's first edit and the
// two blocks after it). The host makes no restart take long; the figures
// (step-backs, values dropped and refused, restarts, skipped cycles) are
// recorded and printed.
TEST_P(Vst3HostAnswers, NoAnswerStepsTheEngineBackAndNoHostValueIsDropped) {
    using std::chrono::milliseconds;
    using Clock = ProjectInstance::Clock;
    const AnswerRow& row = GetParam();
    FreshHome fresh;
    Vst3Module module(BuiltBundle());
    std::thread([&] {
        const RunLoopFrom runLoop = row.shape == Shape::kReportedLane ? RunLoopFrom::kNone : RunLoopFrom::kContext;
        ProjectInstance host(module, runLoop, row.frames);
        ASSERT_TRUE(host.Ready());
        ASSERT_FALSE(host.LinkToCc1("volume").empty()) << host.State();
        const auto volume = static_cast<ParamID>(host.Find(u"Volume"));
        host.watched = static_cast<int>(volume);
        host.roads.windowMapped = row.windowMapped && runLoop != RunLoopFrom::kNone;
        host.roads.skipsACycleAfterAGesture = row.skipsACycle;
        host.roads.writeBackInPerformEdit = row.writeBackInPerformEdit;
        host.roads.heldBeforeWriteBack = milliseconds(row.heldMs);
        host.roads.echoesACycleLate = row.echoesLate;
        const double periodMs = RealtimeAudio::PeriodOf(row.frames).count() / 1000.0;
        auto blocks = [&](double ms) { return std::max(1, static_cast<int>(std::ceil(ms / periodMs - 1e-9))); };

        // The plan: the controller's value in each block (-1: no move), the
        // host's automation point, the slider's value once a block has
        // rendered, and the values the row needs told or reported.
        struct Block {
            int cc = -1;
            double automation = -1.0;
            double slider = -1.0;  // set by the interface thread after this block has rendered
            double dwellTold = -1.0;  // the last block of a dwell: the next waits until an edit told this value
        };
        std::vector<Block> plan(static_cast<size_t>(blocks(100)));  // a lead-in
        std::vector<double> mustBeTold, mustBeReported;
        auto rest = [&](double ms) { plan.resize(plan.size() + blocks(ms)); };
        // The controller dwells at `dwellAt` 90 ms, and on until a turn
        // told it however slowly the interface thread turns: what the row
        // checks needs the edit.
        auto ramp = [&](int from, int to, int dwellAt) {
            for (int v = from; v <= to; ++v) {
                for (int i = 0; i < (v == dwellAt ? blocks(90) : 1); ++i) plan.push_back({.cc = v});
                if (v == dwellAt) plan.back().dwellTold = v / 127.0;
            }
        };
        const double kLine = 64 / 127.0;
        // Only the Touch line's lane holds points.
        host.SetLane(row.lane, row.shape == Shape::kTouchLine ? std::optional<ParamValue>(kLine) : std::nullopt,
                     row.everyCycle);
        const std::chrono::milliseconds tick = host.runLoop.Interval();
        for (int m = 0; m < 3; ++m) {
            const int base = 20 + 35 * m;
            switch (row.shape) {
                case Shape::kResume: {
                    const size_t start = plan.size();
                    const int moves = blocks(300);
                    // Up and down 26 steps, a step per block (small blocks
                    // make more steps than the controller's range holds).
                    auto step = [&](int i) { return base + (i % 52 < 26 ? i % 52 : 52 - i % 52); };
                    for (int i = 0; i < moves; ++i) plan.push_back({.cc = step(i)});
                    rest(row.restMs - periodMs);
                    plan.push_back({.cc = step(moves)});
                    rest(1000);
                    // Where the rest ends against the plug-in's timer decides
                    // whether the step comes after the gesture's end: each
                    // movement meets it a third of the timer's interval
                    // later than the one before (the host's timers keep
                    // their grid).
                    if (tick.count() > 0 && periodMs < tick.count())
                        for (int extra = 0; extra < 3; ++extra) {
                            const double phase = std::fmod((plan.size() - start) * periodMs, tick.count());
                            if (std::fabs(phase - tick.count() / 3.0) <= periodMs / 2) break;
                            plan.emplace_back();
                        }
                    break;
                }
                case Shape::kTouchLine:
                    ramp(62, 66, 64);
                    mustBeTold.push_back(kLine);
                    rest(1000);
                    break;
                case Shape::kSlider: {
                    ramp(base, base + 6, base + 3);
                    const double x = (row.told ? base + 3 : base + 20) / 127.0;
                    if (row.told) mustBeTold.push_back(x);
                    // Set 100 ms after the block of the last move has
                    // rendered (at 8,192 frames the next cycle still comes
                    // within the gesture), or some time after its end.
                    plan.back().slider = x;
                    rest(1000);
                    break;
                }
                case Shape::kAutomation: {
                    ramp(base, base + 4, base + 2);
                    mustBeTold.push_back((base + 2) / 127.0);
                    // 40 ms after the last block at A, after the controller's last move.
                    const int lastAtA = static_cast<int>(plan.size()) - 3;
                    const int pointAt = std::max(lastAtA + blocks(40), static_cast<int>(plan.size()));
                    plan.resize(static_cast<size_t>(pointAt) + 1);
                    plan.back().automation = (base + 2) / 127.0;
                    rest(600);
                    break;
                }
                case Shape::kReportedLane: {
                    ramp(base, base + 2, -1);
                    mustBeReported.push_back((base + 1) / 127.0);
                    rest(2 * periodMs);
                    plan.push_back({.automation = (base + 1) / 127.0});
                    rest(300);
                    break;
                }
            }
        }

        host.Process();
        host.Turn();
        std::atomic<int> rendered{0}, stepBacks{0}, dropped{0}, ownSent{0};
        // What the engine must hold once the block ends.
        std::atomic<double> expected{host.controller->getParamNormalized(volume)};
        auto near = [](double a, double b) { return std::fabs(a - b) < 1e-6; };
        auto told = [&](double v) {
            const std::vector<ProjectInstance::HeardEdit> heard = host.Edits(volume);
            return std::any_of(heard.begin(), heard.end(), [&](const auto& e) { return e.kind == 'p' && near(e.value, v); });
        };
        const std::thread::id interfaceThread = std::this_thread::get_id();
        RealtimeAudio audio(static_cast<int>(plan.size()), [&](int b) {
            const Block& step = plan[static_cast<size_t>(b)];
            ParamChanges carries;
            if (step.cc >= 0) {
                carries.Add(static_cast<ParamID>(host.engineParams + 1), 0, step.cc / 127.0);
                host.LearnedStep();
            }
            if (step.automation >= 0.0) host.AutomationPoint(volume, step.automation);
            // A value of the host's own that its interface thread wrote back
            // (a lane's, the slider's) may reach the engine that way first:
            // read after the engine, it is known if the engine holds it.
            const double before = host.controller->getParamNormalized(volume);
            const double ownBefore = host.ownWrittenBack;
            const ProjectInstance::Cycle cycle = host.connect_and_run(carries);
            const double after = host.controller->getParamNormalized(volume);
            const double ownAfter = host.ownWrittenBack;
            const double was = expected;
            // A value of the host's own this cycle carried.
            const bool hostsOwn = !cycle.skipped && cycle.sent && cycle.own;
            if (!cycle.skipped && step.cc >= 0) {
                expected = step.cc / 127.0;
            } else if (hostsOwn) {
                expected = cycle.value;
                ++ownSent;
            } else if (near(after, ownAfter)) {
                expected = after;
            }
            if (step.dwellTold >= 0.0) {
                (void)xj3test::WaitUntil("an edit told the dwell's value", [&] { return told(step.dwellTold); },
                                         ShortNap, kNoWaitBeyond);
            }
            rendered = b + 1;
            if (step.cc >= 0) return;  // the controller moves: not a rest
            bool off = !near(before, was) && !near(before, ownBefore);
            if (!near(after, expected) && !near(after, ownAfter)) {
                if (hostsOwn) ++dropped;
                else off = true;
            }
            if (off) ++stepBacks;
        }, row.frames);
        // The interface thread: the host's timers, and the user's slider.
        size_t nextSlider = 0;
        std::vector<std::pair<double, Clock::time_point>> sliderSet;
        constexpr Clock::time_point kNotYet = Clock::time_point::max();
        Clock::time_point watchedFrom = kNotYet, sliderDue = kNotYet;
        while (audio.Running()) {
            host.GuiTick();
            while (nextSlider < plan.size() && plan[nextSlider].slider < 0.0) ++nextSlider;
            if (nextSlider < plan.size() && rendered > static_cast<int>(nextSlider)) {
                const Block& s = plan[nextSlider];
                if (watchedFrom == kNotYet) {
                    watchedFrom = Clock::now();
                    if (row.afterEndMs < 0) sliderDue = watchedFrom + milliseconds(100);
                }
                if (row.afterEndMs >= 0 && sliderDue == kNotYet) {
                    // Some time after the end of this movement's gesture.
                    const std::vector<ProjectInstance::HeardEdit> heard = host.Edits(volume);
                    if (!heard.empty() && heard.back().kind == 'e' && heard.back().at >= watchedFrom)
                        sliderDue = heard.back().at + milliseconds(row.afterEndMs);
                }
                if (Clock::now() >= sliderDue) {
                    sliderSet.push_back({s.slider, Clock::now()});
                    host.actually_set_value(volume, s.slider);
                    watchedFrom = sliderDue = kNotYet;
                    ++nextSlider;
                }
            }
            Nap();
        }
        audio.Join();

        const std::vector<ProjectInstance::HeardEdit> edits = host.Edits(volume);
        for (const double v : mustBeTold)
            EXPECT_TRUE(std::any_of(edits.begin(), edits.end(),
                                    [&](const auto& e) { return e.kind == 'p' && near(e.value, v); }))
                << "no edit told " << v * 127 << "/127: the row checks nothing";
        for (const auto& [x, at] : sliderSet)
            if (!row.told) {
                EXPECT_FALSE(std::any_of(edits.begin(), edits.end(), [&](const auto& e) {
                    return e.kind == 'p' && near(e.value, x) && e.at < at;
                })) << "an edit told " << x * 127 << "/127 before the slider set it";
            }
        for (const auto& e : edits) EXPECT_EQ(e.thread, interfaceThread) << "an edit off the host's interface thread";
        {
            std::lock_guard<std::mutex> hold(host.restartMutex);
            for (const double v : mustBeReported)
                EXPECT_TRUE(std::any_of(host.watchedReported.begin(), host.watchedReported.end(),
                                        [&](double r) { return near(r, v); }))
                    << "no block reported " << v * 127 << "/127: the row checks nothing";
        }
        if (row.shape == Shape::kSlider) {
            EXPECT_EQ(sliderSet.size(), 3u) << "the slider was set fewer times than the controller moved";
        } else if (row.shape != Shape::kResume) {
            EXPECT_GE(ownSent.load(), 3) << "the host sent fewer values of its own than movements";
        }
        size_t restarts = 0;
        {
            std::lock_guard<std::mutex> hold(host.restartMutex);
            restarts = host.restarts.size();
        }
        const int refused = host.ownRefused.load();
        RecordProperty("step_backs", stepBacks.load());
        RecordProperty("host_values_dropped", dropped.load());
        RecordProperty("host_values_sent", ownSent.load());
        RecordProperty("host_write_backs_refused", refused);
        RecordProperty("restarts", static_cast<int>(restarts));
        RecordProperty("skipped_cycles", host.skipped.load());
        std::printf("[ figures  ] %s, %d frames: %d step-backs in %zu blocks; %d of %d host values dropped, "
                    "%d write-backs of the host's own values refused; %zu restarts, %d skipped cycles\n",
                    row.name, row.frames, stepBacks.load(), plan.size(), dropped.load(), ownSent.load(), refused,
                    restarts, host.skipped.load());
        EXPECT_EQ(stepBacks.load(), 0) << "blocks of a rest that found the engine stepped back";
        EXPECT_EQ(dropped.load(), 0) << "values of the host's own that blocks carried and the engine did not take";
        EXPECT_EQ(refused, 0) << "write-backs of the host's own values the engine did not take";
        EXPECT_EQ(host.offThread.load(), 0);
        EXPECT_EQ(host.Faults(), "");
    }).join();
}

// A learned sweep (CC 1 on Tone, a step every block for 0.3 s) at 64, 512
// and 2,048 frames, in the Ardour-like host. Where the host's run loop turns
// (every 30 ms, the plug-in's timer), each move reaches the host once, as an
// edit: the blocks leave it out of their output changes, which at small
// blocks would otherwise carry nearly every move beside the edits (each one
// more value the host's copy takes). Where the loop has turned but turns no
// more during the sweep (a busy interface thread), the blocks report the
// first move once both two blocks and 60 ms (in frames) have passed since
// it, and every move after it; with no run loop, each move in its own block.
// The blocks count the wrapper's clock (BlockClock), so no verdict hangs on
// how fast the machine runs: where the loop turns, a block waits for a turn
// since the block 30 ms of it before (a host whose interface thread is held
// up holds the blocks up, rather than leaving a move 60 ms without a turn);
// where no turn comes during the sweep, its 300 ms stay within the run
// loop's silence (kNoTurnFor), however long the blocks take.
TEST(Vst3ProjectHost, ALearnedMoveGoesIntoTheBlocksOnlyWhereNoTurnTookItWithin60ms) {
    FreshHome fresh;
    Vst3Module module(SeamedBundle());
    enum class Turns { kEvery30ms, kNoneDuringTheSweep, kNoRunLoop };
    const Turns hosts[] = {Turns::kEvery30ms, Turns::kNoneDuringTheSweep, Turns::kNoRunLoop};
    for (const int32 frames : {64, 512, 2048})
        for (const Turns turns : hosts) std::thread([&] {
            const std::string what = std::to_string(frames) + " frames, " +
                                     (turns == Turns::kEvery30ms            ? "turns every 30 ms"
                                      : turns == Turns::kNoneDuringTheSweep ? "no turn during the sweep"
                                                                            : "no run loop");
            SCOPED_TRACE(what);
            ProjectInstance host(module, turns == Turns::kNoRunLoop ? RunLoopFrom::kNone : RunLoopFrom::kContext,
                                 frames);
            ASSERT_TRUE(host.Ready());
            ASSERT_FALSE(host.LinkToneToCc1().empty()) << host.State();
            const auto tone = static_cast<ParamID>(host.Find(u"Tone"));
            host.watched = static_cast<int>(tone);
            BlockClock clock(turns == Turns::kEvery30ms ? &host.runLoop : nullptr, frames,
                             std::chrono::milliseconds(30));
            host.Process();
            host.Turn();  // the first tick: the loop turns
            const double periodMs = RealtimeAudio::PeriodOf(frames).count() / 1000.0;
            const int moves = static_cast<int>(std::ceil(300 / periodMs));
            static_assert(std::chrono::milliseconds(300) < qvn::kNoTurnFor);
            std::atomic<int> reported{0}, firstReport{-1};
            RealtimeAudio audio(moves, [&](int b) {
                clock.BlockBegins(b);
                ParamChanges carries;
                carries.Add(static_cast<ParamID>(host.engineParams + 1), 0,
                            (40 + (b % 52 < 26 ? b % 52 : 52 - b % 52)) / 127.0);
                size_t before = 0;
                {
                    std::lock_guard<std::mutex> hold(host.restartMutex);
                    before = host.watchedReported.size();
                }
                host.connect_and_run(carries);
                std::lock_guard<std::mutex> hold(host.restartMutex);
                if (host.watchedReported.size() == before) return;
                ++reported;
                if (firstReport < 0) firstReport = b;
            }, frames);
            while (audio.Running()) {
                if (turns == Turns::kEvery30ms) host.GuiTick();
                Nap();
            }
            audio.Join();
            size_t performs = 0;
            for (const ProjectInstance::HeardEdit& e : host.Edits(tone)) performs += e.kind == 'p';
            std::printf("[ figures  ] %s: %d moves, %d reported by the blocks (the first in block %d), %zu edits\n",
                        what.c_str(), moves, reported.load(), firstReport.load(), performs);
            if (turns == Turns::kEvery30ms) {
                EXPECT_GT(performs, 0u) << "no edit told the sweep";
                EXPECT_LE(reported * 10, moves) << "the blocks reported what the turns were to tell";
            } else if (turns == Turns::kNoneDuringTheSweep) {
                ASSERT_GE(firstReport.load(), 0) << "the blocks never reported the sweep";
                // The blocks' frames from the first move's block to the end of the one that reported it.
                const double waitedMs = firstReport * frames * 1000.0 / 44100.0;
                EXPECT_GE(firstReport.load(), 2);
                EXPECT_GE(waitedMs, 60.0) << "reported before a turn could take it";
                if (firstReport > 2) {
                    EXPECT_LT(waitedMs, 60.0 + periodMs) << "reported late";
                }
                EXPECT_EQ(reported.load(), moves - firstReport) << "later moves not reported in their block";
                EXPECT_TRUE(host.Edits(tone).empty());
            } else {
                EXPECT_EQ(firstReport.load(), 0);
                EXPECT_EQ(reported.load(), moves) << "moves not reported in their block";
            }
            EXPECT_EQ(host.Faults(), "");
        }).join();
}

// The rows: each shape at 512, 2,048 and 8,192 frames, the lane's mode
// named; the resume after rests across the window where it steps back (the
// block length rounds them: 2,048 frames last 46 ms, 8,192 frames 186 ms),
// with no lane (nothing read back as the touch begins), with the window not
// mapped (its answers then come only as the touch begins), with a cycle
// skipped after each gesture (a restart held the lock: the echo of the
// gesture's end comes a cycle late) and without the write-back inside
// performEdit (which, where it is, puts the engine's value back right after
// a stale answer: the rows hold without it); controls: the slider at a value
// never told, and 150 ms after the end. Four shapes again with the host's
// interface thread held up 40 ms between reading its copy and writing it
// back: what the blocks tell and take meanwhile (a move reported, a lane's
// or its automation's value) is newer than the copy it writes.
std::vector<AnswerRow> AnswerRows() {
    const AnswerRow atEveryLength[] = {
        {.name = "ResumeAfter305msTouchLane", .shape = Shape::kResume, .restMs = 305, .lane = LaneMode::kTouch},
        {.name = "ResumeAfter340msTouchLaneACycleSkipped",
         .shape = Shape::kResume,
         .restMs = 340,
         .lane = LaneMode::kTouch,
         .skipsACycle = true},
        {.name = "TouchLineSentOnce", .shape = Shape::kTouchLine, .lane = LaneMode::kTouch},
        {.name = "TouchLineSentEveryCycle", .shape = Shape::kTouchLine, .lane = LaneMode::kTouch, .everyCycle = true},
        {.name = "SliderDuringTheGestureManualLane", .shape = Shape::kSlider},
        {.name = "AutomationThroughAToldValuePlayLane", .shape = Shape::kAutomation, .lane = LaneMode::kPlay},
        {.name = "NoRunLoopPlayLaneAtAReportedValue", .shape = Shape::kReportedLane, .lane = LaneMode::kPlay},
    };
    std::vector<AnswerRow> rows;
    for (const int32 frames : {512, 2048, 8192})
        for (AnswerRow row : atEveryLength) {
            row.frames = frames;
            rows.push_back(row);
        }
    const AnswerRow more[] = {
        {.name = "ResumeAfter310msTouchLane", .shape = Shape::kResume, .restMs = 310, .lane = LaneMode::kTouch},
        {.name = "ResumeAfter325msTouchLane", .shape = Shape::kResume, .restMs = 325, .lane = LaneMode::kTouch},
        {.name = "ResumeAfter330msTouchLane", .shape = Shape::kResume, .restMs = 330, .lane = LaneMode::kTouch},
        {.name = "ResumeAfter340msTouchLane", .shape = Shape::kResume, .restMs = 340, .lane = LaneMode::kTouch},
        {.name = "ResumeAfter340msTouchLane",
         .shape = Shape::kResume,
         .frames = 2048,
         .restMs = 340,
         .lane = LaneMode::kTouch},
        {.name = "ResumeAfter340msManualLane", .shape = Shape::kResume, .restMs = 340},
        {.name = "ResumeAfter340msTouchLaneWindowUnmapped",
         .shape = Shape::kResume,
         .restMs = 340,
         .lane = LaneMode::kTouch,
         .windowMapped = false},
        {.name = "ResumeAfter340msTouchLaneNoWriteBackInPerformEdit",
         .shape = Shape::kResume,
         .restMs = 340,
         .lane = LaneMode::kTouch,
         .writeBackInPerformEdit = false},
        {.name = "TouchLineSentEveryCycleACycleSkipped",
         .shape = Shape::kTouchLine,
         .lane = LaneMode::kTouch,
         .everyCycle = true,
         .skipsACycle = true},
        {.name = "SliderNeverToldDuringTheGestureManualLane", .shape = Shape::kSlider, .told = false},
        {.name = "Slider150msAfterTheGestureManualLane", .shape = Shape::kSlider, .afterEndMs = 150},
        {.name = "ResumeAfter340msTouchLaneWindowUnmappedHeld40ms",
         .shape = Shape::kResume,
         .restMs = 340,
         .lane = LaneMode::kTouch,
         .windowMapped = false,
         .heldMs = 40},
        {.name = "TouchLineSentOnceHeld40ms", .shape = Shape::kTouchLine, .lane = LaneMode::kTouch, .heldMs = 40},
        {.name = "SliderDuringTheGestureManualLaneHeld40ms", .shape = Shape::kSlider, .heldMs = 40},
        {.name = "AutomationThroughAToldValuePlayLaneHeld40ms",
         .shape = Shape::kAutomation,
         .lane = LaneMode::kPlay,
         .heldMs = 40},
        // Each edit's echo a cycle late: a turn comes between any two blocks
        // of 2,048 frames, so the echo of what a turn told during the last
        // move reaches the first block of the rest, which the engine has
        // moved past.
        {.name = "ResumeAfter305msTouchLaneEchoesACycleLate",
         .shape = Shape::kResume,
         .frames = 2048,
         .restMs = 305,
         .lane = LaneMode::kTouch,
         .echoesLate = true},
        {.name = "SliderDuringTheGestureManualLaneEchoesACycleLate",
         .shape = Shape::kSlider,
         .frames = 2048,
         .echoesLate = true},
    };
    rows.insert(rows.end(), std::begin(more), std::end(more));
    // At 64 and 128 frames the interface thread held up 40, 100 and 500 ms
    // before each write-back, the window mapped and not: while it is held no
    // turn comes, so after the fallback's 60 ms the blocks report the sweep's
    // move in each block, hundreds of tells the copy it writes back is older
    // than (ToldValues::kRecentKept bounds the hold).
    const AnswerRow heldAtSmallBlocks[] = {
        {.name = "ResumeAfter340msTouchLaneHeld40ms", .shape = Shape::kResume, .restMs = 340, .lane = LaneMode::kTouch,
         .heldMs = 40},
        {.name = "ResumeAfter340msTouchLaneHeld100ms", .shape = Shape::kResume, .restMs = 340,
         .lane = LaneMode::kTouch, .heldMs = 100},
        {.name = "ResumeAfter340msTouchLaneHeld500ms", .shape = Shape::kResume, .restMs = 340,
         .lane = LaneMode::kTouch, .heldMs = 500},
        {.name = "ResumeAfter340msTouchLaneWindowUnmappedHeld40ms", .shape = Shape::kResume, .restMs = 340,
         .lane = LaneMode::kTouch, .windowMapped = false, .heldMs = 40},
        {.name = "ResumeAfter340msTouchLaneWindowUnmappedHeld100ms", .shape = Shape::kResume, .restMs = 340,
         .lane = LaneMode::kTouch, .windowMapped = false, .heldMs = 100},
        {.name = "ResumeAfter340msTouchLaneWindowUnmappedHeld500ms", .shape = Shape::kResume, .restMs = 340,
         .lane = LaneMode::kTouch, .windowMapped = false, .heldMs = 500},
    };
    for (const int32 frames : {64, 128})
        for (AnswerRow row : heldAtSmallBlocks) {
            row.frames = frames;
            rows.push_back(row);
        }
    // The host's own values at 64 frames, held 40 ms (a longer hold leaves
    // no turn within the controller's dwell: nothing told to check).
    const AnswerRow ownAtSmallBlocks[] = {
        {.name = "TouchLineSentEveryCycleHeld40ms", .shape = Shape::kTouchLine, .frames = 64,
         .lane = LaneMode::kTouch, .everyCycle = true, .heldMs = 40},
        {.name = "SliderDuringTheGestureManualLaneHeld40ms", .shape = Shape::kSlider, .frames = 64, .heldMs = 40},
        {.name = "AutomationThroughAToldValuePlayLaneHeld40ms", .shape = Shape::kAutomation, .frames = 64,
         .lane = LaneMode::kPlay, .heldMs = 40},
    };
    rows.insert(rows.end(), std::begin(ownAtSmallBlocks), std::end(ownAtSmallBlocks));
    return rows;
}
// A row's test name: its name and its block length.
constexpr auto kRowName = [](const auto& info) {
    return std::string(info.param.name) + "_" + std::to_string(info.param.frames);
};
INSTANTIATE_TEST_SUITE_P(Rows, Vst3HostAnswers, testing::ValuesIn(AnswerRows()), kRowName);

// One instance with Tone learned to follow controller 1, as the shared
// refresh check drives it: what the host heard is its copy of Tone after
// each restart. The host renders no block during its own state transfer,
// and reads no value after it (its held calls are the only calls some of
// these hosts make).
class Vst3RefreshHost final : public xj3test::RefreshHost {
public:
    Vst3RefreshHost(const Vst3Module& module, RunLoopFrom runLoop, std::chrono::milliseconds restartTakes = {})
        : instance(module, runLoop) {
        instance.roads.readsValuesAfterAState = false;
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
// kinds (see tests/support/refresh_checker.h) that offer no run loop (with
// one the moves come as the plug-in's own edits and no restart comes for
// them: see ALearnedControllersMovementsReachTheHostsOwnValueAsGestures and
// ALearnedMoveToldByAnEditBringsNoRestart). A host whose interface thread
// makes edit-controller calls (every 20 ms) hears restartComponent on that
// thread, at most once per 30 ms, and once more after the last move, when
// its copy takes the last value; it does so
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
    if (RanInAProcessOfItsOwn()) return;  // a bundle of its own with the built engine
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
// release): the teardown does not wait for it (it returns with the notice
// still waiting, none given up after its 10 s), the notice runs
// once the host's loop turns again, and the plug-in's thread then ends, so
// the module unloads. No restart comes off the host's thread.
TEST(Vst3ProjectHost, TheHostsTeardownNeverWaitsForACallOfThePluginsThatWaitsForTheHost) {
    if (RanInAProcessOfItsOwn()) return;  // a bundle of its own with the built engine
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
        EXPECT_TRUE(handler.CallWaits() && handler.unanswered.load() == 0)
            << "the teardown waited " << std::chrono::duration_cast<std::chrono::milliseconds>(teardown).count()
            << " ms for the plug-in's notice";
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
// plug-in (no call of the plug-in's gives up waiting for the host's loop;
// each setActive in fact returns at once), and the project hears of the
// moves.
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
    // A setActive that waited for a call of the plug-in's would wait for
    // this thread's loop: the call would give up after its 10 s.
    EXPECT_EQ(handler.unanswered.load(), 0) << "a setActive waited for a call of the plug-in's";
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

// ---- a learned nudge in a Touch lane ------------------------------------------------------------

// What happens between the step and the turn that begins its gesture.
enum class NudgeExtra {
    kNone,
    // The lane's line moves (a drawn ramp) while it plays.
    kRamp,
    // In a Manual lane, a value of the host's own (its automation) comes
    // with the cycle after the step's, whether or not the turn came before
    // it.
    kHostValue,
};

struct NudgeRow {
    const char* name;
    int frames = 512;
    int afterEndMs = 150;  // the step this long after the first gesture ended; 0: in the first block after it
    int steps = 1;         // the nudge's steps, 30 ms apart
    bool windowMapped = true;
    NudgeExtra extra = NudgeExtra::kNone;
};

void PrintTo(const NudgeRow& row, std::ostream* os) { *os << row.name << ", " << row.frames << " frames"; }

class Vst3TouchNudge : public testing::TestWithParam<NudgeRow> {};

// A learned controller (CC 1 on Volume) in the Ardour-like host with a Touch
// lane over a line (64/127), played every cycle at offset 0 and at the
// block's length while the lane is untouched; a touch begins at beginEdit,
// where the host reads its copy back (written to the plug-in when a block
// re-armed it) and sets its own value to the copy, and ends at endEdit, after
// which the cycle that drains the queued echo of the closing edit leaves the
// copy at the gesture's end value for one cycle. The controller moves 10
// steps, its gesture ends and the lane plays its line again; then, some time
// later, the controller moves again by one to three steps (a nudge). The
// nudge is the player's move: from the block after its controller
// message to its gesture's end the engine holds the controller's newest
// value, the gesture's first edit tells it, the lane records it last, and
// nothing restarts. A value the host sends of its own after the step, or a
// line that moves, is the host's own newer value and wins.
TEST_P(Vst3TouchNudge, ALearnedNudgeIsKeptAndRecorded) {
    using std::chrono::milliseconds;
    using Clock = ProjectInstance::Clock;
    const NudgeRow& row = GetParam();
    FreshHome fresh;
    Vst3Module module(SeamedBundle());
    std::thread([&] {
        ProjectInstance host(module, RunLoopFrom::kContext, row.frames);
        ASSERT_TRUE(host.Ready());
        // The gestures' rest, and the step's time after the first one's end,
        // count the blocks (see BlockClock).
        BlockClock clock(&host.runLoop, row.frames);
        ASSERT_FALSE(host.LinkToCc1("volume").empty()) << host.State();
        const auto volume = static_cast<ParamID>(host.Find(u"Volume"));
        host.watched = static_cast<int>(volume);
        host.roads.windowMapped = row.windowMapped;
        host.roads.touchTakesTheCopy = true;
        host.roads.echoDrainedAfterTheLane = true;
        const double kLine = 64 / 127.0;
        if (row.extra == NudgeExtra::kHostValue) host.SetLane(LaneMode::kManual);
        else host.SetLane(LaneMode::kTouch, kLine, true, row.extra == NudgeExtra::kRamp ? -0.2 / 127.0 : 0.0);
        const double periodMs = RealtimeAudio::PeriodOf(row.frames).count() / 1000.0;
        auto blocks = [&](double ms) { return std::max(1, static_cast<int>(std::ceil(ms / periodMs - 1e-9))); };
        const double kHostValue = 30 / 127.0;
        host.Process();
        host.Turn();

        // Each block: the controller's value (-1: none), the engine's value
        // as the block ended, when it ended, and the plug-in's gestures the
        // host had heard end as its cycle took its values.
        struct Rendered {
            int cc = -1;
            double engine = 0.0;
            Clock::time_point at{};
            int ended = 0;
        };
        // The lead, the steps as they come (one block apart at least, as at
        // 8,192 frames), the first gesture's rest and the time to the nudge,
        // the nudge's steps, and a second for its rest.
        const int count = blocks(100) + (10 + row.steps) * blocks(30) + blocks(400 + row.afterEndMs + 1000) + 4;
        std::vector<Rendered> rendered(static_cast<size_t>(count));
        // The first gesture's end, as the interface thread heard it (the
        // wrapper's clock's count; 0 until then), and the nudge's first block.
        std::atomic<Clock::rep> firstEnded{0};
        host.onEdit = [&](char kind, ParamID id) {
            if (kind == 'e' && static_cast<int>(id) == host.watched && firstEnded == 0)
                firstEnded = clock.Now().time_since_epoch().count();
        };
        std::atomic<int> nudgeBlock{-1}, done{0};
        int nextStep = 0, nextStepAt = 0;
        RealtimeAudio audio(count, [&](int b) {
            clock.BlockBegins(b);
            ParamChanges carries;
            int cc = -1;
            const int lead = blocks(100);
            if (b >= lead && b < lead + 10 * blocks(30) && (b - lead) % blocks(30) == 0) cc = 20 + (b - lead) / blocks(30);
            const Clock::rep ended = firstEnded;
            if (nextStep < row.steps && ended != 0) {
                const Clock::time_point due = Clock::time_point(Clock::duration(ended)) + milliseconds(row.afterEndMs);
                if (nextStep == 0 && clock.Now() >= due) {
                    nudgeBlock = b;
                    nextStepAt = b;
                }
                if (nudgeBlock >= 0 && b == nextStepAt) {
                    cc = 40 + 10 * ++nextStep;
                    nextStepAt = b + blocks(30);
                }
            }
            if (cc >= 0) carries.Add(static_cast<ParamID>(host.engineParams + 1), 0, cc / 127.0);
            if (row.extra == NudgeExtra::kHostValue && nudgeBlock >= 0 && b == nudgeBlock + 1) {
                // The host's automation point, its own value from now on.
                carries.Add(volume, row.frames, kHostValue);
                std::lock_guard<std::mutex> hold(host.restartMutex);
                host.own[volume] = kHostValue;
            }
            const int heardEnded = host.connect_and_run(carries).ended;
            rendered[static_cast<size_t>(b)] = {cc, host.controller->getParamNormalized(volume), Clock::now(), heardEnded};
            done = b + 1;
        }, row.frames);
        while (audio.Running()) {
            host.GuiTick();
            Nap();
        }
        audio.Join();
        host.onEdit = nullptr;
        // The rest goes on after the last block.
        clock.Advance(qvn::kGestureRest);
        WaitUntil("the nudge's gesture has ended", [&] {
            const std::vector<Gesture> g = Gestures(host.Edits(volume));
            return g.size() >= 2 && g.back().ended;
        }, [&] {
            host.GuiTick();
            Nap();
        });
        ASSERT_GE(nudgeBlock.load(), 0) << "the first gesture never ended";
        const std::vector<ProjectInstance::HeardEdit> edits = host.Edits(volume);
        const std::vector<Gesture> gestures = Gestures(edits);
        ASSERT_EQ(gestures.size(), 2u) << "the first movement and the nudge, one gesture each";
        // The nudge's gesture: its first edit.
        const Clock::time_point nudgeBegan = gestures[1].begin;
        auto firstEdit = std::find_if(edits.begin(), edits.end(),
                                      [&](const auto& e) { return e.kind == 'p' && e.at >= nudgeBegan; });
        ASSERT_NE(firstEdit, edits.end());
        const double previousEnd = [&] {
            auto last = std::find_if(std::make_reverse_iterator(firstEdit), edits.rend(),
                                     [](const auto& e) { return e.kind == 'p'; });
            return last == edits.rend() ? -1.0 : last->value;
        }();
        auto near = [](double a, double b) { return std::fabs(a - b) < 1e-6; };
        const int first = nudgeBlock;
        std::vector<double> steps;
        for (int b = first; b < count; ++b)
            if (rendered[static_cast<size_t>(b)].cc >= 0) steps.push_back(rendered[static_cast<size_t>(b)].cc / 127.0);
        ASSERT_EQ(static_cast<int>(steps.size()), row.steps);
        const double told = firstEdit->value;
        std::printf("[ figures  ] %s, %d frames: the nudge %.4f, its gesture's first edit %.4f, the line %.4f, "
                    "the previous gesture's end %.4f\n",
                    row.name, row.frames, steps.front(), told, kLine, previousEnd);
        EXPECT_FALSE(near(told, previousEnd)) << "the gesture told the previous gesture's end";
        // What the engine must hold from the block after the first step (from
        // the third block after the first edit where the host's own newer
        // value won) until the gesture's end: the newest step.
        int holding = 0, heldWrong = 0;
        double expected = 0.0;
        int from = first + 1;
        switch (row.extra) {
            case NudgeExtra::kNone:
                EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [&](double v) { return near(v, told); }))
                    << "the gesture's first edit told " << told * 127 << "/127, not the nudge";
                if (row.steps == 1) {
                    EXPECT_NEAR(told, steps.front(), 1e-6);
                }
                break;
            case NudgeExtra::kHostValue:
                // The turn may come before the cycle that carries the slider.
                EXPECT_TRUE(near(told, kHostValue) || near(told, steps.front())) << told * 127 << "/127";
                break;
                break;
            case NudgeExtra::kRamp:
                break;
        }
        for (int b = first; b < count; ++b) {
            const Rendered& r = rendered[static_cast<size_t>(b)];
            if (row.extra == NudgeExtra::kNone) {
                // The block of a further step ends at it.
                if (r.cc >= 0) expected = r.cc / 127.0;
            } else if (row.extra == NudgeExtra::kHostValue) {
                expected = kHostValue;
                from = first + 2;
            } else {
                expected = told;
                if (r.at <= firstEdit->at) from = b + 3;
            }
            // Blocks whose cycle took the host's values before it heard the
            // nudge's gesture end (its second), the lane still touched,
            // however long the block then took: known by the cycle itself,
            // not by when its thread set out, as the interface thread may
            // end the gesture between the two (the cycle waiting for the
            // host's lock meanwhile), and the cycle then brings the lane's
            // line back. The block after the step begins a period after it,
            // within the gesture's rest.
            if (b < from || r.ended >= 2) continue;
            ++holding;
            if (!near(r.engine, expected)) ++heldWrong;
        }
        EXPECT_GT(holding, 0) << "no block between the step and the gesture's end: the row checks nothing";
        EXPECT_EQ(heldWrong, 0) << "blocks of the nudge's gesture that found the engine elsewhere";
        {
            std::lock_guard<std::mutex> hold(host.restartMutex);
            EXPECT_EQ(host.restarts.size(), 0u) << "restarts";
            if (row.extra == NudgeExtra::kHostValue) {
                EXPECT_NEAR(host.own[volume], kHostValue, 1e-6) << "the host's own value is not the one it sent";
            } else {
                const auto last = std::find_if(host.recorded.rbegin(), host.recorded.rend(),
                                               [&](const auto& r) { return r.first == volume; });
                ASSERT_NE(last, host.recorded.rend()) << "the touched lane recorded nothing";
                EXPECT_NEAR(last->second, row.extra == NudgeExtra::kNone ? steps.back() : told, 1e-6)
                    << "the lane's record does not end at the nudge";
            }
        }
        for (const auto& e : edits) EXPECT_EQ(e.thread, host.interfaceThread) << "an edit off the host's interface thread";
        EXPECT_EQ(host.offThread.load(), 0);
        EXPECT_EQ(host.Faults(), "");
    }).join();
}

// One step 20, 150 and 300 ms after the first gesture ended, and in the
// first block after it; two and three steps; at 512, 2,048 and 8,192 frames;
// the window mapped and not; a line that moves and a value of the host's
// own after the step as controls.
std::vector<NudgeRow> NudgeRows() {
    return {
        {.name = "StepAfter20ms", .afterEndMs = 20},
        {.name = "StepAfter150ms", .afterEndMs = 150},
        {.name = "StepAfter300ms", .afterEndMs = 300},
        {.name = "StepInTheFirstBlockAfterTheTouchEnded", .afterEndMs = 0},
        {.name = "StepAfter150msWindowUnmapped", .afterEndMs = 150, .windowMapped = false},
        {.name = "TwoStepsAfter150ms", .afterEndMs = 150, .steps = 2},
        {.name = "ThreeStepsAfter20ms", .afterEndMs = 20, .steps = 3},
        {.name = "StepAfter20ms", .frames = 2048, .afterEndMs = 20},
        {.name = "StepAfter300msWindowUnmapped", .frames = 2048, .afterEndMs = 300, .windowMapped = false},
        {.name = "ThreeStepsAfter150ms", .frames = 2048, .afterEndMs = 150, .steps = 3},
        {.name = "StepInTheFirstBlockAfterTheTouchEnded", .frames = 8192, .afterEndMs = 0},
        {.name = "StepAfter150ms", .frames = 8192, .afterEndMs = 150},
        {.name = "TwoStepsAfter300msWindowUnmapped", .frames = 8192, .afterEndMs = 300, .steps = 2,
         .windowMapped = false},
        {.name = "ALineThatMoves", .afterEndMs = 150, .extra = NudgeExtra::kRamp},
        {.name = "AHostValueAfterTheStep", .afterEndMs = 150, .extra = NudgeExtra::kHostValue},
    };
}
INSTANTIATE_TEST_SUITE_P(Rows, Vst3TouchNudge, testing::ValuesIn(NudgeRows()), kRowName);

// ---- a preset loaded while a learned gesture is open ---------------------------------------------

// What lies in the load's way as the host loads its preset.
enum class InTheLoadsWay {
    // The sweep's last edit told and its echo drained: the gesture's end
    // would tell the engine's value inside the load.
    kClosingEdit,
    // The sweep's last edit told, its echo queued when the host takes its lock.
    kQueuedEdit,
    // The same, the host's echoes a cycle late: the echo comes with the
    // second cycle after the load.
    kQueuedEditACycleLate,
    // The sweep's last controller message taken by a block, no turn since.
    kNoEditSinceTheLastCc,
    // The host's own value (its slider) queued before the load.
    kHostsOwnValue,
};

// A preset the host loads from its own menu (Tone at 0.236, no link) while
// the gesture of a learned sweep (CC 1 on Tone) is open, in the Ardour-like
// host that loads under the plug-in's process lock (a cycle tried meanwhile
// is skipped), reads every value again after setComponentState and, in the
// first cycle after that read, sends what the read found changed and then
// drains the values it queued before (its echoes a cycle late in one row);
// its window mapped, a Touch lane on Tone with no line (the touch records). The load on the run loop's thread
// (the host's menu) and on another. The host's values reach the plug-in in
// blocks and turns from the test's thread alone, in a fixed order. 300 ms
// of blocks and turns later the engine and the host's own value hold the
// preset's Tone, the host's copy holds the engine's, the load ended the
// gesture with endEdit alone and the lane recorded nothing after it: but
// the host's own value queued before the load, which it sends after its
// read, is applied as any value of the host's.
TEST(Vst3ProjectHost, APresetLoadedWhileALearnedGestureIsOpenStaysLoaded) {
    FreshHome fresh;
    Vst3Module module(BuiltBundle());
    struct Row {
        const char* what;
        InTheLoadsWay way;
    };
    const Row rows[] = {
        {"a closing edit inside the load", InTheLoadsWay::kClosingEdit},
        {"an edit the host queued before its lock", InTheLoadsWay::kQueuedEdit},
        {"an edit the host queued before its lock, echoed a cycle late", InTheLoadsWay::kQueuedEditACycleLate},
        {"no edit since the last controller message", InTheLoadsWay::kNoEditSinceTheLastCc},
        {"a value of the host's own queued before the load", InTheLoadsWay::kHostsOwnValue},
    };
    constexpr double kHostsValue = 0.5;  // no step of the sweep's
    for (const Row& row : rows)
        for (const bool onTheTicksThread : {true, false}) std::thread([&] {
            SCOPED_TRACE(std::string(row.what) + (onTheTicksThread ? ", loaded on the run loop's thread"
                                                                   : ", loaded on another thread"));
            ProjectInstance host(module, RunLoopFrom::kContext);
            ASSERT_TRUE(host.Ready());
            const std::string linked = host.LinkToneToCc1();
            ASSERT_FALSE(linked.empty()) << host.State();
            const auto tone = static_cast<ParamID>(host.Find(u"Tone"));
            host.watched = static_cast<int>(tone);
            host.SetLane(LaneMode::kTouch);
            host.roads.windowMapped = true;
            host.roads.loadsUnderTheProcessLock = true;
            host.roads.echoesACycleLate = row.way == InTheLoadsWay::kQueuedEditACycleLate;
            std::string preset = linked;
            preset.erase(preset.find("\nmidi_link tone 1"), 17);
            preset = WithValue(preset, "tone", "0.236");
            host.Process();
            host.Turn();
            auto controller = [&](int value) {
                ParamChanges changes;
                changes.Add(static_cast<ParamID>(host.engineParams + 1), 0, value / 127.0);
                host.Process(&changes);
            };
            // The sweep, a turn after each step, then its last step.
            for (int v = 80; v < 100; ++v) {
                controller(v);
                host.Turn();
            }
            controller(100);
            if (row.way != InTheLoadsWay::kNoEditSinceTheLastCc) host.Turn();
            if (row.way == InTheLoadsWay::kClosingEdit || row.way == InTheLoadsWay::kHostsOwnValue) host.Process();
            if (row.way == InTheLoadsWay::kHostsOwnValue) host.actually_set_value(tone, kHostsValue);
            // Read off the run loop's thread: any call of the host's on it is
            // a turn, which would tell the last step.
            ParamValue lastStep = 0.0;
            std::thread([&] { lastStep = host.controller->getParamNormalized(tone); }).join();
            ASSERT_NEAR(lastStep, 100 / 127.0, 1e-6);
            const std::vector<ProjectInstance::HeardEdit> before = host.Edits(tone);
            const std::vector<Gesture> g = Gestures(before);
            ASSERT_FALSE(g.empty() || g.back().ended) << "no gesture open as the load comes";
            ASSERT_EQ(before.back().kind, 'p');
            EXPECT_NEAR(before.back().value, (row.way == InTheLoadsWay::kNoEditSinceTheLastCc ? 99 : 100) / 127.0, 1e-6)
                << "the edits told the last step otherwise than the row says";
            const size_t editsBefore = before.size();
            size_t recordedBefore = 0;
            {
                std::lock_guard<std::mutex> hold(host.restartMutex);
                recordedBefore = host.recorded.size();
            }
            // The host's audio thread tries a cycle while the load holds the lock.
            bool skippedInTheLoad = false;
            host.duringALoad = [&] {
                std::thread([&] {
                    ParamChanges none;
                    skippedInTheLoad = host.connect_and_run(none).skipped;
                }).join();
            };
            if (onTheTicksThread) host.SetState(preset);
            else std::thread([&] { host.SetState(preset); }).join();
            host.duringALoad = nullptr;
            EXPECT_TRUE(skippedInTheLoad) << "a cycle ran inside the load";
            const ParamValue loaded = host.controller->getParamNormalized(tone);
            ASSERT_NEAR(loaded, 0.236, 1e-6) << "the preset did not set Tone";
            // 300 ms of blocks, a turn after each.
            const double periodMs = RealtimeAudio::PeriodOf(host.blockFrames).count() / 1000.0;
            for (int b = 0; b < static_cast<int>(std::ceil(300 / periodMs)); ++b) {
                host.Process();
                host.Turn();
            }
            const ParamValue engine = host.controller->getParamNormalized(tone);
            const std::vector<ProjectInstance::HeardEdit> edits = host.Edits(tone);
            std::string heard;
            for (size_t i = editsBefore; i < edits.size(); ++i)
                heard += std::string(1, edits[i].kind) +
                         (edits[i].kind == 'p' ? " " + std::to_string(edits[i].value) : "") + "; ";
            EXPECT_EQ(heard, "e; ") << "the load ended the gesture otherwise than with endEdit alone";
            std::lock_guard<std::mutex> hold(host.restartMutex);
            if (row.way == InTheLoadsWay::kHostsOwnValue) {
                EXPECT_NEAR(engine, kHostsValue, 1e-6) << "the host's own value, sent after its read, not applied";
            } else {
                EXPECT_EQ(engine, loaded) << "the engine left the preset's Tone";
                EXPECT_EQ(host.own[tone], loaded) << "the host's own value left the preset's Tone";
            }
            EXPECT_EQ(host.values[tone], engine) << "the host's copy differs from the engine";
            for (size_t i = recordedBefore; i < host.recorded.size(); ++i)
                if (host.recorded[i].first == tone)
                    ADD_FAILURE() << "the lane recorded " << host.recorded[i].second << " after the load";
            EXPECT_EQ(host.offThread.load(), 0);
            EXPECT_EQ(host.Faults(), "");
        }).join();
}

// ---- a learned nudge at the previous gesture's end, on any line ---------------------------------

// Where the nudge's block comes against the end of the previous gesture.
enum class NudgeWhen {
    // Between the closing turn's performEdit and its endEdit.
    kBeforeTheEnd,
    // The first cycle after endEdit, before the lane's line comes back.
    kFirstBlockAfterTheEnd,
    // Four cycles and turns after endEdit, the lane's line playing again.
    kAfterTheLine,
};
// What else comes with the nudge.
enum class NudgeWith {
    kNothing,
    // A script's move in the nudge's block: the same turn restarts, before
    // the gesture's first edit, and the gesture's turn comes three cycles on.
    kRestart,
    // The closing turn is that of the host's write-back of its value
    // through setParamNormalized, judged before the nudge's block and set
    // after it.
    kWriteBackAcrossTheStep,
    // The host's automation, with the cycle after the nudge's (inside the
    // step's window), at the value it held before the first gesture: taken
    // for a lane's line (the known limit), and at another: applied.
    kHeldValueInTheWindow,
    kHostValueInTheWindow,
    // The host's automation at the value it held before the first gesture,
    // three cycles after the gesture's first edit (after the window): applied.
    kHeldValueAfterTheWindow,
    // The host's automation with the cycle after the nudge's, as a cycle
    // carries it (the copy keeps the echo the cycle drains), the turn that
    // tells the nudge before that cycle or after it.
    kHostValueTurnFirst,
    kHostValueCycleFirst,
    // A value of the host's own (its slider), applied during the first
    // movement.
    kHostValueInTheMovement,
    // After the nudge's gesture's first edit, the host's automation cycle
    // sets its own value back to the lane's: its line, the first gesture's
    // end, or (the lane a ramp, the turn first) the ramp's point of the
    // nudge's cycle.
    kCycleSetsTheLine,
    kCycleSetsThePreviousEnd,
    kCycleSetsARampPoint,
};

struct LineNudgeRow {
    std::string name;
    const char* key;  // the parameter controller 1 is linked to; nullptr: the recording engine's parameter 1
    const char16_t* title;
    LaneMode lane;
    double line;  // the Touch lane's line; in a Manual lane the host's automation, once before the first gesture
    NudgeWhen when;
    NudgeWith with = NudgeWith::kNothing;
};

void PrintTo(const LineNudgeRow& row, std::ostream* os) { *os << row.name; }

class Vst3NudgeOnAnyLine : public testing::TestWithParam<LineNudgeRow> {};

// A learned controller on a parameter in the Ardour-like host, driven block
// by block and turn by turn from the test (no timing decides a verdict; the
// plug-in's 300-ms rest is waited for): a Touch lane plays its line with
// every cycle while untouched and again from the second cycle after endEdit,
// reads its copy back at beginEdit and takes it as its own value; the cycle
// after a gesture drains the echo of its closing edit after the line. Lines
// the engine does not give back exactly (setParameter then getParameter is
// a float step off: Volume at 0.13 and 0.21, EQ Low at 0.1525, Tuning A4 at
// 0.305) and one it does (the recording engine's 0.375). The controller
// moves three steps (one gesture), rests until the plug-in has ended that
// gesture, and steps once more: the nudge. From the nudge's block to the end
// of its gesture the engine holds the step, the gesture's first edit tells
// it, the lane records it last, nothing restarts, and once the gesture has
// ended the line wins again. A value of the host's own that it did not hold
// before, or any after the step's window, is applied from its block on and
// stands to the gesture's end, whichever comes first of the turn that tells
// the nudge and the cycle that brings it. Where the host's cycle sets its
// own value back to the lane's inside the touch, after the gesture's first
// edit, the next turn tells the step again: the host's own value and its
// lane hold the step from that turn on.
TEST_P(Vst3NudgeOnAnyLine, TheStepHoldsToTheEndOfItsGestureAndIsToldFirst) {
    using Clock = ProjectInstance::Clock;
    const LineNudgeRow& row = GetParam();
    FreshHome fresh;
    TempFolder folder;
    const bool recording = row.key == nullptr;
    ScopedEnv learns("XJ3_RECORDING_ENGINE_LEARNS", recording ? "1" : "0");
    Vst3Module module(recording ? MakeBundle(folder.path, XJ3_RECORDING_ENGINE) : BuiltBundle());
    std::thread([&] {
        ProjectInstance host(module, RunLoopFrom::kContext);
        ASSERT_TRUE(host.Ready());
        ParamID p = 1;
        if (!recording) {
            ASSERT_FALSE(host.LinkToCc1(row.key).empty()) << host.State();
            p = static_cast<ParamID>(host.Find(row.title));
        }
        host.watched = static_cast<int>(p);
        host.roads.touchTakesTheCopy = true;
        host.roads.echoDrainedAfterTheLane = true;
        host.roads.lineBackACycleLate = true;
        const bool touch = row.lane == LaneMode::kTouch;
        const bool ramp = row.with == NudgeWith::kCycleSetsARampPoint;
        host.SetLane(row.lane, touch ? std::optional<ParamValue>(row.line) : std::nullopt, true, ramp ? -0.001 : 0.0);
        const auto cc1 = static_cast<ParamID>(host.engineParams + 1);
        const auto cc2 = static_cast<ParamID>(host.engineParams + 2);
        const double kHostValue = 0.3;

        // The engine's value as each cycle ended, read on the cycle's thread.
        std::vector<double> engine;
        auto cycle = [&](std::vector<std::pair<ParamID, double>> carried = {}, double hostValue = -1.0) {
            ParamChanges carries;
            for (const auto& [id, v] : carried) carries.Add(id, 0, v);
            if (hostValue >= 0.0) {
                carries.Add(p, host.blockFrames, hostValue);
                std::lock_guard<std::mutex> hold(host.restartMutex);
                host.own[p] = hostValue;
            }
            double after = 0.0;
            std::thread([&] {
                host.connect_and_run(carries);
                after = host.controller->getParamNormalized(p);
            }).join();
            engine.push_back(after);
        };
        auto ends = [&] {
            int n = 0;
            for (const auto& e : host.Edits(p)) n += e.kind == 'e';
            return n;
        };
        for (int i = 0; i < 3; ++i) {
            if (!touch && row.line >= 0.0 && i == 1) host.AutomationPoint(p, row.line);
            cycle();
            host.Turn();
        }
        // What the engine made of the host's value before the first gesture.
        const double lineHeld = engine.back();
        if (row.line >= 0.0) {
            std::printf("[ figures  ] %s: the host's value %.9g, the engine holds %.9g\n", row.name.c_str(), row.line,
                        lineHeld);
        }
        if (touch && !recording) {
            EXPECT_NE(static_cast<float>(row.line), static_cast<float>(lineHeld)) << "a line the engine gives back";
        }
        // The first movement, each step told at the turn after its cycle.
        for (const int cc : {20, 30, 40}) {
            cycle({{cc1, cc / 127.0}});
            host.Turn();
            if (cc == 20 && row.with == NudgeWith::kHostValueInTheMovement) host.actually_set_value(p, kHostValue);
        }
        ASSERT_EQ(Gestures(host.Edits(p)).size(), 1u) << "the first movement's gesture never began";

        std::vector<std::pair<ParamID, double>> nudge = {{cc1, 60 / 127.0}};
        if (row.with == NudgeWith::kRestart) nudge.push_back({cc2, 10 / 127.0});
        int nudgeCycle = -1;
        host.onEdit = [&](char kind, ParamID id) {
            if (kind != 'e' || id != p || row.when != NudgeWhen::kBeforeTheEnd || nudgeCycle >= 0) return;
            // The nudge's cycle, on its own thread, while the closing turn waits in endEdit.
            nudgeCycle = static_cast<int>(engine.size());
            cycle(nudge);
        };
        // The rest, until the plug-in ends the first gesture.
        if (row.with == NudgeWith::kWriteBackAcrossTheStep) {
            const auto edits = host.Edits(p);
            const auto lastPerform =
                std::find_if(edits.rbegin(), edits.rend(), [](const auto& e) { return e.kind == 'p'; });
            ASSERT_NE(lastPerform, edits.rend());
            while (Clock::now() - lastPerform->at < std::chrono::milliseconds(320)) {
                cycle();
                Nap();
            }
            // A call of the host's: its turn ends the gesture.
            host.controller->setParamNormalized(p, row.line);
            ASSERT_GE(nudgeCycle, 0) << "the host's write-back was not the turn that ended the first gesture";
        } else {
            // The run loop's turns alone: no write-back gives the plug-in a
            // turn right after the closing one.
            ASSERT_TRUE(WaitUntil("the first gesture has ended", [&] { return ends() >= 1; }, [&] {
                cycle();
                host.runLoop.Turn();
                Nap();
            }));
        }
        host.onEdit = nullptr;
        if (row.when == NudgeWhen::kAfterTheLine)
            for (int i = 0; i < 4; ++i) {
                cycle();
                host.Turn();
            }
        if (nudgeCycle < 0) {
            nudgeCycle = static_cast<int>(engine.size());
            cycle(nudge);
        }
        const double step = engine[static_cast<size_t>(nudgeCycle)];
        // What the host's cycle sets its own value back to after the
        // gesture's first edit, where the row has it.
        double setBack = -1.0;
        if (row.with == NudgeWith::kCycleSetsTheLine) setBack = row.line;
        if (row.with == NudgeWith::kCycleSetsThePreviousEnd) {
            const auto edits = host.Edits(p);
            setBack = std::find_if(edits.rbegin(), edits.rend(), [](const auto& e) { return e.kind == 'p'; })->value;
        }
        if (ramp) {
            std::lock_guard<std::mutex> hold(host.restartMutex);
            setBack = host.own[p];
        }
        auto afterTheFirstEdit = [&] {
            if (setBack >= 0.0) host.CycleSetsOwnValue(p, setBack);
        };
        // The host's own value and what its lane recorded last at the turn
        // after the cycle that brought that value: the step again, long
        // before the gesture's closing edit tells it.
        double ownRetold = -1.0, recordedRetold = -1.0;
        auto afterTheNextTurn = [&] {
            std::lock_guard<std::mutex> hold(host.restartMutex);
            ownRetold = host.own[p];
            if (!host.recorded.empty()) recordedRetold = host.recorded.back().second;
        };
        // Until the turn that begins the nudge's gesture: three cycles (the
        // host's value with the first where the row has it), or the turn first.
        const bool turnFirst = row.with == NudgeWith::kHostValueTurnFirst || ramp;
        const bool carried = row.with == NudgeWith::kHostValueTurnFirst || row.with == NudgeWith::kHostValueCycleFirst;
        const bool applied = carried || row.with == NudgeWith::kHostValueInTheWindow;
        int hostValueCycle = -1;
        if (turnFirst) {
            host.Turn();
            afterTheFirstEdit();
        }
        for (int i = 0; i < 3; ++i) {
            if (i == 0 && (row.with == NudgeWith::kHostValueInTheWindow || row.with == NudgeWith::kHeldValueInTheWindow))
                host.AutomationPoint(p, row.with == NudgeWith::kHostValueInTheWindow ? kHostValue : row.line);
            if (i == 0 && applied) hostValueCycle = static_cast<int>(engine.size());
            cycle({}, i == 0 && carried ? kHostValue : -1.0);
        }
        host.Turn();
        ASSERT_EQ(Gestures(host.Edits(p)).size(), 2u) << "the nudge's gesture never began";
        if (turnFirst) afterTheNextTurn();
        else afterTheFirstEdit();
        int heldValueCycle = -1;
        for (int i = 0; i < 3; ++i) {
            if (row.with == NudgeWith::kHeldValueAfterTheWindow && i == 2) {
                heldValueCycle = static_cast<int>(engine.size());
                host.AutomationPoint(p, row.line);
            }
            cycle();
            host.Turn();
            if (i == 0 && !turnFirst) afterTheNextTurn();
        }
        ASSERT_TRUE(WaitUntil("the nudge's gesture has ended", [&] { return ends() >= 2; }, [&] {
            cycle();
            host.Turn();
            Nap();
        }));
        const int nudgeEnded = static_cast<int>(engine.size());
        double ownAtTheEnd = 0.0;
        {
            std::lock_guard<std::mutex> hold(host.restartMutex);
            ownAtTheEnd = host.own[p];
        }
        // The lane back at its line.
        for (int i = 0; i < 3; ++i) {
            cycle();
            host.Turn();
        }

        auto near = [](double a, double b) { return std::fabs(a - b) < 1e-6; };
        const std::vector<ProjectInstance::HeardEdit> edits = host.Edits(p);
        const Clock::time_point began = Gestures(edits)[1].begin;
        const auto firstEdit =
            std::find_if(edits.begin(), edits.end(), [&](const auto& e) { return e.kind == 'p' && e.at >= began; });
        ASSERT_NE(firstEdit, edits.end());
        std::printf("[ figures  ] %s: the nudge %.6f, its gesture's first edit %.6f\n", row.name.c_str(), step,
                    firstEdit->value);
        if (recording) {
            EXPECT_NEAR(step, 60 / 127.0, 1e-6) << "the nudge's block did not take the step";
        }
        const bool hostFirst = applied && !turnFirst;
        const double hostHeld = hostValueCycle >= 0 ? engine[static_cast<size_t>(hostValueCycle)] : -1.0;
        EXPECT_NEAR(firstEdit->value, hostFirst ? hostHeld : step, 1e-6) << "the gesture's first edit";
        // Each cycle from the nudge's to the gesture's end: the step, or the
        // host's value from the cycle that brought it.
        int wrong = 0;
        std::string held;
        for (int c = nudgeCycle; c < nudgeEnded; ++c) {
            double expected = step;
            if (hostValueCycle >= 0 && c >= hostValueCycle) expected = hostHeld;
            if (heldValueCycle >= 0 && c >= heldValueCycle) expected = lineHeld;
            if (!near(engine[static_cast<size_t>(c)], expected)) ++wrong;
            if (c < nudgeCycle + 8) held += std::to_string(engine[static_cast<size_t>(c)]) + " ";
        }
        EXPECT_EQ(wrong, 0) << "cycles of the nudge's gesture that found the engine elsewhere (from the nudge's: "
                            << held << "...)";
        if (applied) {
            EXPECT_NEAR(hostHeld, kHostValue, 1e-6) << "the host's value was not applied";
        }
        if (setBack >= 0.0) {
            EXPECT_NEAR(ownRetold, step, 1e-6) << "the host's own value at the turn after its cycle set it back";
            EXPECT_NEAR(recordedRetold, step, 1e-6) << "the lane's record at the turn after the cycle set it back";
            EXPECT_NEAR(ownAtTheEnd, step, 1e-6) << "the host's own value as the gesture ended";
        }
        if (ramp) {
            std::lock_guard<std::mutex> hold(host.restartMutex);
            EXPECT_NEAR(engine.back(), host.own[p], 1e-6) << "the ramp does not win after the gesture's end";
        } else if (touch) {
            EXPECT_NEAR(engine.back(), lineHeld, 1e-9) << "the line does not win after the gesture's end";
        }
        {
            std::lock_guard<std::mutex> hold(host.restartMutex);
            if (row.with == NudgeWith::kRestart) {
                ASSERT_EQ(host.restarts.size(), 1u) << "the script's move brought no restart";
                EXPECT_LT(host.restarts[0].at, firstEdit->at) << "the restart came after the gesture's first edit";
            } else {
                EXPECT_EQ(host.restarts.size(), 0u) << "restarts";
            }
            if (touch) {
                const auto last = std::find_if(host.recorded.rbegin(), host.recorded.rend(),
                                               [&](const auto& r) { return r.first == p; });
                ASSERT_NE(last, host.recorded.rend()) << "the touched lane recorded nothing";
                EXPECT_NEAR(last->second, step, 1e-6) << "the lane's record does not end at the nudge";
            }
            if (applied) {
                EXPECT_NEAR(host.own[p], kHostValue, 1e-6) << "the host's own value is not the one it sent";
            }
        }
        EXPECT_EQ(host.offThread.load(), 0);
        EXPECT_EQ(host.Faults(), "");
    }).join();
}

// Each line at each place of the nudge; a restart in the nudge's turn and a
// write-back judged before the nudge's block; the host's own values, in a
// Manual lane, as controls (the value it held before the first gesture
// inside the window is the known limit).
std::vector<LineNudgeRow> LineNudgeRows() {
    struct Line {
        const char* name;
        const char* key;
        const char16_t* title;
        double line;
    };
    const Line lines[] = {
        {"Volume013", "volume", u"Volume", 0.13},
        {"Volume021", "volume", u"Volume", 0.21},
        {"EqLow01525", "eq_low", u"EQ Low", 0.1525},
        {"TuningA4At0305", "tuning", u"Tuning A4", 0.305},
    };
    const std::pair<const char*, NudgeWhen> places[] = {
        {"BeforeTheEnd", NudgeWhen::kBeforeTheEnd},
        {"InTheFirstBlockAfterTheEnd", NudgeWhen::kFirstBlockAfterTheEnd},
        {"AfterTheLine", NudgeWhen::kAfterTheLine},
    };
    std::vector<LineNudgeRow> rows;
    for (const Line& line : lines)
        for (const auto& [place, when] : places)
            rows.push_back({std::string("TouchLine") + line.name + place, line.key, line.title, LaneMode::kTouch,
                            line.line, when});
    const auto kTouch = LaneMode::kTouch, kManual = LaneMode::kManual;
    const auto kEnd = NudgeWhen::kBeforeTheEnd, kLater = NudgeWhen::kAfterTheLine;
    const auto kFirst = NudgeWhen::kFirstBlockAfterTheEnd;
    const LineNudgeRow more[] = {
        {"ARestartInTheTurnOfTheNudge", nullptr, nullptr, kTouch, 0.375, kEnd, NudgeWith::kRestart},
        {"AWriteBackJudgedBeforeTheNudgesBlock", "volume", u"Volume", kTouch, 0.13, kEnd,
         NudgeWith::kWriteBackAcrossTheStep},
        {"TheHeldValueInTheWindow", "volume", u"Volume", kManual, 0.13, kLater, NudgeWith::kHeldValueInTheWindow},
        {"AHostValueInTheWindow", "volume", u"Volume", kManual, 0.13, kLater, NudgeWith::kHostValueInTheWindow},
        {"TheHeldValueAfterTheWindow", "volume", u"Volume", kManual, 0.13, kLater,
         NudgeWith::kHeldValueAfterTheWindow},
        {"AHostValueAfterTheStepTurnFirst", "volume", u"Volume", kManual, -1.0, kLater, NudgeWith::kHostValueTurnFirst},
        {"AHostValueAfterTheStepCycleFirst", "volume", u"Volume", kManual, -1.0, kLater,
         NudgeWith::kHostValueCycleFirst},
        // The line never set the engine (the engine started there), or a
        // value of the host's own was applied during the first movement: the
        // step holds against the line the host held as that movement began.
        {"TheLineNeverSetTheEngine", nullptr, nullptr, kTouch, 0.5, kFirst},
        {"AHostValueAppliedInTheFirstMovement", "volume", u"Volume", kTouch, 0.13, kFirst,
         NudgeWith::kHostValueInTheMovement},
        // The host's cycle sets its own value back inside the touch: the
        // next turn tells the step again.
        {"TheCycleSetsTheLineBack", "volume", u"Volume", kTouch, 0.13, kFirst, NudgeWith::kCycleSetsTheLine},
        {"TheCycleSetsThePreviousEndBack", nullptr, nullptr, kTouch, 0.375, kLater,
         NudgeWith::kCycleSetsThePreviousEnd},
        {"TheCycleSetsARampPointBack", nullptr, nullptr, kTouch, 0.375, kLater, NudgeWith::kCycleSetsARampPoint},
    };
    rows.insert(rows.end(), std::begin(more), std::end(more));
    return rows;
}
INSTANTIATE_TEST_SUITE_P(Rows, Vst3NudgeOnAnyLine, testing::ValuesIn(LineNudgeRows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
