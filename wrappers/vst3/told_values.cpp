#include "wrappers/vst3/told_values.h"

#include <bit>

namespace qvn {

namespace {

// An owed value and the number of blocks begun when it was told, in one word.
uint64_t Pack(float v, uint32_t block) { return (uint64_t(std::bit_cast<uint32_t>(v)) << 32) | block; }
float ValueOf(uint64_t word) { return std::bit_cast<float>(uint32_t(word >> 32)); }
uint32_t BlockOf(uint64_t word) { return uint32_t(word); }

}  // namespace

void ToldValues::Settle(Slot& s, uint32_t upTo) {
    uint32_t from = s.owedFrom.load(std::memory_order_acquire);
    // Only ever raised, by whichever thread settles or disowns.
    while (static_cast<int32_t>(upTo - from) > 0 &&
           !s.owedFrom.compare_exchange_weak(from, upTo, std::memory_order_acq_rel)) {
    }
}

void ToldValues::TellNewest(Slot& s, float v) {
    const uint32_t at = s.recentNext.fetch_add(1, std::memory_order_acq_rel);
    s.recentCalls[at % kRecentKept].store(calls_.load(std::memory_order_acquire), std::memory_order_release);
    s.recent[at % kRecentKept].store(Pack(v, blocks_.load(std::memory_order_acquire)), std::memory_order_release);
    s.newest.store(v, std::memory_order_relaxed);
    s.told.store(true, std::memory_order_release);
}

void ToldValues::ToldByEdit(int p, float v) {
    Slot* s = At(p);
    if (!s) return;
    const uint32_t at = s->owedNext.fetch_add(1, std::memory_order_acq_rel);
    s->owed[at % kOwedKept].store(Pack(v, blocks_.load(std::memory_order_acquire)), std::memory_order_release);
    TellNewest(*s, v);
    s->holds.store(v, std::memory_order_relaxed);
}

void ToldValues::ToldByOutput(int p, float v) {
    if (Slot* s = At(p)) TellNewest(*s, v);
}

void ToldValues::OwnMove(int p) {
    if (Slot* s = At(p)) s->own.store(true, std::memory_order_release);
}

void ToldValues::Disown(int p) {
    Slot* s = At(p);
    if (!s) return;
    s->own.store(false, std::memory_order_release);
    s->told.store(false, std::memory_order_release);
    s->recentFrom.store(s->recentNext.load(std::memory_order_acquire), std::memory_order_release);
    Settle(*s, s->owedNext.load(std::memory_order_acquire));
}

void ToldValues::HostMoved(int p) {
    Slot* s = At(p);
    if (!s) return;
    s->hostFrom.store(s->recentFrom.load(std::memory_order_acquire), std::memory_order_relaxed);
    s->hostAt.store(s->recentNext.load(std::memory_order_acquire), std::memory_order_relaxed);
    s->hostCalls.store(calls_.load(std::memory_order_acquire), std::memory_order_relaxed);
    s->hostMoved.store(true, std::memory_order_release);
    Disown(p);
}

void ToldValues::DisownAll() {
    for (int p = 0; p < count_; ++p) Disown(p);
}

bool ToldValues::Own(int p) const {
    const Slot* s = At(p);
    return s && s->own.load(std::memory_order_acquire);
}

void ToldValues::HostSet(int p, float v) {
    if (Slot* s = At(p)) s->holds.store(v, std::memory_order_relaxed);
}

bool ToldValues::Holds(int p, float v) const {
    const Slot* s = At(p);
    return !s || s->holds.load(std::memory_order_relaxed) == v;
}

bool ToldValues::AnswersBlock(int p, double x, float engine, uint32_t block) {
    Slot* s = At(p);
    const auto v = static_cast<float>(x);  // hosts send the value back as a float
    if (!s || v == engine || !s->own.load(std::memory_order_acquire)) return false;
    const uint32_t next = s->owedNext.load(std::memory_order_acquire);
    uint32_t from = s->owedFrom.load(std::memory_order_acquire);
    if (next - from > kOwedKept) from = next - kOwedKept;  // the oldest were written over
    for (uint32_t i = from; i != next; ++i) {
        const uint64_t word = s->owed[i % kOwedKept].load(std::memory_order_acquire);
        const uint32_t told = BlockOf(word);
        // Owed to the first and the second block begun after the tell.
        const uint32_t after = block - told;
        if (after < 1 || after > 2 || ValueOf(word) != v) continue;
        Settle(*s, i + 1);
        return true;
    }
    return false;
}

bool ToldValues::AnswersCall(int p, double x, float engine, bool ownInFlight) const {
    const Slot* s = At(p);
    const auto v = static_cast<float>(x);
    if (!s || v == engine) return false;
    // A value of the host's own came with a block since the host's previous
    // call here ended: its copy may be older than that value.
    if (s->hostMoved.load(std::memory_order_acquire) &&
        static_cast<int32_t>(s->hostCalls.load(std::memory_order_relaxed) -
                             calls_.load(std::memory_order_acquire)) >= 0 &&
        ToldLately(*s, s->hostFrom.load(std::memory_order_relaxed), s->hostAt.load(std::memory_order_relaxed), v))
        return true;
    if (!(ownInFlight || s->own.load(std::memory_order_acquire))) return false;
    if (!s->told.load(std::memory_order_acquire)) return false;
    if (s->newest.load(std::memory_order_relaxed) == v) return true;
    // The host may have read its copy before the newer values came.
    return ToldLately(*s, s->recentFrom.load(std::memory_order_acquire),
                      s->recentNext.load(std::memory_order_acquire), v);
}

bool ToldValues::ToldLately(const Slot& s, uint32_t from, uint32_t next, float v) const {
    const uint32_t now = blocks_.load(std::memory_order_acquire);
    const uint32_t calls = calls_.load(std::memory_order_acquire);
    // The older were written over.
    const uint32_t written = s.recentNext.load(std::memory_order_acquire);
    if (written - from > kRecentKept) from = written - kRecentKept;
    if (static_cast<int32_t>(next - from) <= 0) return false;
    bool sinceLastCall = true;  // newest first: still after the previous call's end
    for (uint32_t i = next; i != from; --i) {
        const size_t at = (i - 1) % kRecentKept;
        const uint64_t word = s.recent[at].load(std::memory_order_acquire);
        const auto toldAt = s.recentCalls[at].load(std::memory_order_acquire);
        // Written over while read: told since, newer than anything the host read.
        if (s.recent[at].load(std::memory_order_acquire) != word) continue;
        const bool afterEnd = static_cast<int32_t>(toldAt - calls) >= 0;
        const bool readable = sinceLastCall;  // after the end, or the newest before it
        if (!afterEnd) sinceLastCall = false;
        if (ValueOf(word) != v) continue;
        if (readable || now - BlockOf(word) <= 2) return true;
    }
    return false;
}

}  // namespace qvn
