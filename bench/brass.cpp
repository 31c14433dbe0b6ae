// Per-sample cost of the brass model's sample loop while a note sounds:
// the lip filter, the flow solution, four bore sums and the pitch tracker
// (argument 1: during the note-change cross-fade, which doubles the bore sums
// and the lip filter).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_signals.h"
#include "modular/module.h"
#include "modules/wave_guide/brass.h"
#include "modules/wave_guide/dsp/brass.h"

namespace {

constexpr int32_t kBlock = 512;

void BM_BrassNote(benchmark::State& state) {
    t_module* m = create_brass("44100 1024 horn");
    qvn::wave_guide::BrassModel& b = *qvn::wave_guide::BrassModelOf(m);
    b.listener = nullptr;  // the meters are posted by the record, not measured here
    const std::vector<float> zero(kBlock, 0.0f), level(kBlock, 0.8f);
    std::vector<float> gate(kBlock, 1.0f), out(kBlock), fundamental(kBlock);
    gate[0] = 0.0f;
    b.Process(zero.data(), level.data(), gate.data(), zero.data(), zero.data(), zero.data(), zero.data(), out.data(),
              fundamental.data(), kBlock);
    gate[0] = 1.0f;
    const bool fading = state.range(0) != 0;
    for (auto _ : state) {
        if (fading) b.fade_A = b.fade_Cl = 0.0;
        b.Process(zero.data(), level.data(), gate.data(), zero.data(), zero.data(), zero.data(), zero.data(),
                  out.data(), fundamental.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    xj3bench::CountSamples(state, kBlock);
    module_free(m);
}
BENCHMARK(BM_BrassNote)->Arg(0)->Arg(1);

}  // namespace
