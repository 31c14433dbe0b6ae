#pragma once
// The editor root's plain interface: what the plug-in runtime (and the
// format wrappers) call to create, show, hide and end a scripted editor.
// Every function accepts a null root and then does nothing (and answers
// null or 0). No JUCE type crosses this boundary.
#include <lua.hpp>

#include "lua/lua_state.h"
#include "platform/vst2/aeffect.h"

class QvnGUIImp;

// scriptPath: the support script the component boots its own state with (an
// external state is booted already); prelude: the definitions text;
// luaState and luaLock: the state the editor's scripts run in and its lock;
// width, height, scale: the scripts' size and scale factor; parentWindow: the
// host's native window (an X11 window id on this desktop) or null for a
// top-level window. Never null.
QvnGUIImp* QvnGUICreate(const char* scriptPath, const char* prelude, lua_State* luaState, MutexHandle luaLock,
                        int width, int height, float scale, void* parentWindow);
// Deletes the root, or, while a script modal dialog runs, after the next
// mouse-up once that dialog has been closed.
void QvnGUIDestroy(QvnGUIImp* root);
// Closes the scripts' modal windows, hides the window and takes it out of
// its parent. The script state stays.
void QvnGUIDetach(QvnGUIImp* root);
// Shows the same editor again as a child of parentWindow.
void QvnGUIAttach(QvnGUIImp* root, void* parentWindow);
void QvnGUIMoveToOrigin(QvnGUIImp* root);
// Shows a notice in words over the top of the editor, whatever its scripts
// draw (an empty text hides it): what keeps the instrument from working, a
// state it could not load.
void QvnGUISetNotice(QvnGUIImp* root, const char* text);
// The notice the editor shows now; "" when none (or no window).
const char* QvnGUIGetNotice(QvnGUIImp* root);
lua_State* QvnGUIGetLuaState(QvnGUIImp* root);
void QvnGUILock(QvnGUIImp* root);
void QvnGUIUnlock(QvnGUIImp* root);
// Hands a host key to the editor; nonzero when it was handled.
int QvnGUIForwardKey(QvnGUIImp* root, const vst2::VstKeyCode& key);
// The first of the characters (printable ASCII) whose key the desktop's
// keyboard holds down now, or 0 when none is held or there is no display.
int QvnGUIFirstHeldKey(const char* characters);
// Runs the interface's pending events (input, repaints, timers). A plug-in
// on this desktop has no message loop of its own: the host's editor idle
// call drives it.
void QvnGUIIdle();

// value × factor × the screen's scale, rounded: the editor's size in pixels.
int QvnGUIScaleForScreen(int value, float factor);
// The screen scale for pixel densities: their mean over 96 when that is
// above 1.2, else 1.
float QvnGUIScreenScaleForDpi(float dpiX, float dpiY);
// Whether a display can be reached: without one an editor has no window.
bool QvnGUIHaveDisplay();
