// What a module with many parameters costs to make and to load: the
// modulation matrix of n × n gains (a script chooses how many), made from its
// construction words and freed, and a state text that sets every gain read
// into it, as the synth reads a module's block (values posted to the
// interface queue afterwards). Both must grow with n × n, not with its
// square. Also the heap a matrix takes per gain, and one block of
// the matrix with every gain set: the cost the audio thread pays per block
// for its size. And what a message to an ordinary module costs the audio
// thread.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modular/gui_queue.h"
#include "modular/module.h"
#include "modules/modulation/direct_modulation_matrix_module.h"
#include "modules/modulation/direct_sync_lfo.h"
#include "tests/support/module_rig.h"

namespace {

using qvn::modulation::create_direct_modulation_matrix_module;

std::string Words(int64_t n) {
    const std::string count = std::to_string(n);
    return "44100 1024 " + count + " " + count + " matrix";
}

// The heap one matrix takes, per gain ("bytes_per_gain").
double HeapBytesPerGain(const std::string& words, int64_t gains) {
    const struct mallinfo2 before = mallinfo2();
    t_module* m = create_direct_modulation_matrix_module(words.c_str());
    const struct mallinfo2 after = mallinfo2();
    module_free(m);
    const double bytes = static_cast<double>(after.uordblks + after.hblkhd) - static_cast<double>(before.uordblks + before.hblkhd);
    return bytes / static_cast<double>(gains);
}

void BM_MakeMatrix(benchmark::State& state) {
    const std::string words = Words(state.range(0));
    state.counters["bytes_per_gain"] = HeapBytesPerGain(words, state.range(0) * state.range(0));
    for (auto _ : state) {
        t_module* m = create_direct_modulation_matrix_module(words.c_str());
        benchmark::DoNotOptimize(m);
        module_free(m);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}
BENCHMARK(BM_MakeMatrix)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);

// The body of the module's state block, every gain set (to a value other
// than its start, so each one is applied).
std::string StateSettingEveryGain(int64_t n) {
    std::ostringstream text;
    for (int64_t s = 1; s <= n; ++s)
        for (int64_t d = 1; d <= n; ++d) text << "  mod_" << s << "_to_" << d << ' ' << (s * n + d) % 7 * 0.125 << '\n';
    text << "}\n";
    return text.str();
}

void BM_LoadMatrixState(benchmark::State& state) {
    t_module* m = create_direct_modulation_matrix_module(Words(state.range(0)).c_str());
    auto writer = std::make_unique<BufferedGuiQueueWriter>();
    m->saved = 1;
    m->gui_writer = writer.get();
    const std::string text = StateSettingEveryGain(state.range(0));
    for (auto _ : state) {
        writer->Clear();
        std::istringstream in(text);
        m->load_state(m, in);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
    module_free(m);
}
BENCHMARK(BM_LoadMatrixState)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_MatrixBlock(benchmark::State& state) {
    constexpr int32_t kBlock = 512;
    t_module* m = create_direct_modulation_matrix_module(Words(state.range(0)).c_str());
    const std::string text = StateSettingEveryGain(state.range(0));
    std::istringstream in(text);
    m->load_state(m, in);
    xj3test::Rig rig(m, kBlock);
    for (int input = 1; input <= m->n_inputs; ++input) rig.Fill(input, 0.5f, kBlock);
    for (auto _ : state) {
        rig.Run(kBlock);
        benchmark::DoNotOptimize(rig.Out(1)[kBlock - 1]);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}
BENCHMARK(BM_MatrixBlock)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);

// The audio thread's side for an ordinary module: a message to each of the
// parameters of a direct sync LFO in turn (the values alternate, so each
// one is applied). Items are messages.
void BM_MessageToOrdinaryModule(benchmark::State& state) {
    t_module* m = qvn::modulation::create_direct_sync_lfo("44100 1024 lfo");
    std::vector<int32_t> ids;
    for (const t_param_link* l = m->params->first; l; l = l->next) ids.push_back(l->param->GetId());
    float value = 0.0f;
    for (auto _ : state) {
        value = value == 0.0f ? 1.0f : 0.0f;
        for (int32_t id : ids) {
            param_message msg{};
            msg.kind = PARAM_INTERNAL;
            msg.param_id = id;
            msg.value.as_float = value;
            module_dispatch_message(m, &msg);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
    state.counters["parameters"] = static_cast<double>(ids.size());
    module_free(m);
}
BENCHMARK(BM_MessageToOrdinaryModule);

}  // namespace
