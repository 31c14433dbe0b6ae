#pragma once
// The graph-building library `synthGraph`: what a graph script sees of the
// engine while it builds a synth. Each function is a C closure whose upvalue
// is the graph interface; it acts on the interface's current synth, so the
// same table serves every rebuild. A copy pushed without an interface does
// nothing (the global `synthGraph` that request 10 installs).
#include <lua.hpp>

#include "modular/type_repository.h"

class LuaSynthInterface;

// Pushes a new table holding the library's 33 functions bound to `graph`
// (or to nothing when null).
void PushSynthGraphLibrary(lua_State* L, LuaSynthInterface* graph);

// The factory of the sub-synth module record ("qvn_dsp_interface_module")
// that addSubSynth adds; the nested-synth module family installs it when it
// registers. Without it addSubSynth fails clearly.
void SetSubSynthModuleFactory(t_module_factory factory);
