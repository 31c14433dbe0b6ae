// Per-sample cost of the two-body modal resonator the Qvn mallet strikes:
// one body alone and both coupled, for a string of 4 and of 71 modes, a
// 71-mode plate and a closed tube, with a held note, a force signal and a
// pitch modulation that moves A's modes every sample.
// Items are samples.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/bench_signals.h"
#include "modules/modal/dsp/two_body_resonator.h"

namespace {

using qvn::modal::TwoBodyResonator;
constexpr uint32_t kBlock = 512;

// Argument 0: the kind of both bodies (0 string .. 8 manual); 1: quality;
// 2: topology (310 A alone, 313 coupled).
void BM_TwoBodyResonator(benchmark::State& state) {
    auto r = std::make_unique<TwoBodyResonator>();
    r->Init(44100.0f);
    TwoBodyResonator::Values v;
    v.topology = static_cast<int>(state.range(2));
    for (int b = 0; b < 2; ++b) {
        v.kind[b] = (b ? TwoBodyResonator::kFirstKindB : TwoBodyResonator::kFirstKindA) + static_cast<int>(state.range(0));
        v.quality[b] = static_cast<int>(state.range(1));
        v.smoothed[b][TwoBodyResonator::sFrequencyMod] = 1.0;
        v.smoothed[b][TwoBodyResonator::sDecay] = 2.0;
        v.smoothed[b][TwoBodyResonator::sDecay0Damped] = 1.0;
        v.smoothed[b][TwoBodyResonator::sTone] = -1.0;
        for (int k = 0; k < 4; ++k) v.smoothed[b][TwoBodyResonator::sManual1 + k] = k + 1.0;
        v.excitation[b][TwoBodyResonator::eX] = 0.29;
        v.excitation[b][TwoBodyResonator::eError] = 0.01;
    }
    r->Take(v, true);
    const std::vector<float> damper(kBlock, 1.0f);
    std::vector<float> force = xj3bench::NoiseBlock(kBlock);
    for (float& x : force) x *= 0.01f;
    std::vector<float> modulation = xj3bench::NoiseBlock(kBlock);
    for (float& x : modulation) x *= 0.01f;
    const std::vector<float> zero(kBlock, 0.0f);
    std::vector<float> out(kBlock);
    const TwoBodyResonator::Inputs in{damper.data(), force.data(), {zero.data(), zero.data()}, modulation.data(),
                                      {zero.data(), zero.data()}};
    for (auto _ : state) {
        r->Process(in, out.data(), nullptr, kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    xj3bench::CountSamples(state, kBlock);
}
BENCHMARK(BM_TwoBodyResonator)
    ->Args({0, 0, 310})
    ->Args({0, 3, 310})
    ->Args({0, 3, 313})
    ->Args({5, 3, 313})
    ->Args({6, 0, 313});

}  // namespace
