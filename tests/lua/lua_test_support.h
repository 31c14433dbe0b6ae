#pragma once
// Shared helpers of the scripting-host tests: real temporary folders, real
// Lua states, and a way to run Lua assertions with readable failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "lua/boot.h"
#include "lua/libqvn.h"
#include "lua/lua_state.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace luatest {

using TempFolder = xj3test::TempFolder;
using ScopedEnv = xj3test::ScopedEnv;

// Changes the current folder for a scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& folder) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~ScopedCwd() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }

private:
    std::filesystem::path old_;
};

// Owns a Lua state, with the standard libraries and libqvn opened unless
// the test boots it itself.
class State {
public:
    explicit State(bool open_libraries = true) : L(NewLuaState(this)) {
        if (open_libraries) OpenLuaLibraries(L);
    }
    ~State() { CloseLuaState(L); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    operator lua_State*() const { return L; }

    lua_State* const L;
};

// Runs chunk; "" on success, else Lua's error message.
inline std::string RunLua(lua_State* L, const std::string& chunk) {
    const int top = lua_gettop(L);
    std::string error;
    if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        const char* m = lua_tostring(L, -1);
        error = m ? m : "(non-string error)";
        if (error.empty()) error = "(empty error)";
    }
    lua_settop(L, top);
    return error;
}

// The single string result of an expression ("<nil>" for nil, "<error: ...>" on error).
inline std::string Eval(lua_State* L, const std::string& expression) {
    const int top = lua_gettop(L);
    std::string out;
    if (luaL_loadstring(L, ("return " + expression).c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
        const char* m = lua_tostring(L, -1);
        out = std::string("<error: ") + (m ? m : "?") + ">";
    } else if (lua_isnil(L, -1)) {
        out = "<nil>";
    } else {
        lua_getglobal(L, "tostring");
        lua_insert(L, -2);
        lua_call(L, 1, 1);
        out = lua_tostring(L, -1);
    }
    lua_settop(L, top);
    return out;
}

// Collects what scripts send to the debug output while alive.
class DebugCapture {
public:
    DebugCapture() {
        Text().clear();
        SetDebugOutputSink([](const char* text) { Text() += text; });
    }
    ~DebugCapture() { SetDebugOutputSink(nullptr); }
    static std::string& Text() {
        static std::string text;
        return text;
    }
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#ifdef XJ3_SOURCE_DIR
// A chunk that makes `require` find the shipped scripts of the source tree
// (scripts/, scripts/gui, scripts/shared), as the installed editor does.
inline std::string UseShippedScripts() {
    const std::string scripts = std::string(XJ3_SOURCE_DIR) + "/scripts";
    return "package.path = '" + scripts + "/?.lua;" + scripts + "/gui/?.lua;" + scripts +
           "/shared/?.lua;' .. package.path";
}
#endif

}  // namespace luatest
