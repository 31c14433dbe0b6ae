// Per-sample cost of the metering kernels that sit on the instrument's
// output: the level meter's ballistics, the mini VU meter's, the waveform's
// min/max reduction and the recorder's copy into its ring while a take runs;
// and of the "object" effect's block graph run through its wrapper.
// Items are samples (frames for the two-channel ones).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_signals.h"
#include "modular/dsp/stereo_level_meter.h"
#include "modules/metering/dsp/level_ballistics.h"
#include "modules/metering/dsp/min_max_reducer.h"
#include "modules/metering/dsp/mini_vu_ballistics.h"
#include "modules/metering/dsp/recording_capture.h"
#include "modules/metering/nano_dsp/nano_object.h"
#include "modules/metering/nano_dsp/vurazov_synth_wrapper.h"

namespace {

using namespace qvn::metering;

constexpr int32_t kBlock = 512;

void CountSamples(benchmark::State& state) { xj3bench::CountSamples(state, kBlock); }

void BM_LevelBallistics(benchmark::State& state) {
    LevelBallistics meter;
    meter.Init(44100);
    meter.SetIntegrationTime(3.0f);
    const std::vector<float> x = xj3bench::NoiseBlock(kBlock);
    int updates = 0;
    for (auto _ : state) {
        meter.Process(x.data(), kBlock, [&](const LevelBallistics::Reading&) { ++updates; });
        benchmark::DoNotOptimize(updates);
    }
    CountSamples(state);
}
BENCHMARK(BM_LevelBallistics);

void BM_MiniVuBallistics(benchmark::State& state) {
    MiniVuBallistics meter;
    meter.Init(44100);
    const std::vector<float> left = xj3bench::NoiseBlock(kBlock), right = xj3bench::NoiseBlock(kBlock);
    for (auto _ : state) {
        meter.Process(0, left.data(), kBlock);
        meter.Process(1, right.data(), kBlock);
        benchmark::DoNotOptimize(meter.rms(0));
    }
    CountSamples(state);
}
BENCHMARK(BM_MiniVuBallistics);

// The controller's level meter on a stereo block: the sides one after the
// other (0) or both at once (1).
void BM_StereoLevelMeter(benchmark::State& state) {
    StereoLevelMeter meter;
    meter.Init(44100.0f);
    const std::vector<float> left = xj3bench::NoiseBlock(kBlock), right = xj3bench::NoiseBlock(kBlock);
    const bool pair = state.range(0) != 0;
    for (auto _ : state) {
        if (pair) {
            meter.ProcessBoth(left.data(), right.data(), kBlock);
        } else {
            meter.Process(0, left.data(), kBlock);
            meter.Process(1, right.data(), kBlock);
        }
        benchmark::DoNotOptimize(meter.level[1]);
    }
    CountSamples(state);
}
BENCHMARK(BM_StereoLevelMeter)->Arg(0)->Arg(1);

void BM_MinMaxReducer(benchmark::State& state) {
    MinMaxReducer reducer;
    reducer.SetBlockLength(2205);
    std::vector<float> pairs(400, 0.0f);
    const std::vector<float> x = xj3bench::NoiseBlock(kBlock);
    for (auto _ : state) {
        reducer.Process(pairs.data(), static_cast<int32_t>(pairs.size()), x.data(), kBlock);
        benchmark::ClobberMemory();
    }
    CountSamples(state);
}
BENCHMARK(BM_MinMaxReducer);

// The audio thread's share of a recording; the writer thread empties the
// ring alongside, as in a real take. 300 blocks stay within the ring's four
// seconds even if the writer never ran, so every block is really copied.
void BM_RecordingPush(benchmark::State& state) {
    RecordingCapture capture;
    if (!capture.Start(44100)) {
        state.SkipWithError("no memory for a recording");
        return;
    }
    const std::vector<float> left = xj3bench::NoiseBlock(kBlock), right = xj3bench::NoiseBlock(kBlock);
    for (auto _ : state) capture.Push(left.data(), right.data(), kBlock);
    capture.Stop();
    CountSamples(state);
}
BENCHMARK(BM_RecordingPush)->Iterations(300);

// Stereo noise through the whole object graph (resonators awake, 64 modes),
// in millisecond sub-blocks. Items are frames.
void BM_ObjectGraph(benchmark::State& state) {
    VuraZOVSynthWrapper<NanoObject> wrapper;
    if (!wrapper.Initialize(44100.0f)) {
        state.SkipWithError("no memory for the graph");
        return;
    }
    wrapper.SetParameter(NanoObject::kVaskelDecay, 2.0f);
    std::vector<float> left = xj3bench::NoiseBlock(kBlock), right = xj3bench::NoiseBlock(kBlock);
    std::vector<float> out_left(kBlock), out_right(kBlock);
    float* inputs[2] = {left.data(), right.data()};
    float* outputs[2] = {out_left.data(), out_right.data()};
    for (auto _ : state) {
        wrapper.Run(inputs, outputs, kBlock, 2, nullptr);
        benchmark::DoNotOptimize(out_left.data());
    }
    CountSamples(state);
}
BENCHMARK(BM_ObjectGraph);

}  // namespace
