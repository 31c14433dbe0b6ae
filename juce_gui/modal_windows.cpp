/*
 * Gives scripts modal windows, native message boxes and a save chooser. createModalWindow does not
 * wait: it shows a component running on the caller's own Lua state, returns a handle, and later
 * delivers one result to a function kept in the registry under the address of its ModalResult.
 * showModalDialog blocks instead: it runs a component with a state of its own in a nested modal
 * loop and reads the answer from that state before destroying it. The blocking calls give up the
 * caller's lock while they wait, so no Lua value of that state may be touched until they have it
 * again.
 */
#include "juce_gui/modal_windows.h"

#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "juce_gui/font_factory.h"
#include "juce_gui/lua_component.h"
#include "juce_gui/platform_gui.h"

namespace qvn {

namespace {

// The open createModalWindow windows (message thread only).
std::set<LuaDialogWindow*>& OpenWindows() {
    static std::set<LuaDialogWindow*> windows;
    return windows;
}

// For components that may still be on the call stack: the deletion runs from a later message. If
// something else deletes the component first, the SafePointer is null by then and nothing happens.
void DeleteSoon(juce::Component* component) {
    juce::MessageManager::callAsync(
        [safe = juce::Component::SafePointer<juce::Component>(component)]() mutable { safe.deleteAndZero(); });
}

}  // namespace

// ---- createModalWindow's result and window -----------------------------------------------------------

void ModalResult::report(int result) {
    if (finished_) return;
    // Set before the script function runs, so a close triggered from inside that function cannot
    // report a second time. The first result wins: after report(5), the -1 from the window's
    // destructor has no effect.
    finished_ = true;
    ScopedMutexLock hold(lock_);
    const int top = lua_gettop(L_);
    // The object's address is the registry key, so the entry has to be gone before the object is
    // freed and its address can be reused.
    lua_pushlightuserdata(L_, this);
    lua_gettable(L_, LUA_REGISTRYINDEX);
    if (lua_isfunction(L_, -1)) {
        lua_pushinteger(L_, result);
        lua_pcall(L_, 1, 0, 0);
    }
    // Also discards the error message if the function failed; such an error goes no further.
    lua_settop(L_, top);
    // Called once: the function is let go of at once, not when JUCE frees
    // its modal callback (maybe long after, outside any script call).
    lua_pushlightuserdata(L_, this);
    lua_pushnil(L_);
    lua_settable(L_, LUA_REGISTRYINDEX);
}

// Drops the function without calling it, for a modal state that ends with no result reported.
// After report it returns at once and does not touch the Lua state, which may be long gone when
// JUCE frees the callback.
void ModalResult::release() {
    if (finished_) return;
    finished_ = true;
    ScopedMutexLock hold(lock_);
    lua_pushlightuserdata(L_, this);
    lua_pushnil(L_);
    lua_settable(L_, LUA_REGISTRYINDEX);
}

LuaComponentModalState::~LuaComponentModalState() { result_->release(); }

// content must not be null, as its state is read here. The state pointer is stored in the window
// so that CloseModalWindowsOfState can match it even after the content is gone.
LuaDialogWindow::LuaDialogWindow(const juce::String& title, LuaComponent* content, std::shared_ptr<ModalResult> result)
    : juce::DialogWindow(title, juce::Colours::white, false, true),
      content_(content),
      result_(std::move(result)),
      luaState_(content->luaState()) {
    OpenWindows().insert(this);
}

LuaDialogWindow::~LuaDialogWindow() {
    // Taken off the list before anything else, because report may run script code that walks the
    // open windows.
    OpenWindows().erase(this);
    juce::PopupMenu::dismissAllActiveMenus();
    // A window destroyed without an answer reports -1; an earlier result makes this do nothing.
    result_->report(-1);
}

// Null once the content has been deleted or let go of, so callers have to check.
LuaComponent* LuaDialogWindow::content() const { return dynamic_cast<LuaComponent*>(content_.getComponent()); }

// JUCE deletes the window itself after exitModalState, because it entered the modal state with
// delete-on-dismiss. The content is not owned by the window and needs its own deletion, postponed
// until this event has finished.
void LuaDialogWindow::closeButtonPressed() {
    result_->report(-1);
    exitModalState(-1);
    if (content_) DeleteSoon(content_.getComponent());
    content_ = nullptr;
}

// A type of its own lets startDraggingWindow find exactly the windows made by showModalDialog.
TempDialogWindow::TempDialogWindow() : juce::DialogWindow({}, juce::Colours::white, false, true) {}

// Returns the value given to exitModalState. While the loop runs, the marked component gets no
// onTimer calls. Both L and marked may be null.
int RunModalLoopForScript(lua_State* L, LuaComponent* marked, juce::Component& window) {
    // The component can be deleted during the loop, so it is tested again before the mark is
    // restored.
    juce::Component::SafePointer<LuaComponent> mark(marked);
    // A loop inside another one's: the outer window is the mark again after.
    juce::Component* outer = mark ? mark->runningModalDialog() : nullptr;
    if (mark) mark->setRunningModalDialog(&window);
    int result = 0;
    {
        // The inner scope ends the release as soon as the loop returns, before the caller goes on
        // using Lua.
        LockReleasedWhileWaiting release(L ? LuaGetLock(L) : nullptr);
        result = window.runModalLoop();
    }
    if (mark) mark->setRunningModalDialog(outer);
    return result;
}

void CloseModalWindowsOfState(lua_State* L) {
    // Iterates over a copy, since each deletion changes the real set. A result function run by one
    // deletion may close other windows too, so each pointer is looked up in the real set before it
    // is dereferenced.
    const std::set<LuaDialogWindow*> open = OpenWindows();
    for (LuaDialogWindow* window : open) {
        if (!OpenWindows().count(window) || window->luaState() != L) continue;
        // Fetched before the window goes, because the window does not own it; deleting a null
        // content is harmless.
        LuaComponent* content = window->content();
        delete window;
        delete content;
    }
}

// ---- the library functions ----------------------------------------------------------------------

namespace {

// Two argument forms: title, function, width, height and an optional close button flag, or the
// same with x and y ahead of the width. Six or more arguments select the second form, so a fifth
// argument alone is the close button flag.
int CreateModalWindow(lua_State* L) {
    const int n = lua_gettop(L);
    if (n < 4 || n > 7)
        return luaL_error(L, "createModalWindow: wrong number of arguments in function call; expected 4 to 7, got %d\n", n);
    const char* title = lua_tostring(L, 1);
    if (!lua_isfunction(L, 2))
        return luaL_error(L, "createModalWindow: expected function for 2nd argument, got %s.\n", luaL_typename(L, 2));
    const bool positioned = n >= 6;
    const lua_Number x = positioned ? lua_tonumber(L, 3) : 0, y = positioned ? lua_tonumber(L, 4) : 0;
    const lua_Number width = lua_tonumber(L, positioned ? 5 : 3), height = lua_tonumber(L, positioned ? 6 : 4);
    const bool closeButton = lua_toboolean(L, positioned ? 7 : 5) != 0;
    // Converting an out-of-range number to int is undefined, so huge values become 0. NaN fails
    // both comparisons and becomes 0 as well; 250.7 becomes 250.
    const auto toInt = [](lua_Number v) { return v > -1.0e9 && v < 1.0e9 ? static_cast<int>(v) : 0; };

    LuaComponent* creator = getCurrentLuaComponent(L, false);
    const float scale = creator ? creator->scale() : 1.0f;
    // Shares the caller's state and lock, so its callbacks run in the same script world as the
    // creator's.
    auto* content = new LuaComponent(nullptr, nullptr, nullptr, 0, 0, scale, L, true, LuaGetLock(L));
    // Runs resized, which records the canonical size read below.
    content->setBounds(0, 0, toInt(width), toInt(height));
    auto result = std::make_shared<ModalResult>(L, LuaGetLock(L));
    // Stored before the window exists, so that the function can be found whenever the window
    // reports.
    lua_pushlightuserdata(L, result.get());
    lua_pushvalue(L, 2);
    lua_settable(L, LUA_REGISTRYINDEX);

    // Scales and rounds to the nearest pixel: a width of 101 at scale 1.5 is 151.5 and gives 152.
    const int contentWidth = static_cast<int>(content->scaleX() * content->canonicalWidth() + 0.5f);
    const int contentHeight = static_cast<int>(content->scaleY() * content->canonicalHeight() + 0.5f);
    // The window owns this holder, and the content is merely its child. That is why closing code
    // deletes the content separately.
    auto* holder = new juce::Component();
    holder->setSize(contentWidth, contentHeight);
    holder->addAndMakeVisible(content);

    auto* window = new LuaDialogWindow(juce::String::fromUTF8(title ? title : ""), content, result);
    window->setResizeLimits(1, 1, 10000, 10000);
    window->setUsingNativeTitleBar(true);
    window->setTitleBarButtonsRequired(closeButton ? juce::DocumentWindow::closeButton : 0, false);
    window->setContentOwned(holder, true);
    window->setContentComponentSize(contentWidth, contentHeight);
    if (!positioned || x <= 0 || y <= 0) window->centreAroundComponent(creator, window->getWidth(), window->getHeight());
    // Before it is shown: on this desktop a change of the always-on-top
    // status makes a new native window.
    window->setAlwaysOnTop(true);
    window->setVisible(true);
    // Returns immediately. JUCE takes over the modal state object and, through the last argument,
    // deletes the window when it is dismissed.
    window->enterModalState(true, new LuaComponentModalState(result), true);
    content->grabKeyboardFocus();
    if (creator) content->setScriptPaths(creator->scriptPath(), creator->prelude());
    // This light userdata is the handle that closeModalWindow accepts as its first argument.
    lua_pushlightuserdata(L, content);
    return 1;
}

// Without a component reference the calling component's own window is closed; without a result, 0
// is reported.
int CloseModalWindow(lua_State* L) {
    LuaComponent* target = lua_isuserdata(L, 1) && lua_touserdata(L, 1) ? ResolveComponentReference(L, 1)
                                                                        : getCurrentLuaComponent(L, true);
    const lua_Integer result = luaL_optinteger(L, 2, 0);
    auto* window = dynamic_cast<LuaDialogWindow*>(target->getTopLevelComponent());
    if (!window) return luaL_error(L, "closeModalWindow: no DialogWindow top-level component found\n");
    // Reported before the window is destroyed, as its destructor would otherwise settle the result
    // as -1.
    window->report(static_cast<int>(result));
    LuaComponent* content = window->content();
    // Its destructor reports -1, which the finished result ignores.
    delete window;
    if (content) {
        // From one of the content's own callbacks: after that callback.
        if (content->inEventCallback()) DeleteSoon(content);
        else delete content;
    }
    return 0;
}

// Calls callbacks.initModalDialog(argument) and reads its two results as
// whole numbers, all inside the protected call.
int CallInitModalDialog(lua_State* L) {
    // Started through lua_pcall, so the errors that lua_call and luaL_error raise here reach
    // RunModalDialog as a message instead of escaping.
    lua_getglobal(L, "callbacks");
    lua_getfield(L, -1, "initModalDialog");
    lua_pushvalue(L, 1);
    lua_call(L, 1, 2);
    const int top = lua_gettop(L);
    // With the argument and the callbacks table below, the results sit at 3 and 4, so top - 1 is
    // the width. nil passes and later reads as 0; numeric strings pass as well.
    for (int k = top - 1; k <= top; ++k)
        if (!lua_isnil(L, k) && !lua_isnumber(L, k))
            return luaL_error(L, "initModalDialog answered a %s for the %s", luaL_typename(L, k),
                              k == top - 1 ? "width" : "height");
    return 2;
}

// callbacks.getDialogResult(), its result checked inside the protected call.
int CallGetDialogResult(lua_State* L) {
    lua_getglobal(L, "callbacks");
    lua_getfield(L, -1, "getDialogResult");
    lua_call(L, 0, 1);
    // Any other type is covered by a nil on top, which becomes the single result. A number counts
    // as a string in Lua, so 42 is accepted.
    if (!lua_isstring(L, -1)) lua_pushnil(L);
    return 1;
}

// Only probes: the pushed function is popped again, leaving the stack as it was.
bool HasCallback(lua_State* L, const char* name) {
    const bool found = pushCallback(L, name);
    if (found) lua_pop(L, 1);
    return found;
}

// Removes the message from the stack; an error value that is no string prints as just the prefix.
void PrintWithoutLineEnd(lua_State* L, const char* prefix) {
    const char* m = lua_tostring(L, -1);
    std::fprintf(stderr, "%s%s", prefix, m ? m : "");
    lua_pop(L, 1);
}

// The dialog of showModalDialog, from its start code to its result.
std::optional<std::string> RunModalDialog(lua_State* callerState, LuaComponent* creator, LuaComponent* centring,
                                          const std::string& startCode, const std::string& argument) {
    // Returns no value if the dialog could not be started or gave no answer. The script path and
    // prelude come from the creator, so the start code runs in the same surroundings; the 100 by
    // 100 size is provisional.
    const std::string scriptPath = creator ? creator->scriptPath() : std::string();
    const std::string prelude = creator ? creator->prelude() : std::string();
    auto dialog = std::make_unique<LuaComponent>(scriptPath.empty() ? nullptr : scriptPath.c_str(), prelude.c_str(),
                                                 startCode.c_str(), 100, 100, 1.0f, nullptr, false, nullptr);
    lua_State* D = dialog->luaState();
    if (!D) return std::nullopt;
    int width = 0, height = 0;
    bool show = false;
    {
        ScopedMutexLock hold(dialog->luaLock());
        // Makes the dialog the current component of its own state, so library functions called
        // from its callbacks refer to it.
        CurrentComponentScope current(D, dialog.get());
        const int top = lua_gettop(D);
        // The dialog is shown only if initModalDialog and windowSizeChanged both exist and both
        // succeed. The script learns its size before the window is built.
        if (HasCallback(D, "initModalDialog")) {
            lua_pushcfunction(D, CallInitModalDialog);
            lua_pushstring(D, argument.c_str());
            if (lua_pcall(D, 1, 2, 0) != 0) {
                PrintWithoutLineEnd(D, "Error loading modal component script: ");
            } else {
                width = static_cast<int>(lua_tointeger(D, -2));
                height = static_cast<int>(lua_tointeger(D, -1));
                lua_pop(D, 2);
                if (pushCallback(D, "windowSizeChanged")) {
                    lua_pushinteger(D, width);
                    lua_pushinteger(D, height);
                    if (lua_pcall(D, 2, 0, 0) != 0) PrintWithoutLineEnd(D, "Error calling windowSizeChanged: ");
                    else show = true;
                }
            }
        }
        lua_settop(D, top);
    }
    if (!show) return std::nullopt;

    auto window = std::make_unique<TempDialogWindow>();
    window->setTitleBarHeight(0);
    window->setDropShadowEnabled(true);
    window->setResizable(false, false);
    window->setAlwaysOnTop(true);
    // Non-owned: the unique_ptr keeps the dialog, whose state is still needed after the loop.
    window->setContentNonOwned(dialog.get(), false);
    window->setContentComponentSize(width, height);
    dialog->setWantsKeyboardFocus(true);
    dialog->setVisible(true);
    window->centreAroundComponent(centring, window->getWidth(), window->getHeight());
    window->setVisible(true);

    // The caller's lock is released here, not the dialog's. The centring component carries the
    // mark, so its onTimer pauses meanwhile.
    RunModalLoopForScript(callerState, centring, *window);
    // Detached so that the window holds no pointer to the dialog, which is destroyed first below.
    window->setContentNonOwned(nullptr, false);

    std::optional<std::string> result;
    {
        ScopedMutexLock hold(dialog->luaLock());
        CurrentComponentScope current(D, dialog.get());
        const int top = lua_gettop(D);
        // A string left by closeModalDialog takes precedence; getDialogResult is asked only
        // without one. The text is copied before the stack is reset, because Lua may free it
        // afterwards.
        lua_getfield(D, LUA_REGISTRYINDEX, kReturnedStringKey);
        if (lua_isstring(D, -1)) {
            result = lua_tostring(D, -1);
        } else if (HasCallback(D, "getDialogResult")) {
            lua_pushcfunction(D, CallGetDialogResult);
            if (lua_pcall(D, 0, 1, 0) == 0 && lua_isstring(D, -1)) result = lua_tostring(D, -1);
        }
        lua_settop(D, top);
    }
    dialog.reset();
    window.reset();
    return result;
}

int ShowModalDialog(lua_State* L) {
    const char* startCode = luaL_checkstring(L, 1);
    const char* argument = luaL_optstring(L, 2, "");
    LuaComponent* creator =
        lua_isuserdata(L, 3) && lua_touserdata(L, 3) ? ResolveComponentReference(L, 3) : getCurrentLuaComponent(L, false);
    // The main component is preferred for centring, with the creator as fallback; either may be
    // null.
    LuaComponent* centring = getMainLuaComponent(L, false);
    if (!centring) centring = creator;
    bool have = false;
    std::string text;
    {
        std::optional<std::string> result = RunModalDialog(L, creator, centring, startCode, argument);
        have = result.has_value();
        if (have) text = *result;
    }
    if (have) lua_pushlstring(L, text.data(), text.size());
    else lua_pushnil(L);
    return 1;
}

int CloseModalDialog(lua_State* L) {
    // Runs in the dialog's own state, so the string lands in the registry that RunModalDialog
    // reads after its loop. Without a string, getDialogResult supplies the answer.
    if (lua_isstring(L, 1)) {
        lua_pushvalue(L, 1);
        lua_setfield(L, LUA_REGISTRYINDEX, kReturnedStringKey);
    }
    LuaComponent* current = getCurrentLuaComponent(L, true);
    // Ends the nested loop but does not delete the dialog; its 0 is not used as the result.
    if (auto* window = current->findParentComponentOfClass<juce::DialogWindow>()) window->exitModalState(0);
    return 0;
}

// Works only during a mouse callback of a showModalDialog component; otherwise it does nothing.
// The window receives the press in its own coordinates, and later drags and the release are
// forwarded by the component's mouseDrag and mouseUp.
int StartDraggingWindow(lua_State* L) {
    LuaComponent* current = getCurrentLuaComponent(L, true);
    auto* window = current->findParentComponentOfClass<TempDialogWindow>();
    const juce::MouseEvent* e = current->currentMouseEvent();
    if (!window || !e) return 0;
    static_cast<juce::Component*>(window)->mouseDown(e->getEventRelativeTo(window));
    current->setDragTarget(window);
    return 0;
}

// The boxes and the chooser wait in nested loops: without the state's lock.
int ShowYesNoBox(lua_State* L) {
    const char* titleText = luaL_checkstring(L, 1);
    const char* messageText = luaL_checkstring(L, 2);
    // Copied before the lock is released, since the Lua strings must not be relied on while others
    // use the state.
    const juce::String title = juce::String::fromUTF8(titleText), message = juce::String::fromUTF8(messageText);
    LuaComponent* c = getCurrentLuaComponent(L, false);
    int answer = 0;
    {
        LockReleasedWhileWaiting release(LuaGetLock(L));
        answer = juce::NativeMessageBox::showYesNoBox(juce::MessageBoxIconType::QuestionIcon, title, message, c, nullptr);
    }
    // JUCE answers 1 for yes and 0 for no. The lock is held again by now, as pushing requires.
    lua_pushboolean(L, answer == 1);
    return 1;
}

int ShowOkCancelBox(lua_State* L) {
    const char* titleText = luaL_checkstring(L, 1);
    const char* messageText = luaL_checkstring(L, 2);
    const juce::String title = juce::String::fromUTF8(titleText), message = juce::String::fromUTF8(messageText);
    LuaComponent* c = getCurrentLuaComponent(L, false);
    bool answer = false;
    {
        LockReleasedWhileWaiting release(LuaGetLock(L));
        answer = juce::NativeMessageBox::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, title, message, c, nullptr);
    }
    lua_pushboolean(L, answer);
    return 1;
}

int ShowBox(lua_State* L, juce::MessageBoxIconType icon) {
    const char* titleText = luaL_checkstring(L, 1);
    const char* messageText = luaL_checkstring(L, 2);
    const juce::String title = juce::String::fromUTF8(titleText), message = juce::String::fromUTF8(messageText);
    LuaComponent* c = getCurrentLuaComponent(L, false);
    // Held to the end of the function, which is possible because nothing is pushed after the box
    // closes.
    LockReleasedWhileWaiting release(LuaGetLock(L));
    juce::NativeMessageBox::showMessageBox(icon, title, message, c);
    return 0;
}
int ShowMessageBox(lua_State* L) { return ShowBox(L, juce::MessageBoxIconType::NoIcon); }
int ShowWarningMessageBox(lua_State* L) { return ShowBox(L, juce::MessageBoxIconType::WarningIcon); }

int ShowSaveDialog(lua_State* L) {
    const std::string title = luaL_checkstring(L, 1);
    const std::string initial = luaL_checkstring(L, 2);
    const std::string patterns = luaL_checkstring(L, 3);
    bool chosen = false;
    std::string path;
    // The desktop's chooser is started from the initial folder, which the
    // toolkit makes the whole process's working folder: the host's own is
    // put back.
    const juce::File workingFolder = juce::File::getCurrentWorkingDirectory();
    {
        juce::FileChooser chooser(juce::String::fromUTF8(title.c_str()), FileAtUTF8Path(initial.c_str()),
                                  juce::String::fromUTF8(patterns.c_str()), true, false);
        LockReleasedWhileWaiting release(LuaGetLock(L));
        // false turns off JUCE's own warning about overwriting an existing file.
        chosen = chooser.browseForFileToSave(false);
        // Copied out because the chooser ends with this scope. Cancelling leaves chosen false, and
        // the script gets nil.
        if (chosen) path = chooser.getResult().getFullPathName().toStdString();
    }
    workingFolder.setAsCurrentWorkingDirectory();
    if (chosen) lua_pushstring(L, path.c_str());
    else lua_pushnil(L);
    return 1;
}

// The null entry ends the loop in AddModalWindowFunctions, so new functions belong above it.
const luaL_Reg kModalFunctions[] = {
    {"createModalWindow", ProtectedCFunction<CreateModalWindow>},
    {"closeModalWindow", ProtectedCFunction<CloseModalWindow>},
    {"showModalDialog", ProtectedCFunction<ShowModalDialog>},
    {"closeModalDialog", ProtectedCFunction<CloseModalDialog>},
    {"startDraggingWindow", ProtectedCFunction<StartDraggingWindow>},
    {"showYesNoBox", ProtectedCFunction<ShowYesNoBox>},
    {"showOkCancelBox", ProtectedCFunction<ShowOkCancelBox>},
    {"showMessageBox", ProtectedCFunction<ShowMessageBox>},
    {"showWarningMessageBox", ProtectedCFunction<ShowWarningMessageBox>},
    {"showSaveDialog", ProtectedCFunction<ShowSaveDialog>},
    {nullptr, nullptr},
};

}  // namespace

// Expects the receiving table on top of the stack and leaves it there; the pushed function sits
// above it, hence index -2.
void AddModalWindowFunctions(lua_State* L) {
    for (const luaL_Reg* r = kModalFunctions; r->name; ++r) {
        lua_pushcfunction(L, r->func);
        lua_setfield(L, -2, r->name);
    }
}

}  // namespace qvn
