/*
 * Drives a two-resonator module through its parameters and input buffers, and checks both the
 * sound and the mode tables inside the kernel. Resonator B is on by default and A is off, which is
 * why so many ids carry the added stride and Table(1) is read. Settings reach the tables while
 * samples are rendered, and the excitation position is taken at a note start on input 1; hence the
 * order set, raise the gate, render, then strike. The last test wires the module types into a
 * repository and creates modules through it.
 */
#include "modules/modal/lyrofane_3_resonator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "modular/catalog_builtin.h"
#include "tests/support/module_rig.h"
#include "tests/support/sound_measures.h"
#include "modules/modal/modal_factories.h"
#include "parameters/parameter.h"

namespace modal_test {

namespace {

using xj3test::Rig;
using qvn::modal::DualResonator;
using qvn::modal::Resonator;
// Added to an id of resonator A, this gives the same parameter of B. The balance, its key tracking
// and kCoupled are shared by both and take no stride.
constexpr int B = Resonator::kResonatorIdStride;
constexpr double kRate = 44100.0;

// Tests change the sound through the module's parameters and inputs; the kernel is handed out
// const, for reading its state alone.
struct ResonatorRig : Rig {
    ResonatorRig() : Rig(create_lyrofane_3_resonator("44100 1024 res")) {}
    const DualResonator& R() const { return Object<Resonator>().Kernel(); }
    // One sample of excitation at the start of the next chunk.
    void Strike(float level = 1.0f) const {
        // Clearing the chunk first leaves a single nonzero sample. The buffer keeps it after
        // rendering, so a test that wants a free decay must fill input 2 with 0 before it renders
        // on, or every further chunk strikes again.
        Fill(2, 0.0f);
        In(2)[0] = level;
    }
};

TEST(DualResonator, DeclaresItsPortsAndParametersInOrder) {
    ResonatorRig rig;
    ASSERT_NE(rig.dut, nullptr);
    EXPECT_EQ(rig.dut->n_inputs, 8);
    EXPECT_EQ(rig.dut->n_outputs, 1);
    EXPECT_STREQ(rig.dut->type_key, "lyrofane_3_resonator");
    EXPECT_STREQ(rig.dut->instance_name, "res");

    const char* const stems[] = {"on",         "type",         "quality",      "frequency",           "frequency_mod",
                                 "imp_freq",   "decay",        "decay0_mod",   "decay0_velocity_mod", "decay0_damped",
                                 "tone",       "radius",       "exci_x",       "exci_error",          "exci_mod_v",
                                 "exci_mod_k", "ratio",        "manual_f1",    "manual_f2",           "manual_f3",
                                 "manual_f4",  "low_cut_mode", "low_cut_slope"};
    // The ids have gaps (15, 16, 18, 22 and 23 are not used here), so a parameter's place in the
    // list does not give its id. Both are compared, for A first and then for B.
    const int ids[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17, 19, 20, 21, 24, 25, 26, 27, 28, 29, 30};
    std::vector<std::pair<std::string, int>> expected = {{"balance", 0}, {"balance_key", 1}, {"coupled", 2}};
    for (int r = 0; r < 2; ++r)
        for (size_t i = 0; i < std::size(stems); ++i)
            expected.emplace_back(std::string(stems[i]) + (r ? "_b" : "_a"), ids[i] + r * B);
    std::vector<std::pair<std::string, int>> registered;
    // The list is walked in registration order. A companion has to follow the parameter it
    // modulates directly, so registered.back() is its owner; the companion of balance, id 0, must
    // have id 2743.
    for (t_param_link* l = rig.dut->params->first; l; l = l->next) {
        const std::string name = l->param->GetName();
        // The suffix is 15 characters long; a longer name is required so that something is left in
        // front of it.
        if (name.size() > 15 && name.compare(name.size() - 15, 15, "_auto_modulator") == 0) {
            EXPECT_EQ(l->param->GetId(), registered.back().second + 2743) << name;
            EXPECT_EQ(name, registered.back().first + "_auto_modulator");
            continue;
        }
        registered.emplace_back(name, l->param->GetId());
    }
    EXPECT_EQ(registered, expected);
    // Modulatable ones carry a companion; plain ones do not.
    EXPECT_NE(module_find_parameter_by_name(rig.dut, "balance_auto_modulator"), nullptr);
    EXPECT_NE(module_find_parameter_by_name(rig.dut, "exci_x_b_auto_modulator"), nullptr);
    EXPECT_EQ(module_find_parameter_by_name(rig.dut, "balance_key_auto_modulator"), nullptr);
    EXPECT_EQ(module_find_parameter_by_name(rig.dut, "ratio_a_auto_modulator"), nullptr);
    EXPECT_EQ(module_find_parameter_by_name(rig.dut, "low_cut_slope_a_auto_modulator"), nullptr);
    // Defaults that differ between A and B.
    EXPECT_EQ(module_find_parameter_by_name(rig.dut, "on_a")->param->GetInternalValue(), 0.0f);
    EXPECT_EQ(module_find_parameter_by_name(rig.dut, "on_b")->param->GetInternalValue(), 1.0f);
    EXPECT_FLOAT_EQ(module_find_parameter_by_name(rig.dut, "exci_x_b")->param->GetInternalValue(), 0.29f);
}

TEST(DualResonator, DefaultsRingAsAFourModeStringAtMiddleCForASecond) {
    ResonatorRig rig;
    rig.Strike();
    std::vector<float> out = rig.Render(1);
    // From here on the input is 0, which makes the strike at sample 0 the only excitation and the
    // tail a free decay.
    rig.Fill(2, 0.0f);
    const std::vector<float> tail = rig.Render(80);
    out.insert(out.end(), tail.begin(), tail.end());
    EXPECT_EQ(rig.R().CurrentArrangement(), DualResonator::kBAlone);
    EXPECT_EQ(rig.R().Table(1).active, 4);
    // Before any note the position gains are all 1.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(rig.R().Table(1).gain[k], 1.0);
    EXPECT_GT(xj3test::Rms(out, 0, 4410), 1e-4);
    // Decay 1 s: the fundamental loses 60 dB per second (higher modes faster).
    const double early = xj3test::Rms(out, 8820, 2205);
    // The two windows start 22050 samples apart, so 60 dB per second leaves 30 dB between them.
    // The earlier one begins 0.2 s after the strike, when the faster modes have already faded.
    const double late = xj3test::Rms(out, 8820 + 22050, 2205);
    EXPECT_NEAR(20.0 * std::log10(early / late), 30.0, 3.0);
    EXPECT_NEAR(xj3test::CrossingFrequency(out, 22050, 11025, kRate), 261.6, 1.5);
}

TEST(DualResonator, ArrangementZeroIsSilentAndNothingRingsOnFromIt) {
    ResonatorRig rig;
    rig.Strike();
    const std::vector<float> ringing = rig.Render(1);
    EXPECT_GT(std::fabs(ringing.back()), 0.01f);
    rig.Fill(2, 0.0f);
    // B is the only resonator switched on, so turning it off leaves none.
    rig.Set(Resonator::kOn + B, 0.0f);
    const std::vector<float> silent = rig.Render(4);
    EXPECT_EQ(rig.R().CurrentArrangement(), DualResonator::kSilent);
    // The change takes effect at the next control step, at most 6 samples on.
    EXPECT_NE(silent[0], 0.0f);
    for (size_t i = 6; i < silent.size(); ++i) ASSERT_EQ(silent[i], 0.0f) << i;
    // Back on: the string's states were cleared by the change, so it does not
    // ring on from where it was frozen (only the input filter's last trace
    // of the strike reaches it).
    rig.Set(Resonator::kOn + B, 1.0f);
    for (float v : rig.Render(2)) ASSERT_LT(std::fabs(v), 1e-6f);
    // A strike while silent gives nothing.
    rig.Set(Resonator::kOn + B, 0.0f);
    // This chunk lets the switch to silence take effect before the strike, which would otherwise
    // still sound until the next control step.
    rig.Render(1);
    rig.Strike();
    for (float v : rig.Render(2)) ASSERT_EQ(v, 0.0f);
}

TEST(DualResonator, ABlockThatExplodesIsSilencedAndTheResonatorRestarts) {
    const float inf = std::numeric_limits<float>::infinity();
    // NaN compares false with any limit, so it stands beside the huge and infinite values to show
    // that it is caught as well.
    const float cases[] = {1e9f, -1e9f, std::numeric_limits<float>::quiet_NaN(), inf};
    for (float strike : cases) {
        ResonatorRig rig;
        rig.Render(1);
        rig.Strike(strike);
        // The strike is the first sample of the chunk, yet none of the bad output may appear, not
        // even that sample: the whole block is replaced by 0.
        for (float v : rig.Render(1)) ASSERT_EQ(v, 0.0f) << strike;
        // Reset cleared every state: with no further input the next block is silent.
        rig.Fill(2, 0.0f);
        for (float v : rig.Render(1)) ASSERT_EQ(v, 0.0f) << strike;
        // And the module still sounds afterwards.
        rig.Strike();
        EXPECT_GT(xj3test::Rms(rig.Render(1), 0, xj3test::kChunk), 1e-5) << strike;
    }
    // A strike that stays below the limit is not touched.
    ResonatorRig loud;
    loud.Strike(1000.0f);
    const std::vector<float> out = loud.Render(1);
    float peak = 0.0f;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.0f);
    EXPECT_LE(peak, 1000.0f);
}

TEST(DualResonator, NoteStartPlacesTheExcitationAndRedrawsItsSpread) {
    ResonatorRig rig;
    rig.Set(Resonator::kExciX + B, 0.5f);
    // Rendering with the gate still at 0 makes the following fill a rising edge, the note start at
    // which exci_x is applied.
    rig.Render(1);
    rig.Fill(1, 1.0f);
    rig.Render(1);
    // This reference points into the kernel, so it shows the gains of every later note without
    // being fetched again.
    const qvn::modal::ModeTable& t = rig.R().Table(1);
    EXPECT_GT(t.gain[0], 0.4);
    // Indices count from 0, so 1 and 3 are the second and fourth modes. Their gain is held at a
    // magnitude of 0.0001 instead of 0.
    EXPECT_DOUBLE_EQ(std::fabs(t.gain[1]), 0.0001);  // the centre is a node of the even modes
    EXPECT_DOUBLE_EQ(std::fabs(t.gain[3]), 0.0001);

    // A spread above 0.02 draws a new position at every note start.
    rig.Set(Resonator::kExciError + B, 0.5f);
    std::vector<double> first_gains;
    for (int note = 0; note < 3; ++note) {
        // The gate has to be down for a chunk, or raising it again would not be a new note start.
        rig.Fill(1, 0.0f);
        rig.Render(1);
        rig.Fill(1, 1.0f);
        rig.Render(1);
        // The first note has nothing to be compared with, and back() on an empty vector is
        // undefined.
        if (note > 0) {
            EXPECT_NE(t.gain[0], first_gains.back()) << note;
        }
        first_gains.push_back(t.gain[0]);
    }
}

TEST(DualResonator, VelocityAndPitchMoveTheExcitationPosition) {
    // A positive velocity amount adds amount * velocity * (0.5 - x): 0.1 + 0.5 * 0.4 = 0.3 in the
    // second row. A negative one multiplies x by 1 + amount * velocity: 0.4 * 0.5 = 0.2 in the
    // third. The last two rows would come to 1 and 0 and are held at 0.99 and 0.01.
    const struct {
        float x, mod_v, mod_k, velocity, pitch;
        double expected;
    } cases[] = {
        {0.1f, 1.0f, 0.0f, 1.0f, 0.0f, 0.5},    // towards the centre with velocity
        {0.1f, 1.0f, 0.0f, 0.5f, 0.0f, 0.3},
        {0.4f, -0.5f, 0.0f, 1.0f, 0.0f, 0.2},   // a negative amount scales towards the end
        {0.2f, 0.0f, 1.0f, 0.0f, 2.0f, 0.3},    // key tracking: times 1 + 0.25 * amount * pitch
        {0.5f, 0.0f, 1.0f, 0.0f, 4.0f, 0.99},   // limited to the object
        {0.4f, -1.0f, 0.0f, 1.0f, 0.0f, 0.01},
    };
    for (const auto& c : cases) {
        ResonatorRig rig;
        rig.Set(Resonator::kExciX + B, c.x);
        rig.Set(Resonator::kExciModV + B, c.mod_v);
        rig.Set(Resonator::kExciModK + B, c.mod_k);
        rig.Fill(5, c.velocity);
        rig.Fill(6, c.pitch);
        rig.Fill(1, 1.0f);
        // Run counts samples, and eight are enough to reach a control step, which is at most 6
        // samples away.
        rig.Run(8);
        auto reference = std::make_unique<qvn::modal::ModeTable>();
        reference->Clear();
        // The reference gains are made straight from the expected position, so the position is
        // tested through its effect on the modes.
        qvn::modal::set_position_gains(qvn::modal::ModeSettings{}, *reference, c.expected,
                                            0.9 * c.expected);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(rig.R().Table(1).gain[k], reference->gain[k], 1e-6) << "case x " << c.x << " mode " << k;
    }
}

TEST(DualResonator, TypeAndQualitySelectTheTable) {
    // Here ratio1 is the second mode's frequency over the first. For the circular membrane it is
    // the quotient of the first zeros of the Bessel functions J1 and J0, about 1.593; a string has
    // whole multiples. A higher quality number need not mean more modes: the string has 71 at
    // quality 3 but 31 at 4.
    const struct {
        int type;
        int quality;
        int active;
        double ratio1;
    } cases[] = {
        {qvn::modal::kCircularMembrane, 0, 4, 3.8317 / 2.4048},
        {qvn::modal::kRectangularPlate, 0, 4, 2.1152},
        {qvn::modal::kString, 3, 71, 2.0},
        {qvn::modal::kString, 4, 31, 2.0},
    };
    for (const auto& c : cases) {
        ResonatorRig rig;
        rig.Render(1);
        rig.Set(Resonator::kType + B, static_cast<float>(c.type));
        rig.Set(Resonator::kQuality + B, static_cast<float>(c.quality));
        rig.Fill(1, 1.0f);  // a note start recomputes the coefficients
        rig.Render(1);
        const qvn::modal::ModeTable& t = rig.R().Table(1);
        EXPECT_EQ(t.active, c.active) << c.type << "/" << c.quality;
        EXPECT_NEAR(t.ratio[1], c.ratio1, 1e-3) << c.type << "/" << c.quality;
        rig.Strike();
        EXPECT_GT(xj3test::Rms(rig.Render(1), 0, xj3test::kChunk), 1e-6) << c.type;
    }
}

TEST(DualResonator, ManualPartialsFollowTheirRatiosAndKeepTheFirstOneAboveTheLimit) {
    ResonatorRig rig;
    rig.Set(Resonator::kType + B, 8.0f);
    rig.Set(Resonator::kManualF1 + B, 2.0f);
    rig.Render(1);
    EXPECT_EQ(rig.R().Table(1).active, 1);  // quality 0: one partial
    EXPECT_EQ(rig.R().Table(1).ratio[0], 2.0);
    rig.Strike();
    std::vector<float> out = rig.Render(1);
    rig.Fill(2, 0.0f);
    const std::vector<float> tail = rig.Render(20);
    out.insert(out.end(), tail.begin(), tail.end());
    EXPECT_NEAR(xj3test::CrossingFrequency(out, 2000, 8000, kRate), 2.0 * 261.6, 2.0);

    // Ratios 50, 2, 3, 4 an octave up: 50 times the fundamental passes 0.95 pi.
    ResonatorRig high;
    high.Set(Resonator::kType + B, 8.0f);
    high.Set(Resonator::kQuality + B, 3.0f);
    const float ratios[] = {50.0f, 2.0f, 3.0f, 4.0f};
    for (int k = 0; k < 4; ++k) high.Set(Resonator::kManualF1 + k + B, ratios[k]);
    // One octave up, the first partial asks for 50 * 523.25 = 26163 Hz, above the limit of 0.95 *
    // 22050 = 20947.5 Hz.
    high.Fill(6, 1.0f);
    high.Render(1);
    const qvn::modal::ModeTable& t = high.R().Table(1);
    // The partials at 2, 3 and 4 times the fundamental lie below the limit, yet they are dropped;
    // the first one alone stays in use.
    EXPECT_EQ(t.active, 1);
    // Kept at 0.95 pi: a1 = -2 rho cos(0.95 pi), rho from a decay time of
    // 1 s / (2 * 50) for the partial (tone -1, one octave up).
    const double dd = 6.9 * 100.0 / kRate;
    const double rho = 1.0 / (1.0 + dd);
    EXPECT_NEAR(t.mode[0].a1, -2.0 * rho * std::cos(2.9845131039619446), 1e-9);
    EXPECT_EQ(t.mode[1].s1, 0.0);
}

TEST(DualResonator, AFundamentalAboveTheLimitLeavesAModalResonatorSilent) {
    ResonatorRig rig;
    rig.Set(Resonator::kFrequency + B, 4.0f);
    rig.Fill(6, 3.0f);  // 2^7 times middle C
    rig.Render(1);
    // At 128 * 261.6 Hz, about 33.5 kHz, even the fundamental lies above half the sample rate.
    // Unlike the first manual partial, it is not kept at the limit, so no mode is left to strike.
    EXPECT_EQ(rig.R().Table(1).active, 0);
    rig.Strike();
    const std::vector<float> out = rig.Render(2);
    // Only the direct path of no mode: silence.
    for (float v : out) ASSERT_EQ(v, 0.0f);
}

TEST(DualResonator, TubesSoundAtTheirFundamental) {
    for (int type : {qvn::modal::kClosedTube, qvn::modal::kOpenTube}) {
        ResonatorRig rig;
        rig.Set(Resonator::kType + B, static_cast<float>(type));
        // A long decay keeps the tone strong through both measuring windows, which end at sample
        // 15435, about 0.35 s after the strike.
        rig.Set(Resonator::kDecay + B, 4.0f);
        rig.Set(Resonator::kRadius + B, 3.0f);  // a high loss-filter cut-off keeps the waveform clean
        rig.Render(1);
        rig.Strike();
        std::vector<float> out = rig.Render(1);
        rig.Fill(2, 0.0f);
        const std::vector<float> tail = rig.Render(40);
        out.insert(out.end(), tail.begin(), tail.end());
        EXPECT_GT(xj3test::Rms(out, 11025, 4410), 1e-6) << type;
        EXPECT_NEAR(xj3test::CrossingFrequency(out, 4410, 11025, kRate), 261.6, 3.0) << type;
    }
}

TEST(DualResonator, ParallelAndCoupledArrangementsBothSound) {
    const struct {
        float coupled;
        int arrangement;
    } cases[] = {{0.0f, DualResonator::kParallel}, {1.0f, DualResonator::kCoupledPair}};
    for (const auto& c : cases) {
        ResonatorRig rig;
        // B is on already, so this gives two sounding resonators; kCoupled then chooses between
        // running them in parallel and as a coupled pair.
        rig.Set(Resonator::kOn, 1.0f);
        rig.Set(Resonator::kCoupled, c.coupled);
        rig.Fill(1, 1.0f);
        rig.Render(1);
        EXPECT_EQ(rig.R().CurrentArrangement(), c.arrangement);
        rig.Strike();
        const std::vector<float> out = rig.Render(8);
        EXPECT_GT(xj3test::Rms(out, 0, out.size()), 1e-6) << c.arrangement;
        // An infinite RMS would pass the comparison above, so each sample is also checked for
        // being finite.
        for (float v : out) ASSERT_TRUE(std::isfinite(v));
    }
    // Coupled, the balance weight includes 2^-15.
    ResonatorRig rig;
    rig.Set(Resonator::kOn, 1.0f);
    rig.Set(Resonator::kCoupled, 1.0f);
    rig.Fill(1, 1.0f);
    rig.Render(1);
    EXPECT_DOUBLE_EQ(rig.R().BalanceWeight(), std::ldexp(1.0, -15));
}

TEST(DualResonator, DecayTimeIsLimitedToTwoHundredFiftySeconds) {
    ResonatorRig rig;
    // This test uses resonator A, hence ids without the stride and Table(0) at the end.
    rig.Set(Resonator::kOn, 1.0f);
    rig.Set(Resonator::kDecay, 100.0f);
    // Together with full velocity on input 5 this lengthens the decay of 100 s beyond the limit.
    rig.Set(Resonator::kDecay0VelocityMod, 8.0f);
    rig.Set(Resonator::kTone, 0.0f);  // every mode decays like the fundamental
    rig.Fill(5, 1.0f);
    rig.Fill(1, 1.0f);
    rig.Render(1);
    // a2 = (1 - dd) / (1 + dd) with dd = 6.9 / (T f_s).
    const double dd = 6.9 / (250.0 * kRate);
    // With dd about 6.26e-7, a2 is only 1.25e-6 below 1. The tolerance has to be as fine as 1e-12
    // to tell 250 s from a slightly different time.
    EXPECT_NEAR(rig.R().Table(0).mode[0].a2, (1.0 - dd) / (1.0 + dd), 1e-12);
}

TEST(DualResonator, ReleaseGlidesTheDecayToItsDampedValue) {
    ResonatorRig rig;
    rig.Set(Resonator::kDecay + B, 2.0f);
    // The damped value is a factor on the decay: 2 * 0.25 = 0.5 is where the glide ends.
    rig.Set(Resonator::kDecay0Damped + B, 0.25f);
    rig.Fill(1, 1.0f);
    rig.Render(1);
    EXPECT_FLOAT_EQ(rig.R().DecayLevel(1), 2.0f);
    rig.Fill(1, 0.0f);
    rig.Run(484);  // half of the 88 steps of 11 samples
    // After 44 of the 88 steps a linear glide from 2 to 0.5 stands at 1.25. One step is 1.5 / 88,
    // about 0.017, so the tolerance allows for being one step off.
    EXPECT_NEAR(rig.R().DecayLevel(1), 1.25f, 0.02f);
    rig.Render(2);
    EXPECT_FLOAT_EQ(rig.R().DecayLevel(1), 0.5f);
    // decay0_damped at 0.9 or above leaves the decay alone.
    ResonatorRig plain;
    plain.Set(Resonator::kDecay + B, 2.0f);
    plain.Fill(1, 1.0f);
    plain.Render(1);
    plain.Fill(1, 0.0f);
    plain.Render(2);
    EXPECT_FLOAT_EQ(plain.R().DecayLevel(1), 2.0f);
}

TEST(DualResonator, RatioParameterChangesNothingAudible) {
    ResonatorRig a;
    ResonatorRig b;
    b.Set(Resonator::kRatio + B, 7.0f);
    for (ResonatorRig* rig : {&a, &b}) {
        rig->Fill(1, 1.0f);
        rig->Strike();
    }
    // The outputs are compared exactly, sample for sample, so even a rounding difference caused by
    // the ratio would fail.
    EXPECT_EQ(a.Render(4), b.Render(4));
}

TEST(ModalRegistration, WiresEveryTypeOfTheGraphInterface) {
    CTypeRepository repo;
    register_builtin_module_types(repo);
    size_t rows = 0;
    for (const auto& t : modal_module_types()) {
        ++rows;
        // A row without a catalogue factory name gets its type created here by hand; the wiring
        // below must then find a type for every row, or its count falls short of rows.
        if (!t.catalog_factory_name) repo.GetCategory("Lua Synth Custom Modules")->CreateType(t.type_key);
    }
    EXPECT_EQ(wire_module_type_rows(repo, modal_module_types()), static_cast<int>(rows));
    const struct {
        const char* key;
        int inputs, outputs;
    } cases[] = {{"lyrofane_3_resonator", 8, 1}, {"lyrofane_3_resonator_mixer", 3, 1}, {"qvn_resonator", 10, 2}};
    for (const auto& c : cases) {
        QVNModuleTypeUse* type = repo.FindType(c.key);
        ASSERT_NE(type, nullptr) << c.key;
        EXPECT_TRUE(catalog_factory_available(*type)) << c.key;
        // The text holds the sample rate, a second number and the instance name, which is read
        // back below.
        t_module* m = type->Create("48000 1024 voice");
        ASSERT_NE(m, nullptr) << c.key;
        EXPECT_STREQ(m->type_key, c.key);
        EXPECT_STREQ(m->instance_name, "voice");
        EXPECT_EQ(m->n_inputs, c.inputs);
        EXPECT_EQ(m->n_outputs, c.outputs);
        // The caller owns the module that Create returns and has to free it.
        module_free(m);
    }
    // A repository without the extra types wires nothing.
    CTypeRepository bare;
    EXPECT_EQ(wire_module_type_rows(bare, modal_module_types()), 0);
    // Capturing has to start before the failing call, or its message would go to the real stderr.
    // Reading the captured text also ends the capture.
    testing::internal::CaptureStderr();
    EXPECT_EQ(create_lyrofane_3_resonator("not a construction text"), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR"), std::string::npos);
}

}  // namespace

}  // namespace modal_test
