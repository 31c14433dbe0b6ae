/*
 * Wraps threads, mutexes and text conversion for the host program, and opens, locks and calls Lua
 * states. A state keeps its owner pointer and its lock in its own registry, so code holding only
 * the lua_State can get both back. The run and call helpers note the stack height on entry and
 * return to it, plus the results asked for, whether the script succeeds or fails. Error messages
 * can pass through a handler that restores cut file paths and adds a position while the failing
 * function is still on the stack.
 */
#include "lua/lua_state.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "lua/script_budget.h"
#include "lua/text_codec.h"
#include "platform/os.h"

// ---- threads and mutexes ------------------------------------------------------

struct LuaThreadRecord {
    qvn::os::Thread thread;
};

namespace {
// Threads that outlived ThreadJoin's wait. They cannot be terminated safely,
// so their records are kept reachable until they end with the process.
std::mutex& AbandonedThreadsMutex() {
    // Allocated once and never deleted, so no destructor runs at process exit and a ThreadJoin
    // that comes late can still lock it.
    static auto* m = new std::mutex;
    return *m;
}
std::vector<LuaThreadRecord*>& AbandonedThreads() {
    static auto* v = new std::vector<LuaThreadRecord*>;
    return *v;
}
}  // namespace

// A negative count becomes 0; cast directly, -1 would turn into a wait of 4294967295 ms.
void ThreadSleep(int milliseconds) { qvn::os::SleepMs(milliseconds > 0 ? static_cast<uint32_t>(milliseconds) : 0); }

ThreadHandle ThreadCreate(ThreadProcedure procedure, void* argument) {
    if (!procedure) return nullptr;
    auto record = std::make_unique<LuaThreadRecord>();
    // If the start fails, the unique_ptr frees the record and the caller gets null. After a start
    // the caller owns the record and hands it back through ThreadJoin.
    if (!record->thread.Start([procedure, argument] { procedure(argument); })) return nullptr;
    return record.release();
}

// The handle is spent after this call on both paths: either deleted here or moved to the abandoned
// list. The caller must not use or join it again.
void ThreadJoin(ThreadHandle thread) {
    if (!thread) return;
    if (thread->thread.Join(5000)) {
        delete thread;
        return;
    }
    fprintf(stderr, "ThreadJoin: thread did not end within 5000 ms; it is left to finish on its own\n");
    std::lock_guard<std::mutex> lock(AbandonedThreadsMutex());
    AbandonedThreads().push_back(thread);
}

MutexHandle MutexCreate() { return new qvn::CriticalSection; }

void MutexLock(MutexHandle mutex) {
    if (mutex) mutex->Enter();
}

// A null mutex gives false, so true always means a real hold that needs a MutexUnlock.
bool MutexTryLock(MutexHandle mutex) { return mutex ? mutex->TryEnter() : false; }

void MutexUnlock(MutexHandle mutex) {
    if (mutex) mutex->Leave();
}

void MutexDestroy(MutexHandle mutex) { delete mutex; }

// ---- strings --------------------------------------------------------------------

std::u16string Utf8ToWide(const std::string& text) {
    return qvn::text::EncodeUtf16(qvn::text::DecodeUtf8(text));
}

std::string WideToUtf8(const std::u16string& text) {
    return qvn::text::EncodeUtf8(qvn::text::DecodeUtf16(text));
}

// ---- Lua states ----------------------------------------------------------------

namespace {
// Registry key of the owner pointer: the address of this private object.
const char kOwnerKey = 0;
constexpr const char* kLockKey = "GlobalLuaLock";

const char* ErrorText(lua_State* L, int index) {
    // lua_tostring gives null for tables, nil and other values that are neither string nor number,
    // and printing null with %s is undefined.
    const char* message = lua_tostring(L, index);
    return message ? message : "(error object is not a string)";
}
}  // namespace

lua_State* NewLuaState(void* owner) {
    lua_State* L = luaL_newstate();
    if (!L) {
        fprintf(stderr, "NewLuaState: not enough memory for a Lua state\n");
        return nullptr;
    }
    // Only the address of kOwnerKey serves as the key, so no string key used by a script or
    // library can collide with it. The const_cast is there because Lua takes a plain void pointer;
    // nothing is written through it.
    lua_pushlightuserdata(L, const_cast<char*>(&kOwnerKey));
    lua_pushlightuserdata(L, owner);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, L);
    lua_setglobal(L, "luaStatePointer");
    return L;
}

void* GetLuaStateOwner(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&kOwnerKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    // A state without the entry yields nil here, which gives null, the same answer as for a state
    // made with a null owner.
    void* owner = lua_islightuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    return owner;
}

void CloseLuaState(lua_State* L) {
    if (L) lua_close(L);
}

// The lock can be set once per state; later calls only print an error and keep the first. A null
// mutex is stored as a null pointer, which reads back as no lock, so a real one may still follow
// it.
void LuaSetLock(lua_State* L, MutexHandle mutex) {
    lua_getfield(L, LUA_REGISTRYINDEX, kLockKey);
    void* stored = lua_isuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    if (stored) {
        if (stored == static_cast<void*>(mutex))
            fprintf(stderr, "LuaSetLock error: called twice with the same mutex handle\n");
        else
            fprintf(stderr, "LuaSetLock error: called twice with different mutex handles\n");
        return;
    }
    lua_pushlightuserdata(L, mutex);
    lua_setfield(L, LUA_REGISTRYINDEX, kLockKey);
    if (!mutex) return;
    // A state with a lock never runs on the audio thread: it carries the
    // budget hook for good, and every outermost hold of its lock is a call
    // with a budget (the editor's callbacks, the idle tick, messages).
    qvn::InstallScriptBudgetHook(L);
    // The observer belongs to the mutex, not to the state: when several states share one mutex,
    // the first call installs it and the others leave it in place.
    if (!mutex->Observer()) {
        try {
            mutex->SetObserver(new qvn::LockScriptBudget);
        } catch (...) {
            fprintf(stderr, "LuaSetLock: no memory for the lock's script budget\n");
        }
    }
}

MutexHandle LuaGetLock(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kLockKey);
    void* stored = lua_isuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    return static_cast<MutexHandle>(stored);
}

// True when the message's first line says where: "file:12:" somewhere in it.
static bool NamesAPosition(const char* message) {
    for (const char* p = message; *p && *p != '\n'; ++p) {
        // A colon counts only when digits and a second colon follow. "graph.lua:12: bad" passes
        // with 12, while "ratio 3:4" fails because no colon comes after the 4.
        if (*p != ':' || !(p[1] >= '0' && p[1] <= '9')) continue;
        const char* q = p + 1;
        while (*q >= '0' && *q <= '9') ++q;
        if (*q == ':') return true;
    }
    return false;
}

// Lua names a script file in a message by at most LUA_IDSIZE characters, its
// path cut at the front ("...Data/synth/graph.lua:4:"): a reader cannot find
// the file. The message at index 1 gets each such name whole again.
static void WithWholePaths(lua_State* L) try {
    // A file `require` could not compile: "error loading module 'm' from file
    // '<path>':\n\t<path cut>:4: <what>" names the file twice; once, whole.
    static constexpr const char kFromFile[] = "' from file '";
    // Copied, because replacing stack slot 1 below may let Lua collect the original string.
    const std::string message = lua_tostring(L, 1);
    const size_t from = message.find(kFromFile), end = message.find("':\n\t", from);
    if (message.find("error loading module '") != std::string::npos && from != std::string::npos &&
        end != std::string::npos) {
        // The 4 skips the quote, colon, newline and tab that end the first line, so inner is where
        // the second, possibly cut, file name begins.
        const size_t start = from + sizeof kFromFile - 1, inner = end + 4;
        const std::string path = message.substr(start, end - start);
        const size_t place = message.find(':', inner);
        // Without a colon the name stays empty and the test below fails, so substr is never called
        // with npos.
        std::string cut = message.substr(inner, place == std::string::npos ? 0 : place - inner);
        if (cut.rfind("...", 0) == 0) cut.erase(0, 3);
        // The two names must agree at the end before one replaces the other. With path
        // "/opt/Data/synth/m.lua" and "...Data/synth/m.lua:4: what", the dots are dropped, the
        // rest matches the tail of the path, and the message becomes "/opt/Data/synth/m.lua:4:
        // what".
        if (!cut.empty() && path.size() >= cut.size() && path.compare(path.size() - cut.size(), cut.size(), cut) == 0) {
            lua_pushstring(L, (path + message.substr(place)).c_str());
            lua_replace(L, 1);
        }
    }
    // A function still running names its file whole in its source ("@<path>").
    lua_Debug ar;
    for (int level = 0; lua_getstack(L, level, &ar); ++level) {
        if (!lua_getinfo(L, "S", &ar) || ar.source[0] != '@' || std::strncmp(ar.short_src, "...", 3) != 0) continue;
        // The colon ties the match to a whole file name followed by a line number, not to a mere
        // beginning of a longer name.
        const std::string cut = std::string(ar.short_src) + ":";
        if (!std::strstr(lua_tostring(L, 1), cut.c_str())) continue;
        // luaL_gsub pushes the new text, and lua_replace then moves it into slot 1, leaving the
        // stack height unchanged. A further frame of the same file normally finds no cut name left
        // and is passed over.
        luaL_gsub(L, lua_tostring(L, 1), cut.c_str(), (std::string(ar.source + 1) + ":").c_str());
        lua_replace(L, 1);
    }
} catch (...) {
    // No memory for the longer text: the message stays as Lua wrote it.
}

// The file a function came from: its whole path from its source
// ("@<path>"), else Lua's short name for the chunk.
static const char* ScriptFile(const lua_Debug& ar) { return ar.source[0] == '@' ? ar.source + 1 : ar.short_src; }

// Pushes exactly one string in every case, empty when the level does not exist or has no current
// line, as with C functions, so callers can concatenate without checking.
void PushWholeWhere(lua_State* L, int level) {
    lua_Debug ar;
    if (lua_getstack(L, level, &ar) && lua_getinfo(L, "Sl", &ar) && ar.currentline > 0) {
        lua_pushfstring(L, "%s:%d: ", ScriptFile(ar), ar.currentline);
        return;
    }
    lua_pushliteral(L, "");
}

// A message handler for lua_pcall. It must run as one, since the stack levels it inspects are gone
// once lua_pcall has returned.
int WithScriptPosition(lua_State* L) {
    if (!lua_isstring(L, 1)) {
        lua_pushfstring(L, "(an error object of type %s, not a message)", luaL_typename(L, 1));
        lua_replace(L, 1);
    }
    WithWholePaths(L);
    // Fetched only after WithWholePaths, which may have put another string in slot 1.
    const char* message = lua_tostring(L, 1);
    if (NamesAPosition(message)) return 1;
    lua_Debug ar;
    // Level 0 is this handler itself. C functions such as error report line -1 and are skipped, so
    // the nearest Lua function supplies the position.
    for (int level = 1; lua_getstack(L, level, &ar); ++level) {
        if (lua_getinfo(L, "Sl", &ar) && ar.currentline > 0) {
            lua_pushfstring(L, "%s:%d: %s", ScriptFile(ar), ar.currentline, message);
            return 1;
        }
    }
    return 1;
}

bool RunLuaStringSayingWhere(lua_State* L, const char* chunk, int nresults) {
    const int top = lua_gettop(L);
    // The handler goes below the chunk so that its index is fixed. With top at 3 it sits at 4 and
    // the chunk at 5; once it is removed, results start at 4. A compile error never reaches the
    // handler and keeps Lua's own message.
    lua_pushcfunction(L, WithScriptPosition);
    int status = luaL_loadstring(L, chunk);
    if (status == 0) status = lua_pcall(L, 0, LUA_MULTRET, top + 1);
    lua_remove(L, top + 1);
    if (nresults > 0) lua_checkstack(L, nresults);
    // Pads with nil or cuts to exactly nresults, which must not be negative. After a failure the
    // error message counts as the first result: it stays when nresults is 1 or more and is dropped
    // when it is 0.
    lua_settop(L, top + nresults);
    return status == 0;
}

bool RunLuaString(lua_State* L, const char* chunk, int nresults) {
    const int top = lua_gettop(L);
    int status = luaL_loadstring(L, chunk);
    if (status == 0) status = lua_pcall(L, 0, LUA_MULTRET, 0);
    if (nresults > 0) lua_checkstack(L, nresults);
    lua_settop(L, top + nresults);
    return status == 0;
}

// Leaves one value on the stack even when it returns false, either the non-table or the
// non-function it found, so the caller must restore the height as CallLuaFunction does.
bool PushLuaFunction(lua_State* L, const char* name, const char* tableName) {
    if (tableName) {
        lua_getglobal(L, tableName);
        if (!lua_istable(L, -1)) return false;
        lua_getfield(L, -1, name);
        lua_remove(L, -2);
    } else {
        lua_getglobal(L, name);
    }
    return lua_isfunction(L, -1);
}

bool CallLuaFunction(lua_State* L, const char* name, const char* tableName, int nresults) {
    const int top = lua_gettop(L);
    if (!PushLuaFunction(L, name, tableName) || lua_pcall(L, 0, nresults, 0) != 0) {
        lua_settop(L, top);
        return false;
    }
    return true;
}

// Expects the function and its nargs arguments on top and consumes them either way; on failure the
// message is dropped too, leaving no results.
bool ProtectedCallLua(lua_State* L, int nargs, int nresults) {
    if (lua_pcall(L, nargs, nresults, 0) != 0) {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

int LuaTracebackHandler(lua_State* L) {
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "traceback");
        if (lua_isfunction(L, -1)) {
            lua_pushvalue(L, 1);
            // Level 1 would be this handler, so 2 starts the trace at the function that raised the
            // error.
            lua_pushinteger(L, 2);
            lua_call(L, 2, 1);
            return 1;
        }
    }
    // Without a usable debug.traceback, the original message is returned alone.
    lua_settop(L, 1);
    return 1;
}

// The kinds equal Lua's own type numbers for these four types; tables, functions, userdata and
// empty stack positions all become -1. Testing the type first means lua_tostring never sees a
// number, which it would convert in place.
LuaValue ReadLuaValue(lua_State* L, int index) {
    LuaValue value;
    switch (lua_type(L, index)) {
        case LUA_TNIL:
            value.kind = 0;
            break;
        case LUA_TBOOLEAN:
            value.kind = 1;
            value.flag = lua_toboolean(L, index) != 0;
            break;
        case LUA_TNUMBER:
            value.kind = 3;
            value.number = lua_tonumber(L, index);
            break;
        case LUA_TSTRING:
            value.kind = 4;
            value.text = lua_tostring(L, index);  // up to the first zero byte
            break;
        default:
            value.kind = -1;
            break;
    }
    return value;
}

LuaEvaluation EvaluateLuaChunk(const LuaStateAndLock& pair, const char* chunk) {
    ScopedMutexLock lock(pair.lock);
    lua_State* L = pair.state;
    LuaEvaluation result;
    const int top = lua_gettop(L);
    const std::string text = std::string("local arg = {...};\n") + (chunk ? chunk : "");
    if (luaL_loadstring(L, text.c_str()) != 0) {
        lua_settop(L, top);
        result.failed = true;
        return result;
    }
    if (lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
        fprintf(stderr, "Error: %s\n", ErrorText(L, -1));
        lua_settop(L, top);
        result.failed = true;
        return result;
    }
    // With top at 2 and three values returned, the height is 5, so count is 3 and the values are
    // read from 3 to 5, in the order the script returned them.
    const int count = lua_gettop(L) - top;
    result.values.reserve(static_cast<size_t>(count));
    for (int i = 1; i <= count; ++i) result.values.push_back(ReadLuaValue(L, top + i));
    lua_settop(L, top);
    return result;
}
