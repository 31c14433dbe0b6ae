// Per-sample cost of the effect kernels the instrument runs after its
// voices: the tremolo (free and clock-locked, triangle and square), the
// phaser (internal sweep), the distortion (eight-times oversampled) and the
// waveshapers over each of their oversamplers.
// Items are samples, so the time per item is the cost of one stereo (tremolo)
// or mono sample.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_signals.h"
#include "modules/effects/dsp/distortion.h"
#include "modules/effects/dsp/phaser.h"
#include "modules/effects/dsp/tremolo.h"
#include "modules/effects/waveshaper.h"

namespace {

using namespace qvn::effects;

constexpr int32_t kBlock = 512;

std::vector<float> NoiseBlock() { return xj3bench::NoiseBlock(kBlock); }
void CountSamples(benchmark::State& state) { xj3bench::CountSamples(state, kBlock); }

// Argument 0: the wave mix (0 triangle, 1 square); argument 1: 1 when the
// clock follows pulses on its input.
void BM_Tremolo(benchmark::State& state) {
    Tremolo t;
    t.Init(44100.0f, Tremolo::Wave::kCentred, 1.0f);
    t.SetMix(static_cast<float>(state.range(0)));
    t.SetStereo(true);
    const bool clocked = state.range(1) != 0;
    std::vector<float> pulses(kBlock, 0.0f);
    for (int32_t i = 0; i < kBlock; i += 92) pulses[static_cast<size_t>(i)] = 1.0f;  // 240 per beat at 120 bpm
    if (clocked) t.SetSync(14);
    const std::vector<float> left = NoiseBlock(), right = NoiseBlock();
    std::vector<float> out_left(kBlock), out_right(kBlock);
    for (auto _ : state) {
        t.Process(clocked ? pulses.data() : nullptr, nullptr, left.data(), right.data(), out_left.data(),
                  out_right.data(), kBlock);
        benchmark::DoNotOptimize(out_left.data());
        benchmark::DoNotOptimize(out_right.data());
        benchmark::ClobberMemory();
    }
    CountSamples(state);
}
BENCHMARK(BM_Tremolo)->Args({0, 0})->Args({1, 0})->Args({0, 1});

// The internal triangle sweeping two octaves with feedback.
void BM_Phaser(benchmark::State& state) {
    Phaser p;
    p.Init(44100.0f, 1000.0f);
    p.SetExternalModulation(false);
    p.SetSpeed(120.0f);
    t_smooth_var modulation{2.0f, 2.0f, 0.0f, 0, 100}, feedback{0.5f, 0.5f, 0.0f, 0, 100},
        depth{0.5f, 0.5f, 0.0f, 0, 100}, offsets[3] = {};
    const PhaserControls controls{&modulation, &offsets[0], &feedback, &offsets[1], &depth, &offsets[2]};
    const std::vector<float> in = NoiseBlock();
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        p.Process(nullptr, nullptr, in.data(), nullptr, out.data(), kBlock, controls);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    CountSamples(state);
}
BENCHMARK(BM_Phaser);

void BM_Distortion(benchmark::State& state) {
    Distortion d;
    d.Init(44100.0f);
    d.SetVoicing(static_cast<int32_t>(state.range(0)));
    d.SetTone(1.12507f);
    d.SetDrive(11.0f);
    d.SetLevel(0.7f);
    const std::vector<float> in = NoiseBlock();
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        d.Process(in.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    CountSamples(state);
}
BENCHMARK(BM_Distortion)->Arg(0)->Arg(3);

// One waveshaper of each oversampler over a loud signal (the curves cost
// little; the interpolation and decimation dominate).
template <class Shaper>
void BM_Waveshaper(benchmark::State& state) {
    Shaper shaper(-0.15f, 0.15f, -1.0f, 1.0f);
    std::vector<float> in = NoiseBlock();
    for (float& x : in) x *= 4.0f;
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        shaper.Process(in.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    CountSamples(state);
}
BENCHMARK(BM_Waveshaper<Asym1Waveshaper<Oversampler1x, 1>>);
BENCHMARK(BM_Waveshaper<Asym1Waveshaper<Oversampler4x, 4>>);
BENCHMARK(BM_Waveshaper<Asym1Waveshaper<BetterOversampler4x, 4>>);
BENCHMARK(BM_Waveshaper<Asym1Waveshaper<VantrelOversampler4x, 4>>);

}  // namespace
