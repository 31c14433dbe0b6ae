#pragma once
// Nested synths as modules. A graph script's addSubSynth adds a module of
// record type "qvn_dsp_interface_module" and sends it a SubSynthRecord; the
// module asks the sub-synth type's creation function for a nested
// QvnDSPInterface and from then on feeds it audio (inputs 1, 2 and 4..16),
// MIDI (input 3) and the transport every block, mirrors its parameters as
// "Param1".."ParamN" (ids 1..N), posts its output values as parameters
// 10000 + i, and fades it with its own "Volume" (id 0, ramps of 0.1 s).
// While the volume rests at 0 or below the nested synth is not run: the
// outputs are silent ("silent_bypass", the default) or carry the inputs
// ("passthrough_bypass"), and the nested synth is reset once per silence.
//
// The sub-synth type "LuaSynthModule" builds a nested graph interface from a
// Lua chunk that returns (parameter description, creation function) and puts
// the plug-in runtime's parameter converter in front of it.
//
// Threads: the attach of the record and the creation function run while the
// parent graph is built; Process, Reset and ParameterChanged run on the audio
// thread and allocate nothing.
#include <lua.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "lua/lua_synth_interface.h"
#include "modular/standard_module.h"
#include "parameters/direct_parameter.h"

class CSyncInputPort;

class QvnDSPInterfaceModule final : public StandardModule {
public:
    static constexpr const char* kTypeKey = "qvn_dsp_interface_module";
    static constexpr int32_t kInputs = 16;
    static constexpr int32_t kOutputs = 3;
    // Output value i of the nested synth is posted as this parameter id + i.
    static constexpr int32_t kOutputValueIdBase = 10000;

    QvnDSPInterfaceModule() noexcept;
    ~QvnDSPInterfaceModule() override;

    void Declare(std::istream& in) override;
    void BeforeDestroy() override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;
    int Accepts(int kind) override;
    bool Attach(int kind, AttachArguments& args) override;

    QvnDSPInterface* Nested() const { return nested; }
    bool SilentBypass() const { return silentBypass; }
    size_t ParamCount() const { return params.size(); }

private:
    void ApplyVolume(float* out1, float* out2, const float* in1, const float* in2, uint32_t frames);
    void Bypass(float* out1, float* out2, const float* in1, const float* in2, uint32_t frames);

    SubSynthCreateFunction creator = nullptr;
    SubSynthDestroyFunction destroyer = nullptr;
    QvnDSPInterface* nested = nullptr;
    CSyncInputPort* syncPort = nullptr;
    bool silenceWritten = false;
    bool nestedReset = true;
    bool silentBypass = true;
    DirectSmoothParameter volume;
    std::vector<DirectParameter> params;
    // Stand-ins for unconnected MIDI ports, made where the graph is built.
    std::unique_ptr<MidiEventList> noEventsIn;
    std::unique_ptr<MidiEventList> noEventsOut;
};

// The record type's factory: "rate block-size instance-name".
t_module* CreateSubSynthModule(const char* construction) noexcept;

// ---- the sub-synth type "LuaSynthModule" -----------------------------------------------
constexpr const char* kLuaSynthModuleTypeName = "LuaSynthModule";

// text: a Lua chunk returning (parameter description, creation function);
// L: the calling graph's state, or null for a state of the nested graph's
// own; repository: the parent graph's module types. Never null: a failed
// chunk leaves the nested graph empty.
QvnDSPInterface* CreateLuaSynthModule(const char* text, lua_State* L, CTypeRepository* repository);
// Releases what CreateLuaSynthModule made: the converter, the nested graph
// and a Lua state the nested graph owns. Null does nothing.
void DestroyLuaSynthModule(QvnDSPInterface* nested);

// Registers "LuaSynthModule" in a graph interface (request 1000) and makes the
// graph requests that address modules inside sub-synths find them.
void RegisterLuaSynthModuleType(QvnDSPInterface* graph);

// How a nested graph gets its parameter converter: the converter wrapper
// belongs to the plug-in runtime, which installs its factory once before
// graphs are built. Without one, nested graphs run unwrapped (no host
// parameters, no output values), which is reported when it happens.
using ConverterWrapperFactory = QvnDSPInterface* (*)(QvnDSPInterface* graph, lua_State* L);
void SetLuaSynthModuleWrapperFactory(ConverterWrapperFactory factory);
// The definitions run when a nested graph boots a state of its own: the same
// as the product's graph state. Copied; null for none.
void SetLuaSynthModuleBootDefinitions(const char* definitions);
