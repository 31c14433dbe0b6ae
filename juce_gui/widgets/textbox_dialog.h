#pragma once
// showTextboxDialog: a small modal window that asks for one line of text
// (label, text field, Cancel and an accept button). It returns at once; the
// script hears back through its callback (which may refuse the text, keep the
// dialog open and name a warning) or its cancel callback.
#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "lua/lua_state.h"

namespace qvn::ui {

class TextboxDialog : public juce::Component, public juce::Button::Listener, public juce::TextEditor::Listener {
public:
    class Style : public juce::LookAndFeel_V4 {
    public:
        void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                  bool mouseOver, bool pressed) override;
        juce::Font getTextButtonFont(juce::TextButton&, int) override { return buttonFont; }
        void drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
        juce::Font getLabelFont(juce::Label&) override { return labelFont; }

        juce::Font labelFont;
        juce::Font buttonFont;
        juce::Colour buttonBorderColour;
    };

    // Reads the options table at index `options` of L; Lua errors for bad
    // options are raised by the caller (see declare_lua).
    TextboxDialog(lua_State* L, int options);
    ~TextboxDialog() override;

    // Adds showTextboxDialog to the `platformGUI` table of L.
    static void declare_lua(lua_State* L);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override { accept(); }
    void textEditorEscapeKeyPressed(juce::TextEditor&) override { cancel(); }

    juce::TextEditor& textField() { return textField_; }
    juce::TextButton& acceptButton() { return acceptButton_; }
    juce::TextButton& cancelButton() { return cancelButton_; }

private:
    void accept();
    void cancel();
    void close();

    std::unique_ptr<Style> style_;
    juce::Label label_;
    juce::TextEditor textField_;
    juce::TextButton acceptButton_;
    juce::TextButton cancelButton_;
    juce::Colour background_;
    lua_State* L_;
    MutexHandle lock_ = nullptr;
    int callback_ = LUA_NOREF;
    int cancelCallback_ = LUA_NOREF;
};

}  // namespace qvn::ui
