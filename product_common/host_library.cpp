/*
 * Gives Lua scripts a `host` table whose functions act on the plug-in object that owns the Lua
 * state. Each call looks that object up through the state; without one, the queries return false
 * and the other calls do nothing. The NKS calls also need NKS to be enabled, which happens when
 * the plug-in is opened.
 */
#include "product_common/host_library.h"

#include <cstring>

#include "product_common/generic_vst_plugin.h"

using namespace vst2;

namespace {

GenericVSTPlugin* Plugin(lua_State* L) { return GenericVSTPlugin::FromLua(L); }

int updateDisplay(lua_State* L) {
    if (GenericVSTPlugin* p = Plugin(L)) p->updateDisplay();
    return 0;
}

// Index of name in a list, or a Lua error naming the text.
template <size_t N>
int CheckOption(lua_State* L, const char* text, const char* const (&names)[N]) {
    // The position in the list is the number sent to the host, so reordering the names changes the
    // payloads.
    for (size_t i = 0; i < N; ++i)
        if (std::strcmp(text, names[i]) == 0) return static_cast<int>(i);
    // luaL_error does not return; the return statement only satisfies the compiler.
    return luaL_error(L, "invalid option '%s'", text);
}

// entry[k] of the note entry on the stack top, as a string (a Lua error otherwise).
const char* EntryString(lua_State* L, int k, int note) {
    lua_rawgeti(L, -1, k);
    const char* s = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
    lua_pop(L, 1);  // the entry table keeps the string alive
    if (!s) luaL_error(L, "entry %d of note %d in setNKSNoteInfo must be a string", k, note);
    return s;
}

// Takes 128 entries of the form {colour, type, name} and sends three payloads for each. Entries
// are checked as they are reached, so an error at note 5 comes after notes 0 to 4 have been sent.
int setNKSNoteInfo(lua_State* L) {
    GenericVSTPlugin* p = Plugin(L);
    if (!p || !p->NKSEnabled()) return 0;
    luaL_argcheck(L, lua_istable(L, 1), 1, "expected table as first argument of setNKSNoteInfo");
    if (lua_objlen(L, 1) != 128) return luaL_error(L, "note color list must have 128 entries in setNKSNoteInfo");
    for (int n = 0; n < 128; ++n) {
        // Lua lists start at 1: note 0 is entry 1, note 127 entry 128.
        lua_rawgeti(L, 1, n + 1);
        if (!lua_istable(L, -1)) return luaL_error(L, "note %d in setNKSNoteInfo must be a table", n);
        const int colour = CheckOption(L, EntryString(L, 1, n), nks::kColourNames);
        unsigned char pair[2] = {static_cast<unsigned char>(n), static_cast<unsigned char>(colour)};
        p->SendNKS(nks::kNoteColour, pair, 2);
        const int type = CheckOption(L, EntryString(L, 2, n), nks::kTypeNames);
        pair[1] = static_cast<unsigned char>(type);
        p->SendNKS(nks::kNoteType, pair, 2);
        const char* name = EntryString(L, 3, n);
        // Byte 0 is the note, the name follows from byte 1, cut to kNoteNameBytes, and the last
        // byte is a zero. The full array is sent whatever the name's length.
        char payload[2 + nks::kNoteNameBytes] = {};
        payload[0] = static_cast<char>(n);
        std::strncpy(payload + 1, name, nks::kNoteNameBytes);
        payload[1 + nks::kNoteNameBytes] = 0;
        p->SendNKS(nks::kNoteName, payload, sizeof payload);
        // Removes this note's entry, so the next one is again on the stack top, where EntryString
        // looks.
        lua_pop(L, 1);
    }
    return 0;
}

int setNKSNotePressed(lua_State* L) {
    GenericVSTPlugin* p = Plugin(L);
    if (!p || !p->NKSEnabled()) return 0;
    const lua_Integer note = luaL_checkinteger(L, 1);
    unsigned char payload[2] = {static_cast<unsigned char>(note), static_cast<unsigned char>(lua_toboolean(L, 2) ? 1 : 0)};
    p->SendNKS(nks::kNotePressed, payload, 2);
    return 0;
}

int supportsNKS(lua_State* L) {
    GenericVSTPlugin* p = Plugin(L);
    lua_pushboolean(L, p && p->NKSEnabled());
    return 1;
}

int requestNKSMainThreadCallback(lua_State* L) {
    GenericVSTPlugin* p = Plugin(L);
    if (p && p->NKSEnabled()) p->NKS().Request();
    return 0;
}

int resizeWindow(lua_State* L) {
    // The arguments are checked before the plug-in is looked up, so a non-number raises a Lua
    // error even without one.
    const lua_Integer width = luaL_checkinteger(L, 1);
    const lua_Integer height = luaL_checkinteger(L, 2);
    GenericVSTPlugin* p = Plugin(L);
    lua_pushboolean(L, p && p->ResizeWindow(static_cast<int>(width), static_cast<int>(height)));
    return 1;
}

const luaL_Reg kFunctions[] = {
    {"updateProgramName", updateDisplay},
    {"updateParameters", updateDisplay},
    {"setNKSNoteInfo", setNKSNoteInfo},
    {"setNKSNotePressed", setNKSNotePressed},
    {"supportsNKS", supportsNKS},
    {"requestNKSMainThreadCallback", requestNKSMainThreadCallback},
    {"resizeWindow", resizeWindow},
    {nullptr, nullptr},
};

}  // namespace

void RegisterHostLibrary(lua_State* L) {
    if (!L) return;
    const int top = lua_gettop(L);
    luaL_register(L, "host", kFunctions);
    // luaL_register leaves the library table on the stack; this removes it.
    lua_settop(L, top);
}
