/*
 * Builds the two desktop bubbles scripts can open, a text display and an editable field, and binds
 * them to Lua. A create function reads the option table, makes the widget inside a scaling
 * wrapper, shows it beside a point of the component and returns a userdata that shares ownership
 * of the window. Field events go through sendEvent, which calls the script's function with the
 * event name while the Lua lock is held. Closing takes the window off the desktop, and collecting
 * the userdata releases it on the message thread. The callback reference is therefore dropped
 * separately, at a moment when the Lua lock is held.
 */
#include "juce_gui/widgets/popup_value.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "juce_gui/lua_component.h"
#include "juce_gui/platform_gui.h"
#include "juce_gui/script_owned.h"
#include "juce_gui/widgets/widget_support.h"

namespace qvn::ui {

// Height before scaling. The arrow tip at y 12.5 in BubbleOutline is half of it, so the two must
// change together.
constexpr int kBubbleHeight = 25;

// The left 8 units are left to the arrow and the body is inset by the border on the other sides,
// so the stroke is not cut off at the widget's edge. With width 65 and border 1 the body runs from
// x 8 to 64 and from y 1 to 24.
juce::Path BubbleOutline(const PopupValueStyle& style, int w) {
    const float b = style.borderWidth;
    const auto fw = static_cast<float>(w);
    juce::Path p;
    p.addBubble({8.0f, b, fw - 8.0f - b, kBubbleHeight - 2.0f * b}, {0.0f, 0.0f, fw, float(kBubbleHeight)},
                {0.0f, 12.5f}, style.cornerRadius, 5.0f);
    return p;
}

namespace {
void PaintBubble(juce::Graphics& g, const PopupValueStyle& style, const juce::Path& bubble) {
    g.setColour(style.backgroundColour);
    g.fillPath(bubble);
    g.setColour(style.borderColour);
    g.strokePath(bubble, juce::PathStrokeType(style.borderWidth));
}
}  // namespace

// Without a message manager there is no queue to post to, so the reference is dropped right here.
// Otherwise the closure takes over the caller's reference and drops it when the message runs.
void DestroyOnMessageThread(std::shared_ptr<juce::Component> window) {
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread()) {
        window.reset();
        return;
    }
    juce::MessageManager::callAsync([w = std::move(window)]() mutable { w.reset(); });
}

// ---- popup value -----------------------------------------------------------------------------

PopupValue::PopupValue(const PopupValueStyle& style) : style_(style) {
    setSize(style_.width, kBubbleHeight);
    bubble_ = BubbleOutline(style_, style_.width);
    const float b = style_.borderWidth;
    textArea_ = {8.0f, b + 0.2f, float(style_.width) - 8.0f - b, kBubbleHeight - 2.0f * b};
}

void PopupValue::paint(juce::Graphics& g) {
    PaintBubble(g, style_, bubble_);
    g.setColour(style_.textColour);
    g.setFont(style_.font);
    // The last argument lets JUCE shorten text that is too wide with an ellipsis.
    g.drawText(juce::String::fromUTF8(text_.data(), static_cast<int>(text_.size())), textArea_,
               juce::Justification::centred, true);
}

void PopupValue::setText(const std::string& text) {
    text_ = text;
    repaint();
}

// ---- popup value editor ----------------------------------------------------------------------

PopupValueEditor::PopupValueEditor(const PopupValueStyle& style, juce::Colour caret, juce::Colour highlight)
    : style_(style) {
    const int w = style_.width;
    setSize(w, kBubbleHeight);
    field_.addListener(this);
    field_.setMultiLine(false);
    field_.setReturnKeyStartsNewLine(false);
    // Return and Escape are still reported to the listener, but they stop at the field and do not
    // travel on to parent components.
    field_.setEscapeAndReturnKeysConsumed(true);
    field_.setScrollbarsShown(false);
    field_.setSelectAllWhenFocused(true);
    // The field's own background and outlines are transparent so that the bubble drawn by paint
    // shows through behind the text.
    field_.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    field_.setColour(juce::TextEditor::outlineColourId, juce::Colour(0x00000000));
    field_.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(0x00000000));
    field_.setColour(juce::TextEditor::textColourId, style_.textColour);
    field_.setColour(juce::CaretComponent::caretColourId, caret);
    field_.setColour(juce::TextEditor::highlightColourId, highlight);
    const int inner = static_cast<int>(style_.borderWidth);
    field_.setBorder(juce::BorderSize<int>(inner));
    field_.setFont(style_.font);
    addAndMakeVisible(field_);
    bubble_ = BubbleOutline(style_, w);
    const float b = style_.borderWidth;
    // Rounded outwards so that a fractional border does not shrink the field: with width 65 and
    // border 1.5 the edges are left 8, top 1, right 64 and bottom 24.
    field_.setBounds(juce::Rectangle<int>::leftTopRightBottom(8, static_cast<int>(std::floor(b)),
                                                              static_cast<int>(std::ceil(float(w) - b)),
                                                              static_cast<int>(std::ceil(kBubbleHeight - b))));
}

// lock_ and component_ are declared after field_ and so are destroyed before it. The field must
// have stopped reporting by then, since sendEvent uses both. The registry reference is not touched
// here, because dropping it needs the Lua lock.
PopupValueEditor::~PopupValueEditor() { field_.removeListener(this); }

void PopupValueEditor::paint(juce::Graphics& g) { PaintBubble(g, style_, bubble_); }

// Any earlier reference is released first, while L_ still names the state it belongs to. The value
// is copied before luaL_ref pops it, so the caller's stack stays as it was. A nil value is
// accepted: it yields LUA_REFNIL, which sendEvent later finds not to be a function.
void PopupValueEditor::setCallback(lua_State* L, int index, LuaComponent* component) {
    releaseCallback();
    L_ = L;
    lua_pushvalue(L, index);
    callbackRef_ = luaL_ref(L, LUA_REGISTRYINDEX);
    component_ = component;
    lock_ = component ? component->luaLock() : nullptr;
}

void PopupValueEditor::releaseCallback() {
    if (L_ && callbackRef_ != LUA_NOREF && callbackRef_ != LUA_REFNIL) luaL_unref(L_, LUA_REGISTRYINDEX, callbackRef_);
    // Forgetting the number makes a second call harmless, as when Close is followed by collection.
    // Lua may hand a freed reference number to someone else, so it must not be released twice.
    callbackRef_ = LUA_NOREF;
}

void PopupValueEditor::sendEvent(const std::string& name) {
    if (callbackRef_ == LUA_NOREF || L_ == nullptr) return;
    // The message thread never waits for the Lua lock here: a script thread
    // that holds it may be waiting for the message thread. The event waits
    // for the next round instead.
    if (lock_ && !MutexTryLock(lock_)) {
        // The editor may be deleted before the message runs, in which case the event is dropped.
        // If the lock is still taken then, sendEvent posts itself again.
        juce::Component::SafePointer<PopupValueEditor> self(this);
        juce::MessageManager::callAsync([self, name] {
            if (self != nullptr) self->sendEvent(name);
        });
        return;
    }
    // Exceptions are stopped inside this block because the mutex is unlocked by hand after it.
    try {
        auto* component = dynamic_cast<LuaComponent*>(component_.getComponent());
        const int top = lua_gettop(L_);
        std::optional<CurrentComponentScope> scope;
        // The scope is entered only while the component still exists; the script's function is
        // called either way.
        if (component) scope.emplace(L_, component);
        // Tested again under the lock: a script thread may have released the callback between the
        // first test and the moment the lock was taken.
        if (callbackRef_ != LUA_NOREF) {
            lua_rawgeti(L_, LUA_REGISTRYINDEX, callbackRef_);
            if (lua_isfunction(L_, -1)) {
                lua_pushstring(L_, name.c_str());
                if (CallWithTraceback(L_, 1, 0) != 0) {
                    const char* m = lua_tostring(L_, -1);
                    std::fprintf(stderr, "Error in popup value editor callback:\n%s\n", m ? m : "unknown error");
                }
            }
        }
        scope.reset();
        // Drops whatever is left on the stack, be it an error message or a value that was not a
        // function, so repeated events cannot fill it.
        lua_settop(L_, top);
    } catch (...) {
        std::fprintf(stderr, "Error in popup value editor callback:\nunknown exception\n");
    }
    if (lock_) MutexUnlock(lock_);
}

// ---- Lua classes -----------------------------------------------------------------------------

namespace {

constexpr const char* kPopupValueMeta = "qvn.PopupValue";
constexpr const char* kPopupValueEditorMeta = "qvn.PopupValueEditor";

using ValueWindow = ScalerWrapper<PopupValue>;
using EditorWindow = ScalerWrapper<PopupValueEditor>;

// Content of the Lua userdata. Lua supplies raw memory, so Push constructs the holder in place and
// Gc has to destroy it by hand.
template <typename W>
struct Holder {
    std::shared_ptr<W> window;
};

// Returns the window behind argument 1 and raises a Lua error for a value of another type or an
// emptied holder. The reference stays good only as long as the holder keeps its window.
template <typename W>
W& Check(lua_State* L, const char* meta) {
    auto* h = static_cast<Holder<W>*>(luaL_checkudata(L, 1, meta));
    if (!h->window) luaL_error(L, "the widget was destroyed");
    return *h->window;
}

template <typename W>
int Gc(lua_State* L, const char* meta) {
    auto* h = static_cast<Holder<W>*>(luaL_checkudata(L, 1, meta));
    // Decided at compile time, since PopupValue has no releaseCallback and the call would not
    // compile for it.
    if constexpr (std::is_same_v<W, EditorWindow>) {
        // The collector runs under the Lua lock: the reference goes now,
        // the window later on the message thread.
        if (h->window) h->window->widget.releaseCallback();
    }
    DestroyOnMessageThread(std::move(h->window));
    h->~Holder<W>();
    return 0;
}

// The position is relative to the component and not yet scaled; Show turns it into screen
// coordinates.
struct Options {
    PopupValueStyle style;
    double x = 0, y = 0;
};

// Reads the common keys in the documented order.
Options ReadOptions(lua_State* L) {
    Options o;
    if (!lua_istable(L, 1)) throw std::runtime_error(std::string("attempt to index options (a ") +
                                                     luaL_typename(L, 1) + " value)");
    // Presence is tested before the other keys are read, so a missing position is the first thing
    // reported. The numbers themselves are converted at the end.
    lua_getfield(L, 1, "x");
    lua_getfield(L, 1, "y");
    const bool present = !lua_isnil(L, -2) && !lua_isnil(L, -1);
    lua_pop(L, 2);
    if (!present) throw std::runtime_error("x, y are required.");
    o.style.font = OptionFont(L, 1, "font");
    o.style.backgroundColour = OptionColour(L, 1, "backgroundColor", o.style.backgroundColour);
    o.style.textColour = OptionColour(L, 1, "textColor", o.style.textColour);
    o.style.borderColour = OptionColour(L, 1, "borderColor", o.style.borderColour);
    o.style.borderWidth = static_cast<float>(OptionNumber(L, 1, "borderWidth", 1.0));
    o.style.cornerRadius = static_cast<float>(OptionNumber(L, 1, "cornerRadius", 5.0));
    const auto t = static_cast<float>(OptionNumber(L, 1, "textWidth", 0.0));
    const auto w = static_cast<float>(OptionNumber(L, 1, "width", t == 0.0f ? 65.0 : 0.0));
    // The larger of textWidth + 18 and width wins, cut to whole units. No widths give 65;
    // textWidth 40 alone gives 58; textWidth 100 with width 80 gives 118; width 10 alone gives 18.
    o.style.width = t + 18.0f > static_cast<float>(static_cast<int>(w)) ? static_cast<int>(t + 18.0f)
                                                                        : static_cast<int>(w);
    // Fractions are cut off before scaling, so 12.9 counts as 12.
    o.x = static_cast<int>(static_cast<float>(OptionNumber(L, 1, "x", 0)));
    o.y = static_cast<int>(static_cast<float>(OptionNumber(L, 1, "y", 0)));
    return o;
}

LuaComponent& Component(lua_State* L) {
    LuaComponent* c = getCurrentLuaComponent(L, false);
    if (!c) throw std::runtime_error("No GUI is associated to this Lua state.");
    return *c;
}

// Scales, places and shows the window with its arrow tip on (x, y).
template <typename W>
void Show(W& window, LuaComponent& component, const Options& o) {
    // The window gets the scaled size while the widget keeps its own size and is enlarged by a
    // transform. With width 65 and scale 1.5 the window is 97 by 37.
    const float s = component.scale();
    auto& widget = window.widget;
    window.setSize(static_cast<int>(float(widget.getWidth()) * s), static_cast<int>(float(kBubbleHeight) * s));
    widget.setTopLeftPosition(0, 0);
    widget.setTransform(juce::AffineTransform::scale(s));
    window.addAndMakeVisible(widget);
    const juce::Point<int> origin = component.getScreenPosition();
    const double h = window.getHeight();
    // Half the window height is taken off so that the arrow tip, not the top edge, meets y. For
    // (100, 40) at scale 1.5 and height 37, the window goes 150 right and 41 down from the
    // component's origin.
    window.setTopLeftPosition(origin.x + static_cast<int>(o.x * s),
                              origin.y + static_cast<int>(h * -0.5 + o.y * static_cast<double>(s)));
    // The area around the arrow and the rounded corners is never painted, so the window has to be
    // transparent there.
    window.setOpaque(false);
    window.addToDesktop(juce::ComponentPeer::windowIsTemporary, nullptr);
    window.setVisible(true);
    window.setAlwaysOnTop(true);
}

template <typename W>
void Push(lua_State* L, std::shared_ptr<W> window, const char* meta) {
    void* p = lua_newuserdata(L, sizeof(Holder<W>));
    // The holder is constructed before the metatable is attached, so __gc cannot run on raw
    // memory.
    new (p) Holder<W>{std::move(window)};
    luaL_getmetatable(L, meta);
    lua_setmetatable(L, -2);
}

int CreatePopupValue(lua_State* L) {
    const ScriptMessageLock mml(L);
    const Options o = ReadOptions(L);
    LuaComponent& component = Component(L);
    auto window = MakeScriptOwned<ValueWindow>(o.style);
    Show(*window, component, o);
    Push(L, std::move(window), kPopupValueMeta);
    return 1;
}

int CreatePopupValueEditor(lua_State* L) {
    const ScriptMessageLock mml(L);
    const Options o = ReadOptions(L);
    const juce::Colour caret = OptionColour(L, 1, "cursorColor", juce::Colour(0xFFFF0000));
    const juce::Colour highlight = OptionColour(L, 1, "highlightColor", juce::Colour(0x33888888));
    LuaComponent& component = Component(L);
    auto window = MakeScriptOwned<EditorWindow>(o.style, caret, highlight);
    lua_getfield(L, 1, "callback");
    // The callback is in place before the window is shown and focused, so no field event comes too
    // early. setCallback makes its own copy of the value, which leaves one value to pop.
    window->widget.setCallback(L, -1, &component);
    lua_pop(L, 1);
    Show(*window, component, o);
    window->setWantsKeyboardFocus(false);
    window->setFocusContainerType(juce::Component::FocusContainerType::focusContainer);
    // JUCE gives focus only to a component that is showing, so this has to follow Show.
    window->widget.field().grabKeyboardFocus();
    Push(L, std::move(window), kPopupValueEditorMeta);
    return 1;
}

std::string CheckText(lua_State* L) {
    size_t n = 0;
    // The length is taken along, so text with embedded zero bytes is not cut short. Lua also
    // accepts a number here and converts it.
    const char* s = luaL_checklstring(L, 2, &n);
    return {s, n};
}

int ValueSetText(lua_State* L) {
    auto& w = Check<ValueWindow>(L, kPopupValueMeta);
    w.widget.setText(CheckText(L));
    return 0;
}
// The holder keeps its window, so the object still exists after Close and SetText still accepts it
// until the userdata is collected.
int ValueClose(lua_State* L) {
    auto& w = Check<ValueWindow>(L, kPopupValueMeta);
    w.removeFromDesktop();
    return 0;
}
int EditorSetText(lua_State* L) {
    auto& w = Check<EditorWindow>(L, kPopupValueEditorMeta);
    const std::string text = CheckText(L);
    w.widget.field().setText(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())), true);
    // The end lies beyond any real text and JUCE limits it to the length, so everything is
    // selected and typing replaces it.
    w.widget.field().setHighlightedRegion({0, 2147483647});
    return 0;
}
int EditorGetText(lua_State* L) {
    auto& w = Check<EditorWindow>(L, kPopupValueEditorMeta);
    const std::string text = w.widget.field().getText().toStdString();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}
int EditorClose(lua_State* L) {
    auto& w = Check<EditorWindow>(L, kPopupValueEditorMeta);
    {
        // The callback goes first: taking the window off the desktop can cost the field its focus,
        // and sendEvent then finds no reference and stays silent. A script that closes the editor
        // itself thus gets no "lostFocus" from it.
        const ScriptMessageLock mml(L);
        w.widget.releaseCallback();  // the script's call already holds the Lua lock
        w.removeFromDesktop();
    }
    return 0;
}

int ValueGc(lua_State* L) { return Gc<ValueWindow>(L, kPopupValueMeta); }
int EditorGc(lua_State* L) { return Gc<EditorWindow>(L, kPopupValueEditorMeta); }

void Metatable(lua_State* L, const char* name, const luaL_Reg* methods, lua_CFunction gc) {
    // luaL_newmetatable pushes the table even if the name is already registered, so a repeated
    // call changes nothing and the final pop fits both cases. Methods sit in a table of their own,
    // which keeps __gc out of reach of ordinary indexing.
    if (luaL_newmetatable(L, name)) {
        lua_newtable(L);
        for (const luaL_Reg* m = methods; m->name; ++m) {
            lua_pushcfunction(L, m->func);
            lua_setfield(L, -2, m->name);
        }
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, gc);
        lua_setfield(L, -2, "__gc");
    }
    lua_pop(L, 1);
}

}  // namespace

void AddPopupValueFunctions(lua_State* L) {
    static const luaL_Reg valueMethods[] = {{"SetText", ProtectedCFunction<ValueSetText>},
                                            {"Close", ProtectedCFunction<ValueClose>},
                                            {nullptr, nullptr}};
    static const luaL_Reg editorMethods[] = {{"SetText", ProtectedCFunction<EditorSetText>},
                                             {"GetText", ProtectedCFunction<EditorGetText>},
                                             {"Close", ProtectedCFunction<EditorClose>},
                                             {nullptr, nullptr}};
    // Both calls leave the stack as they found it, so the library table is still on top for the
    // fields set below.
    Metatable(L, kPopupValueMeta, valueMethods, ValueGc);
    Metatable(L, kPopupValueEditorMeta, editorMethods, EditorGc);
    lua_pushcfunction(L, ProtectedCFunction<CreatePopupValue>);
    lua_setfield(L, -2, "createPopupValue");
    lua_pushcfunction(L, ProtectedCFunction<CreatePopupValueEditor>);
    lua_setfield(L, -2, "createPopupValueEditor");
}

}  // namespace qvn::ui
