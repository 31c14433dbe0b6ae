#pragma once
// The font and bitmap values scripts hold: userdata with the metatables
// "LuaComponent.font" (a font record) and "LuaComponent.bitmap" (a heap
// image, possibly none), and the class `PlatformImage`. Drawing-operation
// lists and widget options take them back.
#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

namespace qvn {

inline constexpr const char* kFontMetatable = "LuaComponent.font";
inline constexpr const char* kBitmapMetatable = "LuaComponent.bitmap";
inline constexpr const char* kPlatformImageMetatable = "PlatformImage";

struct FontRecord {
    juce::Font font;
    // (ascent - descent) / 2: how far the baseline lies below a line's centre.
    float baselineOffset = 0;
};

// The baseline offset for the font's current height.
float BaselineOffset(const juce::Font& font);

// Creates both metatables and their methods in L (idempotent).
void RegisterFontAndBitmapMetatables(lua_State* L);
// Adds getTextWidth, getMultiTextWidth and the class PlatformImage to the
// library table at the top of the stack.
void AddFontAndBitmapFunctions(lua_State* L);

// New userdata owning the record / image; pushed on L.
void PushFont(lua_State* L, const juce::Font& font);
void PushBitmap(lua_State* L, const juce::Image& image);
void PushPlatformImage(lua_State* L, const juce::Image& image);

// The record or image of the value at index when it has the right type, else
// null. A bitmap userdata without an image answers null with *isBitmap set.
FontRecord* ToFont(lua_State* L, int index);
juce::Image* ToBitmap(lua_State* L, int index, bool* isBitmap = nullptr);
juce::Image* ToPlatformImage(lua_State* L, int index);

// Script units per pixel of an image: its "scaling" property, 0 or absent
// read as 1.
float ImageScaling(const juce::Image& image);

}  // namespace qvn
