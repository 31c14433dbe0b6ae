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
    if (!s || v == engine || !(ownInFlight || s->own.load(std::memory_order_acquire))) return false;
    if (!s->told.load(std::memory_order_acquire)) return false;
    if (s->newest.load(std::memory_order_relaxed) == v) return true;
    // Told in the last two blocks: the host may have read its copy before
    // the newer values came.
    const uint32_t now = blocks_.load(std::memory_order_acquire);
    const uint32_t next = s->recentNext.load(std::memory_order_acquire);
    uint32_t from = s->recentFrom.load(std::memory_order_acquire);
    if (next - from > kRecentKept) from = next - kRecentKept;
    for (uint32_t i = from; i != next; ++i) {
        const uint64_t word = s->recent[i % kRecentKept].load(std::memory_order_acquire);
        if (now - BlockOf(word) <= 2 && ValueOf(word) == v) return true;
    }
    return false;
}

}  // namespace qvn
