/*
 * Builds a juce::PopupMenu from a Lua table of entries, shows it without blocking and passes the
 * number of the chosen item to a Lua function. The script's options first become a
 * ContextMenuLook, then the entries are turned into items recursively, with one running counter
 * numbering the whole tree, and on request the rows are split into columns. Column breaking needs
 * the finished menu, because it measures every row. The launch returns at once, so the callback
 * object carries what must outlive it: a registry reference to the Lua function and a share of the
 * look that still draws the menu.
 */
#include "juce_gui/widgets/context_menu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "juce_gui/lua_component.h"
#include "juce_gui/platform_gui.h"
#include "juce_gui/widgets/widget_support.h"

namespace qvn::ui {

// ---- look -------------------------------------------------------------------------------------

ContextMenuLook::ContextMenuLook() = default;

// The rectangle is inset by half a pixel so that the one-pixel outline, centred on its edge,
// covers whole pixels inside the bounds: a width of 100 gives an edge running from 0.5 to 99.5.
void ContextMenuLook::drawPopupMenuBackground(juce::Graphics& g, int width, int height) {
    const juce::Rectangle<float> r(0.5f, 0.5f, static_cast<float>(width) - 1.0f, static_cast<float>(height) - 1.0f);
    g.setColour(backgroundColour);
    g.fillRoundedRectangle(r, radius);
    g.setColour(borderColour);
    g.drawRoundedRectangle(r, radius, 1.0f);
}

namespace {
// Item text never grows taller than the row allows.
juce::Font FitFont(juce::Font f, int rowHeight) {
    // The factor is 1/1.3, the inverse of the row height computed in getIdealPopupMenuItemSize. A
    // 17-pixel row therefore allows a font height of about 13.08, and a smaller font is left as it
    // is.
    const float limit = static_cast<float>(rowHeight) * 0.7692308f;
    if (f.getHeight() > limit) f.setHeight(limit);
    return f;
}
}  // namespace

// Draws one row in a fixed order: highlight, then tick, submenu arrow, text and shortcut, all four
// in the colour chosen at the start. A separator is finished early and uses none of this.
void ContextMenuLook::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                        bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                        const juce::String& text, const juce::String& shortcutKeyText,
                                        const juce::Drawable*, const juce::Colour* textColour) {
    const int h = juce::jmax(0, area.getHeight());
    if (isSeparator) {
        // Two one-pixel lines, dark above light, meet at the middle of the row and give an
        // engraved look. A row 10 pixels high that starts at 0 gets them at 4 and 5.
        const int y = area.getY() + (h / 2 - 1);
        const int w = juce::jmax(0, area.getWidth() - 10);
        g.setColour(juce::Colour(0x33000000));
        g.fillRect(area.getX() + 5, y, w, 1);
        g.setColour(juce::Colour(0x66FFFFFF));
        g.fillRect(area.getX() + 5, y + 1, w, 1);
        return;
    }
    // A null pointer means the item has no colour of its own and takes the look's text colour.
    // Either one gives way to the highlighted text colour while the row is highlighted.
    const juce::Colour c = textColour ? *textColour : findColour(juce::PopupMenu::textColourId);
    const juce::Rectangle<int> r(area.getX() + 2, area.getY(), juce::jmax(0, area.getWidth() - 4), h);
    if (isHighlighted) {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect(r);
        g.setColour(findColour(juce::PopupMenu::highlightedTextColourId));
    } else {
        g.setColour(c);
    }
    // Opacity modifies the colour currently set, so this has to follow the setColour calls above;
    // placed earlier, it would be overwritten. It fades tick, arrow, text and shortcut alike, but
    // not the highlight, which is already painted.
    if (!isActive) g.setOpacity(0.3f);
    const juce::Font f = FitFont(font, area.getHeight());
    g.setFont(f);
    const int iw = juce::jmin(r.getWidth(), (r.getHeight() * 5) / 4);
    // The tick is fitted into a box from 6 to 15 pixels off the left edge. The text starts at 20
    // (2 plus the inset of 18), so ticked and unticked rows line up and the two don't collide.
    if (isTicked) {
        const juce::Path tick = getTickShape(1.0f);
        const juce::Rectangle<float> box(static_cast<float>(area.getX() + 6), static_cast<float>(area.getY() + 4), 9.0f,
                                         static_cast<float>(juce::jmax(0, area.getHeight() - 8)));
        g.fillPath(tick, tick.getTransformToScaleToFit(box, true, juce::Justification::centred));
    }
    int rw = r.getWidth() - iw;
    if (hasSubMenu) {
        // The arrow is sized from the ascent of the look's font: with an ascent of 12 it is 5.4
        // pixels tall and 3 wide. Half the ascent is also taken from the width left for the
        // shortcut text.
        const float a = font.getAscent();
        const int aw = juce::jmin(rw, static_cast<int>(0.5f * a));
        const float x = static_cast<float>(area.getX() + 2 + r.getWidth() - aw) - 3.0f;
        const float cy = static_cast<float>(area.getY() + h / 2);
        juce::Path arrow;
        arrow.addTriangle(x, cy - 0.225f * a, x, cy + 0.225f * a, x + 0.25f * a, cy);
        g.fillPath(arrow);
        rw -= aw;
    }
    // Capping the inset at the row width keeps the text width from going negative in a row
    // narrower than 18 pixels.
    const int t = juce::jmin(18, r.getWidth());
    g.drawFittedText(text, area.getX() + 2 + t, area.getY(), r.getWidth() - t, r.getHeight(),
                     juce::Justification::centredLeft, 1, 0.0f);
    if (shortcutKeyText.isNotEmpty()) {
        // The smaller font replaces the one set on the graphics context, so the shortcut has to be
        // drawn after the item text.
        juce::Font small = f.withHeight(f.getHeight() * 0.75f);
        small.setHorizontalScale(0.95f);
        g.setFont(small);
        g.drawText(shortcutKeyText, area.getX() + 2 + iw, area.getY(), rw, r.getHeight(),
                   juce::Justification::centredRight, true);
    }
}

// Measures one row. The width is the text plus twice a provisional height based on
// standardMenuItemHeight, while the height finally returned for a text row depends on the font
// alone.
void ContextMenuLook::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                                int& idealWidth, int& idealHeight) {
    if (isSeparator) {
        idealWidth = 50;
        // Without a standard height, as when breakIntoColumns passes -1, a separator is 10 pixels
        // high; otherwise it is a tenth of the standard height.
        idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight / 10 : 10;
    } else {
        juce::Font f = font;
        if (standardMenuItemHeight > 0 && f.getHeight() > standardMenuItemHeight / 1.3f)
            f.setHeight(standardMenuItemHeight / 1.3f);
        idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight : juce::roundToInt(f.getHeight() * 1.3f);
        idealWidth = f.getStringWidth(text) + idealHeight * 2;
    }
    // The script's minimum width applies to separators too, which is why this comes before the
    // early return.
    idealWidth = juce::jmax(idealWidth, minWidth);
    if (isSeparator) return;
    // Replaces the provisional height. A row is at least 17 pixels high and grows only when the
    // font exceeds 17/1.3, about 13.08: a font of 12 gives 17, a font of 20 gives 26.
    idealHeight = font.getHeight() > 17.0 / 1.3 ? static_cast<int>(static_cast<double>(font.getHeight()) * 1.3) : 17;
}

// ---- custom rows --------------------------------------------------------------------------------

CustomHeaderItemComponent::CustomHeaderItemComponent(const juce::String& text)
    : juce::PopupMenu::CustomComponent(false) {
    // The component name doubles as storage for the header text; paint() and getIdealSize() both
    // read it back through getName(), so renaming the component changes what is shown.
    setName(text);
}

void CustomHeaderItemComponent::paint(juce::Graphics& g) {
    auto& look = getLookAndFeel();
    juce::Font f = FitFont(look.getPopupMenuFont(), getHeight());
    g.setFont(f.boldened());
    g.setColour(findColour(juce::PopupMenu::headerTextColourId));
    g.drawFittedText(getName(), 6, 0, getWidth() - 16, getHeight(), juce::Justification::centredLeft, 1, 0.0f);
}

// The look measures the text in its regular font but paint() draws it bold, so the width is raised
// by a quarter, for example from 100 to 125. The height is fixed at 17 whatever the font; paint()
// shrinks the text to fit.
void CustomHeaderItemComponent::getIdealSize(int& idealWidth, int& idealHeight) {
    getLookAndFeel().getIdealPopupMenuItemSize(getName(), false, -1, idealWidth, idealHeight);
    idealHeight = 17;
    idealWidth = idealWidth + idealWidth / 4;
}

void CustomSeparatorItemComponent::paint(juce::Graphics& g) {
    const float y = static_cast<float>(getHeight() / 2);
    g.setColour(juce::Colour(0xFF808080));
    g.drawLine(0.0f, y, static_cast<float>(getWidth()), y, 1.0f);
}

void addSeparatorItem(juce::PopupMenu& menu, int height) {
    juce::PopupMenu::Item item;
    // In JUCE a result of 0 means nothing was chosen, and real entries are numbered from 1
    // upwards, so -1 collides with neither. The item's reference-counted pointer takes ownership
    // of the new component.
    item.itemID = -1;
    item.customComponent = new CustomSeparatorItemComponent(height);
    menu.addItem(std::move(item));
}

void addSpacerItem(juce::PopupMenu& menu, int height) {
    juce::PopupMenu::Item item;
    item.itemID = -1;
    item.customComponent = new CustomSpacerItemComponent(height);
    menu.addItem(std::move(item));
}

void addColouredSubMenu(juce::PopupMenu& menu, const juce::String& text, const juce::PopupMenu& subMenu, bool enabled,
                        bool ticked, juce::Colour colour) {
    // Id 0 marks a submenu that only opens and can't itself be chosen.
    addColouredSubMenu(menu, text, subMenu, 0, enabled, ticked, colour);
}

void addColouredSubMenu(juce::PopupMenu& menu, const juce::String& text, const juce::PopupMenu& subMenu, int itemId,
                        bool enabled, bool ticked, juce::Colour colour) {
    juce::PopupMenu::Item item(text);
    item.itemID = itemId;
    // The submenu is copied, so the caller may pass a local menu that is destroyed right
    // afterwards.
    item.subMenu.reset(new juce::PopupMenu(subMenu));
    // An entry with an id remains enabled even if its submenu is empty, because it can be chosen
    // itself. Without an id, an empty submenu leaves nothing to do and the entry is disabled.
    item.isEnabled = enabled && (itemId != 0 || subMenu.getNumItems() > 0);
    item.isTicked = ticked;
    item.colour = colour;
    menu.addItem(std::move(item));
}

// ---- building --------------------------------------------------------------------------------

namespace {

// "disabled" / "checked": booleans as they are, functions called with the
// entry (first result by Lua truth), anything else false. Errors of the
// function are raised again with their traceback.
bool EntryFlag(lua_State* L, int entry, const char* key) {
    lua_getfield(L, entry, key);
    bool v = false;
    if (lua_isboolean(L, -1)) {
        v = lua_toboolean(L, -1) != 0;
    } else if (lua_isfunction(L, -1)) {
        lua_pushvalue(L, entry);
        if (CallWithTraceback(L, 1, 1) != 0) {
            const char* m = lua_tostring(L, -1);
            // The text is copied before the pop because the pointer belongs to a Lua string that
            // may be collected once it leaves the stack.
            const std::string message = m ? m : "unknown error";
            lua_pop(L, 2);
            throw std::runtime_error(message);
        }
        v = lua_toboolean(L, -1) != 0;
    }
    lua_pop(L, 1);
    return v;
}

// Only a real Lua number counts; a numeric string such as "12" yields the fallback. Fractions are
// cut off, so 9.7 becomes 9.
int EntryHeight(lua_State* L, int entry, const char* key, int fallback) {
    lua_getfield(L, entry, key);
    const int v = lua_type(L, -1) == LUA_TNUMBER ? static_cast<int>(lua_tonumber(L, -1)) : fallback;
    lua_pop(L, 1);
    return v;
}

}  // namespace

// Walks the table at index items and appends one menu item per entry, calling itself for submenus.
// nextItem is shared by all levels, which keeps numbers unique in the whole tree. A submenu is
// built before its own entry takes a number: for A, S containing B, then C, all with ids, the
// result is A=1, B=2, S=3, C=4. The order is that of lua_next, which the language doesn't specify.
// Malformed entry text and failing flag functions end the build with an exception.
void buildContextMenuItems(lua_State* L, juce::PopupMenu& menu, int items, int& nextItem, juce::Colour textColour,
                           juce::Colour disabledColour, juce::Colour tickedColour, bool clickable) {
    // A negative index is made absolute, since the pushes below would otherwise shift what it
    // refers to. With five values on the stack, -1 becomes 5.
    items = items < 0 ? lua_gettop(L) + items + 1 : items;
    // Each nesting level reserves its own stack slots, so a very deep menu fails here with a
    // message and doesn't overrun the Lua stack.
    if (!lua_checkstack(L, 8)) throw std::runtime_error("showContextMenu: menu too deep");
    addSpacerItem(menu, 3);
    lua_pushnil(L);
    // lua_next needs the previous key on top of the stack, so every path that continues the loop
    // must remove the entry and whatever was pushed above it, but leave the key.
    while (lua_next(L, items) != 0) {
        const int entry = lua_gettop(L);
        if (!lua_istable(L, entry)) {
            std::fprintf(stderr, "ERROR : ContextMenu - Value is not a table\n");
            lua_pop(L, 1);
            continue;
        }
        lua_rawgeti(L, entry, 1);
        // lua_isstring also accepts numbers, so 42 becomes the text "42". The conversion happens
        // on the pushed copy and leaves the script's table unchanged.
        if (!lua_isstring(L, -1))
            throw std::runtime_error(std::string("string expected, got ") + luaL_typename(L, -1));
        size_t length = 0;
        const char* s = lua_tolstring(L, -1, &length);
        const juce::String text = juce::String::fromUTF8(s, static_cast<int>(length));
        const std::string raw(s, length);
        lua_pop(L, 1);
        lua_getfield(L, entry, "id");
        // Only the presence of an id matters here: its value isn't kept, and even false counts.
        // The Lua callback receives the running number, not this id.
        const bool hasId = !lua_isnil(L, -1);
        lua_pop(L, 1);
        const bool disabled = EntryFlag(L, entry, "disabled");
        const bool ticked = EntryFlag(L, entry, "checked");

        lua_getfield(L, entry, "submenu");
        // Both spellings are accepted, "submenu" first. Whichever is tried last, exactly one value
        // stays on the stack for the check below.
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            lua_getfield(L, entry, "subMenu");
        }
        if (lua_istable(L, -1)) {
            juce::PopupMenu sub;
            buildContextMenuItems(L, sub, lua_gettop(L), nextItem, textColour, disabledColour, tickedColour,
                                  clickable);
            // Disabled wins over ticked, and ticked over the plain text colour. This colour is
            // used only when disabled items are clickable, where the entry stays enabled and
            // colour alone shows its state.
            const juce::Colour c = disabled ? disabledColour : ticked ? tickedColour : textColour;
            if (hasId) {
                const int n = nextItem++;
                if (clickable)
                    addColouredSubMenu(menu, text, sub, n, true, ticked, c);
                else
                    menu.addSubMenu(text, sub, !disabled, nullptr, ticked, n);
            } else if (clickable) {
                addColouredSubMenu(menu, text, sub, true, ticked, c);
            } else {
                menu.addSubMenu(text, sub, !disabled, nullptr, ticked, 0);
            }
            // Removes the submenu table and the entry, leaving the key for lua_next.
            lua_pop(L, 2);
            continue;
        }
        lua_pop(L, 1);

        // The dash markers are looked at only after the submenu case, so an entry titled "-" that
        // has a submenu remains a submenu. They also come before the id check, so a marker with an
        // id uses up no number.
        if (raw == "-") {
            addSeparatorItem(menu, EntryHeight(L, entry, "height", 9));
        } else if (raw == "--") {
            addSpacerItem(menu, EntryHeight(L, entry, "spaceHeight", 3));
        } else if (raw == "---") {
            menu.addSeparator();
        } else if (raw == "-cmd-") {
            // No script class wraps a command manager, so no value can be one.
            lua_getfield(L, entry, "commandManager");
            throw std::runtime_error(std::string("commandManager: ApplicationCommandManager expected, got ") +
                                     luaL_typename(L, -1));
        } else if (hasId) {
            const int n = nextItem++;
            lua_getfield(L, entry, "color");
            const bool hasColour = lua_type(L, -1) == LUA_TNUMBER;
            const double colourNumber = hasColour ? lua_tonumber(L, -1) : 0.0;
            lua_pop(L, 1);
            if (clickable) {
                // The item is added as enabled even when the script marks it disabled, so it can
                // still be picked and its number reported; the disabled colour is the only sign of
                // its state.
                menu.addColouredItem(n, text, disabled ? disabledColour : textColour, true, ticked);
            } else if (hasColour) {
                // Converting a NaN, an infinity or a value beyond the int64 range is undefined in
                // C++, so those become 0. The limit lies just under 2^63. The low 32 bits are then
                // taken as ARGB, which makes -1 opaque white (0xFFFFFFFF).
                const auto wide = std::isfinite(colourNumber) && std::fabs(colourNumber) < 9.2e18
                                      ? static_cast<int64_t>(colourNumber)
                                      : int64_t{0};
                menu.addColouredItem(n, text, juce::Colour(static_cast<juce::uint32>(wide)), !disabled, ticked);
            } else {
                menu.addItem(n, text, !disabled, ticked);
            }
        } else {
            // Text with neither id, submenu nor marker becomes a header row, which isn't triggered
            // by a click and takes no number.
            juce::PopupMenu::Item item(text);
            item.itemID = -1;
            item.customComponent = new CustomHeaderItemComponent(text);
            menu.addItem(std::move(item));
        }
        lua_pop(L, 1);
    }
    addSpacerItem(menu, 3);
}

// Splits a menu, and each submenu on its own, into the fewest columns whose tallest stays below
// maxHeight. If none does, the last count tried is used. The only change to the menu is the
// shouldBreakAfter flag on some items.
void breakIntoColumns(juce::PopupMenu& menu, ContextMenuLook& look, int maxHeight, int maxColumns) {
    std::vector<juce::PopupMenu::Item*> items;
    std::vector<int> heights;
    // The iterator yields references to the items inside the menu, so the collected pointers are
    // valid only while no item is added or removed.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        juce::PopupMenu::Item& item = it.getItem();
        int w = 0, h = 0;
        if (item.customComponent != nullptr)
            item.customComponent->getIdealSize(w, h);
        else
            look.getIdealPopupMenuItemSize(item.text, item.isSeparator, -1, w, h);
        items.push_back(&item);
        heights.push_back(h);
        if (item.subMenu != nullptr) breakIntoColumns(*item.subMenu, look, maxHeight, maxColumns);
    }
    const int n = static_cast<int>(items.size());
    if (n == 0) return;
    // As JUCE fills columns: the same number of entries in each, the last
    // one short.
    auto tallest = [&](int columns) {
        // Rounds up: 10 entries in 4 columns give 3 per column, filled as 3, 3, 3 and 1. With 9
        // entries the same 3 per column fill just three columns.
        const int per = (n + columns - 1) / columns;
        int most = 0;
        for (int start = 0; start < n; start += per) {
            int sum = 0;
            for (int i = start; i < std::min(n, start + per); ++i) sum += heights[static_cast<size_t>(i)];
            most = std::max(most, sum);
        }
        return most;
    };
    // Without a positive maxColumns the search stops at seven columns.
    const int limit = maxColumns > 0 ? maxColumns : 7;
    // For 12 rows of 17 pixels and a maxHeight of 100, one column is 204 high, two are 102 and
    // three are 68, so three are used. A height equal to maxHeight still counts as too tall.
    int columns = 1;
    while (columns < limit && columns < n && tallest(columns) >= maxHeight) ++columns;
    const int per = (n + columns - 1) / columns;
    // Stopping before the last entry avoids a break with nothing after it. With 12 entries and 4
    // per column, the breaks follow indexes 3 and 7.
    for (int i = per - 1; i < n - 1; i += per) items[static_cast<size_t>(i)]->shouldBreakAfter = true;
}

float approximateScaleFactor(const juce::Component* component) {
    return juce::Component::getApproximateScaleFactorForComponent(component);
}

// ---- callback --------------------------------------------------------------------------------

ContextMenuCallback::ContextMenuCallback(LuaComponent* component, lua_State* L, int callbackIndex,
                                         std::shared_ptr<ContextMenuLook> look)
    : component_(component), L_(L), lock_(component ? component->luaLock() : nullptr), look_(std::move(look)) {
    // The type is remembered because luaL_ref also accepts values that can't be called; nil, for
    // one, gives LUA_REFNIL and not LUA_NOREF. luaL_ref pops the pushed copy, so the caller's
    // stack is unchanged.
    callbackIsFunction_ = lua_isfunction(L, callbackIndex);
    lua_pushvalue(L, callbackIndex);
    callbackRef_ = luaL_ref(L, LUA_REGISTRYINDEX);
}

ContextMenuCallback::~ContextMenuCallback() {
    // The reference lives in the component's state; once the component is
    // gone the state may be too, and the slot is left alone.
    if (callbackRef_ != LUA_NOREF && component_ != nullptr) {
        // Releasing the reference changes the Lua registry, so the component's Lua lock is held
        // meanwhile.
        ScopedMutexLock hold(lock_);
        release();
    }
}

void ContextMenuCallback::release() {
    luaL_unref(L_, LUA_REGISTRYINDEX, callbackRef_);
    // Marks the reference as gone, so that the destructor doesn't free a slot that Lua may already
    // have given to another value.
    callbackRef_ = LUA_NOREF;
}

// Runs when the menu closes, with the chosen item's number, or 0 if it was dismissed.
// ShowContextMenu has long returned by then, so errors have no Lua caller to go to and are printed
// to stderr.
void ContextMenuCallback::modalStateFinished(int result) {
    if (!callbackIsFunction_ || callbackRef_ == LUA_NOREF) return;
    auto* component = dynamic_cast<LuaComponent*>(component_.getComponent());
    if (component == nullptr) return;  // closed editor: nobody to tell
    try {
        CallbackScope scope(*component);
        lua_rawgeti(L_, LUA_REGISTRYINDEX, callbackRef_);
        if (lua_isfunction(L_, -1)) {
            lua_pushinteger(L_, result);
            if (CallWithTraceback(L_, 1, 0) != 0) {
                const char* m = lua_tostring(L_, -1);
                std::fprintf(stderr, "Error in menu callback:\n%s\n", m ? m : "unknown error");
            }
        }
        // The function is called at most once, so the reference is dropped here, also after a Lua
        // error. If an exception skips this line, the destructor still releases it.
        release();
    } catch (...) {
        std::fprintf(stderr, "Error in menu callback:\nunknown exception\n");
    }
}

// ---- showContextMenu -------------------------------------------------------------------------

namespace {

// Takes the entries table, the callback function and an optional options table. It returns -1 if
// the first argument isn't a table and otherwise 0 as soon as the menu is launched; the choice
// arrives only through the callback.
int ShowContextMenu(lua_State* L) {
    LuaComponent* component = getCurrentLuaComponent(L, true);
    const float s = approximateScaleFactor(component);
    auto look = std::make_shared<ContextMenuLook>();

    bool disabledItemClickable = false;
    juce::Colour disabledColour(0xFF888888);
    int minWidth = 0;
    bool hasPoint = false;
    double px = 0, py = 0;
    int maxColumns = 0;
    int fixedHeight = 0;
    // A transparent background colour lets JUCE make the menu window non-opaque, so the corners
    // outside the rounded rectangle show what lies behind.
    look->setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0x00000000));
    if (lua_istable(L, 3)) {
        look->hasShadow = OptionBool(L, 3, "hasShadow", true);
        disabledItemClickable = OptionBool(L, 3, "disabledItemClickable", false);
        look->backgroundColour = OptionColour(L, 3, "backgroundColor", juce::Colour(0xFF333333));
        look->borderColour = OptionColour(L, 3, "borderColor", juce::Colour(0xFF808080));
        look->setColour(juce::PopupMenu::textColourId, OptionColour(L, 3, "textColor", juce::Colour(0xFFFFFFFF)));
        look->setColour(juce::PopupMenu::highlightedBackgroundColourId,
                        OptionColour(L, 3, "highlightColor", juce::Colour(0xFF488C2A)));
        look->setColour(juce::PopupMenu::highlightedTextColourId,
                        OptionColour(L, 3, "highlightTextColor", juce::Colour(0xFFFFFFFF)));
        look->setColour(juce::PopupMenu::headerTextColourId,
                        OptionColour(L, 3, "headerTextColor", juce::Colour(0xFFAAAAAA)));
        look->radius = static_cast<float>(OptionNumber(L, 3, "radius", 5.0));
        disabledColour = OptionColour(L, 3, "disabledTextColor", disabledColour);
        look->font = OptionFont(L, 3, "font");
        minWidth = static_cast<int>(OptionNumber(L, 3, "minWidth", 0));
        look->minWidth = minWidth;
        lua_getfield(L, 3, "x");
        lua_getfield(L, 3, "y");
        // The position counts only if both x and y are numbers; with one missing, the menu opens
        // at the mouse.
        if (lua_type(L, -2) == LUA_TNUMBER && lua_type(L, -1) == LUA_TNUMBER) {
            hasPoint = true;
            px = lua_tonumber(L, -2);
            py = lua_tonumber(L, -1);
        }
        lua_pop(L, 2);
        maxColumns = static_cast<int>(OptionNumber(L, 3, "maxColumns", 0));
        fixedHeight = static_cast<int>(OptionNumber(L, 3, "fixedHeight", 0));
    } else {
        look->backgroundColour = juce::Colour(0xFF333333);
        look->setColour(juce::PopupMenu::textColourId, juce::Colour(0xFFFFFFFF));
        look->setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xFF488C2A));
        look->setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xFFFFFFFF));
        look->setColour(juce::PopupMenu::headerTextColourId, juce::Colour(0xFFAAAAAA));
    }
    const juce::Colour textColour = look->findColour(juce::PopupMenu::textColourId);

    if (!lua_istable(L, 1)) {
        lua_pushinteger(L, -1);
        return 1;
    }
    juce::PopupMenu menu;
    menu.setLookAndFeel(look.get());
    // Numbering starts at 1 because 0 is the result of a dismissed menu.
    int next = 1;
    buildContextMenuItems(L, menu, 1, next, textColour, disabledColour, textColour, disabledItemClickable);
    if (fixedHeight > 0) breakIntoColumns(menu, *look, fixedHeight, maxColumns);

    juce::Point<int> base;
    int dx = 0, dy = 0;
    if (hasPoint) {
        // The script's point is relative to the component's top-left corner on screen, and its
        // offsets are multiplied by the component's scale below. At scale 1.5 an x of 11 becomes
        // 16.5 and rounds to 17, so a component at 200 gives 217.
        base = component->getScreenPosition();
        dx = static_cast<int>(px);
        dy = static_cast<int>(py);
    } else {
        base = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    }
    auto options = juce::PopupMenu::Options()
                       .withTargetComponent(component)
                       .withTargetScreenArea({base.x + static_cast<int>(s * static_cast<float>(dx) + 0.5f),
                                              base.y + static_cast<int>(s * static_cast<float>(dy) + 0.5f), 80, 1});
    if (maxColumns > 0) options = options.withMaximumNumColumns(maxColumns);
    if (minWidth > 0) options = options.withMinimumWidth(minWidth);
    lua_pushvalue(L, 2);
    // JUCE owns the callback once showMenuAsync receives it and deletes it after the menu closes.
    // Its share of the look keeps the pointer given to the menu valid after this function returns.
    auto* callback = new ContextMenuCallback(component, L, lua_gettop(L), look);
    // The callback holds its own registry reference by now, so the stack copy is no longer needed.
    lua_pop(L, 1);
    menu.showMenuAsync(options, callback);
    lua_pushinteger(L, 0);
    return 1;
}

}  // namespace

void AddContextMenuFunctions(lua_State* L) {
    // The library table must be on top of the stack; once the function is pushed, that table is at
    // -2. lua_setfield pops the function, so the stack ends as it began.
    lua_pushcfunction(L, ProtectedCFunction<ShowContextMenu>);
    lua_setfield(L, -2, "showContextMenu");
}

}  // namespace qvn::ui
