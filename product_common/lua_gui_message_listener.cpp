/*
 * Carries messages between the editor and a Lua state. Install publishes two pointers, the synth
 * end and a heap-allocated listener, in the state's registry; LuaSend finds its end there, and
 * DispatchGUIMessage takes the opposite path into the script callback under the mutex. Remove
 * undoes all of it except the global table, whose send then finds no end and does nothing.
 */
#include "product_common/lua_gui_message_listener.h"

namespace {

constexpr const char* kEndKey = "QvnGUICommunicationInterface";
constexpr const char* kListenerKey = "QvnGUIMessageListener";

// Null when the key is unset or holds anything but a light userdata; the stack stays balanced.
void* RegistryPointer(lua_State* L, const char* key) {
    lua_getfield(L, LUA_REGISTRYINDEX, key);
    void* p = lua_islightuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    return p;
}

// qvnGUICommunicationInterface.send(message): one non-empty string, towards the editor.
int LuaSend(lua_State* L) {
    // The exact type test also turns away numbers, which lua_isstring would accept.
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TSTRING) return 0;
    size_t length = 0;
    const char* data = lua_tolstring(L, 1, &length);
    if (length == 0) return 0;
    if (auto* end = static_cast<QvnGUICommunicationInterface*>(RegistryPointer(L, kEndKey))) end->Send(data, length);
    return 0;
}

const luaL_Reg kFunctions[] = {{"send", LuaSend}, {nullptr, nullptr}};

}  // namespace

void LuaGUIMessageListener::DispatchGUIMessage(const char* data, size_t length) {
    if (!data || length == 0 || !L_) return;
    ScopedMutexLock hold(mutex_);
    // Restored at the end, so nothing the lookup or a failed call leaves behind can pile up.
    const int top = lua_gettop(L_);
    if (PushLuaFunction(L_, "dispatchGUIMessage", "callbacks")) {
        lua_pushlstring(L_, data, length);
        ProtectedCallLua(L_, 1, 0);
    }
    lua_settop(L_, top);
}

void InstallGUIMessageListener(QvnGUICommunicationInterface* synthEnd, lua_State* L, MutexHandle mutex) {
    if (!synthEnd || !L) return;
    ScopedMutexLock hold(mutex);
    // Must come before the new keys are set, because it clears both of them.
    RemoveGUIMessageListener(synthEnd, L);  // a second install replaces the first
    auto* listener = new LuaGUIMessageListener(L, mutex);
    lua_pushlightuserdata(L, synthEnd);
    lua_setfield(L, LUA_REGISTRYINDEX, kEndKey);
    lua_pushlightuserdata(L, listener);
    lua_setfield(L, LUA_REGISTRYINDEX, kListenerKey);
    synthEnd->listener = listener;
    luaL_register(L, "qvnGUICommunicationInterface", kFunctions);
    lua_pop(L, 1);
}

void RemoveGUIMessageListener(QvnGUICommunicationInterface* synthEnd, lua_State* L) {
    if (!L) return;
    auto* listener = static_cast<LuaGUIMessageListener*>(RegistryPointer(L, kListenerKey));
    // An end that has since been given another listener keeps it.
    if (synthEnd && listener && synthEnd->listener == listener) synthEnd->listener = nullptr;
    delete listener;
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kListenerKey);
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kEndKey);
}
