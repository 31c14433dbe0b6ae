/*
 * Gives Lua scripts a "controller" table and carries events back to them. Registration stores two
 * interface pointers in the Lua registry, and the script functions look them up on each call,
 * doing nothing if one is null. In the other direction, LuaGUIListener takes the lock, calls a
 * script callback and restores the stack height.
 */
#include "product_common/controller_library.h"

#include <cstdio>
#include <optional>
#include <string>

#include "parameters/display_search.h"

namespace {

// A missing key or a value of another type gives null. The cast is unchecked, so T must be the
// type whose pointer was stored under that key. The stack is left as it was found.
template <typename T>
T* Lookup(lua_State* L, const char* key) {
    lua_getfield(L, LUA_REGISTRYINDEX, key);
    void* p = lua_islightuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    return static_cast<T*>(p);
}

QvnParameterControllerInterface* Parameters(lua_State* L) {
    return Lookup<QvnParameterControllerInterface>(L, kParameterControllerRegistryKey);
}

QvnGUICommunicationInterface* GuiEnd(lua_State* L) {
    return Lookup<QvnGUICommunicationInterface>(L, kGUICommunicationRegistryKey);
}

// 1-based script index to 0-based (0 counts as 1); false for indices below
// that, which address no parameter.
bool ZeroBased(lua_State* L, int arg, size_t& index) {
    const lua_Number n = lua_tonumber(L, arg);
    // Tested before the cast, because converting NaN or an out-of-range double to an integer is
    // undefined. Writing !(n >= 0) instead of n < 0 is what catches NaN.
    if (!(n >= 0) || n > 1e15) return false;  // negative, NaN or far beyond any list
    const long long i = static_cast<long long>(n);
    // The fraction is already gone: 2.9 became 2 and addresses index 1.
    index = i == 0 ? 0 : static_cast<size_t>(i - 1);
    return true;
}

int setParameter(lua_State* L) {
    // A wrong argument count is ignored without a Lua error, so a faulty call does not stop the
    // script.
    if (lua_gettop(L) == 2) {
        size_t index = 0;
        QvnParameterControllerInterface* p = Parameters(L);
        if (p && ZeroBased(L, 1, index)) p->SetParameter(index, static_cast<float>(lua_tonumber(L, 2)));
    }
    lua_settop(L, 0);
    return 0;
}

int getParameter(lua_State* L) {
    // Stays 0 when the call cannot be answered, so the script gets a number in every case.
    float value = 0.0f;
    if (lua_gettop(L) == 1) {
        size_t index = 0;
        QvnParameterControllerInterface* p = Parameters(L);
        if (p && ZeroBased(L, 1, index)) value = p->GetParameter(index);
    }
    lua_settop(L, 0);
    lua_pushnumber(L, value);
    return 1;
}

int beginParameterChange(lua_State* L) {
    size_t index = 0;
    QvnParameterControllerInterface* p = Parameters(L);
    if (lua_gettop(L) == 1 && p && ZeroBased(L, 1, index)) p->BeginParameterChange(index);
    return 0;
}

int endParameterChange(lua_State* L) {
    size_t index = 0;
    QvnParameterControllerInterface* p = Parameters(L);
    if (lua_gettop(L) == 1 && p && ZeroBased(L, 1, index)) p->EndParameterChange(index);
    return 0;
}

int syncParameters(lua_State* L) {
    if (QvnParameterControllerInterface* p = Parameters(L)) p->SyncParameters();
    return 0;
}

int send(lua_State* L) {
    // The type is tested strictly because lua_tolstring would also accept a number and convert it
    // in place on the stack.
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TSTRING) return 0;
    size_t length = 0;
    const char* data = lua_tolstring(L, 1, &length);
    if (length == 0) return 0;
    if (QvnGUICommunicationInterface* end = GuiEnd(L)) end->Send(data, length);
    return 0;
}

int checkForIncomingMessages(lua_State* L) {
    if (QvnGUICommunicationInterface* end = GuiEnd(L)) end->CheckForIncomingMessages();
    return 0;
}

// findValueShowing(text, display): the position 0..1 at which display(v)
// shows text (its own words, or a number in its unit), or nil and the
// reason: the same search the render host uses for typed values.
int findValueShowing(lua_State* L) {
    size_t length = 0;
    // Both checks can raise a Lua error, so they come before any object that needs its destructor.
    const char* text = luaL_checklstring(L, 1, &length);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    // A Lua error leaves by longjmp, past any destructor: the search's
    // strings end in this scope, and what Lua is handed after it is plain.
    std::optional<double> found;
    char message[512] = {0};
    bool failed = false;
    {
        std::string failure;
        auto display = [L, &failure](double v) -> std::string {
            // After the first failure the remaining probes return empty text without calling the
            // script, so the first error message is the one kept.
            if (!failure.empty()) return {};
            lua_pushvalue(L, 2);
            lua_pushnumber(L, v);
            // The protected call stops a script error here; otherwise it would jump across the
            // search's C++ frames.
            if (lua_pcall(L, 1, 1, 0) != 0) {
                const char* m = lua_tostring(L, -1);
                failure = m ? m : "the display failed";
                lua_pop(L, 1);
                return {};
            }
            size_t n = 0;
            const char* shown = lua_tolstring(L, -1, &n);
            // Copied before the pop, since Lua may free the string once it is off the stack.
            std::string result = shown ? std::string(shown, n) : std::string();
            lua_pop(L, 1);
            return result;
        };
        std::string why;
        found = qvn::DisplaySearch(display).Find(std::string(text, length), why);
        failed = !failure.empty();
        // The text must move into the plain array before the brace ends both strings. Longer
        // messages are cut to 511 characters, and a display error takes precedence over the
        // search's own reason.
        std::snprintf(message, sizeof message, "%s", failed ? failure.c_str() : why.c_str());
    }
    if (failed) return luaL_error(L, "findValueShowing: %s", message);
    if (!found) {
        lua_pushnil(L);
        lua_pushstring(L, message);
        return 2;
    }
    lua_pushnumber(L, *found);
    return 1;
}

const luaL_Reg kFunctions[] = {
    {"findValueShowing", findValueShowing},
    {"setParameter", setParameter},
    {"getParameter", getParameter},
    {"beginParameterChange", beginParameterChange},
    {"endParameterChange", endParameterChange},
    {"syncParameters", syncParameters},
    {"send", send},
    {"checkForIncomingMessages", checkForIncomingMessages},
    {nullptr, nullptr},
};

}  // namespace

void LuaGUIListener::ParameterChanged(size_t index, float value) {
    if (!L_) return;
    ScopedMutexLock hold(lock_);
    const int top = lua_gettop(L_);
    if (PushLuaFunction(L_, "parameterChanged", "callbacks")) {
        // Scripts count from 1, so index 0 arrives as 1, the reverse of ZeroBased.
        lua_pushinteger(L_, static_cast<lua_Integer>(index) + 1);
        lua_pushnumber(L_, value);
        ProtectedCallLua(L_, 2, 0);
    }
    lua_settop(L_, top);
}

void LuaGUIListener::DispatchGUIMessage(const char* data, size_t length) {
    if (!data || length == 0 || !L_) return;
    ScopedMutexLock hold(lock_);
    const int top = lua_gettop(L_);
    if (PushLuaFunction(L_, "dispatchGUIMessage", "callbacks")) {
        // Passed with its length, so zero bytes inside the message survive.
        lua_pushlstring(L_, data, length);
        ProtectedCallLua(L_, 1, 0);
    }
    lua_settop(L_, top);
}

void RegisterGUIControllerLibrary(lua_State* L, MutexHandle lock, QvnParameterControllerInterface* parameters,
                                  QvnGUICommunicationInterface* guiEnd) {
    if (!L) return;
    ScopedMutexLock hold(lock);
    const int top = lua_gettop(L);
    // The registry keeps bare addresses and owns nothing, so both objects must outlive the
    // script's use of them.
    lua_pushlightuserdata(L, parameters);
    lua_setfield(L, LUA_REGISTRYINDEX, kParameterControllerRegistryKey);
    lua_pushlightuserdata(L, guiEnd);
    lua_setfield(L, LUA_REGISTRYINDEX, kGUICommunicationRegistryKey);
    luaL_register(L, "controller", kFunctions);
    // Drops the library table that luaL_register leaves on the stack.
    lua_settop(L, top);
    // Comes last because the callback may already use the controller functions, which need both
    // pointers in place. It runs with the lock held.
    if (PushLuaFunction(L, "initParameters", "callbacks")) ProtectedCallLua(L, 0, 0);
    lua_settop(L, top);
}
