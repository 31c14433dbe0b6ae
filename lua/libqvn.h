#pragma once
// libqvn: the engine's own Lua library, opened in every booted state after
// Lua's standard libraries. Registration defines the global helpers
// (msleep, timestamp, pointer and text conversions, pcallLocked, debugPrint,
// build facts) and installs the modules utf8, crypto, zlib, uuid, qvn and
// LuaSocket's socket and mime cores, published together as the table
// `libqvn` and under package.loaded['libqvn.<name>'].
#include <lua.hpp>

// Runs every registration step in protected mode; a failing step is skipped
// and the others still run. May run again on the same state: each step
// overwrites what an earlier run set.
void RegisterLibQvn(lua_State* L);

// Module registrations, each leaving its table as a global of the same name.
void RegisterUtf8Library(lua_State* L);
void RegisterZlibLibrary(lua_State* L);
void RegisterUuidLibrary(lua_State* L);

// Where script output (debugPrint, and print after booting) goes. Standard
// error, and only while XJ3_DEBUG is set, unless a host installs its own
// sink, e.g. a log window. The sink
// receives one formatted text per call and must not call back into Lua.
using DebugOutputSink = void (*)(const char* text);
void SetDebugOutputSink(DebugOutputSink sink);
void WriteDebugOutput(const char* text);

extern "C" {
// The opener that OpenLuaLibraries calls; returns no values.
int luaopen_libqvn(lua_State* L);
// LuaSocket's MIME core under the library's own module name; exported by the
// plug-in so that require('libqvn.mime.core') also resolves through the C
// loader of a stock Lua.
__attribute__((visibility("default"))) int luaopen_libqvn_mime_core(lua_State* L);
}
