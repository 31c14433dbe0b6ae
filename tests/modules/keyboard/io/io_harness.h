#pragma once
// Runs one module record the way a synth does: a feeding record wired to all
// of its inputs, a sink wired to the outputs a test names, buffers bound from
// a pool, chunks processed and event lists advanced after each chunk. Output
// events are collected with their frame counted from the first chunk.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "modular/midi_event.h"
#include "modular/module.h"
#include "modular/param_message.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"

namespace iotest {

struct Ev {
    int64_t frame;
    int status;
    int data1;
    int data2;
    int extra = 0;
    bool operator==(const Ev&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Ev& e) {
    return os << "{" << e.frame << ", 0x" << std::hex << e.status << std::dec << ", " << e.data1 << ", " << e.data2
              << ", extra " << e.extra << "}";
}

// Keeps the parameter ids and values posted to the interface.
class PostLog : public QvnGuiQueueWriter {
public:
    void Push(param_message* m) override {
        ids.push_back(m->param_id);
        values.push_back(m->kind == PARAM_OLD_SCHOOL_INT ? static_cast<float>(m->value.as_int) : m->value.as_float);
        param_message_release(m);
    }
    bool Posted(int id) const {
        for (int i : ids)
            if (i == id) return true;
        return false;
    }
    std::vector<int> ids;
    std::vector<float> values;
};

class Graph {
public:
    // connected: the outputs wired to the sink (empty: every output).
    explicit Graph(t_module* module, std::vector<int> connected = {}) : dut(module) {
        root = container_new("44100 512 0 0 main_synth root");
        if (!dut) return;
        module_add_child(root, dut);
        source = Record("source", 0, dut->n_inputs);
        for (int i = 1; i <= dut->n_inputs; ++i) {
            if (dut->inputs[i - 1]->is_event) module_set_output_events(source, i);
            connect_ports(source, i, dut, i);
        }
        sink = Record("sink", dut->n_outputs, 0);
        if (connected.empty())
            for (int i = 1; i <= dut->n_outputs; ++i) connected.push_back(i);
        for (int i : connected) {
            if (dut->outputs[i - 1]->is_event) module_set_input_events(sink, i);
            connect_ports(dut, i, sink, i);
        }
        pool = buffer_pool_new(512);
        module_tree_bind_buffers(pool, root);
        dut->gui_writer = &posts;
        collected.resize(static_cast<size_t>(dut->n_outputs) + 1);
    }
    ~Graph() {
        module_free(root);
        buffer_pool_free(pool);
    }
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    float* In(int i) const { return module_output_buffer(source, i); }
    float* Out(int i) const { return module_output_buffer(dut, i); }

    // An input event at a frame of the coming chunk.
    void Send(uint32_t frame, int status, int data1, int data2 = 0, int input = 1) {
        module_output_events(source, input)
            ->Add(frame, static_cast<uint8_t>(status), static_cast<uint8_t>(data1), static_cast<uint8_t>(data2));
    }

    // One chunk: process, collect the output events before its end, advance.
    void Chunk(int32_t frames) {
        dut->process(dut, frames);
        for (int o = 1; o <= dut->n_outputs; ++o) {
            MidiEventList* list = module_output_events(dut, o);
            if (!list || !module_output_connected(dut, o)) continue;
            for (uint64_t i = 0; i < list->Count(); ++i) {
                const MidiEvent& e = list->GetConst(i);
                if (e.frame_offset >= static_cast<uint32_t>(frames)) break;
                collected[static_cast<size_t>(o)].push_back(
                    {now + e.frame_offset, e.status, e.data1, e.data2, e.extra});
            }
        }
        buffer_pool_advance_events(pool, frames);
        now += frames;
    }

    const std::vector<Ev>& Events(int output = 1) const { return collected[static_cast<size_t>(output)]; }
    void ClearEvents() {
        for (auto& c : collected) c.clear();
    }

    // A parameter message as the synth delivers it.
    int32_t Set(int id, float value, int kind = PARAM_INTERNAL) {
        param_message msg{};
        msg.kind = kind;
        msg.param_id = id;
        msg.module_id = dut->module_id;
        if (kind == PARAM_OLD_SCHOOL_INT) {
            msg.value.as_int = static_cast<int32_t>(value);
        } else {
            msg.value.as_float = value;
        }
        return dut->set_parameter(dut, &msg);
    }
    // get_parameter's value (integers as floats); `found` receives its answer.
    float Get(int id, bool* found = nullptr) {
        param_message msg{};
        const int32_t r = dut->get_parameter(dut, id, &msg);
        if (found) *found = r == 0;
        return msg.kind == PARAM_OLD_SCHOOL_INT ? static_cast<float>(msg.value.as_int) : msg.value.as_float;
    }

    t_module* root = nullptr;
    t_module* dut = nullptr;
    t_module* source = nullptr;
    t_module* sink = nullptr;
    t_buffer_pool* pool = nullptr;
    PostLog posts;
    int64_t now = 0;

private:
    t_module* Record(const char* name, int inputs, int outputs) {
        t_module* m = module_alloc(0);
        module_init(m, inputs, outputs);
        module_set_type_key(m, name);
        module_set_instance_name(m, name);
        module_add_child(root, m);
        return m;
    }

    std::vector<std::vector<Ev>> collected;
};

}  // namespace iotest
