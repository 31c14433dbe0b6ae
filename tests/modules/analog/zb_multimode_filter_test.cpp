/*
 * Checks the multimode filter on two levels: the complete module, fed in chunks by Filter, and the
 * bare ZbMultimodeKernel, fed one sample at a time by Step. The kernel level gives access to the
 * input fade and the key signals, which the mute and formant tests need. A kernel gets Init first,
 * then its type, depths or master, and then samples. Levels are measured on sines after the filter
 * has settled, and resonance frequencies on the spectrum of an impulse response. Both wait until
 * the fade-in is over, since it would distort the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "modular/module.h"
#include "modular/param_message.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/dsp/zb_multimode_kernel.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"
#include "tests/support/sound_measures.h"

namespace analog_test {

namespace {

using qvn::analog::ZbMultimodeKernel;
using xj3test::Rig;

// Must agree with the rate at the start of kText, because the test tones and the measurements are
// computed from it.
constexpr double kRate = 44100.0;
constexpr const char* kText = "44100 1024 f";

// Parameter ids.
constexpr int kOnOff = 65535, kCutoff = 2, kResonance = 3, kKbdCutoff = 4, kType = 16, kResp = 17, kDrive = 18,
              kSlaveMode = 19;

// Input 1 through the record in chunks; the other inputs stay at 0.
std::vector<float> Filter(Rig& r, const std::vector<float>& x) {
    std::vector<float> y;
    // The length of x must be a whole number of chunks, since the inner loop reads kChunk samples
    // each time without looking at the end.
    for (size_t at = 0; at < x.size(); at += xj3test::kChunk) {
        for (int32_t j = 0; j < xj3test::kChunk; ++j) r.In(1)[j] = x[at + j];
        r.Run();
        y.insert(y.end(), r.Out(), r.Out() + xj3test::kChunk);
    }
    return y;
}

// One sample at a time through the kernel: audio x, the key signals of the
// cutoff (input 2) and of the resonance (input 5).
float Step(ZbMultimodeKernel& f, float x, float key_cutoff = 0.0f, float key_q = 0.0f) {
    // Entry 0 is input 1, so the key signals sit at 1 and 4. Inputs 3 and 4 are null, and the
    // language sets any further entries to null as well.
    const float* in[ZbMultimodeKernel::kInputs] = {&x, &key_cutoff, nullptr, nullptr, &key_q};
    float y = 0.0f;
    f.Process(in, &y, 1);
    return y;
}

TEST(ZbMultimodeFilter, FadesInAfterCreationAndResetAndBypassesWhenOff) {
    Rig r(create_zb_multimode_filter(kText));
    ASSERT_NE(r.dut, nullptr);
    // A fresh filter starts silent and reaches full level after about 3.3 ms.
    const std::vector<float> y = Filter(r, std::vector<float>(4096, 1.0f));
    EXPECT_LT(std::fabs(y[0]), 1e-6f);
    // The fade has reached about 60/147 = 0.41 by now.
    EXPECT_LT(y[60], 0.5f);
    EXPECT_NEAR(y[2000], 1.0f, 1e-3f);
    // The 4096 samples before have opened the fade, so silence at the next sample shows that reset
    // starts it again.
    r.dut->reset(r.dut);
    const std::vector<float> again = Filter(r, std::vector<float>(512, 1.0f));
    EXPECT_LT(std::fabs(again[0]), 1e-6f);

    // Off: input 1 passes untouched, whatever the filter's settings.
    r.Deliver(kOnOff, 0, PARAM_OLD_SCHOOL_INT);
    // Type 3 is a high-pass. At the default 1000 Hz it would weaken the 440 Hz sine, so exact
    // equality shows that the filter is not in the path.
    r.Deliver(kType, 3, PARAM_OLD_SCHOOL_INT);
    const std::vector<float> x = xj3test::Sine(440.0, 0.7, 1024, kRate);
    EXPECT_EQ(Filter(r, x), x);

    // The kernel's fade: 147 samples at 44.1 kHz from the first sample.
    ZbMultimodeKernel k;
    k.Init(44100.0f, 1000.0f, 67.0f, 1.0f, 8.0f);
    // 147 samples are 1/300 s. After 146 the fade is still short of 1, and the next sample must
    // land on exactly 1.
    for (int i = 0; i < 146; ++i) Step(k, 1.0f);
    EXPECT_LT(k.InputFade().current, 1.0f);
    Step(k, 1.0f);
    EXPECT_EQ(k.InputFade().current, 1.0f);
}

TEST(ZbMultimodeFilter, ModulationJumpsMuteWhileSmallStepsGlide) {
    struct Case {
        float step;
        bool mutes;
    };
    // The limit between gliding and muting lies above 0.07 and not above 0.1, and a jump downwards
    // counts like one upwards.
    for (const Case c : {Case{0.1f, true}, Case{-0.1f, true}, Case{0.05f, false}, Case{0.07f, false}}) {
        ZbMultimodeKernel k;
        k.Init(44100.0f, 1000.0f, 67.0f, 1.0f, 8.0f);
        ZbMultimodeKernel::Depths d;
        // With a depth of 1 the step in the key signal is the step in the modulation.
        d.key_cutoff = 1.0f;
        k.SetDepths(d);
        // Long enough for the 147-sample fade-in to finish, so a later dip can only come from the
        // jump.
        for (int i = 0; i < 1000; ++i) Step(k, 0.5f);
        // Sample the fade at the jump and every sample for 400 samples after it.
        std::vector<float> fade;
        for (int i = 0; i < 400; ++i) {
            Step(k, 0.5f, c.step);
            fade.push_back(k.InputFade().current);
        }
        const float lowest = *std::min_element(fade.begin(), fade.end());
        if (!c.mutes) {
            EXPECT_EQ(lowest, 1.0f) << c.step;
            continue;
        }
        // Out over 1 ms (44 samples), silent until 3 ms have passed, back in over 3.3 ms.
        EXPECT_GT(fade[20], 0.0f) << c.step;
        // Index 44 is the 45th sample from the jump, just after the 1 ms fade-out.
        EXPECT_EQ(fade[44], 0.0f) << c.step;
        EXPECT_EQ(fade[131], 0.0f) << c.step;
        EXPECT_GT(fade[140], 0.0f) << c.step;
        // 3 ms are 132 samples and the fade back in takes 147, so the level is full at index 279,
        // inside the 400 recorded.
        EXPECT_EQ(fade[132 + 147], 1.0f) << c.step;
    }
}

TEST(ZbMultimodeFilter, ResponsesMeasuredBySpectrum) {
    struct Case {
        // resp 0 uses two poles and resp 1 four. Types 0 to 3 are low-pass, band-pass, notch and
        // high-pass.
        int type, resp, resonance;  // resonance as the internal value
        double hz;
        double lo_db, hi_db;
    };
    // The cutoff is 1000 Hz, so 4000 and 250 Hz are two octaves away: about 48 dB down with four
    // poles and 24 dB with two. The four-pole band-pass has two poles on each side, hence about 24
    // dB. With resonance 4 each of two sections gets Q sqrt(4) = 2, and 2 * 2 = 4 is the same 12
    // dB as one section with Q 4.
    const Case cases[] = {
        {0, 1, 1, 250.0, -0.5, 1.0},    {0, 1, 1, 4000.0, -60.0, -40.0},  // 24 dB per octave
        {0, 0, 1, 4000.0, -28.0, -20.0},                                   // 12 dB per octave
        {3, 1, 1, 4000.0, -0.5, 1.0},   {3, 1, 1, 250.0, -60.0, -40.0},
        {1, 1, 1, 1000.0, -0.5, 0.5},   {1, 1, 1, 250.0, -28.0, -20.0},
        {2, 0, 1, 1000.0, -200.0, -30.0}, {2, 0, 1, 250.0, -1.5, 0.0},
        // Four poles share the resonance: 4 gives Q 2 per section, peak 12 dB.
        {0, 1, 4, 1000.0, 11.0, 13.0},  {0, 0, 4, 1000.0, 11.0, 13.0},
    };
    for (const Case& c : cases) {
        Rig r(create_zb_multimode_filter(kText));
        r.Deliver(kType, static_cast<float>(c.type), PARAM_OLD_SCHOOL_INT);
        r.Deliver(kResp, static_cast<float>(c.resp), PARAM_OLD_SCHOOL_INT);
        r.Deliver(kResonance, static_cast<float>(c.resonance));
        const size_t n = 32768;
        const std::vector<float> y = Filter(r, xj3test::Sine(c.hz, 1.0, n, kRate));
        // Only the second half is measured, after the fade-in and the parameter glides.
        const double db = xj3test::Db(xj3test::ToneMagnitude(y, 16384, n - 16384, c.hz, kRate));
        EXPECT_GT(db, c.lo_db) << "type " << c.type << " resp " << c.resp << " at " << c.hz;
        EXPECT_LT(db, c.hi_db) << "type " << c.type << " resp " << c.resp << " at " << c.hz;
    }
}

TEST(ZbMultimodeFilter, FormantTablesFollowTheVowelPath) {
    const qvn::analog::FormantTables& t = qvn::analog::formant_tables();
    struct Case {
        int row, position;
        float hz, gain;
    };
    // Vowels start at position 1 and lie 14 positions apart, so 57 and 71 hit a vowel exactly.
    // Position 2 is one step in; for row 1 the step is -300 / 14 = -21.4, rounded down to -22,
    // giving 2268. Position 126 is 13 steps into the last stretch, 2390 - 754 = 1636 Hz, and 127
    // repeats it.
    const Case cases[] = {
        {0, 0, 270, 0.63f},    {0, 1, 270, 0.63f},   {0, 2, 278, 0.63f + 0.08f / 14.0f},
        {1, 2, 2268, 0.063f + 0.008f / 14.0f},  // 1990 - 2290 steps down by 22 Hz (rounded down)
        {0, 56, 650, 0.89f},   {0, 57, 660, 0.89f},  {0, 71, 570, 1.0f}, {1, 71, 840, 0.45f},
        {2, 71, 2410, 0.02f},  {2, 126, 2390 - 13 * 58, 0.045f + 13 * (0.1f - 0.045f) / 14.0f},
        {2, 127, 2390 - 13 * 58, 0.045f + 13 * (0.1f - 0.045f) / 14.0f},
    };
    for (const Case& c : cases) {
        // Frequencies move in whole Hz and must match exactly; gains are fractions and get a small
        // tolerance.
        EXPECT_EQ(t.frequency[c.row][c.position], c.hz) << c.row << " " << c.position;
        EXPECT_NEAR(t.gain[c.row][c.position], c.gain, 1e-6f) << c.row << " " << c.position;
    }
}

TEST(ZbMultimodeFilter, FormantsSitOnTheVowelAndShiftWithTheKnob) {
    struct Case {
        int type;
        float cutoff_knob, resonance_knob, q_modulation;
        double f1, f2, f3;
    };
    // For the formant types the resonance knob is the position on the vowel path, and the cutoff
    // knob shifts all formants by 2^((knob - 63.5) / 63.5): 127 doubles them, 0 halves them. In
    // the fifth case 7 + 64 = 71 gives the same vowel as a knob at 71.
    const Case cases[] = {
        {4, 63.5f, 1.0f, 0.0f, 270, 2290, 3010},
        {4, 63.5f, 71.0f, 0.0f, 570, 840, 2410},
        {4, 127.0f, 1.0f, 0.0f, 540, 4580, 6020},      // an octave up
        {4, 0.0f, 71.0f, 0.0f, 285, 420, 1205},        // an octave down
        {4, 63.5f, 7.0f, 1.0f, 570, 840, 2410},        // +1 moves 64 positions along the path
        {5, 63.5f, 71.0f, 0.0f, 570, 840, 2410},       // the presence high-pass keeps the peaks
    };
    for (const Case& c : cases) {
        ZbMultimodeKernel k;
        k.Init(44100.0f, 1000.0f, c.cutoff_knob, 1.0f, c.resonance_knob);
        k.SetType(c.type);
        ZbMultimodeKernel::Depths d;
        d.key_q = c.q_modulation;
        k.SetDepths(d);
        std::vector<float> y;
        // The key signal is held at 1 throughout and has no effect where the depth is 0. The
        // impulse waits until sample 400, when the fade-in is over.
        for (int i = 0; i < 16384 + 400; ++i) y.push_back(Step(k, i == 400 ? 1.0f : 0.0f, 0.0f, 1.0f));
        for (double f : {c.f1, c.f2, c.f3}) {
            // The search window of 15 percent to each side keeps a neighbouring formant from being
            // taken for this one.
            EXPECT_NEAR(xj3test::PeakFrequency(y, 400, 16384, kRate, f * 0.85, f * 1.15), f, f * 0.01)
                << "type " << c.type << " knob " << c.cutoff_knob << " position " << c.resonance_knob;
        }
    }
    // Type 5 adds a first-order high-pass at 3 kHz with a gain of 4.1: below
    // the corner it takes level away, above it adds some.
    struct Ratio {
        double hz, expected;
    };
    // Index 0 holds type 4 and index 1 type 5, at the same vowel, so their ratio leaves only the
    // added high-pass and its gain.
    std::vector<float> y[2];
    for (int type : {4, 5}) {
        ZbMultimodeKernel k;
        k.Init(44100.0f, 1000.0f, 63.5f, 1.0f, 71.0f);
        k.SetType(type);
        for (int i = 0; i < 16384 + 400; ++i) y[type - 4].push_back(Step(k, i == 400 ? 1.0f : 0.0f));
    }
    // 4.1 * f / sqrt(f^2 + 3000^2) gives about 0.77 at 570 Hz and 2.57 at 2410 Hz, both within the
    // 3 percent allowed.
    for (const Ratio c : {Ratio{570.0, 0.755}, Ratio{2410.0, 2.56}}) {
        const double ratio = xj3test::ToneMagnitude(y[1], 400, 16384, c.hz, kRate) /
                             xj3test::ToneMagnitude(y[0], 400, 16384, c.hz, kRate);
        EXPECT_NEAR(ratio, c.expected, c.expected * 0.03) << c.hz;
    }
}

TEST(ZbMultimodeFilter, SlaveFollowsItsMasterWithoutMutingItself) {
    // The slave is handed a pointer to the master's state. Declared first, the master is destroyed
    // last.
    Rig master(create_zb_multimode_filter(kText));
    Rig slave(create_zb_multimode_filter(kText));
    Rig other(create_lowpass2("44100 1024 500 1 lp"));
    for (Rig* r : {&master, &slave}) r->Deliver(kResp, 0, PARAM_OLD_SCHOOL_INT);
    master.Deliver(kResonance, 8.0f);
    slave.Deliver(kResonance, 8.0f);
    slave.Deliver(kCutoff, 96, PARAM_OLD_SCHOOL_INT);  // 96/32 - 2: an octave above the master
    slave.Deliver(kSlaveMode, 1, PARAM_OLD_SCHOOL_INT);
    // A record of another type is refused and leaves the slave on its own cutoff.
    ASSERT_EQ(slave.dut->accepts(slave.dut, ATTACH_MASTER_FILTER), 1);
    // The attachment travels as an integer holding the state pointer. After the refused record the
    // real master must still be taken.
    slave.dut->attach(slave.dut, ATTACH_MASTER_FILTER, reinterpret_cast<intptr_t>(module_state(other.dut)));
    slave.dut->attach(slave.dut, ATTACH_MASTER_FILTER, reinterpret_cast<intptr_t>(module_state(master.dut)));

    std::vector<float> x(16384, 0.0f);
    x[8192] = 1.0f;
    std::vector<float> ym, ys;
    for (size_t at = 0; at < x.size(); at += xj3test::kChunk) {
        // The master runs first in each chunk, so the slave follows a master that has already gone
        // through the same samples.
        for (Rig* r : {&master, &slave}) {
            for (int32_t j = 0; j < xj3test::kChunk; ++j) r->In(1)[j] = x[at + j];
            r->Run();
        }
        ym.insert(ym.end(), master.Out(), master.Out() + xj3test::kChunk);
        ys.insert(ys.end(), slave.Out(), slave.Out() + xj3test::kChunk);
    }
    // The master's resonance glides in first; by the impulse both rest.
    EXPECT_NEAR(xj3test::PeakFrequency(ym, 8192, 8192, kRate, 500, 4000), 1000.0, 30.0);
    // The slave's own setting is an offset to the master's cutoff: one octave above 1000 Hz.
    EXPECT_NEAR(xj3test::PeakFrequency(ys, 8192, 8192, kRate, 500, 4000), 2000.0, 60.0);

    // The octave offset is not a modulation jump: a slave keeps sounding.
    ZbMultimodeKernel m, s;
    m.Init(44100.0f, 1000.0f, 67.0f, 1.0f, 8.0f);
    s.Init(44100.0f, 1000.0f, 96.0f, 1.0f, 8.0f);
    s.SetSlave(&m, true, 96);
    float lowest = 1.0f;
    for (int i = 0; i < 4096; ++i) {
        Step(m, 0.5f);
        Step(s, 0.5f);
        // The first 200 samples are left out because the slave's own fade-in takes 147 of them.
        if (i > 200) lowest = std::min(lowest, s.InputFade().current);
    }
    EXPECT_EQ(lowest, 1.0f);
}

TEST(ZbMultimodeFilter, DriveLimitsTheOutputAndBadInputDoesNotStick) {
    Rig r(create_zb_multimode_filter(kText));
    r.Deliver(kDrive, 6, PARAM_OLD_SCHOOL_INT);
    // 100 Hz lies far below the cutoff, so the amplitude of 10 reaches the drive stage nearly
    // whole.
    const std::vector<float> y = Filter(r, xj3test::Sine(100.0, 10.0, 8192, kRate));
    const auto [lo, hi] = std::minmax_element(y.begin() + 4096, y.end());
    // The limiting is lopsided: positive peaks stop between 1.25 and 1.3 while negative ones still
    // go below -5.
    EXPECT_LE(*hi, 1.3f);
    EXPECT_GT(*hi, 1.25f);
    EXPECT_LT(*lo, -5.0f);

    // A non-finite sample or modulation empties the filter's memory; the next chunk is clean.
    Rig bad(create_zb_multimode_filter(kText));
    // Opens the path from input 2 to the cutoff, without which the bad modulation sample would
    // have no effect.
    bad.Deliver(kKbdCutoff, 64, PARAM_OLD_SCHOOL_INT);
    // Both values go through the same module, so the second one also shows that the filter had
    // recovered from the first.
    for (float poison : {NAN, INFINITY}) {
        bad.Fill(1, 0.5f);
        bad.In(1)[7] = poison;
        bad.In(2)[9] = poison;
        bad.Run();
        bad.Fill(2, 0.0f);
        for (int i = 0; i < 4; ++i) {
            bad.Fill(1, 0.5f);
            bad.Run();
        }
        for (float v : bad.OutFrames()) ASSERT_TRUE(std::isfinite(v));
        // The low-pass lets a constant through, so a return to 0.5 means that both the memory and
        // the level have recovered.
        EXPECT_NEAR(bad.Out()[xj3test::kChunk - 1], 0.5f, 0.05f);
    }
}

TEST(ZbMultimodeFilter, ConstructionAndStateText) {
    // Refused in turn: no name at the end, a rate of 0, and a rate that is not a number.
    for (const char* text : {"44100 1024", "0 1024 f", "x 1024 f"}) {
        EXPECT_EQ(create_zb_multimode_filter(text), nullptr) << text;
    }
    Rig r(create_zb_multimode_filter(kText));
    EXPECT_EQ(r.dut->n_inputs, 7);
    r.Deliver(kType, 5, PARAM_OLD_SCHOOL_INT);
    r.Deliver(kCutoff, 96, PARAM_OLD_SCHOOL_INT);
    const std::string body = xj3test::SaveBody(r.dut);
    // The keys in registration order.
    size_t at = 0;
    // Each search starts where the last key was found, so a key out of order fails. The blanks
    // around the key keep "cutoff" from matching inside "kbd_cutoff".
    for (const char* key : {"on_off", "cutoff", "resonance", "kbd_cutoff", "kbd_cutoff_inv", "lfo_cutoff",
                            "lfo_cutoff_inv", "env_cutoff", "env_cutoff_inv", "kbd_Q", "kbd_Q_inv", "lfo_Q",
                            "lfo_Q_inv", "env_Q", "env_Q_inv", "type", "resp", "drive", "slave_mode",
                            "cutoff_modulator", "lfo_cutoff_modulator", "env_cutoff_modulator"}) {
        at = body.find(std::string(" ") + key + " ", at);
        ASSERT_NE(at, std::string::npos) << key << " in\n" << body;
    }
    Rig copy(create_zb_multimode_filter(kText));
    xj3test::LoadBody(copy.dut, body);
    EXPECT_EQ(copy.Get(kType), 5.0f);
    // The cutoff has gone through the saved text and back to a knob value, so half a step of
    // rounding is allowed; the type must return exactly.
    EXPECT_NEAR(copy.Get(kCutoff), 96.0f, 0.5f);
}

}  // namespace

}  // namespace analog_test
