// The product's synth: a graph built by the script `velmora_xj3_graph` in a
// Lua state of its own, behind the converter wrapper whose mapping is the
// script `multi_parameter_converter`.
#include <cstdio>
#include <mutex>
#include <string>

#include "lua/boot.h"
#include "lua/lua_state.h"
#include "lua/lua_synth_interface.h"
#include "lua/lua_synth_module.h"
#include "lua/script_budget.h"
#include "lua/special_requests.h"
#include "product_common/old_school_synth_wrapper.h"
#include "product_custom/product_definitions.h"

namespace {

// Runs a chunk, reporting (not raising) its error; the stack is left as found.
// The error's text, or "" when the chunk ran.
std::string RunReported(lua_State* L, const char* chunk) {
    const int top = lua_gettop(L);
    std::string error;
    if (!RunLuaString(L, chunk, 1)) {  // one result: the message, on failure
        const char* message = lua_tostring(L, top + 1);
        error = message ? message : "(error object is not a string)";
        std::fprintf(stderr, "ERROR CreateSynth: %s\n", error.c_str());
    }
    lua_settop(L, top);
    return error;
}

}  // namespace

QvnDSPInterface* CreateSynth() {
    // Nested graphs get the same converter and defines as the product's graph.
    static std::once_flag nestedGraphs;
    std::call_once(nestedGraphs, [] {
        RegisterOldSchoolSynthWrapperForSubSynths();
        SetLuaSynthModuleBootDefinitions(product::kLuaDefines);
    });

    auto* graph = new LuaSynthInterface(nullptr);
    RegisterLuaSynthModuleType(graph);

    lua_State* L = NewLuaState(graph);
    OldSchoolSynthWrapper* wrapper = nullptr;
    if (L) {
        // The whole start runs on the host's thread that creates the plug-in
        // (a DAW's scan): the boot, the scripts' require and the graph's
        // first build share one budget.
        qvn::ScopedScriptBudget budget(L, qvn::CurrentScriptBudgets().boot,
                                       "the graph's boot (support.lua, the converter and graph scripts)");
        std::string problem;
        BootLuaState(L, product::kSupportScriptPath, product::kLuaDefines);
        if (!BootLoadedSupport(L)) problem = "its scripts' support.lua could not be loaded";
        const std::string converter = RunReported(L, "multiParameterConverter = require 'multi_parameter_converter'");
        if (!converter.empty() && problem.empty())
            problem = "the script multi_parameter_converter could not be loaded (" +
                      qvn::ScriptErrorSummary(converter) + ")";
        const int top = lua_gettop(L);
        if (PushLuaFunction(L, "createConverterForObject", "multiParameterConverter")) {
            lua_pushlightuserdata(L, graph);
            lua_pushstring(L, "velmora_xj3_params");
            ProtectedCallLua(L, 2, 0);
        }
        lua_settop(L, top);
        if (!RunLuaStringSayingWhere(L, "return require('velmora_xj3_graph').createLuaSynth\n", 1)) {
            const char* message = lua_tostring(L, -1);
            const std::string text = message ? message : "(error object is not a string)";
            std::fprintf(stderr, "ERROR CreateSynth: %s\n", text.c_str());
            if (problem.empty())
                problem = "the graph script velmora_xj3_graph could not be loaded (" + qvn::ScriptErrorSummary(text) + ")";
        }
        // The interface takes the creation function from the stack top (an
        // error message there leaves the graph without one).
        graph->SpecialRequest(kSpecialBindCreationFunction, L, nullptr);
        lua_settop(L, top);
        wrapper = new OldSchoolSynthWrapper(graph, L);
        RunReported(L, "collectgarbage'restart'; collectgarbage'collect'; collectgarbage'stop';");
        if (budget.Exceeded())
            problem = "the graph's scripts were stopped while starting: " + qvn::LastScriptBudgetBreach();
        graph->NoteScriptProblem(problem);
    } else {
        std::fprintf(stderr, "ERROR CreateSynth: no Lua state for the graph\n");
        graph->NoteScriptProblem("no Lua state could be made for the graph");
        wrapper = new OldSchoolSynthWrapper(graph, L);
    }
    return wrapper;
}

void ReleaseSynth(QvnDSPInterface* dsp) {
    if (!dsp) return;
    QvnDSPInterface* inner = dsp->GetWrappedInterface();
    auto* wrapper = dynamic_cast<OldSchoolSynthWrapper*>(dsp);
    lua_State* L = wrapper ? wrapper->GetLuaState() : nullptr;
    if (!wrapper)
        std::fprintf(stderr,
                     "../../../src/product_custom/old_school_lua_synth_definitions - ReleaseSynth: Something went "
                     "wrong. Expected synth to be an OldSchoolSynthWrapper.\n");
    // The wrapper goes first (its teardown may still terminate the graph),
    // then the graph (its modules may still release Lua references), then
    // the graph's Lua state.
    delete dsp;
    delete inner;
    if (L) CloseLuaState(L);
}
