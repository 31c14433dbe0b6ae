// A host that carries another Lua. A DAW embedding Lua 5.3 exports the Lua C
// API under the same unversioned names; a plug-in that imports lua_* from a
// shared Lua gets the host's functions and crashes on the first call. This
// program does the same: it exports (the test executable is linked with
// -rdynamic) its own luaL_newstate, lua_rawset and the rest of the API the
// engine uses, each stopping the run with a message. The built plug-in must
// boot, play and keep its state with its own private Lua all the same.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/host/plugin_host.h"

namespace {

[[noreturn]] void ForeignLuaCalled(const char* name) {
    std::fprintf(stderr, "FATAL: the plug-in called the host's %s: its Lua is not private to it\n", name);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

// No Lua header here: these only share the names, as a host's Lua would.
#define XJ3_HOST_LUA(name) \
    extern "C" __attribute__((visibility("default"), used)) void name() { ForeignLuaCalled(#name); }

XJ3_HOST_LUA(luaL_newstate)
XJ3_HOST_LUA(luaL_openlibs)
XJ3_HOST_LUA(luaL_loadbuffer)
XJ3_HOST_LUA(luaL_loadstring)
XJ3_HOST_LUA(luaL_loadfile)
XJ3_HOST_LUA(luaL_register)
XJ3_HOST_LUA(luaL_newmetatable)
XJ3_HOST_LUA(luaL_checkudata)
XJ3_HOST_LUA(luaL_checklstring)
XJ3_HOST_LUA(luaL_checknumber)
XJ3_HOST_LUA(luaL_checkinteger)
XJ3_HOST_LUA(luaL_checktype)
XJ3_HOST_LUA(luaL_checkany)
XJ3_HOST_LUA(luaL_checkstack)
XJ3_HOST_LUA(luaL_optlstring)
XJ3_HOST_LUA(luaL_optnumber)
XJ3_HOST_LUA(luaL_optinteger)
XJ3_HOST_LUA(luaL_argerror)
XJ3_HOST_LUA(luaL_typerror)
XJ3_HOST_LUA(luaL_error)
XJ3_HOST_LUA(luaL_ref)
XJ3_HOST_LUA(luaL_unref)
XJ3_HOST_LUA(luaL_buffinit)
XJ3_HOST_LUA(luaL_prepbuffer)
XJ3_HOST_LUA(luaL_addlstring)
XJ3_HOST_LUA(luaL_addstring)
XJ3_HOST_LUA(luaL_addvalue)
XJ3_HOST_LUA(luaL_pushresult)
XJ3_HOST_LUA(lua_newstate)
XJ3_HOST_LUA(lua_close)
XJ3_HOST_LUA(lua_call)
XJ3_HOST_LUA(lua_pcall)
XJ3_HOST_LUA(lua_cpcall)
XJ3_HOST_LUA(lua_error)
XJ3_HOST_LUA(lua_gc)
XJ3_HOST_LUA(lua_sethook)
XJ3_HOST_LUA(lua_gettop)
XJ3_HOST_LUA(lua_settop)
XJ3_HOST_LUA(lua_checkstack)
XJ3_HOST_LUA(lua_pushvalue)
XJ3_HOST_LUA(lua_insert)
XJ3_HOST_LUA(lua_remove)
XJ3_HOST_LUA(lua_replace)
XJ3_HOST_LUA(lua_concat)
XJ3_HOST_LUA(lua_createtable)
XJ3_HOST_LUA(lua_newuserdata)
XJ3_HOST_LUA(lua_getfield)
XJ3_HOST_LUA(lua_setfield)
XJ3_HOST_LUA(lua_gettable)
XJ3_HOST_LUA(lua_settable)
XJ3_HOST_LUA(lua_rawget)
XJ3_HOST_LUA(lua_rawset)
XJ3_HOST_LUA(lua_rawgeti)
XJ3_HOST_LUA(lua_rawseti)
XJ3_HOST_LUA(lua_rawequal)
XJ3_HOST_LUA(lua_getmetatable)
XJ3_HOST_LUA(lua_setmetatable)
XJ3_HOST_LUA(lua_setfenv)
XJ3_HOST_LUA(lua_objlen)
XJ3_HOST_LUA(lua_type)
XJ3_HOST_LUA(lua_typename)
XJ3_HOST_LUA(lua_isnumber)
XJ3_HOST_LUA(lua_isstring)
XJ3_HOST_LUA(lua_isuserdata)
XJ3_HOST_LUA(lua_toboolean)
XJ3_HOST_LUA(lua_tointeger)
XJ3_HOST_LUA(lua_tonumber)
XJ3_HOST_LUA(lua_tolstring)
XJ3_HOST_LUA(lua_touserdata)
XJ3_HOST_LUA(lua_pushnil)
XJ3_HOST_LUA(lua_pushboolean)
XJ3_HOST_LUA(lua_pushnumber)
XJ3_HOST_LUA(lua_pushinteger)
XJ3_HOST_LUA(lua_pushstring)
XJ3_HOST_LUA(lua_pushlstring)
XJ3_HOST_LUA(lua_pushfstring)
XJ3_HOST_LUA(lua_pushcclosure)
XJ3_HOST_LUA(lua_pushlightuserdata)
XJ3_HOST_LUA(luaopen_base)
XJ3_HOST_LUA(luaopen_package)
XJ3_HOST_LUA(luaopen_table)
XJ3_HOST_LUA(luaopen_io)
XJ3_HOST_LUA(luaopen_os)
XJ3_HOST_LUA(luaopen_string)
XJ3_HOST_LUA(luaopen_math)
XJ3_HOST_LUA(luaopen_debug)

TEST(HostWithItsOwnLua, ThePluginBootsPlaysAndKeepsItsStateOnItsPrivateLua) {
    if (std::string(XJ3_VST).empty()) GTEST_SKIP() << "velmora_xj3_vst not built";
    // The names really are this program's, as a loaded library would see them.
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "lua_rawset"), reinterpret_cast<void*>(&lua_rawset));
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "luaL_newstate"), reinterpret_cast<void*>(&luaL_newstate));

    // stderr stays open: a call bound here says so there before the abort.
    // stdout is the host's: the plug-in writes nothing there.
    testing::internal::CaptureStdout();
    xj3host::PluginHost h;
    ASSERT_TRUE(h.Load(XJ3_VST)) << h.Error();
    h.Start(44100.0, 512);
    ASSERT_GT(h.ParameterCount(), 0) << "the instrument's scripts did not run";

    h.QueueMidi({0, {0x90, 60, 100}});
    std::vector<float> left(8192), right(8192);
    h.Process(left.data(), right.data(), 4096);
    h.Process(left.data() + 4096, right.data() + 4096, 4096);
    float peak = 0.0f;
    for (float x : left) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.001f);

    // State text goes through the scripts both ways.
    h.SetParameter(0, 1.0f);
    const std::vector<char> saved = h.GetChunk();
    ASSERT_FALSE(saved.empty());
    h.SetParameter(0, 0.0f);
    EXPECT_TRUE(h.SetChunk(saved));
    EXPECT_EQ(h.GetParameter(0), 1.0f);
    EXPECT_FALSE(h.SetChunk(std::vector<char>{'n', 'o', '\n'}));  // refused, with a message on stderr
    h.Close();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
