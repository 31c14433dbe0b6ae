// Instruction budgets: a call that runs past its budget is stopped, also when
// the script catches the error; nested calls have budgets of their own; a
// state with a lock bounds every outermost hold of it; the hook leaves a
// state without a lock when the call ends.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lua/script_budget.h"
#include "lua_test_support.h"
#include "tests/support/wait_until.h"

using luatest::State;

namespace {

class ScriptBudget : public ::testing::Test {
protected:
    void SetUp() override {
        qvn::ScriptBudgets b;
        b.boot = 4'000'000;
        b.saveState = 1'000'000;
        b.restoreState = 2'000'000;
        b.call = 1'000'000;
        qvn::SetScriptBudgetsForTesting(b);
    }
    void TearDown() override { qvn::SetScriptBudgetsForTesting({}); }

    // Runs chunk in protected mode; "" or Lua's error.
    static std::string Run(lua_State* L, const char* chunk) { return luatest::RunLua(L, chunk); }
};

}  // namespace

TEST_F(ScriptBudget, ALoopIsStoppedEvenWhenItCatchesTheError) {
    State s;
    const char* loops[] = {
        "while true do end",
        "local n = 0 repeat n = n + 1 until false",
        // The script catches the stop and tries to go on.
        "while true do pcall(function() while true do end end) end",
        "while true do local ok = pcall(function() while true do pcall(error, 'x') end end) end",
        "local co = coroutine.wrap(function() while true do end end) co()",
        "while true do coroutine.resume(coroutine.create(function() while true do end end)) end",
        "local t = setmetatable({}, {__index = function(t, k) while true do end end}) return t.x",
        "while true do xpcall(function() while true do end end, function(e) while true do end end) end",
    };
    for (const char* loop : loops) {
        SCOPED_TRACE(loop);
        testing::internal::CaptureStderr();
        std::string error;
        bool exceeded = false;
        {
            qvn::ScopedScriptBudget budget(s, 500'000, "the test loop");
            error = Run(s, loop);
            exceeded = budget.Exceeded();
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(exceeded);
        EXPECT_NE(error.find("the test loop ran more than 500000 instructions"), std::string::npos) << error;
        EXPECT_NE(said.find("ERROR: the test loop ran more than 500000 instructions"), std::string::npos) << said;
        // The state is usable again afterwards, without a budget or with a fresh one.
        EXPECT_EQ(luatest::Eval(s, "1 + 1"), "2");
        qvn::ScopedScriptBudget again(s, 500'000, "the next call");
        EXPECT_EQ(Run(s, "local n = 0 for i = 1, 1000 do n = n + i end"), "");
        EXPECT_FALSE(again.Exceeded());
    }
}

TEST_F(ScriptBudget, WorkWithinTheBudgetRunsAndTheHookGoesWithTheScope) {
    State s;
    {
        qvn::ScopedScriptBudget budget(s, 500'000, "a short call");
        EXPECT_EQ(Run(s, "local n = 0 for i = 1, 20000 do n = n + i end x = n"), "");
        EXPECT_FALSE(budget.Exceeded());
        EXPECT_NE(lua_gethook(s), nullptr);
    }
    EXPECT_EQ(luatest::Eval(s, "x"), "200010000");
    // A state without a lock carries no hook outside a budgeted call (its
    // Lua-defined modules run on the audio thread), and runs unbounded there.
    EXPECT_EQ(lua_gethook(s), nullptr);
    EXPECT_EQ(Run(s, "local n = 0 for i = 1, 2000000 do n = n + 1 end"), "");
}

TEST_F(ScriptBudget, ANestedCallIsStoppedAndTheOuterOneGoesOn) {
    State s;
    qvn::ScopedScriptBudget outer(s, 2'000'000, "the outer call");
    EXPECT_EQ(Run(s, "for i = 1, 10000 do end"), "");
    {
        qvn::ScopedScriptBudget inner(s, 100'000, "the inner call");
        testing::internal::CaptureStderr();
        EXPECT_NE(Run(s, "while true do end"), "");
        EXPECT_TRUE(inner.Exceeded());
        EXPECT_FALSE(outer.Exceeded());
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("the inner call ran more than 100000"), std::string::npos);
    EXPECT_EQ(Run(s, "for i = 1, 10000 do end"), "");
    EXPECT_FALSE(outer.Exceeded());
    testing::internal::CaptureStderr();
    EXPECT_NE(Run(s, "while true do end"), "");
    EXPECT_TRUE(outer.Exceeded());
    testing::internal::GetCapturedStderr();
}

namespace {
// A C function that makes a nested budgeted call: a short loop of its own.
int NestedCall(lua_State* L) {
    qvn::ScopedScriptBudget nested(nullptr, 1'000'000, "a nested call");
    luaL_dostring(L, "local n = 0 for i = 1, 100000 do n = n + 1 end");
    lua_settop(L, 0);
    return 0;
}
}  // namespace

// Nested calls each within their budget cannot stretch the call around them
// for ever: one outermost call runs at most twice the largest budget in all.
TEST_F(ScriptBudget, NestedCallsDoNotStretchTheOutermostCallForEver) {
    State s;
    lua_register(s, "nested", NestedCall);
    testing::internal::CaptureStderr();
    std::string error;
    {
        qvn::ScopedScriptBudget outer(s, 1'000'000, "the outer call");
        error = Run(s, "for i = 1, 1000000000 do nested() end");
        EXPECT_TRUE(outer.Exceeded());
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find("ran more than"), std::string::npos) << error;
    EXPECT_NE(said.find("8000000 instructions in all"), std::string::npos) << said;
}

TEST_F(ScriptBudget, EveryOutermostHoldOfAStatesLockIsACallWithABudget) {
    State s;
    MutexHandle lock = MutexCreate();
    LuaSetLock(s, lock);
    auto* budget = dynamic_cast<qvn::LockScriptBudget*>(lock->Observer());
    ASSERT_NE(budget, nullptr);
    {
        ScopedMutexLock hold(lock);
        EXPECT_EQ(Run(s, "for i = 1, 10000 do end"), "");
    }
    EXPECT_EQ(budget->Breaches(), 0u);
    testing::internal::CaptureStderr();
    {
        ScopedMutexLock hold(lock);
        ScopedMutexLock again(lock);  // a nested hold is the same call
        EXPECT_NE(Run(s, "while true do end"), "");
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("a call into the scripts"), std::string::npos) << said;
    EXPECT_EQ(budget->Breaches(), 1u);
    EXPECT_NE(budget->LastBreach().find("ran more than 1000000 instructions"), std::string::npos);
    // The next hold starts afresh.
    {
        ScopedMutexLock hold(lock);
        EXPECT_EQ(Run(s, "for i = 1, 10000 do end"), "");
    }
    EXPECT_EQ(budget->Breaches(), 1u);
    MutexDestroy(lock);
}

namespace {
std::atomic<int> g_looping{0};
int Looping(lua_State*) {
    ++g_looping;
    return 0;
}
}  // namespace

// Another thread stops a call that its budget would let run for hours (the
// plug-in closing while a script loops): the call fails within the hook's
// stride, also in a coroutine and when the script catches the error, and
// the state takes calls again once the interrupt is over.
TEST_F(ScriptBudget, AnInterruptFromAnotherThreadStopsTheCallsOfAStateWithALock) {
    qvn::ScriptBudgets huge;
    huge.boot = huge.saveState = huge.restoreState = huge.call = 1'000'000'000'000ull;
    qvn::SetScriptBudgetsForTesting(huge);
    const char* loops[] = {
        "looping() while true do end",
        "looping() while true do pcall(function() while true do end end) end",
        "local co = coroutine.wrap(function() looping() while true do pcall(function() while true do end end) end end) "
        "co()",
    };
    for (const char* loop : loops) {
        SCOPED_TRACE(loop);
        // Left to the thread should the interrupt not stop it.
        struct Call {
            State state;
            MutexHandle lock = MutexCreate();
            std::atomic<bool> done{false};
            std::string error;
        };
        auto* call = new Call;
        LuaSetLock(call->state, call->lock);
        lua_register(call->state, "looping", Looping);
        g_looping = 0;
        std::thread caller([call, loop] {
            ScopedMutexLock hold(call->lock);
            call->error = Run(call->state, loop);
            call->done = true;
        });
        EXPECT_TRUE(xj3test::WaitUntil("the script loops", [&] { return g_looping > 0 || call->done; }));
        {
            const qvn::ScriptInterrupt interrupt(call->state, "interrupted by the test");
            if (!xj3test::WaitUntil("the interrupted call returns", [&] { return call->done.load(); })) {
                caller.detach();
                FAIL() << "the interrupt did not stop the call";
            }
        }
        caller.join();
        EXPECT_NE(call->error.find("interrupted by the test"), std::string::npos) << call->error;
        {
            ScopedMutexLock hold(call->lock);
            EXPECT_EQ(Run(call->state, "local n = 0 for i = 1, 100000 do n = n + i end"), "");
        }
        const MutexHandle lock = call->lock;
        delete call;
        MutexDestroy(lock);
    }
}

TEST(ScriptErrorSummary, KeepsTheFirstLineWithoutWhereInAStringItHappened) {
    struct Case {
        const char* message;
        const char* summary;
    } cases[] = {
        {"module 'x' not found:\n\tno field package.preload['x']", "module 'x' not found"},
        {"[string \"return require('x').f\"]:1: module 'x' not found:\n\tno file", "module 'x' not found"},
        {"/a/b/graph.lua:3: unexpected symbol near '('", "/a/b/graph.lua:3: unexpected symbol near '('"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(qvn::ScriptErrorSummary(c.message), c.summary) << c.message;
}
