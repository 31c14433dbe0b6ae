// The analog voice: the band-limited oscillator's edges and alias level, the
// VCO's messages, control ticks, pitch and state text, the amplifier's gain
// and pan law, and the filtered noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modular/dsp/fast_exp2.h"
#include "modular/module.h"
#include "modules/analog/dsp/band_limited_oscillator.h"
#include "modules/analog/zb_amp.h"
#include "modules/analog/zb_noise.h"
#include "modules/analog/zb_vco.h"
#include "parameters/parameter.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"
#include "tests/support/sound_measures.h"

namespace analog_test {

using namespace qvn::analog;
using xj3test::Rig;

namespace {

constexpr double kRate = 44100.0;

std::string Saved(t_module* m) { return xj3test::SaveBody(m); }
void Load(t_module* m, const std::string& body) { xj3test::LoadBody(m, body); }
// The value written under `key` in a state text.
std::string SavedValue(t_module* m, const std::string& key) {
    std::istringstream in(Saved(m));
    std::string k, v;
    while (in >> k >> v)
        if (k == key) return v;
    return "";
}

// The impulse of the table at e samples from its centre, as the ring reads it.
double Impulse(double e) {
    const double x = (e + kImpulseSpan) * kImpulseSteps;
    if (x < 0.0 || x >= kImpulseTableSize - 1) return 0.0;
    const int i = static_cast<int>(std::floor(x));
    const float* t = vco_impulse_table();
    return t[i] + (x - i) * (t[i + 1] - t[i]);
}

// A VCO at 44.1 kHz with the given wave type, sync switch and octave message.
t_module* NewVco(const char* name = "44100 512 vco") { return create_zb_vco(name); }
void Wave(const Rig& rig, int wave, int sync = 0, int octave = 3) {
    rig.DeliverInt(1, octave);
    rig.DeliverInt(13, sync);
    rig.DeliverInt(4, wave);
    rig.dut->reset(rig.dut);
}

}  // namespace

// ---- the band-limited kernel --------------------------------------------------------

TEST(BandLimitedOscillator, ImpulseTableAndOneEdge) {
    const float* t = vco_impulse_table();
    EXPECT_EQ(t[416], 1.0f);
    EXPECT_NEAR(t[0], 0.0f, 1e-6f);
    EXPECT_NEAR(t[416 + 32], 0.0f, 1e-6f);  // sinc zeros at whole samples
    EXPECT_FLOAT_EQ(t[416 - 45], t[416 + 45]);
    // One +1 edge placed with age 0: ~0 at once, 1 exactly 13 samples later,
    // nothing from 26 samples on; the step settles to 1 and then leaks.
    VcoEdgeRing ring;
    ring.PreparePulse();
    ring.Next() = VcoEdge{};
    std::vector<float> sums;
    ring.Place(0.0f);
    ring.Current().base = ring.Current().amplitude = 1.0f;
    for (int k = 0; k < 40; ++k) sums.push_back(ring.Sum<false>());
    EXPECT_NEAR(sums[0], 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(sums[13], 1.0f);
    for (int k = 26; k < 40; ++k) EXPECT_EQ(sums[k], 0.0f) << k;
    double total = 0.0;
    for (float s : sums) total += s;
    EXPECT_NEAR(total, 1.0, 0.01);
}

// At the shortest periods all sixteen records sound at once: each is summed
// exactly once (the walk behind the current edge stops after fifteen).
TEST(BandLimitedOscillator, SixteenSoundingEdgesAreEachSummedOnce) {
    VcoEdgeRing ring;
    ring.PreparePulse();
    std::vector<double> ages;
    std::vector<float> bases;
    for (int k = 0; k < 20; ++k) {
        ring.Place(0.25f);
        bases.push_back(ring.Current().base);
        ages.push_back(0.25);
        if (ages.size() > VcoEdgeRing::kEdges) {  // the oldest record is taken again
            ages.erase(ages.begin());
            bases.erase(bases.begin());
        }
        double expected = 0.0;
        for (size_t j = 0; j < ages.size(); ++j) expected += bases[j] * Impulse(ages[j] - kImpulseSpan);
        EXPECT_NEAR(ring.Sum<false>(), expected, 1e-5) << "sample " << k;
        for (double& a : ages) a += 1.0;
    }
}

TEST(BandLimitedOscillator, DcFixDesignAtTwentyHertz) {
    VcoDcFix dc;
    dc.Design(20.0f, 44100.0f);
    EXPECT_FLOAT_EQ(dc.a1, -1.9944443702697754f);
    EXPECT_FLOAT_EQ(dc.a2, 0.9944524765014648f);
    EXPECT_NEAR(dc.g, 8.106231689453125e-06f, 2e-11f);
    // A constant is removed (to float rounding), a tone two octaves up passes.
    float y = 0.0f;
    for (int k = 0; k < 200000; ++k) y = dc.Process(1.0f);
    EXPECT_NEAR(y, 0.0f, 0.005f);
    const std::vector<float> tone = xj3test::Sine(80.0, 1.0, 88200, kRate);
    std::vector<float> out;
    for (float x : tone) out.push_back(dc.Process(x));
    EXPECT_NEAR(xj3test::ToneMagnitude(out, 44100, 44100, 80.0, kRate), 1.0, 0.1);
}

TEST(BandLimitedOscillator, FreePulseIsLowThenHighWithAZeroMean) {
    BandLimitedOscillator osc;
    osc.ring.PreparePulse();
    osc.integrator = 0.2f;  // pulse width + sub / 2
    std::vector<float> y;
    for (int k = 0; k < 1000; ++k) y.push_back(osc.StepPulse(100.0f, 20.0f));
    // Edges sound 13 samples late: low on 13..93, high on 93..113, and so on.
    for (int cycle = 0; cycle < 9; ++cycle) {
        const int start = 100 * cycle;
        EXPECT_NEAR(y[start + 55], -0.2f, 0.01f) << cycle;
        EXPECT_NEAR(y[start + 103], 0.8f, 0.01f) << cycle;
    }
    double mean = 0.0;
    for (int k = 13; k < 913; ++k) mean += y[k];
    EXPECT_NEAR(mean / 900.0, 0.0, 0.01);
}

TEST(BandLimitedOscillator, SyncedPulseAtRatioOneMatchesTheFreePulse) {
    BandLimitedOscillator free_osc, synced;
    free_osc.ring.PreparePulse();
    synced.ring.PreparePulse();
    free_osc.integrator = synced.integrator = 0.3f;
    for (int k = 0; k < 2000; ++k) {
        const float a = free_osc.StepPulse(60.0f, 18.0f);
        const float b = synced.StepSyncPulse(60.0f, 18.0f, 60.0f);
        ASSERT_NEAR(a, b, 1e-3f) << k;
    }
}

// A period that shrinks below the current age gives one edge, placed 0.99 late.
TEST(BandLimitedOscillator, ALatePeriodGivesOneEdge) {
    BandLimitedOscillator osc;
    osc.ring.PreparePulse();
    for (int k = 0; k < 50; ++k) osc.StepPulse(1000.0f, 200.0f);
    osc.StepPulse(10.0f, 5.0f);
    const VcoEdge& placed = osc.ring.Current();
    EXPECT_FLOAT_EQ(placed.age, 0.99f + 1.0f);  // placed, then aged by its sample
    EXPECT_EQ(placed.index, 31 + 32);
    int sounding = 0;
    for (int j = 0; j < VcoEdgeRing::kEdges; ++j) sounding += osc.ring.Edge(j).active ? 1 : 0;
    EXPECT_EQ(sounding, 1);
}

TEST(BandLimitedOscillator, SawtoothSubAlternatesTheDrops) {
    BandLimitedOscillator osc;
    osc.ring.PrepareSaw();
    osc.ring.SetSubAmount(0.5f);
    osc.slope = -1.0f / 200.0f;
    osc.phase = 0.5f;
    std::vector<float> y;
    for (int k = 0; k < 2000; ++k) y.push_back(osc.StepSaw(200.0f));
    // The drop across each edge (centres every 200 samples from 100 on), the ramp taken out.
    std::vector<float> drops;
    for (int centre = 300; centre + 20 < 2000; centre += 200)
        drops.push_back(y[centre - 20] - y[centre + 20] + 40.0f / 200.0f);
    ASSERT_GE(drops.size(), 6u);
    for (size_t k = 1; k < drops.size(); ++k) {
        EXPECT_NEAR(drops[k] + drops[k - 1], 2.0f, 0.02f);
        EXPECT_NEAR(std::fabs(drops[k] - drops[k - 1]), 1.0f, 0.02f);
    }
}

// ---- the module -----------------------------------------------------------------------

// The period is rate / f, f = 261.626 Hz x 2^pitch, within fast_exp2's error.
TEST(ZbVco, EveryWaveSoundsAtItsPitch) {
    struct Case {
        int wave, sync;
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {1, 1}, {2, 1}};
    for (const Case& c : cases) {
        Rig rig(NewVco(), 512);
        rig.DeliverInt(5, 64);      // key tracking 1
        Wave(rig, c.wave, c.sync, 4);  // octave +1
        rig.input_fn[2] = [](int64_t) { return 0.3f; };
        rig.Play(44100);
        const double base_period = std::exp2(std::log2(kRate) - 8.03136);
        const double expected = kRate / (base_period * fast_exp2(-1.3f));
        const double f = xj3test::PeakFrequency(rig.Played(1), 8192, 32768, kRate, expected * 0.97, expected * 1.03);
        EXPECT_NEAR(f / expected, 1.0, 1e-4) << "wave " << c.wave << " sync " << c.sync;
        EXPECT_NEAR(f / (261.626 * std::pow(2.0, 1.3)), 1.0, 8e-4);
    }
}

// Harmonics above half the rate fold back far below the harmonics' level;
// the same sawtooth drawn naively folds back at about -30 dB.
TEST(ZbVco, SawtoothAliasesStayLow) {
    Rig rig(NewVco(), 512);
    Wave(rig, 1, 0, 6);  // octave +3: 2093 Hz
    rig.Play(65536);
    const std::vector<float>& y = rig.Played(1);
    const double f0 = 261.626 * 8.0;
    const double fundamental = xj3test::ToneMagnitude(y, 16384, 32768, f0, kRate);
    std::vector<float> naive(y.size());
    for (size_t k = 0; k < naive.size(); ++k) {
        const double p = k * f0 / kRate;
        naive[k] = static_cast<float>(2.0 * (p - std::floor(p)) - 1.0);
    }
    const double naive_fundamental = xj3test::ToneMagnitude(naive, 16384, 32768, f0, kRate);
    double worst = 0.0, naive_worst = 0.0;
    for (int k = 11; k < 80; ++k) {
        double a = std::fmod(k * f0, kRate);
        if (a > kRate / 2) a = kRate - a;
        const double nearest = std::round(a / f0) * f0;
        if (a > 12000.0 || std::fabs(a - nearest) < 60.0) continue;
        worst = std::max(worst, xj3test::ToneMagnitude(y, 16384, 32768, a, kRate));
        naive_worst = std::max(naive_worst, xj3test::ToneMagnitude(naive, 16384, 32768, a, kRate));
    }
    EXPECT_LT(xj3test::Db(worst / fundamental), -70.0);
    EXPECT_GT(xj3test::Db(naive_worst / naive_fundamental), -40.0);  // the measure sees aliasing
}

TEST(ZbVco, MessagesAndReadBack) {
    Rig rig(NewVco());
    struct Case {
        int id, value, read_back;
    } cases[] = {{1, 9, 6}, {1, -1, 0}, {2, 40, 40}, {3, 0, 0}, {3, 64, 64}, {3, 127, 127},
                 {7, 0, 0}, {7, 127, 127}, {4, 1, 1}, {13, 1, 1}, {14, 1, 1}, {14, 0, 0}};
    for (const Case& c : cases) {
        rig.DeliverInt(c.id, c.value);
        EXPECT_EQ(rig.Get(c.id), c.read_back) << "id " << c.id << " value " << c.value;
    }
    rig.DeliverInt(3, 0);
    EXPECT_EQ(SavedValue(rig.dut, "fine"), "-0.25");
    rig.DeliverInt(3, 127);
    EXPECT_NEAR(std::stof(SavedValue(rig.dut, "fine")), 0.2422f, 1e-4f);
    rig.DeliverInt(7, 0);
    EXPECT_NEAR(std::stof(SavedValue(rig.dut, "pulse_width")), 0.0365f, 1e-4f);
    // Message 12 sets the sub amount and the sync ratio at once.
    rig.DeliverInt(12, 127);
    EXPECT_EQ(rig.Get(17), 127);
    EXPECT_EQ(rig.Get(18), 127);
    EXPECT_EQ(SavedValue(rig.dut, "sub_amount"), "1");
    // Signed internal values.
    rig.Deliver(20, -0.5f);
    EXPECT_FLOAT_EQ(rig.Get(20), -0.5f);
    EXPECT_EQ(rig.Get(14), 1);
}

TEST(ZbVco, TheFirstControlTickComesAtSample41OrRightAfterAWaveMessage) {
    for (bool wave_message : {false, true}) {
        Rig rig(NewVco(), 64);
        rig.DeliverInt(5, 64);  // key tracking 1
        if (wave_message) rig.DeliverInt(4, 2);
        rig.Fill(2, 1.0f, 64);  // an octave up once a tick reads it
        const float start = zb_vco_period(rig.dut);
        const int before = wave_message ? 1 : 41;
        rig.Run(before);
        EXPECT_EQ(zb_vco_period(rig.dut), start);
        rig.Run(1);
        EXPECT_LT(zb_vco_period(rig.dut), start);
    }
}

TEST(ZbVco, PitchEnvelopeNeedsAnAmountAndFallsOverItsTime) {
    Rig rig(NewVco(), 64);
    Wave(rig, 0);
    rig.Fill(1, 1.0f, 64);
    rig.Run(64);
    EXPECT_EQ(zb_vco_envelope(rig.dut), 0.0f);  // 0.01 octaves: off
    rig.Fill(1, 0.0f, 64);
    rig.Run(64);
    rig.Set(28, 1.0f);  // "env_amount_modulator": 1.01 octaves
    rig.Set(29, -5.0f);  // "env_time_modulator": the shortest time, 0.01 s: 11 ticks
    rig.Fill(1, 1.0f, 64);
    rig.Run(1);
    EXPECT_FLOAT_EQ(zb_vco_envelope(rig.dut), 1.01f);
    rig.Play(10 * 41);
    EXPECT_GT(zb_vco_envelope(rig.dut), 0.0f);
    rig.Play(41);
    EXPECT_NEAR(zb_vco_envelope(rig.dut), 0.0f, 1e-6f);
}

TEST(ZbVco, SwitchedOffClearsLongerBlocksOnlyAndOutputTwoStaysSilent) {
    Rig rig(NewVco(), 128);
    Wave(rig, 2);
    rig.DeliverInt(0xffff, 0);
    for (auto [frames, cleared] : {std::pair{64, true}, {128, true}, {64, false}}) {
        std::fill(rig.Out(1), rig.Out(1) + 128, 5.0f);
        std::fill(rig.Out(2), rig.Out(2) + 128, 5.0f);
        rig.Run(frames);
        EXPECT_EQ(rig.Out(1)[frames - 1], cleared ? 0.0f : 5.0f) << frames;
        EXPECT_EQ(rig.Out(2)[frames - 1], 0.0f);
    }
}

TEST(ZbVco, WaveTypeFourIsTheSyncedPulseAndFiveKeepsTheWave) {
    Rig a(NewVco(), 512), b(NewVco(), 512);
    Wave(a, 4, 0);
    Wave(b, 2, 1);
    a.Play(4096);
    b.Play(4096);
    EXPECT_EQ(a.Played(1), b.Played(1));
    Rig sine(NewVco(), 512);
    Wave(sine, 0);
    sine.DeliverInt(4, 5);
    sine.Play(4096);
    EXPECT_LE(xj3test::PeakOf(sine.Played(1)), 0.71);
    EXPECT_GT(xj3test::PeakOf(sine.Played(1)), 0.69);
}

TEST(ZbVco, StateTextComesBackWhole) {
    Rig rig(NewVco());
    for (auto [id, v] : {std::pair{1, 5}, {2, 14}, {3, 80}, {4, 1}, {5, 32}, {6, 20}, {7, 90}, {8, 50}, {10, 60},
                         {11, 30}, {12, 70}, {13, 1}, {14, 1}, {16, 1}})
        rig.DeliverInt(id, v);
    const std::string text = Saved(rig.dut);
    EXPECT_NE(text.find(" pitch_env_amount_inv  1\n"), std::string::npos) << text;
    Rig copy(NewVco());
    Load(copy.dut, text);
    EXPECT_EQ(Saved(copy.dut), text);
    // A state block with "sub_amount" 1 sets the sync ratio to 20 as well.
    Load(copy.dut, "sub_amount 1");
    EXPECT_EQ(copy.Get(18), 127);
}

// ---- the amplifier ------------------------------------------------------------------------

namespace {
// An amplifier with a constant input of 1 and an envelope of 1, level 1.
struct AmpRig {
    Rig rig;
    explicit AmpRig(t_module* m) : rig(m, 512) {
        rig.Fill(1, 1.0f, 512);
        rig.Fill(3, 1.0f, 512);
        rig.Set(1, 1.0f);
    }
    void Settle() { rig.Play(41 * 101 + 512); }
    float Left() const { return rig.Played(1).back(); }
    float Right() const { return rig.Played(2).back(); }
};
}  // namespace

TEST(ZbAmp, SilentUntilTheLevelIsSet) {
    Rig rig(create_zb_amp("44100 512 amp"), 512);
    rig.Fill(1, 1.0f, 512);
    rig.Fill(3, 1.0f, 512);
    rig.Play(8192);
    EXPECT_EQ(xj3test::PeakOf(rig.Played(1)), 0.0);
    EXPECT_EQ(xj3test::PeakOf(rig.Played(2)), 0.0);
}

TEST(ZbAmp, ConstantPowerPanLaw) {
    struct Case {
        float pan, pan_env_amount, left, right;
    } cases[] = {{0.5f, 0.0f, 0.71864f, 0.71864f}, {0.0f, 0.0f, 0.99984f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.99984f},
                 {0.25f, 1.0f, 0.71864f, 0.71864f}};
    for (const Case& c : cases) {
        AmpRig a(create_zb_amp("44100 512 amp"));
        a.rig.Set(8, c.pan);
        a.rig.Set(11, c.pan_env_amount);
        a.rig.Fill(6, 1.0f, 512);  // the pan envelope
        a.rig.dut->reset(a.rig.dut);
        a.Settle();
        EXPECT_NEAR(a.Left(), c.left, 2e-4f) << "pan " << c.pan;
        EXPECT_NEAR(a.Right(), c.right, 2e-4f) << "pan " << c.pan;
    }
}

TEST(ZbAmp, EnvelopeAmountEntersSquaredAndLevelGlides) {
    AmpRig a(create_zb_amp("44100 512 amp"));
    a.rig.Set(8, 0.0f);
    a.rig.Set(4, 0.5f);
    a.rig.dut->reset(a.rig.dut);
    a.Settle();
    EXPECT_NEAR(a.Left(), 0.25f * 0.99984f, 1e-4f);
    // A new level glides over 40 control updates.
    a.rig.Set(1, 2.0f);
    a.rig.Play(20 * 101);
    EXPECT_GT(a.Left(), 0.25f * 0.99984f * 1.3f);
    EXPECT_LT(a.Left(), 0.25f * 0.99984f * 1.7f);
    a.Settle();
    EXPECT_NEAR(a.Left(), 0.5f * 0.99984f, 1e-4f);
}

// Gains rise from 0 over L frames after a reset and meet their target one
// frame before the next update: L + 1 = 101 frames for zb_amp, 45 for zb_amp_zr2.
TEST(ZbAmp, ControlUpdatesEveryLPlusOneFrames) {
    using Factory = t_module* (*)(const char*);
    for (auto [factory, length] : {std::pair<Factory, int>{create_zb_amp, 100}, {create_zb_amp_zr2, 44}}) {
        AmpRig a(factory("44100 512 amp"));
        a.rig.Set(8, 0.0f);
        a.rig.dut->reset(a.rig.dut);
        EXPECT_EQ(zb_amp_control_length(a.rig.dut), length);
        a.rig.Play(length + 1);
        const std::vector<float>& l = a.rig.Played(1);
        const float target = l[length];  // the first update's gain, reached after L steps
        EXPECT_EQ(l[0], 0.0f);
        EXPECT_NEAR(l[length / 2], target * 0.5f, 1e-4f);
        EXPECT_GT(target, 0.0f);
    }
}

TEST(ZbAmp, SwitchedOffAndIdleClearOnlyWhatTheyOwn) {
    AmpRig a(create_zb_amp("44100 512 amp"));
    a.rig.Play(512);
    a.rig.Set(0xffff, 0.0f);
    for (auto [frames, cleared] : {std::pair{64, true}, {128, true}, {64, false}}) {
        std::fill(a.rig.Out(1), a.rig.Out(1) + 512, 5.0f);
        a.rig.Run(frames);
        EXPECT_EQ(a.rig.Out(1)[frames - 1], cleared ? 0.0f : 5.0f) << frames;
    }
    // The first idle block after processing is cleared, and nothing past it; a second idle does nothing.
    for (int o : {1, 2}) std::fill(a.rig.Out(o), a.rig.Out(o) + 512, 5.0f);
    a.rig.Idle(64);
    EXPECT_EQ(a.rig.Out(1)[63], 0.0f);
    EXPECT_EQ(a.rig.Out(2)[63], 0.0f);
    EXPECT_EQ(a.rig.Out(1)[64], 5.0f);
    for (int o : {1, 2}) std::fill(a.rig.Out(o), a.rig.Out(o) + 512, 5.0f);
    a.rig.Idle(64);
    EXPECT_EQ(a.rig.Out(1)[0], 5.0f);
}

// ---- the noise -------------------------------------------------------------------------------

TEST(ZbNoise, SilentUntilSwitchedOnThenRawWhiteNoise) {
    Rig rig(create_zb_noise("44100 512 noise"), 512);
    std::fill(rig.Out(1), rig.Out(1) + 512, 5.0f);
    rig.Play(1024);
    EXPECT_EQ(xj3test::PeakOf(rig.Played(1)), 0.0);
    rig.Set(0xffff, 1.0f);
    rig.Play(44100);
    EXPECT_EQ(zb_noise_coefficient(rig.dut), 1.0f);
    const std::vector<float> y(rig.Played(1).begin() + 1024, rig.Played(1).end());
    EXPECT_LE(xj3test::PeakOf(y), 0.9);
    EXPECT_GT(xj3test::PeakOf(y), 0.89);
    EXPECT_NEAR(xj3test::Rms(y, 0, y.size()), 0.9 / std::sqrt(3.0), 0.01);  // uniform
    rig.Set(0xffff, 0.0f);
    std::fill(rig.Out(1), rig.Out(1) + 512, 5.0f);
    rig.Run(64);
    rig.Run(64);
    EXPECT_EQ(rig.Out(1)[63], 0.0f);  // every block, whatever its length
}

TEST(ZbNoise, CutoffAndItsCompanionSetTheCoefficient) {
    Rig rig(create_zb_noise("44100 512 noise"), 512);
    rig.Set(0xffff, 1.0f);
    rig.Set(2, 20.0f);
    rig.dut->reset(rig.dut);
    EXPECT_NEAR(zb_noise_coefficient(rig.dut), 0.0028495f, 1e-7f);
    rig.Set(2, 1000.0f);
    rig.dut->reset(rig.dut);
    const float b = zb_noise_coefficient(rig.dut);
    rig.Set(2 + 2743, -1.0f);  // halves the cutoff, gliding over 40 updates
    rig.Play(101 * 41);
    EXPECT_NEAR(zb_noise_coefficient(rig.dut), b / 2.0f, 1e-6f);
    // Two voices draw different noise.
    Rig other(create_zb_noise("44100 512 noise_2"), 512);
    other.Set(0xffff, 1.0f);
    other.Play(512);
    Rig first(create_zb_noise("44100 512 noise"), 512);
    first.Set(0xffff, 1.0f);
    first.Play(512);
    EXPECT_NE(first.Played(1), other.Played(1));
}

}  // namespace analog_test
