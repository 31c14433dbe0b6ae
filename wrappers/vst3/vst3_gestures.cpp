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

#include "wrappers/vst3/generic_vst3_processor.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace qvn {

namespace {

using Clock = std::chrono::steady_clock;

// One gesture pass at a time, never waited for.
class PassGuard {
public:
    explicit PassGuard(std::atomic<bool>& flag) : flag_(flag), taken_(!flag.exchange(true, std::memory_order_acq_rel)) {}
    ~PassGuard() {
        if (taken_) flag_.store(false, std::memory_order_release);
    }
    PassGuard(const PassGuard&) = delete;
    PassGuard& operator=(const PassGuard&) = delete;
    bool Taken() const { return taken_; }

private:
    std::atomic<bool>& flag_;
    bool taken_;
};

}  // namespace

void GenericVst3Processor::ViewTicks(bool ticking) {
    viewTicks_.fetch_add(ticking ? 1 : -1, std::memory_order_acq_rel);
    UpdateTurnsAssured();
    // The last tick gone with no timer of the processor's: no turn will end
    // an open gesture, nor send a move the blocks marked, so the gestures end
    // now (a removed view's call is a turn) and the blocks report again.
    if (!ticking && !turnsAssured_.load(std::memory_order_acquire)) {
        EndGestures(ComponentHandler().get());
        ForgetLearnedMoves();
    }
}

void GenericVst3Processor::ForgetLearnedMoves() {
    if (!gestures_) return;
    for (int32 i = 0; i < engineParameterCount_; ++i) gestures_[i].pending.store(false, std::memory_order_relaxed);
}

void GenericVst3Processor::UpdateTurnsAssured() {
    turnsAssured_.store(refreshTimer_ != nullptr || viewTicks_.load(std::memory_order_acquire) > 0,
                        std::memory_order_release);
}

void GenericVst3Processor::RememberSent(ParamID id, float value) {
    LearnedGesture& g = gestures_[id];
    const uint32_t n = g.sentCount.load(std::memory_order_relaxed);
    g.sent[n % LearnedGesture::kSentKept].store(value, std::memory_order_relaxed);
    g.sentCount.store(n + 1, std::memory_order_release);
}

bool GenericVst3Processor::IsEcho(ParamID id, double value) const {
    if (!gestures_ || id >= static_cast<ParamID>(engineParameterCount_)) return false;
    const LearnedGesture& g = gestures_[id];
    const auto until = g.echoUntil.load(std::memory_order_acquire);
    if (!g.open.load(std::memory_order_acquire) && (until == 0 || Clock::now().time_since_epoch().count() >= until))
        return false;
    // The host sends the value back as a float.
    const auto v = static_cast<float>(value);
    const uint32_t n = std::min<uint32_t>(g.sentCount.load(std::memory_order_acquire), LearnedGesture::kSentKept);
    for (uint32_t i = 0; i < n; ++i)
        if (g.sent[i].load(std::memory_order_relaxed) == v) return true;
    return false;
}

void GenericVst3Processor::PerformLearned(IComponentHandler& handler, ParamID id) {
    const float value = engine_->getParameter(engine_, static_cast<vst2::VstInt32>(id));
    RememberSent(id, value);
    known_[id].store(value, std::memory_order_relaxed);
    const InHostCall call;
    handler.performEdit(id, value);
}

void GenericVst3Processor::EndGesture(IComponentHandler& handler, ParamID id) {
    LearnedGesture& g = gestures_[id];
    // The last edit carries the value after the rest, so a host that writes
    // its value back writes the engine's.
    PerformLearned(handler, id);
    g.echoUntil.store((Clock::now() + kEchoWindow).time_since_epoch().count(), std::memory_order_release);
    g.open.store(false, std::memory_order_release);
    const InHostCall call;
    handler.endEdit(id);
}

void GenericVst3Processor::SendGestures() {
    if (!gestures_ || !engine_ || RanBlock()) return;
    const PassGuard pass(gesturePass_);
    if (!pass.Taken()) return;
    const IPtr<IComponentHandler> handler = ComponentHandler();
    if (!handler) return;
    const Clock::time_point now = Clock::now();
    for (int32 i = 0; i < engineParameterCount_; ++i) {
        LearnedGesture& g = gestures_[i];
        const auto id = static_cast<ParamID>(i);
        if (g.pending.exchange(false, std::memory_order_acq_rel)) {
            if (g.editorOpen) {
                // Folded into the editor's own gesture.
                PerformLearned(*handler, id);
                continue;
            }
            if (!g.open.load(std::memory_order_acquire)) {
                g.sentCount.store(0, std::memory_order_release);
                g.open.store(true, std::memory_order_release);
                const InHostCall call;
                handler->beginEdit(id);
            }
            PerformLearned(*handler, id);
            g.lastMove = now;
        } else if (g.open.load(std::memory_order_acquire) && now - g.lastMove >= kGestureRest) {
            EndGesture(*handler, id);
        }
    }
}

void GenericVst3Processor::EndGestures(IComponentHandler* handler) {
    if (!gestures_ || !engine_ || !handler || RanBlock()) return;
    const PassGuard pass(gesturePass_);
    if (!pass.Taken()) return;
    for (int32 i = 0; i < engineParameterCount_; ++i)
        if (gestures_[i].open.load(std::memory_order_acquire)) EndGesture(*handler, static_cast<ParamID>(i));
}

}  // namespace qvn
