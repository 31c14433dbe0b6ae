#pragma once
// Waiting for JUCE: the shared "wait until" (wait_until.h) with JUCE's
// message loop run between two looks, for tests that open windows or need a
// posted message delivered. Header-only; the including test links JUCE.
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/support/wait_until.h"

namespace xj3test {

// One short run of the message loop (window system events, posted messages,
// timers), on the message thread; elsewhere a nap.
inline void RunJuceEvents() {
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager && manager->isThisTheMessageThread()) manager->runDispatchLoopUntil(2);
    else Nap();
}

// Runs the message loop until `condition` holds.
inline testing::AssertionResult WaitForEvents(const std::string& what, const std::function<bool()>& condition,
                                              std::chrono::milliseconds bound = kWaitBound) {
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (!manager || !manager->isThisTheMessageThread())
        return testing::AssertionFailure() << "no JUCE message loop runs on this thread to wait for: " << what;
    return WaitUntil(what, condition, RunJuceEvents, bound);
}

// Runs the message loop until every message posted so far (async updates,
// change broadcasts, deferred deletions, a clicked button's message) is
// delivered, and the messages those post in turn, a few levels deep (a
// device change relayed by a listener that another listener refills from):
// a marker posted now arrives after the first level and posts the marker of
// the next. What a test looks at next is then what they left. (Timers are
// not messages: what a timer does is waited for by its own condition.)
inline testing::AssertionResult DeliverPostedMessages(int levels = 4) {
    auto level = std::make_shared<int>(0);
    auto post = std::make_shared<std::function<void()>>();
    *post = [level, post, levels] {
        juce::MessageManager::callAsync([level, post, levels] {
            if (++*level < levels && *post) (*post)();
        });
    };
    if (!juce::MessageManager::getInstanceWithoutCreating()) return testing::AssertionFailure() << "no JUCE message loop";
    (*post)();
    const testing::AssertionResult delivered = WaitForEvents(
        "the messages posted so far (and those they post) are delivered", [level, levels] { return *level >= levels; });
    *post = nullptr;  // ends the cycle of shared pointers
    return delivered;
}

// For a wait inside a modal loop that the test's own call is blocked in (a
// dialog that returns only when it is closed): a timer on the message thread
// looks at `condition` every few milliseconds and, once it holds, runs `then`
// (which usually closes the dialog). When the bound passes first it runs
// `otherwise` instead, so that the blocked call still returns, and Result()
// names what never happened.
class WhenReady : private juce::Timer {
public:
    WhenReady(std::string what, std::function<bool()> condition, std::function<void()> then,
              std::function<void()> otherwise = {}, std::chrono::milliseconds bound = kWaitBound)
        : what_(std::move(what)),
          condition_(std::move(condition)),
          then_(std::move(then)),
          otherwise_(std::move(otherwise)),
          bound_(bound),
          end_(std::chrono::steady_clock::now() + bound) {
        startTimer(5);
    }
    ~WhenReady() override { stopTimer(); }
    WhenReady(const WhenReady&) = delete;
    WhenReady& operator=(const WhenReady&) = delete;

    // Success once `then` ran; otherwise what never happened.
    testing::AssertionResult Result() const {
        if (state_ == State::kDone) return testing::AssertionSuccess();
        if (state_ == State::kTimedOut)
            return testing::AssertionFailure() << "never happened within " << bound_.count() << " ms: " << what_;
        return testing::AssertionFailure() << "the wait ended before it happened: " << what_;
    }
    bool Done() const { return state_ != State::kWaiting; }

private:
    enum class State { kWaiting, kDone, kTimedOut };
    void timerCallback() override {
        if (state_ != State::kWaiting) return;
        if (condition_()) {
            state_ = State::kDone;
            stopTimer();
            then_();
        } else if (std::chrono::steady_clock::now() >= end_) {
            state_ = State::kTimedOut;
            stopTimer();
            if (otherwise_) otherwise_();
        }
    }

    std::string what_;
    std::function<bool()> condition_;
    std::function<void()> then_;
    std::function<void()> otherwise_;
    std::chrono::milliseconds bound_;
    std::chrono::steady_clock::time_point end_;
    State state_ = State::kWaiting;
};

}  // namespace xj3test
