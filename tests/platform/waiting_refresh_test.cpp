#include "platform/waiting_refresh.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/wait_until.h"

// A host that turns every 10 ms takes every refresh in its turns: the
// plug-in's own pass never sends one beside it. A host that makes no turn
// hears it from the plug-in's pass once it is overdue.
TEST(WaitingRefresh, AHostsTurnsPutTheOverdueSendOff) {
    using std::chrono::milliseconds;
    for (const bool turns : {false, true}) {
        SCOPED_TRACE(turns ? "the host turns" : "the host makes no turn");
        qvn::WaitingRefresh refresh;
        int turnSends = 0, overdueSends = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto overdue = xj3test::WaitUntil("the plug-in's own pass sends the refresh", [&] {
            refresh.Ask();
            if (turns) refresh.SendDue([&] { ++turnSends; });
            refresh.SendOverdue([&] { ++overdueSends; });
            return overdueSends > 0;
        }, [] { std::this_thread::sleep_for(milliseconds(10)); }, milliseconds(turns ? 500 : 2000));
        if (turns) {
            EXPECT_GT(turnSends, 0);
            EXPECT_FALSE(overdue) << "sent beside a host that takes its refreshes";
        } else {
            EXPECT_TRUE(overdue);
            EXPECT_GE(std::chrono::steady_clock::now() - start, qvn::WaitingRefresh::kOverdue);
        }
    }
}
