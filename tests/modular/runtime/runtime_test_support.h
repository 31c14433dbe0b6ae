/*
 * Lets a test run modules through a working synth and then compare plain lists of what happened.
 * Probe modules append each callback to public vectors, and the synth appends a word for its own
 * hooks, so order and arguments can be checked against literals. A test sets graph first and then
 * calls Start, whose Init builds the tree through CreateGraph. After that Block pushes frames
 * through, and Probe leads from a module record back to the object whose vectors are read.
 */
#pragma once
// Shared pieces of the runtime tests: a module class that records what the
// adapter and the synth do to it, and a SimpleSynth whose graph a test gives
// as a lambda.
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "modular/audio_in_source.h"
#include "modular/midi_event.h"
#include "modular/simple_synth.h"
#include "modular/standard_module.h"
#include "parameters/direct_parameter.h"

namespace runtime_test {

// Construction words after rate and block size: an attach-kind mask (bit k:
// accepts kind k; kind 0 answers 17, omni) and the gate input, both optional.
class ProbeModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "probe";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 1;
    static constexpr int kGainId = 1;
    static constexpr int kLevelId = 2;

    // One processing call: {2, 3} means two frames that begin at frame 3 of the block.
    struct Call {
        uint32_t frames;
        uint32_t offset;
        bool operator==(const Call& o) const { return frames == o.frames && offset == o.offset; }
    };

    void Declare(std::istream& in) override {
        // A word that is no number is left for the instance name.
        if (!(in >> accept_mask)) {
            // A failed read leaves the stream's fail state set, and the later read of the name
            // would fail with it. From "5 1 keys" both numbers are taken; from "keys" the mask
            // read fails, the gate is not tried, and both end as 0.
            in.clear();
            accept_mask = 0;
        } else if (!(in >> gate)) {
            in.clear();
            gate = 0;
        }
        SetGateInput(gate);
        events.push_back("declare");
        // The ids must be set before registration, because registering already calls
        // ParameterChanged with them.
        InitParam(gain, kGainId, "gain");
        InitParam(level, kLevelId, "level");
        RegisterParameter(&gain, 0);
        RegisterParameter(&level, 0);
    }
    void Process(uint32_t frames) override {
        calls.push_back({frames, GetSegmentOffset()});
        if (midi) {
            std::vector<uint32_t> seen;
            for (uint64_t i = 0; i < midi->events.Count(); ++i) {
                // Events beyond this call's frames are left out: in a chunk of 512 an event at 600
                // is skipped, and shows up as 88 once the list has moved on by one chunk.
                if (midi->events.Get(i).frame_offset < frames) seen.push_back(midi->events.Get(i).frame_offset);
            }
            // Pushed even when empty, so that entry i belongs to the i-th call made while an input
            // was attached.
            chunk_events.push_back(seen);
        }
        if (float* out = GetOutput(1)) {
            // The pointer already stands at the segment's first frame, so index 0 is right for
            // later segments too.
            for (uint32_t i = 0; i < frames; ++i) out[i] = output_value;
        }
        if (switch_off_idle_in_process) EnableIdleProcessing(false);
    }
    void IdleProcess(uint32_t frames) override {
        idle_calls.push_back({frames, GetSegmentOffset()});
        if (switch_off_idle_in_idle) EnableIdleProcessing(false);
    }
    void ParameterChanged(int id, int cause) override { changed.emplace_back(id, cause); }
    void StateLoaded() override {
        events.push_back(std::string("loaded ordinary_load=") + std::to_string(GetHostModule()->ordinary_load));
    }
    void Reset() override {
        ++resets;
        StandardModule::Reset();
    }
    int Accepts(int kind) override {
        // The range check comes first because the shift is only defined for a kind that fits the
        // int; 30 is the last bit below the sign.
        if (kind < 0 || kind > 30 || !(accept_mask & (1 << kind))) return 0;
        return kind == ATTACH_MIDI_INPUT ? 17 : 1;
    }
    bool Attach(int kind, AttachArguments& args) override {
        // Logged, and the payload stored, before the mask decides the answer: a refused attach
        // still leaves its trace here.
        attaches.push_back(kind);
        if (kind == ATTACH_MIDI_INPUT) {
            midi = args.Next<t_midi_input>();
            midi_frame = args.NextInteger();
        } else if (kind == ATTACH_AUDIO_OUTPUTS) {
            outputs = args.Next<float*>();
            channels = args.NextInteger();
        } else if (kind == ATTACH_AUDIO_INPUT) {
            source = args.Next<AudioInSource>();
        } else if (kind == ATTACH_POINTER) {
            pointer = args.NextPointer();
        }
        return (accept_mask & (1 << kind)) != 0;
    }
    int Notify(const char* text) override {
        // A bound buffer table shows that the notification came after the buffers were handed out.
        events.push_back(std::string("notify ") + text + (GetHostModule()->buffer_table ? " bound" : " unbound"));
        return 7;
    }

    std::vector<Call> calls;
    std::vector<Call> idle_calls;
    std::vector<std::vector<uint32_t>> chunk_events;
    std::vector<std::pair<int, int>> changed;
    std::vector<std::string> events;
    std::vector<int> attaches;
    int resets = 0;
    int accept_mask = 0;
    int gate = 0;
    t_midi_input* midi = nullptr;
    // Starts at -1 so that a delivered frame 0 can be told from no delivery.
    intptr_t midi_frame = -1;
    float** outputs = nullptr;
    intptr_t channels = 0;
    void* pointer = nullptr;
    AudioInSource* source = nullptr;
    float output_value = 0.0f;
    bool switch_off_idle_in_idle = false;
    bool switch_off_idle_in_process = false;
    DirectSmoothParameter gain;
    DirectParameter level;

private:
    // A template because gain and level have different types; the wide range keeps the values used
    // by the tests inside the limits.
    template <class P>
    static void InitParam(P& p, int id, const char* name) {
        p.id = id;
        p.name = name;
        p.min = -1000.0f;
        p.max = 1000.0f;
    }
};

inline t_module* create_probe(const char* construction) noexcept {
    return create_standard_module<ProbeModule>(construction);
}

// The cast is unchecked, so the record must come from create_probe.
inline ProbeModule& Probe(t_module* m) { return *static_cast<ProbeModule*>(standard_module_of(m)); }

// A SimpleSynth whose graph the test gives; hooks are counted.
class TestSynth : public SimpleSynth {
public:
    explicit TestSynth(const char* name = nullptr) : SimpleSynth(name) {}
    // Released here, while this class's overrides and vectors still exist; from the base
    // destructor a virtual call would no longer reach them. Tests that call Release themselves
    // make it run twice.
    ~TestSynth() override { Release(); }

    bool CreateGraph() override {
        order.push_back("create");
        return graph ? graph(*this) : true;
    }
    void PreProcess(t_midi_input* in, float** out, int32_t frames) override {
        order.push_back("pre");
        SimpleSynth::PreProcess(in, out, frames);
    }
    void PostProcess(t_midi_input*, float**, int32_t) override { order.push_back("post"); }
    void ChunkPreProcess(t_midi_input*, float**, int32_t chunk) override { chunks.push_back(chunk); }
    void ReloadStructure() override {
        order.push_back("reload");
        SimpleSynth::ReloadStructure();
    }
    void ApplyMidiControllers(t_midi_input* in) override {
        order.push_back("controllers");
        SimpleSynth::ApplyMidiControllers(in);
    }

    // The order differs from Init's, which takes the rate before the MIDI input.
    bool Start(QvnGuiQueueWriter* writer = nullptr, QvnSynthQueue* queue = nullptr, t_midi_input* midi = nullptr,
               int32_t rate = 44100, CSyncInputPort* sync = nullptr) {
        return Init(0, 0, writer, queue, rate, midi, sync, 32, 1);
    }

    std::function<bool(TestSynth&)> graph;
    std::vector<std::string> order;
    std::vector<int32_t> chunks;
};

// The host buffers hold one frame each whatever `frames` is, so no module in the graph may write
// to them; the probe just keeps the pointer, which is no longer valid once this returns.
inline bool Block(Synth& synth, t_midi_input* midi, int32_t frames) {
    float left[1] = {};
    float right[1] = {};
    float* outputs[2] = {left, right};
    return synth.ProcessStereo(midi, outputs, frames, nullptr);
}

}  // namespace runtime_test
