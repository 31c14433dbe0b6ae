#pragma once
// Critical section and interlocked helpers. A recursive mutex, as a Windows
// critical section may be entered again by the thread that holds it.
#include <atomic>
#include <mutex>

namespace qvn {

class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { mutex_.lock(); }
    bool TryEnter() { return mutex_.try_lock(); }
    void Leave() { mutex_.unlock(); }

    // BasicLockable, so std::lock_guard and std::unique_lock work.
    void lock() { Enter(); }
    bool try_lock() { return TryEnter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex mutex_;
};

class ScopedCriticalSection {
public:
    explicit ScopedCriticalSection(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~ScopedCriticalSection() { cs_.Leave(); }
    ScopedCriticalSection(const ScopedCriticalSection&) = delete;
    ScopedCriticalSection& operator=(const ScopedCriticalSection&) = delete;

private:
    CriticalSection& cs_;
};

// Compare-and-swap on a word: stores desired when the word holds expected and
// returns the value the word held before, as InterlockedCompareExchange does.
inline long InterlockedCompareExchange(std::atomic<long>& word, long desired, long expected) noexcept {
    long seen = expected;
    word.compare_exchange_strong(seen, desired, std::memory_order_acq_rel, std::memory_order_acquire);
    return seen;
}

}  // namespace qvn
