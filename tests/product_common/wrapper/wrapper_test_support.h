#pragma once
// Shared pieces of the converter tests: real Lua states and a parameter
// storage that records what the controllers ask of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua/boot.h"
#include "lua/lua_state.h"
#include "product_common/multi_parameter_storage.h"

namespace wrappertest {

// A booted-library state without the installed scripts.
class LuaStateHolder {
public:
    LuaStateHolder() : L(NewLuaState(nullptr)) { OpenLuaLibraries(L); }
    ~LuaStateHolder() {
        if (L) CloseLuaState(L);
    }
    LuaStateHolder(const LuaStateHolder&) = delete;
    LuaStateHolder& operator=(const LuaStateHolder&) = delete;

    // Runs a chunk; "" on success, else the error message.
    std::string Run(const std::string& code) {
        const int top = lua_gettop(L);
        std::string error;
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
            const char* m = lua_tostring(L, -1);
            error = m ? m : "(non-string error)";
            if (error.empty()) error = "(empty error)";
        }
        lua_settop(L, top);
        return error;
    }
    // Evaluates an expression to a number (NaN when it is not one).
    double Number(const std::string& expression) {
        const int top = lua_gettop(L);
        double v = 0.0 / 0.0;
        if (luaL_loadstring(L, ("return " + expression).c_str()) == 0 && lua_pcall(L, 0, 1, 0) == 0 &&
            lua_type(L, -1) == LUA_TNUMBER)
            v = lua_tonumber(L, -1);
        lua_settop(L, top);
        return v;
    }
    // Bytes the state holds.
    long Bytes() { return static_cast<long>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0); }

    lua_State* L;
};

class RecordingStorage : public MultiParameterStorage {
public:
    explicit RecordingStorage(size_t n) {
        Resize(n);
        values.assign(n, 0.0f);
    }
    float GetValue(size_t i) override { return i < values.size() ? values[i] : 0.0f; }
    void SetValue(size_t i, float v) override {
        if (i < values.size()) values[i] = v;
    }
    void SetValueAutomated(size_t i, float v) override {
        ++automated;
        SetValue(i, v);
    }
    void BeginEdit(size_t) override { ++begins; }
    void EndEdit(size_t) override { ++ends; }
    void UpdateDisplay() override { ++displayUpdates; }

    std::vector<float> values;
    int automated = 0, begins = 0, ends = 0, displayUpdates = 0;
};

}  // namespace wrappertest
