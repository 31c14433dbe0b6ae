// The hand-over of a learned gesture between the block that marks a step
// and the turn that looks at the gesture (wrappers/vst3/learned_gesture.h),
// without an engine or a host: every interleaving of the two sides' atomic
// operations, each run as one step of a schedule the test chooses, so that
// all of them fall in one order, as sequentially consistent operations do.
// Whatever the interleaving, the step is the open gesture's next value or
// takes its window, never neither. And the closing edit of a gesture.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "wrappers/vst3/learned_gesture.h"

namespace {

// Two sides run on two threads, one at a time: each stops before every
// atomic operation of the gesture's hand-over, and there the schedule
// either lets it go on (0) or hands over to the other side (1): `forced`,
// then 0. A side that has finished hands over; the other then runs to its end.
class Interleaving {
public:
    explicit Interleaving(std::vector<int> forced) : forced_(std::move(forced)) {}
    // The choices made (where both sides were still there).
    std::vector<int> Run(const std::function<void()>& first, const std::function<void()>& second) {
        auto side = [this](int me, const std::function<void()>& body) {
            {
                std::unique_lock<std::mutex> hold(mutex_);
                changed_.wait(hold, [&] { return current_ == me; });
            }
            self_ = this;
            side_ = me;
            body();
            self_ = nullptr;
            const std::lock_guard<std::mutex> hold(mutex_);
            done_[me] = true;
            current_ = 1 - me;
            changed_.notify_all();
        };
        std::thread a(side, 0, std::cref(first)), b(side, 1, std::cref(second));
        a.join();
        b.join();
        return made_;
    }
    // Before an atomic operation: a thread outside a schedule goes on.
    static void Step() {
        if (self_) self_->At(side_);
    }

private:
    void At(int me) {
        std::unique_lock<std::mutex> hold(mutex_);
        if (done_[1 - me]) return;
        const int choice = made_.size() < forced_.size() ? forced_[made_.size()] : 0;
        made_.push_back(choice);
        if (choice == 0) return;
        current_ = 1 - me;
        changed_.notify_all();
        changed_.wait(hold, [&] { return current_ == me; });
    }
    static thread_local Interleaving* self_;
    static thread_local int side_;
    std::vector<int> forced_;
    std::vector<int> made_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int current_ = 0;
    bool done_[2] = {false, false};
};
thread_local Interleaving* Interleaving::self_ = nullptr;
thread_local int Interleaving::side_ = -1;

// Calls `run(forced)` for every schedule once (a depth-first walk of the
// choices): `run` answers the choices it made. Answers the number of runs.
int EveryInterleaving(const std::function<std::vector<int>(const std::vector<int>&)>& run) {
    std::vector<int> path;
    for (int runs = 1;; ++runs) {
        path = run(path);
        while (!path.empty() && path.back() == 1) path.pop_back();
        if (path.empty()) return runs;
        path.back() = 1;
    }
}

// std::atomic, each operation one step of the schedule.
template <class T>
class Stepped {
public:
    Stepped(T v) : a_(v) {}
    T load(std::memory_order order) const {
        Interleaving::Step();
        return a_.load(order);
    }
    void store(T v, std::memory_order order) {
        Interleaving::Step();
        a_.store(v, order);
    }
    T exchange(T v, std::memory_order order) {
        Interleaving::Step();
        return a_.exchange(v, order);
    }

private:
    std::atomic<T> a_;
};

// The hand-over's words are the gesture's flags; its numbers (the value told
// last, the mark's block, the counts seen) are each one side's or read
// relaxed, and are not steps, which keeps the interleavings few.
template <class T>
using HandOver = std::conditional_t<std::is_same_v<T, bool>, Stepped<T>, std::atomic<T>>;
using Gesture = qvn::BasicLearnedGesture<HandOver>;
using Clock = Gesture::Clock;
constexpr Clock::duration kRest = std::chrono::milliseconds(300);
constexpr float kBefore = 40.0f, kStep = 60.0f;

// One parameter: its gesture, the engine's value, what the host heard.
struct Parameter {
    Gesture gesture;
    Stepped<float> engine{kBefore};
    bool stepTaken = false;  // the step's window opened
    std::vector<std::string> heard;

    float Engine() const { return engine.load(std::memory_order_seq_cst); }
    // A block takes the engine to `value`, and marks it.
    void Block(float value, uint32_t block) {
        engine.store(value, std::memory_order_seq_cst);
        gesture.Mark(gesture.Marked(), value, block, [&] { stepTaken = true; });
    }
    // A turn at `now`.
    void Turn(Clock::time_point now) {
        const bool send = gesture.Looks(now, kRest, [&] {
            const Gesture::Closing closing = gesture.Close();
            if (closing.open) heard.push_back("close " + std::to_string(closing.value));
        });
        if (!send) return;
        gesture.Send(
            now, [&] { return Engine(); }, [&] { heard.push_back("begin"); },
            [&] {
                const float v = Engine();
                heard.push_back("tell " + std::to_string(v));
                gesture.Told(v);
                return true;
            });
    }
};

// The block that marks the step, against the turn that looks at the
// gesture: one open since the turn at t0 that told kBefore (it has rested
// at the turn's time, or not quite), an earlier move still marked beside
// it, or none open. In every interleaving, and the turns after it, the step
// is told, either as the next value of the gesture open before it or in a
// gesture of its own, whose window it then took; and a closing edit tells
// the value told before the step, never the step.
TEST(LearnedGestureHandOver, AStepMeetingTheTurnIsTheOpenGesturesNextValueOrTakesItsWindow) {
    struct Row {
        const char* what;
        bool open;                   // a gesture open before the step
        Clock::duration since;       // the turn's time after t0
        bool earlierMarked = false;  // a move marked before the step's block, not yet sent
    };
    const Clock::time_point t0{std::chrono::seconds(100)};
    const Row rows[] = {
        {"the open gesture has rested", true, kRest},
        {"the open gesture has not quite rested", true, kRest - std::chrono::nanoseconds(1)},
        {"the open gesture has rested, an earlier move marked", true, kRest, true},
        {"no gesture open", false, kRest},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The schedules where the step was never told, where neither held,
        // where a closing edit told the step: how many, and the first.
        struct Fault {
            int count = 0;
            std::string first;
        } untold, neither, closedOnTheStep;
        const int runs = EveryInterleaving([&](const std::vector<int>& forced) {
            Parameter p;
            if (row.open) {
                p.Block(kBefore, 1);
                p.Turn(t0);
            }
            if (row.earlierMarked) p.Block(50.0f, 2);
            p.heard.clear();
            p.stepTaken = false;
            const Clock::time_point now = t0 + row.since;
            Interleaving schedule(forced);
            const std::vector<int> made = schedule.Run([&] { p.Turn(now); }, [&] { p.Block(kStep, 3); });
            // The turns after it, until the step is told.
            const std::string told = "tell " + std::to_string(kStep);
            for (int turn = 0; turn < 2 && std::find(p.heard.begin(), p.heard.end(), told) == p.heard.end(); ++turn)
                p.Turn(now);
            // From the turn on, "|" where one side hands over to the other.
            std::string trace;
            for (int c : made) trace += c == 0 ? '-' : '|';
            auto note = [&](Fault& f) {
                if (f.count++ == 0) f.first = trace;
            };
            const auto at = std::find(p.heard.begin(), p.heard.end(), told);
            if (at == p.heard.end()) note(untold);
            const bool inTheOpenGesture =
                row.open && std::find(p.heard.begin(), at, "begin") == at &&
                std::none_of(p.heard.begin(), at, [](const std::string& h) { return h.rfind("close", 0) == 0; });
            if (!inTheOpenGesture && !p.stepTaken) note(neither);
            if (std::count(p.heard.begin(), p.heard.end(), "close " + std::to_string(kStep)) > 0) note(closedOnTheStep);
            return made;
        });
        EXPECT_EQ(untold.count, 0) << "the step was never told, first in " << untold.first;
        EXPECT_EQ(neither.count, 0) << "the gesture ended without the step, which took no window, first in "
                                    << neither.first;
        EXPECT_EQ(closedOnTheStep.count, 0) << "a closing edit told the step, first in " << closedOnTheStep.first;
        // Both sides' operations, in every order: far more than a handful.
        EXPECT_GE(runs, 100);
    }
}

// A gesture's closing edit tells the value the gesture told last. Where the
// host ends the gesture inside its own beginEdit (it replaces or clears its
// handler there), nothing was told before it: the closing edit tells the
// step the gesture began for, as the gesture's first edit; after an edit it
// is none. A gesture closed already closes no more.
TEST(LearnedGestureHandOver, AClosingEditIsTheGesturesFirstEditOnlyWhereItToldNothingBefore) {
    const Clock::time_point t0{std::chrono::seconds(100)};
    for (const bool endedInsideBegin : {true, false}) {
        SCOPED_TRACE(endedInsideBegin ? "ended inside beginEdit" : "ended after its first edit");
        Parameter p;
        p.Block(kBefore, 1);
        p.Turn(t0);  // a gesture told kBefore, and ended at its rest
        p.Turn(t0 + kRest);
        p.Block(kStep, 2);
        Gesture::Closing closing;
        p.gesture.Send(
            t0 + kRest, [&] { return p.Engine(); },
            [&] {
                if (endedInsideBegin) closing = p.gesture.Close();
            },
            [&] {
                if (endedInsideBegin) return false;  // the pass stops
                p.gesture.Told(p.Engine());
                return true;
            });
        if (!endedInsideBegin) closing = p.gesture.Close();
        ASSERT_TRUE(closing.open);
        EXPECT_EQ(closing.value, kStep);
        EXPECT_EQ(closing.firstEdit, endedInsideBegin);
        EXPECT_FALSE(p.gesture.Close().open) << "closed twice";
    }
}

}  // namespace
