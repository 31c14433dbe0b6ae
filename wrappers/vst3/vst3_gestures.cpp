// A learned controller's moves told to the host as its own edits, one
// gesture per movement, in the host's turns (see LearnedGesture in
// generic_vst3_processor.h). The blocks mark what moved (vst3_process.cpp);
// the host's interface thread sends it here.
//
// This goes beyond what the engine's audioMaster notices alone would give a
// VST 3 host (its edits and its display refresh): a learned controller is no
// edit of the engine's, and its refresh reaches only the host's copy of the
// values in hosts that keep one beside their own value, so the host's lanes
// would record over the move, and a Write pass would write a value nobody
// set. Do not fold it back into the plain refresh.
#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "platform/interface_guard.h"

#include "wrappers/vst3/generic_vst3_processor.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace qvn {

namespace {

using Clock = std::chrono::steady_clock;

// One gesture pass at a time, never waited for: taken when no other pass is
// under way. The end of the gestures joins a pass of its own thread (the
// host ending them from inside one of the pass's calls to it): what it ends
// is marked ended before the host hears of it, and the pass stops after that
// call, as the handler or the engine it began with is gone.
class PassGuard {
public:
    enum class Nested { kRefused, kJoined };
    PassGuard(std::atomic<std::thread::id>& owner, Nested nested) : owner_(owner) {
        const std::thread::id me = std::this_thread::get_id();
        std::thread::id none{};
        first_ = owner_.compare_exchange_strong(none, me, std::memory_order_acq_rel);
        taken_ = first_ || (nested == Nested::kJoined && none == me);
    }
    ~PassGuard() {
        if (first_) owner_.store(std::thread::id{}, std::memory_order_release);
    }
    PassGuard(const PassGuard&) = delete;
    PassGuard& operator=(const PassGuard&) = delete;
    bool Taken() const { return taken_; }

private:
    std::atomic<std::thread::id>& owner_;
    bool first_ = false;
    bool taken_ = false;
};

}  // namespace

void GenericVst3Processor::ViewTicks(bool ticking) {
    viewTicks_.fetch_add(ticking ? 1 : -1, std::memory_order_acq_rel);
    UpdateTurnsAssured();
    // The last tick gone with no timer of the processor's: no turn will end
    // an open gesture, nor send a move the blocks marked, so the gestures end
    // now (a removed view's call is a turn) and the blocks report again.
    if (!ticking && !turnsAssured_.load(std::memory_order_acquire)) {
        EndGestures(ComponentHandler().get(), GestureEnd::kHere);
        ForgetLearnedMoves();
    }
}

void GenericVst3Processor::ForgetLearnedMoves() {
    if (!gestures_) return;
    for (int32 i = 0; i < engineParameterCount_; ++i) {
        gestures_[i].pending.store(false, std::memory_order_relaxed);
        told_.EndStep(i);
    }
}

void GenericVst3Processor::UpdateTurnsAssured() {
    const bool assured = refreshTimer_ != nullptr || viewTicks_.load(std::memory_order_acquire) > 0;
    // A timer registered: a tick is awaited from now for kNoTurnFor (the
    // first names the thread of the turns).
    if (assured && !turnsAssured_.load(std::memory_order_acquire))
        lastTurn_.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    turnsAssured_.store(assured, std::memory_order_release);
}

bool GenericVst3Processor::TickAwaited() const {
    if (!turnsAssured_.load(std::memory_order_acquire)) return false;
    const Clock::time_point last{Clock::duration(lastTurn_.load(std::memory_order_acquire))};
    return Clock::now() - last < kNoTurnFor;
}

bool GenericVst3Processor::TurnsExpected() const {
    // Not before the first tick: until one comes, no thread would take a
    // move the blocks held for a turn.
    return turnThread_.load(std::memory_order_acquire) != std::thread::id{} && TickAwaited();
}

bool GenericVst3Processor::AnswersCall(int p, double x) const {
    const float engine = engine_->getParameter(engine_, p);
    if (static_cast<float>(x) == engine) return false;
    const bool inFlight = !told_.Own(p) && LearnedSinceLastBlock(p, LearnedCountsNow());
    return told_.AnswersCall(p, x, engine, inFlight);
}

void GenericVst3Processor::PerformLearned(IComponentHandler& handler, ParamID id) {
    vst2::AEffect* engine = engine_;
    if (!engine) return;
    const float value = engine->getParameter(engine, static_cast<vst2::VstInt32>(id));
    // Told before the host hears it: its answers from inside the call are known.
    told_.ToldByEdit(static_cast<int>(id), value);
    known_[id].store(value, std::memory_order_relaxed);
    CallHandler("GenericVst3Processor: the host's performEdit", [&] { handler.performEdit(id, value); });
}

void GenericVst3Processor::EndGesture(IComponentHandler& handler, ParamID id) {
    // Ended before the host is called: a host that throws, or that ends the
    // gestures again from inside, finds it ended.
    if (!gestures_[id].open.exchange(false, std::memory_order_acq_rel)) return;
    // The last edit carries the value after the rest, so a host that writes
    // its value back writes the engine's; not once the move is nobody's (a
    // program change, a script, a state or the host's own value came since).
    if (told_.Own(static_cast<int>(id))) PerformLearned(handler, id);
    CallHandler("GenericVst3Processor: the host's endEdit", [&] { handler.endEdit(id); });
}

void GenericVst3Processor::SendGestures() {
    if (!gestures_ || !engine_ || RanBlock()) return;
    const PassGuard pass(passThread_, PassGuard::Nested::kRefused);
    if (!pass.Taken()) return;
    const IPtr<IComponentHandler> handler = ComponentHandler();
    if (!handler) return;
    // After every call of the host's: still the handler and the engine the
    // pass began with, or the host replaced, cleared or terminated from
    // inside it, which ended the gestures on this handler already.
    const uint32_t epoch = handlerEpoch_.load(std::memory_order_acquire);
    auto same = [&] { return handlerEpoch_.load(std::memory_order_acquire) == epoch && engine_; };
    const Clock::time_point now = Clock::now();
    // Gestures a call on another thread left to this tick end first; a move
    // marked since begins a gesture of its own.
    const bool endAll = endGesturesAtTick_.exchange(false, std::memory_order_acq_rel);
    for (int32 i = 0; i < engineParameterCount_ && same(); ++i) {
        LearnedGesture& g = gestures_[i];
        const auto id = static_cast<ParamID>(i);
        if (endAll && g.open.load(std::memory_order_acquire)) {
            EndGesture(*handler, id);
            if (!same()) break;
        }
        if (g.pending.load(std::memory_order_acquire)) {
            // Being sent from before the mark is taken until the edit has
            // told the value (see LearnedGesture::sending).
            g.sending.store(true, std::memory_order_release);
            if (g.pending.exchange(false, std::memory_order_acq_rel)) {
                // Folded into the editor's own gesture where one is open.
                if (!g.editorOpen && !g.open.exchange(true, std::memory_order_acq_rel))
                    CallHandler("GenericVst3Processor: the host's beginEdit", [&] { handler->beginEdit(id); });
                if (same()) {
                    PerformLearned(*handler, id);
                    if (!g.editorOpen) g.lastMove = now;
                }
            }
            g.sending.store(false, std::memory_order_release);
        } else if (g.open.load(std::memory_order_acquire) && now - g.lastMove >= kGestureRest) {
            EndGesture(*handler, id);
        }
    }
}

void GenericVst3Processor::EndGestures(IComponentHandler* handler, GestureEnd where) {
    if (!gestures_ || !engine_ || !handler || RanBlock()) return;
    // Only the thread of the ticks calls the handler once one is known: a
    // host that deactivates or loads a state from another hears the end at
    // the next tick (a state disowns the moves before it ends them: the end
    // tells no value, on either thread).
    const std::thread::id ticks = turnThread_.load(std::memory_order_acquire);
    if (where == GestureEnd::kAtTheTick && ticks != std::thread::id{} && ticks != std::this_thread::get_id()) {
        endGesturesAtTick_.store(true, std::memory_order_release);
        return;
    }
    const PassGuard pass(passThread_, PassGuard::Nested::kJoined);
    if (!pass.Taken()) return;
    for (int32 i = 0; i < engineParameterCount_; ++i)
        if (gestures_[i].open.load(std::memory_order_acquire)) EndGesture(*handler, static_cast<ParamID>(i));
}

}  // namespace qvn
