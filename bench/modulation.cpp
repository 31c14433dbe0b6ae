// Per-sample cost of the modulation sources a voice or a patch runs all the
// time: the clocked LFO records (internal clock), the direct sync LFO, the
// custom LFO, the voltage vibrato and the delay-and-fade envelope. Each runs
// as a record inside the shared test rig, blocks of 512. Items are samples.
// Also the analog voice that such sources drive: the oscillator per wave
// type (plain and synced, with the DC fix), the amplifier and the noise.
// And the jet-blown wind instruments playing one note: the flute (bore,
// twelve tone holes, mouth) and the organ (one pipe, mouth).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/bench_signals.h"
#include "modules/analog/zb_amp.h"
#include "modules/analog/zb_noise.h"
#include "modules/analog/zb_sync_lfo.h"
#include "modules/analog/zb_vco.h"
#include "modules/modulation/direct_delay_fade_envelope.h"
#include "modules/modulation/direct_sync_lfo.h"
#include "modules/modulation/dunmere_custom_lfo.h"
#include "modules/modulation/hp3_voltage_vibrato.h"
#include "modules/modulation/sync_lfo.h"
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/lfo.h"
#include "modules/wave_guide/ob_stereo_lfo.h"
#include "modules/wave_guide/organ.h"
#include "modules/wave_guide/tone_wheel.h"
#include "modules/wave_guide/vco.h"
#include "modules/wave_guide/vcs.h"
#include "tests/support/module_rig.h"

namespace {

constexpr int32_t kBlock = 512;

// Runs the record's blocks with a gate held on input `gate` (0: none).
void RunRecord(benchmark::State& state, t_module* record, int gate) {
    xj3test::Rig rig(record, kBlock);
    if (gate > 0) rig.Fill(gate, 1.0f, kBlock);
    for (auto _ : state) {
        rig.Run(kBlock);
        benchmark::DoNotOptimize(rig.Out(1)[kBlock - 1]);
    }
    xj3bench::CountSamples(state, kBlock);
}

void BM_SyncLfo(benchmark::State& state) { RunRecord(state, create_sync_lfo("44100 1024 lfo"), 0); }
BENCHMARK(BM_SyncLfo);

void BM_ZbSyncLfoFreeRunning(benchmark::State& state) {
    t_module* m = create_zb_sync_lfo("44100 1024 lfo");
    param_message msg{};
    msg.kind = PARAM_OLD_SCHOOL_INT;
    msg.param_id = 5;  // no sync value: free running
    msg.value.as_int = 0;
    m->set_parameter(m, &msg);
    RunRecord(state, m, 2);
}
BENCHMARK(BM_ZbSyncLfoFreeRunning);

void BM_DirectSyncLfo(benchmark::State& state) {
    RunRecord(state, qvn::modulation::create_direct_sync_lfo("44100 1024 lfo"), 0);
}
BENCHMARK(BM_DirectSyncLfo);

void BM_CustomLfo(benchmark::State& state) {
    RunRecord(state, qvn::modulation::create_dunmere_custom_lfo("44100 1024 lfo"), 0);
}
BENCHMARK(BM_CustomLfo);

void BM_VoltageVibrato(benchmark::State& state) {
    RunRecord(state, qvn::modulation::create_hp3_voltage_vibrato("44100 1024 vibrato"), 1);
}
BENCHMARK(BM_VoltageVibrato);

void BM_DelayFadeEnvelope(benchmark::State& state) {
    RunRecord(state, qvn::modulation::create_combined_delay_fade_envelope("44100 1024 env"), 1);
}
BENCHMARK(BM_DelayFadeEnvelope);

void Send(t_module* m, int32_t id, int32_t value) {
    param_message msg{};
    msg.kind = PARAM_OLD_SCHOOL_INT;
    msg.param_id = id;
    msg.value.as_int = value;
    m->set_parameter(m, &msg);
}

// Argument: wave type 0..3 (sine, saw, pulse, noise); second: sync switch.
void BM_AnalogVco(benchmark::State& state) {
    t_module* m = create_zb_vco_dc_fix("44100 1024 vco");
    Send(m, 12, 64);  // some sub and a sync ratio of about 4
    Send(m, 13, static_cast<int32_t>(state.range(1)));
    Send(m, 4, static_cast<int32_t>(state.range(0)));
    m->reset(m);
    RunRecord(state, m, 1);
}
BENCHMARK(BM_AnalogVco)->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

void BM_AnalogAmp(benchmark::State& state) {
    t_module* m = create_zb_amp("44100 1024 amp");
    Send(m, 1, 100);
    RunRecord(state, m, 3);
}
BENCHMARK(BM_AnalogAmp);

void BM_AnalogNoise(benchmark::State& state) {
    t_module* m = create_zb_noise("44100 1024 noise");
    Send(m, 0xffff, 1);
    RunRecord(state, m, 0);
}
BENCHMARK(BM_AnalogNoise);

// Gate on, the voicing's blowing pressure, pitch 0 (note 60).
void RunWind(benchmark::State& state, t_module* record) {
    xj3test::Rig rig(record, kBlock);
    rig.Fill(1, 1.0f, kBlock);
    rig.Fill(2, 1.0f, kBlock);
    for (auto _ : state) {
        rig.Run(kBlock);
        benchmark::DoNotOptimize(rig.Out(1)[kBlock - 1]);
    }
    xj3bench::CountSamples(state, kBlock);
}

void BM_Flute(benchmark::State& state) { RunWind(state, create_flute_resonator("44100 1024 flute")); }
BENCHMARK(BM_Flute);

void BM_Organ(benchmark::State& state) { RunWind(state, create_organ("44100 1024 organ")); }
BENCHMARK(BM_Organ);

// The generator library's oscillators: the record LFO and the stereo LFO,
// the old-school VCO per wave type (0 sine, 1 pulse, 2 sawtooth, 3 noise,
// 4 impulse train), the tone wheel with its key held, the table sine.
void BM_RecordLfo(benchmark::State& state) {
    t_module* m = create_lfo("44100 1024 lfo");
    Send(m, 2, static_cast<int32_t>(state.range(0)));
    RunRecord(state, m, 0);
}
BENCHMARK(BM_RecordLfo)->DenseRange(0, 3);

void BM_StereoLfo(benchmark::State& state) {
    RunRecord(state, qvn::wave_guide::create_ob_stereo_lfo("44100 1024 lfo"), 0);
}
BENCHMARK(BM_StereoLfo);

void BM_OldSchoolVco(benchmark::State& state) {
    t_module* m = create_vco("44100 1024 vco");
    Send(m, 4, static_cast<int32_t>(state.range(0)));
    RunRecord(state, m, 0);
}
BENCHMARK(BM_OldSchoolVco)->DenseRange(0, 4);

void BM_ToneWheel(benchmark::State& state) { RunRecord(state, create_tone_wheel("44100 1024 wheel"), 1); }
BENCHMARK(BM_ToneWheel);

void BM_TableSine(benchmark::State& state) { RunRecord(state, create_vcs("44100 1024 sine"), 0); }
BENCHMARK(BM_TableSine);

}  // namespace
