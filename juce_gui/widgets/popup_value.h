#pragma once
// Value bubbles scripts open beside a point of their editor: the popup value
// (one line of text) and the popup value editor (a one-line field reporting
// Return, Escape and focus loss). Both are temporary desktop windows, scaled
// like the editor by a wrapper around the widget.
#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "lua/lua_state.h"

namespace qvn {
class LuaComponent;
}

namespace qvn::ui {

struct PopupValueStyle {
    juce::Colour backgroundColour{0xFF000000};
    juce::Colour borderColour{0xFF444444};
    juce::Colour textColour{0xFFFFFFFF};
    float borderWidth = 1.0f;
    float cornerRadius = 5.0f;
    juce::Font font;
    int width = 65;
};

// The bubble with its arrow tip at (0, 12.5) for a widget of width w.
juce::Path BubbleOutline(const PopupValueStyle& style, int w);

template <typename T>
class ScalerWrapper : public juce::Component {
public:
    template <typename... Args>
    explicit ScalerWrapper(Args&&... args) : widget(std::forward<Args>(args)...) {}
    ~ScalerWrapper() override = default;
    T widget;
};

class PopupValue : public juce::Component {
public:
    explicit PopupValue(const PopupValueStyle& style);
    void paint(juce::Graphics& g) override;
    void setText(const std::string& text);
    const std::string& text() const { return text_; }

private:
    PopupValueStyle style_;
    juce::Path bubble_;
    std::string text_;
    juce::Rectangle<float> textArea_;
};

class PopupValueEditor : public juce::Component, public juce::TextEditor::Listener {
public:
    PopupValueEditor(const PopupValueStyle& style, juce::Colour caret, juce::Colour highlight);
    ~PopupValueEditor() override;
    void paint(juce::Graphics& g) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override { sendEvent("returnPressed"); }
    void textEditorEscapeKeyPressed(juce::TextEditor&) override { sendEvent("escapePressed"); }
    void textEditorFocusLost(juce::TextEditor&) override { sendEvent("lostFocus"); }

    // The script function to tell (value at index of L) and the component whose lock guards it.
    void setCallback(lua_State* L, int index, LuaComponent* component);
    // Forgets the callback; the caller holds the Lua lock.
    void releaseCallback();
    juce::TextEditor& field() { return field_; }

private:
    void sendEvent(const std::string& name);

    PopupValueStyle style_;
    juce::Path bubble_;
    lua_State* L_ = nullptr;
    int callbackRef_ = LUA_NOREF;
    juce::TextEditor field_;
    MutexHandle lock_ = nullptr;
    juce::Component::SafePointer<juce::Component> component_;
};

// Adds createPopupValue and createPopupValueEditor to the library table at
// the top of L's stack.
void AddPopupValueFunctions(lua_State* L);

// Releases a widget window on the message thread: at once there, else by a
// message (the garbage collector may run on any thread that runs scripts).
void DestroyOnMessageThread(std::shared_ptr<juce::Component> window);

}  // namespace qvn::ui
