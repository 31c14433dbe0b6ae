// Per-sample cost of the mallet models' noise ("mallet_noise_source") with a
// gate held: through its two-section filter (lowpass) and through the
// ten-band bank, as a record inside the shared test rig, blocks of 512.
// Items are samples.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/bench_signals.h"
#include "modules/electric_piano/mallet_helpers.h"
#include "modules/electric_piano/mallet_noise_source.h"
#include "tests/support/module_rig.h"

namespace {

constexpr int32_t kBlock = 512;
constexpr int kFilterType = 11;

void BM_MalletNoiseSource(benchmark::State& state) {
    xj3test::Rig rig(create_mallet_noise_source("44100 1024 m"), kBlock);
    rig.Object<qvn::electric_piano::MalletNoiseSource>().Seed(12345);
    rig.Set(kFilterType, static_cast<float>(state.range(0)));
    rig.Fill(1, 1.0f, kBlock);  // gate held
    rig.Fill(3, 0.5f, kBlock);
    for (auto _ : state) {
        rig.Run(kBlock);
        benchmark::DoNotOptimize(rig.Out(1)[kBlock - 1]);
    }
    xj3bench::CountSamples(state, kBlock);
}
BENCHMARK(BM_MalletNoiseSource)->Arg(1)->Arg(5);

}  // namespace
