#pragma once
// NGTextEditor: a single-line text field that a script creates as an object,
// places on a Lua component and styles itself. Each edit, from focus gain to
// the first of Return, Escape or focus loss, ends with exactly one
// callbacks.heavyControlCallback(editor, "_OnStoppedEditing", reason, text).
#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include "lua/lua_state.h"

namespace qvn {

class NGTextEditor : public juce::TextEditor, public juce::TextEditor::Listener {
public:
    NGTextEditor(lua_State* L, MutexHandle lock);
    ~NGTextEditor() override;

    // Registers the global class `NGTextEditor` in L; events run under lock.
    static void Register(lua_State* L, MutexHandle lock);

    bool keyPressed(const juce::KeyPress& key) override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;
    virtual void tabPressed(bool /*shiftDown*/) {}
    void textEditorTextChanged(juce::TextEditor&) override {}
    void textEditorReturnKeyPressed(juce::TextEditor&) override;
    void textEditorEscapeKeyPressed(juce::TextEditor&) override;
    void textEditorFocusLost(juce::TextEditor&) override {}

    void setMargins(int left, int right);
    void setClearSelectionOnFocusLost(bool clear) { clearSelectionOnFocusLost_ = clear; }
    // Centres one line of text vertically between the margins.
    void recentre();
    bool editing() const { return editing_; }

private:
    void endEdit(const char* reason);

    lua_State* L_;
    MutexHandle lock_;
    int leftMargin_ = 0;
    int rightMargin_ = 0;
    bool clearSelectionOnFocusLost_ = true;
    bool stopOnReturn_ = true;
    bool editing_ = false;
};

}  // namespace qvn
