// Per-module dispatch overhead of the synth graph: 200 modules that do
// nothing, run over 512-frame blocks. Items are module calls, so the time per
// item is what the runtime adds to every module of every chunk (the walk of
// the flattened list, the flag tests and the call through the record, plus
// the adapter's forwarding for class-based modules).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "modular/simple_synth.h"
#include "modular/standard_module.h"
#include "modular/time_saver.h"

namespace {

constexpr int kModules = 200;
constexpr int32_t kBlock = 512;

class EmptyModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "empty";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    void Process(uint32_t frames) override { benchmark::DoNotOptimize(frames); }
};

t_module* create_empty(const char* construction) noexcept { return create_standard_module<EmptyModule>(construction); }

void EmptyRecordProcess(t_module* m, int32_t frames) { benchmark::DoNotOptimize(m->n_inputs + frames); }

t_module* create_empty_record(const char* construction) noexcept {
    char name[64] = "";
    float rate = 0.0f;
    int block = 0;
    if (std::sscanf(construction, "%f %d %63s", &rate, &block, name) != 3) return nullptr;
    t_module* m = module_alloc(0);
    if (!m) return nullptr;
    module_init(m, 1, 1);
    m->process = EmptyRecordProcess;
    module_set_type_key(m, "empty_record");
    module_set_instance_name(m, name);
    return m;
}

enum class Graph { kClasses, kRecords, kSleeping };

class ChainSynth : public SimpleSynth {
public:
    explicit ChainSynth(Graph graph) : SimpleSynth("bench"), graph_(graph) {}
    ~ChainSynth() override { Release(); }
    bool CreateGraph() override {
        if (graph_ == Graph::kSleeping) BeginTimeSaver();
        t_module* previous = nullptr;
        for (int i = 0; i < kModules; ++i) {
            const t_module_factory factory = graph_ == Graph::kRecords ? create_empty_record : create_empty;
            const std::string name = "m" + std::to_string(i);
            t_module* m = AddModule(name.c_str(), factory, true, nullptr);
            if (!m) return false;
            if (previous) ConnectModules(previous, 1, m, 1, true);
            previous = m;
        }
        return true;
    }

private:
    Graph graph_;
};

void RunGraph(benchmark::State& state, Graph graph) {
    ChainSynth synth(graph);
    if (!synth.Init(0, 0, nullptr, nullptr, 44100, nullptr, nullptr, 32, 1)) {
        state.SkipWithError("the graph could not be built");
        return;
    }
    float left[kBlock] = {};
    float right[kBlock] = {};
    float* outputs[2] = {left, right};
    for (auto _ : state) synth.ProcessStereo(nullptr, outputs, kBlock, nullptr);
    state.SetItemsProcessed(state.iterations() * kModules);
}

// Class-based modules: record call, forwarding, segment driver, virtual Process.
void BM_DispatchStandardModules(benchmark::State& state) { RunGraph(state, Graph::kClasses); }
BENCHMARK(BM_DispatchStandardModules);

// Plain records: the runtime's own share.
void BM_DispatchRecords(benchmark::State& state) { RunGraph(state, Graph::kRecords); }
BENCHMARK(BM_DispatchRecords);

// Every module in a sleeping time-saver group: one flag test each.
void BM_DispatchSleeping(benchmark::State& state) { RunGraph(state, Graph::kSleeping); }
BENCHMARK(BM_DispatchSleeping);

}  // namespace
