/*
 * Exposes Formatter to Lua scripts as a global lookup table and a class of small userdata objects.
 * InitValueFormattersLua tests a marker global and, when it is unset, runs Bind in protected mode
 * to create the class, the lookup table and then the marker. A script calls get to obtain an
 * object holding a Formatter pointer, and the methods read that pointer back after a metatable
 * check. Get, Exists, ValueToString and StringToValue note an exception in a CaughtError and raise
 * it as a Lua error afterwards.
 */
#include "lua/value_formatters_lua.h"

#include <lua.hpp>

#include <cstdio>
#include <exception>

#include "parameters/formatter.h"

namespace qvn {

namespace {

constexpr const char* kGuardField = "__qvn_value_formatters_initialized";
constexpr const char* kClassName = "QvnValueFormatter";
constexpr const char* kModuleName = "qvnValueFormatters";
constexpr size_t kTextBufferSize = 1024;

// Lua raises errors with longjmp, which skips C++ destructors: the bound functions
// check their arguments before any C++ object with a destructor exists, and turn
// exceptions into Lua errors only after the try block has closed.
struct CaughtError {
    bool failed = false;
    char text[256] = {};

    // Copies the message, since what() belongs to an exception that is gone once the handler ends.
    // Text beyond 255 characters is cut, and null stands for an exception of unknown type.
    void Catch(const char* what) {
        failed = true;
        snprintf(text, sizeof(text), "%s", what ? what : "unknown exception");
    }
};

// luaL_error does not return, so callers reach their push of a result only when nothing failed.
// The text goes through "%s" so that percent signs in it are not read as a format.
int RaiseIfFailed(lua_State* L, const CaughtError& error) {
    if (error.failed) return luaL_error(L, "%s", error.text);
    return 0;
}

Formatter* CheckFormatter(lua_State* L, int index) {
    // luaL_checkudata raises a Lua error for a value without this class's metatable, so only
    // blocks that carry it are read as a Formatter pointer.
    return *static_cast<Formatter**>(luaL_checkudata(L, index, kClassName));
}

// The userdata holds just the pointer, and Bind gives the metatable no __gc, so collecting the
// object leaves the Formatter alone.
void PushFormatter(lua_State* L, Formatter* formatter) {
    *static_cast<Formatter**>(lua_newuserdata(L, sizeof(Formatter*))) = formatter;
    luaL_getmetatable(L, kClassName);
    lua_setmetatable(L, -2);
}

int Get(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    Formatter* formatter = nullptr;
    CaughtError error;
    try {
        formatter = Formatter::Get(name);
    } catch (const std::exception& e) {
        error.Catch(e.what());
    } catch (...) {
        error.Catch(nullptr);
    }
    RaiseIfFailed(L, error);
    PushFormatter(L, formatter);
    return 1;
}

int Exists(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    bool exists = false;
    CaughtError error;
    try {
        exists = Formatter::Exists(name);
    } catch (const std::exception& e) {
        error.Catch(e.what());
    } catch (...) {
        error.Catch(nullptr);
    }
    RaiseIfFailed(L, error);
    lua_pushboolean(L, exists);
    return 1;
}

int ValueToString(lua_State* L) {
    Formatter* formatter = CheckFormatter(L, 1);
    const double value = luaL_checknumber(L, 2);
    const double min = luaL_checknumber(L, 3);
    const double max = luaL_checknumber(L, 4);
    const double mid = luaL_checknumber(L, 5);
    char text[kTextBufferSize];
    // A formatter that writes nothing yields an empty string.
    text[0] = '\0';
    CaughtError error;
    try {
        formatter->format(value, min, max, mid, text, sizeof(text));
    } catch (const std::exception& e) {
        error.Catch(e.what());
    } catch (...) {
        error.Catch(nullptr);
    }
    RaiseIfFailed(L, error);
    text[sizeof(text) - 1] = '\0';  // a formatter that ignored the size is still cut
    lua_pushstring(L, text);
    return 1;
}

int StringToValue(lua_State* L) {
    Formatter* formatter = CheckFormatter(L, 1);
    size_t length = 0;
    // The length is passed on because a Lua string may contain zero bytes.
    const char* text = luaL_checklstring(L, 2, &length);
    const double value = luaL_checknumber(L, 3);
    const double min = luaL_checknumber(L, 4);
    const double max = luaL_checknumber(L, 5);
    const double mid = luaL_checknumber(L, 6);
    double result = value;
    CaughtError error;
    try {
        result = formatter->parse(text, length, value, min, max, mid);
    } catch (const std::exception& e) {
        error.Catch(e.what());
    } catch (...) {
        error.Catch(nullptr);
    }
    RaiseIfFailed(L, error);
    lua_pushnumber(L, result);
    return 1;
}

int SupportsStringToValue(lua_State* L) {
    lua_pushboolean(L, CheckFormatter(L, 1)->SupportsStringToValue());
    return 1;
}

int GetMaxCharWidthHint(lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>(CheckFormatter(L, 1)->maxCharWidthHint));
    return 1;
}

// Two objects from `get` for one name stand for the same entry.
int Equal(lua_State* L) {
    // Each get creates a new userdata, which Lua would otherwise compare by identity, so the held
    // pointers are compared instead.
    lua_pushboolean(L, CheckFormatter(L, 1) == CheckFormatter(L, 2));
    return 1;
}

const luaL_Reg kMethods[] = {
    {"ValueToString", ValueToString},
    {"StringToValue", StringToValue},
    {"SupportsStringToValue", SupportsStringToValue},
    {"GetMaxCharWidthHint", GetMaxCharWidthHint},
    {nullptr, nullptr},
};

const luaL_Reg kModuleFunctions[] = {
    {"get", Get},
    {"exists", Exists},
    {nullptr, nullptr},
};

// Runs under lua_cpcall, so that a Lua error (out of memory) leaves the state
// usable and unmarked.
int Bind(lua_State* L) {
    // The class: a methods table, entered as the global QvnValueFormatter, and the
    // objects' metatable that looks methods up in it.
    lua_newtable(L);
    // With a null library name, luaL_register fills the table on top of the stack.
    luaL_register(L, nullptr, kMethods);
    luaL_newmetatable(L, kClassName);
    // The stack is now methods, metatable. lua_setfield consumes this copy of the methods table,
    // and the original stays below for lua_setglobal.
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, Equal);
    lua_setfield(L, -2, "__eq");
    lua_pop(L, 1);
    lua_setglobal(L, kClassName);

    lua_newtable(L);
    luaL_register(L, nullptr, kModuleFunctions);
    lua_setglobal(L, kModuleName);

    lua_pushstring(L, kGuardField);
    lua_pushboolean(L, 1);
    // The raw write bypasses a __newindex that a script may have put on the globals table.
    lua_rawset(L, LUA_GLOBALSINDEX);
    return 0;
}

bool IsBound(lua_State* L) {
    lua_pushstring(L, kGuardField);
    // This runs outside lua_cpcall, so the read is raw: an __index on the globals that raises for
    // unknown names is not triggered. An absent marker reads as nil, hence false.
    lua_rawget(L, LUA_GLOBALSINDEX);
    const bool bound = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return bound;
}

}  // namespace

void InitValueFormattersLua(lua_State* L) {
    if (!L || IsBound(L)) return;
    if (lua_cpcall(L, Bind, nullptr) != 0) {
        const char* message = lua_tostring(L, -1);
        fprintf(stderr, "qvn::InitValueFormattersLua: %s\n", message ? message : "unknown error");
        // A failed lua_cpcall leaves one error value on the stack, and popping it restores the
        // caller's stack.
        lua_pop(L, 1);
    }
}

}  // namespace qvn
