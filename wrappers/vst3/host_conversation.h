#pragma once
// qvn::HostConversation: what the VST 3 plug-in says to its host and what it
// hears back, apart from the plug-in's interfaces. GenericVst3Processor owns
// one and calls it at its roads: a block begins and ends, a host value
// arrives (in a block, or by setParamNormalized), a tick and the view's
// ticks, a host call ends, a restart's reads, the engine's own edits and
// refreshes, a state loads, activation, terminate, the handler set or
// replaced. It alone calls the host's component handler, and it keeps the
// handler and its lock, the host's turns and ticks, a learned controller's
// gestures, what was told (ToldValues, the host-free kernel under it), the
// waiting restart and the project's change notice.
//
// `Engine`, its view of the engine's values, is a template parameter, so the
// block's judgement of host values and report of engine changes (per
// parameter per block) call no interface: the plug-in's adapter
// (Vst3EngineValues, generic_vst3_processor.h), a fake in tests. It gives
//   bool Live() const; int Count() const;  an engine is there; its parameters
//   float Get(int p) const; void Set(int p, float v);
//   bool LearnedCounts(uint32_t* counts) const;  its learned-move counts (false: none told)
//   void Idle();                           its turn (the editor's, which may edit and refresh)
// and is cheap to copy (a pointer's worth).
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/interface_guard.h"
#include "platform/test_seam.h"
#include "wrappers/vst3/learned_gesture.h"
#include "wrappers/vst3/project_change_notice.h"
#include "wrappers/vst3/told_values.h"
#include "wrappers/vst3/wrapper_clock.h"

namespace qvn {

// The module's last exit: the threads this load of the module knew as audio
// threads are known no more (the library may stay loaded for the next).
void EndModuleLoad();

// The module's marks of the calling thread, shared by every instance
// (host_conversation.cpp): the host's turns it is inside, the plug-in's calls
// to the host it is inside, the restarts among them, and whether it rendered
// a block in this load of the module (then it is an audio thread, never a
// turn). Per thread, not per thread id (glibc gives an ended thread's id to
// the next thread made).
namespace host_threads {
int& Turns();
int& HostCalls();
int& Restarts();
void NoteAudioThread();
bool RanBlock();
}  // namespace host_threads

// How long a learned controller's parameter rests before the gesture of its
// move ends (endEdit): a shorter pause stays one gesture, a longer one makes
// two.
inline constexpr std::chrono::milliseconds kGestureRest{300};
// A host whose run loop has given no turn for this long (it renders on the
// loop's own thread, or its timer never fires) gives none: the blocks report
// a learned move at once, as for a host with no run loop; a timer that has
// not ticked this long after its registration leaves the host's calls on any
// of its threads turns, as where none is offered.
inline constexpr std::chrono::milliseconds kNoTurnFor{1000};
// How long a learned move a turn is to send waits for it, at least, before
// the blocks report it too (and two blocks), in the blocks' frames.
inline constexpr double kLateTurnSeconds = 0.06;

template <class Engine>
class HostConversation {
public:
    using Clock = WrapperClock;
    using Handler = Steinberg::Vst::IComponentHandler;
    using Handler2 = Steinberg::Vst::IComponentHandler2;

    HostConversation() = default;
    HostConversation(const HostConversation&) = delete;
    void Open(Engine engine) {
        engine_ = engine;
        const int n = engine_.Count();
        known_ = std::make_unique<std::atomic<float>[]>(static_cast<size_t>(n));
        loaded_ = std::make_unique<std::atomic<float>[]>(static_cast<size_t>(n));
        gestures_ = std::make_unique<LearnedGesture[]>(static_cast<size_t>(n));
        told_.Reset(n, [&](int i) { return engine_.Get(i); });
        learnedNow_.assign(static_cast<size_t>(n), 0u);
        // An engine that cannot tell its learned moves has none to tell.
        learnedQuery_ = engine_.LearnedCounts(learnedNow_.data());
        for (int i = 0; i < n; ++i) {
            gestures_[i].Publish(learnedNow_[i]);
            KnowEngineValue(i);
        }
    }
    // Terminate begins: the plug-in goes away, no tick will end the gestures.
    void Terminating() {
        EndGestures(ComponentHandler().get(), GestureEnd::kHere);
        ForgetLearnedMoves();
    }
    // The engine closed (inside terminate's held call).
    void Closed() {
        engine_ = Engine{};
        // A pass of the host's turn under way (the host terminated from
        // inside one of its calls) stops at once.
        handlerEpoch_.fetch_add(1, std::memory_order_acq_rel);
        // After the engine's close: its threads ask for no notice any more.
        projectChanged_.Stop();
        restartWaiting_.store(false, std::memory_order_release);
    }
    // setActive(false), before its held call: a learned move marked that no
    // turn has sent goes out first, as a turn sends it (after the activation
    // it would reach the host's copy alone, never its recorded edits); then
    // the gestures end. From a thread other than the ticks', both at the next
    // tick (the marks stay for it), each move then a gesture of its own.
    void Deactivating() {
        const std::thread::id ticks = turnThread_.load(std::memory_order_acquire);
        const bool here = ticks == std::thread::id{} || ticks == std::this_thread::get_id();
        if (here) SendGestures();
        EndGestures(ComponentHandler().get(), GestureEnd::kAtTheTick);
        if (here) ForgetLearnedMoves();
    }
    // setupProcessing (the host's thread, while inactive): how and at which
    // rate the blocks come. Kept here alone; the processor reads them too.
    void Setup(Steinberg::int32 mode, double rate) { processMode_ = mode, sampleRate_ = rate; }
    Steinberg::int32 ProcessMode() const { return processMode_; }
    double SampleRate() const { return sampleRate_; }

    // Held for as long as the caller keeps the pointer: the host may replace
    // it on its own thread while a call of ours is under way. Not for the
    // audio thread (a small lock).
    Steinberg::IPtr<Handler> ComponentHandler() const {
        const std::lock_guard<std::mutex> hold(handlerMutex_);
        return handler_;
    }
    // setComponentHandler: false for the handler already held. Gestures
    // begun on the handler the host takes back end on it, now: a later tick
    // would call the next one.
    bool SetHandler(Handler* handler) {
        if (ComponentHandler().get() == handler) return false;
        EndGestures(ComponentHandler().get(), GestureEnd::kHere);
        Steinberg::IPtr<Handler> next(handler);
        Steinberg::IPtr<Handler2> next2;
        if (Handler2* second = nullptr;
            handler && handler->queryInterface(Handler2::iid, reinterpret_cast<void**>(&second)) == Steinberg::kResultOk &&
            second)
            next2 = Steinberg::owned(second);
        {
            const std::lock_guard<std::mutex> hold(handlerMutex_);
            std::swap(handler_, next);
            std::swap(handler2_, next2);
        }
        handlerEpoch_.fetch_add(1, std::memory_order_acq_rel);
        return true;  // the old ones go here, outside the lock: their release may run the host's code
    }

    // A turn of the host's run loop exists for this instance: a timer of the
    // processor's on a run loop of the host's (TimerRegistered), or a view's
    // tick on its frame's run loop (ViewTicks). Only then, and once a tick
    // has come and while one came lately (TurnsExpected), does a learned
    // controller's move wait for a turn that sends it as an edit; otherwise
    // the blocks report it.
    void TimerRegistered(bool registered) {
        timer_.store(registered, std::memory_order_release);
        UpdateTurnsAssured();
    }
    void ViewTicks(bool ticking) {
        viewTicks_.fetch_add(ticking ? 1 : -1, std::memory_order_acq_rel);
        UpdateTurnsAssured();
        // The last tick gone with no timer of the processor's: no turn will
        // end an open gesture, nor send a move the blocks marked, so the
        // gestures end now (a removed view's call is a turn) and the blocks
        // report again.
        if (!ticking && !turnsAssured_.load(std::memory_order_acquire)) {
            EndGestures(ComponentHandler().get(), GestureEnd::kHere);
            ForgetLearnedMoves();
        }
    }
    // A tick of the host's run loop on this thread (the processor's timer, a
    // view's): the thread of the host's turns from now on, unless it renders.
    void Ticked() {
        if (!host_threads::RanBlock()) turnThread_.store(std::this_thread::get_id(), std::memory_order_release);
    }
    // Whether this thread is in one of the host's turns for this instance:
    // inside a Turn, on a thread that has not rendered a block, and the
    // thread of the ticks once one has named it; before that, no thread
    // while a tick is awaited (TickAwaited), any thread where none is.
    bool OnHostTurn() const {
        if (host_threads::Turns() == 0 || host_threads::RanBlock()) return false;
        const std::thread::id ticks = turnThread_.load(std::memory_order_acquire);
        if (ticks != std::thread::id{}) return ticks == std::this_thread::get_id();
        // No tick yet: while the first is awaited no thread is a turn (the
        // host's process threads call the edit controller meanwhile, and a
        // busy interface thread delays an idle source's first tick); a host
        // with no run loop, or whose timer has not ticked within kNoTurnFor
        // of its registration, turns on any thread of its own.
        return !TickAwaited();
    }

    // One of the host's calls on which the plug-in may call the host (see
    // GenericVst3Processor::HostTurn). On entry, in a turn, the engine gets
    // its turn and what waits for the host goes out (SendWaiting); the
    // call's end is known to the told values (ToldValues::HostCallEnded).
    class Turn {
    public:
        explicit Turn(HostConversation* talk) {
            if (!talk || !talk->OnHostTurn()) return;
            onInterfaceThread_ = talk;
            if (host_threads::HostCalls() > 0) return;
            // The run loop turned: a call on the thread its ticks named. A
            // call on any thread where no tick came (none awaited any more)
            // is no sign of one, and would keep the first tick awaited for ever.
            if (talk->turnThread_.load(std::memory_order_acquire) != std::thread::id{})
                talk->lastTurn_.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
            // What goes out is the turn's own business: a host call that
            // throws there leaves the host's call that gave the turn to
            // answer as it would.
            Guarded("GenericVst3Processor: the host's turn", [&] { talk->SendWaiting(); });
        }
        ~Turn() {
            if (onInterfaceThread_) onInterfaceThread_->told_.HostCallEnded();
        }
        Turn(const Turn&) = delete;

    private:
        // Counts the turn for the object's life, also when what goes out on
        // entry throws (a host's call may): the member is already made then.
        struct Count {
            Count() { ++host_threads::Turns(); }
            ~Count() { --host_threads::Turns(); }
        } count_;
        HostConversation* onInterfaceThread_ = nullptr;
    };

    // initialize, terminate, setActive, setState, getState: no restart begins
    // while one is under way (a host that reads every value again would
    // re-enter or run beside its own activation or state transfer), and no
    // block takes the values a state load changes for a move of the
    // engine's. Counted, never waited for. A call that loads values
    // (setState) marks them the host's own as it ends.
    enum class Loads { kNothing, kValues };
    class QuietCall {
    public:
        explicit QuietCall(HostConversation& talk, Loads loads = Loads::kNothing) : t_(talk), kind_(loads) {
            t_.heldCalls_.fetch_add(1, std::memory_order_acq_rel);
            if (kind_ == Loads::kValues) {
                t_.loads_.fetch_add(1, std::memory_order_acq_rel);
                t_.loadEdges_.fetch_add(1, std::memory_order_acq_rel);
            }
        }
        ~QuietCall() {
            if (kind_ == Loads::kValues) {
                t_.NoteLoadedState();
                t_.loadEdges_.fetch_add(1, std::memory_order_acq_rel);
                t_.loads_.fetch_sub(1, std::memory_order_acq_rel);
            }
            t_.heldCalls_.fetch_sub(1, std::memory_order_acq_rel);
        }
        QuietCall(const QuietCall&) = delete;

    private:
        HostConversation& t_;
        Loads kind_;
    };

    // setState, before its held call. A move not yet told is the state's to
    // replace: the host reads the state's values as its controller takes the
    // component's state, or with the restart that follows, not as edits. The
    // state's values are nobody's move, so the moves are disowned before the
    // gestures end: a learned move's gesture ends with endEdit alone,
    // telling no value, here on the thread of the run loop's ticks or at the
    // next tick from another. What the plug-in told before the load stays
    // owed for the host's first two blocks after it (see ToldValues).
    void StateLoads() {
        ForgetLearnedMoves();
        told_.DisownAll();
        EndGestures(ComponentHandler().get());
    }
    // The controller took the component's state: the host holds the
    // engine's values now.
    void ControllerTookState() {
        for (int i = 0; i < engine_.Count(); ++i) told_.HostSet(i, engine_.Get(i));
    }
    // getParamNormalized read `v` of engine parameter p: what a restart of
    // ours reads is told the host (it takes it as its own value, and may
    // send it back).
    void ValueRead(int p, float v) {
        if (host_threads::Restarts() > 0) told_.ToldByRestart(p, v);
    }

    // The engine's display refresh (its values changed without the host
    // being told): restartComponent(kParamValuesChanged) at once in one of
    // the host's turns, otherwise at the host's next turn; never on the
    // engine's controller thread or an audio thread (Ardour 7.3 crashes
    // there). A host that makes no turn still keeps the moved values, which
    // the blocks report (BlockEnds), and hears that its project changed from
    // the notice's own thread, which leaves it to the next tick while one is
    // awaited. Always taken (1).
    intptr_t Refresh() {
        if (OnHostTurn() && host_threads::HostCalls() == 0 && !HeldCallUnderWay()) {
            restartWaiting_.store(false, std::memory_order_release);
            RestartForValues();
            return 1;
        }
        restartWaiting_.store(true, std::memory_order_release);
        // The engine's controller thread, or inside a held call of the
        // host's (its setState): the host hears at least that its project
        // changed, from a thread that its teardown never waits for; while a
        // tick is awaited, that thread leaves it to the tick, whose thread
        // alone calls the handler, and the tick sends the restart.
        if (!OnHostTurn() && !host_threads::RanBlock()) projectChanged_.SendFromOwnThread(ComponentHandler2());
        return 1;
    }
    // The engine's edit of a parameter (begin, automate, end): to the host's
    // component handler in one of the host's turns; elsewhere the host gets
    // the value through the blocks and the project's change notice.
    enum class Edit { kBegin, kPerform, kEnd };
    void EngineEdit(Edit edit, int index, float value) {
        if (host_threads::RanBlock()) return;
        if (!OnHostTurn()) {
            // The block after it reports the value and wants the notice,
            // sent as for a refresh.
            projectChanged_.SendFromOwnThread(ComponentHandler2());
            return;
        }
        const Steinberg::IPtr<Handler> handler = ComponentHandler();
        if (!handler) return;
        const auto id = static_cast<Steinberg::Vst::ParamID>(index);
        LearnedGesture* gesture = gestures_ && index >= 0 && index < engine_.Count() ? &gestures_[index] : nullptr;
        switch (edit) {
            case Edit::kBegin:
                // The editor's touch takes the parameter over: a gesture of
                // the plug-in's own on it ends first, and later moves fold
                // into the editor's (never a second begin, never an end of
                // its touch).
                if (gesture && gesture->Open()) EndGesture(*handler, index);
                if (gesture) gesture->EditorTouches(true);
                CallHandler("GenericVst3Processor: the host's beginEdit", [&] { handler->beginEdit(id); });
                break;
            case Edit::kPerform:
                KnowEngineValue(index);
                // The editor's move is the plug-in's own, answered by the
                // host as a learned move's edit is (see ToldValues).
                if (gesture) {
                    told_.OwnMove(index);
                    told_.ToldByEdit(index, value);
                }
                CallHandler("GenericVst3Processor: the host's performEdit", [&] { handler->performEdit(id, value); });
                break;
            case Edit::kEnd:
                if (gesture) gesture->EditorTouches(false);
                CallHandler("GenericVst3Processor: the host's endEdit", [&] { handler->endEdit(id); });
                break;
        }
    }

    // Judged before the turn the call gives sends anything (what the turn
    // tells, and what the blocks do meanwhile, is newer than what the host
    // wrote): a value equal to the engine's changes nothing and is not set
    // again, even once the turn is over, nor does the one the host sent last
    // while the engine holds what it became; the host writing back a value
    // the plug-in told it once the engine has moved on from it is not
    // applied (see ToldValues).
    struct CallJudgement {
        std::vector<uint32_t> learned;
        uint32_t mark = 0;
        bool unchanged = false;
        bool answer = false;
    };
    CallJudgement JudgeCall(int p, double x) const {
        CallJudgement j;
        const auto sent = static_cast<float>(x);
        j.learned = LearnedCountsNow();
        j.mark = told_.HostMark(p);
        const float judged = engine_.Get(p);
        j.unchanged = sent == judged || told_.SentAgain(p, sent, judged);
        j.answer = !j.unchanged && AnswersCall(p, x);
        return j;
    }
    // After the call's turn: applied through `set` (the parameter's own
    // setNormalized) where it is the host's own value.
    template <class Set>
    void TakeCall(int p, double x, const CallJudgement& j, Set&& set) {
        if (j.answer) return;
        // Judged and set as one against a block that took a learned step
        // meanwhile (the turn may take long): judged again, as a value that
        // came after the step. The engine's value is read before the counts
        // (a block counts a learned move before it moves the value).
        const float looked = engine_.Get(p);
        const std::vector<uint32_t> counts = LearnedCountsNow();
        if (!j.unchanged && LearnedBetween(p, j.learned, counts) && AnswersCall(p, x)) return;
        XJ3_TEST_SEAM("vst3.call.looked");
        told_.HostWroteBack(p, j.mark);
        // The host's own value: what differs ends the engine's own move. An
        // equal one is not set again: set now, it would step back a move the
        // audio thread made since the look.
        const auto sent = static_cast<float>(x);
        if (const float now = engine_.Get(p); j.unchanged || sent == now) {
            told_.HostSet(p, now);
            KnowEngineValueHere(p);
            return;
        }
        told_.Disown(p);
        // Read last before the set: a step taken before this read is set
        // back below; one whose value lands inside the set, or between it
        // and the read of what the engine made of it, is not known here.
        const float before = engine_.Get(p);
        set();
        const float became = engine_.Get(p);
        told_.HostSet(p, sent, became);
        // What the host knows: a learned step the engine takes from here on
        // is a move of its own that the block finds.
        if (known_) known_[p].store(became, std::memory_order_relaxed);
        // A learned step a block took after the look and before the set
        // (the engine moved from the value looked at) lies under the call's
        // value: set back, the engine's own again and held against the
        // host's value, so its gesture tells it.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (before == looked || !LearnedBetween(p, counts, LearnedCountsNow())) return;
        if (engine_.Get(p) != became) return;  // taken after the set: the engine holds it
        engine_.Set(p, before);
        told_.StepRestored(p);
    }

    // A block begins (audio thread): its number (ToldValues::BlockBegins). A
    // block of no frames (a host's flush of values from its interface
    // thread) leaves the thread what it was.
    uint32_t BlockBegins(int32_t frames) {
        if (frames <= 0) return told_.NextBlock();
        const uint32_t block = told_.BlockBegins();
        host_threads::NoteAudioThread();
        return block;
    }
    // A host value of engine parameter p in block `block`.
    void BlockValue(int p, double x, uint32_t block) {
        if (!engine_.Live()) return;
        const float now = engine_.Get(p);
        // The host's answer to a value the plug-in told it, which the engine
        // has moved on from (see ToldValues).
        if (told_.AnswersBlock(p, x, now, block)) {
            // One told before a state load, whose move is nobody's: the
            // host's copy takes what it sent, and no edit will tell it the
            // engine's value, so the block's output changes do (a copy left
            // there is written back later).
            if (!told_.Own(p) && known_) known_[p].store(static_cast<float>(x), std::memory_order_relaxed);
            return;
        }
        // The host's own value: what differs ends the engine's own move; an
        // equal one changes nothing, and is not set again, nor is the one
        // the host sent last while the engine holds what it became (a value
        // the parameter does not give back exactly: a line sent with every
        // block).
        const auto sent = static_cast<float>(x);
        if (sent != now && !told_.SentAgain(p, sent, now)) {
            told_.HostMoved(p);
            engine_.Set(p, sent);
            told_.HostSet(p, sent, engine_.Get(p));
        } else {
            told_.HostSet(p, engine_.Get(p));
        }
        KnowEngineValue(p);
    }
    // The block's end, after the engine rendered it (audio thread), the last
    // thing its process does: the engine's values that moved without the
    // host, into `out` (see the account of the road above its body).
    void BlockEnds(Steinberg::Vst::IParameterChanges* out, int32_t frames, bool offline, uint32_t block);

private:
    // Every open gesture ends on `handler` (the one that heard them begin):
    // kHere on the calling thread; kAtTheTick leaves them to the next tick
    // where a tick's thread is known and the calling thread is another.
    enum class GestureEnd { kAtTheTick, kHere };

    // A call of the plug-in's to the host's handler: the host's own calls
    // inside it are no turn, and one that throws stops nothing of the
    // plug-in's (the exception ends here, with a line on stderr).
    template <class F>
    static void CallHandler(const char* what, F&& call) {
        const struct Inside {
            Inside() { ++host_threads::HostCalls(); }
            ~Inside() { --host_threads::HostCalls(); }
        } inside;
        Guarded(what, std::forward<F>(call));
    }
    Steinberg::IPtr<Handler2> ComponentHandler2() const {
        const std::lock_guard<std::mutex> hold(handlerMutex_);
        return handler2_;
    }
    bool HeldCallUnderWay() const { return heldCalls_.load(std::memory_order_acquire) > 0; }
    bool Offline() const { return processMode_ == Steinberg::Vst::kOffline; }
    void UpdateTurnsAssured() {
        const bool assured = timer_.load(std::memory_order_acquire) || viewTicks_.load(std::memory_order_acquire) > 0;
        // A timer registered: a tick is awaited from now for kNoTurnFor (the
        // first names the thread of the turns).
        if (assured && !turnsAssured_.load(std::memory_order_acquire))
            lastTurn_.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        turnsAssured_.store(assured, std::memory_order_release);
    }
    // A tick is to be expected: turns assured, and the timer registered or a
    // turn on the ticks' thread within kNoTurnFor.
    bool TickAwaited() const {
        if (!turnsAssured_.load(std::memory_order_acquire)) return false;
        const Clock::time_point last{Clock::duration(lastTurn_.load(std::memory_order_acquire))};
        return Clock::now() - last < kNoTurnFor;
    }
    // A run loop that has turned within kNoTurnFor: a tick has named its
    // thread, and one is awaited. Only then do learned moves wait for a turn.
    bool TurnsExpected() const {
        return turnThread_.load(std::memory_order_acquire) != std::thread::id{} && TickAwaited();
    }
    void SendWaiting();
    void RestartForValues();
    void SendGestures();
    void EndGestures(Handler* handler, GestureEnd where = GestureEnd::kAtTheTick);
    void EndGesture(Handler& handler, int p);
    void PerformLearned(Handler& handler, int p);
    // An edit of p's gesture telling `value`: one that may be a step's first
    // edit (any but the closing edit of a gesture that told edits).
    void Perform(Handler& handler, int p, float value, bool mayBeFirst);
    void ForgetLearnedMoves() {
        if (!gestures_) return;
        for (int i = 0; i < engine_.Count(); ++i) {
            gestures_[i].Drop();
            told_.EndStep(i);
        }
    }
    void KnowEngineValue(int p) {
        if (known_ && engine_.Live() && p >= 0 && p < engine_.Count())
            known_[p].store(engine_.Get(p), std::memory_order_relaxed);
    }
    // The same on the host's thread, but not a learned move no block has
    // marked yet (the engine counts it before it moves the value, so the
    // counts read after the value show it): the block that marks it must
    // find the value moved, or the host never hears of it.
    void KnowEngineValueHere(int p) {
        if (!known_ || !engine_.Live() || p < 0 || p >= engine_.Count()) return;
        const float value = engine_.Get(p);
        if (!LearnedSinceLastBlock(p, LearnedCountsNow())) known_[p].store(value, std::memory_order_relaxed);
    }
    void NoteLoadedState() {
        if (!loaded_ || !engine_.Live()) return;
        for (int i = 0; i < engine_.Count(); ++i) loaded_[i].store(engine_.Get(i), std::memory_order_relaxed);
        stateLoaded_.store(true, std::memory_order_release);
    }
    // The engine's learned-move counts now, read on the host's thread (empty
    // for an engine that cannot tell them).
    std::vector<uint32_t> LearnedCountsNow() const {
        std::vector<uint32_t> counts;
        if (!learnedQuery_ || !engine_.Live()) return counts;
        counts.assign(static_cast<size_t>(engine_.Count()), 0u);
        if (!engine_.LearnedCounts(counts.data())) counts.clear();
        return counts;
    }
    // A learned move on p made since the last block read the counts.
    bool LearnedSinceLastBlock(int p, const std::vector<uint32_t>& counts) const {
        return p >= 0 && static_cast<size_t>(p) < counts.size() &&
               counts[p] != gestures_[p].Seen();
    }
    // A learned move on p made between the counts `then` and `now` were read.
    bool LearnedBetween(int p, const std::vector<uint32_t>& then, const std::vector<uint32_t>& now) const {
        return p >= 0 && static_cast<size_t>(p) < then.size() && static_cast<size_t>(p) < now.size() &&
               now[p] != then[p];
    }
    // The engine holds a learned move on p that edits will tell: marked, in
    // a gesture, or made since the last block read the counts.
    bool LearnedMoveToTell(int p, const std::vector<uint32_t>& counts) const {
        if (!gestures_ || p < 0 || p >= engine_.Count() || !learnedQuery_) return false;
        // Where no edit will come (no run loop, none turning lately,
        // offline), a restart tells it, as for any other move.
        if (!TurnsExpected() || Offline()) return false;
        // Made while a block renders, before the block published the counts;
        // read first: a block marks its moves before it publishes the
        // counts, so one that published since has marked it.
        if (LearnedSinceLastBlock(p, counts)) return true;
        XJ3_TEST_SEAM("vst3.tell.counts-read");
        return gestures_[p].Pending() || gestures_[p].Open();
    }
    // The host's setParamNormalized(p, x) is its answer to a tell, not to be
    // applied (a learned move the blocks have not seen yet counts as the
    // engine's own).
    bool AnswersCall(int p, double x) const {
        const float engine = engine_.Get(p);
        if (static_cast<float>(x) == engine) return false;
        const bool inFlight = !told_.Own(p) && LearnedSinceLastBlock(p, LearnedCountsNow());
        return told_.AnswersCall(p, x, engine, inFlight);
    }

    Engine engine_{};
    Steinberg::int32 processMode_ = Steinberg::Vst::kRealtime;
    double sampleRate_ = 44100.0;
    // Replaced by the host's thread, read by any other: under handlerMutex_.
    mutable std::mutex handlerMutex_;
    Steinberg::IPtr<Handler> handler_;
    Steinberg::IPtr<Handler2> handler2_;
    // Moves on whenever the handler is replaced or the engine closed: a
    // gesture pass that finds it moved after a host call stops.
    std::atomic<uint32_t> handlerEpoch_{0};
    std::atomic<bool> timer_{false};
    std::atomic<int> viewTicks_{0};
    std::atomic<bool> turnsAssured_{false};
    // The thread the host's run loop ticks on (none until the first tick),
    // and when the last turn on it came or turns became assured.
    std::atomic<std::thread::id> turnThread_{};
    std::atomic<Clock::rep> lastTurn_{0};
    std::unique_ptr<LearnedGesture[]> gestures_;
    // One gesture pass at a time: the thread whose pass is under way.
    std::atomic<std::thread::id> passThread_{};
    // Set where EndGestures left the gestures to the tick.
    std::atomic<bool> endGesturesAtTick_{false};
    // What the plug-in told the host of each engine parameter, and what the
    // host owes back (see told_values.h).
    ToldValues told_;
    // The engine's learned-move counts as the block reads them (audio
    // thread; as the last block read them: LearnedGesture::Seen).
    std::vector<uint32_t> learnedNow_;
    bool learnedQuery_ = false;
    // The engine's values as the host knows them (it set them, or heard
    // them from the plug-in), relaxed: the last word is the engine's value.
    std::unique_ptr<std::atomic<float>[]> known_;
    // Set at the end of a state the host loaded, with the values it left: a
    // value the next block finds there is the host's own doing, reported
    // without the notice.
    std::atomic<bool> stateLoaded_{false};
    std::unique_ptr<std::atomic<float>[]> loaded_;
    // The held calls under way, the loads among them, and the loads'
    // beginnings and ends (a block can tell that one came and went).
    std::atomic<int> heldCalls_{0};
    std::atomic<int> loads_{0};
    std::atomic<uint32_t> loadEdges_{0};
    // A restart the engine asked for where the host could not take it.
    std::atomic<bool> restartWaiting_{false};
    // Its own thread leaves what is wanted to the tick while one is awaited.
    ProjectChangeNotice projectChanged_{[this] { return TickAwaited(); }};
};

// What waits for the host goes out, in this order: a learned controller's
// moves (so that the restart the engine asks for with them finds the host's
// value already where the engine is), the engine's turn (effIdle: the
// editor's, which may edit and refresh), a waiting restart, the notice that
// the project changed.
template <class Engine>
void HostConversation<Engine>::SendWaiting() {
    if (!engine_.Live() || HeldCallUnderWay()) return;
    SendGestures();
    engine_.Idle();
    if (restartWaiting_.exchange(false, std::memory_order_acq_rel)) RestartForValues();
    if (projectChanged_.TakeWanted())
        if (const Steinberg::IPtr<Handler2> handler = ComponentHandler2())
            CallHandler("GenericVst3Processor: the host's setDirty", [&] { handler->setDirty(true); });
}

// restartComponent(kParamValuesChanged), for an engine value the host's own
// value does not hold and no edit of the plug-in's will tell
// (ToldValues::Holds): a state or preset loaded, a program change, a
// script's move; never for a learned move the edits tell (a restart walks
// every parameter, and Ardour holds its process lock meanwhile).
template <class Engine>
void HostConversation<Engine>::RestartForValues() {
    const Steinberg::IPtr<Handler> handler = ComponentHandler();
    if (!handler || !engine_.Live()) return;
    const std::vector<uint32_t> counts = LearnedCountsNow();
    bool untold = false;
    for (int i = 0; i < engine_.Count() && !untold; ++i)
        untold = !told_.Holds(i, engine_.Get(i)) && !LearnedMoveToTell(i, counts);
    if (!untold) return;
    const struct Restarting {
        Restarting() { ++host_threads::Restarts(); }
        ~Restarting() { --host_threads::Restarts(); }
    } restarting;
    CallHandler("GenericVst3Processor: the host's restartComponent",
                [&] { handler->restartComponent(Steinberg::Vst::kParamValuesChanged); });
}

template <class Engine>
void HostConversation<Engine>::PerformLearned(Handler& handler, int p) {
    if (engine_.Live()) Perform(handler, p, engine_.Get(p), true);
}

template <class Engine>
void HostConversation<Engine>::Perform(Handler& handler, int p, float value, bool mayBeFirst) {
    // Told before the host hears it: its answers from inside the call are known.
    if (mayBeFirst) told_.ToldByEdit(p, value);
    else told_.ToldByClosingEdit(p, value);
    known_[p].store(value, std::memory_order_relaxed);
    gestures_[p].Told(value);
    CallHandler("GenericVst3Processor: the host's performEdit",
                [&] { handler.performEdit(static_cast<Steinberg::Vst::ParamID>(p), value); });
}

template <class Engine>
void HostConversation<Engine>::EndGesture(Handler& handler, int p) {
    // Ended before the host is called (see LearnedGesture::Close).
    const LearnedGesture::Closing closing = gestures_[p].Close();
    if (!closing.open) return;
    XJ3_TEST_SEAM("vst3.gesture.closing");
    // The closing edit tells again what the gesture told last, so a host
    // that writes its value back writes what it heard. Not once the move is
    // nobody's (a program change, a script, a state or the host's own value
    // came since).
    if (told_.Own(p) && engine_.Live()) Perform(handler, p, closing.value, closing.firstEdit);
    CallHandler("GenericVst3Processor: the host's endEdit",
                [&] { handler.endEdit(static_cast<Steinberg::Vst::ParamID>(p)); });
}

// The host's interface thread, in a turn: what the blocks found goes out.
template <class Engine>
void HostConversation<Engine>::SendGestures() {
    if (!gestures_ || !engine_.Live() || host_threads::RanBlock()) return;
    const GesturePass pass(passThread_, GesturePass::Nested::kRefused);
    if (!pass.Taken()) return;
    const Steinberg::IPtr<Handler> handler = ComponentHandler();
    if (!handler) return;
    // After every call of the host's: still the handler and the engine the
    // pass began with, or the host replaced, cleared or terminated from
    // inside it, which ended the gestures on this handler already.
    const uint32_t epoch = handlerEpoch_.load(std::memory_order_acquire);
    auto same = [&] { return handlerEpoch_.load(std::memory_order_acquire) == epoch && engine_.Live(); };
    const Clock::time_point now = Clock::now();
    // Gestures a call on another thread left to this tick end first; a move
    // marked since begins a gesture of its own.
    const bool endAll = endGesturesAtTick_.exchange(false, std::memory_order_acq_rel);
    for (int i = 0; i < engine_.Count() && same(); ++i) {
        LearnedGesture& g = gestures_[i];
        if (endAll && g.Open()) {
            EndGesture(*handler, i);
            if (!same()) break;
        }
        // A gesture that has rested ends, unless a block marked a move or is
        // marking one (see LearnedGesture); a marked move is the open
        // gesture's next value, or begins a gesture.
        const bool marked = g.Looks(now, kGestureRest, [&] { EndGesture(*handler, i); });
        if (marked)
            g.Send(
                now, [&] { return engine_.Get(i); },
                [&] {
                    CallHandler("GenericVst3Processor: the host's beginEdit",
                                [&] { handler->beginEdit(static_cast<Steinberg::Vst::ParamID>(i)); });
                },
                [&] {
                    if (!same()) return false;
                    PerformLearned(*handler, i);
                    return true;
                });
        // A value of the host's own that the step's window held off inside
        // the gesture: the gesture tells the step again (ToldValues::Retell;
        // a mark sent above told it already).
        if (told_.Retell(i) && !marked && g.Open() && same()) PerformLearned(*handler, i);
    }
}

template <class Engine>
void HostConversation<Engine>::EndGestures(Handler* handler, GestureEnd where) {
    if (!gestures_ || !engine_.Live() || !handler || host_threads::RanBlock()) return;
    // Only the thread of the ticks calls the handler once one is known: a
    // host that deactivates or loads a state from another hears the end at
    // the next tick (a state disowns the moves before it ends them: the end
    // tells no value, on either thread).
    const std::thread::id ticks = turnThread_.load(std::memory_order_acquire);
    if (where == GestureEnd::kAtTheTick && ticks != std::thread::id{} && ticks != std::this_thread::get_id()) {
        endGesturesAtTick_.store(true, std::memory_order_release);
        return;
    }
    const GesturePass pass(passThread_, GesturePass::Nested::kJoined);
    if (!pass.Taken()) return;
    for (int i = 0; i < engine_.Count(); ++i)
        if (gestures_[i].Open()) EndGesture(*handler, i);
}

// The engine's values that moved without the host. A learned controller's
// move goes to the host as an edit of its own where the host gives the
// plug-in turns (a turn sends it, SendGestures), and is left out of the
// block's output changes while a turn may still take it: hosts that keep a
// copy of the values take those into the copy alone (Ardour), and a host
// that records them would get a second, late copy of the move. One that no
// turn has taken once two blocks and kLateTurnSeconds of frames have passed
// since the block that marked it is reported too (it stays marked, so the
// next turn still sends it as an edit): a host whose turns come late or
// never still keeps it, within about 60 ms. Not after two blocks alone: at
// 64 frames they pass in 3 ms, against turns about every 30 ms (Ardour's),
// and nearly every move of a sweep would go out twice, each output change
// one more value the host's copy takes and may write back long after (see
// ToldValues). Every other move (a program change, a script, a learned one
// where no turn will come or while the host renders offline, where an edit
// would write the lanes of an export) is reported in the output changes at
// once, which such hosts take, without automation.
//
// The block publishes the learned counts it read (LearnedGesture::Publish)
// only once it has marked what they show (OwnMove, the mark): a restart or a
// host value judged on the host's thread meanwhile finds such a move either
// not yet seen by a block (the counts differ) or marked, never neither.
template <class Engine>
void HostConversation<Engine>::BlockEnds(Steinberg::Vst::IParameterChanges* out, int32_t frameCount, bool offline,
                                         uint32_t block) {
    // The last thing the block does, on every way out: the host takes its
    // output changes into its copy from its return on (see ToldValues).
    const struct Returns {
        ToldValues& told;
        uint32_t block;
        ~Returns() { told.BlockReturns(block); }
    } returns{told_, block};
    // While the host loads a state the values may be half loaded; a load
    // that came and went while the values were read may have moved them
    // too: reported, but as the host's doing.
    if (!known_ || loads_.load(std::memory_order_acquire) > 0) return;
    const uint32_t edges = loadEdges_.load(std::memory_order_acquire);
    const bool afterState = stateLoaded_.exchange(false, std::memory_order_acq_rel);
    const bool asEdits = learnedQuery_ && TurnsExpected() && !Offline() && !offline;
    // The counts every block reads, so a move is learned only in the block
    // that found it, whatever blocks, states and run loops came between.
    if (learnedQuery_) engine_.LearnedCounts(learnedNow_.data());
    // A rate that is no number waits for the two blocks alone.
    const double late = std::isfinite(sampleRate_) && sampleRate_ > 0.0 ? sampleRate_ * kLateTurnSeconds : 0.0;
    const auto frames = static_cast<uint64_t>(frameCount > 0 ? frameCount : 0);
    bool moved = false;
    const int count = engine_.Count();
    for (int i = 0; i < count; ++i) {
        LearnedGesture& gesture = gestures_[i];
        const bool learned = learnedQuery_ && learnedNow_[i] != gesture.Seen();
        const float value = engine_.Get(i);
        const bool marked = gesture.Marked();
        if (marked) gesture.framesSinceMark += frames;
        const bool changed = value != known_[i].load(std::memory_order_relaxed);
        // Marked, no turn took it in time, not reported yet.
        const bool due = marked && !gesture.reported && gesture.LateForATurn(block, late);
        if (!changed && !due) continue;
        if (!changed && value != gesture.held) {
            // The host set a value of its own since the mark: nothing to
            // report, and the mark stays for the turn (a lane that plays
            // until the touch the edit begins).
            gesture.reported = true;
            continue;
        }
        if (learned || (marked && value == gesture.held)) {
            told_.OwnMove(i);
            if (asEdits) {
                // A step that begins a gesture holds against the host's
                // older values until its first edit has told it: where no
                // gesture is open, or the turn that ends the open one has
                // begun to (see LearnedGesture).
                if (learned) gesture.Mark(marked, value, block, [&] { told_.StepTaken(i); });
                moved = true;
                if (!gesture.LateForATurn(block, late)) continue;
                gesture.reported = true;
            } else if (marked) {
                // No turn will come for it: the block tells it, as any other.
                gesture.Drop();
                told_.EndStep(i);
            }
        } else {
            // A program change, a script's move, a state's value the host's
            // copy lost to an answer dropped: nobody's gesture.
            told_.Disown(i);
            gesture.Drop();
        }
        known_[i].store(value, std::memory_order_relaxed);
        if (!afterState || value != loaded_[i].load(std::memory_order_relaxed)) moved = true;
        if (!out) continue;
        int32_t queueIndex = 0, pointIndex = 0;
        if (Steinberg::Vst::IParamValueQueue* queue =
                out->addParameterData(static_cast<Steinberg::Vst::ParamID>(i), queueIndex)) {
            queue->addPoint(0, value, pointIndex);
            told_.ToldByOutput(i, value, block);
        }
    }
    XJ3_TEST_SEAM("vst3.block.marked");
    // What the block marked is marked: now the counts it read (see above).
    if (learnedQuery_)
        for (int i = 0; i < count; ++i) gestures_[i].Publish(learnedNow_[i]);
    if (moved && loadEdges_.load(std::memory_order_acquire) == edges) projectChanged_.Want();
}

}  // namespace qvn
