#include "lua/script_budget.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

// The state's error handler field (below): this engine builds its own Lua.
extern "C" {
#include "lstate.h"
}

namespace qvn {

namespace {

// One call's budget. Nested calls (a budgeted call made while another runs
// on the same thread) get frames of their own; the outermost call's total is
// capped as well.
struct Frame {
    int64_t remaining;
    uint64_t limit;
    const char* what;
    bool exceeded;
};

constexpr int kMaxFrames = 16;

// Per thread and trivially constructed: the hook may run on any thread (a
// coroutine made while a budget held the graph's state keeps the hook), and
// must not allocate there.
struct ThreadBudget {
    int depth;          // calls begun and not ended; frames beyond kMaxFrames share the last
    uint64_t used;      // by the outermost call and everything inside it
    uint64_t cap;
    bool capExceeded;
    uint32_t breaches;  // calls that ran out on this thread, ever
    Frame frames[kMaxFrames];
    char where[96];     // the script and line a stop came in ("" when not known)
    char breach[300];   // the last of them
};
thread_local ThreadBudget t_budget;

std::atomic<uint64_t> g_testBoot{0}, g_testSave{0}, g_testRestore{0}, g_testCall{0};

// The states whose calls are being stopped (ScriptInterrupt), by their
// shared global state. Rarely any: the hook looks further only when the
// count says there are.
struct Interrupt {
    const void* states;
    const char* why;
};
std::mutex g_interruptsLock;
std::vector<Interrupt> g_interrupts;
std::atomic<int> g_interruptCount{0};

// Why the calls in L are being stopped; null when they are not.
const char* InterruptOf(lua_State* L) {
    if (g_interruptCount.load(std::memory_order_acquire) == 0) return nullptr;
    const std::lock_guard<std::mutex> hold(g_interruptsLock);
    for (const Interrupt& i : g_interrupts)
        if (i.states == G(L)) return i.why;
    return nullptr;
}

uint64_t Largest(const ScriptBudgets& b) {
    uint64_t m = b.boot;
    for (uint64_t v : {b.saveState, b.restoreState, b.call})
        if (v > m) m = v;
    return m;
}

Frame* Top(ThreadBudget& t) {
    if (t.depth <= 0) return nullptr;
    return &t.frames[(t.depth <= kMaxFrames ? t.depth : kMaxFrames) - 1];
}

// Returns the frame's depth, for Exceeded and End.
int Begin(uint64_t instructions, const char* what) {
    ThreadBudget& t = t_budget;
    if (t.depth == 0) {
        t.used = 0;
        const uint64_t largest = Largest(CurrentScriptBudgets());
        t.cap = (instructions > largest ? instructions : largest) * kHardCapFactor;
        t.capExceeded = false;
        t.where[0] = '\0';
    }
    ++t.depth;
    if (t.depth <= kMaxFrames) {
        Frame& f = t.frames[t.depth - 1];
        f.remaining = static_cast<int64_t>(instructions);
        f.limit = instructions;
        f.what = what;
        f.exceeded = false;
    }
    return t.depth;
}

bool FrameExceeded(int depth) {
    const ThreadBudget& t = t_budget;
    if (depth <= 0 || t.depth < depth) return false;
    if (t.capExceeded) return true;
    return t.frames[(depth <= kMaxFrames ? depth : kMaxFrames) - 1].exceeded;
}

void DescribeBreach(ThreadBudget& t, const Frame& f) {
    const int n =
        t.capExceeded && !f.exceeded
            ? std::snprintf(t.breach, sizeof t.breach, "%s ran more than %llu instructions in all",
                            f.what ? f.what : "a script call", static_cast<unsigned long long>(t.cap))
            : std::snprintf(t.breach, sizeof t.breach, "%s ran more than %llu instructions",
                            f.what ? f.what : "a script call", static_cast<unsigned long long>(f.limit));
    // Which script it was stopped in: several may run under one budget.
    if (t.where[0] && n > 0 && static_cast<size_t>(n) < sizeof t.breach)
        std::snprintf(t.breach + n, sizeof t.breach - static_cast<size_t>(n), " (stopped in %s)", t.where);
}

// The script and line the running Lua function is at, into t.where.
void NoteWhere(ThreadBudget& t, lua_State* L, lua_Debug* ar) {
    t.where[0] = '\0';
    if (ar && lua_getinfo(L, "Sl", ar) && ar->short_src[0]) {
        if (ar->currentline > 0)
            std::snprintf(t.where, sizeof t.where, "%s:%d", ar->short_src, ar->currentline);
        else
            std::snprintf(t.where, sizeof t.where, "%s", ar->short_src);
    }
}

void NoteBreach(ThreadBudget& t, const Frame& f) {
    ++t.breaches;
    DescribeBreach(t, f);
    std::fprintf(stderr, "ERROR: %s; it was stopped\n", t.breach);
}

// Ends the call begun at `depth` and any still open inside it (a lock given
// up in full while a nested call waits in an event loop ends that call too).
void End(int depth) {
    ThreadBudget& t = t_budget;
    if (depth <= 0 || t.depth < depth) return;
    while (t.depth >= depth) {
        if (t.depth <= kMaxFrames) {
            const Frame& f = t.frames[t.depth - 1];
            // A breach is told once, by the call it stopped.
            if (f.exceeded || (t.capExceeded && t.depth == 1)) NoteBreach(t, f);
        }
        --t.depth;
    }
}

void BudgetHook(lua_State* L, lua_Debug* ar) {
    if (const char* why = InterruptOf(L)) {
        // As for a breach below: every instruction fails while it lasts.
        lua_sethook(L, BudgetHook, LUA_MASKCOUNT, 1);
        L->errfunc = 0;
        luaL_error(L, "%s", why);
    }
    ThreadBudget& t = t_budget;
    Frame* f = Top(t);
    if (!f) {
        // Left at every instruction by an earlier breach: back to the stride.
        if (lua_gethookcount(L) != kScriptBudgetStride) lua_sethook(L, BudgetHook, LUA_MASKCOUNT, kScriptBudgetStride);
        return;
    }
    if (!f->exceeded && !t.capExceeded) {
        if (lua_gethookcount(L) != kScriptBudgetStride) lua_sethook(L, BudgetHook, LUA_MASKCOUNT, kScriptBudgetStride);
        f->remaining -= kScriptBudgetStride;
        t.used += kScriptBudgetStride;
        if (t.used > t.cap) t.capExceeded = true;
        if (f->remaining <= 0) f->exceeded = true;
        if (!f->exceeded && !t.capExceeded) return;
        NoteWhere(t, L, ar);
        DescribeBreach(t, *f);
    }
    // Every further instruction of this call fails: a script that catches the
    // error gets no further than its next instruction. No message handler
    // (xpcall's) runs for the stop: Lua would run it inside this hook, where
    // no hook can stop it again. The protected call puts its handler back.
    lua_sethook(L, BudgetHook, LUA_MASKCOUNT, 1);
    L->errfunc = 0;
    luaL_error(L, "%s; it was stopped", t.breach);
}

}  // namespace

ScriptBudgets ProductScriptBudgets() {
    ScriptBudgets b;
    b.boot = 100'000'000;
    b.saveState = 20'000'000;
    b.restoreState = 50'000'000;
    b.call = 20'000'000;
    return b;
}

ScriptBudgets CurrentScriptBudgets() {
    if (const uint64_t boot = g_testBoot.load(std::memory_order_relaxed)) {
        ScriptBudgets b;
        b.boot = boot;
        b.saveState = g_testSave.load(std::memory_order_relaxed);
        b.restoreState = g_testRestore.load(std::memory_order_relaxed);
        b.call = g_testCall.load(std::memory_order_relaxed);
        return b;
    }
    return ProductScriptBudgets();
}

void SetScriptBudgetsForTesting(const ScriptBudgets& budgets) {
    const bool reset = budgets.boot == 0 || budgets.saveState == 0 || budgets.restoreState == 0 || budgets.call == 0;
    g_testSave.store(reset ? 0 : budgets.saveState);
    g_testRestore.store(reset ? 0 : budgets.restoreState);
    g_testCall.store(reset ? 0 : budgets.call);
    g_testBoot.store(reset ? 0 : budgets.boot);
}

ScopedScriptBudget::ScopedScriptBudget(lua_State* L, uint64_t instructions, const char* what) : L_(L) {
    if (L_ && lua_gethook(L_) != BudgetHook) {
        previousHook_ = lua_gethook(L_);
        previousMask_ = lua_gethookmask(L_);
        previousCount_ = lua_gethookcount(L_);
        lua_sethook(L_, BudgetHook, LUA_MASKCOUNT, kScriptBudgetStride);
        hooked_ = true;
    }
    depth_ = Begin(instructions, what);
}

ScopedScriptBudget::~ScopedScriptBudget() {
    End(depth_);
    if (hooked_) lua_sethook(L_, previousHook_, previousMask_, previousCount_);
}

bool ScopedScriptBudget::Exceeded() const { return FrameExceeded(depth_); }

void InstallScriptBudgetHook(lua_State* L) {
    if (L) lua_sethook(L, BudgetHook, LUA_MASKCOUNT, kScriptBudgetStride);
}

ScriptInterrupt::ScriptInterrupt(lua_State* L, const char* why) : states_(L ? G(L) : nullptr) {
    if (!states_) return;
    const std::lock_guard<std::mutex> hold(g_interruptsLock);
    g_interrupts.push_back({states_, why});
    g_interruptCount.fetch_add(1, std::memory_order_release);
}

ScriptInterrupt::~ScriptInterrupt() {
    if (!states_) return;
    const std::lock_guard<std::mutex> hold(g_interruptsLock);
    for (auto i = g_interrupts.begin(); i != g_interrupts.end(); ++i)
        if (i->states == states_) {
            g_interrupts.erase(i);
            g_interruptCount.fetch_sub(1, std::memory_order_release);
            break;
        }
}

void LockScriptBudget::Acquired() noexcept {
    breachesBefore_ = t_budget.breaches;
    depth_ = Begin(CurrentScriptBudgets().call, "a call into the scripts (an editor callback, the idle tick or a message)");
}

void LockScriptBudget::Released() noexcept {
    if (depth_ == 0) return;  // the section was taken before this observer came
    End(depth_);
    depth_ = 0;
    const ThreadBudget& t = t_budget;
    if (t.breaches != breachesBefore_) {
        breaches_.fetch_add(t.breaches - breachesBefore_, std::memory_order_relaxed);
        try {
            lastBreach_ = t.breach;
        } catch (...) {
        }
    }
}

std::string ScriptErrorSummary(const std::string& message) {
    std::string line = message.substr(0, message.find('\n'));
    // A chunk run from a string says where in that string: nothing a user
    // could act on.
    if (line.rfind("[string \"", 0) == 0) {
        const size_t close = line.find("\"]:");
        if (close != std::string::npos) {
            size_t at = close + 3;
            while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
            if (line.compare(at, 2, ": ") == 0) line.erase(0, at + 2);
        }
    }
    while (!line.empty() && (line.back() == ':' || line.back() == ' ')) line.pop_back();
    return line;
}

std::string LastScriptBudgetBreach() { return t_budget.breach; }

}  // namespace qvn
