#pragma once
// A multi-line text field that scripts place on their editor
// (platformGUI.createTextEditor): word-wrapped, Return and Tab typed into
// the text, a thin rounded scroll thumb, rounded corners, and a script
// function told when the field loses the keyboard focus.
#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include "lua/lua_state.h"

namespace qvn::ui {

class TextEditor : public juce::TextEditor, public juce::TextEditor::Listener {
public:
    class LookAndFeel : public juce::LookAndFeel_V4 {
    public:
        void drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                           bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                           bool isMouseDown) override;
        int getMinimumScrollbarThumbSize(juce::ScrollBar&) override { return 25; }
        int getDefaultScrollbarWidth() override { return 5; }
        void fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
        void drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;

        juce::Colour squareBackgroundColour{0xFF262525};
        float cornerRadius = 2.0f;
    };

    TextEditor();
    ~TextEditor() override;
    void textEditorFocusLost(juce::TextEditor&) override;

    void setCallback(lua_State* L, int index, MutexHandle lock);
    // Stops listening and forgets the callback, under the lock.
    void cleanUp();
    LookAndFeel& look() { return look_; }

private:
    void releaseCallback();

    LookAndFeel look_;
    lua_State* L_ = nullptr;
    int callbackRef_ = LUA_NOREF;
    MutexHandle lock_ = nullptr;
};

// Adds createTextEditor to the library table at the top of L's stack.
void AddTextEditorFunctions(lua_State* L);

}  // namespace qvn::ui
