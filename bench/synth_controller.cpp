// Overhead of the synth controller per 512-frame block on a trivial synth:
// the block path (safe word, ring drain, parameter sync, MIDI tracking,
// meters, clipping) against calling the synth directly. And how long a state
// load takes once the host's blocks stopped: on the trivial synth (the
// controller's own wait) and through the built VST 2.4 library (XJ3_VST), as
// a DAW loads a state.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "product_common/multi_parameter_storage.h"
#include "product_common/parameter_controller.h"
#include "product_common/synth_controller.h"
#include "tools/host/plugin_host.h"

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
    explicit Rig(QvnParameterControllerInterface* host = nullptr, const char* script = "", float rate = 48000.0f)
        : controller("", std::string("package.preload['synth_controller'] = function() callbacks = {} ") + script +
                             " end") {
        controller.Initialize(&synth, host ? host : &parameters, nullptr);
        controller.SamplingRateChanged(rate);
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

// ---- a state load after the host's blocks stopped --------------------------------
// A DAW that loads a state from its own preset menu may hold its blocks
// through the load (Ardour holds the plug-in's process lock through
// setState): blocks ran just before it and none come during it, and the
// track is silent for as long as the load takes. Blocks of 512 frames at
// 44.1 kHz. Each iteration plays a few blocks, then times the load alone;
// reported: the median and the shortest load ("median_ms", "min_ms").

constexpr double kLoadRate = 44100.0;
constexpr int kLoadBlock = 512;
constexpr int kBlocksBeforeLoad = 8;

using WallClock = std::chrono::steady_clock;

// Times one load (`load` answers whether the state was taken) as the
// iteration's time; false, the run skipped with `refused`, when it was not.
template <typename Load>
bool TimeLoad(benchmark::State& state, std::vector<double>& seconds, Load load, const char* refused) {
    const auto start = WallClock::now();
    const bool loaded = load();
    const double took = std::chrono::duration<double>(WallClock::now() - start).count();
    if (!loaded) {
        state.SkipWithError(refused);
        return false;
    }
    state.SetIterationTime(took);
    seconds.push_back(took);
    return true;
}

void ReportLoads(benchmark::State& state, std::vector<double>& seconds) {
    if (seconds.empty()) return;
    std::sort(seconds.begin(), seconds.end());
    const size_t n = seconds.size();
    const double median = n % 2 ? seconds[n / 2] : 0.5 * (seconds[n / 2 - 1] + seconds[n / 2]);
    state.counters["median_ms"] = median * 1e3;
    state.counters["min_ms"] = seconds.front() * 1e3;
}

// The controller alone on the trivial synth, with a restore script that does
// nothing: what is left is the controller's wait for blocks that do not come.
void BM_ControllerStateLoadAfterBlocksStopped(benchmark::State& state) {
    Rig rig(nullptr, "callbacks.restoreState = function(s) loaded = s end", static_cast<float>(kLoadRate));
    MidiEventList midi;
    const std::string text = "a state";
    std::vector<double> seconds;
    for (auto _ : state) {
        for (int b = 0; b < kBlocksBeforeLoad; ++b) rig.Block(midi, kLoadBlock);
        if (!TimeLoad(state, seconds, [&] { return rig.controller.SetState(text.data(), text.size()); },
                      "the state was not loaded"))
            return;
    }
    ReportLoads(state, seconds);
}
BENCHMARK(BM_ControllerStateLoadAfterBlocksStopped)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// The whole instrument as a DAW drives it: effSetChunk with the instance's
// own state (its parameters and the graph's text), alternating between two
// states so that each load changes the sound.
void BM_PluginStateLoadAfterBlocksStopped(benchmark::State& state) {
    xj3host::PluginHost host;
    host.SetOffline(false);
    if (!host.Load(XJ3_VST) || !host.Start(kLoadRate, kLoadBlock)) {
        state.SkipWithError(("the plug-in did not load: " + host.Error()).c_str());
        return;
    }
    std::vector<float> left(kLoadBlock), right(kLoadBlock);
    auto play = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) host.Process(left.data(), right.data(), kLoadBlock);
    };
    play(100);
    const std::vector<char> first = host.GetChunk();
    for (const char* name : {"Decay", "Tone", "Volume"})
        if (const int i = host.FindParameter(name); i >= 0) host.SetParameter(i, 0.3f);
    play(10);
    const std::vector<char> second = host.GetChunk();
    if (first.empty() || second.empty()) {
        state.SkipWithError("the plug-in gave no state");
        return;
    }
    std::vector<double> seconds;
    int64_t n = 0;
    for (auto _ : state) {
        play(kBlocksBeforeLoad);
        const std::vector<char>& chunk = n++ % 2 ? second : first;
        if (!TimeLoad(state, seconds, [&] { return host.SetChunk(chunk); }, "the plug-in refused its own state"))
            return;
    }
    ReportLoads(state, seconds);
    state.counters["state_bytes"] = static_cast<double>(first.size());
}
BENCHMARK(BM_PluginStateLoadAfterBlocksStopped)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
