/*
 * Builds, runs and tears down an editor component whose behaviour comes from Lua scripts, in a
 * state it owns or one it joins. The constructor settles the state and its lock first, then
 * registers the native functions, boots an owned state and runs the start code; destroy tells the
 * scripts before it lets go of the state. The Lua registry carries the main and current component
 * pointers, which the scopes here set and restore around calls. The remaining methods scale the
 * component, hold back repaints while its window is hidden and turn host keys into key presses.
 */
#include "juce_gui/lua_component.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>

#include "juce_gui/font_bitmap_objects.h"
#include "juce_gui/font_factory.h"
#include "juce_gui/gui_root.h"
#include "juce_gui/platform_gui.h"
#include "juce_gui/standalone_interface.h"
#include "juce_gui/text_fields.h"
#include "lua/script_budget.h"
#include "juce_gui/modal_windows.h"
#include "juce_gui/ng_text_editor.h"
#include "juce_gui/script_components.h"
#include "juce_gui/widgets/textbox_dialog.h"
#include "juce_gui/widgets/waveform_display.h"
#include "lua/boot.h"

namespace qvn {

namespace {

// Addresses of destroyed components, so that code holding an old address can
// tell whether it still names a live component.
std::mutex& DestroyedLock() {
    static std::mutex lock;
    return lock;
}
// An address leaves this set again when a new component is built at the same place, so a reused
// address does not count as destroyed.
std::set<const void*>& Destroyed() {
    static std::set<const void*> set;
    return set;
}
// Addresses of components alive now (under the same lock).
std::set<const void*>& Live() {
    static std::set<const void*> set;
    return set;
}

// A missing key and a stored null pointer both answer null; present tells them apart. Storing null
// is how destroy clears the main and current entries, and the lookups below then treat them as
// absent.
void* RegistryPointer(lua_State* L, const char* key, bool* present = nullptr) {
    lua_getfield(L, LUA_REGISTRYINDEX, key);
    void* p = lua_islightuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr;
    if (present) *present = lua_islightuserdata(L, -1) != 0;
    lua_pop(L, 1);
    return p;
}

void SetRegistryPointer(lua_State* L, const char* key, void* p) {
    lua_pushlightuserdata(L, p);
    lua_setfield(L, LUA_REGISTRYINDEX, key);
}

// A Lua number as int, 200 when below 1 or not a number.
int SizeOr200(lua_State* L, int index) {
    if (!lua_isnumber(L, index)) return 200;
    const lua_Number n = lua_tonumber(L, index);
    // The negated comparison also catches NaN, which fails every comparison. So 640.9 gives 640,
    // while 0.5, NaN and 40000 give 200.
    if (!(n >= 1) || n > 32767) return 200;
    return static_cast<int>(n);
}

}  // namespace

// ---- registry helpers ---------------------------------------------------------------------

bool pushCallback(lua_State* L, const char* name) {
    if (!L) return false;
    lua_getglobal(L, "callbacks");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    lua_getfield(L, -1, name);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 2);
        return false;
    }
    // Drops the callbacks table from under the function. The stack thus grows by exactly one on
    // success and is unchanged on failure, so callers can push arguments at once.
    lua_remove(L, -2);
    return true;
}

// A null entry falls through to the next lookup. With raiseIfMissing the Lua error leaves this
// function by a jump, so such a caller must be inside a protected call.
LuaComponent* getCurrentLuaComponent(lua_State* L, bool raiseIfMissing) {
    if (void* p = RegistryPointer(L, kLuaCurrentComponentKey)) return static_cast<LuaComponent*>(p);
    if (void* p = RegistryPointer(L, kLuaMainComponentKey)) return static_cast<LuaComponent*>(p);
    if (raiseIfMissing) luaL_error(L, "No GUI is associated to this Lua state.");
    return nullptr;
}

LuaComponent* getMainLuaComponent(lua_State* L, bool raiseIfMissing) {
    if (void* p = RegistryPointer(L, kLuaMainComponentKey)) return static_cast<LuaComponent*>(p);
    if (raiseIfMissing) luaL_error(L, "No main component is associated to this Lua state.");
    return nullptr;
}

CurrentComponentScope::CurrentComponentScope(lua_State* L, LuaComponent* component) : L_(L) {
    if (!L_) return;
    // Pushes the old value first, so that it lies on top again once the new pointer has been
    // stored and popped; luaL_ref then takes it off the stack. An absent value is nil, for which
    // luaL_ref gives LUA_REFNIL, and the destructor reads nil back. Scopes may therefore nest.
    lua_getfield(L_, LUA_REGISTRYINDEX, kLuaCurrentComponentKey);
    lua_pushlightuserdata(L_, component);
    lua_setfield(L_, LUA_REGISTRYINDEX, kLuaCurrentComponentKey);
    // The previous value waits in the registry's reference table.
    ref_ = luaL_ref(L_, LUA_REGISTRYINDEX);
}

CurrentComponentScope::~CurrentComponentScope() {
    if (!L_) return;
    lua_rawgeti(L_, LUA_REGISTRYINDEX, ref_);
    lua_setfield(L_, LUA_REGISTRYINDEX, kLuaCurrentComponentKey);
    luaL_unref(L_, LUA_REGISTRYINDEX, ref_);
}

// Takes the lock before the first use of the state and keeps it until the destructor. The stack
// top is noted before the current component is changed, so whatever the caller pushes afterwards
// is dropped at the end.
CallbackScope::CallbackScope(LuaComponent& component, bool setCurrent)
    : component_(component), L_(component.luaState_), setCurrent_(setCurrent) {
    MutexLock(component_.luaLock_);
    if (!L_) return;
    top_ = lua_gettop(L_);
    if (setCurrent_) scope_.emplace(L_, &component_);
}

CallbackScope::~CallbackScope() {
    if (L_) {
        // Resets the scope by hand: members are destroyed only after this body, when the lock
        // would already be released and another thread could be using the state.
        scope_.reset();
        lua_settop(L_, top_);
    }
    MutexUnlock(component_.luaLock_);
}

void printLuaError(lua_State* L, const char* prefix) {
    // The message belongs to the value on the stack, so it is printed before the pop. An error
    // object that is neither string nor number gives null here.
    const char* message = lua_tostring(L, -1);
    std::fprintf(stderr, "%s%s\n", prefix, message ? message : "(error object is not a string)");
    lua_pop(L, 1);
}

// ---- construction -------------------------------------------------------------------------

LuaComponent::LuaComponent(const char* scriptPath, const char* prelude, const char* startCode, int width,
                           int height, float scale, lua_State* externalState, bool raw, MutexHandle luaLock)
    : clock_([] { return juce::Time::getMillisecondCounterHiRes(); }) {
    constructing_ = true;
    luaState_ = externalState;
    ownsLuaState_ = externalState == nullptr;
    {
        std::lock_guard<std::mutex> hold(DestroyedLock());
        // The allocator may hand out the address of an earlier component; it must stop counting as
        // destroyed before anyone asks about this one.
        Destroyed().erase(this);
        Live().insert(this);
    }
    getProperties().set("qvn_is_lua_component", true);

    if (externalState) {
        // With a joined state and no lock given, the lock already attached to that state is used,
        // so that both sides exclude each other.
        if (!luaLock) luaLock = LuaGetLock(externalState);
        if (!luaLock)
            std::fprintf(stderr, "ERROR: LuaComponent created with an external Lua state, but no lock was provided.\n");
        luaLock_ = luaLock;
    } else {
        if (luaLock)
            std::fprintf(stderr, "ERROR: LuaComponent created with no external Lua state, but a Lua lock was provided.\n");
        // An owned state gets a lock of its own even when one was passed in; destroy frees it
        // again under the same ownsLuaState_ condition.
        luaLock_ = MutexCreate();
    }

    // A raw component skips the size, the boot, the function registration and the timer. Without
    // an external state it has no Lua state at all, and the callbacks further down are skipped
    // too.
    if (!raw) {
        timerInterval_ = 1000.0 / 30.0;
        timerLag_ = 0;
        lastTimerTime_ = now();
        // A component under construction has no look and feel of its own and no parent, so this
        // colours the shared default one.
        getLookAndFeel().setColour(juce::PopupMenu::backgroundColourId, juce::Colours::black);

        // Held until the timer is started, so no other user of a joined state can run between the
        // registration and the end of the start code.
        ScopedMutexLock hold(luaLock_);
        if (prelude) prelude_ = prelude;
        if (scriptPath) scriptPath_ = scriptPath;
        const int w = width > 0 ? width : 200;
        const int h = height > 0 ? height : 200;
        canonicalWidth_ = static_cast<float>(w);
        canonicalHeight_ = static_cast<float>(h);
        setSize(w, h);

        if (!luaState_) {
            luaState_ = NewLuaState(this);
            if (luaState_) {
                LuaSetLock(luaState_, luaLock_);
                OpenLuaLibraries(luaState_);
            }
        } else if (!LuaGetLock(luaState_) && luaLock_) {
            LuaSetLock(luaState_, luaLock_);
        }

        bool becameMain = false;
        if (lua_State* L = luaState_) {
            // The editor's start runs on the host's thread (its first open):
            // a boot and a require under the boot's budget.
            qvn::ScopedScriptBudget budget(L, qvn::CurrentScriptBudgets().boot,
                                           "the editor's start (its scripts' boot and require)");
            // The flag lives in the registry and so lasts as long as the state, not the component:
            // a second editor on the same state finds it set and does not register the functions
            // again.
            lua_getfield(L, LUA_REGISTRYINDEX, kLuaComponentInitializedKey);
            const bool initialized = lua_toboolean(L, -1) != 0;
            lua_pop(L, 1);
            // The first component of a state without one (its first editor,
            // or the next after the last was closed) is its main component
            // and runs the one timer; the functions are registered once.
            if (!RegistryPointer(L, kLuaMainComponentKey)) {
                SetRegistryPointer(L, kLuaMainComponentKey, this);
                SetRegistryPointer(L, kLuaCurrentComponentKey, this);
                becameMain = true;
            }
            if (!initialized) {
                lua_pushboolean(L, 1);
                lua_setfield(L, LUA_REGISTRYINDEX, kLuaComponentInitializedKey);
                RegisterPlatformGUI(L);
                RegisterLuaPlatformGUIExtensions(L, "platformGUI");
                NGTextEditor::Register(L, luaLock_);
                ui::declare_painter_object_lua(L);
                ui::declare_waveform_lua(L);
                ui::TextboxDialog::declare_lua(L);
                if (StandaloneInterface::Standalone* s = StandaloneInterface::Get().instance) s->declareExtraLua(L);
                RegisterFontAndBitmapMetatables(L);
            }
            // Comes after the registration, so the booted scripts can already reach the native
            // functions. A joined state is not booted here.
            if (ownsLuaState_) BootLuaState(L, scriptPath_.empty() ? nullptr : scriptPath_.c_str(), prelude_.c_str());
            // Empties the whole stack of the current call level, here and after the steps below.
            // Whoever builds a component on an external state must not keep values of its own
            // there.
            lua_settop(L, 0);
            if (startCode) {
                // A component that is not the main one would otherwise run its start code with
                // another component as the current one.
                CurrentComponentScope current(L, this);
                // A missing or broken editor script is said, not left to a
                // blank window.
                if (!RunLuaString(L, startCode, 1)) {
                    const char* message = lua_tostring(L, -1);
                    std::fprintf(stderr, "LuaComponent: %s\n", message ? message : "(error object is not a string)");
                }
                lua_settop(L, 0);
            }
            // Asks the script only when a dimension was passed as 0 and the size is still the
            // default, so a start code that resized the component wins. Width 0 with height 300
            // gives 200 by 300 and no question.
            if ((width == 0 || height == 0) && getWidth() == 200 && getHeight() == 200) {
                CurrentComponentScope current(L, this);
                // Two results are requested, so Lua fills missing ones with nil and SizeOr200
                // turns those into 200. Width is the lower of the two, at -2.
                if (pushCallback(L, "getInitialWindowSize") && lua_pcall(L, 0, 2, 0) == 0) {
                    const int w2 = SizeOr200(L, -2);
                    const int h2 = SizeOr200(L, -1);
                    lua_pop(L, 2);
                    canonicalWidth_ = static_cast<float>(w2);
                    canonicalHeight_ = static_cast<float>(h2);
                    setSize(w2, h2);
                    // Asked for the script's sake only: the scale argument decides.
                    if (pushCallback(L, "getScaleFactor")) ProtectedCallLua(L, 0, 1);
                }
                lua_settop(L, 0);
            }
        }
        if (becameMain) {
            // Moves the reference time past the boot, so the time the scripts took to start is not
            // measured as elapsed timer time.
            lastTimerTime_ = now();
            startTimer(10);
        }
    }

    // No wheel-scroll setting on this desktop: three lines a notch.
    wheelStep_ = 3.0f * 128.0f / 3.0f;
    scale_ = scale;
    applyScale();
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);

    // This part also runs for a raw component that joined a state. The budget of the start has
    // ended by now, and the stack is brought back to its earlier top instead of being emptied.
    if (lua_State* L = luaState_) {
        ScopedMutexLock hold(luaLock_);
        const int top = lua_gettop(L);
        if (pushCallback(L, "onComponentCreated")) {
            lua_pushlightuserdata(L, this);
            ProtectedCallLua(L, 1, 0);
        }
        lua_settop(L, top);
        // The font and bitmap folders: a failure here is a broken script
        // installation, reported to whoever builds the component.
        std::string failure;
        lua_getglobal(L, "callbacks");
        // The field is read only when callbacks is a table: indexing nil here, outside a protected
        // call, would raise an error that nothing catches.
        const bool haveDataPath = lua_istable(L, -1) && (lua_getfield(L, -1, "getDataPath"), lua_isfunction(L, -1));
        lua_settop(L, top);
        if (haveDataPath) {
            for (const char* folder : {"Fonts", "Bitmaps"}) {
                // The handler sits at top + 1, which is the index lua_pcall gets below. Function
                // and argument follow at top + 2 and top + 3 once the callbacks table is removed
                // from between them.
                lua_pushcfunction(L, LuaTracebackHandler);
                lua_getglobal(L, "callbacks");
                lua_getfield(L, -1, "getDataPath");
                lua_remove(L, -2);
                lua_pushstring(L, folder);
                if (lua_pcall(L, 1, 1, top + 1) != 0 || lua_type(L, -1) != LUA_TSTRING) {
                    // Reached after a failed call and after an answer of the wrong type. A nil
                    // answer has no text, so the fixed message stands in; the copy into a
                    // std::string outlives the stack reset.
                    const char* m = lua_tostring(L, -1);
                    failure = m ? m : "callbacks.getDataPath did not answer a folder";
                    break;
                }
                // The path is handed over while its string is still on the stack, since the reset
                // below may let Lua collect it. The first letter is enough to tell the two folders
                // apart.
                if (folder[0] == 'F') FontFactory::SetFontPath(lua_tostring(L, -1));
                else FontFactory::SetBitmapPath(lua_tostring(L, -1));
                lua_settop(L, top);
            }
        }
        lua_settop(L, top);
        if (!failure.empty()) {
            constructing_ = false;
            // An object whose constructor throws does not get its destructor run, so the state,
            // the registry pointers and the address sets have to be put in order here.
            destroy();
            throw std::runtime_error(failure);
        }
    }
    constructing_ = false;
}

LuaComponent::~LuaComponent() { destroy(); }

ComponentTextFields& LuaComponent::textFields() {
    if (!textFields_) textFields_ = std::make_unique<ComponentTextFields>(*this);
    return *textFields_;
}

// Runs from the destructor and from a failed construction. The scripts are told while the state
// and the pointers still work, then the registry forgets this component, then the state is closed
// or left to its owner. State and lock are null afterwards, so a second call returns early.
void LuaComponent::destroy() {
    // The flag belongs to a caller further up the stack that is still using this component; it has
    // to be told before anything is torn down.
    if (deletedFlag_) *deletedFlag_ = true;
    deletedFlag_ = nullptr;
    // Stopped before the lock is taken and the state goes away, so that no further tick is
    // delivered to a component that is closing.
    stopTimer();
    if (textFields_) textFields_->componentClosing();
    if (!luaLock_ && !luaState_) return;
    MutexHandle lock = luaLock_;
    MutexLock(lock);
    if (lua_State* L = luaState_) {
        const int top = lua_gettop(L);
        // Read before any script runs, because the main entry is cleared below and the answer is
        // needed for that decision.
        const bool isMain = RegistryPointer(L, kLuaMainComponentKey) == this;
        {
            CurrentComponentScope current(L, this);
            if (pushCallback(L, "onComponentDeleted")) {
                lua_pushlightuserdata(L, this);
                ProtectedCallLua(L, 1, 0);
            }
            lua_settop(L, top);
        }
        // Only an owned state hears willClose, and not when a deferred call has been stored. A
        // joined state gets willCloseGUI further down instead, if this is its main component.
        if (ownsLuaState_ && !deferredCall_) {
            CurrentComponentScope current(L, this);
            if (pushCallback(L, "willClose") && lua_pcall(L, 0, 0, 0) != 0)
                printLuaError(L, "Error calling callbacks.willClose: ");
            lua_settop(L, top);
        }
        if (isMain) {
            // Cleared first, so scripts that run during the closing no longer find a main
            // component; the scope on the next line still gives them a current one.
            SetRegistryPointer(L, kLuaMainComponentKey, nullptr);
            CurrentComponentScope current(L, this);
            CallLuaFunction(L, "ky2CloseModalWindows", "callbacks", 0);
            lua_settop(L, top);
            if (!ownsLuaState_) CallLuaFunction(L, "willCloseGUI", "callbacks", 0);
            lua_settop(L, top);
            // Repeated because willCloseGUI is script code and may itself have opened a window
            // since the first call.
            CallLuaFunction(L, "ky2CloseModalWindows", "callbacks", 0);
            lua_settop(L, top);
            // Windows the scripts left open would outlive the editor's state.
            CloseModalWindowsOfState(L);
            lua_settop(L, top);
        }
        // The state outlives its editor (the plug-in's): it keeps no
        // pointer to this component, and its next one becomes its main.
        if (RegistryPointer(L, kLuaCurrentComponentKey) == this)
            SetRegistryPointer(L, kLuaCurrentComponentKey, nullptr);
        // A joined state only gets its stack top back, since its owner goes on using it.
        if (ownsLuaState_) {
            CloseLuaState(L);
        } else {
            lua_settop(L, top);
        }
        luaState_ = nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(DestroyedLock());
        Destroyed().insert(this);
        Live().erase(this);
    }
    // Uses the local handle for the unlock, and an owned lock is destroyed only after this thread
    // has left it.
    MutexUnlock(lock);
    if (ownsLuaState_) MutexDestroy(lock);
    luaLock_ = nullptr;
}

// ---- editable bitmaps, sizer, unbounded drag -------------------------------------------------

LuaComponent::EditableBitmaps::~EditableBitmaps() {
    // Pixel data can outlive this component, so it must not keep a listener that is gone. Data
    // freed earlier has already removed itself from the set through imageDataBeingDeleted, so the
    // pointers left here are valid.
    for (const juce::ImagePixelData* data : set_) const_cast<juce::ImagePixelData*>(data)->listeners.remove(this);
}

void LuaComponent::EditableBitmaps::add(juce::ImagePixelData* data) {
    // A failed insert means the data is already known, so the listener is registered once per
    // image however often a script adds it.
    if (!data || !set_.insert(data).second) return;
    data->listeners.add(this);
}

void LuaComponent::addEditableBitmap(const juce::Image& image) { editableBitmaps_.add(image.getPixelData()); }

bool LuaComponent::isEditableBitmap(const juce::Image& image) const {
    return editableBitmaps_.contains(image.getPixelData());
}

void LuaComponent::setSizerEnabled(bool enabled, int minWidth, int minHeight, int maxWidth, int maxHeight) {
    if (!enabled) {
        removeChildComponent(&resizer_);
        return;
    }
    minWidth = std::max(minWidth, 0);
    minHeight = std::max(minHeight, 0);
    constrainer_.setSizeLimits(minWidth, minHeight, std::max(maxWidth, minWidth), std::max(maxHeight, minHeight));
    // Places the 20 by 20 corner for the present size; in a component of 400 by 300 it starts at
    // 380, 280.
    resizer_.setBounds(getWidth() - 20, getHeight() - 20, 20, 20);
    resizer_.setAlwaysOnTop(true);
    addAndMakeVisible(resizer_);
    pendingSizeCheck_ = true;
}

bool LuaComponent::enableUnboundedMouseDrag(bool warpBackOnRelease) {
    if (!currentMouseEvent_) return false;
    // Zero marks a running drag, as the initial value of -1 makes offsetMouseWarp ignore its
    // calls.
    mouseWarpOffset_ = {0.0f, 0.0f};
    unboundedDragEnabled_ = true;
    warpBackOnRelease_ = warpBackOnRelease;
    // Works on a copy because the event is const; a JUCE input source is a light handle, so the
    // change reaches the real pointer.
    juce::MouseInputSource source = currentMouseEvent_->source;
    source.enableUnboundedMouseMovement(true, false);
    return true;
}

// Adds up the offsets but keeps each axis at 0 or above, since a negative value means that no drag
// has begun. From (5, 3), a move by (-8, 2) gives (0, 5).
void LuaComponent::offsetMouseWarp(int dx, int dy) {
    if (mouseWarpOffset_.x < 0 || mouseWarpOffset_.y < 0) return;
    mouseWarpOffset_ = {std::max(0.0f, mouseWarpOffset_.x + static_cast<float>(dx)),
                        std::max(0.0f, mouseWarpOffset_.y + static_cast<float>(dy))};
}

bool LuaComponent::isDestroyed(const void* address) {
    std::lock_guard<std::mutex> hold(DestroyedLock());
    return Destroyed().count(address) != 0;
}

bool LuaComponent::isLive(const void* address) {
    std::lock_guard<std::mutex> hold(DestroyedLock());
    return Live().count(address) != 0;
}

// ---- scale, deferred calls, host keys ------------------------------------------------------

void LuaComponent::applyScale() {
    const int w = getWidth();
    const int h = getHeight();
    if (w > 0 && h > 0) {
        scaleX_ = static_cast<float>(static_cast<int>(scale_ * w + 0.5f)) / static_cast<float>(w);
        scaleY_ = static_cast<float>(static_cast<int>(scale_ * h + 0.5f)) / static_cast<float>(h);
    } else {
        scaleX_ = scaleY_ = scale_;
    }
    setTransform(juce::AffineTransform::scale(scaleX_, scaleY_));
}

void LuaComponent::setScaleFactor(float scale) {
    scale_ = scale;
    applyScale();
}

void LuaComponent::closeScriptModalWindows() {
    if (!luaState_) return;
    ScopedMutexLock hold(luaLock_);
    const int top = lua_gettop(luaState_);
    CallLuaFunction(luaState_, "ky2CloseModalWindows", "callbacks", 0);
    lua_settop(luaState_, top);
}

// Only stores the call; there is one place for it, so a later request replaces one still waiting.
// A running dialog is asked to leave its loop, as the loop would otherwise hold up the delivery.
void LuaComponent::deferCall(DeferredCall function, void* argument) {
    deferredCall_ = function;
    deferredCallArgument_ = argument;
    if (runningModalDialog_) runningModalDialog_->exitModalState(0);
}

void LuaComponent::setTimerInterval(double milliseconds) {
    timerInterval_ = milliseconds > 0 ? milliseconds : 0;
    // Lag and reference time start afresh, so time counted against the old interval does not carry
    // over into the new one.
    timerLag_ = 0;
    lastTimerTime_ = now();
}

void LuaComponent::setClock(Clock clock) {
    clock_ = std::move(clock);
    // Readings of two clocks cannot be compared, so the reference time is taken again from the new
    // one.
    lastTimerTime_ = now();
}

double LuaComponent::now() const { return clock_ ? clock_() : juce::Time::getMillisecondCounterHiRes(); }

namespace {
// How old the window system's answer on whether the window is seen may be.
// A window shown again gets its exposure painted by the toolkit at once;
// this bounds the wait where the window system keeps the old pixels.
constexpr double kOnScreenCheckMs = 100.0;
}  // namespace

bool LuaComponent::windowOnScreen() {
    // Uses the real counter and not clock_, so an injected clock that stands still cannot freeze
    // the answer. An answer from 1000 ms is reused at 1099 and asked for again at 1100.
    const double t = juce::Time::getMillisecondCounterHiRes();
    if (t - onScreenCheckedAt_ >= kOnScreenCheckMs) {
        onScreenCheckedAt_ = t;
        onScreen_ = QvnGUIWindowViewable(*this);
    }
    return onScreen_;
}

void LuaComponent::requestRepaint(juce::Rectangle<int> area) {
    // JUCE components may be repainted only on the message thread. Other threads just set the
    // atomic flag; the area is not kept.
    if (!juce::MessageManager::existsAndIsCurrentThread()) {
        repaintRequested_ = true;
        return;
    }
    // The toolkit paints a window whose parent is unmapped as if it were
    // seen: every knob move would be drawn for nobody, on the host's
    // interface thread. The timer paints what waited (a component without
    // one paints as asked).
    if (isTimerRunning() && (repaintWhileHidden_ || !windowOnScreen())) {
        // Once one request waits, later ones join it without asking the window system, and their
        // areas are dropped because the whole component is to be repainted.
        repaintWhileHidden_ = true;
        return;
    }
    if (area.isEmpty()) repaint();
    else repaint(area);
}

bool LuaComponent::forwardHostKey(const vst2::VstKeyCode& key) {
    juce::ComponentPeer* peer = getPeer();
    if (!peer) return false;
    using K = juce::KeyPress;
    int code = 0;
    // Named keys are translated first; only when none matches does the character itself become the
    // key code.
    switch (key.virt) {
        case vst2::VKEY_BACK: code = K::backspaceKey; break;
        case vst2::VKEY_TAB: code = K::tabKey; break;
        case vst2::VKEY_RETURN: case vst2::VKEY_ENTER: code = K::returnKey; break;
        case vst2::VKEY_ESCAPE: code = K::escapeKey; break;
        case vst2::VKEY_SPACE: code = K::spaceKey; break;
        case vst2::VKEY_END: code = K::endKey; break;
        case vst2::VKEY_HOME: code = K::homeKey; break;
        case vst2::VKEY_LEFT: code = K::leftKey; break;
        case vst2::VKEY_UP: code = K::upKey; break;
        case vst2::VKEY_RIGHT: code = K::rightKey; break;
        case vst2::VKEY_DOWN: code = K::downKey; break;
        case vst2::VKEY_PAGEUP: code = K::pageUpKey; break;
        case vst2::VKEY_PAGEDOWN: code = K::pageDownKey; break;
        case vst2::VKEY_INSERT: code = K::insertKey; break;
        case vst2::VKEY_DELETE: code = K::deleteKey; break;
        case vst2::VKEY_MULTIPLY: code = K::numberPadMultiply; break;
        case vst2::VKEY_ADD: code = K::numberPadAdd; break;
        case vst2::VKEY_SEPARATOR: code = K::numberPadSeparator; break;
        case vst2::VKEY_SUBTRACT: code = K::numberPadSubtract; break;
        case vst2::VKEY_DECIMAL: code = K::numberPadDecimalPoint; break;
        case vst2::VKEY_DIVIDE: code = K::numberPadDivide; break;
        default:
            // Both ranges run in step with JUCE's codes, so the distance from the first key
            // carries over: VKEY_NUMPAD0 + 3 becomes numberPad0 + 3, and VKEY_F1 + 11 becomes F12.
            if (key.virt >= vst2::VKEY_NUMPAD0 && key.virt <= vst2::VKEY_NUMPAD0 + 9)
                code = K::numberPad0 + (key.virt - vst2::VKEY_NUMPAD0);
            else if (key.virt >= vst2::VKEY_F1 && key.virt <= vst2::VKEY_F1 + 11)
                code = K::F1Key + (key.virt - vst2::VKEY_F1);
            break;
    }
    const auto character = static_cast<juce::juce_wchar>(key.character > 0 ? key.character : 0);
    // A letter without a virtual key, such as 'a', is sent as code 97 with the same character.
    if (code == 0) code = static_cast<int>(character);
    // The peer routes the key to the focused component; an editor inside a
    // host's window often has no focus, and then the key is this one's.
    juce::Component* focused = juce::Component::getCurrentlyFocusedComponent();
    // With the focus on this component or inside it, the peer delivers the key, so a focused child
    // such as a text field gets it first. Otherwise the component's own handler gets it directly,
    // with no modifiers.
    if (focused && (focused == this || isParentOf(focused))) return peer->handleKeyPress(code, character);
    return keyPressed(K(code, juce::ModifierKeys(), character));
}

}  // namespace qvn
