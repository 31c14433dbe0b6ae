// The modulation sources built on the module classes: the direct sync LFO,
// the delay-and-fade envelopes, the voltage vibrato and the custom LFO.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modular/dsp/lfo_wave.h"
#include "modular/module.h"
#include "modular/standard_module.h"
#include "modular/sync_input.h"
#include "modules/modulation/direct_delay_fade_envelope.h"
#include "modules/modulation/direct_sync_lfo.h"
#include "modules/modulation/dunmere_custom_lfo.h"
#include "modules/modulation/hp3_voltage_vibrato.h"
#include "parameters/modulatable_parameter.h"
#include "tests/support/module_rig.h"

namespace modulation_test {

using namespace qvn::modulation;
using xj3test::Rig;

namespace {
constexpr int kAuto = ModulatableParameterInterface::kAutoModulatorIdOffset;
constexpr const char* kText = "48000 1024 src";
}  // namespace

// ---- direct sync LFO ----

TEST(DirectSyncLfo, FreeRateAndExternalClockSetTheIncrement) {
    Rig rig(create_direct_sync_lfo(kText));
    const DirectSyncLFO& lfo = rig.Object<DirectSyncLFO>();
    rig.Set(6, 120.0f);
    EXPECT_FLOAT_EQ(lfo.Clock().increment, 2.0f / 48000.0f);
    // However fast the rate and its modulation, at most 0.49999 a sample.
    rig.Set(6, 1e9f);
    rig.Set(6 + kAuto, 10.0f);
    rig.Run(1);  // the first sample lands on the restart phase
    for (int b = 0; b < 3; ++b) {
        const float last = lfo.Clock().phase;
        rig.Run(1);
        float step = lfo.Clock().phase - last;
        if (step < 0.0f) step += 1.0f;
        EXPECT_NEAR(step, 0.49999f, 1e-6f);
    }

    // "1/4" on a clock of one pulse every 100 samples: 1 / (100 * 240 * 0.25).
    Rig synced(create_direct_sync_lfo(kText));
    synced.Set(5, 20.0f);
    synced.input_fn[1] = [](int64_t f) { return f % 100 < 50 ? 1.0f : 0.0f; };
    synced.Play(50);  // the first pulse (after switching) only starts the count
    EXPECT_FLOAT_EQ(synced.Object<DirectSyncLFO>().Clock().increment, 2.0f / 48000.0f);
    synced.Play(100);
    EXPECT_FLOAT_EQ(synced.Object<DirectSyncLFO>().Clock().increment, 1.0f / 6000.0f);
}

TEST(DirectSyncLfo, DephaseMovesTheRunningPhaseAndIsWhereAGateRestartsIt) {
    Rig rig(create_direct_sync_lfo(kText));
    const DirectSyncLFO& lfo = rig.Object<DirectSyncLFO>();
    rig.Run(100);
    rig.Set(8, 0.1f);
    const float before = lfo.Clock().phase;
    rig.Set(8, 0.3f);
    EXPECT_NEAR(lfo.Clock().phase - before, 0.2f, 1e-6f);

    rig.Set(7, 1.0f);  // reset on gate
    rig.Set(8, 0.25f);
    rig.input_fn[3] = [](int64_t f) { return f >= 7000 ? 1.0f : 0.0f; };
    rig.Play(7100);
    EXPECT_NEAR(rig.Played()[7000], lfo_poly_sine(0.25f), 1e-6f);
    EXPECT_LT(rig.Played()[6999], 0.0f);  // half a cycle on from where it was restarted
}

TEST(DirectSyncLfo, SwitchingOffFadesOutOverFiftyMillisecondsWhileTheClockRuns) {
    Rig rig(create_direct_sync_lfo(kText));
    const DirectSyncLFO& lfo = rig.Object<DirectSyncLFO>();
    rig.Set(3, 2.0f);  // square: always +-1
    rig.Run(100);
    rig.Set(1, 0.0f);
    rig.Play(2400 + 512);
    const std::vector<float>& out = rig.Played();
    EXPECT_NEAR(std::fabs(out[0]), 1.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(out[1200]), 0.5f, 1e-3f);
    for (size_t f = 2400; f < out.size(); ++f) ASSERT_EQ(out[f], 0.0f) << f;
    const float phase = lfo.Clock().phase;
    rig.Run(480);
    EXPECT_NEAR(lfo.Clock().phase - phase, 480 * 2.0f / 48000.0f, 1e-5f);
}

// ---- delay and fade envelopes ----

TEST(DelayFadeEnvelopes, GainIsZeroForTheDelayThenRisesLinearlyToOne) {
    struct Case {
        const char* type;
        int delay, fade;  // samples at 48 kHz
    };
    for (const Case c : {Case{"direct", 4800, 9600}, Case{"combined", 24000, 24000}}) {
        SCOPED_TRACE(c.type);
        const bool direct = c.type[0] == 'd';
        Rig rig(direct ? create_direct_delay_fade_envelope(kText) : create_combined_delay_fade_envelope(kText));
        if (direct) {
            rig.Set(1, 0.1f);
            rig.Set(2, 0.2f);
        } else {
            rig.Set(1, 1.0f);
        }
        const int on = 2000;
        rig.input_fn[1] = [on](int64_t f) { return f >= on && f < on + 3000 ? 1.0f : 0.0f; };  // falls early
        rig.input_fn[2] = [](int64_t) { return 0.5f; };
        rig.Play(on + c.delay + c.fade + 2000);
        const std::vector<float>& gain = rig.Played(1);
        const float scale = direct ? 1.0f : 0.5f;  // the combined type shows gain x input 2
        for (int f = 0; f < on + c.delay; ++f) ASSERT_EQ(gain[f], 0.0f) << f;
        EXPECT_NEAR(gain[on + c.delay + c.fade / 2], 0.5f * scale, 1e-3f);
        for (int f = on + c.delay + c.fade + 2; f < on + c.delay + c.fade + 2000; ++f) ASSERT_EQ(gain[f], scale) << f;
        if (direct) {
            EXPECT_NEAR(rig.Played(2)[on + c.delay + c.fade / 2], 0.25f, 1e-3f);  // a gated path
        }
    }
}

TEST(DelayFadeEnvelopes, WithoutAFadeAReleaseFreezesTheGainAndUnwiredPathsAreLeftAlone) {
    // Outputs 1 and 3 wired; path 2 has no output wire.
    Rig rig(create_direct_delay_fade_envelope(kText), 512, {}, {1, 3});
    rig.Set(1, 0.1f);
    rig.input_fn[1] = [](int64_t f) { return f >= 100 && f < 1000 ? 1.0f : 0.0f; };
    rig.input_fn[3] = [](int64_t) { return 2.0f; };
    rig.Play(8000);
    for (float g : rig.Played(1)) ASSERT_EQ(g, 0.0f);
    for (float v : rig.Played(3)) ASSERT_EQ(v, 0.0f);
    rig.input_fn[1] = [](int64_t f) { return f >= 9000 ? 1.0f : 0.0f; };
    rig.Play(8000);
    EXPECT_EQ(rig.Played(1).back(), 1.0f);
    EXPECT_EQ(rig.Played(3).back(), 2.0f);
}

// ---- voltage vibrato ----

TEST(VoltageVibrato, TheAmountWaitsForTheDelayAndFadesInWhileTheDepthSoundsThroughout) {
    Rig rig(create_hp3_voltage_vibrato(kText));
    const DelayedVibrato& k = rig.Object<VoltageVibrato>().Kernel();
    rig.Set(1, 0.5f);
    rig.Set(2, 0.5f);
    rig.Set(3, 5.0f);
    rig.Set(4, 1.0f / 6.0f);
    rig.dut->reset(rig.dut);
    rig.input_fn[1] = [](int64_t f) { return f >= 1000 ? 1.0f : 0.0f; };  // held: one note
    rig.input_fn[2] = [](int64_t) { return 3.0f; };
    rig.Play(1000 + 23999);
    EXPECT_EQ(k.stage(), DelayedVibrato::kDelay);
    for (float v : rig.Played()) ASSERT_EQ(v, 3.0f);  // no depth: only the voltage
    rig.Play(1 + 12000);
    EXPECT_EQ(k.stage(), DelayedVibrato::kFade);
    EXPECT_NEAR(k.fade_gain(), 0.5f, 1e-3f);
    rig.Play(12001);
    EXPECT_EQ(k.stage(), DelayedVibrato::kFull);
    EXPECT_NEAR(k.fade_gain(), 1.0f, 1e-4f);
    rig.Play(9600);  // one cycle at 5 Hz
    double peak = 0.0;
    for (size_t f = rig.Played().size() - 9600; f < rig.Played().size(); ++f) peak = std::max(peak, std::fabs(rig.Played()[f] - 3.0));
    EXPECT_NEAR(peak, 1.0 / 6.0, 0.01);
}

TEST(VoltageVibrato, EdgeCasesOfTimesRateAndDepth) {
    // No delay and no fade: straight to full, the phase restarted.
    Rig rig(create_hp3_voltage_vibrato(kText));
    const DelayedVibrato& k = rig.Object<VoltageVibrato>().Kernel();
    rig.input_fn[1] = [](int64_t f) { return f >= 300 ? 1.0f : 0.0f; };
    rig.Play(301);
    EXPECT_EQ(k.stage(), DelayedVibrato::kFull);
    EXPECT_EQ(k.fade_gain(), 1.0f);
    EXPECT_NEAR(k.phase(), 0.25f / 48000.0f, 1e-9f);  // restarted on the note's sample
    // Rate 0.25 Hz modulated by -1: the floor of 0.1 Hz.
    rig.Set(3 + kAuto, -1.0f);
    rig.dut->reset(rig.dut);
    rig.Play(1000);
    EXPECT_NEAR(k.phase(), 0.1f * 1000.0f / 48000.0f, 1e-6f);
    // Depth pushed below 0 with no amount: silent, never inverted.
    rig.Set(5 + kAuto, -1.0f);
    rig.dut->reset(rig.dut);
    rig.input_fn[2] = [](int64_t) { return 0.25f; };
    rig.Play(5000);
    for (size_t f = rig.Played().size() - 5000; f < rig.Played().size(); ++f) ASSERT_EQ(rig.Played()[f], 0.25f);
}

// ---- custom LFO ----

namespace {
struct CustomLfo {
    explicit CustomLfo(const char* text = kText) : rig(create_dunmere_custom_lfo(text)) {
        port.previous.tempo = port.current.tempo = 120.0f;
        EXPECT_EQ(rig.dut->accepts(rig.dut, ATTACH_SYNC_INPUT), 1);
        rig.dut->attach(rig.dut, ATTACH_SYNC_INPUT, static_cast<CSyncInputPort*>(&port));
    }
    DunmereCustomLfoModule& Lfo() { return rig.Object<DunmereCustomLfoModule>(); }
    CSyncInputPort port;
    Rig rig;
};
}  // namespace

TEST(CustomLfo, SyncedRateFollowsTheHostTempoAndTheFreeRateIsCappedAtTenHertz) {
    CustomLfo c;
    c.rig.Set(4, 12.0f);  // "1/4" bar
    c.rig.Set(3, 1.0f);
    c.rig.Run(64);
    EXPECT_FLOAT_EQ(c.Lfo().Increment(), 1.0f / 24000.0f);  // one cycle per beat at 120

    c.rig.Set(3, 0.0f);
    c.rig.Set(2, 10.0f);
    c.rig.Fill(3, 1.0f);  // an octave up, but the cap holds
    const float start = c.Lfo().Phase();
    c.rig.Run(480);
    float moved = c.Lfo().Phase() - start;
    if (moved < 0.0f) moved += 1.0f;
    EXPECT_NEAR(moved, 480 * 10.0f / 48000.0f, 1e-4f);
}

TEST(CustomLfo, WaveformsAmountAndModulationStayWithinOne) {
    // Sample and hold at 1 Hz: a new value every half second.
    CustomLfo c;
    c.rig.Set(1, 5.0f);
    c.rig.Set(2, 1.0f);
    c.rig.Play(100000);
    std::vector<size_t> changes;
    const std::vector<float>& out = c.rig.Played();
    for (size_t i = 1; i < out.size(); ++i) {
        ASSERT_LE(std::fabs(out[i]), 1.0f);
        if (out[i] != out[i - 1]) changes.push_back(i);
    }
    ASSERT_EQ(changes.size(), 4u);
    for (size_t k = 1; k < changes.size(); ++k) EXPECT_NEAR(static_cast<double>(changes[k] - changes[k - 1]), 24000, 2);
    // Each instance draws from a generator seeded by its name: voice copies differ, runs repeat.
    auto held = [](const char* text) {
        CustomLfo lfo(text);
        lfo.rig.Set(1, 5.0f);
        lfo.rig.Set(2, 1.0f);
        lfo.rig.Play(100000);
        return lfo.rig.Played();
    };
    EXPECT_EQ(held(kText), out);
    EXPECT_NE(held("48000 1024 src_2"), out);

    // A sine at twice its size is limited to +-1.
    CustomLfo loud;
    loud.rig.Fill(2, 1.0f);
    loud.rig.Play(48000);
    float peak = 0.0f;
    int at_limit = 0;
    for (float v : loud.rig.Played()) {
        peak = std::max(peak, std::fabs(v));
        at_limit += std::fabs(v) == 1.0f;
    }
    EXPECT_EQ(peak, 1.0f);
    EXPECT_GT(at_limit, 1000);
}

TEST(CustomLfo, GateTransportAndSwitchRestartOrHoldThePhase) {
    CustomLfo c;
    c.rig.Set(7, 0.25f);  // the running phase moves by the change
    EXPECT_FLOAT_EQ(c.Lfo().Phase(), 0.25f);
    c.rig.input_fn[1] = [](int64_t f) { return f >= 5000 ? 1.0f : 0.0f; };
    c.rig.Play(5100);
    EXPECT_NEAR(c.rig.Played()[5000], lfo_poly_sine(0.25f), 1e-6f);  // retriggered at the peak

    // Off: silent and still; on again: from the same phase.
    c.rig.Set(0xffff, 0.0f);
    const float held = c.Lfo().Phase();
    c.rig.Play(2000);
    EXPECT_EQ(c.Lfo().Phase(), held);
    EXPECT_EQ(c.rig.Played().back(), 0.0f);
    c.rig.Set(0xffff, 1.0f);

    // Transport start with sync on: the cycle restarts at "phase" once.
    c.rig.Set(7, 0.5f);
    c.rig.Set(4, 12.0f);
    c.rig.Set(3, 1.0f);
    c.port.previous.playing = 1;
    c.rig.Run(1);
    EXPECT_NEAR(c.Lfo().Phase(), 0.5f + 1.0f / 24000.0f, 1e-6f);
    c.rig.Run(100);
    EXPECT_NEAR(c.Lfo().Phase(), 0.5f + 101.0f / 24000.0f, 1e-5f);
}

}  // namespace modulation_test
