#include "platform/waiting_refresh.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/wait_until.h"

// A host that turns every 10 ms but holds every refresh back (its state
// transfer runs on another thread each time) has taken no turn: the
// plug-in's own pass sends the refresh once it is overdue. A host that
// takes its turns' refreshes puts the plug-in's pass off.
TEST(WaitingRefresh, OnlyATurnThatCouldTakeTheRefreshPutsTheOverdueSendOff) {
    using std::chrono::milliseconds;
    for (const bool hostTakes : {false, true}) {
        SCOPED_TRACE(hostTakes ? "the host takes its refreshes" : "the host holds every refresh back");
        qvn::WaitingRefresh refresh;
        int turnSends = 0, overdueSends = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto overdue = xj3test::WaitUntil("the plug-in's own pass sends the refresh", [&] {
            refresh.Ask();
            refresh.SendDue([&] {
                ++turnSends;
                return hostTakes;
            });
            refresh.SendOverdue([&] {
                ++overdueSends;
                return true;
            });
            return overdueSends > 0;
        }, [] { std::this_thread::sleep_for(milliseconds(10)); }, milliseconds(hostTakes ? 500 : 2000));
        EXPECT_GT(turnSends, 0);
        if (hostTakes) {
            EXPECT_FALSE(overdue) << "sent beside a host that takes its refreshes";
        } else {
            EXPECT_TRUE(overdue);
            EXPECT_GE(std::chrono::steady_clock::now() - start, qvn::WaitingRefresh::kOverdue);
        }
    }
}
