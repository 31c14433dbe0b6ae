#pragma once
// Runs one extra module inside a bound tree: a plain source record feeds
// every input (MIDI inputs get an event wire) and a sink takes every output,
// so each port has a buffer of its own.
#include <memory>
#include <string>
#include <vector>

#include "modular/midi_event.h"
#include "modular/module.h"
#include "modular/param_message.h"
#include "modular/standard_module.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"

namespace extra_test {

class RecordingWriter : public QvnGuiQueueWriter {
public:
    void Push(param_message* message) override { messages.push_back(*message); }
    std::vector<param_message> messages;
};

struct Rig {
    // Takes ownership of `module` (a record from an extra factory).
    explicit Rig(t_module* module, int32_t frames = 512, std::vector<int> event_inputs = {}) : dut(module) {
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
        if (dut) dut->gui_writer = &writer;
    }
    ~Rig() {
        module_free(root);
        buffer_pool_free(pool);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    float* In(int i) const { return module_output_buffer(source, i); }
    float* Out(int i) const { return module_output_buffer(dut, i); }
    MidiEventList* Events(int i) const { return module_output_events(source, i); }
    void Fill(int input, float value, int32_t frames) const {
        for (int32_t j = 0; j < frames; ++j) In(input)[j] = value;
    }
    void Run(int32_t frames) const { dut->process(dut, frames); }
    void Idle(int32_t frames) const { dut->idle_process(dut, frames); }
    // A parameter message in the parameter's own unit.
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

    t_module* dut;
    t_module* root;
    t_module* source;
    t_module* sink;
    t_buffer_pool* pool;
    RecordingWriter writer;
};

}  // namespace extra_test
