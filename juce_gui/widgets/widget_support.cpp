#include "juce_gui/widgets/widget_support.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "juce_gui/font_bitmap_objects.h"
#include "juce_gui/lua_component.h"

namespace qvn::ui {

ScriptMessageLock::ScriptMessageLock(lua_State* L) {
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->currentThreadHasLockedMessageManager()) {
        lock_.emplace();
        return;
    }
    LockReleasedWhileWaiting release(LuaGetLock(L));
    lock_.emplace();
}

uint32_t ToUint32(double v) {
    if (!std::isfinite(v)) return 0;
    const double m = 4294967296.0;
    const double r = v - std::floor(v / m) * m;
    return static_cast<uint32_t>(static_cast<uint64_t>(r));
}

juce::Colour FromRgba(uint32_t v) {
    return juce::Colour(static_cast<juce::uint8>(v >> 24), static_cast<juce::uint8>(v >> 16),
                        static_cast<juce::uint8>(v >> 8), static_cast<juce::uint8>(v));
}

namespace {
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
    if (!lua_isnil(L, -1)) c = FromRgba(ToUint32(FieldNumber(L, key)));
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
        const std::string type = luaL_typename(L, -1);
        lua_pop(L, 1);
        throw std::runtime_error(std::string(kFontMetatable) + " expected, got " + type);
    }
    juce::Font f = r->font;
    lua_pop(L, 1);
    return f;
}

namespace {
int Traceback(lua_State* L) {
    if (!lua_isstring(L, 1)) return 1;
    lua_getglobal(L, "debug");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return 1;
    }
    lua_getfield(L, -1, "traceback");
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 2);
        return 1;
    }
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 2);
    lua_call(L, 2, 1);
    return 1;
}
}  // namespace

int CallWithTraceback(lua_State* L, int nargs, int nresults) {
    const int base = lua_gettop(L) - nargs;
    lua_pushcfunction(L, Traceback);
    lua_insert(L, base);
    const int status = lua_pcall(L, nargs, nresults, base);
    lua_remove(L, base);
    return status;
}

}  // namespace qvn::ui
