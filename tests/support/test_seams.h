#pragma once
// Stops at the seams of a build with XJ3_TEST_SEAMS (platform/test_seam.h):
// a test arms a Stop at a seam, starts the thread that reaches it, waits
// until that thread stands there (or has gone its way without reaching it),
// does what is to come in between, and releases it. The same builds read
// the program's clock for the VST 3 wrapper's rules of time, which a test
// holds and moves on (HeldClock). One source of the test program says
// XJ3_DEFINE_TEST_SEAMS once, which defines what the seams and the clock call.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "platform/test_seam.h"

namespace xj3seam {

class Stop;

struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Stop*> armed;
};
inline Registry& Seams() {
    static Registry registry;
    return registry;
}

class Stop {
public:
    // Stops the thread that reaches `seam` for the (skip + 1)-th time from
    // now; the threads before it and after it pass.
    explicit Stop(std::string seam, int skip = 0) : seam_(std::move(seam)), skip_(skip) {
        const std::lock_guard<std::mutex> hold(Seams().mutex);
        Seams().armed.push_back(this);
    }
    ~Stop() {
        Release();
        std::unique_lock<std::mutex> hold(Seams().mutex);
        // A thread that stood here is on its way before the stop goes.
        Seams().changed.wait(hold, [&] { return state_ == State::kDone; });
        std::erase(Seams().armed, this);
    }
    Stop(const Stop&) = delete;
    Stop& operator=(const Stop&) = delete;

    // Whether a thread stands at the seam: waits until one does, or until
    // `gone` says the thread went its way without reaching it (false then;
    // false after 20 s as well, which no run of a correct test comes near).
    bool Reached(const std::function<bool()>& gone = {}) {
        std::unique_lock<std::mutex> hold(Seams().mutex);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (state_ != State::kHolding) {
            if ((gone && gone()) || std::chrono::steady_clock::now() >= until) return false;
            Seams().changed.wait_for(hold, std::chrono::milliseconds(1));
        }
        return true;
    }
    // The thread standing there goes on; none stops here after it.
    void Release() {
        const std::lock_guard<std::mutex> hold(Seams().mutex);
        if (state_ == State::kHolding) state_ = State::kReleasing;
        else if (state_ == State::kArmed) state_ = State::kDone;
        Seams().changed.notify_all();
    }

    // The seam's side (the thread that reached a seam).
    static void Arrive(const char* seam) {
        std::unique_lock<std::mutex> hold(Seams().mutex);
        for (Stop* stop : Seams().armed) {
            if (stop->state_ != State::kArmed || stop->seam_ != seam) continue;
            if (stop->skip_ > 0) {
                --stop->skip_;
                continue;
            }
            stop->state_ = State::kHolding;
            Seams().changed.notify_all();
            Seams().changed.wait(hold, [&] { return stop->state_ == State::kReleasing; });
            stop->state_ = State::kDone;
            Seams().changed.notify_all();
            return;
        }
    }

private:
    enum class State { kArmed, kHolding, kReleasing, kDone };
    std::string seam_;
    int skip_;
    State state_ = State::kArmed;
};

// The wrapper's clock in this program (wrappers/vst3/wrapper_clock.h): real
// time, unless a HeldClock holds it; then it stands where it was and moves
// only by the HeldClock's Advance, and once let go it runs on at the rate of
// real time from where it stood, never back. Read on any thread, the audio
// thread included: no lock.
class TestClock {
public:
    using Real = std::chrono::steady_clock;
    static Real::time_point Now() {
        const Real::rep held = State().held.load(std::memory_order_acquire);
        if (held != kRunning) return Real::time_point(Real::duration(held));
        const Real::rep offset = State().offset.load(std::memory_order_acquire);
        return Real::now() + Real::duration(offset);
    }

private:
    friend class HeldClock;
    static constexpr Real::rep kRunning = std::numeric_limits<Real::rep>::min();
    struct Shared {
        std::atomic<Real::rep> held{kRunning};  // the count it stands at while held
        std::atomic<Real::rep> offset{0};       // added to real time while it runs
    };
    static Shared& State() {
        static Shared shared;
        return shared;
    }
};

// Holds the wrapper's clock for its life (one at a time): it stands where it
// was and moves only as the test says (Advance); let go, it runs on from
// where it stood. A plug-in made before it, or still there after it, sees
// its clock go on, never back.
class HeldClock {
public:
    using Real = TestClock::Real;
    HeldClock() {
        TestClock::State().held.store(TestClock::Now().time_since_epoch().count(), std::memory_order_release);
    }
    ~HeldClock() {
        TestClock::Shared& s = TestClock::State();
        s.offset.store((Now() - Real::now()).count(), std::memory_order_release);
        s.held.store(TestClock::kRunning, std::memory_order_release);
    }
    HeldClock(const HeldClock&) = delete;
    HeldClock& operator=(const HeldClock&) = delete;

    void Advance(Real::duration by) { TestClock::State().held.fetch_add(by.count(), std::memory_order_acq_rel); }
    Real::time_point Now() const { return TestClock::Now(); }
};

}  // namespace xj3seam

#define XJ3_DEFINE_TEST_SEAMS                                                        \
    void xj3seam::Reached(const char* name) { ::xj3seam::Stop::Arrive(name); }       \
    std::chrono::steady_clock::time_point xj3seam::ClockNow() { return ::xj3seam::TestClock::Now(); }
