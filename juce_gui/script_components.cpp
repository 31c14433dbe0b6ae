/*
 * Gives Lua scripts handles on JUCE components, with calls to place, stack, re-parent and
 * photograph them, and a scrolling viewport with thin rounded thumbs. A script object is a
 * userdata block that holds a shared pointer; a method call checks the block's metatable, takes
 * the component out and works on it directly. Metatables are found by name, so a class must be
 * registered before its first object is pushed. A viewport owns at most one Lua component: content
 * set as a Lua component is deleted with it or on replacement, while content given through
 * SetParent is just shown. Collection of a script object gives up its share of the component.
 */
#include "juce_gui/script_components.h"

#include <algorithm>
#include <new>
#include <utility>

#include "juce_gui/font_bitmap_objects.h"
#include "juce_gui/lua_component.h"
#include "juce_gui/platform_gui.h"
#include "juce_gui/script_colour.h"
#include "juce_gui/script_owned.h"
#include "juce_gui/widgets/tree_view.h"

namespace qvn {

// ---- scroll-bar look ---------------------------------------------------------------------------

ScrollBarLook::Thumb ScrollBarLook::ThumbShape(int x, int y, int width, int height, bool vertical, int thumbStart,
                                               int thumbSize) {
    // The thumb is inset by 2.5 pixels on each side, and max keeps a very short one from getting a
    // negative size. With x 0, width 10, thumbStart 20 and thumbSize 30 the area is 2.5, 22.5, 5 x
    // 25 and the radius 2.5, half the thumb's width, so its ends are full half circles.
    if (vertical)
        return {{static_cast<float>(x) + 2.5f, static_cast<float>(thumbStart) + 2.5f,
                 static_cast<float>(std::max(width - 5, 0)), static_cast<float>(std::max(thumbSize - 5, 0))},
                static_cast<float>(width) * 0.25f};
    return {{static_cast<float>(thumbStart) + 2.5f, static_cast<float>(y) + 2.5f,
             static_cast<float>(std::max(thumbSize - 5, 0)), static_cast<float>(std::max(height - 5, 0))},
            static_cast<float>(height) * 0.25f};
}

void ScrollBarLook::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                  bool vertical, int thumbStart, int thumbSize, bool, bool) {
    juce::Colour colour;
    // The source is read afresh at every paint, so the owner changes the colour by writing its own
    // variable and repainting; that variable must live as long as the pointer is set.
    if (thumbColourSource) colour = juce::Colour(*thumbColourSource);
    else if (fixedThumbColour != 0) colour = juce::Colour(fixedThumbColour);
    else colour = bar.findColour(juce::ScrollBar::thumbColourId);
    const Thumb t = ThumbShape(x, y, width, height, vertical, thumbStart, thumbSize);
    g.setColour(colour);
    g.fillRoundedRectangle(t.area, t.radius);
}

// ---- viewport ------------------------------------------------------------------------------------

CustomViewport::CustomViewport() : juce::Viewport(juce::String()) {
    // The bars just borrow look_, which is a member here, while the bars belong to the base class
    // and outlive it. The destructor therefore has to take it back.
    getVerticalScrollBar().setLookAndFeel(&look_);
    getHorizontalScrollBar().setLookAndFeel(&look_);
    setScrollBarThickness(10);
    for (juce::ScrollBar* bar : {&getVerticalScrollBar(), &getHorizontalScrollBar()}) {
        // These constants are ARGB, unlike the RGBA numbers that scripts pass to SetThumbColor and
        // SetBackgroundColor.
        bar->setColour(juce::ScrollBar::backgroundColourId, juce::Colour(0xFF2D2D2Du));
        bar->setColour(juce::ScrollBar::thumbColourId, juce::Colour(0xFF1F4B6Au));
    }
    // The toolkit's content holder is the viewport's first child.
    holder_ = getChildComponent(0);
    if (holder_) holder_->addComponentListener(&watch_);
}

// Members die before the base class, which still holds the bars and the content holder. Both must
// have let go of look_ and watch_ by then, or the base destructor would reach freed objects.
CustomViewport::~CustomViewport() {
    deleteOwnedContent();
    if (holder_) holder_->removeComponentListener(&watch_);
    getVerticalScrollBar().setLookAndFeel(nullptr);
    getHorizontalScrollBar().setLookAndFeel(nullptr);
}

void CustomViewport::setScrollBarsCanOverlapContent(bool overlap) {
    overlap_ = overlap;
    // A full layout is needed in both directions: with the flag cleared, the base class takes the
    // room for the visible bars off the content area again.
    resized();
}

// The toolkit lays out the content area without the visible bars at every
// change of size, content or bars; with overlap it is widened again each time.
void CustomViewport::keepFullContentArea() {
    // Setting the bounds notifies watch_, which calls this method again; the comparison then finds
    // them equal and ends the recursion.
    if (overlap_ && holder_ && holder_->getBounds() != getLocalBounds()) holder_->setBounds(getLocalBounds());
}

void CustomViewport::HolderWatch::componentMovedOrResized(juce::Component&, bool, bool) {
    viewport.keepFullContentArea();
}

void CustomViewport::resized() {
    // The base layout must come first, since it is what narrows the content area.
    juce::Viewport::resized();
    keepFullContentArea();
}

void CustomViewport::visibleAreaChanged(const juce::Rectangle<int>&) { keepFullContentArea(); }

// owned_ is emptied before the deletion, so a call that comes back in meanwhile finds nothing to
// delete a second time. The viewport lets go of the component first, and foreign content on show
// is left alone.
void CustomViewport::deleteOwnedContent() {
    LuaComponent* owned = std::exchange(owned_, nullptr);
    if (!owned) return;
    if (getViewedComponent() == owned) setViewedComponent(nullptr, false);
    delete owned;
}

void CustomViewport::show(juce::Component* content) {
    // The false keeps deletion out of the base class: owned_ alone decides what is deleted.
    // content must not be null, as it is used on the next line; both callers see to that.
    setViewedComponent(content, false);
    content->setVisible(true);
    setViewPosition(0, 0);
}

void CustomViewport::setLuaComponentContents(LuaComponent* content) {
    // The same component again stays (deleting it first would leave the
    // viewport showing a freed component).
    if (content && content == owned_) {
        setViewPosition(0, 0);
        return;
    }
    deleteOwnedContent();
    // Null while foreign content is on show changes nothing, because owned_ is null then and the
    // deletion above has no work.
    if (!content) return;
    show(content);
    owned_ = content;
}

void CustomViewport::setForeignContent(juce::Component* content) {
    if (content == owned_) owned_ = nullptr;  // handed over: shown on, no longer owned
    // This has to follow the hand-over above: with owned_ still set, the component about to be
    // shown would be deleted here.
    deleteOwnedContent();
    show(content);
}

// ---- script objects ------------------------------------------------------------------------------

namespace {

using Holder = std::shared_ptr<juce::Component>;
constexpr const char* kComponentMark = "__qvnComponent";
constexpr const char* kViewportMetatable = "platformGUI.Viewport";

int Collect(lua_State* L) {
    auto* holder = static_cast<Holder*>(lua_touserdata(L, 1));
    if (!holder) return 0;
    // Lua frees the block as raw memory and runs no C++ destructor, so the share is moved out and
    // the emptied pointer is destroyed by hand.
    Holder component = std::move(*holder);
    holder->~Holder();
    bool defer = false;
    if (auto* tree = dynamic_cast<TreeView*>(component.get())) {
        // The callback lives in this state: let go of it while the state does.
        tree->releaseCallback();
        // Collected from inside its own event: deleted once the event is over.
        defer = tree->inEvent();
    }
    // Components belong to the message thread.
    if (component && (defer || !juce::MessageManager::existsAndIsCurrentThread()))
        juce::MessageManager::callAsync([component]() mutable { component.reset(); });
    return 0;
}

// Raises a Lua error for anything that is not a number or a numeric string. Fractions are cut
// towards zero: 3.9 gives 3 and -3.9 gives -3.
int Int(lua_State* L, int index) { return static_cast<int>(luaL_checknumber(L, index)); }

// A script-supplied reference to a Lua component: only a component that is
// alive now is taken (a stale or made-up address raises a Lua error).
LuaComponent* LiveReference(lua_State* L, int index, const char* method) {
    void* p = lua_touserdata(L, index);
    // Null stands for no reference and is left to the caller; values that are not userdata end
    // here as well.
    if (!p) return nullptr;
    if (!LuaComponent::isLive(p)) luaL_error(L, "%s: the reference does not name a live component", method);
    return static_cast<LuaComponent*>(p);
}

void RemoveFromParent(juce::Component& c) {
    if (juce::Component* parent = c.getParentComponent()) parent->removeChildComponent(&c);
}

void AddInFront(lua_State* L, juce::Component& parent, juce::Component& child) {
    // A component cannot contain itself or one of its ancestors.
    if (&parent == &child || child.isParentOf(&parent)) luaL_error(L, "SetParent: a component cannot contain itself");
    // Index -1 is the front of the stacking order. The child leaves its former parent by this
    // call, and its visibility is not changed.
    parent.addChildComponent(child, -1);
}

int SetVisible(lua_State* L) {
    // Lua's truth rules hold: nil or a missing argument hides the component, while the number 0
    // shows it.
    CheckComponentObject(L, 1).setVisible(lua_toboolean(L, 2) != 0);
    return 0;
}
int SetBounds(lua_State* L) {
    CheckComponentObject(L, 1).setBounds(Int(L, 2), Int(L, 3), Int(L, 4), Int(L, 5));
    return 0;
}
int SetTopLeftPosition(lua_State* L) {
    CheckComponentObject(L, 1).setTopLeftPosition(Int(L, 2), Int(L, 3));
    return 0;
}
int SetSize(lua_State* L) {
    CheckComponentObject(L, 1).setSize(Int(L, 2), Int(L, 3));
    return 0;
}
int GetX(lua_State* L) {
    lua_pushinteger(L, CheckComponentObject(L, 1).getX());
    return 1;
}
int GetY(lua_State* L) {
    lua_pushinteger(L, CheckComponentObject(L, 1).getY());
    return 1;
}
int GetWidth(lua_State* L) {
    lua_pushinteger(L, CheckComponentObject(L, 1).getWidth());
    return 1;
}
int GetHeight(lua_State* L) {
    lua_pushinteger(L, CheckComponentObject(L, 1).getHeight());
    return 1;
}
int OrderFront(lua_State* L) {
    CheckComponentObject(L, 1).toFront(false);
    return 0;
}
int CreateComponentSnapshot(lua_State* L) {
    juce::Component& c = CheckComponentObject(L, 1);
    const juce::Image image = c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
    PushBitmap(L, image);
    return 1;
}

int SetParent(lua_State* L) {
    juce::Component& c = CheckComponentObject(L, 1);
    // Detaching destroys nothing, as the script object keeps its share. In turn a JUCE parent does
    // not own its children, so a parent does not keep c alive once its last holder lets go.
    if (lua_isnoneornil(L, 2)) {
        RemoveFromParent(c);
        return 0;
    }
    juce::Component& parent = CheckComponentObject(L, 2);
    if (auto* viewport = dynamic_cast<CustomViewport*>(&parent)) {
        // This check must stand before the call below, which deletes the viewport's owned content
        // before it shows the new one.
        if (&c == viewport || c.isParentOf(viewport)) luaL_error(L, "SetParent: a component cannot contain itself");
        viewport->setForeignContent(&c);
    } else {
        AddInFront(L, parent, c);
    }
    return 0;
}

int SetParentUnsafe(lua_State* L) {
    juce::Component& c = CheckComponentObject(L, 1);
    // The parent is named by the address of a Lua component. A second argument of another type,
    // nil included, detaches the component, and so does a null address.
    LuaComponent* parent = lua_type(L, 2) == LUA_TLIGHTUSERDATA ? LiveReference(L, 2, "SetParentUnsafe") : nullptr;
    if (parent) AddInFront(L, *parent, c);
    else RemoveFromParent(c);
    return 0;
}

// This list goes into the metatable of each component class and into the class tables, so a method
// added here reaches viewports too. The null pair ends it for luaL_register.
const luaL_Reg kComponentMethods[] = {
    {"SetVisible", ProtectedCFunction<SetVisible>},
    {"SetBounds", ProtectedCFunction<SetBounds>},
    {"SetTopLeftPosition", ProtectedCFunction<SetTopLeftPosition>},
    {"SetSize", ProtectedCFunction<SetSize>},
    {"GetX", ProtectedCFunction<GetX>},
    {"GetY", ProtectedCFunction<GetY>},
    {"GetWidth", ProtectedCFunction<GetWidth>},
    {"GetHeight", ProtectedCFunction<GetHeight>},
    {"OrderFront", ProtectedCFunction<OrderFront>},
    {"CreateComponentSnapshot", ProtectedCFunction<CreateComponentSnapshot>},
    {"SetParent", ProtectedCFunction<SetParent>},
    {"SetParentUnsafe", ProtectedCFunction<SetParentUnsafe>},
    {nullptr, nullptr},
};

// ---- Viewport --------------------------------------------------------------------------------------

CustomViewport& View(lua_State* L) { return CheckComponentObjectOf<CustomViewport>(L, 1, kViewportMetatable); }

int NewViewport(lua_State* L) {
    PushComponentObject(L, kViewportMetatable, MakeScriptOwned<CustomViewport>());
    return 1;
}

int SetScrollBarsShown(lua_State* L) {
    CustomViewport& v = View(L);
    const bool vertical = lua_toboolean(L, 2) != 0, horizontal = lua_toboolean(L, 3) != 0;
    // The last two flags allow scrolling without a visible bar. An axis that is switched on can
    // thus be scrolled by the wheel even while its bar is hidden, and one that is switched off
    // cannot.
    v.setScrollBarsShown(vertical, horizontal, vertical, horizontal);
    return 0;
}
int SetContentPosition(lua_State* L) {
    View(L).setViewPosition(Int(L, 2), Int(L, 3));
    return 0;
}
int GetContentPosition(lua_State* L) {
    // This is the content point at the view's top left, after JUCE has limited it: for content 100
    // wide in a view 60 wide, setting x to 70 reads back as 40.
    const juce::Point<int> p = View(L).getViewPosition();
    lua_pushinteger(L, p.x);
    lua_pushinteger(L, p.y);
    return 2;
}
int SetSingleStepSizes(lua_State* L) {
    View(L).setSingleStepSizes(Int(L, 2), Int(L, 3));
    return 0;
}
int SetScrollBarThickness(lua_State* L) {
    View(L).setScrollBarThickness(Int(L, 2));
    return 0;
}
void SetBarColour(lua_State* L, int id) {
    CustomViewport& v = View(L);
    const juce::Colour c = ColourFromScriptNumber(luaL_checknumber(L, 2));
    v.getVerticalScrollBar().setColour(id, c);
    v.getHorizontalScrollBar().setColour(id, c);
}
int SetThumbColor(lua_State* L) {
    SetBarColour(L, juce::ScrollBar::thumbColourId);
    return 0;
}
int SetBackgroundColor(lua_State* L) {
    SetBarColour(L, juce::ScrollBar::backgroundColourId);
    return 0;
}
int SetScrollBarAutoHide(lua_State* L) {
    CustomViewport& v = View(L);
    const bool hide = lua_toboolean(L, 2) != 0;
    v.getVerticalScrollBar().setAutoHide(hide);
    v.getHorizontalScrollBar().setAutoHide(hide);
    return 0;
}
int SetScrollBarsCanOverlapContent(lua_State* L) {
    View(L).setScrollBarsCanOverlapContent(lua_toboolean(L, 2) != 0);
    return 0;
}
int SetLuaComponentContents(lua_State* L) {
    CustomViewport& v = View(L);
    // Nil and other types are ignored and leave the content as it is; a null light userdata goes
    // on and deletes the owned content.
    if (lua_type(L, 2) != LUA_TLIGHTUSERDATA) return 0;
    LuaComponent* content = LiveReference(L, 2, "SetLuaComponentContents");
    // The state's main component belongs to the editor: the viewport must
    // never delete it.
    if (content && content == getMainLuaComponent(L, false))
        luaL_error(L, "SetLuaComponentContents: the main component cannot be owned by a viewport");
    if (content && (content == static_cast<juce::Component*>(&v) || content->isParentOf(&v)))
        luaL_error(L, "SetLuaComponentContents: a component cannot contain itself");
    // From here on the viewport deletes the component, so the checks above have to come before
    // this call.
    v.setLuaComponentContents(content);
    return 0;
}

const luaL_Reg kViewportMethods[] = {
    {"SetScrollBarsShown", ProtectedCFunction<SetScrollBarsShown>},
    {"SetContentPosition", ProtectedCFunction<SetContentPosition>},
    {"GetContentPosition", ProtectedCFunction<GetContentPosition>},
    {"SetSingleStepSizes", ProtectedCFunction<SetSingleStepSizes>},
    {"SetScrollBarThickness", ProtectedCFunction<SetScrollBarThickness>},
    {"SetThumbColor", ProtectedCFunction<SetThumbColor>},
    {"SetBackgroundColor", ProtectedCFunction<SetBackgroundColor>},
    {"SetScrollBarAutoHide", ProtectedCFunction<SetScrollBarAutoHide>},
    {"SetScrollBarsCanOverlapContent", ProtectedCFunction<SetScrollBarsCanOverlapContent>},
    {"SetLuaComponentContents", ProtectedCFunction<SetLuaComponentContents>},
    {nullptr, nullptr},
};

}  // namespace

// ---- class machinery --------------------------------------------------------------------------------

void RegisterObjectMetatable(lua_State* L, const char* name, std::initializer_list<const luaL_Reg*> methods,
                             lua_CFunction gc, const char* mark) {
    const int top = lua_gettop(L);
    // A name that is already registered gives back its existing table, whose fields are then
    // overwritten. Where two lists share a method name, the later list wins.
    luaL_newmetatable(L, name);
    lua_newtable(L);
    for (const luaL_Reg* list : methods)
        if (list) luaL_register(L, nullptr, list);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, gc);
    lua_setfield(L, -2, "__gc");
    if (mark) {
        lua_pushboolean(L, 1);
        lua_setfield(L, -2, mark);
    }
    lua_settop(L, top);
}

// Objects of such a class must be blocks made by PushComponentObject, because Collect and
// ToComponentObject cast them to Holder without a further test.
void RegisterComponentClass(lua_State* L, const char* metatable, const luaL_Reg* methods) {
    RegisterObjectMetatable(L, metatable, {kComponentMethods, methods}, Collect, kComponentMark);
}

void PushComponentObject(lua_State* L, const char* metatable, std::shared_ptr<juce::Component> component) {
    void* memory = lua_newuserdata(L, sizeof(Holder));
    // The pointer is built before the metatable is attached, so the collector cannot meet an
    // unbuilt block. An unregistered name would yield nil here, and the object would have neither
    // methods nor a __gc.
    auto* holder = new (memory) Holder(std::move(component));
    (void)holder;
    luaL_getmetatable(L, metatable);
    lua_setmetatable(L, -2);
}

juce::Component* ToComponentObject(lua_State* L, int index) {
    // Light userdata fails the type test. When there is no metatable nothing has been pushed, so
    // this return leaves the stack balanced; past it, the table and the mark are popped together.
    if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
    lua_getfield(L, -1, kComponentMark);
    const bool isComponent = lua_toboolean(L, -1) != 0;
    lua_pop(L, 2);
    if (!isComponent) return nullptr;
    auto* holder = static_cast<Holder*>(lua_touserdata(L, index));
    return holder ? holder->get() : nullptr;
}

juce::Component& CheckComponentObject(lua_State* L, int index) {
    juce::Component* c = ToComponentObject(L, index);
    if (!c) luaL_typerror(L, index, "Component");
    return *c;
}

void PushClassTable(lua_State* L, lua_CFunction construct, std::initializer_list<const luaL_Reg*> methods) {
    lua_newtable(L);
    for (const luaL_Reg* list : methods)
        if (list) luaL_register(L, nullptr, list);
    // The class table stays on the stack either way, for the caller to store.
    if (!construct) return;
    lua_newtable(L);
    lua_pushcfunction(L, construct);
    lua_setfield(L, -2, "__call");
    lua_setmetatable(L, -2);
}

void RegisterLuaPlatformGUIExtensions(lua_State* L, const char* moduleName) {
    const int top = lua_gettop(L);
    // The flag is a global of the state, so a new state registers again.
    lua_getglobal(L, "__lua_platform_gui_extensions_initialized");
    const bool done = lua_toboolean(L, -1) != 0;
    lua_settop(L, top);
    if (done) return;
    lua_pushboolean(L, 1);
    lua_setglobal(L, "__lua_platform_gui_extensions_initialized");

    lua_getglobal(L, moduleName);
    // A module table made elsewhere is kept and added to; a value that is not a table is replaced.
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, moduleName);
    }
    const int module = lua_gettop(L);

    // Component: its methods, no constructor.
    PushClassTable(L, nullptr, {kComponentMethods});
    lua_setfield(L, module, "Component");

    // Viewport: the methods of both, called to construct.
    RegisterComponentClass(L, kViewportMetatable, kViewportMethods);
    PushClassTable(L, ProtectedCFunction<NewViewport>, {kComponentMethods, kViewportMethods});
    lua_setfield(L, module, "Viewport");

    TreeView::AddLuaBinding(L, moduleName);
    lua_settop(L, top);
}

}  // namespace qvn
