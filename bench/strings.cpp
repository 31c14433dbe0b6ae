// Per-sample cost of the plucked strings: each edition of the guitar string
// ("guitar_string", "guitar_string_mx1", "electric_guitar_string") ringing
// after a pluck, palm mute lifted, as a record inside the shared test rig,
// blocks of 512. Items are samples.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/bench_signals.h"
#include "modules/strings/electric_guitar_string.h"
#include "modules/strings/guitar_string.h"
#include "tests/support/module_rig.h"

namespace {

constexpr int32_t kBlock = 512;

void BM_GuitarString(benchmark::State& state) {
    const int edition = static_cast<int>(state.range(0));
    t_module* m = edition == 0   ? create_guitar_string("44100 1024 0 gs")
                  : edition == 1 ? create_guitar_string_mx1("44100 1024 0 mx")
                                 : create_electric_guitar_string("44100 1024 0 eg");
    xj3test::Rig rig(m, kBlock);
    rig.Fill(1, 1.0f, kBlock);  // palm mute lifted
    rig.Fill(2, 1.0f, kBlock);  // finger down
    rig.Fill(7, 0.5f, kBlock);  // neutral velocity
    rig.Fill(3, 1.0f, 100);     // the pluck
    rig.Run(kBlock);
    rig.Fill(3, 0.0f, kBlock);
    for (auto _ : state) {
        rig.Run(kBlock);
        benchmark::DoNotOptimize(rig.Out(1)[kBlock - 1]);
    }
    xj3bench::CountSamples(state, kBlock);
}
BENCHMARK(BM_GuitarString)->DenseRange(0, 2);

}  // namespace
