/*
 * Runs nested synths as modules inside a parent graph and builds such synths from Lua chunks.
 * Attach creates the nested synth and mirrors its parameters; from then on Process decides for
 * each block whether to run it and fade it with ApplyVolume, or to leave the block to Bypass. Two
 * flags, silenceWritten and nestedReset, carry over from block to block, so Bypass does its
 * one-time work once and Process arms it again. CreateLuaSynthModule and DestroyLuaSynthModule
 * form the pair that RegisterLuaSynthModuleType hands to a graph. The wrapper factory and the boot
 * definitions are globals read while a nested graph is built, so they have to be set before that.
 */
#include "lua/lua_synth_module.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "lua/boot.h"
#include "lua/lua_state.h"
#include "lua/script_budget.h"
#include "lua/special_requests.h"
#include "lua/synth_graph.h"
#include "modular/midi_event.h"
#include "modular/module.h"
#include "modular/sync_input.h"
#include "modular/synth.h"
#include "parameters/parameter.h"
#include "platform/os.h"

namespace {

// The whole of a port buffer: the synth's chunk.
constexpr uint32_t kWholeBuffer = static_cast<uint32_t>(kChunkFrames);
// Registry entry naming the graph that owns a Lua state. A nested graph living in its caller's
// state does not find its own address here, which keeps DestroyLuaSynthModule from closing that
// state.
constexpr const char* kStateOwnerKey = "QVN_LUA_STATE_OWNER";

ConverterWrapperFactory g_wrapper_factory = nullptr;

// Built on first use, so a setter called during static initialisation still finds a constructed
// string.
std::string* BootDefinitions() {
    static std::string definitions;
    return &definitions;
}
// Keeps "no definitions" apart from an empty text, which the string alone could not show.
bool g_has_boot_definitions = false;

// The type key is compared before the cast, so modules of other types give null, as does a module
// whose nested synth has not been created.
QvnDSPInterface* NestedInterfaceOf(t_module* module) {
    if (!module || !module->type_key || std::strcmp(module->type_key, QvnDSPInterfaceModule::kTypeKey) != 0)
        return nullptr;
    auto* object = dynamic_cast<QvnDSPInterfaceModule*>(standard_module_of(module));
    return object ? object->Nested() : nullptr;
}

// A null input stands for silence, and a null output is skipped.
void Copy(float* out, const float* in, uint32_t frames) {
    if (!out) return;
    if (in) std::memcpy(out, in, sizeof(float) * frames);
    else std::memset(out, 0, sizeof(float) * frames);
}

}  // namespace

// ---- QvnDSPInterfaceModule --------------------------------------------------------------

QvnDSPInterfaceModule::QvnDSPInterfaceModule() noexcept = default;

// Frees the members only; the nested synth is released by BeforeDestroy, through the destroyer
// that came with its creator.
QvnDSPInterfaceModule::~QvnDSPInterfaceModule() = default;

void QvnDSPInterfaceModule::Declare(std::istream& /*in*/) {
    volume.id = 0;
    volume.name = "Volume";
    volume.min = -kUnboundedParameter;
    volume.max = kUnboundedParameter;
    // Starts at rest at 1, so a new synth is heard at once and ApplyVolume has nothing to do.
    volume.ramp.Jump(1.0f);
    // Length in frames, for example 4800 at 48000 Hz. Reset does not work it out again.
    volume.ramp.length = static_cast<int32_t>(static_cast<float>(GetSampleRate()) * 0.1f);
    RegisterParameter(&volume, 0);
    SetInputEvents(3);
    SetOutputEvents(3);
    noEventsIn = std::make_unique<MidiEventList>();
    noEventsOut = std::make_unique<MidiEventList>();
}

void QvnDSPInterfaceModule::BeforeDestroy() {
    if (destroyer && nested) {
        destroyer(nested);
        // Clearing the pointer makes a second call harmless and turns Reset and ParameterChanged
        // into no-ops.
        nested = nullptr;
    }
}

int QvnDSPInterfaceModule::Accepts(int kind) {
    return kind == ATTACH_SYNC_INPUT || kind == ATTACH_POINTER || kind == ATTACH_MODULE_MODE ? 1 : 0;
}

bool QvnDSPInterfaceModule::Attach(int kind, AttachArguments& args) {
    switch (kind) {
        case ATTACH_SYNC_INPUT:
            syncPort = args.Next<CSyncInputPort>();
            return true;
        case ATTACH_MODULE_MODE: {
            const char* mode = args.Next<const char>();
            if (!mode) return false;
            if (std::strcmp(mode, "silent_bypass") == 0) {
                silentBypass = true;
                return true;
            }
            if (std::strcmp(mode, "passthrough_bypass") == 0) {
                silentBypass = false;
                return true;
            }
            return false;
        }
        case ATTACH_POINTER: {
            const auto* record = args.Next<const SubSynthRecord>();
            // Only the first usable record counts. A later one is accepted but ignored, because
            // the entries of params are already registered by address and must not be resized.
            if (!record || nested || !record->create) return true;
            creator = record->create;
            destroyer = record->destroy;
            nested = creator(record->text, record->L, record->repository);
            if (!nested) return true;  // stays in bypass for good
            // The array is sized once, before any entry is registered, so the
            // registered addresses stay valid.
            params.resize(nested->GetParameterCount());
            for (size_t i = 0; i < params.size(); ++i) {
                DirectParameter& p = params[i];
                // Id 0 belongs to the volume, so nested parameter 0 becomes id 1 and "Param1";
                // ParameterChanged takes the 1 off again.
                p.id = static_cast<int>(i + 1);
                p.name = "Param" + std::to_string(i + 1);
                p.min = -kUnboundedParameter;
                p.max = kUnboundedParameter;
                // Takes over the nested synth's own starting value instead of imposing one on it.
                p.value = nested->GetParameter(i);
                p.changed = true;
                RegisterParameter(&p, 0);
            }
            return true;
        }
        default:
            return false;
    }
}

// Expects the new value to be in params already and only passes it on: id 3 sets nested parameter
// 2. Id 0, the volume, needs no forwarding because ApplyVolume reads its ramp directly.
void QvnDSPInterfaceModule::ParameterChanged(int param_id, int /*cause*/) {
    if (param_id < 1 || !nested) return;
    const size_t i = static_cast<size_t>(param_id - 1);
    if (i < params.size()) nested->SetParameter(i, params[i].value);
}

void QvnDSPInterfaceModule::Reset() {
    if (nested) nested->SetSamplingRate(static_cast<float>(GetSampleRate()));
    volume.ramp.Snap();
}

void QvnDSPInterfaceModule::ApplyVolume(float* out1, float* out2, const float* in1, const float* in2,
                                        uint32_t frames) {
    t_smooth_var& v = volume.ramp;
    // At rest at 1 the nested synth passes unchanged.
    if (!v.IsRamping() && v.current == 1.0f) return;
    for (uint32_t n = 0; n < frames; ++n) {
        const float g = v.current;
        if (silentBypass) {
            if (out1) out1[n] *= g;
            if (out2) out2[n] *= g;
        } else {
            // A crossfade from the dry inputs to the nested synth.
            const float dry1 = in1 ? in1[n] : 0.0f;
            const float dry2 = in2 ? in2[n] : 0.0f;
            if (out1) out1[n] = (out1[n] - dry1) * g + dry1;
            if (out2) out2[n] = (out2[n] - dry2) * g + dry2;
        }
        // Advances once per frame even when an output is null, so the fade keeps its length.
        v.Advance();
    }
}

void QvnDSPInterfaceModule::Bypass(float* out1, float* out2, const float* in1, const float* in2, uint32_t frames) {
    if (!silentBypass) {
        Copy(out1, in1, frames);
        Copy(out2, in2, frames);
    } else if (!silenceWritten) {
        // Only a block at the start of the chunk may clear kWholeBuffer frames; from a later
        // offset that would run past the buffer's end. Such a block clears just its own frames and
        // leaves the flag unset, so a later block at offset 0 does the full clear.
        if (GetSegmentOffset() == 0) {
            // The buffers stay ours: zeroed once, they stay silent.
            Copy(out1, nullptr, kWholeBuffer);
            Copy(out2, nullptr, kWholeBuffer);
            silenceWritten = true;
        } else {
            Copy(out1, nullptr, frames);
            Copy(out2, nullptr, frames);
        }
    }
    // Happens in both bypass modes, on the first bypassed block after the synth has run. The flag
    // starts out true, so a synth that has not run yet is not reset here.
    if (!nestedReset && nested) {
        nested->SetSamplingRate(static_cast<float>(GetSampleRate()));
        nestedReset = true;
    }
}

void QvnDSPInterfaceModule::Process(uint32_t frames) {
    float* in1 = GetInput(1);
    float* in2 = GetInput(2);
    MidiEventList* eventsIn = GetInputEvents(3);
    float* out1 = GetOutput(1);
    float* out2 = GetOutput(2);
    MidiEventList* eventsOut = GetOutputEvents(3);

    const t_smooth_var& v = volume.ramp;
    // A ramp counts as audible even while its value is 0: only ApplyVolume advances it, so a
    // fade-in from silence would otherwise never start.
    const bool audible = nested && (v.IsRamping() || v.current > 0.0f);
    if (!audible) {
        Bypass(out1, out2, in1, in2, frames);
        return;
    }

    // Everything handed to the nested synth lives on the stack.
    float* inputs[16] = {};
    inputs[0] = in1;
    inputs[1] = in2;
    // Ports count from 1 and the array from 0, so port 4 goes to index 3. Index 2 stays null
    // because port 3 carries MIDI.
    for (int k = 4; k <= 16; ++k) inputs[k - 1] = IsInputConnected(k) ? GetInput(k) : nullptr;
    // A nested graph without a synth writes nothing: start from silence.
    Copy(out1, nullptr, frames);
    Copy(out2, nullptr, frames);
    float* outputs[2] = {out1, out2};
    // Without a sync port the nested synth sees a stopped transport at position 0 and tempo 120.
    TransportInfo transport{0, 0.0, 120.0};
    if (syncPort) {
        // The port was advanced for this block: `previous` is where it starts.
        transport.playing = syncPort->previous.playing;
        transport.ppqPosition = syncPort->previous.position;
        transport.tempo = static_cast<double>(syncPort->previous.tempo);
    }
    MidiEventList& midiIn = eventsIn ? *eventsIn : *noEventsIn;
    if (!eventsIn) noEventsIn->Clear();
    MidiEventList* midiOut = eventsOut ? eventsOut : noEventsOut.get();
    if (!eventsOut && midiOut) midiOut->Clear();
    nested->Process(midiIn, midiOut, inputs, outputs, frames, 16, 2, transport);

    const size_t values = nested->GetOutputFloatCount();
    for (size_t i = 0; i < values; ++i)
        PostFloat(kOutputValueIdBase + static_cast<int>(i), nested->GetOutputFloat(i));

    ApplyVolume(out1, out2, in1, in2, frames);
    // The buffers now hold sound and the nested synth has run, so the next bypass has to silence
    // and reset again.
    silenceWritten = false;
    nestedReset = false;
}

t_module* CreateSubSynthModule(const char* construction) noexcept {
    return create_standard_module<QvnDSPInterfaceModule>(construction);
}

// ---- "LuaSynthModule" -----------------------------------------------------------------------

void SetLuaSynthModuleWrapperFactory(ConverterWrapperFactory factory) { g_wrapper_factory = factory; }

void SetLuaSynthModuleBootDefinitions(const char* definitions) {
    g_has_boot_definitions = definitions != nullptr;
    *BootDefinitions() = definitions ? definitions : "";
}

// The accessor and the factory are installed even when graph is null; only the type registration
// needs a graph.
void RegisterLuaSynthModuleType(QvnDSPInterface* graph) {
    SetNestedInterfaceAccessor(&NestedInterfaceOf);
    SetSubSynthModuleFactory(&CreateSubSynthModule);
    if (!graph) return;
    SubSynthTypeRegistration registration{kLuaSynthModuleTypeName, &CreateLuaSynthModule, &DestroyLuaSynthModule};
    graph->SpecialRequest(kSpecialRegisterSubSynth, &registration, nullptr);
}

QvnDSPInterface* CreateLuaSynthModule(const char* text, lua_State* L, CTypeRepository* repository) {
    // Reached from a script's addSubSynth: nothing may be thrown through Lua.
    LuaSynthInterface* graph = nullptr;
    try {
        graph = new LuaSynthInterface(repository);
    } catch (...) {
        qvn::os::SayProblem("ERROR CreateLuaSynthModule: out of memory for the nested graph\n");
        return nullptr;
    }
    // Registered before the chunk runs, so a nested graph can add nested synths of this type
    // itself.
    RegisterLuaSynthModuleType(graph);

    // Remembered before L is replaced below; it later decides on closing the state and on the
    // final collection.
    const bool ownState = L == nullptr;
    // Reached while a graph is built, on a host's thread: the nested boot and
    // build are bounded like the outer graph's (a budget already running on
    // this thread goes on counting).
    std::optional<qvn::ScopedScriptBudget> budget;
    if (ownState) {
        L = NewLuaState(graph);
        if (!L) {
            qvn::os::SayProblem("ERROR CreateLuaSynthModule: no Lua state for the nested graph\n");
            delete graph;
            return nullptr;
        }
        lua_pushlightuserdata(L, graph);
        lua_setfield(L, LUA_REGISTRYINDEX, kStateOwnerKey);
        budget.emplace(L, qvn::CurrentScriptBudgets().boot, "a nested synth's boot and build");
        BootLuaState(L, kSupportPath, g_has_boot_definitions ? BootDefinitions()->c_str() : nullptr);
    }

    RunLuaString(L, "multiParameterConverter = require 'multi_parameter_converter'", 0);

    // A shared state may already hold the caller's values, so results are addressed from here and
    // the stack is cut back to this height at the end.
    const int top = lua_gettop(L);
    if (text && RunLuaString(L, text, 2)) {
        // Stack: description, creation function.
        if (PushLuaFunction(L, "createConverterForObject", "multiParameterConverter")) {
            lua_pushlightuserdata(L, graph);
            lua_pushvalue(L, top + 1);
            // The call uses up the function and its two arguments, which leaves the creation
            // function on top for the binding below.
            ProtectedCallLua(L, 2, 0);
        } else {
            lua_pop(L, 1);
        }
    } else {
        if (text) {
            const char* message = lua_tostring(L, top + 1);
            qvn::os::SayProblem("ERROR CreateLuaSynthModule: %s\n", message ? message : "the chunk failed");
        }
        // The graph gets its state but no creation function: it stays empty.
        lua_settop(L, top);
        lua_pushnil(L);
    }
    // Both branches leave one value on top for this request: the creation function, or nil when
    // there is none.
    graph->SpecialRequest(kSpecialBindCreationFunction, L, nullptr);
    lua_settop(L, top);

    QvnDSPInterface* nested = nullptr;
    if (g_wrapper_factory) {
        // A factory that returns null must leave the graph alive, since it is deleted below.
        nested = g_wrapper_factory(graph, L);
    } else {
        qvn::os::SayProblem("ERROR CreateLuaSynthModule: no parameter converter installed; the nested graph runs "
                            "without one\n");
        graph->Initialize(44100.0f);
        nested = graph;
    }
    if (!nested) {
        qvn::os::SayProblem("ERROR CreateLuaSynthModule: the parameter converter could not be made\n");
        budget.reset();  // lets go of the state before it is closed
        delete graph;
        if (ownState) CloseLuaState(L);
        return nullptr;
    }
    // Clearing package.preload lets the collection free the loaders. The collector is left
    // stopped, so it does not run by itself afterwards. A shared state is left as its owner set
    // it.
    if (ownState)
        RunLuaString(L, "package.preload = {}; collectgarbage'restart'; collectgarbage'collect'; collectgarbage'stop';",
                     0);
    return nested;
}

// Accepts either form CreateLuaSynthModule returns, the wrapper or the bare graph. Ownership is
// looked up first, while the graph can still name its state.
void DestroyLuaSynthModule(QvnDSPInterface* nested) {
    if (!nested) return;
    QvnDSPInterface* wrapped = nested->GetWrappedInterface();
    auto* graph = dynamic_cast<LuaSynthInterface*>(wrapped ? wrapped : nested);
    lua_State* L = graph ? graph->GetLuaState() : nullptr;
    bool owned = false;
    if (L) {
        lua_getfield(L, LUA_REGISTRYINDEX, kStateOwnerKey);
        owned = lua_islightuserdata(L, -1) && lua_touserdata(L, -1) == static_cast<void*>(graph);
        lua_pop(L, 1);
    }
    // The wrapper goes before the graph it wraps, and a bare graph is deleted only once. The state
    // is closed last, after both.
    if (nested != static_cast<QvnDSPInterface*>(graph)) delete nested;
    delete graph;
    if (owned) CloseLuaState(L);
}
