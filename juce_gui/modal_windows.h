#pragma once
// Modal windows of the scripts: createModalWindow (a dialog window whose
// content is a raw Lua component of the caller's state, reporting its result
// to a Lua function), showModalDialog (a dialog script in a state of its own,
// run in a nested modal loop), native message boxes and the save chooser.
#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "lua/lua_state.h"

namespace qvn {

class LuaComponent;

inline constexpr const char* kReturnedStringKey = "RETURNED_STRING";

// The result of a createModalWindow window: the Lua function waiting for it
// (in the registry under this object's address) is called at most once, and
// let go of as soon as it has been called.
class ModalResult {
public:
    ModalResult(lua_State* L, MutexHandle lock) : L_(L), lock_(lock) {}
    // Calls the function with result under the lock (errors dropped), once.
    void report(int result);
    // Lets go of the function without calling it.
    void release();
    bool finished() const { return finished_; }

private:
    lua_State* L_;
    MutexHandle lock_;
    bool finished_ = false;
};

// JUCE's modal callback for a createModalWindow window; the result record is
// shared with the window, so neither outlives what it points to.
class LuaComponentModalState : public juce::ModalComponentManager::Callback {
public:
    explicit LuaComponentModalState(std::shared_ptr<ModalResult> result) : result_(std::move(result)) {}
    ~LuaComponentModalState() override;
    void modalStateFinished(int result) override { result_->report(result); }

private:
    std::shared_ptr<ModalResult> result_;
};

class LuaDialogWindow : public juce::DialogWindow {
public:
    LuaDialogWindow(const juce::String& title, LuaComponent* content, std::shared_ptr<ModalResult> result);
    ~LuaDialogWindow() override;
    void closeButtonPressed() override;
    // Reports the script's result (the first report wins).
    void report(int result) { result_->report(result); }
    lua_State* luaState() const { return luaState_; }
    LuaComponent* content() const;

private:
    juce::Component::SafePointer<juce::Component> content_;
    std::shared_ptr<ModalResult> result_;
    lua_State* luaState_;
};

class TempDialogWindow : public juce::DialogWindow {
public:
    TempDialogWindow();
    bool keyPressed(const juce::KeyPress&) override { return false; }
    juce::BorderSize<int> getBorderThickness() override { return {0, 0, 0, 0}; }
    void closeButtonPressed() override { setVisible(false); }
};

// Runs a nested modal loop for `window` on behalf of a script call of L that
// waits for it (the caller's component holding the state's lock): meanwhile
// the state's lock is given up, so the controller thread and other users of
// the state go on, and `marked` (the editor's main component, or null) knows
// the window as its running modal dialog: its timer does not call the script,
// and an editor closed meanwhile ends the loop and goes at its next mouse-up.
// When the loop ends the lock is taken back (as many levels as before) and
// the mark cleared. Without a state only the loop runs. Answers the loop's
// result.
int RunModalLoopForScript(lua_State* L, LuaComponent* marked, juce::Component& window);

// Closes every createModalWindow window of the state (each reports -1).
void CloseModalWindowsOfState(lua_State* L);

// Adds the modal-window, dialog and message-box functions to the library
// table at the top of the stack.
void AddModalWindowFunctions(lua_State* L);

}  // namespace qvn
