#pragma once
// Shared fixture of the graph-interface tests: a real Lua state, a real
// graph interface, and small probe module types registered in its
// repository so that construction texts, attach calls, MIDI and audio can be
// observed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lua/lua_synth_interface.h"
#include "lua/special_requests.h"
#include "modular/module.h"
#include "modular/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/string_parameter.h"
#include "tests/lua/lua_test_support.h"

namespace graphtest {

struct AttachCall {
    std::string module;
    int kind;
    intptr_t a;
    intptr_t b;
    intptr_t c;        // kind 20 only: the range
    std::string text;  // kinds 18, 19 and 26: the text or path received
};

inline std::vector<std::string>& ConstructionTexts() {
    static std::vector<std::string> texts;
    return texts;
}
inline std::vector<AttachCall>& AttachCalls() {
    static std::vector<AttachCall> calls;
    return calls;
}
// How many control-side ticks the probes heard, all probes together.
inline int& ControlTicks() {
    static int ticks = 0;
    return ticks;
}
// Frame offsets of the MIDI events every midi probe saw, block by block.
inline std::vector<std::vector<uint32_t>>& MidiSeen() {
    static std::vector<std::vector<uint32_t>> seen;
    return seen;
}

// 2 in, 2 out: out = in + Bias. Parameters "Bias" (1, number) and "Label"
// (2, text). Takes every attach kind but refuses module mode "refuse" and
// records what it got; answers generic data with an error message.
class ProbeModule : public StandardModule {
public:
    void Declare(std::istream& in) override {
        // The probe type's construction words; sinks and MIDI probes have none.
        if (reads_words) in >> count >> level;
        bias.id = 1;
        bias.name = "Bias";
        bias.min = -1000.0f;
        bias.max = 1000.0f;
        RegisterParameter(&bias, 0);
        label.Init(2, 64, "hello", "Label");
        RegisterParameter(&label, 0);
    }
    void Process(uint32_t frames) override {
        for (int k = 1; k <= 2; ++k) {
            const float* in = GetInput(k);
            float* out = GetOutput(k);
            for (uint32_t i = 0; i < frames; ++i) out[i] = in[i] + bias.value;
        }
        for (int i = 0; i < posts; ++i) PostFloat(1, static_cast<float>(i));
    }
    int Accepts(int kind) override {
        if (kind == 0) return midi ? 17 : 0;
        if (kind == 2) return audio_in ? 1 : 0;
        return kind == 3 ? sink : 0;
    }
    int Notify(const char* text) override {
        if (text && std::strcmp(text, kControlTickNotice) == 0) ++ControlTicks();
        return 0;
    }
    bool Attach(int kind, AttachArguments& args) override {
        if (kind == 2) {
            source = args.Next<AudioInSource>();
            return true;
        }
        if (kind == 0) {
            input = args.Next<t_midi_input>();
            return true;
        }
        if (kind == 3) {
            outputs = args.Next<float*>();
            position = 0;
            return true;
        }
        AttachCall call{GetHostModule()->instance_name, kind, 0, 0, 0, {}};
        call.a = args.NextInteger();
        call.b = args.NextInteger();
        if (kind == ATTACH_SINGLE_MODULATOR) call.c = args.NextInteger();
        if (kind == ATTACH_MODULE_MODE) call.text = reinterpret_cast<const char*>(call.a);
        if (kind == ATTACH_TEXT) call.text.assign(reinterpret_cast<const char*>(call.a), static_cast<size_t>(call.b));
        // Records of kinds 21 to 24 pass to the module: note their size, then free them.
        if (kind == ATTACH_POLY_MODULATOR) {
            auto* info = reinterpret_cast<PolyModulatorInfo*>(call.a);
            call.text = std::to_string(info->voices.size()) + " voices, parameter " + std::to_string(info->param_id);
            delete info;
        }
        if (kind == ATTACH_MULTI_MODULATOR) {
            auto* info = reinterpret_cast<MultiModulatorInfo*>(call.a);
            call.text = std::to_string(info->modules.size()) + " modules, parameter " +
                        std::to_string(info->param_ids.empty() ? -1 : info->param_ids[0]);
            delete info;
        }
        if (kind == ATTACH_MULTI_MIXED_MODULATOR) {
            auto* list = reinterpret_cast<MixedModulatorList*>(call.a);
            call.text = std::to_string(list->size()) + " entries";
            for (const auto& e : *list) call.text += ", " + std::to_string(e.voices.size());
            delete list;
        }
        if (kind == ATTACH_MULTI_POINTER) {
            auto* list = reinterpret_cast<ModuleList*>(call.a);
            for (t_module* m : *list) call.text += std::string(m->instance_name) + " ";
            delete list;
        }
        if (kind == ATTACH_PATH_DATA) {
            auto* data = reinterpret_cast<GenericPathData*>(reinterpret_cast<GenericData*>(call.a));
            call.text = data->path;
            data->errorMessage = "seen " + data->path;
        }
        AttachCalls().push_back(call);
        return !(kind == ATTACH_MODULE_MODE && call.text == "refuse");
    }

    DirectParameter bias;
    StringParameter label;
    bool reads_words = true;
    int count = 0;
    float level = 0.0f;
    int sink = 0;
    bool midi = false;
    bool audio_in = false;
    AudioInSource* source = nullptr;
    int posts = 0;  // values posted to the interface per block
    t_midi_input* input = nullptr;
    float** outputs = nullptr;
    uint32_t position = 0;
};

// A probe that writes its two inputs into the block's output buffers.
class SinkModule : public ProbeModule {
public:
    SinkModule() {
        sink = 1;
        reads_words = false;
    }
    void Process(uint32_t frames) override {
        if (!outputs) return;
        for (int k = 0; k < 2; ++k) {
            const float* in = GetInput(k + 1);
            for (uint32_t i = 0; i < frames; ++i) outputs[k][position + i] = in[i];
        }
        position += frames;
    }
};

// A probe that notes the offsets of the MIDI events of each block.
class MidiProbeModule : public ProbeModule {
public:
    MidiProbeModule() {
        midi = true;
        reads_words = false;
    }
    void Process(uint32_t) override {
        std::vector<uint32_t> offsets;
        if (input) {
            for (uint64_t i = 0; i < input->events.Count(); ++i) offsets.push_back(input->events.Get(i).frame_offset);
        }
        MidiSeen().push_back(offsets);
    }
};

// Writes the block's audio input (channels 0 and 1) to its two outputs.
class AudioInProbeModule : public ProbeModule {
public:
    AudioInProbeModule() {
        audio_in = true;
        reads_words = false;
    }
    void Process(uint32_t frames) override {
        if (!source) return;
        float* cursor = source->Begin();
        source->ReadStereo(cursor, GetOutput(1), GetOutput(2), static_cast<int32_t>(frames));
    }
};

// Stands in for the sub-synth module: notes the record of attach kind 17.
class SubSynthProbeModule : public ProbeModule {
public:
    SubSynthProbeModule() { reads_words = false; }
    bool Attach(int kind, AttachArguments& args) override {
        if (kind != ATTACH_POINTER) return false;
        const auto* record = args.Next<SubSynthRecord>();
        seen = *record;
        seen_text = record->text ? record->text : "(null)";
        seen_type = record->type_name;
        return true;
    }
    SubSynthRecord seen{};
    std::string seen_text, seen_type;
};

inline t_module* CreateSubSynthProbe(const char* text) {
    return create_standard_module<SubSynthProbeModule>(text, "qvn_dsp_interface_module", 16, 3);
}

inline t_module* CreateProbe(const char* text) {
    ConstructionTexts().push_back(text);
    return create_standard_module<ProbeModule>(text, "test_probe", 2, 2);
}
inline t_module* CreateSink(const char* text) { return create_standard_module<SinkModule>(text, "test_sink", 2, 2); }
inline t_module* CreateMidiProbe(const char* text) {
    return create_standard_module<MidiProbeModule>(text, "test_midi", 0, 0);
}

inline t_module* CreateAudioInProbe(const char* text) {
    return create_standard_module<AudioInProbeModule>(text, "test_audio_in", 0, 2);
}

inline void RegisterProbeTypes(CTypeRepository* repository) {
    CCategory* category = repository->GetCategory("Test");
    CModuleType* probe = category->CreateType("test_probe");
    probe->SetFactory(CreateProbe);
    probe->SetNames("Probe", "probe", "A probe");
    probe->AddInput("In 1");
    probe->AddOutput("Out 1");
    probe->AddIntParameter("Sampling Rate", 44100, 8000, 192000, 0);
    probe->AddIntParameter("Buffer Size", 1024, 1, 4096, 0);
    probe->AddIntParameter("Count", 3, 0, 10, 0);
    probe->AddFloatParameter("Level", 0.5f, 0.0f, 1.0f, 1);
    probe->AddMessage(1, "Bias", "offset");
    CModuleType* sink = category->CreateType("test_sink");
    sink->SetFactory(CreateSink);
    CModuleType* midi = category->CreateType("test_midi");
    midi->SetFactory(CreateMidiProbe);
    category->CreateType("test_audio_in")->SetFactory(CreateAudioInProbe);
}

inline ProbeModule* Probe(t_module* m) { return static_cast<ProbeModule*>(standard_module_of(m)); }

// A graph interface over a fresh Lua state (libraries opened), with the
// probe types registered. The state outlives the interface.
class Graph {
public:
    Graph() {
        ConstructionTexts().clear();
        AttachCalls().clear();
        MidiSeen().clear();
        RegisterProbeTypes(graph.GetRepository());
    }
    ~Graph() { graph.Terminate(); }

    // Binds the function that `chunk` returns as the creation function.
    void Bind(const std::string& chunk) {
        const int top = lua_gettop(L);
        ASSERT_TRUE(RunLuaString(L, chunk.c_str(), 1)) << lua_tostring(L, -1);
        EXPECT_EQ(graph.SpecialRequest(kSpecialBindCreationFunction, L.L, nullptr), 0);
        lua_settop(L, top);
    }
    bool Build(const std::string& chunk, float rate = 44100.0f) {
        Bind(chunk);
        return graph.Initialize(rate);
    }

    t_module* Module(const char* name) const { return graph.GetSynth() ? graph.GetSynth()->FindModule(name) : nullptr; }
    std::string Eval(const std::string& expression) { return luatest::Eval(L, expression); }

    // One slice: stereo output of `frames` frames (at most 512).
    void Process(size_t frames, float** inputs = nullptr, size_t input_count = 0) {
        float* outs[2] = {left, right};
        TransportInfo transport{0, 0.0, 120.0};
        graph.Process(midi, nullptr, inputs, outs, frames, input_count, 2, transport);
    }

    luatest::State L;
    LuaSynthInterface graph;
    MidiEventList midi;
    float left[512] = {};
    float right[512] = {};
};

}  // namespace graphtest
