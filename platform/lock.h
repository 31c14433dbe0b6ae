#pragma once
// Critical section and interlocked helpers. A recursive mutex, as a Windows
// critical section may be entered again by the thread that holds it.
#include <atomic>
#include <mutex>
#include <thread>

namespace qvn {

// Told when a thread takes a critical section it did not hold, and when it
// gives up its last level of it (still holding it then).
class CriticalSectionObserver {
public:
    virtual ~CriticalSectionObserver() = default;
    virtual void Acquired() noexcept = 0;
    virtual void Released() noexcept = 0;
};

class CriticalSection {
public:
    CriticalSection() = default;
    ~CriticalSection() { delete observer_.load(); }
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
        if (depth_ == 1) {
            if (CriticalSectionObserver* o = observer_.load(std::memory_order_acquire)) o->Released();
            owner_.store(std::thread::id());
        }
        --depth_;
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

    // Set once, before the section is shared; the section owns the observer.
    void SetObserver(CriticalSectionObserver* observer) { observer_.store(observer, std::memory_order_release); }
    CriticalSectionObserver* Observer() const { return observer_.load(std::memory_order_acquire); }

    // BasicLockable, so std::lock_guard and std::unique_lock work.
    void lock() { Enter(); }
    bool try_lock() { return TryEnter(); }
    void unlock() { Leave(); }

private:
    void Entered() {
        if (depth_++ == 0) {
            owner_.store(std::this_thread::get_id());
            if (CriticalSectionObserver* o = observer_.load(std::memory_order_acquire)) o->Acquired();
        }
    }
    std::recursive_mutex mutex_;
    // Changed only by the holder; the owner is read by any thread.
    int depth_ = 0;
    std::atomic<std::thread::id> owner_{};
    std::atomic<CriticalSectionObserver*> observer_{nullptr};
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
