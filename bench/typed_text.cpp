// What reading a typed value costs as the text grows with blanks: the
// parameter list's reader (scripts/shared/velmora_xj3_params.lua), which the
// editor's value field runs on the editor's thread and the render host runs
// for --param, must take time linear in the text's length. Its pattern
// matches run in C, where no script budget stops them. Two texts of n
// blanks: a number and its unit ("-6<n blanks>dB" for Volume, read as -6 dB)
// and a choice name that names none ("Tape<n blanks>x" for Effect, refused
// after every choice has been tried). A text 10 times as long must cost
// about 10 times as much (at most 12), not 100.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <lua.hpp>

#include "lua/value_formatters_lua.h"

namespace {

// A Lua state with the parameter list loaded as `params` and its value
// formatters, as the render host's reader has it.
class ParameterList {
public:
    ParameterList() : L_(luaL_newstate()) {
        luaL_openlibs(L_);
        qvn::InitValueFormattersLua(L_);
        const std::string path = std::string(XJ3_SOURCE_DIR) + "/scripts/shared/velmora_xj3_params.lua";
        if (luaL_loadfile(L_, path.c_str()) != 0 || lua_pcall(L_, 0, 1, 0) != 0) {
            std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), lua_tostring(L_, -1));
            return;
        }
        lua_setglobal(L_, "params");
        luaL_dostring(L_, "function indexOf(name) "
                          "  for i, p in ipairs(params.list) do if p.name == name then return i end end "
                          "end");
    }
    ~ParameterList() { lua_close(L_); }
    ParameterList(const ParameterList&) = delete;
    ParameterList& operator=(const ParameterList&) = delete;

    // params.positionOfTyped(index of `name`, text): whether it gave a value.
    bool Read(const char* name, const std::string& text) const {
        lua_getglobal(L_, "params");
        lua_getfield(L_, -1, "positionOfTyped");
        lua_getglobal(L_, "indexOf");
        lua_pushstring(L_, name);
        lua_call(L_, 1, 1);
        lua_pushlstring(L_, text.data(), text.size());
        lua_call(L_, 2, 1);
        const bool taken = lua_type(L_, -1) == LUA_TNUMBER;
        lua_pop(L_, 2);
        return taken;
    }

private:
    lua_State* L_;
};

void Read(benchmark::State& state, const char* name, const char* before, const char* after, bool taken) {
    const ParameterList list;
    const std::string text = before + std::string(static_cast<size_t>(state.range(0)), ' ') + after;
    if (list.Read(name, text) != taken) {
        state.SkipWithError(taken ? "the text was refused" : "the text was taken");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(list.Read(name, text));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_ReadNumberAndUnit(benchmark::State& state) { Read(state, "Volume", "-6", "dB", true); }
BENCHMARK(BM_ReadNumberAndUnit)->Arg(10000)->Arg(100000)->Complexity()->Unit(benchmark::kMicrosecond);

void BM_RefuseChoiceName(benchmark::State& state) { Read(state, "Effect", "Tape", "x", false); }
BENCHMARK(BM_RefuseChoiceName)->Arg(10000)->Arg(100000)->Complexity()->Unit(benchmark::kMicrosecond);

}  // namespace
