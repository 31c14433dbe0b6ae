#include "lua/lua_synth_interface.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>

#include "lua/lua_module.h"
#include "lua/lua_state.h"
#include "lua/script_budget.h"
#include "modular/catalog_builtin.h"
#include "modular/module.h"
#include "modular/state_text.h"
#include "modules/module_families.h"
#include "platform/os.h"

namespace {

constexpr const char* kInitialStateText = "main_synth ls\n{\n}\n";

}  // namespace

// ---- LuaSynth -------------------------------------------------------------------------------

LuaSynth::LuaSynth(LuaSynthInterface* owner_, lua_State* L, CTypeRepository* repository_)
    : SimpleSynth("ls"), owner(owner_), luaState(L), repository(repository_) {}

bool LuaSynth::CreateGraph() {
    lua_State* L = luaState;
    if (!L) return false;
    const int top = lua_gettop(L);
    // A fresh set of tables per build; the Lua-defined modules of this build
    // hold their functions through references of their own.
    for (const char* name : {kLuaModuleProcessTable, kLuaModuleSetTable, kLuaModuleGetTable, kLuaModuleInputsTable,
                             kLuaModuleOutputsTable}) {
        lua_newtable(L);
        lua_setfield(L, LUA_REGISTRYINDEX, name);
    }
    lua_pushlightuserdata(L, owner);
    lua_rawget(L, LUA_REGISTRYINDEX);
    owner->lastBuildProblem.clear();
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "synthCreationFunction");
        lua_getfield(L, -2, "synthGraphLib");
        if (lua_isfunction(L, -2) && lua_istable(L, -1)) {
            // Built on a host's thread (the plug-in's start, a resume), never
            // while blocks run: the build has a budget, the audio path none.
            qvn::ScopedScriptBudget budget(L, qvn::CurrentScriptBudgets().boot, "the graph script's createLuaSynth");
            lua_pushcfunction(L, WithScriptPosition);
            lua_insert(L, -3);
            if (lua_pcall(L, 1, 0, lua_gettop(L) - 2) != 0) {
                // The graph keeps what the script built before the error; the
                // plug-in still runs, so the error must at least be seen (once
                // for the instance, as all the build says).
                const char* message = lua_tostring(L, -1);
                const std::string text = message ? message : "(error object is not a string)";
                qvn::os::SayProblem("ERROR LuaSynth::CreateGraph: %s\n", text.c_str());
                owner->lastBuildProblem = "the graph script failed while building the graph: " + qvn::ScriptErrorSummary(text);
            }
        } else {
            owner->lastBuildProblem = "no graph script gave the graph its creation function";
        }
    }
    lua_settop(L, top);
    return true;
}

// ---- LuaSynthInterface ------------------------------------------------------------------------

LuaSynthInterface::LuaSynthInterface(CTypeRepository* parent_repository) {
    if (parent_repository) {
        repository = parent_repository;
    } else {
        repository = new CTypeRepository();
        register_builtin_module_types(*repository);
        register_module_families(*repository);
        ownsRepository = true;
    }
    syncPort = new QvnSyncInputPort();
}

LuaSynthInterface::~LuaSynthInterface() {
    // The owner terminates first; an interface left initialised is released
    // here rather than leaking its graph.
    if (synth) Terminate();
    delete syncPort;
    if (ownsRepository) delete repository;
}

bool LuaSynthInterface::Initialize(float samplingRate) {
    // The script runs again at each rebuild for another sample rate and meets
    // the same problems: each line is said once for the instance.
    if (synth) Terminate();
    const qvn::os::SayEachLineOnce once([this](const std::string& line) { return FirstTimeSaid(line); });
    synth = new (std::nothrow) LuaSynth(this, luaState, repository);
    guiWriter = new (std::nothrow) BufferedGuiQueueWriter();
    synthQueue = new (std::nothrow) DummySynthQueue();
    midiInput = midi_input_new();
    bool ok = synth && guiWriter && synthQueue && midiInput;
    if (ok) {
        midi_input_set_channel(midiInput, 0);
        midi_input_set_omni(midiInput, true);
        ok = synth->Init(0, 0, guiWriter, synthQueue, static_cast<int32_t>(samplingRate), midiInput, syncPort, 32, 1);
    }
    if (!ok) {
        qvn::os::SayProblem("ERROR LuaSynthInterface::Initialize: the graph could not be built%s\n",
                            luaState ? "" : " (no Lua state)");
        // Init released what it made; the synth holds nothing else.
        delete synth;
        synth = nullptr;
        delete guiWriter;
        guiWriter = nullptr;
        delete synthQueue;
        synthQueue = nullptr;
        if (midiInput) midi_input_free(midiInput);
        midiInput = nullptr;
        return false;
    }
    std::istringstream initial(kInitialStateText);
    synth->LoadModuleState(1, initial, true);
    if (luaState) {
        // The graph's Lua-defined modules run on the audio thread: collect the
        // build's garbage now and keep the collector from running there.
        lua_gc(luaState, LUA_GCCOLLECT, 0);
        lua_gc(luaState, LUA_GCSTOP, 0);
    }
    return true;
}

void LuaSynthInterface::Terminate() {
    ReportLuaModuleErrors();
    if (synth) {
        synth->Release();
        delete synth;
    }
    delete guiWriter;
    delete synthQueue;
    if (midiInput) midi_input_free(midiInput);
    synth = nullptr;
    guiWriter = nullptr;
    synthQueue = nullptr;
    midiInput = nullptr;
}

void LuaSynthInterface::SetSamplingRate(float samplingRate) {
    if (!synth) return;
    if (static_cast<int32_t>(samplingRate) != synth->sample_rate) {
        // The rebuilt graph gets back what module 1's state text holds.
        std::ostringstream saved;
        synth->SaveModuleState(1, saved);
        Terminate();
        if (!Initialize(samplingRate)) return;
        std::istringstream text(saved.str());
        synth->LoadModuleState(1, text, true);
    }
    synth->Reset();
}

bool LuaSynthInterface::Process(MidiEventList& midiIn, MidiEventList* /*midiOut*/, float** inputs, float** outputs,
                                size_t frames, size_t inputCount, size_t outputCount,
                                const TransportInfo& transport) {
    return ProcessSlice(midiIn, inputs, outputs, frames, inputCount, outputCount, &transport);
}

bool LuaSynthInterface::ProcessSlice(MidiEventList& midiIn, float** inputs, float** outputs, size_t frames,
                                     size_t inputCount, size_t outputCount, const TransportInfo* transport) {
    // Two output channels at least.
    if (!outputs || outputCount < 2 || !outputs[0] || !outputs[1]) return true;
    if (!synth) {
        // The host's buffers hold whatever it left there: without a graph
        // they must be silence, not a replay of old audio.
        for (size_t c = 0; c < outputCount; ++c)
            if (outputs[c]) std::memset(outputs[c], 0, frames * sizeof(float));
        return true;
    }
    guiWriter->Clear();
    midi_input_clear(midiInput);  // visits only the trackers fed since the last clear
    for (uint64_t i = 0; i < midiIn.Count(); ++i) {
        const MidiEvent& event = midiIn.GetConst(i);
        if (event.frame_offset >= frames) break;  // later events stay with the caller
        midi_input_add_event(midiInput, event, nullptr);
    }
    syncPort->host_transport = transport;
    syncPort->Advance(static_cast<int32_t>(frames), static_cast<float>(synth->sample_rate));
    if (inputs) {
        // Made only for a block with inputs: most blocks of an instrument
        // have none.
        FloatBufferAudioInSource source;
        if (inputCount == 2) {
            source.SetChannel(0, inputs[0]);
            source.SetChannel(1, inputs[1] ? inputs[1] : inputs[0]);
        } else {
            const size_t n = inputCount < FloatBufferAudioInSource::kChannels ? inputCount
                                                                               : FloatBufferAudioInSource::kChannels;
            for (size_t i = 0; i < n; ++i) source.SetChannel(static_cast<int>(i), inputs[i]);
        }
        synth->Process(midiInput, outputs, static_cast<int32_t>(frames), &source, static_cast<int32_t>(outputCount));
    } else {
        synth->Process(midiInput, outputs, static_cast<int32_t>(frames), nullptr, static_cast<int32_t>(outputCount));
    }
    // Only output modules write the output buffers. A graph without one (its
    // script failed before adding it) leaves silence, not what the host left
    // there; cleared only now, since a host may pass the same buffers as input.
    if (!synth->HasOutputModules()) {
        for (size_t c = 0; c < outputCount; ++c)
            if (outputs[c]) std::memset(outputs[c], 0, frames * sizeof(float));
    }
    return true;
}

void LuaSynthInterface::NoteScriptProblem(const std::string& problem) {
    if (problem.empty()) return;
    if (!scriptProblem.empty()) scriptProblem += "; ";
    scriptProblem += problem;
}

void LuaSynthInterface::ReportLuaModuleErrors() {
    if (synth && synth->GetRoot()) lua_module_report_errors(synth->GetRoot());
}

bool LuaSynthInterface::FindSubSynthType(const std::string& name, SubSynthCreateFunction* create,
                                         SubSynthDestroyFunction* destroy) const {
    const auto c = subSynthCreators.find(name);
    if (c == subSynthCreators.end()) return false;
    const auto d = subSynthDestroyers.find(name);
    if (create) *create = c->second;
    if (destroy) *destroy = d == subSynthDestroyers.end() ? nullptr : d->second;
    return true;
}

bool LuaSynthInterface::FirstTimeSaid(const std::string& line) {
    try {
        return saidLines.insert(line).second;
    } catch (...) {
        return true;  // without the memory to remember it, say it again rather than never
    }
}
