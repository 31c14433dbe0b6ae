#pragma once
// The `synth` Lua library: the controller scripts' whole view of the synth
// controller. Every function finds its QvnSynthController as the owner of the
// Lua state and runs under the controller mutex.
#include <lua.hpp>

// Registers the global table `synth` in a controller's Lua state.
void RegisterSynthLibrary(lua_State* L);
