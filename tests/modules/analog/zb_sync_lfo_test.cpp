// The voice LFO "zb_sync_lfo": its coupled settings and messages, its state
// text, the delay-and-fade envelope, free running, reset on gate and the
// per-voice random phase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module.h"
#include "modules/analog/zb_sync_lfo.h"
#include "parameters/parameter.h"
#include "tests/modules/analog/zb_sync_lfo_ids.h"
#include "tests/support/module_rig.h"

namespace analog_test {

using namespace qvn::analog;
using xj3test::Rig;

namespace {

t_module* NewLfo(const char* text = "48000 1024 lfo") { return create_zb_sync_lfo(text); }
float Internal(t_module* m, const char* name) { return module_find_parameter_by_name(m, name)->param->GetInternalValue(); }

std::string Saved(t_module* m) {
    std::ostringstream out;
    m->save_state(m, out, "");
    return out.str();
}
void Load(t_module* m, const std::string& body) {
    std::istringstream in(body + " }");
    m->load_state(m, in);
}

// Sine at phase x (the voice LFO's quintic).
float Q(float x) {
    return 6.094263f * x + 6.094263f * x * x - 85.31969f * x * x * x + 121.88526f * x * x * x * x -
           48.754105f * x * x * x * x * x;
}

}  // namespace

TEST(ZbSyncLfo, TempoSettingsSnapToTenthsAndStepsStayInTheTable) {
    Rig rig(NewLfo());
    rig.Deliver(kAltTempo, 97.36f);
    EXPECT_EQ(rig.Get(kCoarse), 96);  // whole tempo minus one
    EXPECT_EQ(rig.Get(kFine), 3);
    EXPECT_FLOAT_EQ(Internal(rig.dut, "alt_tempo"), 97.3f);

    rig.DeliverInt(kCoarse, 119);
    EXPECT_EQ(rig.Get(kCoarse), 119);
    EXPECT_NE(Saved(rig.dut).find("tempo_coarse_param   120\n"), std::string::npos);
    EXPECT_FLOAT_EQ(Internal(rig.dut, "alt_tempo"), 120.3f);

    struct Case {
        int sent, steps, source;
    };
    for (const Case c : {Case{30, 24, 1}, Case{0, 0, 0}, Case{-5, 0, 0}, Case{14, 14, 1}}) {
        rig.DeliverInt(kSteps, c.sent);
        EXPECT_EQ(rig.Get(kSteps), c.steps) << c.sent;
        EXPECT_EQ(rig.Get(kSource), c.source) << c.sent;
    }
    bool found = true;
    rig.Get(13, &found);
    EXPECT_FALSE(found);
}

TEST(ZbSyncLfo, OneShotAndResetOnGateSwitchEachOtherAndTellTheInterface) {
    Rig rig(NewLfo());
    rig.dut->saved = 1;
    rig.DeliverInt(kOnce, 1);
    EXPECT_EQ(rig.Get(kResetOnGate), 1);
    EXPECT_TRUE(rig.writer.Posted(kResetOnGate));
    EXPECT_FALSE(rig.writer.Posted(kOnce));

    rig.DeliverInt(kResetOnGate, 0);
    EXPECT_EQ(rig.Get(kOnce), 0);
    EXPECT_TRUE(rig.writer.Posted(kOnce));

    // A kind-7 message carries no integer: "on_off" goes off and the output is silent.
    rig.Fill(4, 0.0f);
    rig.Set(kOnOff, 1.0f);
    rig.Play(600);
    EXPECT_EQ(rig.Get(kOnOff), 0);
    for (float v : rig.Played()) ASSERT_EQ(v, 0.0f);
}

TEST(ZbSyncLfo, TheEnvelopeHoldsTheOutputAtZeroForTheDelayThenFadesItInLinearly) {
    Rig rig(NewLfo());
    rig.DeliverInt(kSteps, 0);
    rig.DeliverInt(kWave, 2);  // pulse: the output is +-envelope
    rig.Deliver(kDelay, 0.5f, PARAM_INTERNAL);
    rig.Deliver(kFade, 1.0f, PARAM_INTERNAL);
    rig.input_fn[2] = [](int64_t f) { return (f >= 1000 && f < 1500) || f >= 50000 ? 1.0f : 0.0f; };
    rig.Play(60000);
    const std::vector<float>& out = rig.Played();
    for (int64_t f = 0; f < 1000; ++f) ASSERT_EQ(std::fabs(out[f]), 1.0f) << f;  // idle: full size
    for (int64_t f = 1000; f <= 25000; ++f) ASSERT_EQ(out[f], 0.0f) << f;    // 24000 samples of delay
    for (int64_t f : {25001, 37000, 49000})
        EXPECT_NEAR(std::fabs(out[f]), (f - 25000) / 48000.0, 1e-3) << f;
    // A new gate during the fade starts again from 0.
    EXPECT_EQ(out[50000], 0.0f);
    EXPECT_EQ(out[59999], 0.0f);
}

TEST(ZbSyncLfo, FreeRunningMakesTempoOverSixtyCyclesASecondAndStandsStillWithoutAClock) {
    Rig rig(NewLfo());
    rig.DeliverInt(kSteps, 0);  // sine at 120 beats per minute
    rig.Play(96000);
    std::vector<size_t> rises;
    const std::vector<float>& out = rig.Played();
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i - 1] < 0.0f && out[i] >= 0.0f) rises.push_back(i);
    ASSERT_EQ(rises.size(), 3u);  // 2 Hz for two seconds, the first cycle starting at 0
    for (size_t k = 0; k < rises.size(); ++k) EXPECT_NEAR(static_cast<double>(rises[k]), 24000.0 * (k + 1), 30.0);

    Rig held(NewLfo());  // the default "1" sync value with no clock on input 1
    held.Play(20000);
    for (float v : held.Played()) ASSERT_EQ(v, held.Played()[0]);
}

TEST(ZbSyncLfo, AGateRestartsTheSineAtThePhaseOnTheSampleItRises) {
    Rig rig(NewLfo());
    rig.DeliverInt(kSteps, 0);
    rig.DeliverInt(kResetOnGate, 1);
    rig.Deliver(kPhase, 0.25f, PARAM_INTERNAL);
    rig.input_fn[2] = [](int64_t f) { return f >= 6700 ? 1.0f : 0.0f; };
    rig.Play(7000);
    EXPECT_NEAR(rig.Played()[6700], Q(0.25f), 1e-5);
    EXPECT_LT(rig.Played()[6699], 0.0f);  // a quarter cycle past half way before it
    EXPECT_FLOAT_EQ(zb_sync_lfo_phase_offset(rig.dut), 0.25f);
}

TEST(ZbSyncLfo, WithoutResetOnGateEachVoiceDrawsItsOwnOffsetFromThePhase) {
    Rig a(NewLfo("48000 1024 lfo")), b(NewLfo("48000 1024 lfo_2")), again(NewLfo("48000 1024 lfo"));
    for (Rig* r : {&a, &b, &again}) r->Deliver(kPhase, 0.5f, PARAM_INTERNAL);
    const float oa = zb_sync_lfo_phase_offset(a.dut), ob = zb_sync_lfo_phase_offset(b.dut);
    EXPECT_NE(oa, ob);
    EXPECT_EQ(oa, zb_sync_lfo_phase_offset(again.dut));
    for (float o : {oa, ob}) {
        EXPECT_GE(o, 0.0f);
        EXPECT_LE(o, 0.5f);
    }
}

TEST(ZbSyncLfo, StateTextRoundTripsAndMissingLinesLeaveSettingsAsTheyWere) {
    Rig rig(NewLfo());
    rig.dut->saved = 1;
    rig.DeliverInt(kSteps, 20);
    rig.DeliverInt(kWave, 1);
    rig.DeliverInt(kWidth, 30);
    rig.DeliverInt(kOnce, 1);
    rig.Deliver(kDelay, 0.25f, PARAM_INTERNAL);
    rig.Deliver(18, 64.0f, PARAM_OLD_SCHOOL_INT);  // rate_mod
    // The settings and the gate flag padded to 21 characters after the
    // indent; the phase and envelope times after the indent, the switches
    // and depths at the start of the line, each name three blanks before
    // its value.
    std::ostringstream indented;
    rig.dut->save_state(rig.dut, indented, "  ");
    EXPECT_EQ(indented.str(),
              "  clock_source_param   1\n"
              "  tempo_coarse_param   120\n"
              "  tempo_fine_param     0\n"
              "  steps_param          20\n"
              "  wave_type_param      1\n"
              "  wave_polarity_param  0\n"
              "  pulse_width_param    30\n"
              "  phase   0\n"
              "  env_delay   0.25\n"
              "  env_fade   6.10352e-05\n"
              "  do_reset_on_gate     1\n"
              "on_off   1\n"
              "once   1\n"
              "rate_mod   1\n"
              "rate_mod_inv   0\n"
              "amp_mod   0\n"
              "amp_mod_inv   0\n");
    const std::string text = Saved(rig.dut);

    Rig copy(NewLfo());
    Load(copy.dut, text);
    EXPECT_EQ(Saved(copy.dut), text);  // also the modulation depths

    // No "do_reset_on_gate" line: the flag stays.
    Load(copy.dut, "steps_param 3");
    EXPECT_EQ(copy.Get(kResetOnGate), 1);
    EXPECT_EQ(copy.Get(kSteps), 3);
    for (int id : {kOnOff, kSource, kAltTempo, kOnce}) EXPECT_FALSE(copy.writer.Posted(id));  // not saved
    Load(rig.dut, "steps_param 3");
    for (int id : {int{kOnOff}, int{kSource}, int{kAltTempo}, int{kCoarse}, int{kPhase}, int{kFade}, int{kResetOnGate}, int{kOnce}, int{kAmpModInv}})
        EXPECT_TRUE(rig.writer.Posted(id)) << id;
}

TEST(ZbSyncLfo, ModulationInputsActInOctaves) {
    Rig rig(NewLfo());
    rig.DeliverInt(kSteps, 0);
    rig.DeliverInt(kRateMod, 64);   // one octave per unit
    rig.DeliverInt(kAmpMod, 64);    // one octave per unit
    rig.DeliverInt(kAmpModInv, 1);  // inverted
    rig.Fill(3, 1.0f, 512);
    rig.Fill(4, 1.0f, 512);
    std::vector<float> out = rig.Render(94);  // inputs held: half size, twice the rate
    std::vector<size_t> rises;
    float peak = 0.0f;
    for (size_t i = 1; i < out.size(); ++i) {
        if (out[i - 1] < 0.0f && out[i] >= 0.0f) rises.push_back(i);
        peak = std::max(peak, std::fabs(out[i]));
    }
    ASSERT_GE(rises.size(), 3u);
    for (size_t k = 1; k < rises.size(); ++k) EXPECT_NEAR(static_cast<double>(rises[k] - rises[k - 1]), 12000.0, 30.0);
    EXPECT_NEAR(peak, 0.5f, 0.01f);
}

TEST(ZbSyncLfo, OneShotRunsOneCyclePerGateAndThenHolds) {
    Rig rig(NewLfo());
    rig.DeliverInt(kSteps, 0);
    rig.DeliverInt(kOnce, 1);
    rig.input_fn[2] = [](int64_t f) { return (f >= 1000 && f < 2000) || f >= 40000 ? 1.0f : 0.0f; };
    rig.Play(40100);
    const std::vector<float>& out = rig.Played();
    EXPECT_EQ(out[1000], 0.0f);                       // restarted at phase 0
    EXPECT_NEAR(out[1000 + 6000], Q(0.25f), 0.01f);  // a quarter cycle on
    for (size_t f = 26000; f < 40000; ++f) ASSERT_EQ(out[f], out[26000]) << f;  // held after the cycle
    EXPECT_LT(std::fabs(out[26000]), 0.05f);                                       // at the cycle's end
    EXPECT_NE(out[40099], out[26000]);                                             // the next gate runs again
}

TEST(ZbSyncLfo, ClearingResetOnGateRestartsEveryVoiceAtItsOffset) {
    Rig master(NewLfo("48000 1024 lfo")), copy(NewLfo("48000 1024 lfo_2"));
    module_enslave(master.dut, copy.dut);
    for (Rig* r : {&master, &copy}) {
        r->DeliverInt(kSteps, 0);
        r->DeliverInt(kResetOnGate, 1);
        r->Deliver(kPhase, 0.5f, PARAM_INTERNAL);
        r->Run(512);
    }
    EXPECT_NE(zb_sync_lfo_phase(copy.dut), 0.5f);
    master.DeliverInt(kResetOnGate, 0);  // the master asks every voice to restart
    master.Run(1);
    copy.Run(1);
    for (Rig* r : {&master, &copy}) EXPECT_NEAR(zb_sync_lfo_phase(r->dut), 0.5f + 1.0f / 24000.0f, 1e-6f);
    module_free_slaves(master.dut);
}

}  // namespace analog_test
