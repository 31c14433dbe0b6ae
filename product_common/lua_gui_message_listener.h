#pragma once
// The controller side of the interface message channel in Lua: messages from
// the editor reach the script callback `dispatchGUIMessage`, and scripts send
// towards the editor with `qvnGUICommunicationInterface.send`.
#include <lua.hpp>

#include <cstddef>

#include "lua/lua_state.h"
#include "product_common/gui_message_channel.h"

class LuaGUIMessageListener : public QvnGUIMessageListener {
public:
    LuaGUIMessageListener(lua_State* L, MutexHandle mutex) : L_(L), mutex_(mutex) {}
    // Calls callbacks.dispatchGUIMessage(bytes) under the mutex; errors are dropped.
    void DispatchGUIMessage(const char* data, size_t length) override;

private:
    lua_State* L_;
    MutexHandle mutex_;
};

// The caller holds the mutex. Publishes the synth end and a new listener in
// the state's registry, attaches the listener to the end and registers the
// global table qvnGUICommunicationInterface.
void InstallGUIMessageListener(QvnGUICommunicationInterface* synthEnd, lua_State* L, MutexHandle mutex);
// Detaches and destroys the listener and clears both registry keys.
void RemoveGUIMessageListener(QvnGUICommunicationInterface* synthEnd, lua_State* L);
