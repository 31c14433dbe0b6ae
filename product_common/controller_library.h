#pragma once
// The editor scripts' side of the parameters and the message channel: the
// global table `controller` (set and read parameters, which the editor's
// parameter controller reports to the host as automation; gestures; send and
// fetch messages) and LuaGUIListener, which turns parameter changes and
// messages from the synth into the script callbacks `parameterChanged` and
// `dispatchGUIMessage`. Indices are 1-based in Lua.
#include <lua.hpp>

#include <cstddef>

#include "lua/lua_state.h"
#include "product_common/gui_message_channel.h"
#include "product_common/parameter_controller.h"

inline constexpr const char* kParameterControllerRegistryKey = "QvnParameterControllerInterfaceInstance";
inline constexpr const char* kGUICommunicationRegistryKey = "QvnGUICommunicationInterfaceInstance";

class LuaGUIListener : public QvnParameterListener, public QvnGUIMessageListener {
public:
    // lock guards every call into L (the editor's lock: the controller's).
    LuaGUIListener(lua_State* L, MutexHandle lock) : L_(L), lock_(lock) {}
    ~LuaGUIListener() override = default;

    // callbacks.parameterChanged(index + 1, value); errors dropped.
    void ParameterChanged(size_t index, float value) override;
    // callbacks.dispatchGUIMessage(bytes); null data or length 0 ignored.
    void DispatchGUIMessage(const char* data, size_t length) override;

private:
    lua_State* L_;
    MutexHandle lock_;
};

// Publishes the editor's parameter controller and interface end in L's
// registry, registers `controller` and calls callbacks.initParameters, all
// under lock. Nothing without a state.
void RegisterGUIControllerLibrary(lua_State* L, MutexHandle lock, QvnParameterControllerInterface* parameters,
                                  QvnGUICommunicationInterface* guiEnd);
