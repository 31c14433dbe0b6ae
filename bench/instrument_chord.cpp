// The whole instrument under load: the built plug-in, driven like a DAW
// drives it, holds a 32-note chord for 10 s of audio (also at full Pick-up
// Drive). Reports voice-seconds rendered per CPU-second (and the real-time
// factor of the whole chord), at the host block sizes 512, 64 and 32 (small
// blocks must not cost much more per sample). An instance with no notes reports its share of one core.
//
// The plug-in is XJ3_VST from the environment, else the build tree's
// deliverables/velmora_xj3_vst.so beside this program.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os.h"
#include "tools/host/plugin_host.h"

namespace {

constexpr double kRate = 44100.0;
constexpr int kMaxBlock = 512;
constexpr int kVoices = 32;
constexpr double kSeconds = 10.0;
// A chromatic cluster from E2 up: every note still rings after 10 s at the
// longest decay, so no voice falls asleep and every voice-second is real work.
constexpr int kLowestKey = 40;

std::string PluginPath() {
    if (const char* path = std::getenv("XJ3_VST"); path && *path) return path;
    static const char anchor = 0;
    std::string self = qvn::os::ModulePathOf(&anchor);
    return self.substr(0, self.find_last_of('/') + 1) + "deliverables/velmora_xj3_vst.so";
}

void SetByName(xj3host::PluginHost& host, const char* name, float normalised) {
    const int i = host.FindParameter(name);
    if (i >= 0) host.SetParameter(i, normalised);
}

void Send(xj3host::PluginHost& host, uint8_t status, uint8_t data1, uint8_t data2) {
    xj3host::MidiMessage m;
    m.bytes[0] = status;
    m.bytes[1] = data1;
    m.bytes[2] = data2;
    host.QueueMidi(m);
}

void Render(xj3host::PluginHost& host, std::vector<float>& left, std::vector<float>& right, double seconds,
            int block) {
    const auto blocks = static_cast<int>(seconds * kRate / block);
    for (int b = 0; b < blocks; ++b) host.Process(left.data(), right.data(), block);
}

bool Open(benchmark::State& state, xj3host::PluginHost& host, int block) {
    if (!host.Load(PluginPath())) {
        state.SkipWithError(host.Error().c_str());
        return false;
    }
    host.SetOffline(false);
    host.Start(kRate, block);
    return true;
}

// `drive`: the Pick-up Drive knob (0.5 its default; above it the pick-ups
// form their curve band-limited, at four times the rate).
void HoldChord(benchmark::State& state, float drive) {
    const int block = static_cast<int>(state.range(0));
    xj3host::PluginHost host;
    if (!Open(state, host, block)) return;
    SetByName(host, "Polyphony", 1.0f);  // room for the whole chord
    SetByName(host, "Decay", 1.0f);
    SetByName(host, "Volume", 0.3f);
    SetByName(host, "Pick-up Drive", drive);
    std::vector<float> left(kMaxBlock), right(kMaxBlock);

    float peak = 0.0f;
    for (auto _ : state) {
        Send(host, 0xB0, 64, 127);
        for (int k = 0; k < kVoices; ++k) Send(host, 0x90, static_cast<uint8_t>(kLowestKey + k), 100);
        Render(host, left, right, kSeconds, block);
        for (int i = 0; i < block; ++i) peak = std::max(peak, std::fabs(left[i]));

        state.PauseTiming();
        for (int k = 0; k < kVoices; ++k) Send(host, 0x80, static_cast<uint8_t>(kLowestKey + k), 64);
        Send(host, 0xB0, 64, 0);
        Render(host, left, right, 1.0, block);  // the release, so the next chord starts from silence
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(left.data());
    // A chord that went silent would measure nothing: its last block must sound.
    if (!(peak > 1e-4f)) state.SkipWithError("the chord is silent after 10 s");
    const double iterations = static_cast<double>(state.iterations());
    state.counters["voice_seconds_per_cpu_second"] =
        benchmark::Counter(kVoices * kSeconds * iterations, benchmark::Counter::kIsRate);
    state.counters["real_time_factor"] = benchmark::Counter(kSeconds * iterations, benchmark::Counter::kIsRate);
    host.Close();
}
void BM_ThirtyTwoVoiceChord(benchmark::State& state) { HoldChord(state, 0.5f); }
BENCHMARK(BM_ThirtyTwoVoiceChord)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(512)->Arg(64)->Arg(32);
void BM_ThirtyTwoVoiceChordFullDrive(benchmark::State& state) { HoldChord(state, 1.0f); }
BENCHMARK(BM_ThirtyTwoVoiceChordFullDrive)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(512)->Arg(64)->Arg(32);

// No notes at all (after one that has died away): what an idle instance in a
// project costs, as a percentage of one core, at each host block size.
void BM_InstanceWithoutNotes(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0));
    xj3host::PluginHost host;
    if (!Open(state, host, block)) return;
    std::vector<float> left(kMaxBlock), right(kMaxBlock);
    Send(host, 0x90, 60, 100);
    Render(host, left, right, 0.5, block);
    Send(host, 0x80, 60, 64);
    Render(host, left, right, 5.0, block);  // the voice dies away and sleeps
    for (auto _ : state) Render(host, left, right, kSeconds, block);
    benchmark::DoNotOptimize(left.data());
    state.counters["percent_of_one_core"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()) / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    host.Close();
}
BENCHMARK(BM_InstanceWithoutNotes)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(512)->Arg(64)->Arg(32);

}  // namespace
