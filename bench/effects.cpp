// Per-sample cost of the effect kernels the instrument runs after its
// voices: the tremolo (free and clock-locked, triangle and square), the
// phaser (internal sweep), the distortion (eight-times oversampled), the
// waveshapers over each of their oversamplers, the auto-wah, the four-tap
// stereo chorus, the equaliser-compressor strip, the library's stereo
// reverberator (four-line network), its six-band big equaliser and its
// stereo limiter.
// Items are samples, so the time per item is the cost of one stereo (tremolo)
// or mono sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_signals.h"
#include "modular/audio_in_source.h"
#include "modular/param_message.h"
#include "modular/simple_synth.h"
#include "modules/effect_library/dsp/big_eq.h"
#include "modules/effect_library/dsp/chorus_family.h"
#include "modules/effect_library/dsp/guitar_pickup.h"
#include "modules/effect_library/dsp/limiter.h"
#include "modules/effect_library/dsp/pitch_shifter.h"
#include "modules/effect_library/dsp/reverberator.h"
#include "modules/effect_library/dsp/soundboard.h"
#include "modules/effect_library/multi_effect.h"
#include "modules/effects/dsp/auto_wah.h"
#include "modules/effects/dsp/distortion.h"
#include "modules/effects/dsp/eq_comp.h"
#include "modules/effects/dsp/phaser.h"
#include "modules/effects/dsp/stereo_chorus.h"
#include "modules/effects/dsp/tremolo.h"
#include "modules/effects/dsp/waveshaper.h"
#include "modules/keyboard/keyboard_io_factories.h"
#include "modules/wave_guide/dsp/network.h"

namespace {

using namespace qvn::effects;

// Signed because it goes straight to the kernels as their frame count. CountSamples below
// multiplies by it too, so a benchmark that renders another length per iteration has to do its own
// counting.
constexpr int32_t kBlock = 512;

// The generator restarts from the same seed on every call, so two calls return identical blocks. A
// stereo benchmark that takes both sides from here therefore feeds left and right the same
// samples, unless it scales one of them afterwards.
std::vector<float> NoiseBlock() { return xj3bench::NoiseBlock(kBlock); }
// Call it after the timed loop, when state.iterations() holds the final count. A stereo frame
// counts as one item: 1000 iterations give 512,000 items whether the kernel writes one channel or
// two.
void CountSamples(benchmark::State& state) { xj3bench::CountSamples(state, kBlock); }

// Argument 0: the wave mix (0 triangle, 1 square); argument 1: 1 when the
// clock follows pulses on its input.
void BM_Tremolo(benchmark::State& state) {
    Tremolo t;
    // Set-up stays ahead of the loop in every benchmark here, so allocation and parameter changes
    // made once are not part of the time.
    t.Init(44100.0f, Tremolo::Wave::kCentred, 1.0f);
    t.SetMix(static_cast<float>(state.range(0)));
    t.SetStereo(true);
    const bool clocked = state.range(1) != 0;
    std::vector<float> pulses(kBlock, 0.0f);
    // 44100 / 2 / 240 is 91.875 samples, rounded to 92, which puts six pulses in the block, at 0,
    // 92, 184, 276, 368 and 460. The block is replayed each iteration, so the gap over the block
    // edge is 512 - 460 = 52 samples.
    for (int32_t i = 0; i < kBlock; i += 92) pulses[static_cast<size_t>(i)] = 1.0f;  // 240 per beat at 120 bpm
    if (clocked) t.SetSync(14);
    const std::vector<float> left = NoiseBlock(), right = NoiseBlock();
    std::vector<float> out_left(kBlock), out_right(kBlock);
    for (auto _ : state) {
        // The free runs pass null in place of the pulses, so the clocked run differs from them
        // both in its SetSync call and in having an input to follow.
        t.Process(clocked ? pulses.data() : nullptr, nullptr, left.data(), right.data(), out_left.data(),
                  out_right.data(), kBlock);
        // Handing over the pointer makes the buffer visible to the outside, and ClobberMemory then
        // counts as a read of it. Without the pair the compiler could drop stores that nothing in
        // the program reads.
        benchmark::DoNotOptimize(out_left.data());
        benchmark::DoNotOptimize(out_right.data());
        benchmark::ClobberMemory();
    }
    CountSamples(state);
}
// Three runs: free triangle, free square and clocked triangle. Comparing the first two gives the
// cost of the wave, the first and third the cost of following the clock.
BENCHMARK(BM_Tremolo)->Args({0, 0})->Args({1, 0})->Args({0, 1});

// The internal triangle sweeping two octaves with feedback.
void BM_Phaser(benchmark::State& state) {
    Phaser p;
    p.Init(44100.0f, 1000.0f);
    // With the sweep made inside the kernel, Process can be given null for the inputs this
    // benchmark does not drive.
    p.SetExternalModulation(false);
    p.SetSpeed(120.0f);
    // `controls` keeps only the addresses of these records, so they have to live as long as the
    // loop. The empty braces set all three offsets to zero.
    t_smooth_var modulation{2.0f, 2.0f, 0.0f, 0, 100}, feedback{0.5f, 0.5f, 0.0f, 0, 100},
        depth{0.5f, 0.5f, 0.0f, 0, 100}, offsets[3] = {};
    // The order is positional: each control is followed by its own offset record, for modulation,
    // feedback and depth in turn.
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

// The argument picks the voicing; tone, drive and level are the same for each run, so a difference
// between the reported times comes from the voicing alone.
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
    // Every instantiation is built with the same four curve parameters, which leaves the
    // oversampler as the only thing that changes between runs.
    Shaper shaper(-0.15f, 0.15f, -1.0f, 1.0f);
    std::vector<float> in = NoiseBlock();
    // Scaling takes the noise from [-1, 1) to [-4, 4), far outside the limits of 0.15 and 1 given
    // to the shaper, so many samples land on the bent parts of the curve.
    for (float& x : in) x *= 4.0f;
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        shaper.Process(in.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    CountSamples(state);
}
// The 1x run is the base line: what the other three cost beyond it is the price of their
// oversampling. The last template argument has to agree with the factor of the oversampler, 1 or
// 4.
BENCHMARK(BM_Waveshaper<Asym1Waveshaper<Oversampler1x, 1>>);
BENCHMARK(BM_Waveshaper<Asym1Waveshaper<Oversampler4x, 4>>);
BENCHMARK(BM_Waveshaper<Asym1Waveshaper<BetterOversampler4x, 4>>);
BENCHMARK(BM_Waveshaper<Asym1Waveshaper<VantrelOversampler4x, 4>>);

// Argument: the filter type (0 the band-pass sweep, 5 the line-Q band-pass).
void BM_AutoWah(benchmark::State& state) {
    AutoWah w;
    // Init and each Process call both take the type, so it is read once into a local that keeps
    // the two in agreement.
    const int32_t type = static_cast<int32_t>(state.range(0));
    w.Init(44100.0f, 976.0f, false, type);
    const std::vector<float> in = NoiseBlock();
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        w.Process(in.data(), out.data(), kBlock, type, 3.0f);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    CountSamples(state);
}
BENCHMARK(BM_AutoWah)->Arg(0)->Arg(5);

// The kernels need an event receiver by reference. This one discards what it is given, so the
// timing includes the posting calls but no delivery.
struct NoEvents final : qvn::EffectEvents {
    void PostInt(int32_t, int32_t) noexcept override {}
    void PostFloat(int32_t, float) noexcept override {}
};

// Four taps swept by a slow sine, half wet.
void BM_StereoChorus(benchmark::State& state) {
    auto chorus = std::make_unique<StereoChorus>();
    chorus->Init(44100.0f, false);
    const StereoChorusTargets targets{10.0f, 1, 0.5f, 0.5f, 0.5f};
    const std::vector<float> left = NoiseBlock(), right = NoiseBlock();
    std::vector<float> modulation(kBlock), out_left(kBlock), out_right(kBlock);
    // At 0.01 radian a sample the block covers 5.11 radians, about 0.81 of a cycle. On replay the
    // modulation steps from about -0.92 at the last sample back to 0 at the first.
    for (int32_t i = 0; i < kBlock; ++i) modulation[static_cast<size_t>(i)] = std::sin(0.01f * static_cast<float>(i));
    NoEvents events;
    for (auto _ : state) {
        chorus->Process(left.data(), right.data(), modulation.data(), out_left.data(), out_right.data(), kBlock,
                        targets, events);
        benchmark::DoNotOptimize(out_left.data());
        benchmark::ClobberMemory();
    }
    CountSamples(state);
}
BENCHMARK(BM_StereoChorus);

// Every equaliser band on and moved, the compressor at ratio 4 in RMS mode.
void BM_EqComp(benchmark::State& state) {
    auto strip = std::make_unique<EqComp>();
    // The numbers are event ids, and NoEvents ignores the id of whatever it receives.
    strip->Init(44100.0f, CompressorEventIds{240, 242, 244, 215, 220, 231}, 1.0f);
    // These values are matched to fields by position. A field inserted in the middle of the
    // structure would shift all the later ones, often without a compile error; the same goes for
    // the compressor targets below.
    const SixBandTargets eq{400.0f, 0.7f,  3.0f,    80.0f,   0.7f,   -3.0f, 12000.0f, 0.7f, 6.0f, 800.0f,
                            1.2f,   -4.0f, 3000.0f, 0.9f,    20.0f,  0.7f,  1.0f,     1.0f, true, true};
    const CompressorTargets comp{0.0f, -6.0f, 4.0f, 1.0f, 100.0f, 0.0f, 1.0f, 1, 1};
    t_smooth_var mix{1.0f, 1.0f, 0.0f, 0, 441};
    const std::vector<float> left = NoiseBlock(), right = NoiseBlock();
    std::vector<float> out_left(kBlock), out_right(kBlock);
    NoEvents events;
    for (auto _ : state) {
        strip->Process(left.data(), right.data(), out_left.data(), out_right.data(), kBlock, {false, false}, eq, comp,
                       mix, nullptr, events);
        benchmark::DoNotOptimize(out_left.data());
        benchmark::ClobberMemory();
    }
    CountSamples(state);
}
BENCHMARK(BM_EqComp);

// The reverberator's network at its default settings, running (not bypassed);
// items are stereo samples.
void BM_Reverberator(benchmark::State& state) {
    qvn::effect_library::Reverberator r;
    r.Init(44100.0f);
    // The rebuild is done once, ahead of the loop, so the result is the running cost of the
    // network without the cost of changing its settings.
    r.Rebuild(1.0f, 1.0f, 0.25f, 50.0f);
    r.JumpMix(0.7853982f);
    const std::vector<float> left = NoiseBlock(), right = NoiseBlock();
    std::vector<float> out_left(kBlock), out_right(kBlock);
    for (auto _ : state) {
        r.Process(left.data(), right.data(), out_left.data(), out_right.data(), kBlock);
        benchmark::DoNotOptimize(out_left.data());
        benchmark::DoNotOptimize(out_right.data());
        benchmark::ClobberMemory();
    }
    CountSamples(state);
}
BENCHMARK(BM_Reverberator);

// The big equaliser with all six bands on (peaks) and gliding gains: a
// redesign of every band at each control tick.
void BM_BigEq(benchmark::State& state) {
    qvn::effect_library::BigEqualizer eq;
    eq.Init(44100.0f);
    // The empty braces zero every field first, so the gains start at 0 and anything the loop below
    // leaves out has a defined value.
    qvn::effect_library::BigEqSettings s{};
    for (int b = 0; b < qvn::effect_library::BigEqSettings::kBands; ++b) {
        // The bands sit at 100, 200 and so on up to 600 Hz, so no two share a frequency.
        s.freq[b] = 100.0f * static_cast<float>(b + 1);
        s.q[b] = 0.7f;
        s.type[b] = 3;
        s.on[b] = 1;
    }
    s.on_off = 1.0f;
    const std::vector<float> in = NoiseBlock();
    std::vector<float> out(kBlock);
    float gain = 0.0f;
    for (auto _ : state) {
        // The test comes before the step, so 10 still moves on to 10.5 and only then wraps to -10.
        // After the first climb from 0.5 the gain repeats a cycle of 42 values. Steps of 0.5 are
        // exact in float, so the cycle does not drift.
        gain = gain > 10.0f ? -10.0f : gain + 0.5f;
        for (float& g : s.gain) g = gain;
        // The order in each iteration is new gains, then the mark, then Process, so that the block
        // is rendered with the settings just written.
        eq.MarkChanged(false);
        eq.Process(in.data(), out.data(), kBlock, s);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    CountSamples(state);
}
BENCHMARK(BM_BigEq);

// The limiter on a loud signal (the power function runs every sample);
// items are stereo samples.
void BM_Limiter(benchmark::State& state) {
    struct Quiet final : qvn::EffectEvents {
        void PostInt(int32_t, int32_t) noexcept override {}
        void PostFloat(int32_t, float) noexcept override {}
    } events;
    qvn::effect_library::Limiter limiter;
    limiter.Init(44100.0f);
    std::vector<float> left = NoiseBlock(), right = NoiseBlock();
    // Only the left side is raised, to [-3, 3); the right stays within [-1, 1), so the peaks above
    // 1 come from one channel.
    for (float& x : left) x *= 3.0f;
    std::vector<float> out_left(kBlock), out_right(kBlock);
    for (auto _ : state) {
        limiter.Process(left.data(), right.data(), out_left.data(), out_right.data(), kBlock, events);
        benchmark::DoNotOptimize(out_left.data());
        benchmark::DoNotOptimize(out_right.data());
        benchmark::ClobberMemory();
    }
    CountSamples(state);
}
BENCHMARK(BM_Limiter);

// stereo_audio_in -> multi_effect -> stereo_audio_out.
class MultiEffectHost final : public SimpleSynth {
public:
    MultiEffectHost() : SimpleSynth("bench") {}
    // Release is called here, while this class is still complete, rather than being left to the
    // base destructor, which runs after the derived part is gone.
    ~MultiEffectHost() override { Release(); }
    // BM_MultiEffect never calls this itself; it relies on host.Init to do so. The modules are
    // added before the connections because Connect finds them by the names given here. The first
    // step that fails ends the build with false.
    bool CreateGraph() override {
        if (!AddModule("in", create_stereo_audio_in, true, nullptr)) return false;
        unit = AddModule("fx", create_multi_effect, true, nullptr);
        if (!unit || !AddModule("out", create_stereo_audio_out, true, nullptr)) return false;
        // Ports count from 1, with left on 1 and right on 2. Connect reports failure with a
        // negative number, so 0 is a success and the test has to be >= 0.
        return Connect("in", 1, "fx", 1, false) >= 0 && Connect("in", 2, "fx", 2, false) >= 0 &&
               Connect("fx", 1, "out", 1, false) >= 0 && Connect("fx", 2, "out", 2, false) >= 0;
    }
    // Null until CreateGraph has added the effect, so read it only after Init has succeeded. This
    // class does not free it.
    t_module* unit = nullptr;
};

// Argument: the effect (0..24), or -1 for the unit switched off; items are
// stereo samples.
void BM_MultiEffect(benchmark::State& state) {
    MultiEffectHost host;
    // The return matters as much as the error: the code below dereferences host.unit, which may
    // still be null after a failed build.
    if (!host.Init(0, 0, nullptr, nullptr, 44100, nullptr, nullptr, 4, 1)) {
        state.SkipWithError("the graph could not be built");
        return;
    }
    const int effect = static_cast<int>(state.range(0));
    param_message message{};
    message.kind = PARAM_INTERNAL;
    message.module_id = host.unit->module_id;
    // One message serves both cases. Argument -1 sends 0.0 to parameter 65535, which switches the
    // unit off; argument 6 sends 6.0 to parameter 1, which selects effect 6.
    message.param_id = effect < 0 ? 65535 : 1;
    message.value.as_float = effect < 0 ? 0.0f : static_cast<float>(effect);
    host.unit->set_parameter(host.unit, &message);
    std::vector<float> left = NoiseBlock(), right = NoiseBlock();
    std::vector<float> out_left(kBlock), out_right(kBlock);
    float* outputs[2] = {out_left.data(), out_right.data()};
    FloatBufferAudioInSource source;
    // Channels count from 0 here, unlike the graph's ports. The source is given raw pointers, so
    // the two vectors must stay alive and keep their size while the host renders.
    source.SetChannel(0, left.data());
    source.SetChannel(1, right.data());
    for (auto _ : state) {
        host.ProcessStereo(nullptr, outputs, kBlock, &source);
        benchmark::DoNotOptimize(out_left.data());
        benchmark::ClobberMemory();
    }
    CountSamples(state);
}
// The switched-off run shows what the host, the graph and the idle unit cost; subtract it from
// another run to estimate that effect's own share.
BENCHMARK(BM_MultiEffect)->Arg(-1)->Arg(0)->Arg(6)->Arg(8)->Arg(19)->Arg(23);

// The four-tap stereo chorus of the library over a sine modulation; items
// are input samples.
void BM_QvnStereoChorus(benchmark::State& state) {
    auto kernel = std::make_unique<qvn::effect_library::ChorusFamily>();
    kernel->Init(44100.0f, qvn::effect_library::ChorusFamily::Kind::kStereoChorus);
    const std::vector<float> in = NoiseBlock();
    std::vector<float> mod(kBlock), out_left(kBlock), out_right(kBlock);
    // The same table as in BM_StereoChorus, about 70 Hz at 44.1 kHz, so both choruses are timed
    // under the same sweep.
    for (int32_t i = 0; i < kBlock; ++i) mod[static_cast<size_t>(i)] = std::sin(0.01f * static_cast<float>(i));
    const qvn::effect_library::ChorusFamily::Settings settings{15.0f, 0.0f, 0.5f, 0.7f, 0.5f, 1};
    // Inside this function the local type hides the NoEvents declared earlier; it behaves the same
    // way.
    struct NoEvents final : qvn::EffectEvents {
        void PostInt(int32_t, int32_t) noexcept override {}
        void PostFloat(int32_t, float) noexcept override {}
    } events;
    for (auto _ : state) {
        kernel->Process(in.data(), mod.data(), out_left.data(), out_right.data(), kBlock, settings, events);
        benchmark::DoNotOptimize(out_left.data());
        benchmark::ClobberMemory();
    }
    CountSamples(state);
}
BENCHMARK(BM_QvnStereoChorus);

// The soundboard's four loops at the creation settings; items are input samples.
void BM_Soundboard(benchmark::State& state) {
    qvn::effect_library::Soundboard s;
    s.Init(44100.0f);
    s.Rebuild(0.7f, 0, 0.2f, 0.25f, 50.0f);
    const std::vector<float> in = NoiseBlock();
    std::vector<float> out_left(kBlock), out_right(kBlock);
    for (auto _ : state) {
        s.Process(in.data(), out_left.data(), out_right.data(), kBlock);
        benchmark::DoNotOptimize(out_left.data());
        benchmark::ClobberMemory();
    }
    CountSamples(state);
}
BENCHMARK(BM_Soundboard);

// The tube reverb's network: three tubes (3, 5, 7 m) at one junction; items
// are input samples.
void BM_TubeReverbNetwork(benchmark::State& state) {
    qvn::wave_guide::Network net(44100.0f);
    // k = 0, 1, 2 gives init1, init2 and init3 with lengths 3, 5 and 7. The calls below refer to
    // the tubes by these names, so the two must be changed together.
    for (int k = 0; k < 3; ++k) net.AddCylinder("init" + std::to_string(k + 1), 0.01f, 3.0f + 2.0f * static_cast<float>(k));
    net.AddNode({{"init1", 0}, {"init2", 1}, {"init3", 1}});
    net.AddOpenEnd("init1", qvn::wave_guide::kLeftEnd);
    net.AddOpenEnd("init2", qvn::wave_guide::kRightEnd);
    net.AddOpenEnd("init3", qvn::wave_guide::kRightEnd);
    // The flow goes in and the output is taken at the same end of the same tube, so the output
    // contains the drive point's own response as well as what returns from the junction.
    net.AddInput("init1", qvn::wave_guide::kRightEnd, qvn::wave_guide::Input::kFlow);
    net.AddOutput("init1", qvn::wave_guide::kRightEnd, true);
    net.SetDamping(0.99f);
    const std::vector<float> in = NoiseBlock();
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        // The network advances one sample per call, so the time includes a call for each sample,
        // unlike the block kernels above. With one input and one output added, a pointer to a
        // single sample is enough for each.
        for (int32_t i = 0; i < kBlock; ++i) net.Step(&in[static_cast<size_t>(i)], &out[static_cast<size_t>(i)]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    CountSamples(state);
}
BENCHMARK(BM_TubeReverbNetwork);

// The pitch shifter a fifth up with both modulation inputs live (two fast
// powers of two and two three-tap reads per sample).
void BM_PitchShifter(benchmark::State& state) {
    qvn::effect_library::PitchShifter shifter;
    shifter.Init(44100.0f);
    // The shift is in octaves: 7 semitones of 12 is 0.583, and 2 to that power is about 1.498,
    // close to the 3:2 of a fifth.
    shifter.total = 7.0f / 12.0f;
    shifter.modulation1 = shifter.modulation2 = 0.1f;
    // Both blocks hold the same noise, and `mod` feeds both modulation inputs, so the shift moves
    // from sample to sample and cannot settle.
    const std::vector<float> in = NoiseBlock(), mod = NoiseBlock();
    const std::vector<float> pitch(kBlock, 0.25f);
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        shifter.Process(in.data(), pitch.data(), mod.data(), mod.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    CountSamples(state);
}
BENCHMARK(BM_PitchShifter);

// Both humbucking guitar pickups with the neck frequency gliding.
void BM_GuitarPickup(benchmark::State& state) {
    using qvn::effect_library::GuitarPickup;
    GuitarPickup pickup;
    pickup.Init(44100.0f);
    const std::vector<float> a = NoiseBlock(), b = NoiseBlock();
    std::vector<float> out(kBlock);
    GuitarPickup::Settings settings{true, GuitarPickup::kBoth, 3000.0f, 0.9f, 0.063f, 5000.0f, 0.9f, 0.23f, 2.0f};
    float target = 3000.0f;
    for (auto _ : state) {
        // The assignments run from right to left, so both variables get the new value: 6000 in the
        // first iteration, 3000 in the second, and so on. The exact comparison is sound because
        // `target` only ever holds one of these two constants. Each block thus begins with a
        // frequency an octave away from the last one.
        settings.frequency1 = target = target == 3000.0f ? 6000.0f : 3000.0f;
        // As in BM_BigEq, the mark follows the change and precedes Process.
        pickup.MarkChanged(false);
        pickup.Process(a.data(), b.data(), out.data(), kBlock, settings);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    CountSamples(state);
}
BENCHMARK(BM_GuitarPickup);

}  // namespace
