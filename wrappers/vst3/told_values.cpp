#include "wrappers/vst3/told_values.h"

#include <bit>

#include "platform/test_seam.h"

namespace qvn {

namespace {

// Two 32-bit halves in one word: an owed value and the number of blocks
// begun when it was told; a told value and the tell's number; the blocks
// begun and the host's calls ended when it was told.
uint64_t Pack(uint32_t high, uint32_t low) { return (uint64_t(high) << 32) | low; }
uint64_t Pack(float v, uint32_t low) { return Pack(std::bit_cast<uint32_t>(v), low); }
uint32_t High(uint64_t word) { return uint32_t(word >> 32); }
uint32_t Low(uint64_t word) { return uint32_t(word); }
float ValueOf(uint64_t word) { return std::bit_cast<float>(High(word)); }
float BecameOf(uint64_t word) { return std::bit_cast<float>(Low(word)); }
// A value of the host's own, as it sent it or as the engine has it.
bool Either(uint64_t word, float v) { return v == ValueOf(word) || v == BecameOf(word); }

// The value an entry of the values told lately holds while it is written: a
// NaN no tell leaves there (a NaN told is kept as another, and equals no
// value either way).
constexpr uint32_t kWriting = 0xFFFFFFFFu;
constexpr uint32_t kQuietNaN = 0x7FC00000u;

// A step's window (Slot::step): open, and told with the blocks begun then
// in the low half.
constexpr uint64_t kStepOpen = uint64_t(1) << 32;
constexpr uint64_t kStepTold = uint64_t(1) << 33;

}  // namespace

void ToldValues::Settle(Slot& s, uint32_t upTo) {
    uint32_t from = s.owedFrom.load(std::memory_order_acquire);
    // Only ever raised, by whichever thread settles or disowns.
    while (static_cast<int32_t>(upTo - from) > 0 &&
           !s.owedFrom.compare_exchange_weak(from, upTo, std::memory_order_acq_rel)) {
    }
}

void ToldValues::ClearRecent(Slot& s) {
    // Entry k as if tell k - kRecentKept had left it: tells 0 .. kRecentKept
    // - 1 find it not yet theirs.
    for (uint32_t k = 0; k < kRecentKept; ++k)
        s.recent[k].tagged.store(Pack(kWriting, k - kRecentKept), std::memory_order_relaxed);
}

void ToldValues::TellRecent(Slot& s, float v, uint64_t output) {
    const uint32_t n = s.recentNext.fetch_add(1, std::memory_order_acq_rel);
    Recent& r = s.recent[n % kRecentKept];
    uint32_t bits = std::bit_cast<uint32_t>(v);
    if (bits == kWriting) bits = kQuietNaN;
    // Marked as being written before anything else of it is stored, and
    // published as the last store: a reader takes the value with its own
    // times, or sees the mark, or another tell's number.
    r.tagged.store(Pack(kWriting, n), std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    r.when.store(Pack(blocks_.load(std::memory_order_acquire), High(callEnds_.load(std::memory_order_acquire))),
                 std::memory_order_relaxed);
    r.output.store(output, std::memory_order_relaxed);
    XJ3_TEST_SEAM("told.recent.written");
    r.tagged.store(Pack(bits, n), std::memory_order_release);
    s.lastTold.store(v, std::memory_order_relaxed);
    s.everTold.store(true, std::memory_order_release);
}

ToldValues::Read ToldValues::ReadRecent(const Slot& s, uint32_t n, Entry& e) {
    const Recent& r = s.recent[n % kRecentKept];
    e.tagged = r.tagged.load(std::memory_order_acquire);
    if (static_cast<int32_t>(Low(e.tagged) - n) > 0) return Read::kWrittenOver;
    // The entry's previous tell, or this one being written.
    if (Low(e.tagged) != n || High(e.tagged) == kWriting) return Read::kBeingTold;
    XJ3_TEST_SEAM("told.recent.read");
    e.when = r.when.load(std::memory_order_relaxed);
    e.output = r.output.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    return r.tagged.load(std::memory_order_relaxed) == e.tagged ? Read::kWhole : Read::kWrittenOver;
}

void ToldValues::Told(int p, float v, bool firstEditOfAStep) {
    Slot* s = At(p);
    if (!s) return;
    const uint32_t at = s->owedNext.fetch_add(1, std::memory_order_acq_rel);
    s->owed[at % kOwedKept].store(Pack(v, blocks_.load(std::memory_order_acquire)), std::memory_order_release);
    TellRecent(*s, v, 0);
    s->holds.store(v, std::memory_order_relaxed);
    // The first edit after a step starts its window's last two blocks; a
    // restart's read is no edit (the gesture has not begun: the host's lane
    // still plays its line), nor is the previous gesture's closing edit.
    uint64_t step = s->step.load(std::memory_order_acquire);
    if (firstEditOfAStep && (step & kStepOpen) && !(step & kStepTold))
        s->step.compare_exchange_strong(step, kStepOpen | kStepTold | blocks_.load(std::memory_order_acquire),
                                        std::memory_order_acq_rel);
}

void ToldValues::ToldByOutput(int p, float v, uint32_t block) {
    if (Slot* s = At(p)) TellRecent(*s, v, Pack(1u, block));
}

void ToldValues::HostCallEnded() {
    const uint32_t returned = returned_.load(std::memory_order_acquire);
    uint64_t ends = callEnds_.load(std::memory_order_acquire);
    // Never back: a call ending on another thread may have read a later return.
    auto later = [&] { return static_cast<int32_t>(returned - Low(ends)) > 0 ? returned : Low(ends); };
    while (!callEnds_.compare_exchange_weak(ends, Pack(High(ends) + 1, later()), std::memory_order_acq_rel)) {
    }
}

void ToldValues::StepTaken(int p) {
    Slot* s = At(p);
    if (!s) return;
    s->stepHolds.store(s->holds.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // The host's own value now is the line of the next step's window; the
    // one the previous step found is this one's.
    const uint64_t own = s->hostOwn.load(std::memory_order_acquire);
    s->stepOwn.store(own, std::memory_order_relaxed);
    s->stepLine.store(s->line.exchange(own, std::memory_order_acq_rel), std::memory_order_relaxed);
    s->retell.store(false, std::memory_order_relaxed);
    s->retoldFor.store(std::bit_cast<float>(kQuietNaN), std::memory_order_relaxed);
    const bool told = s->everTold.load(std::memory_order_acquire);
    s->stepNewest.store(s->lastTold.load(std::memory_order_relaxed), std::memory_order_relaxed);
    s->stepNewestKnown.store(told, std::memory_order_relaxed);
    s->step.store(kStepOpen, std::memory_order_release);
}

void ToldValues::StepRestored(int p) {
    Slot* s = At(p);
    if (!s) return;
    s->own.store(true, std::memory_order_release);
    s->stepHolds.store(s->holds.load(std::memory_order_relaxed), std::memory_order_relaxed);
    s->stepOwn.store(s->hostOwn.load(std::memory_order_acquire), std::memory_order_relaxed);
    // Its line and the newest value told before it stay; a first edit
    // told since keeps its blocks.
    uint64_t none = 0;
    s->step.compare_exchange_strong(none, kStepOpen, std::memory_order_acq_rel);
}

void ToldValues::EndStep(int p) {
    if (Slot* s = At(p)) s->step.store(0, std::memory_order_release);
}

bool ToldValues::HoldsStep(const Slot& s, float v, uint32_t blocks) {
    const uint64_t step = s.step.load(std::memory_order_acquire);
    if (!(step & kStepOpen)) return false;
    // Owed to the first and the second block begun after the first edit.
    if ((step & kStepTold) && blocks - Low(step) > 2) return false;
    return v == s.stepHolds.load(std::memory_order_relaxed) || Either(s.stepOwn.load(std::memory_order_relaxed), v) ||
           Either(s.stepLine.load(std::memory_order_relaxed), v) ||
           (s.stepNewestKnown.load(std::memory_order_relaxed) && v == s.stepNewest.load(std::memory_order_relaxed));
}

void ToldValues::HeldAfterTheFirstEdit(Slot& s, float v, uint32_t block) {
    if (!(s.step.load(std::memory_order_acquire) & kStepTold)) return;
    // The echo of an edit, owed to this block, is the host's answer.
    const uint32_t next = s.owedNext.load(std::memory_order_acquire);
    if (OwedTo(s, s.owedFrom.load(std::memory_order_acquire), next, v, block) != next) return;
    if (s.retoldFor.exchange(v, std::memory_order_relaxed) == v) return;
    s.retell.store(true, std::memory_order_release);
}

bool ToldValues::Retell(int p) {
    Slot* s = At(p);
    return s && s->retell.exchange(false, std::memory_order_acq_rel) &&
           (s->step.load(std::memory_order_acquire) & kStepOpen);
}

bool ToldValues::HostHolds(const Slot& s, float v) {
    return v == s.holds.load(std::memory_order_relaxed) || v == ValueOf(s.sent.load(std::memory_order_acquire));
}

void ToldValues::OwnMove(int p) {
    if (Slot* s = At(p)) s->own.store(true, std::memory_order_release);
}

void ToldValues::Disown(int p) {
    Slot* s = At(p);
    if (!s) return;
    s->own.store(false, std::memory_order_release);
    s->step.store(0, std::memory_order_release);
    s->recentFrom.store(s->recentNext.load(std::memory_order_acquire), std::memory_order_release);
    Settle(*s, s->owedNext.load(std::memory_order_acquire));
}

void ToldValues::HostMoved(int p) {
    Slot* s = At(p);
    if (!s) return;
    s->hostFrom.store(s->recentFrom.load(std::memory_order_acquire), std::memory_order_relaxed);
    s->hostAt.store(s->recentNext.load(std::memory_order_acquire), std::memory_order_relaxed);
    // Odd, and another than any before.
    s->hostMark.store((s->hostMark.load(std::memory_order_relaxed) | 1u) + 2u, std::memory_order_release);
    Disown(p);
}

uint32_t ToldValues::HostMark(int p) const {
    const Slot* s = At(p);
    return s ? s->hostMark.load(std::memory_order_acquire) : 0u;
}

void ToldValues::HostWroteBack(int p, uint32_t mark) {
    Slot* s = At(p);
    if (!s || !(mark & 1u)) return;
    // Not where a block applied a newer value of the host's meanwhile.
    s->hostMark.compare_exchange_strong(mark, mark + 1u, std::memory_order_acq_rel);
}

void ToldValues::DisownAll() {
    for (int p = 0; p < count_; ++p) {
        Slot& s = slots_[p];
        // Kept from where a previous load's keeping goes on unbroken, else
        // from the first value not settled.
        const uint64_t kept = s.kept.load(std::memory_order_acquire);
        const uint32_t from = s.owedFrom.load(std::memory_order_acquire);
        const bool goesOn = static_cast<int32_t>(Low(kept) - High(kept)) > 0 && Low(kept) == from;
        const uint32_t keptFrom = goesOn ? High(kept) : from;
        s.kept.store(Pack(keptFrom, s.owedNext.load(std::memory_order_acquire)), std::memory_order_release);
        // The state's values are the host's own from here on; no line of
        // before it is held for the next step.
        s.hostOwn.store(kNoneSent, std::memory_order_relaxed);
        s.line.store(kNoneSent, std::memory_order_relaxed);
        Disown(p);
    }
}

bool ToldValues::Own(int p) const {
    const Slot* s = At(p);
    return s && s->own.load(std::memory_order_acquire);
}

uint64_t ToldValues::HostsOwn(float v) { return Pack(v, std::bit_cast<uint32_t>(v)); }

void ToldValues::HostSet(int p, float v) {
    Slot* s = At(p);
    if (!s) return;
    s->holds.store(v, std::memory_order_relaxed);
    // The value the host sent last, sent again: as it sent it. A value the
    // plug-in told, written back, is not of the host's making (where one
    // is known).
    const uint64_t sent = s->sent.load(std::memory_order_acquire);
    const bool told = s->everTold.load(std::memory_order_acquire) && v == s->lastTold.load(std::memory_order_relaxed);
    if (!told || s->hostOwn.load(std::memory_order_relaxed) == kNoneSent)
        s->hostOwn.store(v == BecameOf(sent) ? sent : HostsOwn(v), std::memory_order_release);
}

void ToldValues::HostSet(int p, float x, float became) {
    Slot* s = At(p);
    if (!s) return;
    const uint64_t sent = Pack(std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(became));
    s->sent.store(sent, std::memory_order_release);
    s->hostOwn.store(sent, std::memory_order_release);
    s->holds.store(became, std::memory_order_relaxed);
}

bool ToldValues::SentAgain(int p, float x, float engine) const {
    const Slot* s = At(p);
    if (!s) return false;
    const uint64_t sent = s->sent.load(std::memory_order_acquire);
    return x == ValueOf(sent) && engine == std::bit_cast<float>(Low(sent));
}

bool ToldValues::Holds(int p, float v) const {
    const Slot* s = At(p);
    return !s || s->holds.load(std::memory_order_relaxed) == v;
}

uint32_t ToldValues::OwedTo(const Slot& s, uint32_t from, uint32_t next, float v, uint32_t block) {
    if (static_cast<int32_t>(next - from) <= 0) return next;
    // The oldest were written over.
    const uint32_t written = s.owedNext.load(std::memory_order_acquire);
    if (static_cast<int32_t>(written - from) > static_cast<int32_t>(kOwedKept)) from = written - kOwedKept;
    for (uint32_t i = from; static_cast<int32_t>(next - i) > 0; ++i) {
        const uint64_t word = s.owed[i % kOwedKept].load(std::memory_order_acquire);
        // Owed to the first and the second block begun after the tell.
        const uint32_t after = block - Low(word);
        if (after >= 1 && after <= 2 && ValueOf(word) == v) return i;
    }
    return next;
}

bool ToldValues::AnswersKept(Slot& s, float v, uint32_t block) {
    uint64_t kept = s.kept.load(std::memory_order_acquire);
    const uint32_t to = Low(kept);
    if (static_cast<int32_t>(to - High(kept)) <= 0) return false;
    // Past the newest one's second block: all lapsed, kept no more.
    if (block - Low(s.owed[(to - 1) % kOwedKept].load(std::memory_order_acquire)) > 2) {
        s.kept.compare_exchange_strong(kept, Pack(to, to), std::memory_order_acq_rel);
        return false;
    }
    const uint32_t at = OwedTo(s, High(kept), to, v, block);
    if (at == to) return false;
    // Settled up to it, unless a load under way keeps anew.
    s.kept.compare_exchange_strong(kept, Pack(at + 1, to), std::memory_order_acq_rel);
    return true;
}

bool ToldValues::AnswersBlock(int p, double x, float engine, uint32_t block) {
    Slot* s = At(p);
    const auto v = static_cast<float>(x);  // hosts send the value back as a float
    if (!s || v == engine) return false;
    if (HoldsStep(*s, v, block)) {
        HeldAfterTheFirstEdit(*s, v, block);
        return true;
    }
    if (AnswersKept(*s, v, block)) return true;
    if (!s->own.load(std::memory_order_acquire)) return false;
    // The settled bound first: a settle on the host's thread after it raises
    // it to no more than the owed count read after.
    const uint32_t from = s->owedFrom.load(std::memory_order_acquire);
    const uint32_t next = s->owedNext.load(std::memory_order_acquire);
    const uint32_t at = OwedTo(*s, from, next, v, block);
    if (at == next) return false;
    Settle(*s, at + 1);
    return true;
}

bool ToldValues::AnswersCall(int p, double x, float engine, bool ownInFlight) const {
    const Slot* s = At(p);
    const auto v = static_cast<float>(x);
    if (!s || v == engine) return false;
    if (HoldsStep(*s, v, blocks_.load(std::memory_order_acquire))) return true;
    // A learned step the engine took in a block that has not marked it yet:
    // what the host's own value held is older than it.
    if (ownInFlight && HostHolds(*s, v)) return true;
    // A value of the host's own came with a block, and the host has written
    // back nothing but such answers since: its copy may be older than that
    // value (a block that drained the echo of an edit with it re-armed the
    // copy).
    if ((s->hostMark.load(std::memory_order_acquire) & 1u) &&
        ToldLately(*s, s->hostFrom.load(std::memory_order_relaxed), s->hostAt.load(std::memory_order_relaxed), v))
        return true;
    if (!(ownInFlight || s->own.load(std::memory_order_acquire))) return false;
    // The newest told is an answer any time; the host may have read its copy
    // before the newer values came.
    return ToldLately(*s, s->recentFrom.load(std::memory_order_acquire),
                      s->recentNext.load(std::memory_order_acquire), v);
}

bool ToldValues::ToldLately(const Slot& s, uint32_t from, uint32_t next, float v) const {
    const uint32_t now = blocks_.load(std::memory_order_acquire);
    // The host's calls ended, and the last block returned when the last of them ended.
    const uint64_t ends = callEnds_.load(std::memory_order_acquire);
    const uint32_t calls = High(ends), returned = Low(ends);
    bool readable = true;  // newest first: up to the newest the copy had surely taken, that one included
    for (uint32_t n = next; static_cast<int32_t>(n - from) > 0; --n) {
        Entry e;
        const Read read = ReadRecent(s, n - 1, e);
        // Every older one is written over too, or lost with it.
        if (read == Read::kWrittenOver) break;
        // Being told now: newer than anything the host read.
        if (read == Read::kBeingTold) continue;
        // Taken into the copy before the host's previous call ended: told
        // before it, by an edit or a restart's read, or by a block that had
        // returned by then.
        const bool taken = static_cast<int32_t>(Low(e.when) - calls) < 0 &&
                           (!High(e.output) || static_cast<int32_t>(returned - Low(e.output)) >= 0);
        const bool copyCanHold = readable;
        if (taken) readable = false;
        if (ValueOf(e.tagged) != v) continue;
        if (copyCanHold || now - High(e.when) <= 2) return true;
    }
    return false;
}

}  // namespace qvn
