/*
 * Exercises the C++ side of the Lua host: evaluating chunks, calling script functions, the lock
 * stored with a state, and the mutex, thread and UTF-16 helpers beneath. The recurring check is
 * the Lua stack height after success and failure, since callers must know what is left to pop.
 * Lock tests ask from a second thread, because the mutex lets its holder enter again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lua_test_support.h"

using luatest::State;

TEST(EvaluateLuaChunk, CopiesEachResultKind) {
    State L;
    const LuaEvaluation r = EvaluateLuaChunk({L, nullptr}, "return 1,'a',true,nil,{}");
    ASSERT_FALSE(r.failed);
    // Asserted, not expected, so the indexing below cannot run past the end.
    ASSERT_EQ(r.values.size(), 5u);
    EXPECT_EQ(r.values[0].kind, 3);
    EXPECT_EQ(r.values[0].number, 1.0);
    EXPECT_EQ(r.values[1].kind, 4);
    EXPECT_EQ(r.values[1].text, "a");
    EXPECT_EQ(r.values[2].kind, 1);
    EXPECT_TRUE(r.values[2].flag);
    EXPECT_EQ(r.values[3].kind, 0);
    // Nil, boolean, number and string carry the same numbers as Lua's own type constants (0, 1, 3,
    // 4), but a table gives -1 instead of Lua's 5.
    EXPECT_EQ(r.values[4].kind, -1);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST(EvaluateLuaChunk, StringEndsAtZeroByteAndArgIsEmpty) {
    State L;
    // The doubled backslash leaves the escape to Lua, which builds a five-byte string; the copied
    // text stops after two. Taking #arg would raise if arg were nil, so a length of 0 shows it is
    // present and empty.
    const LuaEvaluation r = EvaluateLuaChunk({L, nullptr}, "return 'ab\\0cd', #arg");
    ASSERT_EQ(r.values.size(), 2u);
    EXPECT_EQ(r.values[0].text, "ab");
    EXPECT_EQ(r.values[1].number, 0.0);
}

TEST(EvaluateLuaChunk, RunErrorPrintsOneLineSyntaxErrorPrintsNothing) {
    State L;
    lua_pushinteger(L, 7);  // the stack is left as found either way
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    LuaEvaluation r = EvaluateLuaChunk({L, nullptr}, "error('boom')");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // a host's stdout is not ours
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(r.values.empty());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(out.rfind("Error: ", 0), 0u) << out;
    EXPECT_NE(out.find("boom\n"), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);

    testing::internal::CaptureStderr();
    // The chunk fails to compile and never runs; the caller learns of it from failed alone.
    r = EvaluateLuaChunk({L, nullptr}, "return +");
    out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_EQ(lua_gettop(L), 1);
}

TEST(EvaluateLuaChunk, HoldsThePairsLockWhileRunning) {
    State L;
    MutexHandle mutex = MutexCreate();
    // Stays -1 if the probe never runs, so the check for 0 proves both that it ran and that the
    // other thread was refused.
    std::atomic<int> seen_from_other_thread{-1};
    struct Probe {
        MutexHandle mutex;
        std::atomic<int>* seen;
    } probe{mutex, &seen_from_other_thread};
    lua_pushlightuserdata(L, &probe);
    // A capturing lambda cannot become a lua_CFunction, so the probe's address travels as an
    // upvalue; the struct must outlive the call.
    lua_pushcclosure(
        L,
        [](lua_State* S) -> int {
            auto* p = static_cast<Probe*>(lua_touserdata(S, lua_upvalueindex(1)));
            std::thread t([p] {
                const bool got = MutexTryLock(p->mutex);
                if (got) MutexUnlock(p->mutex);
                *p->seen = got ? 1 : 0;
            });
            // Joining before returning makes the attempt happen while the chunk, and so the lock,
            // is still active.
            t.join();
            return 0;
        },
        1);
    lua_setglobal(L, "probe");
    EXPECT_FALSE(EvaluateLuaChunk({L, mutex}, "probe()").failed);
    EXPECT_EQ(seen_from_other_thread.load(), 0);
    // Released afterwards, also after an error.
    testing::internal::CaptureStderr();
    EvaluateLuaChunk({L, mutex}, "error('x')");
    testing::internal::GetCapturedStderr();
    std::thread([&] {
        EXPECT_TRUE(MutexTryLock(mutex));
        MutexUnlock(mutex);
    }).join();
    MutexDestroy(mutex);
}

TEST(LuaStateCalls, LeaveTheStackAsDocumented) {
    State L;
    ASSERT_EQ(luatest::RunLua(L, "callbacks = { ok = function() return 1, 2 end, bad = function() error('no') end }"), "");

    EXPECT_TRUE(RunLuaString(L, "return 1, 2, 3", 0));
    EXPECT_EQ(lua_gettop(L), 0);
    // Three values are returned but two requested, so the surplus is dropped.
    EXPECT_TRUE(RunLuaString(L, "return 1, 2, 3", 2));
    EXPECT_EQ(lua_gettop(L), 2);
    lua_settop(L, 0);

    // A failing chunk with one result: false, and the message alone.
    EXPECT_FALSE(RunLuaString(L, "error('broken chunk')", 1));
    ASSERT_EQ(lua_gettop(L), 1);
    EXPECT_NE(std::string(lua_tostring(L, 1)).find("broken chunk"), std::string::npos);
    lua_settop(L, 0);
    // With no results requested, a failure leaves no message on the stack, unlike the one-result
    // call above.
    EXPECT_FALSE(RunLuaString(L, "this is not lua", 0));
    EXPECT_EQ(lua_gettop(L), 0);

    EXPECT_FALSE(CallLuaFunction(L, "missing", "callbacks", 0));
    EXPECT_FALSE(CallLuaFunction(L, "ok", "nosuchtable", 0));
    EXPECT_FALSE(CallLuaFunction(L, "bad", "callbacks", 0));
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_TRUE(CallLuaFunction(L, "ok", "callbacks", 2));
    EXPECT_EQ(lua_gettop(L), 2);
    lua_settop(L, 0);

    // The same call made by hand: push the function, then its argument. ProtectedCallLua consumes
    // both even when the call fails.
    ASSERT_TRUE(PushLuaFunction(L, "bad", "callbacks"));
    lua_pushinteger(L, 1);
    EXPECT_FALSE(ProtectedCallLua(L, 1, 0));
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST(LuaStateCalls, PushLuaFunctionLeavesOneValue) {
    State L;
    ASSERT_EQ(luatest::RunLua(L, "notatable = 5; f = function() end"), "");
    // The lookup fails but still leaves the non-table value it found, here 5, so callers must pop
    // one value whatever the result.
    EXPECT_FALSE(PushLuaFunction(L, "x", "notatable"));
    ASSERT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(lua_tonumber(L, 1), 5);
    lua_settop(L, 0);
    // A null table name looks in the globals. The hit and the miss each leave one value, giving a
    // height of 2.
    EXPECT_TRUE(PushLuaFunction(L, "f", nullptr));
    EXPECT_FALSE(PushLuaFunction(L, "g", nullptr));
    EXPECT_EQ(lua_gettop(L), 2);
}

TEST(LuaState, OwnerAndStatePointer) {
    int owner = 0;
    lua_State* L = NewLuaState(&owner);
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(GetLuaStateOwner(L), &owner);
    lua_getglobal(L, "luaStatePointer");
    EXPECT_EQ(lua_touserdata(L, -1), static_cast<void*>(L));
    CloseLuaState(L);

    lua_State* bare = NewLuaState(nullptr);
    EXPECT_EQ(GetLuaStateOwner(bare), nullptr);
    CloseLuaState(bare);
}

// A script that stopped running out of its budget fails at every further
// instruction, and one that catches that goes on failing: a thread sees a
// great many Lua errors in a row. Each error jumps back over the frames it
// left; nothing may stay behind for them (the ThreadSanitizer build once kept
// every one on its own stack, and crashed after some ten thousand).
TEST(LuaState, ErrorsCaughtByTheHundredThousandLeaveNothingBehind) {
    State L;
    // The message equals 'x' exactly because error is called directly by pcall, a C function, so
    // Lua has no script position to prepend.
    EXPECT_EQ(luatest::RunLua(L, "for i = 1, 100000 do local ok, e = pcall(error, 'x') assert(not ok and e == 'x') end"),
              "");
    // These errors come from the interpreter itself, not error(), and each unwinds to the C++
    // caller's lua_pcall.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_NE(luatest::RunLua(L, "local t = nil return t.x"), "");
        ASSERT_EQ(lua_gettop(L), 0);
    }
    EXPECT_EQ(luatest::Eval(L, "select(2, pcall(error, 'still here'))"), "still here");
}

TEST(LuaSetLock, SecondCallIsRefusedAndFirstLockKept) {
    struct Case {
        bool same;
        const char* message;
    } cases[] = {
        {true, "LuaSetLock error: called twice with the same mutex handle\n"},
        {false, "LuaSetLock error: called twice with different mutex handles\n"},
    };
    for (const Case& c : cases) {
        // Each case needs a new state, because a lock once set is kept.
        State L;
        EXPECT_EQ(LuaGetLock(L), nullptr);
        MutexHandle first = MutexCreate(), second = MutexCreate();
        LuaSetLock(L, first);
        testing::internal::CaptureStderr();
        LuaSetLock(L, c.same ? first : second);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(LuaGetLock(L), first);
        MutexDestroy(first);
        MutexDestroy(second);
    }
}

TEST(LuaSetLock, NullLockMayBeReplacedAndOtherTypesReadAsNull) {
    State L;
    // A null lock counts as unset, so the next call succeeds silently.
    LuaSetLock(L, nullptr);
    MutexHandle m = MutexCreate();
    testing::internal::CaptureStderr();
    LuaSetLock(L, m);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(LuaGetLock(L), m);
    lua_pushnumber(L, 3);
    // Overwrites the registry field that LuaGetLock reads; a number there must not be taken for a
    // handle.
    lua_setfield(L, LUA_REGISTRYINDEX, "GlobalLuaLock");
    EXPECT_EQ(LuaGetLock(L), nullptr);
    MutexDestroy(m);
}

TEST(Mutex, ReentrantAndNullSafe) {
    MutexHandle m = MutexCreate();
    MutexLock(m);
    EXPECT_TRUE(MutexTryLock(m));  // the holder may enter again
    // Two entries need two exits: after this one the mutex is still held once, so the other thread
    // is refused until the second unlock.
    MutexUnlock(m);
    bool other_got_it = true;
    std::thread([&] { other_got_it = MutexTryLock(m); }).join();
    EXPECT_FALSE(other_got_it);
    MutexUnlock(m);
    std::thread([&] {
        other_got_it = MutexTryLock(m);
        // The thread that took the mutex must release it itself, before it ends.
        if (other_got_it) MutexUnlock(m);
    }).join();
    EXPECT_TRUE(other_got_it);
    MutexDestroy(m);

    MutexLock(nullptr);
    EXPECT_FALSE(MutexTryLock(nullptr));
    MutexUnlock(nullptr);
    MutexDestroy(nullptr);
}

TEST(Thread, CreateRunsProcedureAndJoinWaits) {
    static std::atomic<int> ran{0};
    static int value = 42;
    ThreadHandle t = ThreadCreate(
        [](void* arg) -> uint32_t {
            // The delay gives a join that failed to wait time to be caught: ran would still be 0.
            ThreadSleep(20);
            ran = *static_cast<int*>(arg);
            return 0;
        },
        &value);
    ASSERT_NE(t, nullptr);
    ThreadJoin(t);
    EXPECT_EQ(ran.load(), 42);
    ThreadJoin(nullptr);
    EXPECT_EQ(ThreadCreate(nullptr, nullptr), nullptr);
}

TEST(Utf8ToWide, ConvertsWholeStringIncludingZeroBytes) {
    // The explicit length keeps the zero byte: 1 + 1 + 2 + 4 = 8 bytes.
    const std::string text("a\0\xC3\xA9\xF0\x9F\x8E\xB9", 8);  // a, NUL, e-acute, a U+1F3B9
    const std::u16string wide = Utf8ToWide(text);
    // U+1F3B9 less 0x10000 is 0xF3B9; its top ten bits, 0x3C, give 0xD83C and its low ten, 0x3B9,
    // give 0xDFB9.
    EXPECT_EQ(wide, (std::u16string{u'a', u'\0', u'\u00E9', 0xD83C, 0xDFB9}));
    EXPECT_EQ(WideToUtf8(wide), text);
    EXPECT_TRUE(Utf8ToWide("").empty());
}

TEST(Utf8ToWide, MalformedInputIsReplacedNotRejected) {
    // The number of replacements matters: E0, ED and E2 can lead, so each takes its continuation
    // bytes into one U+FFFD, while C0 and F5 never can, so every byte is replaced separately.
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"\x80x", u"\uFFFDx"},             // stray continuation byte
        {"\xE0\x80\xAFz", u"\uFFFDz"},     // overlong
        {"\xC0\xAF", u"\uFFFD\uFFFD"},    // bytes that never lead
        {"\xED\xA0\x80", u"\uFFFD"},       // encoded surrogate
        {"\xE2\x82", u"\uFFFD"},           // cut sequence
        {"\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8ToWide(c.in), c.out) << testing::PrintToString(c.in);
    // The lone surrogate becomes U+FFFD in UTF-8 and the q after it survives.
    EXPECT_EQ(WideToUtf8(std::u16string{0xD800, u'q'}), "\xEF\xBF\xBDq");  // unpaired surrogate
}
