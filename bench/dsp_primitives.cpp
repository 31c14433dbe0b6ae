// Per-sample cost of the shared DSP primitives: the baseline that module
// kernels built on them are compared against. Items are samples, so the
// reported time per item is the cost of one sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/bench_signals.h"
#include "modular/dsp/ramped_biquad.h"
#include "modular/dsp/segment_envelope.h"

namespace {

constexpr size_t kBlock = 512;

std::vector<float> noise_block() { return xj3bench::NoiseBlock(kBlock); }

// One low-pass section, coefficients gliding all the time (retuned every 64
// samples with a 30-sample ramp), as a modulated filter runs.
void BM_RampedBiquadModulated(benchmark::State& state) {
    t_ramped_biquad rb;
    ramped_biquad_init(rb, 30);
    t_biquad_history h;
    const std::vector<float> in = noise_block();
    std::vector<float> out(kBlock);
    float phase = 0.0f;
    for (auto _ : state) {
        for (size_t i = 0; i < kBlock; ++i) {
            if ((i & 63) == 0) {
                phase += 0.01f;
                ramped_biquad_set_lowpass(rb, 0.05f, std::sin(phase), 2.0f, 0.0f);
            }
            out[i] = ramped_biquad_tick(rb, h, in[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_RampedBiquadModulated);

// The same section with settled coefficients: the floor of the per-sample path.
void BM_RampedBiquadSettled(benchmark::State& state) {
    t_ramped_biquad rb;
    ramped_biquad_init(rb, 0);
    ramped_biquad_set_lowpass(rb, 0.05f, 0.0f, 2.0f, 0.0f);
    t_biquad_history h;
    const std::vector<float> in = noise_block();
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        for (size_t i = 0; i < kBlock; ++i) out[i] = ramped_biquad_tick(rb, h, in[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_RampedBiquadSettled);

// The DC blocker's one-pole high-pass at rest: a tick per sample (0) or the
// block run (1). Here, with the record on the stack, both reach the floor set
// by the recursion's latency (multiply, subtract, divide); inside a module
// the block run is what keeps the record's members out of the loop.
void BM_OnePoleHighPassSettled(benchmark::State& state) {
    t_ramped_biquad rb;
    ramped_biquad_init(rb, 441);
    ramped_biquad_set_one_pole_highpass(rb, ramped_biquad_w(5.0f, 44100.0f));
    ramped_biquad_snap(rb);
    t_biquad_history h;
    const std::vector<float> in = noise_block();
    std::vector<float> out(kBlock);
    const bool block = state.range(0) != 0;
    for (auto _ : state) {
        if (block) {
            ramped_biquad_run_first_order(rb, h, in.data(), out.data(), kBlock);
        } else {
            for (size_t i = 0; i < kBlock; ++i) out[i] = ramped_biquad_tick_first_order(rb, h, in[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_OnePoleHighPassSettled)->Arg(0)->Arg(1);

// The stereo high-pass at rest (`StereoHighpass1`): both sides' one-pole
// runs in the lanes of one vector, in blocks of 32 frames as at small host
// blocks.
void BM_StereoHighPassSettled(benchmark::State& state) {
    t_ramped_biquad rb[2];
    t_biquad_history h[2];
    for (t_ramped_biquad& r : rb) {
        ramped_biquad_init(r, 441);
        ramped_biquad_set_one_pole_highpass(r, ramped_biquad_w(5.0f, 44100.0f));
        ramped_biquad_snap(r);
    }
    const std::vector<float> left = noise_block();
    std::vector<float> right(left.rbegin(), left.rend());
    std::vector<float> out_l(kBlock), out_r(kBlock);
    constexpr uint32_t kFrames = 32;
    for (auto _ : state) {
        for (uint32_t at = 0; at + kFrames <= kBlock; at += kFrames) {
            const float* const in[2] = {left.data() + at, right.data() + at};
            float* const out[2] = {out_l.data() + at, out_r.data() + at};
            ramped_biquad_run_first_order_pair(rb, h, in, out, kFrames);
        }
        benchmark::DoNotOptimize(out_l.data());
        benchmark::DoNotOptimize(out_r.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_StereoHighPassSettled);

// Coefficient design alone (one call per item), which modulated owners pay every few samples.
void BM_RampedBiquadDesign(benchmark::State& state) {
    t_ramped_biquad rb;
    ramped_biquad_init(rb, 30);
    float octaves = 0.0f;
    for (auto _ : state) {
        octaves = octaves > 3.0f ? -3.0f : octaves + 0.001f;
        ramped_biquad_set_bandpass(rb, 0.05f, octaves, 4.0f, 0.0f);
        benchmark::DoNotOptimize(rb);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RampedBiquadDesign);

// An ADSR-shaped envelope looping through exponential and linear segments, one
// SetGate call per sample as owners make them.
void BM_SegmentEnvelope(benchmark::State& state) {
    SegmentEnvelope env;
    env.sample_rate = env.test_sample_rate = 48000.0f;
    env.retrigger = true;
    env.retrigger_time = 0.001f;
    env.AddSegment(1.0f, 0.002f, SegmentEnvelope::kExponentialCurve, false);
    env.AddSegment(0.6f, 0.005f, SegmentEnvelope::kExponentialCurve, false);
    env.AddSegment(0.6f, 0.003f, 0, true);
    env.AddSegment(0.0f, 0.004f, SegmentEnvelope::kExponentialCurve, false);
    env.SetLoop(0, 3);
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        for (size_t i = 0; i < kBlock; ++i) out[i] = env.SetGate(true, 0.0f, 0.0f, 1);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_SegmentEnvelope);

}  // namespace
