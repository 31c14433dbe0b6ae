#pragma once
// The one "wait until" of the tests: a test that waits for something (a
// window painted or mapped, a message delivered, another thread or process
// done) looks at a condition, never sleeps a fixed time and hopes. Between
// two looks a step runs: the caller's event loop, or a short nap. The bound
// is generous (a loaded machine may be slow) and a wait that runs out says
// what never happened. Header-only.
//
//   ASSERT_TRUE(xj3test::WaitUntil("the dialog is on the desktop", [&] { return Find() != nullptr; }));
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace xj3test {

// How long any wait may take before it fails.
inline constexpr std::chrono::milliseconds kWaitBound{30000};

// The step between two looks when nothing needs to run on this thread.
inline void Nap() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

// Looks at `condition` until it holds, running `step` between looks; fails
// (naming `what`) once `bound` has passed.
inline testing::AssertionResult WaitUntil(const std::string& what, const std::function<bool()>& condition,
                                          const std::function<void()>& step = Nap,
                                          std::chrono::milliseconds bound = kWaitBound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (condition()) return testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() >= end)
            return testing::AssertionFailure() << "never happened within " << bound.count() << " ms: " << what;
        step();
    }
}

}  // namespace xj3test
