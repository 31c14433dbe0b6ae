/*
 * Shows a modal window in which the user edits one line of text, and reports the outcome to Lua
 * callbacks. ShowTextboxDialog checks the whole options table, builds the window and its content,
 * enters the modal state and returns without waiting. Later the Return key or accept button leads
 * to accept, and Escape or Cancel to cancel; both call the script under the Lua lock, release it
 * and then call close. Ending the modal state deletes the window, which owns the dialog, and the
 * dialog's destructor gives back the callback references.
 */
#include "juce_gui/widgets/textbox_dialog.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "juce_gui/font_bitmap_objects.h"
#include "juce_gui/lua_component.h"
#include "juce_gui/platform_gui.h"
#include "juce_gui/script_colour.h"

namespace qvn::ui {

namespace {

// Escape is not bound to the close button here (the false argument), because the text field passes
// it to the dialog's cancel.
struct TextboxDialogWindow : juce::DialogWindow {
    explicit TextboxDialogWindow(const juce::String& title)
        : juce::DialogWindow(title, juce::Colour(0xFFDADADAu), false, true) {}
    // Hiding a modal window ends its modal state; no callback is called.
    void closeButtonPressed() override {
        setVisible(false);
        exitModalState(0);
    }
};

// Field readers over the options table at index 1. Every field is checked
// before any C++ object exists, so that a Lua error unwinds nothing.
bool IsTextField(lua_State* L) { return lua_isnil(L, -1) || lua_isstring(L, -1); }

// Expects the field's value on top of the stack. The type name is read before the message is
// pushed over that value. luaL_argerror does not return.
void CheckField(lua_State* L, const char* name, bool ok, const char* expected) {
    if (ok) return;
    lua_pushfstring(L, "field '%s': %s expected, got %s", name, expected, luaL_typename(L, -1));
    luaL_argerror(L, 1, lua_tostring(L, -1));
}

// Lua's own conversions count as valid: a label of 5 is accepted as text, and a numeric string as
// a number. The callbacks are not checked, so a value that cannot be called shows up only as a
// failed call later.
void CheckOptions(lua_State* L) {
    struct Row {
        const char* name;
        char kind;  // s text, c colour, f font, n number, a anything
    };
    static const Row rows[] = {
        {"title", 's'},           {"backgroundColor", 'c'},        {"labelFont", 'f'},   {"buttonFont", 'f'},
        {"labelColor", 'c'},      {"textboxBackgroundColor", 'c'}, {"buttonColor", 'c'}, {"buttonTextColor", 'c'},
        {"buttonBorderColor", 'c'}, {"maximumTextLength", 'n'},    {"callback", 'a'},    {"cancelCallback", 'a'},
        {"label", 's'},           {"textFont", 'f'},               {"defaultText", 's'}, {"acceptLabel", 's'},
    };
    for (const Row& r : rows) {
        lua_getfield(L, 1, r.name);
        switch (r.kind) {
            case 's': CheckField(L, r.name, IsTextField(L), "string"); break;
            case 'c': CheckField(L, r.name, lua_isnil(L, -1) || lua_isnumber(L, -1), "number"); break;
            case 'n': CheckField(L, r.name, lua_isnil(L, -1) || lua_isnumber(L, -1), "number"); break;
            case 'f':
                // Fonts are the only required fields, so a missing one gets its own message. Other
                // fields may be nil and fall back to defaults or to no action.
                if (lua_isnil(L, -1))
                    luaL_error(L, "Field '%s' is required to be a '%s'.", r.name, kFontMetatable);
                CheckField(L, r.name, ToFont(L, -1) != nullptr, kFontMetatable);
                break;
            default: break;
        }
        lua_pop(L, 1);
    }
}

// Only nil selects the fallback, so a script can pass 0 as a colour.
juce::Colour ColourField(lua_State* L, int options, const char* name, juce::Colour fallback) {
    lua_getfield(L, options, name);
    const juce::Colour c = lua_isnil(L, -1) ? fallback : ColourFromScriptNumber(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return c;
}

juce::Font FontField(lua_State* L, int options, const char* name) {
    lua_getfield(L, options, name);
    FontRecord* record = ToFont(L, -1);
    juce::Font font = record ? record->font : juce::Font();
    lua_pop(L, 1);
    return font;
}

// Absent and empty differ: an empty title stays empty, while a missing one becomes "Rename". The
// text ends at the first zero byte, as no length is passed.
std::optional<juce::String> TextField(lua_State* L, int options, const char* name) {
    lua_getfield(L, options, name);
    std::optional<juce::String> text;
    if (lua_isstring(L, -1)) text = juce::String::fromUTF8(lua_tostring(L, -1));
    lua_pop(L, 1);
    return text;
}

// A missing callback must give LUA_NOREF, which accept and cancel test for. luaL_ref on nil would
// return LUA_REFNIL instead and the call would be attempted.
int Reference(lua_State* L, int options, const char* name) {
    lua_getfield(L, options, name);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return LUA_NOREF;
    }
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

int ShowTextboxDialog(lua_State* L) {
    // Pads or trims to one argument, so index 1 exists and the fields read later sit right above
    // it.
    lua_settop(L, 1);
    CheckOptions(L);
    const std::optional<juce::String> title = TextField(L, 1, "title");
    auto* window = new TextboxDialogWindow(title ? *title : juce::String("Rename"));
    TextboxDialog* dialog = nullptr;
    // The window does not own the dialog yet, so a constructor that throws must take the window
    // with it.
    try {
        dialog = new TextboxDialog(L, 1);
    } catch (...) {
        delete window;
        throw;
    }
    // The window, label and buttons refuse focus so that it stays in the text field, whose
    // listener handles Return and Escape.
    window->setWantsKeyboardFocus(false);
    window->setUsingNativeTitleBar(true);
    window->setResizable(false, false);
    window->setTitleBarButtonsRequired(juce::DocumentWindow::closeButton, true);
    window->setAlwaysOnTop(true);
    // Passes ownership to the window and sizes the window to the dialog's 300 by 104. Centring
    // comes after, since it needs the final size.
    window->setContentOwned(dialog, true);
    window->centreAroundComponent(nullptr, window->getWidth(), window->getHeight());
    window->setVisible(true);
    // The last argument makes JUCE delete the window when the modal state ends, so no pointer to
    // it is kept.
    window->enterModalState(true, nullptr, true);
    // Done once the window is visible, since a hidden component cannot take focus. The default
    // text is selected so that typing replaces it.
    dialog->textField().grabKeyboardFocus();
    dialog->textField().selectAll();
    return 0;
}

}  // namespace

// ---- look ----------------------------------------------------------------------------------------

void TextboxDialog::Style::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                                bool mouseOver, bool pressed) {
    // The dialog's buttons do not want focus, so they normally get the 0.9 saturation. Pressed
    // wins over hover: 0.2 contrast against 0.05.
    juce::Colour base = background.withMultipliedSaturation(button.hasKeyboardFocus(true) ? 1.3f : 0.9f)
                            .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f);
    if (pressed || mouseOver) base = base.contrasting(pressed ? 0.2f : 0.05f);
    // A button of 94 by 18 gives an area of 93 by 17 starting at 0.5, which keeps the border
    // inside. The limit of 0 prevents a negative size for tiny buttons.
    const juce::Rectangle<float> area(0.5f, 0.5f, std::max(0.0f, static_cast<float>(button.getWidth()) - 1.0f),
                                      std::max(0.0f, static_cast<float>(button.getHeight()) - 1.0f));
    g.setColour(base);
    g.fillRoundedRectangle(area, 3.0f);
    g.setColour(buttonBorderColour);
    g.drawRoundedRectangle(area, 3.0f, 1.0f);
}

void TextboxDialog::Style::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) {
    g.setColour(editor.findColour(juce::TextEditor::outlineColourId));
    g.drawRoundedRectangle(0.5f, 0.5f, static_cast<float>(width) - 1.0f, static_cast<float>(height) - 1.0f, 3.0f, 1.0f);
}

// ---- the dialog ----------------------------------------------------------------------------------

TextboxDialog::TextboxDialog(lua_State* L, int options) : style_(std::make_unique<Style>()), L_(L) {
    // The style is filled before the widgets get it, so they find their colours and fonts from the
    // start. The options were already checked by the caller, so the readers convert without
    // testing types again.
    background_ = ColourField(L, options, "backgroundColor", juce::Colour(0xFF252525u));
    style_->labelFont = FontField(L, options, "labelFont");
    style_->buttonFont = FontField(L, options, "buttonFont");
    style_->setColour(juce::Label::backgroundColourId, juce::Colour(0u));
    style_->setColour(juce::Label::textColourId, ColourField(L, options, "labelColor", juce::Colour(0xFFBDBDBDu)));
    style_->setColour(juce::TextEditor::backgroundColourId,
                      ColourField(L, options, "textboxBackgroundColor", juce::Colour(0xFF2B2B2Bu)));
    style_->setColour(juce::TextEditor::outlineColourId, juce::Colour(0xFF777777u));
    style_->setColour(juce::TextEditor::textColourId, juce::Colours::white);
    style_->setColour(juce::TextEditor::highlightColourId, juce::Colour(0x55AAAAAAu));
    style_->setColour(juce::CaretComponent::caretColourId, juce::Colours::white);
    style_->setColour(juce::TextButton::buttonColourId, ColourField(L, options, "buttonColor", juce::Colour(0xFFA1353Au)));
    style_->setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xFFC7454Bu));
    style_->setColour(juce::TextButton::textColourOnId, juce::Colour(0xFFD8D8D8u));
    style_->setColour(juce::TextButton::textColourOffId,
                      ColourField(L, options, "buttonTextColor", juce::Colour(0xFFD8D8D8u)));
    style_->buttonBorderColour = ColourField(L, options, "buttonBorderColor", juce::Colour(0u));

    lock_ = LuaGetLock(L);
    lua_getfield(L, options, "maximumTextLength");
    if (!lua_isnil(L, -1)) {
        const lua_Number n = lua_tonumber(L, -1);
        // Fractions are cut, so 20.7 allows 20 characters. Values below 1 set no limit, and values
        // from 2.0e9 up are capped before the cast so that they cannot overflow an int.
        if (n >= 1) textField_.setInputRestrictions(n < 2.0e9 ? static_cast<int>(n) : 2000000000);
    }
    lua_pop(L, 1);
    // The registry references keep the functions alive after the options table is gone.
    callback_ = Reference(L, options, "callback");
    cancelCallback_ = Reference(L, options, "cancelCallback");

    label_.setLookAndFeel(style_.get());
    label_.setWantsKeyboardFocus(false);
    label_.setJustificationType(juce::Justification::centredLeft);
    label_.setText(TextField(L, options, "label").value_or("Name"), juce::dontSendNotification);
    addAndMakeVisible(label_);

    textField_.setLookAndFeel(style_.get());
    textField_.setFont(FontField(L, options, "textFont"));
    // Set without a change notification.
    if (auto text = TextField(L, options, "defaultText")) textField_.setText(*text, false);
    textField_.setSelectAllWhenFocused(true);
    textField_.setFocusContainerType(juce::Component::FocusContainerType::focusContainer);
    textField_.addListener(this);
    addAndMakeVisible(textField_);

    acceptButton_.setLookAndFeel(style_.get());
    acceptButton_.setWantsKeyboardFocus(false);
    acceptButton_.setButtonText(TextField(L, options, "acceptLabel").value_or("Accept"));
    acceptButton_.addListener(this);
    addAndMakeVisible(acceptButton_);
    cancelButton_.setLookAndFeel(style_.get());
    cancelButton_.setWantsKeyboardFocus(false);
    cancelButton_.setButtonText("Cancel");
    cancelButton_.addListener(this);
    addAndMakeVisible(cancelButton_);

    setWantsKeyboardFocus(false);
    // Triggers resized, which places the children, and gives the size that the window adopts.
    setSize(300, 104);
}

// Takes the Lua lock, because this runs from the GUI long after the script's call returned; the
// Lua state must still be open. luaL_unref ignores LUA_NOREF, so missing callbacks need no test.
// The widgets let go of the style before it is destroyed.
TextboxDialog::~TextboxDialog() {
    {
        ScopedMutexLock hold(lock_);
        luaL_unref(L_, LUA_REGISTRYINDEX, callback_);
        luaL_unref(L_, LUA_REGISTRYINDEX, cancelCallback_);
    }
    for (juce::Component* c : std::initializer_list<juce::Component*>{&label_, &textField_, &acceptButton_, &cancelButton_})
        c->setLookAndFeel(nullptr);
}

void TextboxDialog::paint(juce::Graphics& g) { g.fillAll(background_); }

// Laid out for the fixed size: with a height of 104 the buttons sit at y 70. They span 51 to 145
// and 155 to 249, which leaves 51 on either side of the 300 width.
void TextboxDialog::resized() {
    const int h = getHeight();
    label_.setBounds(6, 10, 278, 19);
    textField_.setBounds(11, 32, 278, 18);
    cancelButton_.setBounds(51, h - 34, 94, 18);
    acceptButton_.setBounds(155, h - 34, 94, 18);
}

void TextboxDialog::buttonClicked(juce::Button* button) {
    if (button == &acceptButton_) accept();
    else if (button == &cancelButton_) cancel();
}

// Only an explicit false as first result keeps the dialog open. Returning false and "Name taken"
// shows that warning and stays, true with a text closes without showing it, and no results at all
// closes too, since Lua fills the two slots with nil.
void TextboxDialog::accept() {
    const std::string text = textField_.getText().toStdString();
    bool stay = false;
    std::optional<std::string> warning;
    {
        ScopedMutexLock hold(lock_);
        const int top = lua_gettop(L_);
        if (callback_ != LUA_NOREF) {
            lua_pushcfunction(L_, LuaTracebackHandler);
            lua_rawgeti(L_, LUA_REGISTRYINDEX, callback_);
            lua_pushlstring(L_, text.data(), text.size());
            // The traceback handler was pushed first, so it sits at top + 1. Two results are
            // requested whatever the script returns, which makes -2 and -1 valid below.
            if (lua_pcall(L_, 1, 2, top + 1) != 0) {
                // The dialog stays open; the error is the script's to fix.
                const char* m = lua_tostring(L_, -1);
                std::fprintf(stderr, "ERROR showTextboxDialog: callback failed: %s\n", m ? m : "");
                lua_settop(L_, top);
                return;
            }
            if (lua_isboolean(L_, -2) && !lua_toboolean(L_, -2)) {
                stay = true;
                // The text is copied while it is still on the stack, because the settop below may
                // leave it to the collector. A number is not taken as a warning.
                if (lua_type(L_, -1) == LUA_TSTRING) warning = lua_tostring(L_, -1);
            }
        }
        lua_settop(L_, top);
    }
    if (warning) {
        // Shown without the lock: the box waits in a nested loop.
        juce::Component::SafePointer<TextboxDialog> self(this);
        juce::NativeMessageBox::showMessageBox(juce::MessageBoxIconType::WarningIcon,
                                               juce::String::fromUTF8(warning->c_str()), {}, this);
        // The dialog can be deleted while the box is open, and then no member may be touched, not
        // even to test whether to close.
        if (!self) return;
    }
    if (!stay) close();
}

// The callback's results are ignored, so it cannot veto the closing, but an error in it keeps the
// dialog open.
void TextboxDialog::cancel() {
    {
        ScopedMutexLock hold(lock_);
        const int top = lua_gettop(L_);
        if (cancelCallback_ != LUA_NOREF) {
            lua_pushcfunction(L_, LuaTracebackHandler);
            lua_rawgeti(L_, LUA_REGISTRYINDEX, cancelCallback_);
            if (lua_pcall(L_, 0, 0, top + 1) != 0) {
                const char* m = lua_tostring(L_, -1);
                std::fprintf(stderr, "ERROR showTextboxDialog: cancelCallback failed: %s\n", m ? m : "");
                lua_settop(L_, top);
                return;
            }
        }
        lua_settop(L_, top);
    }
    close();
}

// Called as the last step and without the lock, since it leads to the deletion of this dialog.
// Outside a dialog window it does nothing.
void TextboxDialog::close() {
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>()) window->exitModalState(0);
}

// Adds nothing when platformGUI is not a table, so that table must exist first. The stack is left
// as it was found.
void TextboxDialog::declare_lua(lua_State* L) {
    const int top = lua_gettop(L);
    lua_getglobal(L, "platformGUI");
    if (lua_istable(L, -1)) {
        lua_pushcfunction(L, ProtectedCFunction<ShowTextboxDialog>);
        lua_setfield(L, -2, "showTextboxDialog");
    }
    lua_settop(L, top);
}

}  // namespace qvn::ui
