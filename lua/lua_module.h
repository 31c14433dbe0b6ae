#pragma once
// Modules whose processing is written in Lua ("lua_module", made by the
// graph library's addLua), and the buffer objects through which their Lua
// functions see the ports' sample buffers.
//
// A buffer object is a full userdata with the metatable
// "LUA_SYNTH_BUFFER_TYPE" holding a bounded view of one port's buffer for
// the current chunk (512 samples). Scripts cannot make one: only addLua
// creates them, once per port, and the module points them at the chunk's
// buffers before every call. Light userdata never get a buffer metatable,
// so a pointer forged from a string stays an inert value.
//
// The module keeps its Lua functions and port arrays through registry
// references of its own, so a later graph build in the same state (a nested
// synth sharing it) cannot disconnect it. Its Lua functions run in protected
// mode; the first error mutes the module (silent outputs, no further Lua
// calls) and is kept for the control side to report once.
#include <lua.hpp>

#include <cstdint>

#include "modular/chunk.h"

struct t_module;

constexpr const char* kLuaSynthBufferType = "LUA_SYNTH_BUFFER_TYPE";
// A script buffer holds one chunk.
constexpr int32_t kLuaSynthBufferSize = kChunkFrames;
// The registry tables, keyed by instance name, that addLua fills and every
// graph build replaces with empty ones.
constexpr const char* kLuaModuleInputsTable = "LUA_SYNTH_MODULE_INPUTS";
constexpr const char* kLuaModuleOutputsTable = "LUA_SYNTH_MODULE_OUTPUTS";
constexpr const char* kLuaModuleProcessTable = "LUA_SYNTH_MODULE_PROCESS";
constexpr const char* kLuaModuleSetTable = "LUA_SYNTH_MODULE_SET";
constexpr const char* kLuaModuleGetTable = "LUA_SYNTH_MODULE_GET";
// Parameter values a Lua-defined module remembers for its state text.
constexpr int32_t kLuaModuleMaxValues = 256;

// The block of a buffer userdata.
struct LuaSynthBuffer {
    float* data;  // null until the module is first processed
};

// Creates (or fills) the buffer metatable of the state with its __index and
// __newindex; the stack is left as found.
void EnsureLuaSynthBufferMetatable(lua_State* L);

// Pushes a new buffer object over `data` (may be null).
LuaSynthBuffer* PushLuaSynthBuffer(lua_State* L, float* data);

// The factory of "lua_module": "rate block inputs outputs name". The record
// does nothing until lua_module_bind gives it its Lua side. Null for a
// malformed text or when memory is short.
t_module* CreateLuaModule(const char* construction) noexcept;

// Binds a record made by CreateLuaModule to the Lua side of addLua. The
// stack holds, at the given indices, the process function and the optional
// set and get functions (any other value is ignored). Creates the module's
// input and output arrays of buffer objects and stores them, with the
// functions, in the five registry tables under the module's instance name.
// Runs on the control side while the graph is built. May raise a Lua error
// (out of memory) only before anything is bound.
void lua_module_bind(t_module* module, lua_State* L, int process_index, int set_index, int get_index);

// True for records made by CreateLuaModule.
bool is_lua_module(const t_module* module) noexcept;
// True when a Lua error muted the module.
bool lua_module_muted(const t_module* module) noexcept;
// The error that muted the module ("" when none).
const char* lua_module_error(const t_module* module) noexcept;
// Prints, once per module, the error of every muted Lua-defined module among
// `first`, its siblings and their descendants. Control side only.
void lua_module_report_errors(t_module* first) noexcept;
