// The editor interface for a build without JUCE: the plug-in still wires
// its scripts' interface side, but there is no window to create. With JUCE
// the editor layer (juce_gui/) provides these.
#include "juce_gui/gui_api.h"

#if !XJ3_HAS_GUI

#include <cmath>

QvnGUIImp* QvnGUICreate(const char*, const char*, lua_State*, MutexHandle, int, int, float, void*) { return nullptr; }
void QvnGUIDestroy(QvnGUIImp*) {}
void QvnGUIDetach(QvnGUIImp*) {}
void QvnGUIAttach(QvnGUIImp*, void*) {}
void QvnGUIMoveToOrigin(QvnGUIImp*) {}
void QvnGUISetNotice(QvnGUIImp*, const char*) {}
const char* QvnGUIGetNotice(QvnGUIImp*) { return ""; }
lua_State* QvnGUIGetLuaState(QvnGUIImp*) { return nullptr; }
void QvnGUILock(QvnGUIImp*) {}
void QvnGUIUnlock(QvnGUIImp*) {}
int QvnGUIForwardKey(QvnGUIImp*, const vst2::VstKeyCode&) { return 0; }
int QvnGUIFirstHeldKey(const char*) { return 0; }
void QvnGUIIdle() {}
float QvnGUIScreenScaleForDpi(float dpiX, float dpiY) {
    const float s = ((dpiX + dpiY) * 0.5f) / 96.0f;
    return s > 1.2f ? s : 1.0f;
}
int QvnGUIScaleForScreen(int value, float factor) {
    const float scaled = factor * static_cast<float>(value) + 0.5f;
    return std::isfinite(scaled) && std::fabs(scaled) < 2.0e9f ? static_cast<int>(scaled) : value;
}
bool QvnGUIHaveDisplay() { return false; }

#endif
