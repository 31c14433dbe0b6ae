#pragma once
// Instruction budgets for calls into scripts.
//
// A plug-in runs inside someone else's process: a script that never returns
// (a loop in support.lua, in the graph script, in saveState or restoreState,
// in an editor callback) must not hang the host. Every call a host makes
// from its own threads that runs scripts therefore runs under a budget of
// Lua instructions, counted by Lua's count hook. A call that runs past its
// budget is stopped with a Lua error, which the protected call around it
// catches; from then on every further instruction of that call fails at once,
// so a script that catches the error with pcall cannot go on either. The
// call then fails as it fails for any script error.
//
// The budget belongs to the thread that makes the call, not to a Lua state:
//   - a ScopedScriptBudget on the stack gives one call its budget (the boot,
//     saveState, restoreState, the graph's build);
//   - a state with a lock (the controller's state the editor shares, and an
//     editor component's own state) carries the hook for good, and every
//     outermost hold of its lock is a call with the `call` budget, so the
//     editor's callbacks, the controller thread's idle tick and every other
//     way into those states are bounded without each caller saying so.
// A budget inside another (a nested call) is a frame of its own: the nested
// call is stopped when it runs out, and the call around it goes on with what
// it had left. Everything inside one outermost call together never runs more
// than kHardCapFactor times the largest budget.
//
// The graph's state, whose Lua-defined modules run on the audio thread, has
// no lock and carries the hook only while a ScopedScriptBudget holds it: the
// audio path is never counted.
//
// The hook does not fire inside C functions: a long call into C (a huge
// string.rep, a pattern match that backtracks, io.read on a pipe, a socket
// without timeout, a child process waited for) is not bounded by it.
#include <lua.hpp>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/lock.h"

namespace qvn {

// Budgets in Lua VM instructions (what the count hook counts). The product's
// values are documented with ProductScriptBudgets().
struct ScriptBudgets {
    uint64_t boot = 0;          // a state's boot, its scripts' require, the graph's build
    uint64_t saveState = 0;     // callbacks.saveState (the host's getChunk)
    uint64_t restoreState = 0;  // callbacks.restoreState (the host's setChunk) with the graph's load
    uint64_t call = 0;          // any other call: editor callbacks, idle, safe, messages, window size
};

// The product's budgets. The shipped scripts need a few thousand
// instructions for most calls (the work is done by the engine's C++ they
// call), so each budget leaves them room for a thousand times more, while a
// looping script is stopped within a fraction of a second (Lua runs a few
// hundred million instructions a second):
//   boot          100 M  (graph's boot with its first build ~8 k, controller's ~2 k)
//   saveState      20 M  (~2 k)
//   restoreState   50 M  (~4 k, the graph's load included)
//   call           20 M  (an editor paint ~30 k, the idle tick ~1 k)
ScriptBudgets ProductScriptBudgets();
// The budgets in force: the product's, unless a test replaced them.
ScriptBudgets CurrentScriptBudgets();
// For tests in this process: replaces the budgets in force (all zero: back
// to the product's).
void SetScriptBudgetsForTesting(const ScriptBudgets& budgets);

// How many instructions run between two checks of the hook.
constexpr int kScriptBudgetStride = 1000;
constexpr uint64_t kHardCapFactor = 2;

// Gives the calling thread's next calls into `L` a budget (see above). With a
// null state only the thread's budget is kept (the state is hooked already).
class ScopedScriptBudget {
public:
    ScopedScriptBudget(lua_State* L, uint64_t instructions, const char* what);
    ~ScopedScriptBudget();
    ScopedScriptBudget(const ScopedScriptBudget&) = delete;
    ScopedScriptBudget& operator=(const ScopedScriptBudget&) = delete;

    // True when the budget ran out during this scope.
    bool Exceeded() const;

private:
    lua_State* L_;
    bool hooked_ = false;
    lua_Hook previousHook_ = nullptr;
    int previousMask_ = 0;
    int previousCount_ = 0;
    int depth_ = 0;
};

// Puts the budget hook on a state for good: for states that never run on
// the audio thread. Done by LuaSetLock for every state with a lock.
void InstallScriptBudgetHook(lua_State* L);

// Stops, for its life, every call running in `L` or in a coroutine of it,
// and every call that begins there meanwhile: the budget's hook fails each
// of their instructions with `why` (a string that outlives this), so a
// script that catches the error cannot go on either. For another thread
// than the one running the script: a hook cannot be set from there without
// racing the running call, so the hook that runs the call is told instead.
// The state must carry the hook (every state with a lock does).
class ScriptInterrupt {
public:
    ScriptInterrupt(lua_State* L, const char* why);
    ~ScriptInterrupt();
    ScriptInterrupt(const ScriptInterrupt&) = delete;
    ScriptInterrupt& operator=(const ScriptInterrupt&) = delete;

private:
    const void* states_;  // what `L` and its coroutines share
};

// The budget's side of a state's lock: every outermost hold of the lock is a
// call with the `call` budget. Counts the calls that ran out, for the owner
// to show.
class LockScriptBudget : public CriticalSectionObserver {
public:
    void Acquired() noexcept override;
    void Released() noexcept override;
    uint32_t Breaches() const { return breaches_.load(std::memory_order_relaxed); }
    // What the last call that ran out was doing; read under the lock.
    const std::string& LastBreach() const { return lastBreach_; }

private:
    std::atomic<uint32_t> breaches_{0};
    // Of the current hold; written by the holder.
    int depth_ = 0;
    uint32_t breachesBefore_ = 0;
    std::string lastBreach_;
};

// The first line of a script error, without a closing colon: what a notice
// shows of it (a missing module's message goes on to list every file tried).
std::string ScriptErrorSummary(const std::string& message);

// What the calling thread's last call that ran out of its budget was doing:
// "<what> ran more than N instructions"; empty when none did.
std::string LastScriptBudgetBreach();

}  // namespace qvn
