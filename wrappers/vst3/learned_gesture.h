#pragma once
// qvn::LearnedGesture: a learned controller's moves on one parameter as the
// VST 3 plug-in's own gesture, handed over between the block that finds a
// move (the audio thread) and the host's turn that tells it (the interface
// thread, one gesture pass at a time): beginEdit, performEdit with the
// engine's newest value at each turn while it moves, and, once it has
// rested, performEdit with the value it told last and endEdit.
// HostConversation keeps one per engine parameter and calls the host;
// GesturePass (below) lets one pass over the gestures run at a time.
//
// The hand-over at the gesture's end. A step a block takes while a gesture
// is open is that gesture's next value, told by the next edit; a step that
// comes once the turn has begun to end the gesture begins a gesture of its
// own, and its window opens (`takeStep`: ToldValues::StepTaken, before the
// mark), so that the host's older values (a Touch lane's line, the copy
// written back at beginEdit) do not replace it before its first edit. The
// one thing that must never happen: the turn ends the gesture without
// having seen the step, and the block took no window for it. Each side
// stores its word, then looks at the other's:
//   the block (Mark):   marking = true; looks at ending, then open (ending,
//                       or no gesture open: the window); pending = true (the
//                       mark); marking = false;
//   the turn (Looks):   where the open gesture has rested, ending = true;
//                       looks at marking, then at pending; a mark: the
//                       gesture's next value; a block marking: the end is
//                       left to the next turn, which finds the mark; neither:
//                       the gesture ends (Close), and ending = false.
// Every store and load above but the two clears is sequentially
// consistent, so all of them fall in one total order S, each load reading
// the last store of its word before it in S, or a clear. Where the turn
// finds marking false:
//  - it read the value from before the block's marking = true: its own
//    ending = true came before that load, which came before the block's
//    store, which came before the block's look at ending, so the block sees
//    ending and takes the window (or it sees the turn's clear: the turn
//    found no mark, as the block sets it only after this look, so it closed
//    the gesture before that release, and the block, acquiring it, finds
//    the gesture closed, and takes the window);
//  - it read the block's clear (a release): the block's mark came before
//    that clear, so the turn's later look at pending sees it, and the step
//    is the gesture's next value.
// Hence the order of the turn's looks: marking first, the mark second. The
// other way round the turn can find no mark (not yet set), then no block
// marking (cleared since), while the block looked before ending was said.
// And ending must be said before the looks: said after them, both sides can
// look before the other has said anything.
// Why sequentially consistent, not merely release and acquire: each side
// stores one word and then loads another (the store-buffer pattern). A
// release store may become visible after the thread's own later load (a
// store waits in the processor's store buffer while the load reads memory;
// x86 does just that), so each side could read the other's old word and
// both miss each other; only a sequentially consistent store (or a fence of
// that order between) forbids it. A relaxed or release store of marking, or
// of ending, leaves every deterministic test green, because a thread stopped
// at a seam or a step of a test's schedule is synchronised with by a lock,
// which drains the store first; only a loaded machine would show it, rarely
// and silently.
//
// A block finds the mark already set (or the turn sending it: `sending`)
// for a move the gesture tells anyway, and only marks. The block publishes
// the learned counts it read (Publish) after it has marked every move they
// show: a host value or a restart judged on the host's thread meanwhile
// finds such a move either not yet seen by a block or marked, never neither.
//
// The closing edit tells the value the gesture told last (never the
// engine's value now, which may be a step a block took after the turn
// began to end it). Where the gesture told nothing before it (the host
// ended it inside its own beginEdit, by replacing or clearing its handler),
// that value is the step the gesture began for, and the closing edit is the
// gesture's first edit, which starts the end of the step's window; after
// edits it is none.
//
// `Atomic` is std::atomic; the tests give one whose operations are steps of
// a schedule they choose.
#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/test_seam.h"
#include "wrappers/vst3/wrapper_clock.h"

namespace qvn {

template <template <class> class Atomic>
class BasicLearnedGesture {
public:
    using Clock = WrapperClock;

    // ---- the turn's side (the host's interface thread, in a gesture pass) ----
    // The look at p's gesture (see above): where it has rested `rest`, ended
    // through `end` (which calls Close and tells the host) unless a move is
    // marked or being marked. True where a mark is to be sent (Send).
    template <class End>
    bool Looks(Clock::time_point now, Clock::duration rest, End&& end) {
        const bool rested = open_.load(std::memory_order_acquire) && now - lastMove_ >= rest;
        if (rested) ending_.store(true, std::memory_order_seq_cst);
        const bool marking = rested && marking_.load(std::memory_order_seq_cst);
        if (rested) XJ3_TEST_SEAM("vst3.turn.looking");
        const bool marked = pending_.load(std::memory_order_seq_cst);
        if (rested && !marked && !marking) {
            XJ3_TEST_SEAM("vst3.turn.looked");
            end();
        }
        if (rested) ending_.store(false, std::memory_order_release);
        return marked;
    }
    // The mark goes out: taken (being sent from before it is taken until
    // `tell` has told the value, so that the blocks meanwhile know the move
    // for the plug-in's own), a gesture begun for it where neither one of
    // the plug-in's nor the editor's is open (`value`, the engine's value,
    // is what it begins for; `begin` calls beginEdit), and `tell` tells the
    // engine's value (false where the pass stops).
    template <class Value, class Begin, class Tell>
    void Send(Clock::time_point now, Value&& value, Begin&& begin, Tell&& tell) {
        sending_.store(true, std::memory_order_release);
        if (pending_.exchange(false, std::memory_order_acq_rel)) {
            if (!editorOpen_ && !open_.exchange(true, std::memory_order_acq_rel)) {
                lastTold_.store(value(), std::memory_order_relaxed);
                toldAny_.store(false, std::memory_order_relaxed);
                begin();
            }
            if (tell() && !editorOpen_) lastMove_ = now;
        }
        sending_.store(false, std::memory_order_release);
    }
    // An edit told v (the gesture's, or the editor's where its gesture holds the move).
    void Told(float v) {
        lastTold_.store(v, std::memory_order_relaxed);
        toldAny_.store(true, std::memory_order_relaxed);
    }
    // The gesture ends, before the host hears it (a host that ends the
    // gestures again from inside finds it ended): `open` where it was, with
    // what its closing edit tells and whether that is its first edit.
    struct Closing {
        bool open = false;
        float value = 0.0f;
        bool firstEdit = false;
    };
    Closing Close() {
        if (!open_.exchange(false, std::memory_order_seq_cst)) return {};
        return {true, lastTold_.load(std::memory_order_relaxed), !toldAny_.load(std::memory_order_relaxed)};
    }
    bool Open() const { return open_.load(std::memory_order_acquire); }
    // The editor's own gesture on the parameter: moves fold into it.
    void EditorTouches(bool touching) { editorOpen_ = touching; }

    // ---- the block's side (the audio thread) ----
    // A mark set, or its move being sent.
    bool Marked() const {
        return pending_.load(std::memory_order_acquire) || sending_.load(std::memory_order_acquire);
    }
    // The block `block` marks a learned step to `value` (see above);
    // `marked`: Marked() as the block began to look at the parameter.
    template <class TakeStep>
    void Mark(bool marked, float value, uint32_t block, TakeStep&& takeStep) {
        if (!marked) {
            marking_.store(true, std::memory_order_seq_cst);
            if (ending_.load(std::memory_order_seq_cst) || !open_.load(std::memory_order_seq_cst)) takeStep();
        }
        held = value;
        XJ3_TEST_SEAM("vst3.block.marking");
        if (!pending_.exchange(true, std::memory_order_seq_cst)) {
            markedAt_.store(block, std::memory_order_relaxed);
            framesSinceMark = 0;
            reported = false;
        }
        marking_.store(false, std::memory_order_release);
    }
    // Marked two blocks ago or more, and `late` frames ago or more: no turn
    // took it in time.
    bool LateForATurn(uint32_t block, double late) const {
        return block - markedAt_.load(std::memory_order_relaxed) >= 2 && static_cast<double>(framesSinceMark) >= late;
    }
    // The learned-move count the blocks have marked up to (Publish: once
    // the block has marked every move it read; any thread reads).
    void Publish(uint32_t count) { seen_.store(count, std::memory_order_release); }
    uint32_t Seen() const { return seen_.load(std::memory_order_acquire); }
    // The audio thread's own: the engine's value when a block last marked
    // it, whether a block reported it since, the frames rendered since.
    float held = 0.0f;
    bool reported = false;
    uint64_t framesSinceMark = 0;

    // ---- either side ----
    // The mark dropped: a state load, a program change or a script's move,
    // deactivation on the ticks' thread (once it has sent the mark; from
    // another the mark stays for the tick), terminate, a block that reports
    // it where no turn will come; never a host value (Ardour's Touch and
    // Latch lanes send theirs every block until the touch begins).
    void Drop() { pending_.store(false, std::memory_order_release); }
    bool Pending() const { return pending_.load(std::memory_order_acquire); }

private:
    Atomic<bool> pending_{false};
    Atomic<uint32_t> markedAt_{0};
    Atomic<bool> sending_{false};
    // Set before the gesture's beginEdit, cleared before its endEdit.
    Atomic<bool> open_{false};
    Atomic<bool> ending_{false};
    Atomic<bool> marking_{false};
    Atomic<float> lastTold_{0.0f};
    Atomic<bool> toldAny_{false};
    Atomic<uint32_t> seen_{0};
    bool editorOpen_ = false;    // the interface thread's
    Clock::time_point lastMove_{};  // the interface thread's
};

using LearnedGesture = BasicLearnedGesture<std::atomic>;

// One gesture pass at a time, never waited for: taken when no other pass is
// under way. The end of the gestures joins a pass of its own thread (the
// host ending them from inside one of the pass's calls to it): what it ends
// is marked ended before the host hears of it, and the pass stops after that
// call, as the handler or the engine it began with is gone.
class GesturePass {
public:
    enum class Nested { kRefused, kJoined };
    GesturePass(std::atomic<std::thread::id>& owner, Nested nested) : owner_(owner) {
        const std::thread::id me = std::this_thread::get_id();
        std::thread::id none{};
        first_ = owner_.compare_exchange_strong(none, me, std::memory_order_acq_rel);
        taken_ = first_ || (nested == Nested::kJoined && none == me);
    }
    ~GesturePass() {
        if (first_) owner_.store(std::thread::id{}, std::memory_order_release);
    }
    GesturePass(const GesturePass&) = delete;
    bool Taken() const { return taken_; }

private:
    std::atomic<std::thread::id>& owner_;
    bool first_ = false;
    bool taken_ = false;
};

}  // namespace qvn
