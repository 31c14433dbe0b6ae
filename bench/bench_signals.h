#pragma once
// Test signals and counters the benchmark programs share.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xj3bench {

// A block of white noise in [-1, 1) from a fixed seed, the same every run.
inline std::vector<float> NoiseBlock(size_t n) {
    std::vector<float> in(n);
    uint32_t s = 1;
    for (float& x : in) {
        s = s * 1103515245u + 12345u;
        x = static_cast<float>((s >> 16) & 0x7FFF) / 16384.0f - 1.0f;
    }
    return in;
}

// Items per second for the usual reports, and the time of one sample
// ("per_sample", in seconds: 5.2n is 5.2 ns), for `block` samples an iteration.
inline void CountSamples(benchmark::State& state, size_t block) {
    const double samples = static_cast<double>(state.iterations()) * static_cast<double>(block);
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace xj3bench
