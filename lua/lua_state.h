#pragma once
// The small toolbox every part of the engine uses for Lua 5.1 states: opening
// and closing states with their owner, the state's lock (`GlobalLuaLock`),
// protected calls that never throw Lua errors on, chunk evaluation into plain
// values, text conversion between UTF-8 and UTF-16, and the thread and mutex
// primitives the Lua side needs.
//
// Every Lua error met here is caught by a protected call. Only
// EvaluateLuaChunk reports a run error ("Error: %s\n" on standard output); the
// other operations report failure through their result alone.
#include <lua.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/lock.h"

// ---- threads and mutexes ------------------------------------------------------
// A mutex handle points to a re-entrant lock; every operation accepts null and
// then does nothing (MutexTryLock then answers false), so code runs unchanged
// on a state that has no lock. An owner may also hand its own CriticalSection.
using MutexHandle = qvn::CriticalSection*;
struct LuaThreadRecord;
using ThreadHandle = LuaThreadRecord*;
using ThreadProcedure = uint32_t (*)(void* argument);

void ThreadSleep(int milliseconds);
// Starts procedure(argument) on a new thread at once; null when no thread
// could be started.
ThreadHandle ThreadCreate(ThreadProcedure procedure, void* argument);
// Waits up to 5000 ms for the thread to end, then releases the handle. A
// thread cannot be killed safely here: one that is still running after the
// wait is reported on standard error and left to finish on its own.
void ThreadJoin(ThreadHandle thread);

MutexHandle MutexCreate();
void MutexLock(MutexHandle mutex);
bool MutexTryLock(MutexHandle mutex);
void MutexUnlock(MutexHandle mutex);
void MutexDestroy(MutexHandle mutex);

// Holds a mutex for a scope; a null handle is a no-op.
class ScopedMutexLock {
public:
    explicit ScopedMutexLock(MutexHandle mutex) : mutex_(mutex) { MutexLock(mutex_); }
    ~ScopedMutexLock() { MutexUnlock(mutex_); }
    ScopedMutexLock(const ScopedMutexLock&) = delete;
    ScopedMutexLock& operator=(const ScopedMutexLock&) = delete;

private:
    MutexHandle mutex_;
};

// ---- strings --------------------------------------------------------------------
// UTF-8 <-> UTF-16. The whole byte string is converted, embedded zero bytes
// included; malformed input is replaced by U+FFFD rather than rejected.
std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::u16string& text);

// ---- Lua states ----------------------------------------------------------------
// One result of an evaluated chunk. kind: 0 nil, 1 boolean, 3 number,
// 4 string (Lua's own type numbers), -1 any other type.
struct LuaValue {
    int32_t kind = 0;
    std::string text;    // kind 4: the string up to its first zero byte
    double number = 0;   // kind 3
    bool flag = false;   // kind 1
};

struct LuaEvaluation {
    std::vector<LuaValue> values;  // in the order the chunk returned them
    bool failed = false;           // compile or run error; values then empty
};

struct LuaStateAndLock {
    lua_State* state = nullptr;
    MutexHandle lock = nullptr;
};

// Creates a state (luaL_newstate), records its owner in the registry and sets
// the global `luaStatePointer`. No library is opened: BootLuaState does that.
// Null when the state cannot be allocated.
lua_State* NewLuaState(void* owner);
void* GetLuaStateOwner(lua_State* L);
void CloseLuaState(lua_State* L);

// Attaches the state's lock once; a second call is refused on standard error
// and the first lock stays.
void LuaSetLock(lua_State* L, MutexHandle mutex);
MutexHandle LuaGetLock(lua_State* L);

// The caller holds the state's lock (if any) for all of the following but
// EvaluateLuaChunk, which takes the pair's lock itself.

// Compiles and runs chunk; afterwards the stack is its old height plus
// nresults (on failure the error message stands first). True on success.
bool RunLuaString(lua_State* L, const char* chunk, int nresults);
// A message handler for lua_pcall: an error raised without the script's
// position (error(text, 0), a non-string error object) gets the file and
// line of the innermost script function running, so the message says where
// it arose; a script file it names by a path Lua cut short at the front is
// named by its whole path.
int WithScriptPosition(lua_State* L);
// RunLuaString with that handler.
bool RunLuaStringSayingWhere(lua_State* L, const char* chunk, int nresults);
// luaL_where with the script file named by its whole path, where Lua's own
// name for it (at most LUA_IDSIZE characters) is cut at the front: pushes
// "<file>:<line>: " for the function at that level of the stack, or "".
void PushWholeWhere(lua_State* L, int level);
// Pushes exactly one value: tableName[name] (or the global name when
// tableName is null); true when it is a function. A tableName global that is
// not a table stays pushed and the result is false.
bool PushLuaFunction(lua_State* L, const char* name, const char* tableName);
// Calls tableName[name] (or the global) with no arguments when it exists and
// is a function; the results stay on the stack on success. A missing callback
// or an error leaves the stack as it was and gives false.
bool CallLuaFunction(lua_State* L, const char* name, const char* tableName, int nresults);
// lua_pcall without message handler; the error message is dropped.
bool ProtectedCallLua(lua_State* L, int nargs, int nresults);
// A message handler for lua_pcall: the error with debug.traceback's stack
// appended when the state offers that function; otherwise (and for an error
// that is not a string) the error unchanged.
int LuaTracebackHandler(lua_State* L);
// Runs chunk with `arg` bound to an empty table and copies its results.
LuaEvaluation EvaluateLuaChunk(const LuaStateAndLock& pair, const char* chunk);
LuaValue ReadLuaValue(lua_State* L, int index);
