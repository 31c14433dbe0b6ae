#include "lua/libqvn.h"

#include <clocale>
#include <cstdio>
#include <cstring>

#include "lua/crypto_module.h"
#include "platform/os.h"

extern "C" {
// LuaSocket's openers (static libraries of the lua-socket package; its
// headers need a compat header the package does not ship).
int luaopen_socket_core(lua_State* L);
int luaopen_mime_core(lua_State* L);
}

namespace {

// The scripts' debug output (print, debugPrint) is for whoever debugs them:
// inside a host it says nothing unless XJ3_DEBUG asks for it.
void WriteToStderr(const char* text) {
    if (!qvn::os::DebugOutputWanted()) return;
    fputs(text, stderr);
    fflush(stderr);
}

DebugOutputSink g_debug_sink = WriteToStderr;

const char* ErrorText(lua_State* L) {
    const char* message = lua_tostring(L, -1);
    return message ? message : "(error object is not a string)";
}

// Registration steps run in protected mode; a failing one is reported and
// skipped, the others still run.
void RunStep(lua_State* L, const char* chunk) {
    if (luaL_loadbuffer(L, chunk, strlen(chunk), "=libqvn") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        fprintf(stderr, "RegisterLibQvn: %s\n", ErrorText(L));
        lua_pop(L, 1);
    }
}

void CallStep(lua_State* L, lua_CFunction step, const char* what) {
    lua_pushcfunction(L, step);
    if (lua_pcall(L, 0, 0, 0) != 0) {
        fprintf(stderr, "RegisterLibQvn: registering %s failed: %s\n", what, ErrorText(L));
        lua_pop(L, 1);
    }
}

// ---- global functions -----------------------------------------------------------

int Msleep(lua_State* L) {
    const lua_Integer ms = luaL_checkinteger(L, 1);
    qvn::os::SleepMs(ms > 0 ? static_cast<uint32_t>(ms) : 0);
    return 0;
}

int Timestamp(lua_State* L) {
    lua_pushnumber(L, qvn::os::NowSeconds());
    return 1;
}

int CTraceback(lua_State* L) {
    lua_pushstring(L, "traceback not supported on Windows");
    return 1;
}

int StringToPtr(lua_State* L) {
    const char* text = luaL_checkstring(L, 1);
    void* pointer = nullptr;
    if (sscanf(text, "%p", &pointer) != 1) pointer = nullptr;
    lua_pushlightuserdata(L, pointer);
    return 1;
}

int PtrToString(lua_State* L) {
    luaL_checktype(L, 1, LUA_TLIGHTUSERDATA);
    lua_pushfstring(L, "%p", lua_touserdata(L, 1));
    return 1;
}

// pcallLocked(lock, f, ...): the lock is only type-checked; callers hold it.
int PcallLocked(lua_State* L) {
    luaL_checktype(L, 1, LUA_TLIGHTUSERDATA);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    const int status = lua_pcall(L, lua_gettop(L) - 2, LUA_MULTRET, 0);
    lua_pushboolean(L, status == 0);
    lua_insert(L, 2);
    return lua_gettop(L) - 1;
}

constexpr const char* kDebugPrintFormat =
    "local o = ''\n"
    "for i = 1, select('#', ...) do\n"
    "  o = o .. tostring(select(i, ...)) .. '\\t'\n"
    "end\n"
    "o = o .. '\\n'\n"
    "return o\n";

int DebugPrint(lua_State* L) {
    const int nargs = lua_gettop(L);
    if (luaL_loadbuffer(L, kDebugPrintFormat, strlen(kDebugPrintFormat), "=debugPrint") == 0) {
        lua_insert(L, 1);
        lua_pcall(L, nargs, 1, 0);  // on error the message stands in place of the text
    }
    const char* text = lua_tostring(L, -1);
    WriteDebugOutput(text ? text : "error in debug_print");
    return 0;
}

int IsDebugBuild(lua_State* L) {
    lua_pushboolean(L, 0);
    return 1;
}

int GetBitness(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(sizeof(void*) * 8));
    return 1;
}

int GetProcessorFamily(lua_State* L) {
#if defined(__x86_64__) || defined(__i386__)
    lua_pushstring(L, "Intel");
#else
    lua_pushstring(L, "ARM");
#endif
    return 1;
}

int CreateTable(lua_State* L) {
    const lua_Integer narr = luaL_optinteger(L, 1, 0);
    const lua_Integer nrec = luaL_optinteger(L, 2, 0);
    luaL_argcheck(L, narr >= 0 && narr <= (1 << 26), 1, "array size out of range");
    luaL_argcheck(L, nrec >= 0 && nrec <= (1 << 26), 2, "record size out of range");
    lua_createtable(L, static_cast<int>(narr), static_cast<int>(nrec));
    return 1;
}

// os.setlocale for scripts: the locale is process-wide and shared with the
// host, so scripts may read it but not change it. A request for the locale
// already in force succeeds; any other gives nil, as an unsupported locale does.
int SetLocaleQueryOnly(lua_State* L) {
    static const int categories[] = {LC_ALL, LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME};
    static const char* const names[] = {"all", "collate", "ctype", "monetary", "numeric", "time", nullptr};
    const char* requested = luaL_optstring(L, 1, nullptr);
    const int category = categories[luaL_checkoption(L, 2, "all", names)];
    const char* current = setlocale(category, nullptr);
    if (current && (!requested || strcmp(requested, current) == 0))
        lua_pushstring(L, current);
    else
        lua_pushnil(L);
    return 1;
}

// ---- registration steps (protected) ----------------------------------------------

int SetGlobals(lua_State* L, const luaL_Reg* functions) {
    for (const luaL_Reg* f = functions; f->name; ++f) {
        lua_pushcfunction(L, f->func);
        lua_setglobal(L, f->name);
    }
    return 0;
}

int DefineFirstGlobals(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"msleep", Msleep},           {"timestamp", Timestamp},     {"c_traceback", CTraceback},
        {"stringToPtr", StringToPtr}, {"ptrToString", PtrToString}, {"pcallLocked", PcallLocked},
        {nullptr, nullptr},
    };
    return SetGlobals(L, functions);
}

int DefineLastGlobals(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"debugPrint", DebugPrint},
        {"isDebugBuild", IsDebugBuild},
        {"getBitness", GetBitness},
        {"getProcessorFamily", GetProcessorFamily},
        {nullptr, nullptr},
    };
    return SetGlobals(L, functions);
}

int ReplaceSetLocale(lua_State* L) {
    lua_getglobal(L, "os");
    if (lua_istable(L, -1)) {
        lua_pushcfunction(L, SetLocaleQueryOnly);
        lua_setfield(L, -2, "setlocale");
    }
    return 0;
}

int OpenUtf8(lua_State* L) {
    RegisterUtf8Library(L);
    return 0;
}

int OpenCrypto(lua_State* L) {
    qvn_open_crypto(L);
    return 0;
}

int OpenZlib(lua_State* L) {
    RegisterZlibLibrary(L);
    return 0;
}

int OpenQvn(lua_State* L) {
    static const luaL_Reg functions[] = {{"createTable", CreateTable}, {nullptr, nullptr}};
    luaL_register(L, "qvn", functions);
    return 0;
}

int OpenUuid(lua_State* L) {
    RegisterUuidLibrary(L);
    return 0;
}

// The LuaSocket openers return their module table; it becomes the global of
// the given name whatever the opener itself did with globals.
int OpenAsGlobal(lua_State* L, lua_CFunction opener, const char* name) {
    lua_pushcfunction(L, opener);
    lua_call(L, 0, 1);
    lua_setglobal(L, name);
    return 0;
}

int OpenSocket(lua_State* L) { return OpenAsGlobal(L, luaopen_socket_core, "socket"); }
int OpenMime(lua_State* L) { return OpenAsGlobal(L, luaopen_libqvn_mime_core, "mime"); }

}  // namespace

void SetDebugOutputSink(DebugOutputSink sink) { g_debug_sink = sink ? sink : WriteToStderr; }

void WriteDebugOutput(const char* text) { g_debug_sink(text); }

void RegisterLibQvn(lua_State* L) {
    const int top = lua_gettop(L);
    // Lua writes and reads numbers through the C library, which follows the
    // numeric locale: make it the classic one so scripts always see a dot.
    // The other categories stay the host's.
    setlocale(LC_NUMERIC, "C");
    CallStep(L, ReplaceSetLocale, "os.setlocale");
    CallStep(L, DefineFirstGlobals, "global functions");
    CallStep(L, OpenUtf8, "utf8");
    RunStep(L, "utf8.replaceBuiltIns()");
    CallStep(L, OpenCrypto, "crypto");
    CallStep(L, OpenZlib, "zlib");
    CallStep(L, OpenQvn, "qvn");
    CallStep(L, OpenUuid, "uuid");
    RunStep(L, "function uuid.generateHex() local u = uuid.generate():gsub('%-', ''); return u; end");
    CallStep(L, OpenSocket, "socket");
    CallStep(L, OpenMime, "mime");
    CallStep(L, DefineLastGlobals, "debugPrint");
    RunStep(L, "libqvn = { utf8 = utf8, crypto = crypto, zlib = zlib, uuid = uuid, socket = socket, mime = mime }");
    RunStep(L,
            "package.loaded['libqvn.utf8'] = utf8\n"
            "package.loaded['libqvn.crypto'] = crypto\n"
            "package.loaded['libqvn.zlib'] = zlib\n"
            "package.loaded['libqvn.uuid'] = uuid\n"
            "package.loaded['libqvn.socket.core'] = socket\n"
            "package.loaded['libqvn.mime.core'] = mime\n"
            "package.loaded.socket = nil\n"
            "package.loaded.mime = nil\n");
    lua_settop(L, top);
}

extern "C" int luaopen_libqvn(lua_State* L) {
    RegisterLibQvn(L);
    return 0;
}

extern "C" int luaopen_libqvn_mime_core(lua_State* L) { return luaopen_mime_core(L); }
