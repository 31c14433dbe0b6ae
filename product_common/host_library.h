#pragma once
// The Lua library `host`: what the controller and editor scripts may ask of
// the plug-in's host (display refresh, NKS note information and main-thread
// callbacks, editor window size). Every function finds its plug-in object
// under the registry key "HostInstance" of the calling state and does
// nothing (or answers false) without one.
#include <lua.hpp>

// Registers the global table `host` in L; the stack is left as it was.
void RegisterHostLibrary(lua_State* L);
