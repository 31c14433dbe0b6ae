#pragma once
// The "platformGUI" library: the scripts' interface to their editor. This
// holds the functions the editor's scripts need to address, repaint, size,
// scale and time their component and to make fonts; further functions join
// the same library table.
#include <lua.hpp>

#include <cstdio>
#include <exception>
#include <string>

namespace qvn {

class LuaComponent;

// Registers the library (global table `platformGUI`, also in
// package.loaded) with its functions, the font and bitmap functions and the
// class PlatformImage.
void RegisterPlatformGUI(lua_State* L);

// The component a reference argument names: a non-null light userdata must
// name a live component (else the Lua error about a deleted object); any
// other value means the current component.
LuaComponent* ResolveComponentReference(lua_State* L, int index);

// A library function whose C++ exceptions become Lua errors of the calling
// script: nothing thrown below a script call unwinds through Lua's frames.
template <lua_CFunction F>
int ProtectedCFunction(lua_State* L) {
    char message[1024];
    try {
        return F(L);
    } catch (const std::exception& e) {
        std::snprintf(message, sizeof(message), "%s", e.what());
    } catch (...) {
        std::snprintf(message, sizeof(message), "unknown exception");
    }
    return luaL_error(L, "%s", message);
}

// The bitmap functions of the library (and the image cache behind them),
// added to the library table at the top of the stack.
void AddBitmapFunctions(lua_State* L);

}  // namespace qvn
