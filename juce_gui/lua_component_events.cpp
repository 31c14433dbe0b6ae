// How the Lua component turns JUCE's paint, mouse, keyboard, focus, timer and
// resize calls into calls of the script's `callbacks`. Each call runs under
// the component's lock as a protected call; nothing thrown below a JUCE
// callback leaves it.
#include <cmath>
#include <cstdio>

#include "juce_gui/lua_component.h"

namespace qvn {

namespace {

// Runs body; whatever C++ throws inside is reported instead of reaching JUCE.
template <typename Body>
auto Guarded(const char* where, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "LuaComponent::%s: exception: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "LuaComponent::%s: unknown exception\n", where);
    }
    // Reached only after an exception. The result is value-initialised: false for a bool body, so
    // a key or wheel event counts as not handled, and nothing for a void one.
    return decltype(body())();
}

// Restores a flag at the end of a scope.
class FlagScope {
public:
    // The old value is saved rather than assumed false, so a scope nested in another one leaves
    // the flag true until the outer scope ends. The flag is held by reference and must outlive the
    // scope.
    FlagScope(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
    ~FlagScope() { flag_ = saved_; }

private:
    bool& flag_;
    bool saved_;
};

// Pushes exactly four booleans. The argument counts given to lua_pcall below include them, so a
// change here has to be carried into each of those counts.
void PushModifiers(lua_State* L, const juce::ModifierKeys& m) {
    lua_pushboolean(L, m.isShiftDown());
    lua_pushboolean(L, m.isCtrlDown());
    lua_pushboolean(L, m.isAltDown());
    // The command key of this desktop is the control key.
    lua_pushboolean(L, m.isCtrlDown());
}

// Returns a string with static lifetime, or nullptr for a key without a name here; keyPressed then
// falls back to the character code. The number pad digits and F1 to F16 are found by offset from
// their first code, which relies on JUCE numbering them consecutively: F1Key + 4 gives "F5".
const char* KeyName(int code) {
    using K = juce::KeyPress;
    struct Row {
        int code;
        const char* name;
    };
    static const Row rows[] = {
        {K::backspaceKey, "backspace"},
        {K::tabKey, "tab"},
        {K::returnKey, "return"},
        {K::escapeKey, "escape"},
        {K::spaceKey, "space"},
        {K::pageUpKey, "pageUp"},
        {K::pageDownKey, "pageDown"},
        {K::endKey, "end"},
        {K::homeKey, "home"},
        {K::leftKey, "left"},
        {K::upKey, "up"},
        {K::rightKey, "right"},
        {K::downKey, "down"},
        {K::insertKey, "insert"},
        {K::deleteKey, "delete"},
        {K::numberPadMultiply, "numberPadMultiply"},
        {K::numberPadAdd, "numberPadAdd"},
        {K::numberPadSeparator, "numberPadSeparator"},
        {K::numberPadSubtract, "numberPadSubtract"},
        {K::numberPadDecimalPoint, "numberPadDecimalPoint"},
        {K::numberPadDivide, "numberPadDivide"},
        {K::numberPadEquals, "numberPadEquals"},
    };
    for (const Row& r : rows)
        if (r.code == code) return r.name;
    static const char* const pads[] = {"numberPad0", "numberPad1", "numberPad2", "numberPad3", "numberPad4",
                                       "numberPad5", "numberPad6", "numberPad7", "numberPad8", "numberPad9"};
    for (int n = 0; n < 10; ++n)
        if (code == K::numberPad0 + n) return pads[n];
    static const char* const functions[] = {"F1", "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",
                                            "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16"};
    for (int n = 0; n < 16; ++n)
        if (code == K::F1Key + n) return functions[n];
    return nullptr;
}

}  // namespace

// Common path of the mouse callbacks except the wheel. The script receives x, y, then button and
// click count if withButton is set, then the four modifiers; the first of its four results says
// whether it handled the event.
bool LuaComponent::deliverMouse(const char* callback, const juce::MouseEvent& e, bool withButton) {
    // While this flag is set, closeModalWindow postpones deleting the content component instead of
    // destroying it underneath the running callback.
    FlagScope inCallback(inEventCallback_, true);
    if (!luaState_) return false;
    // Borrowed from JUCE for the length of this call only. startDraggingWindow reads it to learn
    // where the press happened, and it is cleared again below because the event does not outlive
    // the callback.
    currentMouseEvent_ = &e;
    lastMouseScreenPosition_ = e.getScreenPosition();
    const bool right = e.mods.isRightButtonDown();
    const bool left = e.mods.isLeftButtonDown();
    bool handled = false;
    // With withButton set, an event showing neither the left nor the right button, such as a
    // middle click, is not passed to the script.
    if (!withButton || left || right) {
        CallbackScope scope(*this);
        lua_State* L = luaState_;
        if (pushCallback(L, callback)) {
            lua_pushinteger(L, e.x);
            lua_pushinteger(L, e.y);
            if (withButton) {
                // The right button wins when both are down: 2 means right, 1 means left.
                lua_pushinteger(L, right ? 2 : 1);
                lua_pushinteger(L, e.getNumberOfClicks());
            }
            PushModifiers(L, e.mods);
            // 8 arguments are x, y, button, clicks and four modifiers; 6 are the same without
            // button and clicks. Lua pads the results to four with nil, so index -4 is the first
            // result even if the script returns nothing.
            if (lua_pcall(L, withButton ? 8 : 6, 4, 0) == 0) handled = lua_toboolean(L, -4) != 0;
            else printLuaError(L);
        }
    }
    currentMouseEvent_ = nullptr;
    return handled;
}

void LuaComponent::mouseMove(const juce::MouseEvent& e) {
    Guarded("mouseMove", [&] { deliverMouse("onMouseMove", e, false); });
}
// Entering and leaving reach the script as onMouseMove too, with the same arguments as an ordinary
// move.
void LuaComponent::mouseEnter(const juce::MouseEvent& e) {
    Guarded("mouseEnter", [&] { deliverMouse("onMouseMove", e, false); });
}
void LuaComponent::mouseExit(const juce::MouseEvent& e) {
    Guarded("mouseExit", [&] { deliverMouse("onMouseMove", e, false); });
}
void LuaComponent::mouseDown(const juce::MouseEvent& e) {
    Guarded("mouseDown", [&] { deliverMouse("onMouseDown", e, true); });
}

void LuaComponent::mouseDrag(const juce::MouseEvent& e) {
    Guarded("mouseDrag", [&] {
        // JUCE also sends drags for tiny movements after a press; these are dropped until it
        // regards the mouse as really dragged.
        if (!e.mouseWasDraggedSinceMouseDown()) return;
        // Set by startDraggingWindow. From then until the button is released the drag moves the
        // window, and the script gets no onMouseDrag. The event is converted to the target's own
        // coordinates first.
        if (dragTarget_) {
            dragTarget_->mouseDrag(e.getEventRelativeTo(dragTarget_));
            return;
        }
        deliverMouse("onMouseDrag", e, false);
    });
}

// The order matters: the window drag ends first, then the script hears of the release, then the
// deferred call runs, and the pointer is restored last, because the deferred call may destroy this
// component.
void LuaComponent::mouseUp(const juce::MouseEvent& e) {
    Guarded("mouseUp", [&] {
        // Kept in a local because it is still needed after the deferred call, when the member may
        // no longer exist.
        const bool unbounded = unboundedDragEnabled_;
        unboundedDragEnabled_ = false;
        if (dragTarget_) {
            // The member is cleared before the call, so the target is no longer registered while
            // it handles its release.
            juce::Component* target = dragTarget_;
            dragTarget_ = nullptr;
            target->mouseUp(e.getEventRelativeTo(target));
        }
        deliverMouse("onMouseUp", e, true);
        if (deferredCall_) {
            // The call may delete this component: afterwards only locals.
            DeferredCall call = deferredCall_;
            // Function and argument are both taken out of the members before the call, so one
            // request runs once and the call can leave a new one behind.
            void* argument = deferredCallArgument_;
            deferredCall_ = nullptr;
            deferredCallArgument_ = nullptr;
            // The flag lives on this stack frame, so it can still be read when the component is
            // gone. If the component survives, deletedFlag_ must be reset below, or it would point
            // at a dead local.
            bool deleted = false;
            deletedFlag_ = &deleted;
            call(argument);
            // Only locals and the desktop are used on this branch: unbounded movement is switched
            // off, but the pointer is not warped, since the bounds and offset belonged to the
            // component.
            if (deleted) {
                if (unbounded)
                    for (juce::MouseInputSource source : juce::Desktop::getInstance().getMouseSources())
                        if (source.isMouse()) source.enableUnboundedMouseMovement(false, true);
                return;
            }
            deletedFlag_ = nullptr;
        }
        if (unbounded) {
            const juce::Rectangle<int> bounds = getScreenBounds();
            for (juce::MouseInputSource source : juce::Desktop::getInstance().getMouseSources()) {
                if (!source.isMouse()) continue;
                source.enableUnboundedMouseMovement(false, !warpBackOnRelease_);
                if (warpBackOnRelease_) {
                    const juce::Point<float> p = source.getScreenPosition() + mouseWarpOffset_;
                    // The pointer is put back at least 4 pixels inside the component. With a left
                    // edge of 100 and a width of 200 the range is 104 to 296, so x = 350 becomes
                    // 296. The max with 0 keeps the upper limit from falling below the lower one
                    // when a side is shorter than 8 pixels.
                    const float left = static_cast<float>(bounds.getX() + 4);
                    const float top = static_cast<float>(bounds.getY() + 4);
                    const float x = juce::jlimit(left, left + static_cast<float>(std::max(bounds.getWidth() - 8, 0)), p.x);
                    const float y = juce::jlimit(top, top + static_cast<float>(std::max(bounds.getHeight() - 8, 0)), p.y);
                    source.setScreenPosition({x, y});
                }
            }
        }
    });
}

// Kept apart from deliverMouse because the arguments differ and the answer matters here: it
// decides whether JUCE's default handling runs.
void LuaComponent::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) {
    const bool handled = Guarded("mouseWheelMove", [&] {
        FlagScope inCallback(inEventCallback_, true);
        if (!luaState_) return false;
        currentMouseEvent_ = &e;
        lastMouseScreenPosition_ = e.getScreenPosition();
        bool result = false;
        {
            CallbackScope scope(*this);
            lua_State* L = luaState_;
            if (pushCallback(L, "onMouseWheel")) {
                lua_pushinteger(L, e.x);
                lua_pushinteger(L, e.y);
                // JUCE reports fractions of a wheel turn, scaled here to script units: with a step
                // of 40, a delta of 0.25 arrives as 10.
                lua_pushnumber(L, wheel.deltaX * wheelStep_);
                lua_pushnumber(L, wheel.deltaY * wheelStep_);
                lua_pushboolean(L, 0);
                PushModifiers(L, e.mods);
                // Nine arguments: x, y, two deltas, a constant false and four modifiers. Without
                // the constant the modifiers would move up one position for the script.
                if (lua_pcall(L, 9, 4, 0) == 0) result = lua_toboolean(L, -4) != 0;
                else printLuaError(L);
            }
        }
        currentMouseEvent_ = nullptr;
        return result;
    });
    // An event the script did not handle, including one whose callback failed, goes to the base
    // class, which hands it to the parent component so that an enclosing view can scroll.
    if (!handled) juce::Component::mouseWheelMove(e, wheel);
}

// The script does not draw directly: onPaint gets the clip rectangle and returns a table of
// drawing operations, which is then rendered into g.
void LuaComponent::paint(juce::Graphics& g) {
    Guarded("paint", [&] {
        if (!luaState_) return;
        CallbackScope scope(*this);
        lua_State* L = luaState_;
        if (!pushCallback(L, "onPaint")) return;
        const juce::Rectangle<int> clip = g.getClipBounds();
        lua_pushinteger(L, clip.getX());
        lua_pushinteger(L, clip.getY());
        lua_pushinteger(L, clip.getWidth());
        lua_pushinteger(L, clip.getHeight());
        if (lua_pcall(L, 4, 1, 0) != 0) {
            printLuaError(L);
            return;
        }
        // No protected caller is active during a paint: the list runs as a
        // protected call of its own, so that a bad list prints its error.
        if (!lua_istable(L, -1)) {
            std::fprintf(stderr, "Error in onPaint: onPaint did not return a drawing-operation list\n");
            return;
        }
        if (!renderGCOperationsProtected(this, L, -1, g)) printLuaError(L, "Error in onPaint: ");
    });
}

// onKeyPressed gets the typed text, the key's name and four modifiers, six values in all. Only a
// true first result consumes the key; false lets JUCE offer it elsewhere.
bool LuaComponent::keyPressed(const juce::KeyPress& key) {
    return Guarded("keyPressed", [&] {
        FlagScope inCallback(inEventCallback_, true);
        if (!luaState_) return false;
        CallbackScope scope(*this);
        lua_State* L = luaState_;
        if (!pushCallback(L, "onKeyPressed")) return false;
        const juce::juce_wchar c = key.getTextCharacter();
        if (c != 0) {
            // The temporary String lives until the end of this statement, and Lua makes its own
            // copy of the bytes.
            lua_pushstring(L, juce::String::charToString(c).toRawUTF8());
        } else {
            lua_pushnil(L);
        }
        const int code = key.getKeyCode();
        // Names go before character codes, so the space bar is reported as "space" and not as a
        // blank, while code 65 becomes "A".
        if (const char* name = KeyName(code)) {
            lua_pushstring(L, name);
        } else if (code >= 0 && code <= 255) {
            const char one = static_cast<char>(code);
            // Pushed with an explicit length, so that code 0 gives a one-byte string instead of an
            // empty one.
            lua_pushlstring(L, &one, 1);
        } else {
            lua_pushnil(L);
        }
        PushModifiers(L, key.getModifiers());
        if (lua_pcall(L, 6, 1, 0) != 0) {
            printLuaError(L);
            return false;
        }
        return lua_toboolean(L, -1) != 0;
    });
}

void LuaComponent::modifierKeysChanged(const juce::ModifierKeys& mods) {
    Guarded("modifierKeysChanged", [&] {
        if (!luaState_) return;
        CallbackScope scope(*this, false);
        lua_State* L = luaState_;
        if (!pushCallback(L, "onModKeyPressed")) return;
        // Two nils stand where onKeyPressed has text and key name, which keeps the modifiers at
        // the same argument positions in both callbacks.
        lua_pushnil(L);
        lua_pushnil(L);
        PushModifiers(L, mods);
        if (lua_pcall(L, 6, 1, 0) != 0) printLuaError(L);
    });
}

void LuaComponent::focusGained(FocusChangeType) {
    Guarded("focusGained", [&] {
        if (!luaState_) return;
        CallbackScope scope(*this);
        if (pushCallback(luaState_, "onFocusGained")) ProtectedCallLua(luaState_, 0, 1);
    });
}

void LuaComponent::focusLost(FocusChangeType) {
    Guarded("focusLost", [&] {
        if (!luaState_) return;
        CallbackScope scope(*this);
        if (pushCallback(luaState_, "onFocusLost")) ProtectedCallLua(luaState_, 0, 1);
    });
}

void LuaComponent::resized() {
    Guarded("resized", [&] {
        {
            // The size is recorded under the lock and before the script is told, also when there
            // is no script state.
            ScopedMutexLock hold(luaLock_);
            canonicalWidth_ = static_cast<float>(getWidth());
            canonicalHeight_ = static_cast<float>(getHeight());
        }
        if (!luaState_) return;
        {
            CallbackScope scope(*this);
            lua_State* L = luaState_;
            if (!pushCallback(L, "windowSizeChanged")) return;
            lua_pushinteger(L, getWidth());
            lua_pushinteger(L, getHeight());
            ProtectedCallLua(L, 2, 1);
        }
        applyScale();
        // A 20 by 20 square in the bottom right corner: for a size of 400 by 300 it starts at
        // (380, 280).
        resizer_.setBounds(getWidth() - 20, getHeight() - 20, 20, 20);
    });
}

// Does pending repaint and size work first, which needs no script state, and only then decides
// whether onTimer is due.
void LuaComponent::timerCallback() {
    Guarded("timerCallback", [&] {
        FlagScope inCallback(inEventCallback_, true);
        // Reading and clearing are one atomic step, so a request made just after it stays set for
        // the next tick.
        if (repaintRequested_.exchange(false)) requestRepaint();
        if (repaintWhileHidden_ && windowOnScreen()) {
            repaintWhileHidden_ = false;
            repaint();
        }
        if (pendingSizeCheck_) {
            // Cleared before setSize, which calls resized synchronously.
            pendingSizeCheck_ = false;
            if (const juce::Displays::Display* d =
                    juce::Desktop::getInstance().getDisplays().getDisplayForPoint(getScreenPosition())) {
                // The limits are the display's user area in unscaled units, less 50 pixels of
                // height. An area of 1920 by 1080 at scale 1.5 gives 1280 by 686, so a component
                // of 1400 by 600 shrinks to 1280 by 600. It is never enlarged.
                const int limitW = static_cast<int>(d->userArea.getWidth() / scale_);
                const int limitH = static_cast<int>((d->userArea.getHeight() - 50) / scale_);
                if (getWidth() > limitW || getHeight() > limitH)
                    setSize(std::min(getWidth(), limitW), std::min(getHeight(), limitH));
            }
        }
        if (!luaState_) return;
        CallbackScope scope(*this);
        if (timerInterval_ <= 0) return;
        const double t = now();
        // The lag is how late the last tick was against its schedule; subtracting it stops small
        // delays from adding up.
        const double due = lastTimerTime_ - timerLag_ + timerInterval_;
        // A callback may run a nested message loop in which this timer fires again; the busy flag
        // keeps onTimer from re-entering. lastTimerTime_ is untouched on this exit, so the time
        // passed still counts later.
        if (t < due || runningModalDialog_ || timerBusy_) return;
        FlagScope busy(timerBusy_, true);
        // Counts whole intervals missed beyond the one now due. With interval 100, last time 1000
        // and no lag, due is 1100; at 1250 behind is 1, the lag becomes 50, onTimer runs twice and
        // the next due time is 1300.
        double behind = std::floor((t - due) / timerInterval_);
        // At most four calls per tick. The rest is not dropped but stays in the lag: at 1850 in
        // the same example the lag becomes 450, so the next due time is 1500 and the following
        // tick continues catching up.
        if (behind > 3) behind = 3;
        timerLag_ = (t - due) - timerInterval_ * behind;
        lastTimerTime_ = t;
        lua_State* L = luaState_;
        for (int i = 0; i <= static_cast<int>(behind); ++i) {
            ScopedMutexLock again(luaLock_);
            const int top = lua_gettop(L);
            if (!pushCallback(L, "onTimer")) break;
            if (lua_pcall(L, 0, 0, 0) != 0) printLuaError(L);
            // Resets the stack on each pass, so repeated calls cannot pile up values.
            lua_settop(L, top);
            if (!luaState_) break;
        }
    });
}

}  // namespace qvn
