#include "product_common/parameter_controller_lua.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "lua/value_formatters_lua.h"
#include "product_common/multi_parameter_storage.h"

namespace {

constexpr const char* kGuardField = "__qvn_multi_parameter_controller_initialized";
constexpr const char* kControllerClass = "QvnMultiParameterController";
constexpr const char* kListenerClass = "LuaParameterListener";
// The state the classes were bound for: listeners call back into it, never
// into the coroutine that happened to make them.
constexpr const char* kMainStateKey = "QvnMultiParameterControllerLuaState";
constexpr const char* kWhere = "QvnMultiParameterControllerLua::RegisterMultiParameterControllerLibrary()";

// Lua raises errors with longjmp, which skips C++ destructors: every bound
// function checks its arguments before it makes an object with a destructor,
// and raises C++ failures only after such objects are gone.

// A controller as Lua sees it: borrowed (owned empty) or shared.
struct ControllerBox {
    QvnMultiParameterController* raw;
    std::shared_ptr<QvnMultiParameterController> owned;
};

struct ListenerBox {
    std::shared_ptr<LuaParameterListener> listener;
};

ControllerBox* CheckControllerBox(lua_State* L) {
    return static_cast<ControllerBox*>(luaL_checkudata(L, 1, kControllerClass));
}

QvnMultiParameterController* CheckController(lua_State* L) {
    ControllerBox* box = CheckControllerBox(L);
    if (!box->raw) luaL_argerror(L, 1, "the controller is gone");
    return box->raw;
}

// A 1-based Lua index to the engine's 0-based one; false for 0, negative,
// fractional below 1, huge or NaN numbers, which name no parameter.
bool CheckIndex(lua_State* L, int arg, size_t& index) {
    const double number = luaL_checknumber(L, arg);
    if (!(number >= 1.0) || number >= 9007199254740992.0) return false;
    index = static_cast<size_t>(number) - 1;
    return true;
}

void PushControllerBox(lua_State* L, QvnMultiParameterController* raw,
                       std::shared_ptr<QvnMultiParameterController> owned) {
    void* block = lua_newuserdata(L, sizeof(ControllerBox));
    new (block) ControllerBox{raw, std::move(owned)};
    luaL_getmetatable(L, kControllerClass);
    lua_setmetatable(L, -2);
}

lua_State* MainState(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kMainStateKey);
    lua_State* main = lua_islightuserdata(L, -1) ? static_cast<lua_State*>(lua_touserdata(L, -1)) : L;
    lua_pop(L, 1);
    return main;
}

// The collectors empty the box instead of destroying it: a script reaches
// them through getmetatable and may call them itself, and the collector then
// calls them once more. An emptied box holds nothing its destructor would free.
int ControllerGc(lua_State* L) {
    auto* box = static_cast<ControllerBox*>(luaL_checkudata(L, 1, kControllerClass));
    box->raw = nullptr;
    box->owned.reset();
    return 0;
}

int ListenerGc(lua_State* L) {
    auto* box = static_cast<ListenerBox*>(luaL_checkudata(L, 1, kListenerClass));
    box->listener.reset();
    return 0;
}

int BeginParameterChange(lua_State* L) {
    QvnMultiParameterController* c = CheckController(L);
    size_t index = 0;
    if (CheckIndex(L, 2, index)) c->BeginParameterChange(index);
    return 0;
}

int EndParameterChange(lua_State* L) {
    QvnMultiParameterController* c = CheckController(L);
    size_t index = 0;
    if (CheckIndex(L, 2, index)) c->EndParameterChange(index);
    return 0;
}

int SetParameter(lua_State* L) {
    QvnMultiParameterController* c = CheckController(L);
    size_t index = 0;
    const bool valid = CheckIndex(L, 2, index);
    const float value = static_cast<float>(luaL_checknumber(L, 3));
    if (valid) c->SetParameter(index, value);
    return 0;
}

int GetParameter(lua_State* L) {
    QvnMultiParameterController* c = CheckController(L);
    size_t index = 0;
    lua_pushnumber(L, CheckIndex(L, 2, index) ? c->GetParameter(index) : 0.0f);
    return 1;
}

int SyncParameters(lua_State* L) {
    CheckController(L)->SyncParameters();
    return 0;
}

int MaxNameLength(lua_State* L) {
    auto* vst = dynamic_cast<MultiParameterStorageVST*>(CheckController(L)->Storage());
    lua_pushinteger(L, static_cast<lua_Integer>(vst ? vst->MaxNameLength : 64));
    return 1;
}

int MaxValueLength(lua_State* L) {
    auto* vst = dynamic_cast<MultiParameterStorageVST*>(CheckController(L)->Storage());
    lua_pushinteger(L, static_cast<lua_Integer>(vst ? vst->MaxValueLength : 8));
    return 1;
}

int NotifyParameterInfoChanged(lua_State* L) {
    if (MultiParameterStorage* storage = CheckController(L)->Storage()) storage->UpdateDisplay();
    return 0;
}

// Reads an optional number field that stands at `slot`; raises for any other type.
bool OptionalNumber(lua_State* L, int slot, const char* key, double& out) {
    if (lua_isnil(L, slot)) return false;
    if (!lua_isnumber(L, slot)) luaL_error(L, "SetParameterInfo: '%s' must be a number", key);
    out = lua_tonumber(L, slot);
    return true;
}

int SetParameterInfo(lua_State* L) {
    QvnMultiParameterController* c = CheckController(L);
    size_t index = 0;
    const bool valid = CheckIndex(L, 2, index);
    luaL_checktype(L, 3, LUA_TTABLE);
    lua_settop(L, 3);
    // Phase 1, where Lua errors may still be raised: every field onto the
    // stack, in the order the description is read, and checked.
    static const char* const kKeys[] = {"index",     "min",        "max",       "mid",             "name",
                                        "canAutomate", "isReversed", "formatter", "formatterFactor", "formatterIndex"};
    for (const char* key : kKeys) lua_getfield(L, 3, key);
    enum { kIndex = 4, kMin, kMax, kMid, kName, kCanAutomate, kIsReversed, kFormatter, kFactor, kChoices };

    const bool indexed = lua_istable(L, kIndex);
    const double length = indexed ? static_cast<double>(lua_objlen(L, kIndex)) : 1.0;
    double min = indexed ? 1.0 : 0.0;
    OptionalNumber(L, kMin, "min", min);
    double max = min + length;
    OptionalNumber(L, kMax, "max", max);
    double mid = min + (max - min) * 0.5;
    OptionalNumber(L, kMid, "mid", mid);
    if (lua_type(L, kName) != LUA_TSTRING) luaL_argerror(L, 3, "'name' must be a string");
    const bool canAutomate = lua_toboolean(L, kCanAutomate) != 0;
    const bool isReversed = lua_toboolean(L, kIsReversed) != 0;
    if (!lua_isnil(L, kFormatter) && lua_type(L, kFormatter) != LUA_TSTRING)
        luaL_argerror(L, 3, "'formatter' must be a string");
    double factor = 1.0;
    OptionalNumber(L, kFactor, "formatterFactor", factor);
    size_t choiceCount = 0;
    if (!lua_isnil(L, kChoices)) {
        if (!lua_istable(L, kChoices)) luaL_argerror(L, 3, "'formatterIndex' must be a list of strings");
        choiceCount = lua_objlen(L, kChoices);
        for (size_t i = 1; i <= choiceCount; ++i) {
            lua_rawgeti(L, kChoices, static_cast<int>(i));
            if (lua_type(L, -1) != LUA_TSTRING) luaL_argerror(L, 3, "'formatterIndex' must be a list of strings");
            lua_pop(L, 1);
        }
    }
    MultiParameterStorage* storage = c->Storage();
    if (!valid || !storage || index >= storage->InfoCount()) return 0;

    // Phase 2: no Lua error from here on; the strings stay referenced by the
    // description table on the stack.
    bool failed = false;
    {
        try {
            size_t nameLength = 0;
            const char* name = lua_tolstring(L, kName, &nameLength);
            std::vector<std::string> choices;
            choices.reserve(choiceCount);
            for (size_t i = 1; i <= choiceCount; ++i) {
                lua_rawgeti(L, kChoices, static_cast<int>(i));
                size_t n = 0;
                const char* text = lua_tolstring(L, -1, &n);
                choices.emplace_back(text, n);
                lua_pop(L, 1);
            }
            storage->SetParameterInfo(index, std::string(name, nameLength), static_cast<float>(min),
                                      static_cast<float>(max), static_cast<float>(mid), indexed, canAutomate,
                                      isReversed, lua_isnil(L, kFormatter) ? nullptr : lua_tostring(L, kFormatter),
                                      static_cast<float>(factor), choices);
        } catch (...) {
            failed = true;
        }
    }
    if (failed) return luaL_error(L, "SetParameterInfo: out of memory");
    return 0;
}

// Makes a listener over the bound state, or null when memory ran out.
std::shared_ptr<LuaParameterListener> MakeListener(lua_State* L, const char* name) noexcept {
    try {
        return std::make_shared<LuaParameterListener>(MainState(L), name);
    } catch (...) {
        return nullptr;
    }
}

// Hooks `listener` to `c`, releasing a listener that `c` owned.
void Attach(QvnMultiParameterController* c, LuaParameterListener* listener, bool owned) {
    QvnParameterListener* old = c->Listener();
    const bool oldOwned = c->ownsListener;
    c->SetListener(listener);
    c->ownsListener = owned;
    // A listener the controller owned is reachable from nowhere else.
    if (old && oldOwned && old != listener) delete old;
}

int SetListener(lua_State* L) {
    QvnMultiParameterController* c = CheckController(L);
    const char* name = luaL_checkstring(L, 2);
    if (c->Listener())
        std::fprintf(stderr, "%s:%d - parameter controller already had a listener.\n",
                     "qvn_multi_parameter_controller_lua", __LINE__);
    void* block = lua_newuserdata(L, sizeof(ListenerBox));
    std::shared_ptr<LuaParameterListener> listener = MakeListener(L, name);
    if (!listener) {
        lua_pop(L, 1);
        return luaL_error(L, "SetListener: out of memory");
    }
    Attach(c, listener.get(), false);
    new (block) ListenerBox{std::move(listener)};
    luaL_getmetatable(L, kListenerClass);
    lua_setmetatable(L, -2);
    return 1;
}

int Duplicate(lua_State* L) {
    QvnMultiParameterController* c = CheckController(L);
    const char* name = luaL_checkstring(L, 2);
    void* block = lua_newuserdata(L, sizeof(ControllerBox));
    std::shared_ptr<QvnMultiParameterController> copy;
    LuaParameterListener* listener = nullptr;
    try {
        // Always the interface side: its SetParameter reports automation.
        copy = std::make_shared<QvnMultiParameterController>(c->Storage(), c->SecondStorage(), true);
        listener = new LuaParameterListener(MainState(L), name);
    } catch (...) {
        copy.reset();
    }
    if (!copy || !listener) {
        delete listener;
        copy.reset();
        lua_pop(L, 1);
        return luaL_error(L, "Duplicate: out of memory");
    }
    Attach(copy.get(), listener, true);
    QvnMultiParameterController* raw = copy.get();
    new (block) ControllerBox{raw, std::move(copy)};
    luaL_getmetatable(L, kControllerClass);
    lua_setmetatable(L, -2);
    return 1;
}

const luaL_Reg kControllerMethods[] = {
    {"BeginParameterChange", BeginParameterChange},
    {"EndParameterChange", EndParameterChange},
    {"SetParameter", SetParameter},
    {"GetParameter", GetParameter},
    {"SyncParameters", SyncParameters},
    {"MaxNameLength", MaxNameLength},
    {"MaxValueLength", MaxValueLength},
    {"SetParameterInfo", SetParameterInfo},
    {"NotifyParameterInfoChanged", NotifyParameterInfoChanged},
    {"SetListener", SetListener},
    {"Duplicate", Duplicate},
    {nullptr, nullptr},
};

// Runs protected (lua_cpcall): the state passed to the registration.
int BindClasses(lua_State* L) {
    lua_State* main = static_cast<lua_State*>(lua_touserdata(L, 1));
    lua_pushlightuserdata(L, main);
    lua_setfield(L, LUA_REGISTRYINDEX, kMainStateKey);

    // Class tables are globals; their metatables give objects their methods.
    luaL_newmetatable(L, kControllerClass);
    lua_newtable(L);
    for (const luaL_Reg* r = kControllerMethods; r->name; ++r) {
        lua_pushcfunction(L, r->func);
        lua_setfield(L, -2, r->name);
    }
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_GLOBALSINDEX, kControllerClass);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, ControllerGc);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);

    luaL_newmetatable(L, kListenerClass);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_GLOBALSINDEX, kListenerClass);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, ListenerGc);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);

    lua_pushboolean(L, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, kGuardField);
    return 0;
}

// What the protected call of initMultiParameterController works on.
struct InitCall {
    QvnMultiParameterController* controller;
    bool missing;
};

// Runs protected (lua_cpcall), so that even a failed allocation while the
// argument is made ends as a reported error; the callback's own error is
// raised on with its traceback.
int CallInit(lua_State* L) {
    auto* call = static_cast<InitCall*>(lua_touserdata(L, 1));
    lua_pushcfunction(L, LuaTracebackHandler);
    const int handler = lua_gettop(L);
    lua_getfield(L, LUA_GLOBALSINDEX, "callbacks");
    if (lua_istable(L, -1)) lua_getfield(L, -1, "initMultiParameterController");
    else lua_pushnil(L);
    if (!lua_isfunction(L, -1)) {
        call->missing = true;
        return 0;
    }
    if (call->controller) PushControllerBox(L, call->controller, nullptr);
    else lua_pushnil(L);
    if (lua_pcall(L, 1, 0, handler) != 0) return lua_error(L);
    return 0;
}

const char* ErrorText(lua_State* L, int index) {
    const char* text = lua_tostring(L, index);
    return text ? text : "(error object is not a string)";
}

}  // namespace

LuaParameterListener::LuaParameterListener(lua_State* L, std::string callbackName)
    : L_(L), lock_(L ? LuaGetLock(L) : nullptr), callbackName_(std::move(callbackName)) {}

LuaParameterListener::~LuaParameterListener() = default;

void LuaParameterListener::ParameterChanged(size_t index, float plain) {
    if (!L_) return;
    ScopedMutexLock hold(lock_);
    if (!lua_checkstack(L_, 4)) return;
    const int top = lua_gettop(L_);
    lua_getfield(L_, LUA_GLOBALSINDEX, "callbacks");
    if (lua_istable(L_, -1)) {
        lua_getfield(L_, -1, callbackName_.c_str());
        if (lua_isfunction(L_, -1)) {
            lua_pushinteger(L_, static_cast<lua_Integer>(index + 1));
            lua_pushnumber(L_, plain);
            lua_pcall(L_, 2, 0, 0);
        }
    }
    lua_settop(L_, top);
}

bool QvnMultiParameterControllerLua::RegisterMultiParameterControllerLibrary(lua_State* L,
                                                                              QvnMultiParameterController* c) {
    if (!L) return false;
    ScopedMutexLock hold(LuaGetLock(L));
    const int top = lua_gettop(L);
    lua_getfield(L, LUA_GLOBALSINDEX, kGuardField);
    const bool bound = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (!bound) {
        bool formattersFailed = false;
        try {
            qvn::InitValueFormattersLua(L);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Caught exception calling Lua from %s: %s\n", kWhere, e.what());
            formattersFailed = true;
        }
        if (!formattersFailed && lua_cpcall(L, BindClasses, L) != 0) {
            std::fprintf(stderr, "Caught exception calling Lua from %s: %s\n", kWhere, ErrorText(L, -1));
            lua_settop(L, top);
        }
    }

    // The product's scripts always define the callback; a state without it
    // still gets its classes, and the caller goes on.
    InitCall call{c, false};
    bool ok = false;
    if (lua_cpcall(L, CallInit, &call) != 0)
        std::fprintf(stderr, "%s: initMultiParameterController failed: %s\n", kWhere, ErrorText(L, -1));
    else if (call.missing)
        std::fprintf(stderr, "%s: callbacks.initMultiParameterController is missing; the controller was not handed "
                     "to the scripts\n", kWhere);
    else
        ok = true;
    lua_settop(L, top);
    return ok;
}
