// Per-sample cost of the modal resonator kernels behind "multi_mode" (the
// struck objects), "bowed_multi_mode" (the bowed objects) and "fork", with
// the gate held and the pitch gliding, so the coefficients are designed
// every 21 samples as they are while a note bends. Items are samples.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/bench_signals.h"
#include "modules/modal/dsp/bowed_mode_resonator.h"
#include "modules/modal/dsp/fork_resonator.h"
#include "modules/modal/dsp/modal_builders.h"
#include "modules/modal/dsp/modal_projection.h"
#include "modules/modal/dsp/multi_mode_resonator.h"
#include "modules/modal/dsp/noisy_mallet.h"
#include "modules/modal/dsp/ob_resonator_core.h"

namespace {

using namespace qvn::modal;

constexpr int32_t kBlock = 512;
constexpr float kRate = 44100.0f;

void CountSamples(benchmark::State& state) { xj3bench::CountSamples(state, kBlock); }

// A string of `modes` modes at 261.62 Hz, or a 25-mode plate.
ProjectedModes Modes(bool plate, int modes) {
    t_modal_system* s = plate ? modal_plate_new(modes, 1.0f, 0.8f, 100.0f, 0.0025f, 10.0f)
                              : modal_string_new(modes, 50.0f / 261.62f, 100.0f, 0.01f, 10.0f, 0.0f);
    ProjectedModes out;
    project_modal_system("bench", *s, kRate, 1, 1, modes, out);
    modal_system_free(s);
    return out;
}

std::vector<float> Glide() {
    std::vector<float> p(kBlock);
    for (int32_t i = 0; i < kBlock; ++i) p[i] = 0.001f * static_cast<float>(i);
    return p;
}

void BM_MultiMode(benchmark::State& state) {
    MultiModeResonator r;
    r.Init(kRate, Modes(state.range(0) != 0, static_cast<int>(state.range(1))));
    r.SetHighPass(true, 0.5f);
    const std::vector<float> gate(kBlock, 1.0f), x = xj3bench::NoiseBlock(kBlock), pitch = Glide();
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        r.Process(gate.data(), x.data(), pitch.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    CountSamples(state);
}
BENCHMARK(BM_MultiMode)->Args({0, 11})->Args({0, 50})->Args({1, 25});

void BM_BowedMultiMode(benchmark::State& state) {
    BowedModeResonator r;
    r.Init(kRate, Modes(false, 11));
    r.SetForce(200.0f);
    r.SetVelocity(0.5f);
    r.SetNoise(10.0f);
    r.RequestRecompute();
    const std::vector<float> bow(kBlock, 1.0f), pitch = Glide();
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        r.Process(bow.data(), bow.data(), pitch.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    CountSamples(state);
}
BENCHMARK(BM_BowedMultiMode);

void BM_Fork(benchmark::State& state) {
    ForkResonator r;
    r.Init(kRate, {1643.8068f, 11667.246f, 2307.877f, 40.0f, 40.0f, 40.0f});
    const std::vector<float> gate(kBlock, 1.0f), x = xj3bench::NoiseBlock(kBlock), pitch = Glide();
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        r.Process(gate.data(), x.data(), pitch.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    CountSamples(state);
}
BENCHMARK(BM_Fork);

// The Ob resonator: a 70-mode string or a 70-mode plate, or the open tube,
// with the pitch gliding (coefficients every 200 samples, the tube every 10).
void BM_ObResonator(benchmark::State& state) {
    auto r = std::make_unique<ObResonatorCore>();
    r->values.type = static_cast<int>(state.range(0));
    r->values.quality = 3;
    r->values.frequency_mod = 1.0f;
    r->Init(kRate, 1);
    const std::vector<float> gate(kBlock, 1.0f), x = xj3bench::NoiseBlock(kBlock), pitch = Glide();
    std::vector<float> left(kBlock), right(kBlock);
    ObInputs in;
    in.in[0] = gate.data();
    in.in[1] = x.data();
    in.in[2] = pitch.data();
    in.in[5] = gate.data();
    for (auto _ : state) {
        r->Process(in, left.data(), right.data(), kBlock);
        benchmark::DoNotOptimize(left.data());
    }
    CountSamples(state);
}
BENCHMARK(BM_ObResonator)->Arg(kString)->Arg(kRectangularPlate)->Arg(kOpenTube);

// The mallet with noise, struck once per block.
void BM_NoisyMallet(benchmark::State& state) {
    NoisyMallet m;
    m.Init(kRate, 1, NoisyMallet::Kind::kQvn);
    std::vector<float> trigger(kBlock, 0.0f), zero(kBlock, 0.0f), out(kBlock);
    trigger[0] = 1.0f;
    for (auto _ : state) {
        m.Process(trigger.data(), zero.data(), zero.data(), zero.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    CountSamples(state);
}
BENCHMARK(BM_NoisyMallet);

}  // namespace
