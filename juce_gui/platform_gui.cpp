/*
 * Supplies the Lua library table platformGUI: fonts and text measurement, component size, scale
 * and repainting, dialog resizing, the mouse and file dragging. RegisterPlatformGUI installs the
 * table in a state and lets other modules add their functions to it. Many calls act on the
 * component that is current in the state, or on one the script names by a pointer, which
 * ResolveComponentReference checks against destroyed components. Fonts made by createFont come
 * from a process-wide cache guarded by a mutex, and scripts get copies. A Lua error can skip C++
 * destructors, so arguments are checked before objects that own memory are created.
 */
#include "juce_gui/platform_gui.h"
#include "juce_gui/widgets/context_menu.h"
#include "juce_gui/widgets/popup_value.h"
#include "juce_gui/widgets/text_editor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "juce_gui/font_bitmap_objects.h"
#include "juce_gui/font_factory.h"
#include "juce_gui/lua_component.h"
#include "juce_gui/standalone_interface.h"
#include "juce_gui/text_fields.h"
#include "juce_gui/modal_windows.h"

namespace qvn {

namespace {

// ---- fonts -----------------------------------------------------------------------------------
// One loaded font per typeface name and style, shared by every editor of the
// process; objects handed to scripts are copies at the height they asked for.

struct FontKey {
    std::string name;
    int style;
    // Orders by name and then by style, so one face in two styles takes two entries in the map.
    bool operator<(const FontKey& o) const { return name != o.name ? name < o.name : style < o.style; }
};

// The mutex and the map are function-local statics, built on first use and so independent of the
// order in which globals are initialised. The map may be touched only while this mutex is held.
std::mutex& FontLock() {
    static std::mutex lock;
    return lock;
}
std::map<FontKey, juce::Font>& FontCache() {
    static std::map<FontKey, juce::Font> cache;
    return cache;
}

// True for a leading slash or backslash, or a colon as second character: "/fonts/a.ttf" and
// "C:\a.ttf" are paths, "Arial" is a typeface name. An empty name is not a path.
bool IsAbsolutePath(const std::string& name) {
    return (!name.empty() && (name[0] == '\\' || name[0] == '/')) || (name.size() > 1 && name[1] == ':');
}

// Does not report failure to the caller: an unreadable, empty or unusable file is logged and
// replaced by the default sans-serif font at the requested height.
juce::Font FontFromFile(const std::string& path, float height) {
    juce::MemoryBlock data;
    if (juce::File(juce::String::fromUTF8(path.c_str())).loadFileAsData(data) && data.getSize() > 0) {
        if (auto typeface = TypefaceFromFontData(data.getData(), data.getSize()))
            return juce::Font(typeface).withHeight(height);
    }
    std::fprintf(stderr, "LuaComponent createFontFromFile: could not load font data from %s\n", path.c_str());
    return juce::Font(juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain).withHeight(height);
}

// The lock is held while a file loads, so two threads asking for the same font cannot both load
// it. Fonts are stored at height 15, which CreateFont relies on when it scales. Fallbacks are
// stored too: a file that was missing at the first request is not looked for again under the same
// name and style.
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
            // A path without a file is handed to JUCE as if it were a typeface name, so the script
            // still gets a font.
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
    // Tests the exact type, so the string "2" is a typeface name while the number 2 selects the
    // serif face. A fraction such as 2.5 no longer equals its integer conversion and is refused.
    if (lua_type(L, 1) == LUA_TNUMBER) {
        const lua_Integer n = lua_tointeger(L, 1);
        if (n < 1 || n > 3 || lua_tonumber(L, 1) != static_cast<lua_Number>(n))
            return luaL_argerror(L, 1, "expected integer between 1 and 3, or string");
        face = static_cast<int>(n);
    } else if (lua_type(L, 1) != LUA_TSTRING) {
        return luaL_argerror(L, 1, "expected integer between 1 and 3, or string");
    }
    int style = 0;
    // A style that is not a number is ignored and leaves 0, plain. The flags add up, so 3 is bold
    // and italic.
    if (lua_type(L, 2) == LUA_TNUMBER) {
        const lua_Integer flags = lua_tointeger(L, 2);
        if (flags < 0 || flags > 7) return luaL_argerror(L, 2, "expected a combination of style flags 0, 1, 2 and 4");
        style = static_cast<int>(flags);
    }
    float size = static_cast<float>(luaL_optnumber(L, 3, 15.0));
    // Argument 1 is known to be a string when face is 0, so lua_tostring neither returns null nor
    // converts anything here.
    const std::string name = face == 0 ? lua_tostring(L, 1) : face == 1 ? "<Sans-Serif>" : face == 2 ? "<Serif>" : "<Monospaced>";
    const bool haveReference = lua_type(L, 4) == LUA_TSTRING;
    const std::string reference = haveReference ? lua_tostring(L, 4) : "";
    {
        juce::Font font = CachedFont(name, style);
        // With a reference text, size means the drawn height of that text and not the font height.
        // The text is laid out at the cached height of 15, on a line too wide to wrap in practice,
        // and its outline is measured. If the outline is 10 high and the script asks for 20, the
        // font height becomes 20 * 15 / 10 = 30.
        if (haveReference) {
            juce::GlyphArrangement glyphs;
            glyphs.addJustifiedText(font, juce::String::fromUTF8(reference.c_str()), 0, font.getAscent(), 1000000.0f,
                                    juce::Justification::topLeft);
            juce::Path outline;
            glyphs.createPath(outline);
            float h = outline.getBounds().getHeight();
            // A reference without ink, such as a blank, has an outline of height 0; the substitute
            // keeps the division below defined. A size of 14 then gives a font height of 30.
            if (h == 0) h = 7;
            size = size * 15.0f / h;
        }
        font.setHeight(size);
        PushFont(L, font);
    }
    return 1;
}

// createFontInPoints(path, points): the file loaded on every call.
int CreateFontInPoints(lua_State* L) {
    // The file is tested here because FontFromFile would quietly fall back to a default font; a
    // missing file raises an error instead. The height of 10 passed on does not matter, as
    // withPointHeight replaces it.
    const char* path = luaL_checkstring(L, 1);
    const auto points = static_cast<float>(luaL_checknumber(L, 2));
    if (!FileAtUTF8Path(path).existsAsFile()) return luaL_error(L, "Font file %s does not exist.\n", path);
    PushFont(L, FontFromFile(FileAtUTF8Path(path).getFullPathName().toStdString(), 10.0f).withPointHeight(points));
    return 1;
}

// The font of argument k, or the argument error "bad font" when released.
FontRecord* CheckFont(lua_State* L, int k) {
    FontRecord* record = *static_cast<FontRecord**>(luaL_checkudata(L, k, kFontMetatable));
    if (!record) luaL_argerror(L, k, "bad font");
    return record;
}

int CopyFontWithPoints(lua_State* L) {
    FontRecord* record = CheckFont(L, 1);
    const auto points = static_cast<float>(luaL_checknumber(L, 2));
    PushFont(L, record->font.withPointHeight(points));
    return 1;
}

// Underlines a copy, so the font object passed in by the script stays as it was.
int CopyFontWithUnderline(lua_State* L) {
    FontRecord* record = CheckFont(L, 1);
    juce::Font font = record->font;
    font.setUnderline(true);
    PushFont(L, font);
    return 1;
}

int GetFontSizeInPoints(lua_State* L) {
    FontRecord* record = CheckFont(L, 4);
    lua_pushnumber(L, record->font.getHeightInPoints());
    return 1;
}

// measureText(text, maximum line width, justification, font, exact [, line height])
int MeasureText(lua_State* L) {
    // All arguments are read before the JUCE objects exist, since each check may raise a Lua
    // error. The record pointer stays usable because the font remains on the stack as argument 4.
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const auto maxWidth = static_cast<float>(luaL_checknumber(L, 2));
    const lua_Integer code = luaL_checkinteger(L, 3);
    if (code < 1 || code > 3) return luaL_argerror(L, 3, "expected justification integer 1, 2 or 3");
    FontRecord* record = CheckFont(L, 4);
    const bool exact = lua_toboolean(L, 5) != 0;
    const auto lineHeight = static_cast<float>(luaL_optnumber(L, 6, 0.0));
    juce::Rectangle<float> box;
    {
        const juce::Font& font = record->font;
        const int horizontal = code == 1 ? juce::Justification::left
                               : code == 2 ? juce::Justification::horizontallyCentred
                                           : juce::Justification::right;
        juce::GlyphArrangement glyphs;
        // The baseline is placed at the font's ascent, so the top of the first line lies at y = 0
        // and the results are measured from there.
        glyphs.addJustifiedText(font, juce::String::fromUTF8(text, static_cast<int>(length)), 0, font.getAscent(), maxWidth,
                                juce::Justification(horizontal | juce::Justification::top));
        // Exact measuring takes the bounds of the drawn outlines; the other way takes the glyph
        // boxes, which depend on the font's metrics and not on which letters have ink.
        if (exact) {
            juce::Path outline;
            glyphs.createPath(outline);
            box = outline.getBounds();
        } else {
            box = glyphs.getBoundingBox(0, -1, false);
        }
        if (!exact) {
            // The height is rounded to a whole number of lines and then up to a pixel: a bottom
            // edge of 31 with line height 15.6 is nearest to 2 lines, 31.2, and gives 32. The
            // width is the right edge counted from x = 0, so the gap to the left of centred or
            // right-justified text is included.
            const float line = lineHeight > 0 ? lineHeight : font.getHeight();
            lua_pushinteger(L, static_cast<lua_Integer>(std::ceil(box.getRight())));
            lua_pushinteger(L, static_cast<lua_Integer>(std::ceil(std::floor(box.getBottom() / line + 0.5f) * line)));
            return 2;
        }
    }
    // Exact results stay fractional, and the position is returned too because the ink seldom
    // begins exactly at the origin.
    lua_pushnumber(L, box.getX());
    lua_pushnumber(L, box.getY());
    lua_pushnumber(L, box.getWidth());
    lua_pushnumber(L, box.getHeight());
    return 4;
}

// ---- components --------------------------------------------------------------------------------

int Redraw(lua_State* L) {
    // A non-null fifth argument names the component to repaint; otherwise it is the current one.
    const int count = lua_gettop(L);
    LuaComponent* target = count >= 5 && lua_touserdata(L, 5) ? ResolveComponentReference(L, 5)
                                                              : getCurrentLuaComponent(L, true);
    // Masking off the lowest bit accepts 4 or 5 arguments, a rectangle with or without a
    // component. Any other count repaints the whole component.
    if ((count & ~1) == 4) {
        if (lua_type(L, 1) == LUA_TNUMBER && lua_type(L, 2) == LUA_TNUMBER && lua_type(L, 3) == LUA_TNUMBER &&
            lua_type(L, 4) == LUA_TNUMBER) {
            const float x = static_cast<float>(lua_tonumber(L, 1)), y = static_cast<float>(lua_tonumber(L, 2));
            const float w = static_cast<float>(lua_tonumber(L, 3)), h = static_cast<float>(lua_tonumber(L, 4));
            // The rectangle grows to whole pixels so that partly covered ones are repainted: x =
            // 10.6 and w = 5 give left 10 and right 16, a width of 6.
            const int left = static_cast<int>(x), top = static_cast<int>(y);
            const int right = static_cast<int>(std::ceil(x + w)), bottom = static_cast<int>(std::ceil(y + h));
            target->requestRepaint({left, top, right - left, bottom - top});
            return 0;
        }
        // Bad coordinates are only logged; control falls through to a full repaint, so the
        // script's change still appears.
        std::fprintf(stderr, "Some of the redraw parameters are not numbers (%s, %s, %s, %s)\n", luaL_typename(L, 1),
                     luaL_typename(L, 2), luaL_typename(L, 3), luaL_typename(L, 4));
    }
    target->requestRepaint();
    return 0;
}

// Outside a component's own call there may be no current component, or a null one; the main
// component is answered then.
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

// Seconds become milliseconds, 0.05 giving 50. Zero, negative values and anything that does not
// convert to a number give an interval of 0.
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

// Works on the main component even when a child is current. Each limit is clamped to the int range
// before the cast, and omitted ones mean at least 200 by 100 with no practical maximum.
int SetJuceSizerEnabled(lua_State* L) {
    LuaComponent* main = getMainLuaComponent(L, true);
    const bool enabled = lua_toboolean(L, 1) != 0;
    auto limit = [L](int k, lua_Integer fallback) {
        return static_cast<int>(std::clamp<lua_Integer>(luaL_optinteger(L, k, fallback), INT_MIN, INT_MAX));
    };
    const int minW = limit(2, 200), minH = limit(3, 100), maxW = limit(4, INT_MAX), maxH = limit(5, INT_MAX);
    main->setSizerEnabled(enabled, minW, minH, maxW, maxH);
    return 0;
}

// The numbers are read before the component is allocated, since a Lua error after that would leak
// it. The new component runs in the caller's state under the same lock. It is returned as a light
// userdata, which the garbage collector does not free, so its lifetime has to be ended explicitly.
int CreateRawLuaComponent(lua_State* L) {
    const lua_Number x = luaL_checknumber(L, 1), y = luaL_checknumber(L, 2);
    const lua_Number w = luaL_checknumber(L, 3), h = luaL_checknumber(L, 4);
    LuaComponent* from = getCurrentLuaComponent(L, false);
    auto* c = new LuaComponent(nullptr, nullptr, nullptr, 0, 0, 1.0f, L, true, LuaGetLock(L));
    c->setBounds(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
    c->setVisible(true);
    // Without a current component there are no script paths to inherit, and the new one keeps
    // those it was constructed with.
    if (from) c->setScriptPaths(from->scriptPath(), from->prelude());
    lua_pushlightuserdata(L, c);
    return 1;
}

// A Lua number as a 32-bit int; out of range (or not a number) gives INT_MIN.
int ToInt32(lua_State* L, int k) {
    const lua_Number n = lua_tonumber(L, k);
    return n >= INT_MIN && n <= INT_MAX ? static_cast<int>(n) : INT_MIN;
}

// Asks the script first: windowSizeChanged runs with the target as current component, and if the
// callback is absent or fails, the window keeps its size. A target outside any dialog window is
// ignored.
int SetWindowSizeLegacy(lua_State* L) {
    LuaComponent* target = ResolveComponentReference(L, 3);
    const int width = ToInt32(L, 1), height = ToInt32(L, 2);
    auto* window = target->findParentComponentOfClass<juce::DialogWindow>();
    if (!window) return 0;
    CurrentComponentScope current(L, target);
    if (!pushCallback(L, "windowSizeChanged")) return 0;
    lua_pushinteger(L, width);
    lua_pushinteger(L, height);
    if (lua_pcall(L, 2, 0, 0) != 0) {
        const char* m = lua_tostring(L, -1);
        std::fprintf(stderr, "Error calling windowSizeChanged: %s", m ? m : "");
        lua_pop(L, 1);
        return 0;
    }
    // The old size has to be read before the resize, as the move below is computed from it. It is
    // the content's size, to match the width and height requested for the content.
    const int oldWidth = window->getContentComponent() ? window->getContentComponent()->getWidth() : window->getWidth();
    const int oldHeight = window->getContentComponent() ? window->getContentComponent()->getHeight() : window->getHeight();
    window->setContentComponentSize(width, height);
    // Moves the window by half the change so that its centre stays put: growing from 400 by 300 to
    // 600 by 400 shifts it by -100, -50.
    juce::Rectangle<int> bounds = window->getBounds().translated((oldWidth - width) / 2, (oldHeight - height) / 2);
    if (const juce::Displays::Display* d = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(bounds.getCentre())) {
        const juce::Rectangle<int> area = d->userArea;
        // Pulls the window back from the right and bottom edges first and applies the left and top
        // limits last. A window 1200 wide on an area of 1000 starting at 0 goes to -200 and then
        // to 0, so its top left corner stays reachable.
        if (bounds.getRight() > area.getRight()) bounds.setX(bounds.getX() - (bounds.getRight() - area.getRight()));
        if (bounds.getBottom() > area.getBottom()) bounds.setY(bounds.getY() - (bounds.getBottom() - area.getBottom()));
        bounds.setPosition(std::max(bounds.getX(), area.getX()), std::max(bounds.getY(), area.getY()));
    }
    window->setTopLeftPosition(bounds.getPosition());
    return 0;
}

// Holds the size within the component's own constrainer.
int SetComponentSize(lua_State* L) {
    LuaComponent* c = ResolveComponentReference(L, 3);
    const lua_Number w = luaL_checknumber(L, 1), h = luaL_checknumber(L, 2);
    const juce::ComponentBoundsConstrainer& limits = c->constrainer();
    const auto clampSide = [](lua_Number v, int low, int high) {
        // Clamping happens on the Lua number, before the cast, so a huge value cannot overflow an
        // int. std::clamp needs low <= high; if the limits cross, as with 200 and 100, the lower
        // limit wins and the side becomes 200.
        return static_cast<int>(std::clamp<lua_Number>(v, low, std::max(low, high)));
    };
    c->setSize(clampSide(w, limits.getMinimumWidth(), limits.getMaximumWidth()),
               clampSide(h, limits.getMinimumHeight(), limits.getMaximumHeight()));
    return 0;
}

// Called without an argument it switches the drag on; 0 switches it off. The argument has to be a
// number, as a boolean raises an error.
int EnableUnboundedMouseDrag(lua_State* L) {
    const lua_Integer warp = luaL_optinteger(L, 1, 1);
    getCurrentLuaComponent(L, true)->enableUnboundedMouseDrag(warp != 0);
    return 0;
}

int OffsetMouseWarp(lua_State* L) {
    const lua_Integer dx = luaL_checkinteger(L, 1), dy = luaL_checkinteger(L, 2);
    getCurrentLuaComponent(L, true)->offsetMouseWarp(static_cast<int>(dx), static_cast<int>(dy));
    return 0;
}

int IsUnboundedMouseDragEnabled(lua_State* L) {
    lua_pushboolean(L, getCurrentLuaComponent(L, true)->unboundedDragEnabled());
    return 1;
}

// Takes coordinates relative to the current component and scales them to the screen: at a factor
// of 1.5, x = 100 lands 150 to the right of the component's left edge.
int SetMousePosition(lua_State* L) {
    const lua_Integer x = luaL_checkinteger(L, 1), y = luaL_checkinteger(L, 2);
    LuaComponent* c = getCurrentLuaComponent(L, true);
    const float f = juce::Component::getApproximateScaleFactorForComponent(c);
    juce::Desktop::setMousePosition(c->getScreenPosition() +
                                    juce::Point<int>(static_cast<int>(static_cast<float>(x) * f),
                                                     static_cast<int>(static_cast<float>(y) * f)));
    // The toolkit leaves the move in its buffer of requests to the display
    // (an idle editor would send it only with its next paint): asking where
    // the pointer is sends it now.
    (void)juce::Desktop::getMousePosition();
    return 0;
}

int ForceOnTop(lua_State* L) {
    ResolveComponentReference(L, 1);
    return 0;
}

int SetMouseCursor(lua_State* L) {
    static const char* const names[] = {"normal",    "wait",     "hidden",          "caret",  "copy", "crosshair",
                                        "updown",    "leftright", "updownleftright", "finger", "hand", nullptr};
    using C = juce::MouseCursor;
    // Runs parallel to names: the index found there picks the cursor here, so both lists must keep
    // the same order and length. "finger" is index 9, the pointing hand, and "hand" is index 10,
    // the dragging hand.
    static const C::StandardCursorType cursors[] = {
        C::NormalCursor,       C::WaitCursor,          C::NoCursor,           C::IBeamCursor,
        C::CopyingCursor,      C::CrosshairCursor,     C::UpDownResizeCursor, C::LeftRightResizeCursor,
        C::UpDownLeftRightResizeCursor, C::PointingHandCursor, C::DraggingHandCursor};
    // There is no default, so a missing or unknown name raises an argument error and the index
    // stays within the table.
    const int which = luaL_checkoption(L, 1, nullptr, names);
    LuaComponent* c = getCurrentLuaComponent(L, true);
    // A request made during an unbounded drag is dropped, not remembered for when the drag ends.
    if (!c->unboundedDragEnabled()) c->setMouseCursor(cursors[which]);
    return 0;
}

int DragFile(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    LuaComponent* c = getCurrentLuaComponent(L, true);
    // The program it is dropped on reads a list of URIs: the path goes as a
    // file URI with its special characters escaped (a name with a blank is
    // no URI, and file managers refuse it). A URI is passed on as it is.
    const juce::String text = juce::String::fromUTF8(path);
    const juce::String uri =
        text.matchesWildcard("?*://*", false)
            ? text
            : juce::URL(juce::File::getCurrentWorkingDirectory().getChildFile(text)).toString(false);
    // The false tells JUCE that the receiver may not move the files, so the source is offered for
    // copying only.
    juce::DragAndDropContainer::performExternalDragDropOfFiles({uri}, false, c);
    return 0;
}

int HasHighDPIScreen(lua_State* L) {
    lua_pushboolean(L, juce::Desktop::getInstance().getGlobalScaleFactor() >= 2.0f);
    return 1;
}

int EnableHighDPIMode(lua_State*) { return 0; }

// Answers the scale at which the component would reach from its present top edge down to the end
// of the usable screen, less the standalone bottom bar. With a screen end at 1080, a top at 100
// and a bar of 30, 950 remain; a component 475 high at scale 1 gives 2. The width plays no part.
int GetCurrentMaximumScaling(lua_State* L) {
    LuaComponent* c = getCurrentLuaComponent(L, true);
    const juce::Rectangle<int> bounds = c->getScreenBounds();
    const juce::Displays::Display* d = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(bounds.getCentre());
    // Without a display or with no height there is nothing to divide by, so the present scale is
    // returned.
    if (!d || bounds.getHeight() <= 0) {
        lua_pushnumber(L, c->scale());
        return 1;
    }
    const int available = d->userArea.getBottom() - bounds.getY() - StandaloneInterface::Get().bottomBarHeight;
    lua_pushnumber(L, static_cast<lua_Number>(available) * c->scale() / bounds.getHeight());
    return 1;
}

int GetMouseEventScreenPosition(lua_State* L) {
    const juce::Point<int> p = getCurrentLuaComponent(L, true)->lastMouseScreenPosition();
    lua_pushinteger(L, p.x);
    lua_pushinteger(L, p.y);
    return 2;
}

// The position is relative to the main component, whichever component is current, and its
// fractions are cut off towards zero.
int GetMousePosition(lua_State* L) {
    LuaComponent* main = getMainLuaComponent(L, true);
    const juce::Point<float> p =
        main->getLocalPoint(nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition());
    lua_pushinteger(L, static_cast<lua_Integer>(p.x));
    lua_pushinteger(L, static_cast<lua_Integer>(p.y));
    return 2;
}

// Does nothing unless a standalone instance is registered.
int ShowAudioAndMidiSetup(lua_State* L) {
    if (StandaloneInterface::Standalone* s = StandaloneInterface::Get().instance) s->showSetupMenu(L);
    return 0;
}

// The strings are the names scripts call, so changing one breaks them. The null pair at the end
// stops luaL_register.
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
    {"setJuceSizerEnabled", ProtectedCFunction<SetJuceSizerEnabled>},
    {"createRawLuaComponent", ProtectedCFunction<CreateRawLuaComponent>},
    {"setWindowSizeLegacy", ProtectedCFunction<SetWindowSizeLegacy>},
    {"setComponentSize", ProtectedCFunction<SetComponentSize>},
    {"enableUnboundedMouseDrag", ProtectedCFunction<EnableUnboundedMouseDrag>},
    {"offsetMouseWarp", ProtectedCFunction<OffsetMouseWarp>},
    {"isUnboundedMouseDragEnabled", ProtectedCFunction<IsUnboundedMouseDragEnabled>},
    {"setMousePosition", ProtectedCFunction<SetMousePosition>},
    {"forceOnTop", ProtectedCFunction<ForceOnTop>},
    {"setMouseCursor", ProtectedCFunction<SetMouseCursor>},
    {"dragFile", ProtectedCFunction<DragFile>},
    {"hasHighDPIScreen", ProtectedCFunction<HasHighDPIScreen>},
    {"enableHighDPIMode", ProtectedCFunction<EnableHighDPIMode>},
    {"getCurrentMaximumScaling", ProtectedCFunction<GetCurrentMaximumScaling>},
    {"getMouseEventScreenPosition", ProtectedCFunction<GetMouseEventScreenPosition>},
    {"getMousePosition", ProtectedCFunction<GetMousePosition>},
    {"createFontInPoints", ProtectedCFunction<CreateFontInPoints>},
    {"copyFontWithPoints", ProtectedCFunction<CopyFontWithPoints>},
    {"copyFontWithUnderline", ProtectedCFunction<CopyFontWithUnderline>},
    {"getFontSizeInPoints", ProtectedCFunction<GetFontSizeInPoints>},
    {"measureText", ProtectedCFunction<MeasureText>},
    {nullptr, nullptr},
};

}  // namespace

// Nil, a null pointer or any value that is not a userdata means the current component. A destroyed
// component's address raises a Lua error, which does not return to the caller. Lua cannot tell
// what a light userdata points to, so any other pointer is taken for a LuaComponent and callers
// must pass nothing else.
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

// luaL_register leaves the library table on top of the stack, where the functions after it expect
// to find it. Each of them must leave it there for the next one; the final lua_settop removes it.
void RegisterPlatformGUI(lua_State* L) {
    const int top = lua_gettop(L);
    luaL_register(L, "platformGUI", kFunctions);
    AddFontAndBitmapFunctions(L);
    AddBitmapFunctions(L);
    AddTextFieldFunctions(L);
    AddModalWindowFunctions(L);
    ui::AddContextMenuFunctions(L);
    ui::AddPopupValueFunctions(L);
    ui::AddTextEditorFunctions(L);
    lua_settop(L, top);
}

}  // namespace qvn
