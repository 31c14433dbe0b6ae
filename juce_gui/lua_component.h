#pragma once
// qvn::LuaComponent: the editor component whose drawing, input and timing are
// handled by Lua scripts. The first component created on a Lua state is the
// state's main component: it installs the interface libraries and runs the
// 10 ms timer. Every entry from native code into the state happens under the
// state's lock and with the registry's `LuaCurrentComponent` naming the
// component the script runs for.
//
// Script errors never leave a JUCE callback: every call into Lua is a
// protected call, and every override catches what C++ code below it throws.
#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "lua/lua_state.h"
#include "platform/vst2/aeffect.h"

namespace qvn {

class ComponentTextFields;

inline constexpr const char* kLuaComponentInitializedKey = "LuaComponentInitialized";
inline constexpr const char* kLuaMainComponentKey = "LuaMainComponent";
inline constexpr const char* kLuaCurrentComponentKey = "LuaCurrentComponent";

class LuaComponent : public juce::Component, public juce::FileDragAndDropTarget, public juce::Timer {
public:
    using DeferredCall = void (*)(void*);
    using Clock = std::function<double()>;

    // Every pointer may be null. With an external state the component joins
    // it (and its lock); without one it creates, boots and owns its own.
    LuaComponent(const char* scriptPath, const char* prelude, const char* startCode, int width, int height,
                 float scale, lua_State* externalState, bool raw, MutexHandle luaLock);
    ~LuaComponent() override;

    // ---- events (lua_component_events.cpp) ------------------------------------------
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent&) override {}
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void visibilityChanged() override {}
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    bool keyStateChanged(bool) override { return false; }
    void modifierKeysChanged(const juce::ModifierKeys& mods) override;
    void focusGained(FocusChangeType) override;
    void focusLost(FocusChangeType) override;
    void resized() override;
    void timerCallback() override;

    // Dropped files are not taken.
    bool isInterestedInFileDrag(const juce::StringArray&) override { return false; }
    void fileDragEnter(const juce::StringArray&, int, int) override {}
    void fileDragMove(const juce::StringArray&, int, int) override {}
    void fileDragExit(const juce::StringArray&) override {}
    void filesDropped(const juce::StringArray&, int, int) override {}

    // ---- drawing (gc_operations.cpp) --------------------------------------------------
    // Interprets the drawing-operation list at the top of L on g. Errors in
    // the list are raised as Lua errors on L: call it inside a Lua call.
    static void renderGCOperations(LuaComponent* component, lua_State* L, juce::Graphics& g);
    // The same for the list at index `list`, as a protected call: false with
    // the error message pushed on L when the list is bad. For callers that
    // hold C++ values and raise only after letting go of them.
    static bool renderGCOperationsProtected(LuaComponent* component, lua_State* L, int list, juce::Graphics& g);

    // ---- lifecycle and scale ------------------------------------------------------------
    void setScaleFactor(float scale);
    // callbacks.ky2CloseModalWindows() under the lock; errors dropped.
    void closeScriptModalWindows();
    // Runs function(argument) after the next delivered mouse-up, and makes a
    // running script modal dialog leave its modal loop.
    void deferCall(DeferredCall function, void* argument);
    bool hasDeferredCall() const { return deferredCall_ != nullptr; }
    // A host key (VST 2.4 key record) as a key press of the native window.
    bool forwardHostKey(const vst2::VstKeyCode& key);

    // ---- platformGUI's component functions ----------------------------------------------
    // Images the scripts may draw into: identities only, each forgotten when
    // its pixels are freed.
    void addEditableBitmap(const juce::Image& image);
    bool isEditableBitmap(const juce::Image& image) const;
    // The resizable corner with its size limits (negative minima count as 0, a
    // maximum below its minimum as the minimum); off removes the corner.
    void setSizerEnabled(bool enabled, int minWidth, int minHeight, int maxWidth, int maxHeight);
    const juce::ComponentBoundsConstrainer& constrainer() const { return constrainer_; }
    bool pendingSizeCheck() const { return pendingSizeCheck_; }
    // While the script handles a mouse event: hides the pointer and lets it
    // move without bounds until the button is released. False (nothing done)
    // outside a mouse event.
    bool enableUnboundedMouseDrag(bool warpBackOnRelease);
    void offsetMouseWarp(int dx, int dy);
    bool unboundedDragEnabled() const { return unboundedDragEnabled_; }
    juce::Point<float> mouseWarpOffset() const { return mouseWarpOffset_; }
    juce::Point<int> lastMouseScreenPosition() const { return lastMouseScreenPosition_; }
    void setScriptPaths(const std::string& scriptPath, const std::string& prelude) {
        scriptPath_ = scriptPath;
        prelude_ = prelude;
    }

    // Whether a component once lived at this address and has been destroyed.
    static bool isDestroyed(const void* address);
    // Whether a component lives at this address now.
    static bool isLive(const void* address);

    lua_State* luaState() const { return luaState_; }
    MutexHandle luaLock() const { return luaLock_; }
    bool ownsLuaState() const { return ownsLuaState_; }
    float scale() const { return scale_; }
    float scaleX() const { return scaleX_; }
    float scaleY() const { return scaleY_; }
    float canonicalWidth() const { return canonicalWidth_; }
    float canonicalHeight() const { return canonicalHeight_; }
    float wheelStep() const { return wheelStep_; }
    double timerInterval() const { return timerInterval_; }
    double timerLag() const { return timerLag_; }
    const std::string& scriptPath() const { return scriptPath_; }
    const std::string& prelude() const { return prelude_; }
    juce::Component* runningModalDialog() const { return runningModalDialog_; }
    bool inEventCallback() const { return inEventCallback_; }
    // The mouse event the script handles now, or null.
    const juce::MouseEvent* currentMouseEvent() const { return currentMouseEvent_; }
    // The component that receives this one's next mouse drags and mouse-up.
    void setDragTarget(juce::Component* target) { dragTarget_ = target; }
    // The script's text fields on this component (created on first use).
    ComponentTextFields& textFields();
    void setRunningModalDialog(juce::Component* dialog) { runningModalDialog_ = dialog; }

    // The script timer's interval in milliseconds (0 or below: no script timer).
    void setTimerInterval(double milliseconds);
    // The millisecond clock of the script timer; tests inject their own.
    void setClock(Clock clock);
    double now() const;
    // Asks for a repaint from any thread: off the message thread the request
    // waits for the next timer tick. While the window cannot be seen (a host
    // hid its window without closing the editor) nothing is painted: the
    // request waits until the window is seen again, and one repaint of the
    // whole component then shows what is current.
    void requestRepaint(juce::Rectangle<int> area = {});

private:
    friend class CallbackScope;
    // A mouse callback with its standard arguments; answers the handled flag.
    bool deliverMouse(const char* callback, const juce::MouseEvent& e, bool withButton);
    void applyScale();
    void destroy();

    bool constructing_ = true;
    lua_State* luaState_ = nullptr;
    bool ownsLuaState_ = false;
    juce::Point<int> lastMouseScreenPosition_;
    bool pendingSizeCheck_ = false;
    juce::ComponentBoundsConstrainer constrainer_;
    juce::ResizableCornerComponent resizer_{this, &constrainer_};
    double timerInterval_ = 1000.0 / 30.0;
    double lastTimerTime_ = 0;
    double timerLag_ = 0;
    float wheelStep_ = 128.0f;
    const juce::MouseEvent* currentMouseEvent_ = nullptr;
    juce::Component* dragTarget_ = nullptr;
    MutexHandle luaLock_ = nullptr;
    juce::Component* runningModalDialog_ = nullptr;
    DeferredCall deferredCall_ = nullptr;
    void* deferredCallArgument_ = nullptr;
    juce::Point<float> mouseWarpOffset_{-1.0f, -1.0f};
    bool unboundedDragEnabled_ = false;
    bool warpBackOnRelease_ = true;
    std::string prelude_;
    std::string scriptPath_;
    bool inEventCallback_ = false;
    float scale_ = 1.0f;
    float scaleX_ = 1.0f;
    float scaleY_ = 1.0f;
    float canonicalWidth_ = 0;
    float canonicalHeight_ = 0;
    bool timerBusy_ = false;
    Clock clock_;
    std::atomic<bool> repaintRequested_{false};
    // Whether the window can be seen, as last asked of the window system,
    // and when (real milliseconds): asked at most every kOnScreenCheckMs.
    bool windowOnScreen();
    bool onScreen_ = true;
    double onScreenCheckedAt_ = -1.0e9;
    bool repaintWhileHidden_ = false;
    class EditableBitmaps : public juce::ImagePixelData::Listener {
    public:
        EditableBitmaps() = default;
        EditableBitmaps(const EditableBitmaps&) = delete;
        EditableBitmaps& operator=(const EditableBitmaps&) = delete;
        ~EditableBitmaps() override;
        void add(juce::ImagePixelData* data);
        bool contains(const juce::ImagePixelData* data) const { return data && set_.count(data) != 0; }
        void imageDataChanged(juce::ImagePixelData*) override {}
        void imageDataBeingDeleted(juce::ImagePixelData* data) override { set_.erase(data); }

    private:
        std::set<const juce::ImagePixelData*> set_;
    };
    EditableBitmaps editableBitmaps_;
    std::unique_ptr<ComponentTextFields> textFields_;
    // Set by the destructor: a deferred call that deleted this component
    // tells the mouse-up handler not to touch it any more.
    bool* deletedFlag_ = nullptr;
};

// The component a script runs for: `LuaCurrentComponent`, else
// `LuaMainComponent`; null (or a Lua error when raiseIfMissing) when neither.
LuaComponent* getCurrentLuaComponent(lua_State* L, bool raiseIfMissing);
LuaComponent* getMainLuaComponent(lua_State* L, bool raiseIfMissing);
// Pushes callbacks[name] when it is a function; otherwise leaves the stack.
bool pushCallback(lua_State* L, const char* name);

// Sets `LuaCurrentComponent` for a scope and restores the previous value.
class CurrentComponentScope {
public:
    CurrentComponentScope(lua_State* L, LuaComponent* component);
    ~CurrentComponentScope();
    CurrentComponentScope(const CurrentComponentScope&) = delete;
    CurrentComponentScope& operator=(const CurrentComponentScope&) = delete;

private:
    lua_State* L_;
    int ref_ = LUA_NOREF;
};

// Lock, current component and restored stack top for one call into Lua on
// behalf of a component. Without a state it does nothing.
class CallbackScope {
public:
    CallbackScope(LuaComponent& component, bool setCurrent = true);
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    LuaComponent& component_;
    lua_State* L_;
    int top_ = 0;
    bool setCurrent_;
    std::optional<CurrentComponentScope> scope_;
};

// Gives up the lock (every level this thread holds) while a nested modal
// loop waits, and takes it back afterwards: the controller thread and other
// users of the state are not stopped for as long as a dialog stays open.
class LockReleasedWhileWaiting {
public:
    explicit LockReleasedWhileWaiting(MutexHandle lock) : lock_(lock), levels_(lock ? lock->LeaveAll() : 0) {}
    ~LockReleasedWhileWaiting() {
        if (lock_) lock_->EnterAgain(levels_);
    }
    LockReleasedWhileWaiting(const LockReleasedWhileWaiting&) = delete;
    LockReleasedWhileWaiting& operator=(const LockReleasedWhileWaiting&) = delete;

private:
    MutexHandle lock_;
    int levels_;
};

// Prints a failed protected call's message (standard output, as the
// component's other callback errors) and pops it.
void printLuaError(lua_State* L, const char* prefix = "");

}  // namespace qvn
