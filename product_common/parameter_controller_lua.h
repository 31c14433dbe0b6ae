#pragma once
// The scripts' view of the host parameters: the Lua class
// `QvnMultiParameterController` over a QvnMultiParameterController, and
// `LuaParameterListener` objects that call a named function of the state's
// `callbacks` table when a parameter changes.
//
// Lua values: the controller handed to `initMultiParameterController` is
// borrowed (the engine owns it and outlives the script's use of it); the
// objects that SetListener and Duplicate return are owned by Lua and freed
// when it collects them.
#include <lua.hpp>

#include <string>

#include "lua/lua_state.h"
#include "product_common/parameter_controller.h"

class LuaParameterListener : public QvnParameterListener {
public:
    // L must be a main state, never a coroutine: the listener outlives the
    // script call that made it.
    LuaParameterListener(lua_State* L, std::string callbackName);
    ~LuaParameterListener() override;
    LuaParameterListener(const LuaParameterListener&) = delete;
    LuaParameterListener& operator=(const LuaParameterListener&) = delete;

    // Calls callbacks[callbackName](index + 1, plain) under the state's lock;
    // a missing callback does nothing, an error in it is dropped.
    void ParameterChanged(size_t index, float plain) override;

    const std::string& CallbackName() const { return callbackName_; }

private:
    lua_State* L_;
    MutexHandle lock_;
    std::string callbackName_;
};

class QvnMultiParameterControllerLua {
public:
    // Binds the value formatters and both classes into L (once per state,
    // marked by the global "__qvn_multi_parameter_controller_initialized"),
    // then calls callbacks.initMultiParameterController(controller) (nil for
    // a null controller). Never throws: a binding failure, a missing callback
    // or an error in it is reported on standard error. True when the
    // callback ran without error.
    static bool RegisterMultiParameterControllerLibrary(lua_State* L, QvnMultiParameterController* controller);
};
