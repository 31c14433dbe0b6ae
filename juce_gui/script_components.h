#pragma once
// Real toolkit components that scripts place, show, stack, re-parent,
// photograph and scroll: the Lua classes `Component` (a handle on any such
// component) and `Viewport` (a scrollable view that can own a Lua component
// as its content), registered in the "platformGUI" table, and the thin
// rounded scroll-bar thumbs that the viewport and the tree view draw.
//
// Script objects of these classes are full userdata holding a shared pointer
// to the component; the garbage collector lets go of it, and the component is
// destroyed on the message thread when its last holder lets go.
#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <initializer_list>
#include <memory>

namespace qvn {

class LuaComponent;

// Thumbs only (no track, no buttons, no outline), filled as one rounded
// rectangle. The colour comes from the owner's colour when a source is set,
// else from the fixed colour when not 0, else from the bar's thumb colour.
class ScrollBarLook : public juce::LookAndFeel_V4 {
public:
    void drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height, bool vertical,
                       int thumbStart, int thumbSize, bool mouseOver, bool mouseDown) override;

    // The rounded rectangle of a thumb and its corner radius.
    struct Thumb {
        juce::Rectangle<float> area;
        float radius;
    };
    static Thumb ThumbShape(int x, int y, int width, int height, bool vertical, int thumbStart, int thumbSize);

    uint32_t fixedThumbColour = 0;               // ARGB; 0: not set
    const uint32_t* thumbColourSource = nullptr;  // ARGB held by the owner; null: not set
};

// The object behind a script `Viewport`.
class CustomViewport : public juce::Viewport {
public:
    CustomViewport();
    ~CustomViewport() override;

    // With overlap the content area keeps the full size whatever bars show;
    // which bars show is decided as without.
    void setScrollBarsCanOverlapContent(bool overlap);
    bool scrollBarsCanOverlapContent() const { return overlap_; }

    // Deletes the content this viewport owns; then shows `content` (owned
    // from now on) at view position 0, 0. Null: only the deletion.
    void setLuaComponentContents(LuaComponent* content);
    // Deletes owned content; then shows `content` without owning it.
    void setForeignContent(juce::Component* content);
    LuaComponent* ownedContent() const { return owned_; }

    ScrollBarLook& look() { return look_; }

    void resized() override;
    void visibleAreaChanged(const juce::Rectangle<int>& area) override;

private:
    // Puts the toolkit's content holder back to the full area whenever its
    // layout shrinks it, while the overlap flag is set.
    struct HolderWatch : juce::ComponentListener {
        explicit HolderWatch(CustomViewport& v) : viewport(v) {}
        void componentMovedOrResized(juce::Component& c, bool, bool) override;
        CustomViewport& viewport;
    };
    void keepFullContentArea();
    void deleteOwnedContent();
    void show(juce::Component* content);

    bool overlap_ = false;
    ScrollBarLook look_;
    LuaComponent* owned_ = nullptr;
    juce::Component* holder_ = nullptr;  // the toolkit's content holder (first child)
    HolderWatch watch_{*this};
};

// ---- the script classes ------------------------------------------------------------------------

// Registers a component class: metatable `metatable` (in the registry) whose
// methods are those of `Component` plus `methods`; objects of every such
// class are accepted wherever a `Component` is expected.
void RegisterComponentClass(lua_State* L, const char* metatable, const luaL_Reg* methods);
// A new script object of that class holding a share of `component`.
void PushComponentObject(lua_State* L, const char* metatable, std::shared_ptr<juce::Component> component);
// The component of a script object of any component class; null otherwise.
juce::Component* ToComponentObject(lua_State* L, int index);
// The same, raising the Lua argument error when it is not one.
juce::Component& CheckComponentObject(lua_State* L, int index);
// The object at `index` as the class of `metatable` (Lua error otherwise).
template <class T>
T& CheckComponentObjectOf(lua_State* L, int index, const char* metatable) {
    void* p = luaL_checkudata(L, index, metatable);
    auto* holder = static_cast<std::shared_ptr<juce::Component>*>(p);
    auto* object = holder && *holder ? dynamic_cast<T*>(holder->get()) : nullptr;
    if (!object) luaL_argerror(L, index, "released object");
    return *object;
}

// Registers the metatable `name` of script objects (nothing pushed):
// __index is a table of the given methods, __gc is `gc`, and the field `mark`
// (when given) is true so that a family of classes can be recognised.
void RegisterObjectMetatable(lua_State* L, const char* name, std::initializer_list<const luaL_Reg*> methods,
                             lua_CFunction gc, const char* mark);

// Pushes a class table of the script classes: the given methods, and, with
// `construct`, a metatable whose __call builds an object (the class table is
// the first argument then).
void PushClassTable(lua_State* L, lua_CFunction construct, std::initializer_list<const luaL_Reg*> methods);

// `Component` and `Viewport` (and the tree view classes) in the global table
// `moduleName`; once per Lua state.
void RegisterLuaPlatformGUIExtensions(lua_State* L, const char* moduleName);

}  // namespace qvn
