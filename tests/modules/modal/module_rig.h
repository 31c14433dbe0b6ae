#pragma once
// Runs one module record inside a bound tree: a plain source record feeds
// every input and a sink takes every output, so each port has a buffer of
// its own that the test writes and reads.
#include <cmath>
#include <cstdint>
#include <vector>

#include "modular/module.h"
#include "modular/param_message.h"
#include "modular/standard_module.h"
#include "modular/wires.h"

namespace modal_test {

constexpr int32_t kChunk = 512;

struct Rig {
    explicit Rig(t_module* module) : dut(module) {
        root = container_new("44100 1024 0 0 main_synth root");
        const int32_t n_in = dut ? dut->n_inputs : 0;
        const int32_t n_out = dut ? dut->n_outputs : 0;
        source = module_alloc(0);
        module_init(source, 0, n_in);
        sink = module_alloc(0);
        module_init(sink, n_out, 0);
        module_add_child(root, source);
        if (dut) module_add_child(root, dut);
        module_add_child(root, sink);
        for (int32_t i = 1; i <= n_in; ++i) connect_ports(source, i, dut, i);
        for (int32_t i = 1; i <= n_out; ++i) connect_ports(dut, i, sink, i);
        pool = buffer_pool_new(kChunk);
        module_tree_bind_buffers(pool, root);
        for (int32_t i = 1; i <= n_in; ++i) Fill(i, 0.0f);
    }
    ~Rig() {
        module_free(root);
        buffer_pool_free(pool);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    float* In(int i) const { return module_output_buffer(source, i); }
    const float* Out(int i = 1) const { return module_output_buffer(dut, i); }
    // Inputs the module does not have are skipped.
    void Fill(int input, float value) const {
        float* in = In(input);
        if (!in) return;
        for (int32_t j = 0; j < kChunk; ++j) in[j] = value;
    }
    void Run(int32_t frames = kChunk) const { dut->process(dut, frames); }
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
};

inline double Rms(const std::vector<float>& x, size_t from, size_t count) {
    double sum = 0.0;
    for (size_t i = from; i < from + count && i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(count));
}

// Frequency from the rising zero crossings in [from, from + count).
inline double CrossingFrequency(const std::vector<float>& x, size_t from, size_t count, double rate) {
    size_t first = 0;
    size_t last = 0;
    int crossings = 0;
    for (size_t i = from + 1; i < from + count && i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return rate * (crossings - 1) / static_cast<double>(last - first);
}

}  // namespace modal_test
