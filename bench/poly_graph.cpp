// A script graph with one record set per voice (`addPoly`): 32 voices of tine
// and reed records in the poly time savers, mixed, placed and summed by the
// voice mix record (`electric_piano_xj3_voice_mix`), as the instrument's graph
// was built before its voice bank. A chord of 8 keys (24 voices asleep) or 32
// keys is held for 10 s of audio at 44.1 kHz, at host blocks of 512 and 32
// frames; reports voice-seconds per CPU-second. It measures what the synth's
// chunk walk costs where most of its records sleep and where all play.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "lua/boot.h"
#include "lua/lua_state.h"
#include "lua/lua_synth_interface.h"
#include "lua/special_requests.h"
#include <lua.hpp>

namespace {

constexpr float kRate = 44100.0f;
constexpr int kVoices = 32;
constexpr double kSeconds = 10.0;
constexpr int kLowestKey = 40;

const char* const kScript = R"(return function(g)
  local voices = 32
  g.add('keyboard', 'velmora_zb_polyvkey', '0.1666667 0 ' .. voices)
  g.setPolyphony(voices)
  g.beginPolyTimeSaver()
  g.addPoly('voice', 'electric_piano_xj3_tine')
  g.addPoly('reed', 'electric_piano_xj3_reed')
  g.endPolyTimeSaver()
  g.setPolyTimeSaverDelay(0.2)
  g.setPolyTimeSaverThreshold(0.00001)
  g.attachPolyTimeSaver('keyboard')
  for _, model in ipairs({ 'voice', 'reed' }) do
    for port = 1, 3 do g.connectMonoToPoly('keyboard', port, 3, model, port) end
  end
  g.setInternalValue('voice', 'fork_release_time_param', 1)
  g.setInternalValue('reed', 'reed_release_time_param', 1)
  -- A long ring (every key still sounds after 10 s); the tine plays, the
  -- reed is switched off as the model switch does.
  g.setInternalValue('voice', 'fork_tone_damping_param', 0.3)
  g.setInternalValue('voice', 'fork_tine_damping_param', 3)
  g.setInternalValue('reed', 'on_off', 0)
  g.add('mix', 'electric_piano_xj3_voice_mix', tostring(voices))
  g.attachPolyTimeSaver('mix')
  g.connectPolyToMono('voice', 1, 'mix', 1, 3)
  g.connectPolyToMono('reed', 1, 'mix', 2, 3)
  for k = 1, voices do g.connect('keyboard', 2 + 3 * (k - 1), 'mix', 3 * k) end
  g.setInternalValue('mix', 'model', 0)
  g.setInternalValue('mix', 'spread', 0.125)
  g.add('out', 'stereo_audio_out')
  g.connect('mix', 1, 'out', 1)
  g.connect('mix', 2, 'out', 2)
end)";

class PolyGraph {
public:
    PolyGraph() : L_(NewLuaState(this)) {
        OpenLuaLibraries(L_);
        ok_ = luaL_loadstring(L_, kScript) == 0 && lua_pcall(L_, 0, 1, 0) == 0 &&
              graph_.SpecialRequest(kSpecialBindCreationFunction, L_, nullptr) == 0 && graph_.Initialize(kRate);
        if (!ok_ && lua_isstring(L_, -1)) std::fprintf(stderr, "%s\n", lua_tostring(L_, -1));
    }
    ~PolyGraph() {
        graph_.Terminate();
        CloseLuaState(L_);
    }
    bool ok() const { return ok_; }
    void Note(uint8_t status, uint8_t key) { midi_.Add(0, status, key, 100); }
    void Render(double seconds, int block) {
        const auto blocks = static_cast<int>(seconds * kRate / block);
        float* outs[2] = {left_, right_};
        const TransportInfo transport{0, 0.0, 120.0};
        for (int b = 0; b < blocks; ++b) {
            graph_.Process(midi_, nullptr, nullptr, outs, static_cast<size_t>(block), 0, 2, transport);
            midi_.Clear();
        }
    }
    float peak() const { return std::max(std::fabs(left_[0]), std::fabs(right_[0])); }

private:
    lua_State* const L_;
    LuaSynthInterface graph_;
    MidiEventList midi_;
    float left_[512] = {};
    float right_[512] = {};
    bool ok_ = false;
};

// range(0): keys held; range(1): host block.
void BM_PolyGraphChord(benchmark::State& state) {
    const int keys = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    PolyGraph graph;
    if (!graph.ok()) {
        state.SkipWithError("the graph was not built");
        return;
    }
    float peak = 0.0f;
    for (auto _ : state) {
        for (int k = 0; k < keys; ++k) graph.Note(0x90, static_cast<uint8_t>(kLowestKey + k));
        graph.Render(kSeconds, block);
        peak = std::max(peak, graph.peak());
        state.PauseTiming();
        for (int k = 0; k < keys; ++k) graph.Note(0x80, static_cast<uint8_t>(kLowestKey + k));
        graph.Render(3.0, block);  // released: every voice falls asleep before the next chord
        state.ResumeTiming();
    }
    if (!(peak > 0.0f)) state.SkipWithError("the chord is silent after 10 s");
    state.counters["voice_seconds_per_cpu_second"] =
        benchmark::Counter(keys * kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PolyGraphChord)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Args({8, 512})
    ->Args({8, 32})
    ->Args({kVoices, 512})
    ->Args({kVoices, 32});

}  // namespace
