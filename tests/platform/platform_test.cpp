/*
 * Tests the platform layer against the real system: repeatable random numbers, a compare-exchange,
 * threads, folders, files, shared libraries and error lines on stderr. The folder test changes
 * environment variables of the whole process, and the file test builds its paths from TempFolder,
 * which reads one of them. The last test captures stderr and compares everything written to it at
 * the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/lock.h"
#include "platform/os.h"
#include "platform/random.h"

TEST(Random, StaysInClassicRangeAndIsSeedable) {
    qvn::Random a(7), b(7);
    int lo = 1 << 30, hi = -1;
    // With a fixed seed the 100000 draws are the same in each run, so reaching both 0 and kMax
    // does not depend on luck.
    for (int i = 0; i < 100000; ++i) {
        int v = a.Next();
        ASSERT_EQ(v, b.Next());
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, qvn::Random::kMax);
    qvn::Random c(8);
    a.Seed(7);
    EXPECT_NE(a.Next(), c.Next());
}

TEST(Random, DiscardSkipsAheadExactly) {
    for (uint64_t n : {0ull, 1ull, 2ull, 3ull, 511ull, 4096ull, 100003ull}) {
        qvn::Random stepped(11), skipped(11);
        for (uint64_t i = 0; i < n; ++i) stepped.Next();
        skipped.Discard(n);
        EXPECT_EQ(stepped.Next(), skipped.Next()) << n;
    }
}

TEST(Random, BipolarRange) {
    qvn::Random r(3);
    for (int i = 0; i < 10000; ++i) {
        float v = r.NextBipolar();
        ASSERT_GE(v, -1.0f);
        ASSERT_LT(v, 1.0f);
    }
}

TEST(Lock, CompareExchangeReturnsPreviousValue) {
    std::atomic<long> w{0};
    EXPECT_EQ(qvn::InterlockedCompareExchange(w, 1, 0), 0);
    EXPECT_EQ(w.load(), 1);
    // The word holds 1, not the expected 0, so 2 is not stored and the returned 1 tells the caller
    // that it lost.
    EXPECT_EQ(qvn::InterlockedCompareExchange(w, 2, 0), 1);
    EXPECT_EQ(w.load(), 1);
}

TEST(Thread, JoinWithTimeout) {
    std::atomic<bool> release{false};
    qvn::os::Thread t;
    ASSERT_TRUE(t.Start([&] { while (!release) qvn::os::SleepMs(1); }));
    EXPECT_FALSE(t.Start([] {}));
    // The thread loops until `release` is set, so this join must time out, and a timed-out join
    // must leave the thread joinable for the second one.
    EXPECT_FALSE(t.Join(20));
    release = true;
    EXPECT_TRUE(t.Join(5000));
    EXPECT_FALSE(t.Running());
}

TEST(Folders, FollowEnvironment) {
    setenv("XDG_CONFIG_HOME", "/tmp/xj3cfg/", 1);
    EXPECT_EQ(qvn::os::AppDataFolder(), "/tmp/xj3cfg");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(qvn::os::AppDataFolder(), "/home/someone/.config");
    setenv("TMPDIR", "/var/tmp/", 1);
    EXPECT_EQ(qvn::os::TempFolder(), "/var/tmp");
    unsetenv("TMPDIR");
    EXPECT_EQ(qvn::os::TempFolder(), "/tmp");
}

TEST(Files, CopyDeleteAndLibraries) {
    std::string a = qvn::os::TempFolder() + "/xj3_platform_a.txt", b = qvn::os::TempFolder() + "/xj3_platform_b.txt";
    { std::ofstream(a) << "x"; }
    // The last argument allows replacing an existing file: true tolerates a copy left by an
    // earlier run, false refuses now that b exists.
    EXPECT_TRUE(qvn::os::CopyFile(a, b, true));
    EXPECT_FALSE(qvn::os::CopyFile(a, b, false));
    EXPECT_TRUE(qvn::os::FileExists(b));
    EXPECT_TRUE(qvn::os::DeleteFile(a));
    EXPECT_TRUE(qvn::os::DeleteFile(b));
    EXPECT_FALSE(qvn::os::FileExists(b));

    qvn::os::Library lib;
    EXPECT_FALSE(lib.Open("/nonexistent/libnothing.so"));
    EXPECT_FALSE(lib.Error().empty());
    ASSERT_TRUE(lib.Open("libm.so.6"));
    EXPECT_NE(lib.Symbol("cos"), nullptr);
    EXPECT_EQ(lib.Symbol("no_such_symbol_here"), nullptr);
}

// A problem is said as it comes outside a scope; inside one, a line said
// already is not said again, an inner scope defers to the outer one (a graph
// built inside the graph being built), and another thread is not held by it.
TEST(SayProblem, EachLineOnceInsideTheOutermostScopeOfItsThread) {
    testing::internal::CaptureStderr();
    qvn::os::SayProblem("ERROR a: %d\n", 1);
    qvn::os::SayProblem("ERROR a: %d\n", 1);
    {
        std::set<std::string> said;
        const qvn::os::SayEachLineOnce once([&](const std::string& line) { return said.insert(line).second; });
        qvn::os::SayProblem("ERROR b: %s\n", "x");
        {
            int asked = 0;
            // This filter would pass every line, but the outer one decides, so it is never asked:
            // b is already said, and c is said here and then held back after the inner scope ends.
            const qvn::os::SayEachLineOnce inner([&](const std::string&) { return ++asked > 0; });
            qvn::os::SayProblem("ERROR b: %s\n", "x");
            qvn::os::SayProblem("ERROR c: %s\n", std::string(3000, 'y').c_str());
            EXPECT_EQ(asked, 0);
        }
        qvn::os::SayProblem("ERROR c: %s\n", std::string(3000, 'y').c_str());
        qvn::os::SayProblem("ERROR b: %s\n", "z");
        // Each thread is joined before the next line, which fixes the order in the captured text.
        std::thread([] { qvn::os::SayProblem("ERROR d\n"); }).join();
        std::thread([] { qvn::os::SayProblem("ERROR d\n"); }).join();
    }
    qvn::os::SayProblem("ERROR b: %s\n", "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR a: 1\nERROR a: 1\nERROR b: x\nERROR c: " +
                                                          std::string(3000, 'y') +
                                                          "\nERROR b: z\nERROR d\nERROR d\nERROR b: x\n");
}
