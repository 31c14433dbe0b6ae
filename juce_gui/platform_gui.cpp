#include "juce_gui/platform_gui.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "juce_gui/font_bitmap_objects.h"
#include "juce_gui/lua_component.h"
#include "juce_gui/standalone_interface.h"

namespace qvn {

namespace {

std::mutex& PathLock() {
    static std::mutex lock;
    return lock;
}
std::map<std::string, std::string>& DataPaths() {
    static std::map<std::string, std::string> paths;
    return paths;
}

// ---- fonts -----------------------------------------------------------------------------------
// One loaded font per typeface name and style, shared by every editor of the
// process; objects handed to scripts are copies at the height they asked for.

struct FontKey {
    std::string name;
    int style;
    bool operator<(const FontKey& o) const { return name != o.name ? name < o.name : style < o.style; }
};

std::mutex& FontLock() {
    static std::mutex lock;
    return lock;
}
std::map<FontKey, juce::Font>& FontCache() {
    static std::map<FontKey, juce::Font> cache;
    return cache;
}

bool IsAbsolutePath(const std::string& name) {
    return (!name.empty() && (name[0] == '\\' || name[0] == '/')) || (name.size() > 1 && name[1] == ':');
}

juce::Font FontFromFile(const std::string& path, float height) {
    juce::MemoryBlock data;
    if (juce::File(juce::String::fromUTF8(path.c_str())).loadFileAsData(data) && data.getSize() > 0) {
        if (auto typeface = juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize()))
            return juce::Font(typeface).withHeight(height);
    }
    std::fprintf(stderr, "LuaComponent createFontFromFile: could not load font data from %s\n", path.c_str());
    return juce::Font(juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain).withHeight(height);
}

juce::Font CachedFont(const std::string& name, int style) {
    std::lock_guard<std::mutex> hold(FontLock());
    auto found = FontCache().find({name, style});
    if (found != FontCache().end()) return found->second;
    juce::Font font;
    if (IsAbsolutePath(name)) {
        if (juce::File(juce::String::fromUTF8(name.c_str())).existsAsFile()) {
            font = FontFromFile(name, 15.0f);
            font.setStyleFlags(style);
        } else {
            std::fprintf(stderr, "../juce_gui/lua_component:%d: font file not found %s\n", 4028, name.c_str());
            font = juce::Font(juce::String::fromUTF8(name.c_str()), 15.0f, style);
        }
    } else {
        font = juce::Font(juce::String::fromUTF8(name.c_str()), 15.0f, style);
    }
    FontCache().emplace(FontKey{name, style}, font);
    return font;
}

// createFont([face [, style [, size [, reference text]]]])
int CreateFont(lua_State* L) {
    if (lua_gettop(L) == 0) {
        PushFont(L, juce::Font());
        return 1;
    }
    // Every argument is checked before any C++ value exists: a Lua error
    // unwinds without running destructors.
    int face = 0;
    if (lua_type(L, 1) == LUA_TNUMBER) {
        const lua_Integer n = lua_tointeger(L, 1);
        if (n < 1 || n > 3 || lua_tonumber(L, 1) != static_cast<lua_Number>(n))
            return luaL_argerror(L, 1, "expected integer between 1 and 3, or string");
        face = static_cast<int>(n);
    } else if (lua_type(L, 1) != LUA_TSTRING) {
        return luaL_argerror(L, 1, "expected integer between 1 and 3, or string");
    }
    int style = 0;
    if (lua_type(L, 2) == LUA_TNUMBER) {
        const lua_Integer flags = lua_tointeger(L, 2);
        if (flags < 0 || flags > 7) return luaL_argerror(L, 2, "expected a combination of style flags 0, 1, 2 and 4");
        style = static_cast<int>(flags);
    }
    float size = static_cast<float>(luaL_optnumber(L, 3, 15.0));
    const std::string name = face == 0 ? lua_tostring(L, 1) : face == 1 ? "<Sans-Serif>" : face == 2 ? "<Serif>" : "<Monospaced>";
    const bool haveReference = lua_type(L, 4) == LUA_TSTRING;
    const std::string reference = haveReference ? lua_tostring(L, 4) : "";
    {
        juce::Font font = CachedFont(name, style);
        if (haveReference) {
            juce::GlyphArrangement glyphs;
            glyphs.addJustifiedText(font, juce::String::fromUTF8(reference.c_str()), 0, font.getAscent(), 1000000.0f,
                                    juce::Justification::topLeft);
            float h = glyphs.getBoundingBox(0, -1, true).getHeight();
            if (h == 0) h = 7;
            size = size * 15.0f / h;
        }
        font.setHeight(size);
        PushFont(L, font);
    }
    return 1;
}

// ---- components --------------------------------------------------------------------------------

int Redraw(lua_State* L) {
    const int count = lua_gettop(L);
    LuaComponent* target = count >= 5 && lua_touserdata(L, 5) ? ResolveComponentReference(L, 5)
                                                              : getCurrentLuaComponent(L, true);
    if ((count & ~1) == 4) {
        if (lua_type(L, 1) == LUA_TNUMBER && lua_type(L, 2) == LUA_TNUMBER && lua_type(L, 3) == LUA_TNUMBER &&
            lua_type(L, 4) == LUA_TNUMBER) {
            const float x = static_cast<float>(lua_tonumber(L, 1)), y = static_cast<float>(lua_tonumber(L, 2));
            const float w = static_cast<float>(lua_tonumber(L, 3)), h = static_cast<float>(lua_tonumber(L, 4));
            const int left = static_cast<int>(x), top = static_cast<int>(y);
            const int right = static_cast<int>(std::ceil(x + w)), bottom = static_cast<int>(std::ceil(y + h));
            target->requestRepaint({left, top, right - left, bottom - top});
            return 0;
        }
        std::fprintf(stderr, "Some of the redraw parameters are not numbers (%s, %s, %s, %s)\n", luaL_typename(L, 1),
                     luaL_typename(L, 2), luaL_typename(L, 3), luaL_typename(L, 4));
    }
    target->requestRepaint();
    return 0;
}

int GetComponentRef(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kLuaCurrentComponentKey);
    if (lua_islightuserdata(L, -1) && lua_touserdata(L, -1)) return 1;
    lua_pop(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, kLuaMainComponentKey);
    return 1;
}

int GetMainComponentRef(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kLuaMainComponentKey);
    return 1;
}

int SetTimerInterval(lua_State* L) {
    LuaComponent* c = getCurrentLuaComponent(L, true);
    const lua_Number seconds = lua_tonumber(L, 1);
    c->setTimerInterval(seconds > 0 ? 1000.0 * seconds : 0.0);
    return 0;
}

int IsDebugBuild(lua_State* L) {
    lua_pushboolean(L, 0);
    return 1;
}

int GetComponentSize(lua_State* L) {
    LuaComponent* c = ResolveComponentReference(L, 1);
    lua_pushinteger(L, c->getWidth());
    lua_pushinteger(L, c->getHeight());
    return 2;
}

int GetCanonicalWindowSize(lua_State* L) {
    LuaComponent* c = getCurrentLuaComponent(L, true);
    lua_pushinteger(L, static_cast<lua_Integer>(c->canonicalWidth()));
    lua_pushinteger(L, static_cast<lua_Integer>(c->canonicalHeight()));
    return 2;
}

int SetScaling(lua_State* L) {
    const float s = static_cast<float>(luaL_checknumber(L, 1));
    getCurrentLuaComponent(L, true)->setScaleFactor(s);
    return 0;
}

int GetScaling(lua_State* L) {
    lua_pushnumber(L, getCurrentLuaComponent(L, true)->scale());
    return 1;
}

int ShowAudioAndMidiSetup(lua_State*) {
    if (StandaloneInterface::Standalone* s = StandaloneInterface::Get().instance) s->showAudioAndMidiSetup();
    return 0;
}

const luaL_Reg kFunctions[] = {
    {"redraw", ProtectedCFunction<Redraw>},
    {"getComponentRef", ProtectedCFunction<GetComponentRef>},
    {"getMainComponentRef", ProtectedCFunction<GetMainComponentRef>},
    {"setTimerInterval", ProtectedCFunction<SetTimerInterval>},
    {"isDebugBuild", ProtectedCFunction<IsDebugBuild>},
    {"getComponentSize", ProtectedCFunction<GetComponentSize>},
    {"getCanonicalWindowSize", ProtectedCFunction<GetCanonicalWindowSize>},
    {"createFont", ProtectedCFunction<CreateFont>},
    {"setScaling", ProtectedCFunction<SetScaling>},
    {"getScaling", ProtectedCFunction<GetScaling>},
    {"showAudioAndMidiSetup", ProtectedCFunction<ShowAudioAndMidiSetup>},
    {nullptr, nullptr},
};

}  // namespace

LuaComponent* ResolveComponentReference(lua_State* L, int index) {
    if (lua_isuserdata(L, index)) {
        void* p = lua_touserdata(L, index);
        if (p) {
            if (LuaComponent::isDestroyed(p))
                luaL_error(L, "Trying to use component reference for a deleted object (cleanup bug in Lua)");
            return static_cast<LuaComponent*>(p);
        }
    }
    return getCurrentLuaComponent(L, true);
}

void RegisterPlatformGUI(lua_State* L) {
    const int top = lua_gettop(L);
    luaL_register(L, "platformGUI", kFunctions);
    AddFontAndBitmapFunctions(L);
    lua_settop(L, top);
}

void SetDataPath(const char* kind, const char* folder) {
    std::lock_guard<std::mutex> hold(PathLock());
    DataPaths()[kind] = folder ? folder : "";
}

std::string GetDataPath(const char* kind) {
    std::lock_guard<std::mutex> hold(PathLock());
    auto found = DataPaths().find(kind);
    return found == DataPaths().end() ? std::string() : found->second;
}

}  // namespace qvn
