/*
 * Lets a Lua script put a multi-line text field on its GUI and hear when the field loses focus.
 * CreateTextEditor reads the options table, builds the field, adds it to the script's component
 * and returns a userdata whose Holder shares ownership of it. The method functions get back to the
 * field through Check, which looks at argument 1. The focus callback is a Lua registry reference,
 * so it has to be dropped while the Lua lock is held: cleanUp does that, called by the script or
 * by Gc before the field goes to the message thread for destruction.
 */
#include "juce_gui/widgets/text_editor.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "juce_gui/lua_component.h"
#include "juce_gui/platform_gui.h"
#include "juce_gui/script_owned.h"
#include "juce_gui/widgets/popup_value.h"
#include "juce_gui/widgets/widget_support.h"

namespace qvn::ui {

// Draws just the thumb, with no track, and nothing for a horizontal bar. With the default bar
// width of 5 the thumb is 4 wide, and a thumb of the minimum size 25 is painted 19 high because 3
// is taken off each end.
void TextEditor::LookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int, int width, int,
                                            bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                            bool isMouseOver, bool) {
    if (!isScrollbarVertical) return;
    juce::Colour c = bar.findColour(juce::ScrollBar::thumbColourId);
    if (isMouseOver) c = c.brighter(0.25f);
    g.setColour(c);
    g.fillRoundedRectangle(float(x + 1), float(thumbStartPosition + 3), float(width - 1), float(thumbSize - 6), 2.5f);
}

// The whole rectangle is filled first, so squareBackgroundColour shows in the corners that the
// rounded fill leaves out. The fill radius is one more than that of the outline.
void TextEditor::LookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height,
                                                       juce::TextEditor& editor) {
    g.fillAll(squareBackgroundColour);
    g.setColour(editor.findColour(juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle(0.0f, 0.0f, float(width), float(height), cornerRadius + 1.0f);
}

// A disabled field gets no outline, and a read-only one keeps the plain colour even when focused.
// The half-pixel inset puts the one-pixel line inside the bounds.
void TextEditor::LookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height,
                                                    juce::TextEditor& editor) {
    if (!editor.isEnabled()) return;
    const bool plain = !editor.hasKeyboardFocus(true) || editor.isReadOnly();
    g.setColour(editor.findColour(plain ? juce::TextEditor::outlineColourId
                                        : juce::TextEditor::focusedOutlineColourId));
    g.drawRoundedRectangle(0.5f, 0.5f, float(width) - 1.0f, float(height) - 1.0f, cornerRadius, 1.0f);
}

TextEditor::TextEditor() : juce::TextEditor(juce::String(), 0) {
    setLookAndFeel(&look_);
    setMultiLine(true, true);
    setReturnKeyStartsNewLine(true);
    setTabKeyUsedAsCharacter(true);
    setScrollbarsShown(true);
    setPopupMenuEnabled(false);
    setIndents(5, 3);
    addListener(this);
}

// The look is a member and is destroyed before the JUCE base class, so the base must stop using it
// here. After cleanUp the reference is already LUA_NOREF, and releaseCallback then makes no Lua
// call on the message thread.
TextEditor::~TextEditor() {
    removeListener(this);
    setLookAndFeel(nullptr);
    releaseCallback();
}

// The old reference is released first, while L_ still names the state it belongs to. luaL_ref pops
// the copy pushed here, so the caller's stack is unchanged.
void TextEditor::setCallback(lua_State* L, int index, MutexHandle lock) {
    releaseCallback();
    L_ = L;
    lock_ = lock;
    lua_pushvalue(L, index);
    callbackRef_ = luaL_ref(L, LUA_REGISTRYINDEX);
}

// Resetting to LUA_NOREF makes a repeated call harmless, which matters because cleanUp and the
// destructor both come here.
void TextEditor::releaseCallback() {
    if (L_ && callbackRef_ != LUA_NOREF) luaL_unref(L_, LUA_REGISTRYINDEX, callbackRef_);
    callbackRef_ = LUA_NOREF;
}

// The field itself stays on screen and editable; only the link to the script ends.
void TextEditor::cleanUp() {
    ScopedMutexLock hold(lock_);
    removeListener(this);
    releaseCallback();
}

// Runs from JUCE's focus handling, so neither a Lua error nor a C++ exception may leave it: both
// are printed to stderr.
void TextEditor::textEditorFocusLost(juce::TextEditor&) {
    if (callbackRef_ == LUA_NOREF || L_ == nullptr) return;
    ScopedMutexLock hold(lock_);
    try {
        const int top = lua_gettop(L_);
        lua_rawgeti(L_, LUA_REGISTRYINDEX, callbackRef_);
        // An option that was nil is stored as LUA_REFNIL, not LUA_NOREF, so it gets past the first
        // test. It reads back as nil and is skipped here.
        if (lua_isfunction(L_, -1) && CallWithTraceback(L_, 0, 0) != 0) {
            const char* m = lua_tostring(L_, -1);
            std::fprintf(stderr, "Error in text editor focus callback:\n%s\n", m ? m : "unknown error");
        }
        // Drops whatever is left, be it an error message or a value that was not a function.
        lua_settop(L_, top);
    } catch (...) {
        std::fprintf(stderr, "Error in text editor focus callback:\nunknown exception\n");
    }
}

namespace {

constexpr const char* kTextEditorMeta = "qvn.TextEditor";

struct Holder {
    std::shared_ptr<TextEditor> editor;
};

// luaL_checkudata rejects arguments of another type, and an empty Holder raises a Lua error, so
// callers can use the reference without a test.
TextEditor& Check(lua_State* L) {
    auto* h = static_cast<Holder*>(luaL_checkudata(L, 1, kTextEditorMeta));
    if (!h->editor) luaL_error(L, "the text editor was destroyed");
    return *h->editor;
}

// The order matters: the callback is released while the Lua lock is held, and only then is the
// field handed over. Lua frees just the raw memory of the userdata, so the Holder destructor is
// called by hand.
int Gc(lua_State* L) {
    auto* h = static_cast<Holder*>(luaL_checkudata(L, 1, kTextEditorMeta));
    if (h->editor) h->editor->cleanUp();  // under the collector's Lua lock
    DestroyOnMessageThread(std::move(h->editor));
    h->~Holder();
    return 0;
}

int CreateTextEditor(lua_State* L) {
    const ScriptMessageLock mml(L);
    if (!lua_istable(L, 1))
        throw std::runtime_error(std::string("attempt to index options (a ") + luaL_typename(L, 1) + " value)");
    // Tests only for presence, before anything is created. Zero is a valid value.
    for (const char* key : {"x", "y", "width", "height"}) {
        lua_getfield(L, 1, key);
        const bool missing = lua_isnil(L, -1);
        lua_pop(L, 1);
        if (missing) throw std::runtime_error("x, y, width and height are required.");
    }
    const auto x = static_cast<int>(static_cast<float>(OptionNumber(L, 1, "x", 0)));
    const auto y = static_cast<int>(static_cast<float>(OptionNumber(L, 1, "y", 0)));
    const auto w = static_cast<int>(static_cast<float>(OptionNumber(L, 1, "width", 0)));
    const auto h = static_cast<int>(static_cast<float>(OptionNumber(L, 1, "height", 0)));
    // Looked up before the field is made, so a state without a GUI fails with nothing to undo.
    LuaComponent* component = getCurrentLuaComponent(L, false);
    if (!component) throw std::runtime_error("No GUI is associated to this Lua state.");
    auto editor = MakeScriptOwned<TextEditor>();
    editor->setFont(OptionFont(L, 1, "font"));
    editor->setColour(juce::TextEditor::backgroundColourId,
                      OptionColour(L, 1, "backgroundColor", juce::Colour(0xFF2B2B2A)));
    // Both outline colours get the same value, so gaining focus does not change the border.
    const juce::Colour border = OptionColour(L, 1, "borderColor", juce::Colour(0xFF777777));
    editor->setColour(juce::TextEditor::focusedOutlineColourId, border);
    editor->setColour(juce::TextEditor::outlineColourId, border);
    const juce::Colour text = OptionColour(L, 1, "textColor", juce::Colour(0xFFFFFFFF));
    editor->setColour(juce::TextEditor::textColourId, text);
    editor->setColour(juce::TextEditor::highlightedTextColourId, text);
    editor->setColour(juce::CaretComponent::caretColourId, OptionColour(L, 1, "caretColor", juce::Colour(0xFFAAAAAA)));
    editor->setColour(juce::TextEditor::highlightColourId,
                      OptionColour(L, 1, "highlightColor", juce::Colour(0x88AAAAAA)));
    // Set on the look and not on the field, because drawScrollbar asks the scroll bar for the
    // colour and the bar falls back to its look.
    editor->look().setColour(juce::ScrollBar::thumbColourId,
                             OptionColour(L, 1, "scrollbarColor", juce::Colour(0xFF7D7C7C)));
    editor->look().squareBackgroundColour =
        OptionColour(L, 1, "squareBackgroundColor", editor->look().squareBackgroundColour);
    editor->look().cornerRadius = static_cast<float>(OptionNumber(L, 1, "cornerRadius", 2.0));
    editor->setSize(w, h);
    // The parent does not own the field. The userdata does, so the field vanishes once the script
    // drops its last reference and the collector runs.
    component->addAndMakeVisible(*editor);
    editor->setTopLeftPosition(x, y);
    // Focus can be taken only by a component that is showing, hence after it is added and placed.
    editor->grabKeyboardFocus();
    lua_getfield(L, 1, "focusLostCallback");
    editor->setCallback(L, -1, component->luaLock());
    lua_pop(L, 1);
    void* p = lua_newuserdata(L, sizeof(Holder));
    // The Holder is constructed before the metatable is attached, so __gc cannot run on raw
    // memory.
    new (p) Holder{std::move(editor)};
    luaL_getmetatable(L, kTextEditorMeta);
    lua_setmetatable(L, -2);
    return 1;
}

int SetText(lua_State* L) {
    auto& e = Check(L);
    size_t n = 0;
    const char* s = luaL_checklstring(L, 2, &n);
    e.setText(juce::String::fromUTF8(s, static_cast<int>(n)), true);
    return 0;
}
int GetText(lua_State* L) {
    const std::string t = Check(L).getText().toStdString();
    lua_pushlstring(L, t.data(), t.size());
    return 1;
}
int SetCursorAtMousePosition(lua_State* L) {
    auto& e = Check(L);
    // Narrowing to float first rounds before the cut to int: 99.9999999 becomes 100, where a
    // direct cast would give 99.
    const auto x = static_cast<int>(static_cast<float>(luaL_checknumber(L, 2)));
    const auto y = static_cast<int>(static_cast<float>(luaL_checknumber(L, 3)));
    e.setCaretPosition(e.getTextIndexAt(x, y));
    return 0;
}
// The field's inner viewport (JUCE keeps it among the field's children).
juce::Viewport* FindViewport(juce::TextEditor& e) {
    // The viewport is found by its type. Without one, reading the position gives 0 and setting it
    // does nothing.
    for (auto* child : e.getChildren())
        if (auto* vp = dynamic_cast<juce::Viewport*>(child)) return vp;
    return nullptr;
}

int GetScrollPosition(lua_State* L) {
    auto& e = Check(L);
    const auto* vp = FindViewport(e);
    lua_pushinteger(L, vp ? vp->getViewPositionY() : 0);
    return 1;
}
int SetScrollPosition(lua_State* L) {
    auto& e = Check(L);
    const auto y = static_cast<int>(luaL_checknumber(L, 2));
    // JUCE limits y to the scrollable range. The horizontal position is put back to 0.
    if (auto* vp = FindViewport(e)) vp->setViewPosition(0, y);
    return 0;
}
int Hide(lua_State* L) {
    Check(L).setVisible(false);
    return 0;
}
int CleanUp(lua_State* L) {
    Check(L).cleanUp();
    return 0;
}

}  // namespace

void AddTextEditorFunctions(lua_State* L) {
    static const luaL_Reg methods[] = {{"SetText", ProtectedCFunction<SetText>},
                                       {"GetText", ProtectedCFunction<GetText>},
                                       {"SetCursorAtMousePosition", ProtectedCFunction<SetCursorAtMousePosition>},
                                       {"GetScrollPosition", ProtectedCFunction<GetScrollPosition>},
                                       {"SetScrollPosition", ProtectedCFunction<SetScrollPosition>},
                                       {"Hide", ProtectedCFunction<Hide>},
                                       {"CleanUp", ProtectedCFunction<CleanUp>},
                                       {nullptr, nullptr}};
    // A second call for the same state finds the metatable already there and skips the filling. It
    // is pushed in both cases, so the one pop below uncovers the library table again.
    if (luaL_newmetatable(L, kTextEditorMeta)) {
        lua_newtable(L);
        for (const luaL_Reg* m = methods; m->name; ++m) {
            lua_pushcfunction(L, m->func);
            lua_setfield(L, -2, m->name);
        }
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, Gc);
        lua_setfield(L, -2, "__gc");
    }
    lua_pop(L, 1);
    lua_pushcfunction(L, ProtectedCFunction<CreateTextEditor>);
    lua_setfield(L, -2, "createTextEditor");
}

}  // namespace qvn::ui
