// Cost of the electric-piano voices: one voice rendering held notes in
// 512-frame blocks at 44.1 kHz (ns per sample = time / items), the tine voice
// also in 32-frame blocks and as the plain per-sample reference the tests
// hold it to (the algorithm before its runs and linear maps), a held tine
// note ringing freely in 512- and 32-frame blocks, and a 64-voice
// tine chord with its real-time factor (seconds of audio per second of CPU).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "modules/electric_piano/dsp/tone_bar_voice.h"
#include "modules/electric_piano/dsp/tine_reed_voice.h"
#include "tests/modules/electric_piano/reference_piano_voice.h"

namespace {

constexpr float kRate = 44100.0f;
constexpr size_t kBlock = 512;

struct Signals {
    std::vector<float> gate, pitch, velocity, out;
    explicit Signals(float p) : gate(kBlock, 1.0f), pitch(kBlock, p), velocity(kBlock, 0.5f), out(kBlock) {}
    // Re-strike now and then (every 64 x 512 samples) so the voice never
    // settles into silence.
    void Block(size_t block_index, size_t length = kBlock) {
        gate[0] = gate[1] = (block_index % (64 * kBlock / length) == 0) ? 0.0f : 1.0f;
    }
};

template <class Voice>
void RenderBlocks(benchmark::State& state, Voice& voice, float pitch, size_t length = kBlock) {
    Signals s(pitch);
    size_t block = 0;
    for (auto _ : state) {
        s.Block(block++, length);
        voice.Process(s.gate.data(), s.pitch.data(), s.velocity.data(), s.out.data(), length);
        benchmark::DoNotOptimize(s.out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * length));
}

void BM_TineVoice(benchmark::State& state) {
    qvn::electric_piano::TineReedVoice voice(qvn::electric_piano::Instrument::kTine);
    voice.Init(kRate);
    voice.Set(qvn::electric_piano::Control::kDamperStrength, 1.0f);
    RenderBlocks(state, voice, 0.25f);
}
BENCHMARK(BM_TineVoice);

void BM_TineVoiceBlock32(benchmark::State& state) {
    qvn::electric_piano::TineReedVoice voice(qvn::electric_piano::Instrument::kTine);
    voice.Init(kRate);
    voice.Set(qvn::electric_piano::Control::kDamperStrength, 1.0f);
    RenderBlocks(state, voice, 0.25f, 32);
}
BENCHMARK(BM_TineVoiceBlock32);

void BM_TineVoiceReference(benchmark::State& state) {
    ep_test::ReferencePianoVoice voice(qvn::electric_piano::Instrument::kTine);
    voice.Init(kRate);
    voice.Set(qvn::electric_piano::Control::kDamperStrength, 1.0f);
    RenderBlocks(state, voice, 0.25f);
}
BENCHMARK(BM_TineVoiceReference);

// A held tine note ringing freely (no restrikes, no damper noise), as each
// voice of a held chord spends most of its life, in blocks of range(0). Every
// 2 s of audio the note is struck again and left to settle for 0.25 s outside
// the timing, so it never dies away.
void BM_TineFreeRing(benchmark::State& state) {
    const auto length = static_cast<size_t>(state.range(0));
    qvn::electric_piano::TineReedVoice voice(qvn::electric_piano::Instrument::kTine);
    voice.Init(kRate);
    Signals s(-0.5f);
    auto strike = [&] {
        s.gate[0] = 0.0f;  // the strike at the second sample, then held
        for (size_t t = 0; t < static_cast<size_t>(0.25 * kRate); t += length) {
            voice.Process(s.gate.data(), s.pitch.data(), s.velocity.data(), s.out.data(), length);
            s.gate[0] = 1.0f;
        }
    };
    strike();
    const size_t restrike = static_cast<size_t>(2 * kRate) / length;
    size_t block = 0;
    for (auto _ : state) {
        if (++block % restrike == 0) {
            state.PauseTiming();
            strike();
            state.ResumeTiming();
        }
        voice.Process(s.gate.data(), s.pitch.data(), s.velocity.data(), s.out.data(), length);
        benchmark::DoNotOptimize(s.out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * length));
    double level = 0.0;
    for (size_t k = 0; k < length; ++k) level = std::max(level, static_cast<double>(std::fabs(s.out[k])));
    state.counters["peak"] = level;  // 0 would mean the voice fell asleep
}
BENCHMARK(BM_TineFreeRing)->Arg(512)->Arg(32);

void BM_ReedVoice(benchmark::State& state) {
    qvn::electric_piano::TineReedVoice voice(qvn::electric_piano::Instrument::kReed);
    voice.Init(kRate);
    voice.Set(qvn::electric_piano::Control::kDamperStrength, 1.0f);
    RenderBlocks(state, voice, 0.25f);
}
BENCHMARK(BM_ReedVoice);

void BM_ToneBarVoice(benchmark::State& state) {
    qvn::electric_piano::ToneBarVoice voice;
    voice.Init(kRate);
    voice.SetParameter(qvn::electric_piano::ToneBarVoice::kDamperStrength, 1.0f);
    RenderBlocks(state, voice, 0.25f);
}
BENCHMARK(BM_ToneBarVoice);

// A held 64-note tine chord, every note a different key.
void BM_TineChord64(benchmark::State& state) {
    constexpr int kVoices = 64;
    std::vector<std::unique_ptr<qvn::electric_piano::TineReedVoice>> voices;
    std::vector<Signals> signals;
    for (int i = 0; i < kVoices; ++i) {
        voices.push_back(std::make_unique<qvn::electric_piano::TineReedVoice>(qvn::electric_piano::Instrument::kTine));
        voices.back()->Init(kRate);
        signals.emplace_back((i - 32) / 12.0f);
    }
    std::vector<float> mix(kBlock);
    size_t block = 0;
    for (auto _ : state) {
        std::fill(mix.begin(), mix.end(), 0.0f);
        for (int i = 0; i < kVoices; ++i) {
            Signals& s = signals[i];
            s.Block(block);
            voices[i]->Process(s.gate.data(), s.pitch.data(), s.velocity.data(), s.out.data(), kBlock);
            for (size_t k = 0; k < kBlock; ++k) mix[k] += s.out[k];
        }
        ++block;
        benchmark::DoNotOptimize(mix.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
    // Audio seconds rendered per second of run time: above 4 is the target.
    state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate,
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TineChord64)->Unit(benchmark::kMicrosecond);

}  // namespace
