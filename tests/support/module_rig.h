#pragma once
// Runs one module record inside a bound tree, the way a synth runs it: a
// plain source record feeds every input (event inputs, and any chosen ones,
// get an event wire) and a sink takes every output (or the chosen ones), so
// each port has a buffer of its own that the test writes and reads.
//
// Two ways to drive it: Run() processes one chunk with the inputs as the test
// left them; Play() runs any length in chunks the way the synth does, with
// input events scheduled at absolute frames (Send/SendAt), inputs filled from
// functions of the absolute frame, output signals recorded and output events
// captured with their absolute frames.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <vector>

#include "modular/midi_event.h"
#include "modular/module.h"
#include "modular/param_message.h"
#include "modular/standard_module.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"

namespace xj3test {

constexpr int32_t kChunk = 512;

// Keeps every message a module posts to the interface (and owns them).
class RecordingWriter : public QvnGuiQueueWriter {
public:
    ~RecordingWriter() override {
        for (param_message& m : messages) param_message_release(&m);
    }
    void Push(param_message* message) override { messages.push_back(*message); }
    bool Posted(int id) const {
        return std::any_of(messages.begin(), messages.end(), [id](const param_message& m) { return m.param_id == id; });
    }
    // The value of the k-th message (integers as floats).
    float Value(size_t k) const {
        const param_message& m = messages[k];
        return m.kind == PARAM_OLD_SCHOOL_INT ? static_cast<float>(m.value.as_int) : m.value.as_float;
    }
    std::vector<param_message> messages;
};

// An event a module put out, at its frame counted from the rig's start.
struct OutEvent {
    int64_t frame;
    int status;
    int data1;
    int data2;
    int extra = 0;
    bool operator==(const OutEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const OutEvent& e) {
    return os << "{" << e.frame << ", 0x" << std::hex << e.status << std::dec << ", " << e.data1 << ", " << e.data2
              << ", extra " << e.extra << "}";
}

struct Rig {
    // Takes ownership of `module` (a record from a factory; may be null).
    // `frames`: the buffer size (the longest chunk); `event_inputs`: inputs
    // given an event wire besides the module's own event inputs;
    // `connected`: the outputs wired to the sink (empty: every output).
    explicit Rig(t_module* module, int32_t frames = kChunk, std::vector<int> event_inputs = {},
                 std::vector<int> connected = {})
        : dut(module), chunk(frames) {
        root = container_new("44100 1024 0 0 main_synth root");
        const int32_t n_in = dut ? dut->n_inputs : 0;
        const int32_t n_out = dut ? dut->n_outputs : 0;
        source = module_alloc(0);
        module_init(source, 0, n_in);
        sink = module_alloc(0);
        module_init(sink, n_out, 0);
        for (int i : event_inputs) module_set_output_events(source, i);
        for (int32_t i = 1; i <= n_in; ++i)
            if (dut->inputs[i - 1]->is_event) module_set_output_events(source, i);
        module_add_child(root, source);
        if (dut) module_add_child(root, dut);
        module_add_child(root, sink);
        for (int32_t i = 1; i <= n_in; ++i) connect_ports(source, i, dut, i);
        if (connected.empty())
            for (int32_t i = 1; i <= n_out; ++i) connected.push_back(i);
        for (int i : connected) {
            if (dut->outputs[i - 1]->is_event) module_set_input_events(sink, i);
            connect_ports(dut, i, sink, i);
        }
        pool = buffer_pool_new(frames);
        module_tree_bind_buffers(pool, root);
        for (int32_t i = 1; i <= n_in; ++i) Fill(i, 0.0f, frames);
        if (dut) dut->gui_writer = &writer;
        input_fn.resize(static_cast<size_t>(n_in) + 1);
        played.resize(static_cast<size_t>(n_out) + 1);
        heard.resize(static_cast<size_t>(n_out) + 1);
    }
    ~Rig() {
        module_free(root);
        buffer_pool_free(pool);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    float* In(int i) const { return module_output_buffer(source, i); }
    float* Out(int i = 1) const { return module_output_buffer(dut, i); }
    // The same buffers as ranges of the buffer size.
    std::span<float> InFrames(int i) const { return {In(i), static_cast<size_t>(chunk)}; }
    std::span<float> OutFrames(int i = 1) const { return {Out(i), static_cast<size_t>(chunk)}; }
    MidiEventList* Events(int i) const { return module_output_events(source, i); }
    // Inputs the module does not have are skipped.
    void Fill(int input, float value, int32_t frames = kChunk) const {
        float* in = In(input);
        if (!in) return;
        for (int32_t j = 0; j < frames; ++j) in[j] = value;
    }
    void Run(int32_t frames = kChunk) const { dut->process(dut, frames); }
    void Idle(int32_t frames = kChunk) const { dut->idle_process(dut, frames); }
    // A parameter message in the parameter's own unit, as the graph sends it.
    void Set(int id, float value) const {
        param_message m{};
        m.kind = PARAM_INTERNAL;
        m.param_id = id;
        m.value.as_float = value;
        module_dispatch_message(dut, &m);
    }
    // A message handed to the module's own set_parameter, as the synth
    // delivers it; its answer.
    int32_t Deliver(int id, float value, int kind = PARAM_INTERNAL) const {
        if (kind == PARAM_OLD_SCHOOL_INT) return DeliverInt(id, static_cast<int32_t>(value));
        param_message m{};
        m.kind = kind;
        m.param_id = id;
        m.module_id = dut->module_id;
        m.value.as_float = value;
        return dut->set_parameter(dut, &m);
    }
    // An integer message (PARAM_OLD_SCHOOL_INT), as the interface's knobs and
    // switches send it; its answer.
    int32_t DeliverInt(int id, int32_t value) const {
        param_message m{};
        m.kind = PARAM_OLD_SCHOOL_INT;
        m.param_id = id;
        m.module_id = dut->module_id;
        m.value.as_int = value;
        return dut->set_parameter(dut, &m);
    }
    // get_parameter's value (integers as floats); `found` receives its answer.
    float Get(int id, bool* found = nullptr) const {
        param_message m{};
        const int32_t r = dut->get_parameter(dut, id, &m);
        if (found) *found = r == 0;
        return m.kind == PARAM_OLD_SCHOOL_INT ? static_cast<float>(m.value.as_int) : m.value.as_float;
    }

    // An input event `offset` frames after the current position, or at an
    // absolute frame; Play() and Chunk() deliver it in its chunk.
    void Send(int64_t offset, int status, int data1, int data2 = 0, int input = 1, float value = 0.0f) {
        SendAt(now + offset, status, data1, data2, input, value);
    }
    void SendAt(int64_t frame, int status, int data1, int data2 = 0, int input = 1, float value = 0.0f) {
        pending.push_back({frame, input,
                           MidiEvent{0, static_cast<uint8_t>(status), static_cast<uint8_t>(data1),
                                     static_cast<uint8_t>(data2), 0, value}});
    }

    // One chunk as the synth runs it: inputs with a function are filled, the
    // events due in it delivered, the module processed (or idled), output
    // signals recorded, output events captured, event lists advanced.
    void Chunk(int32_t frames, bool idle = false) {
        const int32_t n_in = dut->n_inputs;
        for (int32_t i = 1; i <= n_in; ++i) {
            float* in = In(i);
            if (input_fn[i] && in)
                for (int32_t k = 0; k < frames; ++k) in[k] = input_fn[i](now + k);
        }
        for (const Pending& p : pending) {
            MidiEventList* list = Events(p.input);
            if (!list || p.frame < now || p.frame >= now + frames) continue;
            MidiEvent e = p.event;
            e.frame_offset = static_cast<uint32_t>(p.frame - now);
            list->AddEvent(e);
        }
        if (idle) {
            Idle(frames);
        } else {
            Run(frames);
        }
        for (int o = 1; o <= dut->n_outputs; ++o) {
            if (const float* out = Out(o)) played[o].insert(played[o].end(), out, out + frames);
            MidiEventList* list = module_output_events(dut, o);
            if (!list || !module_output_connected(dut, o)) continue;
            for (uint64_t k = 0; k < list->Count(); ++k) {
                const MidiEvent& e = list->GetConst(k);
                if (e.frame_offset >= static_cast<uint32_t>(frames)) break;
                heard[o].push_back({now + e.frame_offset, e.status, e.data1, e.data2, e.extra});
            }
        }
        buffer_pool_advance_events(pool, frames);
        now += frames;
    }
    // `frames` more frames in chunks of at most the buffer size.
    void Play(int64_t frames, bool idle = false) {
        for (const int64_t until = now + frames; now < until;)
            Chunk(static_cast<int32_t>(std::min<int64_t>(chunk, until - now)), idle);
    }
    // What Play() and Chunk() recorded of output o, from the rig's start.
    const std::vector<float>& Played(int o = 1) const { return played[static_cast<size_t>(o)]; }
    const std::vector<OutEvent>& Heard(int o = 1) const { return heard[static_cast<size_t>(o)]; }
    void ClearHeard() {
        for (auto& h : heard) h.clear();
    }
    template <class T>
    T& Object() const {
        return *static_cast<T*>(standard_module_of(dut));
    }
    // Runs `blocks` chunks with the inputs as they are; output 1 appended.
    std::vector<float> Render(int blocks, int32_t frames = kChunk) const {
        std::vector<float> out;
        for (int b = 0; b < blocks; ++b) {
            Run(frames);
            out.insert(out.end(), Out(), Out() + frames);
        }
        return out;
    }

    t_module* dut;
    int32_t chunk;
    t_module* root;
    t_module* source;
    t_module* sink;
    t_buffer_pool* pool;
    RecordingWriter writer;
    int64_t now = 0;                                       // frames played so far
    std::vector<std::function<float(int64_t)>> input_fn;  // per input, from 1: its signal at a frame

private:
    struct Pending {
        int64_t frame;
        int input;
        MidiEvent event;
    };
    std::vector<Pending> pending;
    std::vector<std::vector<float>> played;
    std::vector<std::vector<OutEvent>> heard;
};

}  // namespace xj3test
