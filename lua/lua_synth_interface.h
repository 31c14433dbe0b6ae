#pragma once
// The graph interface: the QvnDSPInterface through which the plug-in runtime
// drives a synth graph that a Lua creation function builds. It owns (or
// borrows) a module type repository, a running LuaSynth, the synth's queue
// writer and synth queue, a MIDI input and a sync input port, the table of
// sub-synth types that the graph library's addSubSynth instantiates, and a
// pointer to the graph's Lua state (not owned).
//
// Threads: construction, Initialize, Terminate, SetSamplingRate and the
// building special requests run on the control side; Process (and request 9
// right after it) on the audio thread. No lock is taken: the synth
// controller keeps Process apart from everything that rebuilds or loads.
#include <lua.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "modular/audio_in_source.h"
#include "modular/gui_queue.h"
#include "modular/midi_event.h"
#include "modular/param_message.h"
#include "modular/simple_synth.h"
#include "modular/synth_queues.h"
#include "modular/sync_input.h"
#include "modular/type_repository.h"
#include "modular/dsp_interface.h"

class LuaSynthInterface;
struct t_midi_input;

// ---- sub-synth types --------------------------------------------------------------
using SubSynthCreateFunction = QvnDSPInterface* (*)(const char* text, lua_State* L, CTypeRepository* repository);
using SubSynthDestroyFunction = void (*)(QvnDSPInterface* nested);

// Data of special request 1000.
struct SubSynthTypeRegistration {
    const char* name;
    SubSynthCreateFunction create;
    SubSynthDestroyFunction destroy;
};

// What addSubSynth sends to a sub-synth module with attach kind 17.
struct SubSynthRecord {
    const char* type_name;
    SubSynthCreateFunction create;
    SubSynthDestroyFunction destroy;
    const char* text;  // may be null
    lua_State* L;
    CTypeRepository* repository;
};

// ---- the synth --------------------------------------------------------------------------
class LuaSynth final : public SimpleSynth {
public:
    LuaSynth(LuaSynthInterface* owner, lua_State* L, CTypeRepository* repository);

    // A Lua-built graph is never rebuilt from its skeleton text.
    void ReloadStructure() override {}
    bool CreateGraph() override;
    // Whether any module receives the block's output buffers.
    bool HasOutputModules() const noexcept { return output_modules_ != nullptr; }

    LuaSynthInterface* owner;
    lua_State* luaState;
    CTypeRepository* repository;
};

// ---- the interface ------------------------------------------------------------------------
class LuaSynthInterface final : public QvnDSPInterface, public GraphReportsExtension, public GraphControlExtension {
public:
    // With a parent repository: uses it as is (nested graphs). Without: makes
    // and owns one, filled with the built-in catalog and the extra types.
    explicit LuaSynthInterface(CTypeRepository* parent_repository = nullptr);
    ~LuaSynthInterface() override;
    LuaSynthInterface(const LuaSynthInterface&) = delete;
    LuaSynthInterface& operator=(const LuaSynthInterface&) = delete;

    bool Initialize(float samplingRate) override;
    void Terminate() override;
    size_t GetParameterCount() override { return 0; }
    float GetParameter(size_t) override { return 0.0f; }
    void SetParameter(size_t, float) override {}
    size_t GetOutputFloatCount() override { return 0; }
    float GetOutputFloat(size_t) override { return 0.0f; }
    void SetSamplingRate(float samplingRate) override;
    bool Process(MidiEventList& midiIn, MidiEventList* midiOut, float** inputs, float** outputs, size_t frames,
                 size_t inputCount, size_t outputCount, const TransportInfo& transport) override;
    int SpecialRequest(int code, void* data, void* extra) override;

    // As Process, with an optional transport: null lets the sync port run on
    // its own clock.
    bool ProcessSlice(MidiEventList& midiIn, float** inputs, float** outputs, size_t frames, size_t inputCount,
                      size_t outputCount, const TransportInfo* transport);

    LuaSynth* GetSynth() const { return synth; }
    CTypeRepository* GetRepository() const { return repository; }
    lua_State* GetLuaState() const { return luaState; }
    QvnSyncInputPort* GetSyncPort() const { return syncPort; }
    BufferedGuiQueueWriter* GetGuiWriter() const { return guiWriter; }
    // Prints, once each, the errors that muted Lua-defined modules. Control side.
    void ReportLuaModuleErrors();

    // What kept the graph from being built as installed, in words: a script
    // that could not be loaded (noted by whoever loads the scripts), or an
    // error of the last build; empty when nothing.
    void NoteScriptProblem(const std::string& problem);
    std::string BuildProblem() const override { return scriptProblem.empty() ? lastBuildProblem : scriptProblem; }
    // What the last state load left out; empty when nothing.
    std::string LoadNotes() const override { return lastLoadNotes; }

    // The controller's own operations on the graph; nothing without one.
    void SettleParameters() noexcept override {
        if (synth) synth->SettleParameters();
    }
    void ControlTick() noexcept override {
        if (synth) synth->ControlTick();
    }

    bool FindSubSynthType(const std::string& name, SubSynthCreateFunction* create,
                          SubSynthDestroyFunction* destroy) const;

private:
    // True the first time this instance is asked about `line`: what a build
    // of the graph says (a name taken over, a factory's refusal, the error
    // that stopped the script) is said once, not again from each rebuild for
    // another sample rate, which runs the script again.
    bool FirstTimeSaid(const std::string& line);

    friend class LuaSynth;

    int LoadState(const char* text);
    int SaveState(char* buffer, const uint64_t* size);
    int SetModuleParameter(param_message* message);
    int GetModuleParameter(param_message* message);
    int FindModule(const char* name);
    int FindParameter(const void* query);
    int InstallLibrary(lua_State* L);
    int BindCreationFunction(lua_State* L);
    int SendText(const char* data, const uint64_t* length);
    int AttachWaveform(const void* reference);
    int SendGenericData(const void* reference);

    LuaSynth* synth = nullptr;
    BufferedGuiQueueWriter* guiWriter = nullptr;
    DummySynthQueue* synthQueue = nullptr;
    t_midi_input* midiInput = nullptr;
    QvnSyncInputPort* syncPort = nullptr;
    lua_State* luaState = nullptr;
    CTypeRepository* repository = nullptr;
    std::string scriptProblem;
    std::string lastBuildProblem;
    std::string lastLoadNotes;
    bool ownsRepository = false;
    std::map<std::string, SubSynthCreateFunction> subSynthCreators;
    std::map<std::string, SubSynthDestroyFunction> subSynthDestroyers;
    std::set<std::string> saidLines;  // FirstTimeSaid; kept across rebuilds
};

