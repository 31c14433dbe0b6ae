#pragma once
// Runs one module record inside a bound tree: a plain source record feeds
// every input (chosen inputs get an event wire) and a sink takes every
// output, so each port has a buffer of its own that the test writes and reads.
#include <cstdint>
#include <vector>

#include "modular/midi_event.h"
#include "modular/module.h"
#include "modular/param_message.h"
#include "modular/standard_module.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"

namespace xj3test {

constexpr int32_t kChunk = 512;

// Keeps every message a module posts to the interface.
class RecordingWriter : public QvnGuiQueueWriter {
public:
    void Push(param_message* message) override { messages.push_back(*message); }
    std::vector<param_message> messages;
};

struct Rig {
    // Takes ownership of `module` (a record from a factory; may be null).
    explicit Rig(t_module* module, int32_t frames = kChunk, std::vector<int> event_inputs = {}) : dut(module) {
        root = container_new("44100 1024 0 0 main_synth root");
        const int32_t n_in = dut ? dut->n_inputs : 0;
        const int32_t n_out = dut ? dut->n_outputs : 0;
        source = module_alloc(0);
        module_init(source, 0, n_in);
        sink = module_alloc(0);
        module_init(sink, n_out, 0);
        for (int i : event_inputs) module_set_output_events(source, i);
        module_add_child(root, source);
        if (dut) module_add_child(root, dut);
        module_add_child(root, sink);
        for (int32_t i = 1; i <= n_in; ++i) connect_ports(source, i, dut, i);
        for (int32_t i = 1; i <= n_out; ++i) connect_ports(dut, i, sink, i);
        pool = buffer_pool_new(frames);
        module_tree_bind_buffers(pool, root);
        for (int32_t i = 1; i <= n_in; ++i) Fill(i, 0.0f, frames);
        if (dut) dut->gui_writer = &writer;
    }
    ~Rig() {
        module_free(root);
        buffer_pool_free(pool);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    float* In(int i) const { return module_output_buffer(source, i); }
    float* Out(int i = 1) const { return module_output_buffer(dut, i); }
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
    t_module* root;
    t_module* source;
    t_module* sink;
    t_buffer_pool* pool;
    RecordingWriter writer;
};

}  // namespace xj3test
