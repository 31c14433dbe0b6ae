// Overhead of the synth controller per 512-frame block on a trivial synth:
// the block path (safe word, ring drain, parameter sync, MIDI tracking,
// meters, clipping) against calling the synth directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "product_common/multi_parameter_storage.h"
#include "product_common/parameter_controller.h"
#include "product_common/synth_controller.h"

namespace {

constexpr size_t kFrames = 512;

// Writes a quiet constant, so that meters and clipping see real samples.
class TrivialSynth : public QvnDSPInterface {
public:
    bool Initialize(float) override { return true; }
    void Terminate() override {}
    size_t GetParameterCount() override { return values.size(); }
    size_t GetExportedParameterCount() override { return 32; }  // the rest are held by the controller
    float GetParameter(size_t i) override { return values[i]; }
    void SetParameter(size_t i, float v) override { values[i] = v; }
    size_t GetOutputFloatCount() override { return 4; }
    float GetOutputFloat(size_t) override { return 0.0f; }
    void SetSamplingRate(float) override {}
    bool Process(MidiEventList&, MidiEventList*, float**, float** out, size_t frames, size_t, size_t outputCount,
                 const TransportInfo&) override {
        for (size_t c = 0; c < outputCount; ++c) std::fill(out[c], out[c] + frames, 0.125f);
        return true;
    }
    int SpecialRequest(int, void*, void*) override { return 0; }

    std::vector<float> values = std::vector<float>(64, 0.5f);
};

class PlainParameters : public QvnParameterControllerInterface {
public:
    void SetParameter(size_t i, float v) override { values[i] = v; }
    float GetParameter(size_t i) override { return values[i]; }
    std::vector<float> values = std::vector<float>(32, 0.5f);
};

struct Rig {
    explicit Rig(QvnParameterControllerInterface* host = nullptr, const char* script = "")
        : controller("", std::string("package.preload['synth_controller'] = function() callbacks = {} ") + script +
                             " end") {
        controller.Initialize(&synth, host ? host : &parameters, nullptr);
        controller.SamplingRateChanged(48000.0f);
    }
    bool Block(MidiEventList& midi, size_t frames = kFrames) {
        float* outs[2] = {left.data(), right.data()};
        return controller.Process(midi, nullptr, nullptr, outs, frames, true, 0, 2, nullptr);
    }
    TrivialSynth synth;
    PlainParameters parameters;
    QvnSynthController controller;
    std::vector<float> left = std::vector<float>(kFrames), right = std::vector<float>(kFrames);
};

void BM_SynthDirect(benchmark::State& state) {
    TrivialSynth synth;
    MidiEventList midi;
    std::vector<float> left(kFrames), right(kFrames);
    float* outs[2] = {left.data(), right.data()};
    TransportInfo transport{0, 0.0, 120.0};
    for (auto _ : state) benchmark::DoNotOptimize(synth.Process(midi, nullptr, nullptr, outs, kFrames, 0, 2, transport));
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_SynthDirect);

void BM_ControllerEmptyBlock(benchmark::State& state) {
    Rig rig;
    MidiEventList midi;
    for (auto _ : state) benchmark::DoNotOptimize(rig.Block(midi));
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ControllerEmptyBlock);

// A busy block: host notes and controllers plus one injected event per block.
void BM_ControllerBlockWithMidi(benchmark::State& state) {
    Rig rig;
    MidiEventList midi;
    for (int i = 0; i < 8; ++i) {
        midi.Add(static_cast<uint32_t>(i * 60), 0x90, static_cast<uint8_t>(60 + i), 100);
        midi.Add(static_cast<uint32_t>(i * 60 + 1), 0xB0, 1, static_cast<uint8_t>(i * 10));
    }
    int n = 0;
    for (auto _ : state) {
        rig.controller.Ring().Push(InjectedMidiRing::Pack(0x80, static_cast<uint8_t>(60 + (n++ & 7)), 64), 0.0, 0.0f);
        benchmark::DoNotOptimize(rig.Block(midi));
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ControllerBlockWithMidi);

// As the plug-in runs it: host parameters in the host's storage behind the
// synth's parameter controller, soft clipping on; per block of 512 and 32
// frames (the figures are per frame, so the two compare directly).
void BM_ControllerHostParameters(benchmark::State& state) {
    const auto frames = static_cast<size_t>(state.range(0));
    MultiParameterStorageVST storage(nullptr);
    storage.Resize(32);
    for (size_t i = 0; i < 32; ++i)
        storage.SetParameterInfo(i, "p" + std::to_string(i), 0.0f, 10.0f, 5.0f, false, true, false, nullptr, 1.0f, {});
    QvnMultiParameterController host(&storage, false);
    Rig rig(&host, "synth.setSoftClipping(true)");
    MidiEventList midi;
    for (auto _ : state) benchmark::DoNotOptimize(rig.Block(midi, frames));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames));
}
BENCHMARK(BM_ControllerHostParameters)->Arg(512)->Arg(32);

}  // namespace
