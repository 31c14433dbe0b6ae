// Cost of the electric-piano voices: one voice rendering held notes in
// 512-frame blocks at 44.1 kHz (ns per sample = time / items), both also at
// full pick-up drive, the tine voice also in 32-frame blocks and as the plain per-sample reference the tests
// hold it to (the algorithm before its runs and linear maps), a held tine
// note ringing freely in 512- and 32-frame blocks, a 64-voice
// tine chord with its real-time factor (seconds of audio per second of CPU),
// the voice mix placing and summing the voices of a 64-voice keyboard, and
// a 32-note chord through the voice records into the voice mix.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "modular/module.h"
#include "modular/time_saver.h"
#include "modular/wires.h"
#include "modules/electric_piano/dsp/tone_bar_voice.h"
#include "modules/electric_piano/electric_piano_factories.h"
#include "modules/electric_piano/electric_piano_xj3_voice_bank.h"
#include "modules/electric_piano/electric_piano_xj3_voice_mix.h"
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
    electric_piano_test::ReferencePianoVoice voice(qvn::electric_piano::Instrument::kTine);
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

// The same driven as hard as the Drive knob goes (input gain parameter 2),
// as the instrument's kernels are: the pick-up's curve then runs
// band-limited, at four times the rate.
void RenderFullDrive(benchmark::State& state, qvn::electric_piano::Instrument instrument) {
    qvn::electric_piano::TineReedVoice voice(instrument);
    voice.Init(kRate);
    voice.SetBankSettings(qvn::electric_piano::VoiceBank::kKernelSettings);
    voice.Set(qvn::electric_piano::Control::kDamperStrength, 1.0f);
    voice.Set(qvn::electric_piano::Control::kPickUpAmpIn, 2.0f);
    RenderBlocks(state, voice, 0.25f, static_cast<size_t>(state.range(0)));
}
void BM_TineVoiceFullDrive(benchmark::State& state) { RenderFullDrive(state, qvn::electric_piano::Instrument::kTine); }
BENCHMARK(BM_TineVoiceFullDrive)->Arg(512)->Arg(32);
void BM_ReedVoiceFullDrive(benchmark::State& state) { RenderFullDrive(state, qvn::electric_piano::Instrument::kReed); }
BENCHMARK(BM_ReedVoiceFullDrive)->Arg(512)->Arg(32);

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

// Tine voice record k at the instrument's longest decay (parameter 2: the
// fundamental's damping), so no note dies away.
t_module* LongTine(int k) {
    const std::string text = "44100 1024 tine" + std::to_string(k);
    t_module* v = create_electric_piano_xj3_tine(text.c_str());
    t_param_link* damping = module_find_parameter_by_id(v, 2);
    damping->param->SetInternalValue(0.3f);
    v->parameter_changed(v, 2, PARAM_CHANGED_MESSAGE);
    return v;
}

// Times run(length) once an iteration, the chord struck again by strike()
// every 2 s of audio outside the timing, with `traffic` floats read between
// blocks (the rest of a graph's traffic pushing the voices' lines out).
template <class Run, class Strike>
void TimeHeldChord(benchmark::State& state, int32_t length, size_t traffic, Run& run, Strike& strike) {
    const int64_t restrike = static_cast<int64_t>(2 * kRate) / length;
    std::vector<float> others(traffic, 1.0f);
    float seen = 0.0f;
    int64_t block = 0;
    for (auto _ : state) {
        if (block++ % restrike == 0) strike();
        const auto start = std::chrono::steady_clock::now();
        run(length);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        for (size_t i = 0; i < others.size(); i += 16) seen += others[i];
    }
    benchmark::DoNotOptimize(seen);
}

// A held 32-note tine chord through the voice records in a bound graph, as
// the instrument runs them, in blocks of range(0) frames: per-block cost of
// a record and its voice, with the rest of a graph's traffic between blocks
// (256 KB read) pushing the voices' lines out of the nearest cache. Items
// are frames per voice (ns per voice-block = time / 32 at block 32).
void BM_TineRecordChord(benchmark::State& state) {
    constexpr int kVoices = 32;
    const auto length = static_cast<int32_t>(state.range(0));
    t_module* root = container_new("44100 1024 0 0 main_synth root");
    t_module* keys = module_alloc(0);
    module_init(keys, 0, 3 * kVoices);  // gate, pitch, velocity per voice
    module_add_child(root, keys);
    std::vector<t_module*> voices;
    for (int k = 0; k < kVoices; ++k) {
        t_module* v = LongTine(k);
        voices.push_back(v);
        module_add_child(root, v);
        for (int i = 1; i <= 3; ++i) connect_ports(keys, 3 * k + i, voices.back(), i);
    }
    t_module* sink = module_alloc(0);
    module_init(sink, kVoices, 0);
    module_add_child(root, sink);
    for (int k = 0; k < kVoices; ++k) connect_ports(voices[k], 1, sink, k + 1);
    t_buffer_pool* pool = buffer_pool_new(kChunkFrames);
    module_tree_bind_buffers(pool, root);
    auto keys_out = [&](int k, int i) { return module_output_buffer(keys, 3 * k + i); };
    auto run = [&](int32_t frames) {
        for (t_module* v : voices) v->process(v, frames);
    };
    for (int k = 0; k < kVoices; ++k) {
        std::fill(keys_out(k, 1), keys_out(k, 1) + kChunkFrames, 1.0f);
        std::fill(keys_out(k, 2), keys_out(k, 2) + kChunkFrames, static_cast<float>(k - 20) / 12.0f);
        std::fill(keys_out(k, 3), keys_out(k, 3) + kChunkFrames, 0.6f);
    }
    // Struck together (again every 2 s of audio, outside the timing), then
    // left to ring, the first 0.25 s untimed: past the step's settling.
    auto strike = [&] {
        for (int k = 0; k < kVoices; ++k) keys_out(k, 1)[0] = 0.0f;
        run(32);
        for (int k = 0; k < kVoices; ++k) keys_out(k, 1)[0] = 1.0f;
        for (int b = 0; b < 344; ++b) run(32);
    };
    TimeHeldChord(state, length, 64 * 1024, run, strike);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * length * kVoices);
    int sounding = 0;  // a voice that fell silent would measure nothing
    for (t_module* v : voices) {
        const float* out = module_output_buffer(v, 1);
        float peak = 0.0f;
        for (int32_t k = 0; k < length; ++k) peak = std::max(peak, std::fabs(out[k]));
        sounding += peak > 1e-6f;
    }
    state.counters["sounding"] = sounding;
    module_free(root);
    buffer_pool_free(pool);
}
BENCHMARK(BM_TineRecordChord)->Arg(32)->Arg(512)->UseManualTime();

// A voice mix of `voices` voices under root, its two sums read by a sink.
t_module* AddVoiceMix(t_module* root, int voices) {
    const std::string words = "44100 1024 " + std::to_string(voices) + " mix";
    t_module* mix = create_electric_piano_xj3_voice_mix(words.c_str());
    module_add_child(root, mix);
    t_module* sink = module_alloc(0);
    module_init(sink, 2, 0);
    module_add_child(root, sink);
    connect_ports(mix, 1, sink, 1);
    connect_ports(mix, 2, sink, 2);
    return mix;
}

// A bound voice mix given its voices' time savers, with a spread of 1/8.
void StartVoiceMix(t_module* mix, time_saver_set& savers) {
    mix->attach(mix, ATTACH_POLY_TIME_SAVERS, reinterpret_cast<intptr_t>(&savers));
    mix->notify(mix, "synth_created", 0);
    t_param_link* spread = module_find_parameter_by_id(mix, qvn::electric_piano::VoiceMix::kSpreadId);
    spread->param->SetInternalValue(0.125f);
    mix->reset(mix);
}

// The voice mix of a 64-voice keyboard in blocks of range(0) frames, with
// range(1) voices sounding (held keys across the keyboard, the tine model
// playing, the reed switched off) and the others asleep in their time-saver
// groups. Items are frames.
void BM_VoiceMix(benchmark::State& state) {
    constexpr int kVoices = 64;
    const auto length = static_cast<int32_t>(state.range(0));
    const auto awake = static_cast<int>(state.range(1));
    time_saver_set savers{};
    time_saver_set_init(&savers, kVoices, kTimeSaverDefaultHold, kTimeSaverDefaultThreshold);
    t_module* root = container_new("44100 1024 0 0 main_synth root");
    std::vector<t_module*> voices;
    for (int k = 0; k < kVoices; ++k) {
        voices.push_back(module_alloc(0));
        module_init(voices.back(), 0, 3);  // tine, reed, pitch
        voices.back()->time_saver = &savers.groups[k];
        module_add_child(root, voices.back());
    }
    t_module* mix = AddVoiceMix(root, kVoices);
    for (int k = 0; k < kVoices; ++k) {
        for (int port = 1; port <= 3; ++port) connect_ports(voices[k], port, mix, 3 * k + port);
    }
    t_buffer_pool* pool = buffer_pool_new(kChunkFrames);
    module_tree_bind_buffers(pool, root);
    StartVoiceMix(mix, savers);
    for (int k = 0; k < kVoices; ++k) {
        if (k >= awake) {
            module_silence_outputs(voices[k]);
            continue;
        }
        time_saver_wake(&savers.groups[k]);
        module_silence_output(voices[k], 2);
        float* signal = module_output_buffer(voices[k], 1);
        float* pitch = module_output_buffer(voices[k], 3);
        for (int j = 0; j < kChunkFrames; ++j) {
            signal[j] = std::sin(0.01f * static_cast<float>(j * (k + 1)));
            pitch[j] = static_cast<float>(2 * k - kVoices) / 12.0f;
        }
    }
    for (auto _ : state) {
        mix->process(mix, length);
        benchmark::DoNotOptimize(module_output_buffer(mix, 1));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * length);
    module_free(root);
    buffer_pool_free(pool);
    time_saver_set_free(&savers);
}
BENCHMARK(BM_VoiceMix)->Args({32, 32})->Args({512, 32})->Args({32, 0});

// A held 32-note tine chord through the voice records into the voice mix,
// as the instrument runs them, in blocks of range(0) frames: the records'
// served blocks and the mix's per-voice work together, with some other
// traffic between blocks (48 KB read: about what the rest of the graph
// touches at small blocks). The keyboard's outputs count their writes and
// stay unchanged while the keys are held. Items are frames (ns per 32-frame
// block = time x 32 / frames).
void BM_VoicesIntoMix(benchmark::State& state) {
    constexpr int kVoices = 32;
    const auto length = static_cast<int32_t>(state.range(0));
    time_saver_set savers{};
    time_saver_set_init(&savers, kVoices, kTimeSaverDefaultHold, kTimeSaverDefaultThreshold);
    t_module* root = container_new("44100 1024 0 0 main_synth root");
    t_module* keys = module_alloc(0);
    module_init(keys, 0, 3 * kVoices);  // gate, pitch, velocity per voice
    module_add_child(root, keys);
    t_module* reeds = module_alloc(0);  // switched off: known silent
    module_init(reeds, 0, kVoices);
    module_add_child(root, reeds);
    std::vector<t_module*> voices;
    for (int k = 0; k < kVoices; ++k) {
        t_module* v = LongTine(k);
        v->time_saver = &savers.groups[k];
        voices.push_back(v);
        module_add_child(root, v);
        for (int i = 1; i <= 3; ++i) connect_ports(keys, 3 * k + i, v, i);
    }
    t_module* mix = AddVoiceMix(root, kVoices);
    for (int k = 0; k < kVoices; ++k) {
        connect_ports(voices[k], 1, mix, 3 * k + 1);
        connect_ports(reeds, k + 1, mix, 3 * k + 2);
        connect_ports(keys, 3 * k + 2, mix, 3 * k + 3);
    }
    t_buffer_pool* pool = buffer_pool_new(kChunkFrames);
    module_tree_bind_buffers(pool, root);
    module_silence_outputs(reeds);
    StartVoiceMix(mix, savers);
    for (int k = 0; k < kVoices; ++k) time_saver_wake(&savers.groups[k]);
    auto keys_out = [&](int k, int i) { return module_output_buffer(keys, 3 * k + i); };
    auto keys_changed = [&] {
        for (int i = 0; i < 3 * kVoices; ++i) {
            t_signal* signal = keys->buffer_table[i].signal;
            signal->counted = 1;
            ++signal->writes;
        }
    };
    for (int k = 0; k < kVoices; ++k) {
        std::fill(keys_out(k, 1), keys_out(k, 1) + kChunkFrames, 1.0f);
        std::fill(keys_out(k, 2), keys_out(k, 2) + kChunkFrames, static_cast<float>(k - 20) / 12.0f);
        std::fill(keys_out(k, 3), keys_out(k, 3) + kChunkFrames, 0.6f);
    }
    auto run = [&](int32_t frames) {
        for (t_module* v : voices) v->process(v, frames);
        mix->process(mix, frames);
    };
    // Struck together (again every 2 s of audio, outside the timing), then
    // left to ring, the first 0.25 s untimed.
    auto strike = [&] {
        for (int k = 0; k < kVoices; ++k) keys_out(k, 1)[0] = 0.0f;
        keys_changed();
        run(32);
        for (int k = 0; k < kVoices; ++k) keys_out(k, 1)[0] = 1.0f;
        keys_changed();
        run(32);
        for (int b = 0; b < 344; ++b) run(32);
    };
    TimeHeldChord(state, length, 12 * 1024, run, strike);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * length);
    const float* left = module_output_buffer(mix, 1);
    float peak = 0.0f;  // a chord that fell silent would measure nothing
    for (int32_t k = 0; k < length; ++k) peak = std::max(peak, std::fabs(left[k]));
    state.counters["peak"] = peak;
    module_free(root);
    buffer_pool_free(pool);
    time_saver_set_free(&savers);
}
BENCHMARK(BM_VoicesIntoMix)->Arg(32)->Arg(512)->UseManualTime();

}  // namespace
