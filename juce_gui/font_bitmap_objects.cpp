/*
 * Wraps JUCE fonts and images as Lua userdata and gives scripts the methods to measure and adjust
 * them. Each userdata holds one pointer to a heap object it owns: the Push functions create the
 * object, the __gc functions delete it, and the To functions lend the pointer out. A value's
 * metatable tells its type, so RegisterFontAndBitmapMetatables must have run in a Lua state before
 * PushFont or PushBitmap, and AddFontAndBitmapFunctions before PushPlatformImage; otherwise the
 * value has no methods and its object is not freed by the collector.
 */
#include "juce_gui/font_bitmap_objects.h"

#include "juce_gui/platform_gui.h"

#include <cmath>
#include <new>

namespace qvn {

namespace {

// Compares metatables by identity and answers false where luaL_checkudata would raise a Lua error.
// Light userdata are turned away first: they all share one metatable and have no slot that could
// be read as an object pointer.
bool HasMetatable(lua_State* L, int index, const char* name) {
    if (!lua_isuserdata(L, index) || lua_islightuserdata(L, index)) return false;
    if (!lua_getmetatable(L, index)) return false;
    // For a name that was not registered this pushes nil, which equals no metatable, so the answer
    // is false. Both pushed values are popped again.
    luaL_getmetatable(L, name);
    const bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return same;
}

// Raises a Lua error when argument 1 is not a font. The slot itself may still be empty, so callers
// test the result for null.
FontRecord* CheckFontRecord(lua_State* L) {
    auto** slot = static_cast<FontRecord**>(luaL_checkudata(L, 1, kFontMetatable));
    return *slot;
}

juce::Image* CheckBitmapImage(lua_State* L) {
    auto** slot = static_cast<juce::Image**>(luaL_checkudata(L, 1, kBitmapMetatable));
    return *slot;
}

int FontGc(lua_State* L) {
    auto** slot = static_cast<FontRecord**>(luaL_checkudata(L, 1, kFontMetatable));
    // Deleting null does nothing, so an empty slot is fine here, and clearing the slot afterwards
    // makes a repeated call harmless too.
    delete *slot;
    *slot = nullptr;
    return 0;
}

int FontLineHeight(lua_State* L) {
    FontRecord* r = CheckFontRecord(L);
    // Rounded up to whole units: a font 14.2 high answers 15 here and 14.2 from ExactHeight.
    lua_pushnumber(L, r ? std::ceil(r->font.getHeight()) : 0);
    return 1;
}

int FontExactHeight(lua_State* L) {
    FontRecord* r = CheckFontRecord(L);
    lua_pushnumber(L, r ? r->font.getHeight() : 0);
    return 1;
}

int FontSetExtraKerningFactor(lua_State* L) {
    FontRecord* r = CheckFontRecord(L);
    const lua_Number factor = luaL_checknumber(L, 2);
    // Changes the copy of the font held by this userdata, not the font that was passed to
    // PushFont.
    if (r) r->font.setExtraKerningFactor(static_cast<float>(factor));
    return 0;
}

int BitmapGc(lua_State* L) {
    auto** slot = static_cast<juce::Image**>(luaL_checkudata(L, 1, kBitmapMetatable));
    delete *slot;
    *slot = nullptr;
    return 0;
}

int BitmapWidth(lua_State* L) {
    juce::Image* image = CheckBitmapImage(L);
    if (!image) return 0;
    // The product is cut to a whole number: 101 pixels at scaling 0.5 are 50.5 and answer 50. An
    // image that is not valid answers 0, a userdata without an image answers no value at all.
    lua_pushinteger(L, image->isValid() ? static_cast<lua_Integer>(image->getWidth() * ImageScaling(*image)) : 0);
    return 1;
}

int BitmapHeight(lua_State* L) {
    juce::Image* image = CheckBitmapImage(L);
    if (!image) return 0;
    lua_pushinteger(L, image->isValid() ? static_cast<lua_Integer>(image->getHeight() * ImageScaling(*image)) : 0);
    return 1;
}

int BitmapSetScaling(lua_State* L) {
    juce::Image* image = CheckBitmapImage(L);
    const lua_Number scaling = luaL_checknumber(L, 2);
    // The property lives in the pixel data, which copies of a JUCE image share, so the other
    // copies of this image see the new scaling as well.
    if (image && image->isValid())
        if (juce::NamedValueSet* p = image->getProperties()) p->set("scaling", static_cast<float>(scaling));
    return 0;
}

int BitmapScaling(lua_State* L) {
    juce::Image* image = CheckBitmapImage(L);
    if (!image) return 0;
    lua_pushnumber(L, image->isValid() ? ImageScaling(*image) : 1.0f);
    return 1;
}

int PlatformImageGc(lua_State* L) {
    auto** slot = static_cast<juce::Image**>(luaL_checkudata(L, 1, kPlatformImageMetatable));
    delete *slot;
    *slot = nullptr;
    return 0;
}

// Read-only properties Width and Height: pixels × scaling, not truncated.
int PlatformImageIndex(lua_State* L) {
    auto** slot = static_cast<juce::Image**>(luaL_checkudata(L, 1, kPlatformImageMetatable));
    // Null for a key that is neither string nor number. Such keys, like unknown names, fall
    // through to the end and read as nil.
    const char* key = lua_tostring(L, 2);
    juce::Image* image = *slot;
    const bool valid = image && image->isValid();
    if (key && std::string(key) == "Width") {
        lua_pushnumber(L, valid ? image->getWidth() * static_cast<double>(ImageScaling(*image)) : 0.0);
        return 1;
    }
    if (key && std::string(key) == "Height") {
        lua_pushnumber(L, valid ? image->getHeight() * static_cast<double>(ImageScaling(*image)) : 0.0);
        return 1;
    }
    return 0;
}

int PlatformImageNewIndex(lua_State* L) { return luaL_error(L, "PlatformImage: Width and Height are read-only"); }

// Measurements never raise for a text that is not a string: they answer 0.
int GetTextWidth(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_getfield(L, 1, "text");
    lua_getfield(L, 1, "font");
    // A missing font also answers 0, but a userdata of another type goes on to luaL_checkudata
    // below and raises an error.
    if (lua_type(L, -2) != LUA_TSTRING || !lua_isuserdata(L, -1)) {
        lua_pushnumber(L, 0);
        return 1;
    }
    auto** slot = static_cast<FontRecord**>(luaL_checkudata(L, -1, kFontMetatable));
    const char* text = lua_tostring(L, -2);
    const float width = *slot ? (*slot)->font.getStringWidthFloat(juce::String::fromUTF8(text)) : 0.0f;
    lua_pushnumber(L, width);
    return 1;
}

int GetMultiTextWidth(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_getfield(L, 1, "font");
    lua_getfield(L, 1, "text");
    lua_newtable(L);
    // From here the stack holds the font at -3, the texts at -2 and the result at -1. Without a
    // font or a table of texts the result stays empty.
    if (!lua_isuserdata(L, -3) || !lua_istable(L, -2)) return 1;
    auto** slot = static_cast<FontRecord**>(luaL_checkudata(L, -3, kFontMetatable));
    const int count = static_cast<int>(lua_objlen(L, -2));
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, -2, i);
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        // An element that is no string or number, or an empty font slot, keeps the width 0, so the
        // result has one entry for each index up to the length of the text table.
        float width = 0;
        if (text && *slot) width = (*slot)->font.getStringWidthFloat(juce::String::fromUTF8(text, static_cast<int>(length)));
        lua_pop(L, 1);
        lua_pushnumber(L, width);
        lua_rawseti(L, -2, i);
    }
    return 1;
}

// Makes the metatable its own __index, which is how a script's method call on a value finds the
// functions. On a name already registered luaL_newmetatable returns the existing table and the
// same entries are set again.
void NewMetatable(lua_State* L, const char* name, const luaL_Reg* methods) {
    luaL_newmetatable(L, name);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    for (const luaL_Reg* m = methods; m->name; ++m) {
        lua_pushcfunction(L, m->func);
        lua_setfield(L, -2, m->name);
    }
    lua_pop(L, 1);
}

}  // namespace

float BaselineOffset(const juce::Font& font) { return (font.getAscent() - font.getDescent()) / 2.0f; }

float ImageScaling(const juce::Image& image) {
    if (!image.isValid()) return 1.0f;
    // getProperties is not a const member, hence the cast; the properties are only read here.
    const juce::NamedValueSet* p = const_cast<juce::Image&>(image).getProperties();
    const float s = p ? static_cast<float>(p->getWithDefault("scaling", 0.0f)) : 0.0f;
    return s == 0.0f || !std::isfinite(s) ? 1.0f : s;
}

void RegisterFontAndBitmapMetatables(lua_State* L) {
    static const luaL_Reg fontMethods[] = {{"__gc", FontGc},
                                           {"LineHeight", ProtectedCFunction<FontLineHeight>},
                                           {"ExactHeight", ProtectedCFunction<FontExactHeight>},
                                           {"SetExtraKerningFactor", ProtectedCFunction<FontSetExtraKerningFactor>},
                                           {nullptr, nullptr}};
    static const luaL_Reg bitmapMethods[] = {{"__gc", BitmapGc},
                                             {"Width", ProtectedCFunction<BitmapWidth>},
                                             {"Height", ProtectedCFunction<BitmapHeight>},
                                             {"SetScaling", ProtectedCFunction<BitmapSetScaling>},
                                             {"Scaling", ProtectedCFunction<BitmapScaling>},
                                             {nullptr, nullptr}};
    NewMetatable(L, kFontMetatable, fontMethods);
    NewMetatable(L, kBitmapMetatable, bitmapMethods);
}

void AddFontAndBitmapFunctions(lua_State* L) {
    lua_pushcfunction(L, ProtectedCFunction<GetTextWidth>);
    lua_setfield(L, -2, "getTextWidth");
    lua_pushcfunction(L, ProtectedCFunction<GetMultiTextWidth>);
    lua_setfield(L, -2, "getMultiTextWidth");
    // The metatable itself becomes the field "PlatformImage". It stays on top of the stack while
    // it is filled, with the library table just below it, and the last lua_setfield pops it.
    luaL_newmetatable(L, kPlatformImageMetatable);
    lua_pushcfunction(L, PlatformImageGc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, PlatformImageIndex);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, PlatformImageNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_setfield(L, -2, "PlatformImage");
}

void PushFont(lua_State* L, const juce::Font& font) {
    // The slot is nulled before the metatable is attached and filled last. If the allocation
    // throws, the collector later finds a null pointer to delete, not a random one.
    auto** slot = static_cast<FontRecord**>(lua_newuserdata(L, sizeof(FontRecord*)));
    *slot = nullptr;
    luaL_getmetatable(L, kFontMetatable);
    lua_setmetatable(L, -2);
    *slot = new FontRecord{font, BaselineOffset(font)};
}

void PushBitmap(lua_State* L, const juce::Image& image) {
    auto** slot = static_cast<juce::Image**>(lua_newuserdata(L, sizeof(juce::Image*)));
    *slot = nullptr;
    luaL_getmetatable(L, kBitmapMetatable);
    lua_setmetatable(L, -2);
    *slot = new juce::Image(image);
}

void PushPlatformImage(lua_State* L, const juce::Image& image) {
    auto** slot = static_cast<juce::Image**>(lua_newuserdata(L, sizeof(juce::Image*)));
    *slot = nullptr;
    luaL_getmetatable(L, kPlatformImageMetatable);
    lua_setmetatable(L, -2);
    *slot = new juce::Image(image);
}

FontRecord* ToFont(lua_State* L, int index) {
    if (!HasMetatable(L, index, kFontMetatable)) return nullptr;
    return *static_cast<FontRecord**>(lua_touserdata(L, index));
}

juce::Image* ToBitmap(lua_State* L, int index, bool* isBitmap) {
    // The flag tells a value of another type from a bitmap whose slot is empty, since both return
    // null.
    const bool bitmap = HasMetatable(L, index, kBitmapMetatable);
    if (isBitmap) *isBitmap = bitmap;
    if (!bitmap) return nullptr;
    return *static_cast<juce::Image**>(lua_touserdata(L, index));
}

juce::Image* ToPlatformImage(lua_State* L, int index) {
    if (!HasMetatable(L, index, kPlatformImageMetatable)) return nullptr;
    return *static_cast<juce::Image**>(lua_touserdata(L, index));
}

}  // namespace qvn
