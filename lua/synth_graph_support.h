#pragma once
// What the graph library's Lua functions share across its files (the graph
// calls in synth_graph.cpp, setCapability beside the capability names in
// synth_graph_capabilities.cpp). Internal to lua/.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "lua/lua_synth_interface.h"

struct t_module;

namespace qvn::graph {

// Lua errors unwind with longjmp, which must never cross a live C++ object:
// a function gathers its message here and raises once the objects are gone.
struct ErrorText {
    char text[512] = {0};
    bool Set(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        return false;
    }
    bool Empty() const { return text[0] == 0; }
};

// Raises the gathered message.
int Raise(lua_State* L, const ErrorText& error);

struct Bound {
    LuaSynthInterface* graph;
    LuaSynth* synth;
};

// The interface of the closure and its current synth; both null for the
// unbound copy.
Bound Bind(lua_State* L);

// Looks a parameter up by name or takes a number as its id.
bool ResolveParameter(lua_State* L, int index, t_module* target, int32_t* id, ErrorText& error);

// synthGraph.setCapability(module, capability, ...): hands the module's
// attach callback what the capability names.
int SetCapability(lua_State* L);

}  // namespace qvn::graph
