#pragma once
// qvn::ToldValues: what the VST 3 wrapper told its host of each engine
// parameter, and what the host still owes back, so that an answer of the
// host's to something the plug-in told it is known for what it is and
// nothing else is.
//
// Hosts send the plug-in's own values back. Ardour, after performEdit(v),
// sends v back once with its next block (several edits before one block
// leave only the newest: equal offsets replace each other; a block it skips
// delays it, so a bound in time fails at large buffers) and writes its copy
// back through setParamNormalized at least twice (inside the performEdit call
// itself, and at its next read after the block re-armed the copy: its
// window's timer, a redraw, the read-back inside beginEdit, a save), each
// time with its copy as it is then. A restart's finding comes back once with
// the block, a block's output change only through a later setParamNormalized.
// Values come back bit-identical: the value conversions are the identity.
// Where the engine has moved on meanwhile (a learned controller, or the
// editor's knob, moving on), applying such an answer steps the engine back.
//
// The rule, built here: a host value x of parameter p is dropped only when
//  (1) x differs from the engine's value (an equal value changes nothing and
//      answers nothing),
//  (2) the engine holds a move of the plug-in's own on p (OwnMove: set by a
//      block that finds a learned move, told or not, and by the editor's
//      edits; cleared by an applied host value that differs, a state load, a
//      program change or a script's move: Disown), and
//  (3) x is still owed on the road it came by:
//      - with a block (AnswersBlock): an edit or a restart's finding not yet
//        answered; an answer settles the earliest equal owed value and all
//        told before it, and an owed value lapses once the second block
//        begun after it was told has passed (output changes owe none);
//      - through setParamNormalized (AnswersCall): the newest value told
//        before the host's call began, any number of times (the caller
//        judges a call that starts a turn before its turn sends anything),
//        one told in the last two blocks, and any value the host's copy can
//        still have held when the host's previous call on its interface
//        thread ended: every value told after the newest one the copy had
//        surely taken by then, and that one. The copy takes an edit or a
//        restart's read inside the call that tells it, so one told before
//        that end was taken; it takes a block's output change only once the
//        block's process has returned (the host reads the output queue
//        then), so that of a block still under way at that end was not:
//        the block's return (BlockReturns, the last thing process does)
//        counts as the copy's taking. A host reads its copy and then writes
//        it back, and its audio thread's blocks may tell newer values
//        between the two, as many as come while its interface thread is
//        held up between the read and the write (a busy machine takes it off
//        the processor for tens of milliseconds; an export renders blocks
//        faster than real time). What it writes was in its copy after its
//        previous call ended, so no older value of the plug-in's can be it.
//        A value of the host's own equal to one of these comes with its
//        next block as well (hosts send their values to the processor with
//        the blocks), where it is applied.
//        Known up to a bound, as memory holds it: the last kRecentKept
//        values told of each parameter (1,024). While the host's interface
//        thread is held up it makes no call, so nothing tells the host a
//        value but the blocks' output changes, one a parameter a block at
//        most: a hold in which up to 1,023 blocks end, from the end of the
//        host's previous call on that thread to its write-back, is covered:
//        1.48 s at 64 frames and 44.1 kHz (1.36 s at 48 kHz, 0.68 s at
//        96 kHz; 11.9 s at 512 frames and 44.1 kHz). What a longer hold
//        writes back may be lost from them, and is applied.
// One more: a value of the host's own that a block applied is newer than
// any copy the host's interface thread read before it, and the block that
// brought it may have drained the echo of an edit with it, which re-arms
// the copy with the value told (Ardour), written back a turn or a timer
// later. So the host's value stands until the host sends another: a value
// the plug-in told before it, readable then (as above), is not applied
// through setParamNormalized until the host has written back a value that
// is no such answer (its value again, or another), whatever calls come
// between (HostMoved, HostWroteBack). The blocks' values say nothing of
// the copy: a lane sends its line with every block while the host's
// interface thread, held up, still holds an older copy.
// Host values are compared as the host sent them. Many parameters do not
// give back exactly what they were set to (setParameter(x), then
// getParameter() is x one float step off: Volume below a quarter of its
// travel, deep EQ cuts, Tuning A4 anywhere), and a host sends the same value
// again and again (a lane's line with every block, its copy written back).
// Beside what the engine made of it (Holds), the last value of its own the
// host sent that set the engine is kept as it sent it; that value again,
// while the engine still holds what it became, is no new value: nothing is
// set and nothing is disowned (SentAgain). The engine's round trip stays:
// states restore plain values, and VST 2.4 hosts read back what a restore
// gives.
// And one for a learned step that begins a gesture (StepTaken): the host
// knows nothing of it until the gesture's first edit, and sends what it
// held until then. A Touch or Latch lane plays its line with every block
// until the touch begins; the touch (beginEdit) writes the host's copy back
// and sets the host's own value to it, a copy that holds the previous
// gesture's end for the one cycle after that gesture ended; and a block may
// run between beginEdit and the first performEdit. The step may also come
// as the previous gesture ends: the lane plays its line again only after
// endEdit (Ardour: a cycle later), so a step in a block around the end finds
// the host holding that gesture's end while the line is still to come. A
// step begins a gesture of its own where no gesture of the plug-in's is
// open on p or the turn that ends the open one has begun to (the hand-over,
// and why one side always sees the other: learned_gesture.h); the closing
// edit of a gesture tells the value that gesture told last, never a step
// taken after its turn began to end it, and is no step's first edit
// (ToldByClosingEdit) unless the gesture told nothing before it (the host
// ended it inside its beginEdit: it tells the step the gesture began for,
// an edit), nor is a restart's read (the lane still plays its
// line until the touch). So from the block that takes the step until its
// own gesture's first edit has told it and the two blocks that edit is
// owed have passed, a host value equal to what the host's own value held
// when the step came (Holds: the lane's line, or the copy; and the last
// value of the host's own making, as it sent it), to what it held when the
// previous such step came, as the plug-in's previous gesture began (its
// line, as the engine has it and as the host sent it, whether or not it
// ever set the engine and whatever was applied during that gesture; a
// value the plug-in told, written back, is none of the host's making), or
// to the newest value told before the step is not applied, on either road,
// and the gesture tells the engine's value: the step. A value of the
// host's own that it did not hold then (its slider, automation or a line
// that moves before the touch) is applied and ends the window, as a state,
// a program change or a script's move does; the gesture then tells what
// the engine holds, so the host hears of the step exactly where the engine
// kept it. A host may set its own value inside the plug-in's touch too:
// Ardour's automation cycle, under way as the touch began, sets its value
// from the lane 1-2 ms later, after the gesture's first edit, and sends it
// with its next block. Such a value the window holds off after the first
// edit (no echo of an edit owed to that block) asks the gesture to tell
// the engine's value again at the next turn (Retell), once for each such
// value, so the host's own value and its lane hold the step again; the
// window lasts no longer for it.
// The known limit: a value of the host's own equal to what it held before
// the previous gesture (a reset to the default, a slider) that arrives
// inside the window, typically 10-60 ms, is taken for the lane's line and
// not applied; the window is no longer than said here. A lane in Play is
// never touched: its line wins once the window has passed, so a step holds
// against it for one turn and two blocks at most. Through
// setParamNormalized, the host's own value as it held it is not applied
// either while the engine has taken a learned step no block has marked
// yet; and a value judged before a block took a learned step and set after
// it is judged again against the step before it is set (the caller's
// part: the call's turn, between the two, may take long), and a step a
// block takes after that last look and before the set is set back after
// it, the engine's own again with its window (StepRestored), so its
// gesture tells it. (Telling a
// controller value kept aside instead of the engine's does not do: the
// engine would play the line until the turn, and the edit would tell the
// controller's value over a slider set after the step.)
// A state load disowns every move (DisownAll), yet a value told before it
// that comes back with the host's first two blocks after it is still an
// answer, dropped, whether or not a move is owned by then: a host that
// holds its blocks through its load (Ardour takes the plug-in's process
// lock) sends the edits it queued before it, and one heard inside it, after
// it has read the state's values, as the last point of the first block.
// Everything else the host sends is applied. This departs from the plain
// translation of the host's values, which applies whatever setParamNormalized
// and process's parameter changes bring; the old rule here (a value equal to
// one told in the last 100 ms) stepped a resumed move back and took the
// host's own values (a lane returning to its line) for echoes. "Each told
// value answers at most one echo per road" is not enough: the write-back
// inside performEdit uses up that one answer, and the later write-back that
// meets a resumed move would be applied. It covers the editor's own edits
// too, which Ardour answers the same way. Each tell is registered before the
// host is called, and nothing is forgotten when a gesture begins.
//
// Beside it, what the host's own value of each parameter holds as far as the
// plug-in knows (Holds): set by the host's applied values, the plug-in's
// edits and a restart's findings, never by an output change (Ardour takes
// those into its copy alone). A restart is owed only for an engine value the
// host's own value does not hold. And the value of its own the host sent
// last, as sent, with what the engine made of it (HostSet, SentAgain).
//
// Threads: tells come from the host's turn thread (edits, restarts) and the
// audio thread (output changes), both at once; the block's road is judged
// on the thread that runs process, the call's road on the host's thread.
// No lock, no allocation after Reset. Each parameter's owed values are a
// small ring of atomic words (value and block number packed in one). Its
// values told lately are a ring of entries that a reader takes whole or
// not at all: the value with the tell's number in one word (a mark in its
// place while the entry is written), the blocks begun and calls ended then
// in another, the block whose output change it is in a third, the first
// word read again after the others; an entry being written is newer than
// anything the host read, and one written over ends the look back. The
// host's calls ended and the last block returned as the last of them ended
// are one word, read whole.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace qvn {

class ToldValues {
public:
    // How many owed values a parameter keeps: a host's turns come every few
    // milliseconds, and only what was told in the last two blocks is owed.
    static constexpr uint32_t kOwedKept = 64;
    // How many values told lately a parameter keeps for the host's calls:
    // the bound of a hold between the host's read of its copy and its
    // write-back, in blocks (see the rule above).
    static constexpr uint32_t kRecentKept = 1024;

    // For `count` parameters, each held by the host at `holds(i)` and none
    // told or owned yet (the host's interface thread, before any block).
    template <class F>
    void Reset(int count, F&& holds) {
        count_ = count > 0 ? count : 0;
        slots_ = std::make_unique<Slot[]>(static_cast<size_t>(count_));
        for (int i = 0; i < count_; ++i) {
            const float held = holds(i);
            slots_[i].holds.store(held, std::memory_order_relaxed);
            slots_[i].sent.store(kNoneSent, std::memory_order_relaxed);
            slots_[i].hostOwn.store(HostsOwn(held), std::memory_order_relaxed);
            ClearRecent(slots_[i]);
        }
        blocks_.store(0, std::memory_order_relaxed);
        returned_.store(0, std::memory_order_relaxed);
        callEnds_.store(0, std::memory_order_relaxed);
    }
    int Count() const { return count_; }

    // A block of frames begins (the thread that runs process, before it
    // reads the host's values); answers its number. A block of no frames (a
    // host's flush of values) is judged as the next block, and counts for
    // nothing.
    uint32_t BlockBegins() { return blocks_.fetch_add(1, std::memory_order_acq_rel) + 1; }
    uint32_t NextBlock() const { return blocks_.load(std::memory_order_acquire) + 1; }
    // Block `block` returns to the host (the last thing its process does):
    // the host takes its output changes into its copy from here on.
    void BlockReturns(uint32_t block) { returned_.store(block, std::memory_order_release); }

    // The plug-in tells the host v: an edit (performEdit), what the host read
    // in a restart of the plug-in's, and the closing edit of a gesture (the
    // value that gesture told last, again): owed back with a block, the
    // newest told, and what the host's own value holds now. Only an edit is
    // a step's first edit (see the rule above; the closing edit of a
    // gesture that told nothing before it is told as an edit).
    void ToldByEdit(int p, float v) { Told(p, v, true); }
    void ToldByRestart(int p, float v) { Told(p, v, false); }
    void ToldByClosingEdit(int p, float v) { Told(p, v, false); }
    // Block `block`'s output change: the newest told only (the host's copy,
    // not its own value, takes it, once the block has returned).
    void ToldByOutput(int p, float v, uint32_t block);

    // One of the host's calls on its interface thread ended (a turn, a value
    // set or read, nested ones too): what the host's copy held before it is
    // older than any copy it reads after.
    void HostCallEnded();

    // The engine moved p by itself (a learned controller, the editor).
    void OwnMove(int p);
    // p moved or was set otherwise: nothing of p's is taken for an answer
    // until the next move of the plug-in's own.
    void Disown(int p);
    // A block applied a value of the host's own to p that differs: Disown,
    // remembering what was told before it for the host's calls until the
    // host writes back a value that is no answer (HostWroteBack).
    void HostMoved(int p);
    // Read as the host's value through setParamNormalized is judged, for
    // HostWroteBack: a value of the host's own a block applies meanwhile is
    // newer than it.
    uint32_t HostMark(int p) const;
    // The host wrote back a value of p through setParamNormalized that is
    // no answer (the engine's value, the one it sent last, a new one): what
    // was told before the last value of its own a block applied is no
    // longer held off its calls, unless a block applied another since
    // `mark` (HostMark) was read.
    void HostWroteBack(int p, uint32_t mark);
    // A state load: every parameter disowned, but what was owed with a block
    // before it stays owed for its two blocks, whether or not a move is
    // owned since (the host queued the plug-in's edits before it took its
    // lock, or heard them inside its load, and sends them with its first
    // blocks after it, after it has read the state's values: the state's
    // values stand). A block the host does not run counts for nothing.
    void DisownAll();
    bool Own(int p) const;

    // The host set p and the engine now holds v: the host's own value.
    void HostSet(int p, float v);
    // The host's value x of p, as it sent it, set the engine, which made
    // `became` of it (a parameter may not give back exactly what it was set
    // to): HostSet(p, became), and the value the host sent last.
    void HostSet(int p, float x, float became);
    // Whether x is the value of p the host sent last while the engine still
    // holds what it became: no new value of the host's (nothing is set,
    // nothing disowned).
    bool SentAgain(int p, float x, float engine) const;
    // Whether the host's own value of p holds v.
    bool Holds(int p, float v) const;

    // A block took a learned step on p that begins a gesture of the
    // plug-in's (the block's thread, before it marks the move): its window
    // opens (see the rule above). A Disown ends it, and so does EndStep.
    void StepTaken(int p);
    // The step's gesture will not be told (its mark was dropped).
    void EndStep(int p);
    // A learned step that a block took after a host's call looked, and that
    // the call's value was set over, was set back (the host's thread): the
    // engine's own move again, and the step's window (opened again where
    // the call's Disown ended it) holds the host's own value now too.
    void StepRestored(int p);
    // Whether the step's gesture is to tell the engine's value again (the
    // host's turn; taken once): a value of the host's own came with a block
    // after its first edit and the window held it off (see the rule above).
    bool Retell(int p);

    // Whether the host's value x of p, sent while the engine holds
    // `engine`, is an answer not to be applied, by the rule above: with
    // block `block` (BlockBegins), which settles what it answers; through
    // setParamNormalized, where `ownInFlight` says that the engine holds a
    // move of its own no block has seen yet.
    bool AnswersBlock(int p, double x, float engine, uint32_t block);
    bool AnswersCall(int p, double x, float engine, bool ownInFlight) const;

private:
    // Two NaNs, which equal no value: nothing sent.
    static constexpr uint64_t kNoneSent = ~uint64_t(0);
    // v as the host sent it and as the engine has it.
    static uint64_t HostsOwn(float v);
    // One value told lately: `tagged` the value and the tell's number (the
    // value kWriting while the entry is written), `when` the blocks begun
    // and the host's calls ended as it was told, `output` the block whose
    // output change it is (1 and the block's number; 0 for an edit or a
    // restart's read).
    struct Recent {
        std::atomic<uint64_t> tagged{0};
        std::atomic<uint64_t> when{0};
        std::atomic<uint64_t> output{0};
    };
    struct Entry {
        uint64_t tagged = 0, when = 0, output = 0;
    };
    struct Slot {
        std::atomic<bool> own{false};
        // The values told lately, on any road: tell n at recent[n %
        // kRecentKept], numbered by recentNext++ (no older than recentFrom
        // counts).
        std::array<Recent, kRecentKept> recent{};
        std::atomic<uint32_t> recentNext{0};
        std::atomic<uint32_t> recentFrom{0};
        // The last value of the host's own a block applied: the told values
        // before it (hostFrom up to hostAt), and the host's calls ended then.
        // hostMark is odd while they are held off the host's calls (from
        // HostMoved until HostWroteBack), and moves on with each HostMoved.
        std::atomic<uint32_t> hostFrom{0};
        std::atomic<uint32_t> hostAt{0};
        std::atomic<uint32_t> hostMark{0};
        std::atomic<float> holds{0.0f};
        // The value of the host's own it sent last that set the engine, as it
        // sent it, and what the engine made of it (kNoneSent: none yet).
        std::atomic<uint64_t> sent{kNoneSent};
        // Owed with a block: written at owedNext++, settled below owedFrom.
        std::array<std::atomic<uint64_t>, kOwedKept> owed{};
        std::atomic<uint32_t> owedNext{0};
        std::atomic<uint32_t> owedFrom{0};
        // What a state load kept owed (DisownAll): the owed values from the
        // high half up to the low half, settled from below as they are
        // answered; Disown leaves them.
        std::atomic<uint64_t> kept{0};
        // The newest value told on any road, and whether one was (never
        // forgotten: the step below asks for it after a Disown).
        std::atomic<float> lastTold{0.0f};
        std::atomic<bool> everTold{false};
        // The host's own value of its own making, as it sent it and as the
        // engine has it (HostSet: not a value the plug-in told it, written
        // back; kNoneSent: none), and what it was when the last step that
        // began a gesture came (the line the next step's window holds).
        std::atomic<uint64_t> hostOwn{kNoneSent};
        std::atomic<uint64_t> line{kNoneSent};
        // A learned step that begins a gesture (StepTaken): kStepOpen, with
        // kStepTold and the blocks begun then once its first edit told it;
        // what the host's own value held, its own making then and as the
        // previous such step came, and the newest value told then.
        std::atomic<uint64_t> step{0};
        std::atomic<float> stepHolds{0.0f};
        std::atomic<uint64_t> stepOwn{kNoneSent};
        std::atomic<uint64_t> stepLine{kNoneSent};
        std::atomic<float> stepNewest{0.0f};
        std::atomic<bool> stepNewestKnown{false};
        // A value of the host's own the window held off after the step's
        // first edit (Retell), and the last one that asked for it (NaN: none).
        std::atomic<bool> retell{false};
        std::atomic<float> retoldFor{0.0f};
    };
    Slot* At(int p) const { return p >= 0 && p < count_ ? &slots_[p] : nullptr; }
    static void Settle(Slot& s, uint32_t upTo);
    // The first value owed in [from, next) equal to v and owed to `block`
    // (its first or second block begun after the tell), or next for none.
    static uint32_t OwedTo(const Slot& s, uint32_t from, uint32_t next, float v, uint32_t block);
    // Whether v answers a value a state load kept owed, which it settles.
    static bool AnswersKept(Slot& s, float v, uint32_t block);
    // Every entry of the values told lately held by no tell (Reset).
    static void ClearRecent(Slot& s);
    // Tell n of p's values told lately, read whole into `tagged` and `when`.
    enum class Read { kWhole, kBeingTold, kWrittenOver };
    static Read ReadRecent(const Slot& s, uint32_t n, Entry& e);
    // Whether v was told at a number in [from, next) that a copy the host
    // read after its previous call ended can hold, or in the last two blocks.
    bool ToldLately(const Slot& s, uint32_t from, uint32_t next, float v) const;
    // Tells v on any road: a new entry of the values told lately (`output`
    // as Recent keeps it), and the newest value told.
    void TellRecent(Slot& s, float v, uint64_t output);
    // ToldByEdit (a step's first edit), ToldByRestart and ToldByClosingEdit.
    void Told(int p, float v, bool firstEditOfAStep);
    // Whether the host's own value holds v, as the engine has it or as the
    // host sent it.
    static bool HostHolds(const Slot& s, float v);
    // Whether the step's window on s holds v off, for a value that came
    // once `blocks` blocks had begun.
    static bool HoldsStep(const Slot& s, float v, uint32_t blocks);
    // A value the window held off with block `block`: where the step's
    // first edit has told it and v is no echo owed, its gesture tells the
    // step again (once for each such value).
    static void HeldAfterTheFirstEdit(Slot& s, float v, uint32_t block);

    int count_ = 0;
    std::unique_ptr<Slot[]> slots_;
    std::atomic<uint32_t> blocks_{0};
    // The last block that returned; the host's calls ended, and the last
    // block returned as the last of them ended.
    std::atomic<uint32_t> returned_{0};
    std::atomic<uint64_t> callEnds_{0};
};

}  // namespace qvn
