/*
 * Implements a JUCE text field that reports the end of an edit to a Lua script, and the Lua class
 * through which scripts create and style it. A script object is a userdata holding a shared
 * pointer; the Lua methods fetch the editor from it with Self and act on it directly. Focus gain
 * opens an edit, and Return, Escape and focus loss close it through endEdit, which moves the focus
 * on and then calls the script under the state's lock. Vertical centring is kept as a border
 * computed by recentre, so a change of height, font or margins has to run it again.
 */
#include "juce_gui/ng_text_editor.h"

#include <memory>
#include <new>

#include "juce_gui/font_bitmap_objects.h"
#include "juce_gui/lua_component.h"
#include "juce_gui/platform_gui.h"
#include "juce_gui/script_colour.h"
#include "juce_gui/script_components.h"
#include "juce_gui/script_owned.h"

namespace qvn {

namespace {

constexpr const char* kObjectMetatable = "NGTextEditor.object";
using Holder = std::shared_ptr<NGTextEditor>;

}  // namespace

// The editor listens to itself, because Return and Escape arrive as listener callbacks. It starts
// hidden, and its background and outlines have alpha 0, so whatever lies beneath shows through
// until the script sets a colour.
NGTextEditor::NGTextEditor(lua_State* L, MutexHandle lock) : juce::TextEditor({}, 0), L_(L), lock_(lock) {
    setIndents(0, 0);
    setScrollbarsShown(false);
    setVisible(false);
    setPopupMenuEnabled(false);
    setSelectAllWhenFocused(true);
    addListener(this);
    setColour(backgroundColourId, juce::Colour(0u));
    setColour(outlineColourId, juce::Colour(0u));
    setColour(focusedOutlineColourId, juce::Colour(0u));
    setColour(highlightColourId, juce::Colour(0xFF0000FFu));
}

NGTextEditor::~NGTextEditor() { removeListener(this); }

// Tab is consumed whether or not tabPressed does anything, so it neither enters the text nor
// travels on to the parent component.
bool NGTextEditor::keyPressed(const juce::KeyPress& key) {
    if (key.getKeyCode() == juce::KeyPress::tabKey) {
        tabPressed(key.getModifiers().isShiftDown());
        return true;
    }
    return juce::TextEditor::keyPressed(key);
}

void NGTextEditor::focusGained(FocusChangeType cause) {
    editing_ = true;
    juce::TextEditor::focusGained(cause);
}

// Collapses the selection before the script is told. The script may destroy the editor during
// endEdit, so the base class is called only if the safe pointer still holds. After Return or
// Escape editing_ is already false, and the focus loss they cause reports nothing more.
void NGTextEditor::focusLost(FocusChangeType cause) {
    if (clearSelectionOnFocusLost_) setHighlightedRegion({0, 0});
    juce::Component::SafePointer<NGTextEditor> self(this);
    if (editing_) endEdit("FocusLost");
    if (self) juce::TextEditor::focusLost(cause);
}

void NGTextEditor::textEditorReturnKeyPressed(juce::TextEditor&) {
    if (stopOnReturn_ && editing_) endEdit("Enter");
}

void NGTextEditor::textEditorEscapeKeyPressed(juce::TextEditor&) {
    if (editing_) endEdit("Escape");
}

void NGTextEditor::setMargins(int left, int right) {
    leftMargin_ = left;
    rightMargin_ = right;
    recentre();
}

// Splits the height left over by one line of text into a top and a bottom border, the odd pixel
// going to the bottom. With height 25 and font height 15.6 the font rounds to 16, 9 pixels remain,
// and the borders are 4 and 5. A font taller than the field gives negative borders, so the line
// overhangs on both sides.
void NGTextEditor::recentre() {
    const int e = getHeight() - static_cast<int>(getFont().getHeight() + 0.5f);
    const int top = e / 2;
    setBorder(juce::BorderSize<int>(top, leftMargin_, e - top, rightMargin_));
}

// The flag is cleared before the focus moves: moving it can call focusLost at once, which would
// otherwise report the same edit a second time.
void NGTextEditor::endEdit(const char* reason) {
    editing_ = false;
    if (juce::Component* parent = getParentComponent()) parent->grabKeyboardFocus();
    else juce::Component::unfocusAllComponents();
    // The script may let go of this editor inside the call: only locals after.
    lua_State* L = L_;
    MutexHandle lock = lock_;
    const std::string text = getText().toStdString();
    ScopedMutexLock hold(lock);
    const int top = lua_gettop(L);
    if (pushCallback(L, "heavyControlCallback")) {
        // This is the same pointer that UniqueId returns, so a script can tell which of its
        // editors stopped.
        lua_pushlightuserdata(L, this);
        lua_pushstring(L, "_OnStoppedEditing");
        lua_pushstring(L, reason);
        lua_pushlstring(L, text.data(), text.size());
        lua_pcall(L, 4, 0, 0);
    }
    // Drops whatever is left above the old top, including the message of a failed call, so script
    // errors here are silent and the stack stays balanced.
    lua_settop(L, top);
}

// ---- the Lua class --------------------------------------------------------------------------------

namespace {

NGTextEditor& Self(lua_State* L) {
    auto* holder = static_cast<Holder*>(luaL_checkudata(L, 1, kObjectMetatable));
    if (!*holder) luaL_argerror(L, 1, "released NGTextEditor");
    return **holder;
}

// Runs as the __call of the class table, with the lock as its upvalue. The holder is constructed
// empty and given its metatable before the editor is made, so a collection after a failure in
// between finds a valid, empty pointer.
int Construct(lua_State* L) {
    auto* lock = static_cast<MutexHandle>(lua_touserdata(L, lua_upvalueindex(1)));
    void* memory = lua_newuserdata(L, sizeof(Holder));
    auto* holder = new (memory) Holder();
    luaL_getmetatable(L, kObjectMetatable);
    lua_setmetatable(L, -2);
    *holder = MakeScriptOwned<NGTextEditor>(L, lock);
    return 1;
}

// Lua frees only the raw block of the userdata, so the shared pointer placed in it must be moved
// out and destroyed by hand.
int Collect(lua_State* L) {
    auto* holder = static_cast<Holder*>(luaL_checkudata(L, 1, kObjectMetatable));
    Holder editor = std::move(*holder);
    holder->~Holder();
    // Components belong to the message thread.
    if (editor && !juce::MessageManager::existsAndIsCurrentThread())
        juce::MessageManager::callAsync([editor]() mutable { editor.reset(); });
    return 0;
}

int UniqueId(lua_State* L) {
    lua_pushlightuserdata(L, &Self(L));
    return 1;
}

// A non-null userdata attaches the editor to that component, in front of its siblings but without
// taking the focus; nil, a null pointer or any other value detaches it. Visibility is left as
// SetVisible set it.
int SetParent(lua_State* L) {
    NGTextEditor& e = Self(L);
    if (lua_isuserdata(L, 2) && lua_touserdata(L, 2)) {
        LuaComponent* parent = ResolveComponentReference(L, 2);
        parent->addChildComponent(e);
        e.toFront(false);
    } else if (juce::Component* parent = e.getParentComponent()) {
        parent->removeChildComponent(&e);
    }
    return 0;
}

// Insists on a real boolean, since Lua counts 0 and the empty string as true: SetVisible(0) raises
// an error instead of showing the editor.
bool CheckBoolean(lua_State* L, int k) {
    luaL_checktype(L, k, LUA_TBOOLEAN);
    return lua_toboolean(L, k) != 0;
}

int SetVisible(lua_State* L) {
    NGTextEditor& e = Self(L);
    e.setVisible(CheckBoolean(L, 2));
    return 0;
}

int GrabKeyboardFocus(lua_State* L) {
    Self(L).grabKeyboardFocus();
    return 0;
}

int SetSelectAllOnFocus(lua_State* L) {
    NGTextEditor& e = Self(L);
    e.setSelectAllWhenFocused(CheckBoolean(L, 2));
    return 0;
}

int SetClearSelectionOnFocusLost(lua_State* L) {
    NGTextEditor& e = Self(L);
    e.setClearSelectionOnFocusLost(CheckBoolean(L, 2));
    return 0;
}

int SetFrame(lua_State* L) {
    NGTextEditor& e = Self(L);
    const auto x = static_cast<int>(luaL_checknumber(L, 2)), y = static_cast<int>(luaL_checknumber(L, 3));
    const auto w = static_cast<int>(luaL_checknumber(L, 4)), h = static_cast<int>(luaL_checknumber(L, 5));
    e.setBounds(x, y, w, h);
    e.recentre();
    return 0;
}

// The text is read as UTF-8 up to its first zero byte. The change notification ends in an empty
// handler, so setting text does not call the script.
int SetText(lua_State* L) {
    NGTextEditor& e = Self(L);
    const char* text = luaL_checkstring(L, 2);
    e.setText(juce::String::fromUTF8(text), true);
    return 0;
}

int SetFont(lua_State* L) {
    NGTextEditor& e = Self(L);
    luaL_checkudata(L, 2, kFontMetatable);
    if (FontRecord* record = ToFont(L, 2)) {
        e.applyFontToAllText(record->font, true);
        e.recentre();
    }
    return 0;
}

// The highlighted text colour is set as well, so selected text keeps the script's colour.
int SetTextColor(lua_State* L) {
    NGTextEditor& e = Self(L);
    const juce::Colour c = ColourFromScriptNumber(luaL_checknumber(L, 2));
    e.applyColourToAllText(c, true);
    e.setColour(juce::TextEditor::highlightedTextColourId, c);
    return 0;
}

int SetBackgroundColor(lua_State* L) {
    NGTextEditor& e = Self(L);
    e.setColour(juce::TextEditor::backgroundColourId, ColourFromScriptNumber(luaL_checknumber(L, 2)));
    return 0;
}

int SetHighlightColor(lua_State* L) {
    NGTextEditor& e = Self(L);
    e.setColour(juce::TextEditor::highlightColourId, ColourFromScriptNumber(luaL_checknumber(L, 2)));
    return 0;
}

int SetMargins(lua_State* L) {
    NGTextEditor& e = Self(L);
    const auto left = static_cast<int>(luaL_checknumber(L, 2)), right = static_cast<int>(luaL_checknumber(L, 3));
    e.setMargins(left, right);
    return 0;
}

const luaL_Reg kMethods[] = {
    {"UniqueId", ProtectedCFunction<UniqueId>},
    {"SetParent", ProtectedCFunction<SetParent>},
    {"SetVisible", ProtectedCFunction<SetVisible>},
    {"GrabKeyboardFocus", ProtectedCFunction<GrabKeyboardFocus>},
    {"SetSelectAllOnFocus", ProtectedCFunction<SetSelectAllOnFocus>},
    {"SetClearSelectionOnFocusLost", ProtectedCFunction<SetClearSelectionOnFocusLost>},
    {"SetFrame", ProtectedCFunction<SetFrame>},
    {"SetText", ProtectedCFunction<SetText>},
    {"SetFont", ProtectedCFunction<SetFont>},
    {"SetTextColor", ProtectedCFunction<SetTextColor>},
    {"SetBackgroundColor", ProtectedCFunction<SetBackgroundColor>},
    {"SetHighlightColor", ProtectedCFunction<SetHighlightColor>},
    {"SetMargins", ProtectedCFunction<SetMargins>},
    {nullptr, nullptr},
};

}  // namespace

// Makes NGTextEditor a global table whose metatable has __call, so a script constructs with
// NGTextEditor(). The lock travels as a bare pointer in the closure and must stay valid for as
// long as scripts can call it.
void NGTextEditor::Register(lua_State* L, MutexHandle lock) {
    const int top = lua_gettop(L);
    RegisterObjectMetatable(L, kObjectMetatable, {kMethods}, Collect, nullptr);

    lua_newtable(L);  // the class table, called to construct
    lua_newtable(L);
    lua_pushlightuserdata(L, lock);
    lua_pushcclosure(L, ProtectedCFunction<Construct>, 1);
    lua_setfield(L, -2, "__call");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "NGTextEditor");
    lua_settop(L, top);
}

}  // namespace qvn
