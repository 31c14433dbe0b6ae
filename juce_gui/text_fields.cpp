/*
 * Shows and drives the text fields that Lua scripts open over a component, up to one ordinary and
 * one multi-line field per component, each a JUCE text editor held by a Field. A show call writes
 * the owner, the callbacks table and the flags into the Lua registry, then has the Field build its
 * editor. User input comes back through the listener and Owner methods, which look up a function
 * by name in that table. These registry entries are shared by both kinds and by the components of
 * a state, so the latest show call sets them for all. A callback may close or replace the field
 * that called it, hence the extra shared pointers held across such calls.
 */
#include "juce_gui/text_fields.h"

#include <cmath>
#include <cstdio>

#include "juce_gui/font_bitmap_objects.h"
#include "juce_gui/lua_component.h"
#include "juce_gui/platform_gui.h"
#include "juce_gui/script_colour.h"

namespace qvn {

// ---- the editor -------------------------------------------------------------------------------

// The text editor keeps its viewport private: the scroll position is seen as
// the moves of the viewport's content.
struct TabAwareTextEditor::ScrollWatcher : juce::ComponentListener {
    ScrollWatcher(TabAwareTextEditor& editor, juce::Viewport& viewport) : editor_(editor), viewport_(viewport) {
        // Without content at this point nothing is watched. The viewport and its content must
        // still exist when the watcher is destroyed, as it signs off from the content then.
        if (juce::Component* content = viewport_.getViewedComponent()) content->addComponentListener(this);
    }
    ~ScrollWatcher() override {
        if (juce::Component* content = viewport_.getViewedComponent()) content->removeComponentListener(this);
    }
    // The viewport may hear of the move after this listener: the area comes
    // from where the content now lies, not from the viewport's own record.
    void componentMovedOrResized(juce::Component& content, bool wasMoved, bool) override {
        // Just moves are reported, not changes of size. Content lying at 0, -40 means the view has
        // scrolled down by 40, so the area starts at 0, 40.
        if (wasMoved && editor_.owner_)
            editor_.owner_->visibleAreaChanged({-content.getX(), -content.getY(), viewport_.getMaximumVisibleWidth(),
                                                viewport_.getMaximumVisibleHeight()});
    }
    TabAwareTextEditor& editor_;
    juce::Viewport& viewport_;
};

TabAwareTextEditor::TabAwareTextEditor(Owner* owner) : juce::TextEditor({}, 0), owner_(owner) {
    // The base constructor has already added its viewport as a child, so the search finds it here.
    if (juce::Viewport* v = viewport()) watcher_ = std::make_unique<ScrollWatcher>(*this, *v);
}

// The watcher must go while the base class still has its viewport. The destructor also has to
// stand where ScrollWatcher is a complete type, so that it can be deleted.
TabAwareTextEditor::~TabAwareTextEditor() { watcher_.reset(); }

juce::Viewport* TabAwareTextEditor::viewport() const {
    // Searched by type among the direct children, since the base class offers no access. Callers
    // have to cope with null.
    for (juce::Component* child : getChildren())
        if (auto* v = dynamic_cast<juce::Viewport*>(child)) return v;
    return nullptr;
}

bool TabAwareTextEditor::keyPressed(const juce::KeyPress& key) {
    // Tab is used up here with or without Shift, so it neither enters a tab character nor moves
    // the focus. Without an owner it is handled as in a plain editor.
    if (key.getKeyCode() == juce::KeyPress::tabKey && owner_) {
        owner_->tabPressed(key.getModifiers().isShiftDown());
        return true;
    }
    return juce::TextEditor::keyPressed(key);
}

void TabAwareTextEditor::insertTextAtCaret(const juce::String& text) {
    if (isReadOnly()) return;
    juce::TextEditor::insertTextAtCaret(text);
    // The owner hears of the insertion at once, while JUCE posts its own change message to the
    // listener for later. One insertion may thus reach the script twice.
    if (owner_) owner_->textInserted();
}

// ---- one field and its listener ----------------------------------------------------------------------

struct ComponentTextFields::Field : juce::TextEditor::Listener, TabAwareTextEditor::Owner {
    // How an edit ended decides what endEdit passes to the script: for the text "abc", kStop gives
    // "abc", false, false; kReturn gives "abc", true, false; kEscape gives nil, false, true.
    enum class End { kStop, kReturn, kEscape };

    Field(LuaComponent& c, bool multiLine) : component(c), multiLine(multiLine) {}
    ~Field() override { release(); }

    // Who runs: the lock, the stack, and (single-line) the current component.
    CallbackScope scope() { return CallbackScope(component, !multiLine); }

    // On true the function is on top of the stack, ready for its arguments. The table and the
    // looked-up value stay on the stack even on false, so callers need a scope, or a settop, to
    // clear them.
    bool pushCallbacksField(lua_State* L, const char* name) {
        lua_getfield(L, LUA_REGISTRYINDEX, kTextFieldCallbacksKey);
        if (!lua_istable(L, -1)) return false;
        lua_getfield(L, -1, name);
        return lua_isfunction(L, -1);
    }

    void notifyTextChanged() {
        // The script may close the field from textChanged; this share keeps the editor alive for
        // the measuring that follows.
        std::shared_ptr<TabAwareTextEditor> keep = editor;
        lua_State* L = component.luaState();
        if (!keep || !L) return;
        CallbackScope hold = scope();
        const int top = lua_gettop(L);
        lua_getfield(L, LUA_REGISTRYINDEX, kTextFieldCallbacksKey);
        // Without a callbacks table the method ends before measuring, so the remembered size stays
        // as it was.
        if (!lua_istable(L, -1)) return;
        if (pushCallbacksField(L, "textChanged")) {
            lua_pushstring(L, keep->getText().toRawUTF8());
            lua_pcall(L, 1, 0, 0);
        }
        // Also drops the message of a failed call, which is not reported.
        lua_settop(L, top);
        const int width = keep->getTextWidth();
        const float line = keep->getFont().getHeight();
        // The height is brought to a whole number of lines and then rounded up. With a line of
        // 14.5 and a measured height of 30, 30 / 14.5 + 0.5 is cut to 2 lines, which makes 29. A
        // font height of 0 would divide by zero, so the measured height is used then.
        const int height = line > 0 ? static_cast<int>(std::ceil(
                                          std::floor(static_cast<float>(keep->getTextHeight()) / line + 0.5f) * line))
                                    : keep->getTextHeight();
        if (width != lastWidth || height != lastHeight) {
            if (pushCallbacksField(L, "textSizeChanged")) {
                lua_pushinteger(L, width);
                lua_pushinteger(L, height);
                lua_pcall(L, 2, 0, 0);
            }
        }
        // Remembered even when the script has no textSizeChanged function, so one added later
        // hears of the next change and not of this one.
        lastWidth = width;
        lastHeight = height;
    }

    // Ends the edit; replacement, stop and the component's end give End::kStop.
    void endEdit(End how) {
        // Keeps the editor alive through the callback, and lets the last step tell whether the
        // same field is still on show.
        std::shared_ptr<TabAwareTextEditor> keep = editor;
        lua_State* L = component.luaState();
        if (!keep) return;
        bool passKey = false;
        // Without a Lua state the callback and the passing on of the key fall away, but the field
        // is still closed.
        if (L) {
            CallbackScope hold = scope();
            if (pushCallbacksField(L, "endEdit")) {
                if (how == End::kEscape) lua_pushnil(L);
                else lua_pushstring(L, keep->getText().toRawUTF8());
                lua_pushboolean(L, how == End::kReturn);
                lua_pushboolean(L, how == End::kEscape);
                lua_pcall(L, 3, 0, 0);
            }
            lua_getfield(L, LUA_REGISTRYINDEX, kTextFieldFlagsKey);
            // Bit 8 of the flags asks for the ending key to be handed on to the component; a stop
            // has no key to pass.
            passKey = how != End::kStop && lua_isnumber(L, -1) && (static_cast<long long>(lua_tonumber(L, -1)) & 8);
        }
        // Done after the block above, so the callback's scope has ended before the component
        // handles the key.
        if (passKey)
            component.keyPressed(juce::KeyPress(how == End::kReturn ? juce::KeyPress::returnKey : juce::KeyPress::escapeKey));
        // The script may have shown a new field from endEdit: that one stays.
        if (editor == keep) close(true);
    }

    // Takes the field away without endEdit.
    void close(bool giveFocusBack) {
        // The member is emptied before the editor is removed: the removal can raise a focus loss,
        // and textEditorFocusLost ignores an editor that is no longer the current one. Otherwise
        // it might grab the focus back.
        std::shared_ptr<TabAwareTextEditor> keep = std::move(editor);
        if (lua_State* L = component.luaState()) {
            ScopedMutexLock hold(component.luaLock());
            // Nil in the owner entry is what marks the edit as over. This is written even when no
            // field was on show.
            lua_pushnil(L);
            lua_setfield(L, LUA_REGISTRYINDEX, kTextFieldOwnerKey);
        }
        if (keep) {
            keep->removeListener(this);
            component.removeChildComponent(keep.get());
        }
        keep.reset();
        // JUCE expects a component to be on screen when it takes the focus.
        if (giveFocusBack && component.isShowing()) component.grabKeyboardFocus();
    }

    // Without any call into Lua: for the component's destruction.
    void release() {
        // The owner entry in the registry is left as it is, since the state must not be touched
        // here.
        if (!editor) return;
        editor->removeListener(this);
        component.removeChildComponent(editor.get());
        editor.reset();
    }

    void show(int x, int y, int width, int height, int flags, int maximumLength, const juce::String* text) {
        // A field of this kind that is still open ends first, with its endEdit call and its focus
        // handling, before the new editor exists.
        if (editor) endEdit(End::kStop);
        auto made = multiLine ? std::shared_ptr<TabAwareTextEditor>(std::make_shared<MultiLineTextEditor>(this))
                              : std::make_shared<TabAwareTextEditor>(this);
        using T = juce::TextEditor;
        // Background, outlines, shadow and text all become fully transparent, which leaves a
        // colour to the selection and the caret. Text typed into the editor stays invisible unless
        // a text colour is set later.
        for (int id : {T::backgroundColourId, T::outlineColourId, T::focusedOutlineColourId, T::shadowColourId,
                       T::textColourId, T::highlightedTextColourId})
            made->setColour(id, juce::Colour(0u));
        made->setColour(T::highlightColourId, juce::Colour(200, 200, 200).withAlpha(static_cast<juce::uint8>(128)));
        // This is set on the default look and feel, so it reaches every caret in the process that
        // takes its colour from there.
        juce::LookAndFeel::getDefaultLookAndFeel().setColour(juce::CaretComponent::caretColourId,
                                                             juce::Colour(200, 200, 200));
        made->setIndents(0, 0);
        made->setScrollbarsShown(false);
        made->setVisible(false);
        made->setPopupMenuEnabled(!multiLine);
        // The editor is added hidden and shown at the end, so it is not painted half set up.
        component.addChildComponent(made.get());
        made->addListener(this);
        // Measured while still empty: the first change of the text is compared with these values.
        lastWidth = made->getTextWidth();
        lastHeight = made->getTextHeight();
        editor = made;

        // 0 means no limit to JUCE, and negative lengths are brought to it.
        made->setInputRestrictions(maximumLength > 0 ? maximumLength : 0);
        // Bit 1 of the flags makes the editor wrap and take several lines, in either kind of
        // field. Return then starts a new line and no longer ends the edit.
        const bool wide = (flags & 1) != 0;
        made->setMultiLine(wide, wide);
        made->setReturnKeyStartsNewLine(wide);
        // Example for x 10, y 20, width 100, height 30: a multi-line field without bit 1 lies at
        // 9, 23 with size 100 x 30, and with bit 1 at 9, 20 with size 105 x 30. The ordinary kind
        // differs in keeping y at 20 in both cases.
        if (multiLine) made->setBounds(x - 1, wide ? y : y + 3, wide ? width + 5 : width, height);
        else made->setBounds(x - 1, y, wide ? width + 5 : width, height);
        // The false sends no change message, so the script is not told of the text it supplied
        // itself.
        if (text) made->setText(*text, false);
        // The text must be in place before it can be selected. Flags of 6, that is 2 + 4, give a
        // field that is fully selected and read-only.
        if (flags & 2) made->selectAll();
        if (flags & 4) made->setReadOnly(true);
        if (multiLine) made->setColour(T::textColourId, juce::Colour(0u));
        made->setVisible(true);
        // The focus can be taken just after the editor has been made visible.
        made->grabKeyboardFocus();
    }

    // juce::TextEditor::Listener
    void textEditorTextChanged(juce::TextEditor&) override { notifyTextChanged(); }
    void textEditorReturnKeyPressed(juce::TextEditor&) override { endEdit(End::kReturn); }
    void textEditorEscapeKeyPressed(juce::TextEditor&) override { endEdit(End::kEscape); }
    void textEditorFocusLost(juce::TextEditor& e) override {
        // An open edit keeps the focus: the script ends it.
        if (editor.get() != &e || !component.luaState()) return;
        // The owner entry is read in a block of its own, so that a lock taken there is given back
        // before the focus moves. The focus is taken back as long as the entry is not nil, which
        // close() sets before it removes the editor.
        bool open = false;
        {
            std::optional<ScopedMutexLock> hold;
            if (!multiLine) hold.emplace(component.luaLock());
            lua_State* L = component.luaState();
            lua_getfield(L, LUA_REGISTRYINDEX, kTextFieldOwnerKey);
            open = !lua_isnil(L, -1);
            lua_pop(L, 1);
        }
        if (open && e.isShowing()) e.grabKeyboardFocus();
    }

    // TabAwareTextEditor::Owner
    void tabPressed(bool shiftDown) override {
        lua_State* L = component.luaState();
        if (!L) return;
        // The function gets true for Shift+Tab. A failing call is not reported, and its message
        // goes with the scope's stack.
        CallbackScope hold = scope();
        if (pushCallbacksField(L, "tabPressed")) {
            lua_pushboolean(L, shiftDown);
            lua_pcall(L, 1, 0, 0);
        }
    }
    void visibleAreaChanged(juce::Rectangle<int> area) override {
        lua_State* L = component.luaState();
        // Moves made while show() is still preparing the editor are not reported, because the
        // member is set after the first layout calls.
        if (!L || !editor) return;
        CallbackScope hold = scope();
        if (pushCallbacksField(L, "visibleAreaChanged")) {
            lua_pushinteger(L, area.getX());
            lua_pushinteger(L, area.getY());
            lua_pushinteger(L, area.getWidth());
            lua_pushinteger(L, area.getHeight());
            if (lua_pcall(L, 4, 0, 0) != 0) {
                // An error value need not be a string, in which case lua_tostring gives null and
                // an empty text is printed.
                const char* m = lua_tostring(L, -1);
                std::fprintf(stderr, "Error calling visibleAreaChanged: %s", m ? m : "");
            }
        }
    }
    void textInserted() override { notifyTextChanged(); }

    LuaComponent& component;
    // Tells the kind of field, which picks the editor class, the position and the scope. Whether
    // several lines can be typed depends on bit 1 of the flags.
    const bool multiLine;
    // Null means that no field of this kind is on show.
    std::shared_ptr<TabAwareTextEditor> editor;
    int lastWidth = 0;
    int lastHeight = 0;
};

ComponentTextFields::ComponentTextFields(LuaComponent& component)
    : single_(std::make_unique<Field>(component, false)), multi_(std::make_unique<Field>(component, true)) {}

ComponentTextFields::~ComponentTextFields() = default;

void ComponentTextFields::componentClosing() {
    // The ordinary field gives the script a last endEdit, while the multi-line one goes without a
    // call. The release that follows also takes away a field which the script shows from that
    // endEdit.
    if (single_->editor) single_->endEdit(Field::End::kStop);
    single_->release();
    multi_->release();
}

// ---- the library functions -----------------------------------------------------------------------

namespace {

using Field = ComponentTextFields::Field;

int Int(lua_State* L, int k, int fallback = 0) {
    // Unlike a checked argument this raises no error: a missing value, one that is not a number,
    // NaN or one beyond the limits gives the fallback, so 3e9 becomes 0. The limits lie inside the
    // range of a 32-bit int, which keeps the cast defined.
    if (!lua_isnumber(L, k)) return fallback;
    const lua_Number n = lua_tonumber(L, k);
    return n > -2.0e9 && n < 2.0e9 ? static_cast<int>(n) : fallback;
}

// The component of a reference argument (or the current one) and its field of
// that kind, when it shows one.
TabAwareTextEditor* SingleAt(lua_State* L, int reference, Field** field = nullptr) {
    // The field is handed out even when it has no editor, as showing one starts from there.
    Field& f = ResolveComponentReference(L, reference)->textFields().single();
    if (field) *field = &f;
    return f.editor.get();
}

TabAwareTextEditor* Multi(lua_State* L, Field** field = nullptr) {
    // There is no reference argument for this kind: it is the current component's field.
    Field& f = getCurrentLuaComponent(L, true)->textFields().multi();
    if (field) *field = &f;
    return f.editor.get();
}

int Show(lua_State* L, Field& field) {
    // Arguments 1 to 4 are the bounds, 5 the owner, 6 the text, 7 the callbacks, 8 the flags and 9
    // the greatest length; ShowTextField also takes a component reference as 10. Flags and length
    // count as 0 when left out.
    const int x = Int(L, 1), y = Int(L, 2), w = Int(L, 3), h = Int(L, 4);
    const int flags = Int(L, 8), maximumLength = Int(L, 9);
    // A nil owner makes the edit count as closed, so the field does not take back a focus it
    // loses.
    lua_pushvalue(L, 5);
    lua_setfield(L, LUA_REGISTRYINDEX, kTextFieldOwnerKey);
    lua_pushvalue(L, 7);
    lua_setfield(L, LUA_REGISTRYINDEX, kTextFieldCallbacksKey);
    lua_pushinteger(L, flags);
    lua_setfield(L, LUA_REGISTRYINDEX, kTextFieldFlagsKey);
    // Numbers pass this test too and are shown as text. Otherwise the editor starts empty.
    const bool haveText = lua_isstring(L, 6) != 0;
    const juce::String text = haveText ? juce::String::fromUTF8(lua_tostring(L, 6)) : juce::String();
    // A replaced field's endEdit may clear the owner: it is set again after.
    field.show(x, y, w, h, flags, maximumLength, haveText ? &text : nullptr);
    lua_pushvalue(L, 5);
    lua_setfield(L, LUA_REGISTRYINDEX, kTextFieldOwnerKey);
    return 0;
}

int ShowTextField(lua_State* L) {
    // A call with too few arguments is ignored without an error, and an open field stays.
    if (lua_gettop(L) < 7) return 0;
    Field* field = nullptr;
    SingleAt(L, 10, &field);
    return Show(L, *field);
}

int ShowMultiLineTextField(lua_State* L) {
    if (lua_gettop(L) < 7) return 0;
    Field* field = nullptr;
    Multi(L, &field);
    return Show(L, *field);
}

int GetTextFieldOwner(lua_State* L) {
    // Serves both kinds, as they share the entry; the script gets nil when no edit is open.
    lua_getfield(L, LUA_REGISTRYINDEX, kTextFieldOwnerKey);
    return 1;
}

int StopField(Field* field) {
    if (field->editor) field->endEdit(Field::End::kStop);
    return 0;
}
int StopTextField(lua_State* L) {
    Field* f = nullptr;
    SingleAt(L, 1, &f);
    return StopField(f);
}
int StopMultiLineTextField(lua_State* L) {
    Field* f = nullptr;
    Multi(L, &f);
    return StopField(f);
}

int CancelTextField(lua_State* L) {
    Field* f = nullptr;
    SingleAt(L, 1, &f);
    // Cancelling drops the text without calling endEdit. The component then takes the focus, even
    // when no field was open.
    f->close(false);
    f->component.grabKeyboardFocus();
    return 0;
}
int CancelMultiLineTextField(lua_State* L) {
    Field* f = nullptr;
    Multi(L, &f);
    f->close(false);
    f->component.grabKeyboardFocus();
    return 0;
}

void ApplyFont(Field& field, const juce::Font& font) {
    // The editor must exist, which both callers check. A new font changes the measured size, so
    // the notification follows; it calls textChanged as well, although the text is the same.
    field.editor->applyFontToAllText(font, true);
    field.notifyTextChanged();
}

int SetTextFieldFont(lua_State* L) {
    FontRecord* record = ToFont(L, 1);
    Field* f = nullptr;
    if (SingleAt(L, 2, &f) && record) ApplyFont(*f, record->font);
    return 0;
}
int SetMultiLineTextFieldFont(lua_State* L) {
    Field* f = nullptr;
    if (!Multi(L, &f)) return 0;
    // The font is argument 5 here, where the ordinary kind takes it as argument 1. A missing one
    // is reported, but not raised as an error.
    FontRecord* record = ToFont(L, 5);
    if (!record) {
        std::fprintf(stderr, "Doesn't exist.\n");
        return 0;
    }
    ApplyFont(*f, record->font);
    return 0;
}

void ScrollTo(TabAwareTextEditor* e, int x, int y) {
    if (juce::Viewport* v = e->viewport()) v->setViewPosition(x, y);
}
int SetTextFieldOrigin(lua_State* L) {
    const int x = Int(L, 1), y = Int(L, 2);
    // An editor without bit 1 ignores the origin; SetMultiLineTextFieldScrollPosition has no such
    // test.
    if (TabAwareTextEditor* e = SingleAt(L, 3); e && e->isMultiLine()) ScrollTo(e, x, y);
    return 0;
}
int SetMultiLineTextFieldOrigin(lua_State* L) {
    if (TabAwareTextEditor* e = Multi(L); e && e->isMultiLine()) ScrollTo(e, Int(L, 1), Int(L, 2));
    return 0;
}
int SetMultiLineTextFieldScrollPosition(lua_State* L) {
    if (TabAwareTextEditor* e = Multi(L)) ScrollTo(e, Int(L, 1), Int(L, 2));
    return 0;
}

// The index is taken before the caret moves: moving it scrolls the view.
// Setting the caret clears the selection.
void MoveCaret(TabAwareTextEditor* e, int x, int y) {
    // x and y count from the top left of the whole text, while getTextIndexAt counts from the
    // editor's corner. With the view scrolled down by 30, a y of 50 is looked up at 20.
    const juce::Point<int> view = e->viewport() ? e->viewport()->getViewPosition() : juce::Point<int>();
    e->setCaretPosition(e->getTextIndexAt(x - view.x, y - view.y));
}
int MoveTextFieldCaret(lua_State* L) {
    if (TabAwareTextEditor* e = SingleAt(L, 3)) MoveCaret(e, Int(L, 1), Int(L, 2));
    return 0;
}
int MoveMultiLineTextFieldCaret(lua_State* L) {
    if (TabAwareTextEditor* e = Multi(L)) MoveCaret(e, Int(L, 1), Int(L, 2));
    return 0;
}

int SetTextFieldCaretPosition(lua_State* L) {
    if (TabAwareTextEditor* e = SingleAt(L, 2)) e->setCaretPosition(Int(L, 1));
    return 0;
}
int SetMultiLineTextFieldCaretPosition(lua_State* L) {
    if (TabAwareTextEditor* e = Multi(L)) e->setCaretPosition(Int(L, 1));
    return 0;
}

int SetTextFieldColors(lua_State* L) {
    // Arguments are checked before the field is looked up, so a wrong one raises an error even
    // when no field is open.
    const lua_Number highlight = luaL_checknumber(L, 1);
    luaL_checknumber(L, 2);
    if (TabAwareTextEditor* e = SingleAt(L, 3))
        e->setColour(juce::TextEditor::highlightColourId, ColourFromScriptNumber(highlight));
    return 0;
}
int SetMultiLineTextFieldColors(lua_State* L) {
    const lua_Number highlight = luaL_checknumber(L, 1);
    luaL_checknumber(L, 2);
    if (TabAwareTextEditor* e = Multi(L))
        e->setColour(juce::TextEditor::highlightColourId, ColourFromScriptNumber(highlight));
    return 0;
}
int SetTextFieldHighlightColor(lua_State* L) {
    const lua_Number colour = luaL_checknumber(L, 1);
    if (TabAwareTextEditor* e = SingleAt(L, 3))
        e->setColour(juce::TextEditor::highlightColourId, ColourFromScriptNumber(colour));
    return 0;
}
int SetMultiLineTextFieldTextColor(lua_State* L) {
    const lua_Number colour = luaL_checknumber(L, 1);
    if (TabAwareTextEditor* e = Multi(L)) {
        // The colour id serves text entered later; text already there carries its own colour and
        // is recoloured by the second call.
        e->setColour(juce::TextEditor::textColourId, ColourFromScriptNumber(colour));
        e->applyColourToAllText(ColourFromScriptNumber(colour), true);
    }
    return 0;
}

int SelectAllTextField(lua_State* L) {
    TabAwareTextEditor* e = SingleAt(L, 1);
    lua_settop(L, 0);
    if (e) e->selectAll();
    return 0;
}
int SelectAllMultiLineTextField(lua_State* L) {
    if (TabAwareTextEditor* e = Multi(L)) e->selectAll();
    return 0;
}

int SaveState(lua_State* L, TabAwareTextEditor* e) {
    if (!e) return 0;
    // The three results, start, end and caret, are in the order RestoreState reads them. Without a
    // field the script gets no values at all.
    const juce::Range<int> selection = e->getHighlightedRegion();
    lua_pushinteger(L, selection.getStart());
    lua_pushinteger(L, selection.getEnd());
    lua_pushinteger(L, e->getCaretPosition());
    return 3;
}
int SaveTextFieldEditState(lua_State* L) { return SaveState(L, SingleAt(L, 1)); }
int SaveMultiLineTextFieldEditState(lua_State* L) { return SaveState(L, Multi(L)); }

void RestoreState(lua_State* L, TabAwareTextEditor* e) {
    if (!e) return;
    const int start = Int(L, 1), end = Int(L, 2), caret = Int(L, 3);
    // The caret goes first because setting it clears the selection. Saved values 2, 5, 5 put it at
    // 5 and then select 2 to 5; an empty range leaves just the caret.
    e->setCaretPosition(caret);
    if (start < end) e->setHighlightedRegion({start, end});
}
int RestoreTextFieldEditState(lua_State* L) {
    RestoreState(L, SingleAt(L, 4));
    return 0;
}
int RestoreMultiLineTextFieldEditState(lua_State* L) {
    RestoreState(L, Multi(L));
    return 0;
}

int SetTextFieldReadOnly(lua_State* L) {
    if (TabAwareTextEditor* e = SingleAt(L, 2)) e->setReadOnly(lua_toboolean(L, 1) != 0);
    return 0;
}
int SetMultiLineTextFieldReadOnly(lua_State* L) {
    if (TabAwareTextEditor* e = Multi(L)) e->setReadOnly(lua_toboolean(L, 1) != 0);
    return 0;
}

int GetTextFieldText(lua_State* L) {
    TabAwareTextEditor* e = SingleAt(L, 1);
    // No field gives no result, which a script can tell from the empty string of an empty field.
    if (!e) return 0;
    lua_pushstring(L, e->getText().toRawUTF8());
    return 1;
}
int GetMultiLineTextFieldText(lua_State* L) {
    TabAwareTextEditor* e = Multi(L);
    if (!e) return 0;
    lua_pushstring(L, e->getText().toRawUTF8());
    return 1;
}

int MoveTextField(lua_State* L) {
    // One pixel to the left, as when the field is first shown, so scripts use the same x for both.
    if (TabAwareTextEditor* e = SingleAt(L, 3)) e->setTopLeftPosition(Int(L, 1) - 1, Int(L, 2));
    return 0;
}
int MoveMultiLineTextField(lua_State* L) {
    if (TabAwareTextEditor* e = Multi(L)) e->setTopLeftPosition(Int(L, 1) - 1, Int(L, 2));
    return 0;
}

int SetTextFieldCaretVisible(lua_State* L) {
    // Nil and numbers raise an error here, unlike in the read-only calls, which take any value by
    // Lua's truth rules.
    luaL_checktype(L, 1, LUA_TBOOLEAN);
    if (TabAwareTextEditor* e = SingleAt(L, 3)) e->setCaretVisible(lua_toboolean(L, 1) != 0);
    return 0;
}

// Each name is what scripts call in the library table; the null pair ends the loop in
// AddTextFieldFunctions.
const luaL_Reg kTextFieldFunctions[] = {
    {"setTextFieldFont", ProtectedCFunction<SetTextFieldFont>},
    {"setTextFieldOrigin", ProtectedCFunction<SetTextFieldOrigin>},
    {"moveTextFieldCaret", ProtectedCFunction<MoveTextFieldCaret>},
    {"setTextFieldCaretPosition", ProtectedCFunction<SetTextFieldCaretPosition>},
    {"showTextField", ProtectedCFunction<ShowTextField>},
    {"getTextFieldOwner", ProtectedCFunction<GetTextFieldOwner>},
    {"stopTextField", ProtectedCFunction<StopTextField>},
    {"cancelTextField", ProtectedCFunction<CancelTextField>},
    {"setTextFieldColors", ProtectedCFunction<SetTextFieldColors>},
    {"selectAllTextField", ProtectedCFunction<SelectAllTextField>},
    {"saveTextFieldEditState", ProtectedCFunction<SaveTextFieldEditState>},
    {"restoreTextFieldEditState", ProtectedCFunction<RestoreTextFieldEditState>},
    {"setTextFieldReadOnly", ProtectedCFunction<SetTextFieldReadOnly>},
    {"getTextFieldText", ProtectedCFunction<GetTextFieldText>},
    {"moveTextField", ProtectedCFunction<MoveTextField>},
    {"setTextFieldHighlightColor", ProtectedCFunction<SetTextFieldHighlightColor>},
    {"setTextFieldCaretVisible", ProtectedCFunction<SetTextFieldCaretVisible>},
    {"setMultiLineTextFieldFont", ProtectedCFunction<SetMultiLineTextFieldFont>},
    {"setMultiLineTextFieldOrigin", ProtectedCFunction<SetMultiLineTextFieldOrigin>},
    {"moveMultiLineTextFieldCaret", ProtectedCFunction<MoveMultiLineTextFieldCaret>},
    {"setMultiLineTextFieldCaretPosition", ProtectedCFunction<SetMultiLineTextFieldCaretPosition>},
    {"showMultiLineTextField", ProtectedCFunction<ShowMultiLineTextField>},
    {"getMultiLineTextFieldOwner", ProtectedCFunction<GetTextFieldOwner>},
    {"stopMultiLineTextField", ProtectedCFunction<StopMultiLineTextField>},
    {"cancelMultiLineTextField", ProtectedCFunction<CancelMultiLineTextField>},
    {"setMultiLineTextFieldColors", ProtectedCFunction<SetMultiLineTextFieldColors>},
    {"setMultiLineTextFieldTextColor", ProtectedCFunction<SetMultiLineTextFieldTextColor>},
    {"selectAllMultiLineTextField", ProtectedCFunction<SelectAllMultiLineTextField>},
    {"saveMultiLineTextFieldEditState", ProtectedCFunction<SaveMultiLineTextFieldEditState>},
    {"restoreMultiLineTextFieldEditState", ProtectedCFunction<RestoreMultiLineTextFieldEditState>},
    {"setMultiLineTextFieldReadOnly", ProtectedCFunction<SetMultiLineTextFieldReadOnly>},
    {"getMultiLineTextFieldText", ProtectedCFunction<GetMultiLineTextFieldText>},
    {"moveMultiLineTextField", ProtectedCFunction<MoveMultiLineTextField>},
    {"setMultiLineTextFieldScrollPosition", ProtectedCFunction<SetMultiLineTextFieldScrollPosition>},
    {nullptr, nullptr},
};

}  // namespace

// The library table must be on top of the stack and is there again at the end. Each function is
// pushed above it, which puts the table at -2, and setfield pops the function again.
void AddTextFieldFunctions(lua_State* L) {
    for (const luaL_Reg* r = kTextFieldFunctions; r->name; ++r) {
        lua_pushcfunction(L, r->func);
        lua_setfield(L, -2, r->name);
    }
}

}  // namespace qvn
