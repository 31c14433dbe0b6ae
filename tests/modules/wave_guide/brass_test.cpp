// "brass": the lip-blown wave-guide instrument.
#include "modules/wave_guide/brass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module.h"
#include "modules/wave_guide/dsp/brass.h"
#include "parameters/parameter.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"
#include "tests/support/sound_measures.h"

namespace wave_guide_test {

using qvn::wave_guide::BrassModel;
using qvn::wave_guide::BrassModelOf;
using xj3test::Rig;

namespace {

template <class T>
std::vector<T>& Table(t_module* m, int id) {
    t_param_link* link = module_find_parameter_by_id(m, id);
    EXPECT_NE(link, nullptr) << id;
    return dynamic_cast<ArrayParameter<T>*>(link->param)->elements;
}

float Value(t_module* m, int id) { return module_find_parameter_by_id(m, id)->param->GetInternalValue(); }

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Brass, RegistersItsParametersAndWritesOnlyTheSavedValues) {
    t_module* m = create_brass("44100 1024 horn");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->n_inputs, 7);
    EXPECT_EQ(m->n_outputs, 2);
    std::vector<std::string> keys;
    for (t_param_link* l = m->params->first; l; l = l->next) keys.push_back(l->param->GetName());
    ASSERT_EQ(keys.size(), 107u);
    EXPECT_EQ(keys.front(), "reset_instrument");
    EXPECT_EQ(keys[29], "reed_freq");
    EXPECT_EQ(keys[39], "zeta_tuning");
    EXPECT_EQ(keys.back(), "register_hole");

    const std::vector<std::string> body = Lines(xj3test::SaveBody(m));
    ASSERT_EQ(body.size(), 64u);
    EXPECT_EQ(body.front(), "   tube_radius 0.007");
    EXPECT_EQ(body.back(), "   register_hole 0.86");
    // Tables, actions and per-note views never enter the state text.
    for (const std::string& line : body)
        for (const char* key : {" reed_freq ", " reset_instrument ", " reed_frequency ", " gamma_selector ", " U_a ",
                                " tube_D ", " tune_instrument "})
            EXPECT_EQ(line.find(key), std::string::npos) << line;
    module_free(m);
}

TEST(Brass, FreshTablesHoldTheInstrumentWhileTheDerivedLipTablesKeepTheDefaults) {
    t_module* m = create_brass("44100 1024 horn");
    ASSERT_NE(m, nullptr);
    BrassModel& b = *BrassModelOf(m);
    for (int n : {0, 60, 127}) {
        EXPECT_FLOAT_EQ(Table<float>(m, 14)[n], 649.2283f);
        EXPECT_FLOAT_EQ(Table<float>(m, 12)[n], 0.15f);
        EXPECT_EQ(Table<int>(m, 58)[n], n);
        EXPECT_EQ(Table<int>(m, 132)[n], 1);
        // From 2205.2283 Hz and 0.157402: the lip section the `zeta` default stands for.
        EXPECT_NEAR(b.note_zeta[n], 0.2114, 2e-4);
        EXPECT_DOUBLE_EQ(Table<t_note_vel_control>(m, 107)[n].level[100], b.note_zeta[n]);
    }
    // Voice copies get level tables of their own.
    Table<t_note_vel_control>(m, 25)[3].level[7] = 0.5;
    std::unique_ptr<Parameter> copy(module_find_parameter_by_id(m, 25)->param->Clone());
    auto& rows = dynamic_cast<ArrayParameter<t_note_vel_control>*>(copy.get())->elements;
    ASSERT_EQ(rows.size(), 128u);
    EXPECT_EQ(rows[3].level[7], 0.5);
    EXPECT_NE(rows.data(), Table<t_note_vel_control>(m, 25).data());
    EXPECT_EQ(copy->GetInternalValueText(), "");

    // A fresh record plays its computed bore delays (never delay 0).
    EXPECT_EQ(b.bore_delay[60], 82);
    EXPECT_EQ(b.total_delay[60], 82);
    EXPECT_EQ(Table<int>(m, 85)[60], 82);
    for (int n = 0; n < 128; ++n) {
        EXPECT_GE(b.total_delay[n], 1) << n;
        EXPECT_EQ(b.register_delay[n], Table<int>(m, 86)[n]) << n;
    }
    module_free(m);
}

TEST(Brass, LipResonatorDelays) {
    struct Case {
        int mode;          // 0 single-mode, 1 multi-mode
        float phase_lag;   // degrees
        int Da, Dm;
    } cases[] = {
        {1, 100, 10, 6},
        {0, 100, 3, 6},
        {1, 0, 10, 0},
        {1, 360, 10, 20},
    };
    for (const Case& c : cases) {
        t_module* m = create_brass("44100 1024 horn");
        ASSERT_NE(m, nullptr);
        Rig r(m);
        r.Set(27, c.phase_lag);
        r.Set(29, 1.0f);  // a fresh record's lip is multi-mode while `mode` reads 0
        if (c.mode == 0) r.Set(29, 0.0f);
        BrassModel& b = *BrassModelOf(m);
        EXPECT_EQ(b.lip.Da, c.Da) << c.mode << " " << c.phase_lag;
        EXPECT_EQ(b.lip.Dm, c.Dm) << c.mode << " " << c.phase_lag;
        if (c.mode == 0) {
            EXPECT_EQ(b.lip.aaD, 0.0);
        }
    }
}

TEST(Brass, BoreOfMiddleCAndTheRegisterAboveTheOverblowNote) {
    t_module* m = create_brass("44100 1024 horn");
    ASSERT_NE(m, nullptr);
    BrassModel& b = *BrassModelOf(m);
    EXPECT_NEAR(b.note_length[60], 0.324892, 1e-6);
    EXPECT_NEAR(b.ae[60], 0.16588, 1e-5);
    // The plain cylinder: far-end reflection -g at D + 1 (through the all-pass with ap 0).
    EXPECT_NEAR(b.taps[60].ac[1], 0.66289, 1e-4);
    EXPECT_NEAR(b.taps[60].acD[1], -0.32438, 1e-4);
    EXPECT_EQ(b.taps[60].acD[0], 0.0);
    // Three times the length from the overblow note on, and a register hole a third of the way.
    EXPECT_NEAR(b.note_length[69], 3 * 85.0 / 440.0, 1e-9);
    EXPECT_NEAR(b.register_delay[69], b.bore_delay[69] / 3.0, 1.0);
    EXPECT_EQ(b.register_delay[68], b.bore_delay[68]);
    // A closed end flips every delayed tap.
    Rig r(m);
    r.Set(5, 1.0f);
    EXPECT_NEAR(b.taps[60].acD[1], 0.32438, 1e-4);
}

TEST(Brass, PitchTrackerPassesTheNoteAndTheTransientFilterResonates) {
    t_module* m = create_brass("44100 1024 horn");
    ASSERT_NE(m, nullptr);
    BrassModel& b = *BrassModelOf(m);
    auto gain = [](const double* num, const double* den, int order, double f) {
        const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * f / 44100.0);
        std::complex<double> n = 0, d = 0, zk = 1;
        for (int k = 0; k <= order; ++k, zk *= z) {
            n += num[k] * zk;
            d += den[k] * zk;
        }
        return std::abs(n / d);
    };
    EXPECT_NEAR(gain(b.bp_b[69], b.bp_a[69], 4, 440.0), 0.8487, 1e-4);
    EXPECT_EQ(b.bp_b[69][1], 0.0);
    EXPECT_EQ(b.bp_b[69][3], 0.0);
    EXPECT_NEAR(20 * std::log10(gain(b.tr_b[69], b.tr_a[69], 2, 440.0)), 34.0, 0.5);
    // The transient bank's own Q leaves the band-passes alone.
    const double before = b.bp_a[69][1];
    Rig r(m);
    r.Set(71, 10.0f);
    EXPECT_EQ(b.bp_a[69][1], before);
}

TEST(Brass, LoadedStateRescalesTheStoredDelaysToTheRunningRateWithinTheRings) {
    for (int rate : {44100, 48000}) {
        t_module* m = create_brass("44100 1024 horn");
        ASSERT_NE(m, nullptr);
        BrassModel& b = *BrassModelOf(m);
        Table<int>(m, 68)[60] = 3;     // a length correction of note 60
        Table<int>(m, 85)[0] = 8186;   // the longest stored bore delay
        m->set_sample_rate(m, rate);
        xj3test::LoadBody(m, "noise_gain 1");
        const double k = rate / 44100.0;
        if (rate == 44100) {
            EXPECT_EQ(b.total_delay[60], 85);
        } else {
            EXPECT_EQ(b.total_delay[60], static_cast<int>(std::floor(85 * k + 0.5)));
            EXPECT_EQ(b.register_delay[60], static_cast<int>(std::floor(82 * k + 0.5)));
        }
        EXPECT_EQ(b.total_delay[0], 8186) << rate;
        module_free(m);
    }
    // Built at 48 kHz, its stored delays are already at that rate.
    t_module* m = create_brass("48000 1024 horn");
    ASSERT_NE(m, nullptr);
    BrassModel& b = *BrassModelOf(m);
    const int stored = Table<int>(m, 85)[60];
    EXPECT_EQ(b.total_delay[60], stored);
    xj3test::LoadBody(m, "noise_gain 1");
    EXPECT_EQ(b.total_delay[60], stored);
    module_free(m);
}

TEST(Brass, GatedNoteSoundsAndPitchRatioReturnsToOneAfterTheGate) {
    for (bool instrument : {false, true}) {
        t_module* m = create_brass("44100 1024 horn");
        ASSERT_NE(m, nullptr);
        Rig r(m);
        if (instrument) r.Set(1, 1.0f);
        r.input_fn[1] = [](int64_t) { return 0.0f; };                          // middle C
        r.input_fn[2] = [](int64_t) { return 0.8f; };                          // level
        r.input_fn[3] = [](int64_t f) { return f >= 64 && f < 44100 ? 1.0f : 0.0f; };  // one second
        r.Play(22050);
        const std::vector<float> held = r.Played(1);
        for (float v : held) ASSERT_TRUE(std::isfinite(v));
        EXPECT_GT(xj3test::Rms(held, 11025, 11025), 1e-4) << instrument;
        EXPECT_GT(Value(m, 73), 0.3f);  // the pressure meter
        // The model's own instrument speaks its note (within a semitone) before any tuning.
        if (!instrument) {
            EXPECT_NEAR(xj3test::FundamentalHz(held, 11025, 8192, 44100), 261.63, 261.63 * 0.059);
        }
        r.Play(44100);
        EXPECT_EQ(Value(m, 63), 1.0f);
        for (float v : r.Played(1)) ASSERT_TRUE(std::isfinite(v));
        EXPECT_TRUE(r.writer.Posted(63));
    }
}

TEST(Brass, ResetPutsTheBuiltInInstrumentBack) {
    t_module* m = create_brass("44100 1024 horn");
    ASSERT_NE(m, nullptr);
    Rig r(m);
    r.Set(57, 40.0f);  // the current note (15) now plays bore 40
    r.Set(66, 1.0f);   // and one sample longer
    BrassModel& b = *BrassModelOf(m);
    EXPECT_EQ(Table<int>(m, 58)[15], 40);
    EXPECT_EQ(b.total_delay[15], b.bore_delay[15] + 1);
    std::fill(Table<int>(m, 132).begin(), Table<int>(m, 132).end(), 0);
    r.Set(1, 1.0f);
    for (int n = 0; n < 128; ++n) {
        EXPECT_EQ(Table<int>(m, 58)[n], n);
        EXPECT_FLOAT_EQ(Table<float>(m, 14)[n], 3149.6062f);
        EXPECT_FLOAT_EQ(Table<float>(m, 17)[n], 0.025f);
        EXPECT_EQ(Table<int>(m, 68)[n], 0);
        EXPECT_EQ(Table<int>(m, 132)[n], 1);
        EXPECT_EQ(b.total_delay[n], b.bore_delay[n]);
    }
    EXPECT_FLOAT_EQ(Value(m, 4), 0.002098f);
    EXPECT_TRUE(r.writer.Posted(4));
}

TEST(Brass, LiveEditsOfPerNoteValues) {
    t_module* m = create_brass("44100 1024 horn");
    ASSERT_NE(m, nullptr);
    Rig r(m);
    BrassModel& b = *BrassModelOf(m);
    std::vector<int>& done = Table<int>(m, 132);
    std::vector<float>& reed_freq = Table<float>(m, 14);

    // Coarse mode edits no table but still recomputes the lip tables, which
    // move from the defaults (2205.2283 Hz, 0.157402) to the tables' instrument (649.2283 Hz, 0.15).
    r.Set(59, 1.0f);
    const float zeta_before = b.note_zeta[30];
    r.Set(11, 0.3f);
    EXPECT_FLOAT_EQ(Table<float>(m, 12)[30], 0.15f);
    EXPECT_NEAR(b.note_zeta[30] / zeta_before, std::sqrt(0.15 / 0.157402) * 2205.2283 / 649.2283, 1e-5);
    EXPECT_TRUE(r.writer.Posted(32));
    r.Set(59, 0.0f);

    // A lip frequency of 0 is written but not applied.
    const int Da = b.lip.Da;
    r.Set(13, 0.0f);
    EXPECT_EQ(reed_freq[15], 0.0f);
    EXPECT_EQ(b.lip.Da, Da);

    // Full range writes every note and flags them all for tuning.
    std::fill(done.begin(), done.end(), 0);
    r.Set(69, 1.0f);
    r.Set(13, 1500.0f);
    for (int n = 0; n < 128; ++n) {
        EXPECT_EQ(reed_freq[n], 1500.0f);
        EXPECT_EQ(done[n], 1);
    }

    r.Set(69, 0.0f);

    // The overblow note flags itself and the notes above it.
    b.note = 60;
    std::fill(done.begin(), done.end(), 0);
    r.Set(8, 70.0f);
    for (int n = 0; n < 128; ++n) EXPECT_EQ(done[n], n >= 60 ? 1 : 0) << n;

    // One step per change to 1.
    const int total = b.total_delay[60];
    r.Set(66, 1.0f);
    r.Set(66, 0.0f);
    r.Set(66, 1.0f);
    r.Set(66, 1.0f);
    EXPECT_EQ(b.total_delay[60], total + 2);
    EXPECT_EQ(Table<int>(m, 68)[60], 2);
}

}  // namespace

namespace {

// Where note n's bore answers Im((H - 1)/(H + 1)) = 0 going down, searched from `from` Hz.
double FirstCrossingHz(const BrassModel& b, int n, int from) {
    double prev = 1.0;
    for (int k = from; k < 4096; ++k) {
        std::complex<double> N, Dn;
        b.BoreResponse(n, M_PI * k / 22050.0, 0.0, N, Dn);
        const std::complex<double> H = N / Dn;
        const double x = std::imag((H - 1.0) / (H + 1.0));
        if (x <= 0.0 && prev >= 0.0) return k;
        prev = x;
    }
    return 0;
}

TEST(Brass, TuningFromTheBoreImpedanceMovesEachNoteOntoItsFrequency) {
    t_module* m = create_brass("44100 1024 horn");
    ASSERT_NE(m, nullptr);
    Rig r(m);
    BrassModel& b = *BrassModelOf(m);
    r.Set(53, 0.0f);     // a weak lip: tune on the bore's impedance
    r.Set(13, 3000.0f);  // notes up to the lip's own (about 102) are tuned
    const double nominal = b.note_length[60];
    r.Set(2, 1.0f);
    EXPECT_NE(b.note_length[60], nominal);
    for (int n : {40, 60})
        EXPECT_NEAR(FirstCrossingHz(b, n, static_cast<int>(b.freq[n] / 1.5)), b.freq[n], 2.0) << n;
    for (int n = 0; n < 128; ++n) {
        EXPECT_EQ(Table<int>(m, 85)[n], b.bore_delay[n]) << n;
        EXPECT_GE(b.register_delay[n], 1) << n;
        EXPECT_LE(b.register_delay[n], 8186) << n;
        if (n >= 69 && n < 104) {
            EXPECT_LT(b.register_delay[n], b.bore_delay[n]) << n;
        }
    }
}

TEST(Brass, TuningFromTheNoteFiltersChoosesAValvePerNote) {
    struct Case {
        int pistons, lowest, highest;
    } cases[] = {{0, 35, 35}, {7, 29, 35}};
    for (const Case& c : cases) {
        t_module* m = create_brass("44100 1024 horn");
        ASSERT_NE(m, nullptr);
        Rig r(m);
        r.Set(47, static_cast<float>(c.pistons));
        r.Set(2, 1.0f);
        const std::vector<int>& table = Table<int>(m, 58);
        for (int n = 20; n <= 90; ++n) {
            EXPECT_GE(table[n], c.lowest) << n;
            EXPECT_LE(table[n], c.highest) << n;
        }
        EXPECT_EQ(table[19], 19);
        EXPECT_EQ(table[91], 91);
    }
}

}  // namespace
namespace {

TEST(Brass, TuningModeFindsTheFlowBiasThatPutsTheNoteInTune) {
    t_module* m = create_brass("44100 1024 horn");
    ASSERT_NE(m, nullptr);
    Rig r(m);
    BrassModel& b = *BrassModelOf(m);
    r.Set(72, 1.0f);
    EXPECT_EQ(b.correct, 1);
    r.input_fn[1] = [](int64_t) { return 0.0f; };
    r.input_fn[2] = [](int64_t) { return 0.8f; };
    r.input_fn[3] = [](int64_t f) { return f >= 64 && f < 4 * 44100 ? 1.0f : 0.0f; };
    double ua_found = 0, gamma_held = 0, ratio_found = 0;
    r.Play(128);
    while (r.now < 3 * 44100 && b.tuning_state == qvn::wave_guide::kTuneFlowBias) {
        gamma_held = b.gamma;
        r.Play(1);
        ua_found = b.Ua;
        ratio_found = b.ratio;
    }
    ASSERT_EQ(b.tuning_state, qvn::wave_guide::kTuneRaise);
    EXPECT_DOUBLE_EQ(gamma_held, 0.75);  // the note's reference pressure
    EXPECT_NE(ua_found, 0.0);
    EXPECT_FLOAT_EQ(Table<float>(m, 131)[60], static_cast<float>(ua_found));
    EXPECT_NEAR(ratio_found, 1.0, 0.0005);
    // The pitch correction now moves the lip section, and a key release stops the calibration.
    EXPECT_EQ(b.tuned_value, &b.zeta);
    r.Play(4 * 44100 + 64 - r.now);
    EXPECT_EQ(b.tuning_state, qvn::wave_guide::kTuningIdle);
    EXPECT_EQ(Table<int>(m, 132)[60], 1);  // left unfinished: still flagged for tuning

    r.Set(72, 0.0f);
    EXPECT_EQ(b.correct, 0);
    EXPECT_EQ(b.env_code, qvn::wave_guide::kEnvRelease);
    EXPECT_EQ(b.gamma, 0.0);
}

}  // namespace

namespace {

TEST(Brass, NoteStartsAndTheControlModes) {
    using namespace qvn::wave_guide;
    t_module* m = create_brass("44100 1024 horn");
    ASSERT_NE(m, nullptr);
    Rig r(m);
    BrassModel& b = *BrassModelOf(m);

    // A block of 0 samples only posts the four meters.
    r.Run(0);
    ASSERT_EQ(r.writer.messages.size(), 4u);
    EXPECT_EQ(r.writer.messages[0].param_id, 73);
    EXPECT_EQ(r.writer.messages[3].param_id, 32);

    // The first note glides to its level over the legato time instead of the two-stage attack.
    float pitch = 0.0f, gate = 0.0f;
    r.input_fn[1] = [&](int64_t) { return pitch; };
    r.input_fn[2] = [](int64_t) { return 0.5f; };
    r.input_fn[3] = [&](int64_t) { return gate; };
    r.Play(16);
    gate = 1.0f;
    r.Play(1);
    EXPECT_EQ(b.note, 60);
    EXPECT_NEAR(b.env_target, b.gamma_L, 1e-12);
    EXPECT_NEAR(b.env_step, b.gamma_L / 1323.0, 1e-9);  // 30 ms
    r.Play(44100 / 2);

    // Eight semitones down while sounding: first down to silence, then up again.
    gate = 0.0f;
    r.Play(1);
    pitch = -8.0f / 12.0f;
    gate = 1.0f;
    r.Play(1);
    EXPECT_EQ(b.note, 52);
    EXPECT_EQ(b.env_code, kEnvRelease);
    EXPECT_EQ(b.reattack, 1);
    r.Play(2000);
    EXPECT_EQ(b.reattack, 0);
    EXPECT_NE(b.env_code, kEnvRelease);

    // A pitch outside the notes keeps the note but restarts the envelope.
    gate = 0.0f;
    r.Play(1);
    pitch = 6.0f;
    gate = 1.0f;
    r.Play(1);
    EXPECT_EQ(b.note, 52);
    EXPECT_EQ(b.env_code, kEnvAttack);

    // Breath mode: the pressure follows input 6 scaled by the note's highest pressure.
    r.Set(83, 1.0f);
    r.input_fn[6] = [](int64_t) { return 0.5f; };
    r.Play(10000);
    EXPECT_NEAR(b.gamma, 0.55, 1e-4);  // glides there over about the interpolation time
    for (float v : r.Played(1)) ASSERT_TRUE(std::isfinite(v));
}

TEST(Brass, APositiveFlowBiasNeverRunsAway) {
    // As the loop is built, a positive U_a lets the mouthpiece pressure grow
    // without bound at these levels; the model restarts from rest instead.
    for (float level : {0.5f, 0.7f}) {
        t_module* m = create_brass("44100 1024 horn");
        ASSERT_NE(m, nullptr);
        Rig r(m);
        r.input_fn[2] = [level](int64_t) { return level; };
        r.input_fn[3] = [](int64_t f) { return f >= 64 ? 1.0f : 0.0f; };
        r.Play(4096);
        r.Set(24, 0.17f);
        r.Play(30000);
        EXPECT_LT(xj3test::PeakOf(r.Played(1)), 60.0) << level;
    }
}

TEST(Brass, OutsideTuningTheFlowBiasRestsAndZetaSetsTheLipSection) {
    t_module* m = create_brass("44100 1024 horn");
    ASSERT_NE(m, nullptr);
    Rig r(m);
    BrassModel& b = *BrassModelOf(m);
    r.Play(2000);
    EXPECT_EQ(b.Ua, 0.0);
    r.Set(32, 0.3f);
    EXPECT_DOUBLE_EQ(b.zeta, 0.3f);
    EXPECT_EQ(b.Ua, 0.0);
}

}  // namespace

}  // namespace wave_guide_test
