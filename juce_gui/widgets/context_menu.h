#pragma once
// Context menus that scripts open with platformGUI.showContextMenu: the
// menu's look, its custom rows (headers, separators, spacers), the builder
// that turns an item table into a JUCE menu, and the callback that hands the
// choice back to the script once the menu has closed.
#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "lua/lua_state.h"

namespace qvn {
class LuaComponent;
}

namespace qvn::ui {

class ContextMenuLook : public juce::LookAndFeel_V4 {
public:
    ContextMenuLook();
    ~ContextMenuLook() override = default;

    void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override { return font; }
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                   int& idealWidth, int& idealHeight) override;
    int getMenuWindowFlags() override { return hasShadow ? juce::ComponentPeer::windowHasDropShadow : 0; }
    bool shouldPopupMenuScaleWithTargetComponent(const juce::PopupMenu::Options&) override { return true; }

    juce::Font font;
    juce::Colour backgroundColour{0x00000000};
    juce::Colour borderColour{0xFF808080};
    float radius = 5.0f;
    bool hasShadow = true;
    int minWidth = 0;
};

class CustomHeaderItemComponent : public juce::PopupMenu::CustomComponent {
public:
    explicit CustomHeaderItemComponent(const juce::String& text);
    void paint(juce::Graphics& g) override;
    void getIdealSize(int& idealWidth, int& idealHeight) override;
};

class CustomSeparatorItemComponent : public juce::PopupMenu::CustomComponent {
public:
    explicit CustomSeparatorItemComponent(int h) : juce::PopupMenu::CustomComponent(false), height(h) {}
    void paint(juce::Graphics& g) override;
    void getIdealSize(int& idealWidth, int& idealHeight) override {
        idealWidth = 3;
        idealHeight = height;
    }
    int height;
};

class CustomSpacerItemComponent : public juce::PopupMenu::CustomComponent {
public:
    explicit CustomSpacerItemComponent(int h) : juce::PopupMenu::CustomComponent(false), spaceHeight(h) {}
    void getIdealSize(int& idealWidth, int& idealHeight) override {
        idealWidth = 3;
        idealHeight = spaceHeight;
    }
    int spaceHeight;
};

void addSeparatorItem(juce::PopupMenu& menu, int height);
void addSpacerItem(juce::PopupMenu& menu, int height);
void addColouredSubMenu(juce::PopupMenu& menu, const juce::String& text, const juce::PopupMenu& subMenu, bool enabled,
                        bool ticked, juce::Colour colour);
void addColouredSubMenu(juce::PopupMenu& menu, const juce::String& text, const juce::PopupMenu& subMenu, int itemId,
                        bool enabled, bool ticked, juce::Colour colour);

// Fills menu from the item table at index `items` of L. Bad entries throw
// std::runtime_error with the message for the script. nextItem numbers the choosable
// entries of the whole tree, contents of a submenu before the submenu.
void buildContextMenuItems(lua_State* L, juce::PopupMenu& menu, int items, int& nextItem, juce::Colour textColour,
                           juce::Colour disabledColour, juce::Colour tickedColour, bool disabledItemClickable);

// A maximum height for the item area of a menu and of its submenus, which
// JUCE's menus do not offer: the entries are broken into columns as JUCE
// breaks them for a screen of that height (the first column count, up to
// maxColumns or else 7, whose tallest column is lower than maxHeight).
void breakIntoColumns(juce::PopupMenu& menu, ContextMenuLook& look, int maxHeight, int maxColumns);

float approximateScaleFactor(const juce::Component* component);

// Calls the script's function with the menu's result, once, under the
// component's lock. The component is watched: when it is gone by the time
// the menu closes, the script is not called.
class ContextMenuCallback : public juce::ModalComponentManager::Callback {
public:
    ContextMenuCallback(LuaComponent* component, lua_State* L, int callbackIndex,
                        std::shared_ptr<ContextMenuLook> look);
    ~ContextMenuCallback() override;
    void modalStateFinished(int result) override;

private:
    void release();

    juce::Component::SafePointer<juce::Component> component_;
    lua_State* L_;
    MutexHandle lock_;
    int callbackRef_ = LUA_NOREF;
    bool callbackIsFunction_ = false;
    std::shared_ptr<ContextMenuLook> look_;
};

// Adds showContextMenu to the library table at the top of L's stack.
void AddContextMenuFunctions(lua_State* L);

}  // namespace qvn::ui
