#pragma once
// Script text fields: a native text field shown over a Lua component's own
// drawing while the user edits. Its text is transparent (the script draws
// the text), and every change, Tab, scroll and the end of the edit reach the
// script through the callbacks table it handed over. A component holds one
// single-line and one multi-line field at a time.
#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qvn {

class LuaComponent;

inline constexpr const char* kTextFieldOwnerKey = "platformGUI_textFieldOwner";
inline constexpr const char* kTextFieldCallbacksKey = "platformGUI_textFieldCallbacks";
inline constexpr const char* kTextFieldFlagsKey = "platformGUI_textFieldFlags";

// A text editor that reports Tab (and keeps the focus), scrolling and every
// insertion at the caret to its owner.
class TabAwareTextEditor : public juce::TextEditor {
public:
    struct Owner {
        virtual ~Owner() = default;
        virtual void tabPressed(bool shiftDown) = 0;
        virtual void visibleAreaChanged(juce::Rectangle<int> area) = 0;
        virtual void textInserted() = 0;
    };
    explicit TabAwareTextEditor(Owner* owner);
    ~TabAwareTextEditor() override;
    bool keyPressed(const juce::KeyPress& key) override;
    void insertTextAtCaret(const juce::String& text) override;
    // The viewport that scrolls the text (null before the editor built it).
    juce::Viewport* viewport() const;

private:
    struct ScrollWatcher;
    Owner* owner_;
    std::unique_ptr<ScrollWatcher> watcher_;
};

class MultiLineTextEditor : public TabAwareTextEditor {
public:
    using TabAwareTextEditor::TabAwareTextEditor;
};

// The two fields of one component.
class ComponentTextFields {
public:
    explicit ComponentTextFields(LuaComponent& component);
    ~ComponentTextFields();
    ComponentTextFields(const ComponentTextFields&) = delete;
    ComponentTextFields& operator=(const ComponentTextFields&) = delete;

    // The component goes: an open single-line edit ends with (text, false,
    // false); a multi-line field is released without endEdit.
    void componentClosing();

    struct Field;
    Field& single() { return *single_; }
    Field& multi() { return *multi_; }

private:
    std::unique_ptr<Field> single_;
    std::unique_ptr<Field> multi_;
};

// Adds the text-field functions to the library table at the top of the stack.
void AddTextFieldFunctions(lua_State* L);

}  // namespace qvn
