/*
 * Reads typed options from script tables, takes the message-manager lock for script calls and runs
 * Lua calls with a traceback handler. The option readers push the field, check it and pop it
 * before returning.
 */
#include "juce_gui/widgets/widget_support.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "juce_gui/font_bitmap_objects.h"
#include "juce_gui/lua_component.h"
#include "juce_gui/script_colour.h"
#include "lua/lua_state.h"

namespace qvn::ui {

ScriptMessageLock::ScriptMessageLock(lua_State* L) {
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    // Neither case waits for another thread, so the Lua lock can stay held.
    if (mm == nullptr || mm->currentThreadHasLockedMessageManager()) {
        lock_.emplace();
        return;
    }
    // Destroyed at the end of the constructor, after lock_ is held, which is when the Lua lock is
    // taken back. Other threads may use the Lua state in between.
    LockReleasedWhileWaiting release(LuaGetLock(L));
    lock_.emplace();
}

namespace {
// Expects the value on top of the stack and leaves it there; key serves only the message.
double FieldNumber(lua_State* L, const char* key) {
    if (!lua_isnumber(L, -1))
        throw std::runtime_error(std::string("bad option '") + key + "' (number expected, got " +
                                 luaL_typename(L, -1) + ")");
    return lua_tonumber(L, -1);
}
}  // namespace

juce::Colour OptionColour(lua_State* L, int t, const char* key, juce::Colour fallback) {
    lua_getfield(L, t, key);
    juce::Colour c = fallback;
    if (!lua_isnil(L, -1)) c = ColourFromScriptNumber(FieldNumber(L, key));
    lua_pop(L, 1);
    return c;
}

double OptionNumber(lua_State* L, int t, const char* key, double fallback) {
    lua_getfield(L, t, key);
    double v = fallback;
    if (!lua_isnil(L, -1)) v = FieldNumber(L, key);
    lua_pop(L, 1);
    return v;
}

bool OptionBool(lua_State* L, int t, const char* key, bool fallback) {
    lua_getfield(L, t, key);
    // Nil is tested apart because lua_toboolean would make it false. With a fallback of true, an
    // explicit false still gives false, while 0 gives true.
    const bool v = lua_isnil(L, -1) ? fallback : lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return v;
}

juce::Font OptionFont(lua_State* L, int t, const char* key) {
    lua_getfield(L, t, key);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        throw std::runtime_error(std::string("Field '") + key + "' is required to be a '" + kFontMetatable + "'.");
    }
    FontRecord* r = ToFont(L, -1);
    if (!r) {
        // Read before the pop, after which -1 names another slot.
        const std::string type = luaL_typename(L, -1);
        lua_pop(L, 1);
        throw std::runtime_error(std::string(kFontMetatable) + " expected, got " + type);
    }
    juce::Font f = r->font;
    lua_pop(L, 1);
    return f;
}

int CallWithTraceback(lua_State* L, int nargs, int nresults) {
    // The function's own index. With top 5 and two arguments it is 3: the handler goes in at 3,
    // the function moves to 4, and removing the handler shifts the results or the error back to 3.
    const int base = lua_gettop(L) - nargs;
    lua_pushcfunction(L, LuaTracebackHandler);
    lua_insert(L, base);
    const int status = lua_pcall(L, nargs, nresults, base);
    lua_remove(L, base);
    return status;
}

}  // namespace qvn::ui
