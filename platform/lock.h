#pragma once
// Critical section and interlocked helpers. A recursive mutex, as a Windows
// critical section may be entered again by the thread that holds it.
#include <atomic>
#include <mutex>
#include <thread>

namespace qvn {

class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() {
        mutex_.lock();
        Entered();
    }
    bool TryEnter() {
        if (!mutex_.try_lock()) return false;
        Entered();
        return true;
    }
    void Leave() {
        if (--depth_ == 0) owner_.store(std::thread::id());
        mutex_.unlock();
    }

    // For a thread about to wait in a nested event loop: gives up every level
    // of the lock it holds (0 when it holds none), so that other threads are
    // not stopped for as long as the loop runs; EnterAgain takes them back.
    int LeaveAll() {
        if (owner_.load() != std::this_thread::get_id()) return 0;
        const int levels = depth_;
        for (int i = 0; i < levels; ++i) Leave();
        return levels;
    }
    void EnterAgain(int levels) {
        for (int i = 0; i < levels; ++i) Enter();
    }

    // BasicLockable, so std::lock_guard and std::unique_lock work.
    void lock() { Enter(); }
    bool try_lock() { return TryEnter(); }
    void unlock() { Leave(); }

private:
    void Entered() {
        if (depth_++ == 0) owner_.store(std::this_thread::get_id());
    }
    std::recursive_mutex mutex_;
    // Changed only by the holder; the owner is read by any thread.
    int depth_ = 0;
    std::atomic<std::thread::id> owner_{};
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
