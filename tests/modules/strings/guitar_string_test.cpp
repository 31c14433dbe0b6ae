// The guitar string: its parameters with offsets and reversed knobs, its
// state text, the coefficient designs and the string loop's pitch and decay.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "modules/strings/dsp/guitar_string_loop.h"
#include "modules/strings/guitar_string.h"
#include "tests/modules/strings/string_rig.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"
#include "parameters/parameter.h"
#include "tests/support/sound_measures.h"

namespace strings_test {

namespace {

using qvn::strings::GuitarStringLoop;
using qvn::strings::GuitarStringLoopOf;
using qvn::strings::GuitarStringEffectiveValue;
using qvn::strings::GuitarStringInternalValue;
using namespace xj3test;

constexpr double kRate = 44100.0;

t_module* NewString(int semitones = 0) {
    const std::string text = "44100 1024 " + std::to_string(semitones) + " gs";
    return create_guitar_string(text.c_str());
}

// A string with the palm mute and the finger lifted (input 1 and 2 high), the
// fret at `pitch` octaves and neutral velocity.
struct Played {
    explicit Played(int semitones = 0, float pitch = 0.0f) : rig(NewString(semitones)) { HoldString(rig, pitch); }
    void PluckAt(int64_t at) { PluckStringAt(rig, at); }
    Rig rig;
};

TEST(GuitarStringParameters, ReversedKnobsAndPlectrumTypeFollowTheirOwnScales) {
    Rig rig(NewString());
    ASSERT_NE(rig.dut, nullptr);
    // Gamma_s1 runs the other way round: 64 is stored as 63 and reported as 64.
    rig.Deliver(6, 64, PARAM_OLD_SCHOOL_INT);
    const t_param_link* gamma = module_find_parameter_by_id(rig.dut, 6);
    ASSERT_NE(gamma, nullptr);
    EXPECT_EQ(gamma->param->GetOldSchoolIntValue(), 63);
    EXPECT_EQ(rig.Get(6), 64.0f);

    // Old-school 0, 1, 2 select types 1, 2, 3; beyond stays at 3; type 0 is
    // reached by the state text only and reads 0.
    struct Case {
        float knob;
        float type;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{2, 3}, Case{9, 3}}) {
        rig.Deliver(39, c.knob, PARAM_OLD_SCHOOL_FLOAT);
        EXPECT_EQ(GuitarStringInternalValue(rig.dut, 39), c.type) << c.knob;
        EXPECT_EQ(rig.Get(39), c.type - 1) << c.knob;
    }
    xj3test::LoadBody(rig.dut, "  plectrum_type 0\n");
    EXPECT_EQ(GuitarStringInternalValue(rig.dut, 39), 0.0f);
    EXPECT_EQ(rig.Get(39), 0.0f);

    // The hidden parameters ignore old-school messages.
    rig.Deliver(103, 0, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(GuitarStringInternalValue(rig.dut, 103), 1.0f);
    rig.Deliver(103, 0, PARAM_INTERNAL);
    EXPECT_EQ(GuitarStringInternalValue(rig.dut, 103), 0.0f);
}

TEST(GuitarStringParameters, OffsetsShiftOnTheKnobScaleAndFoldIntoTheirParameters) {
    Rig rig(NewString());
    rig.Deliver(1, 10, PARAM_INTERNAL);          // Gamma_offset +10
    rig.Deliver(6, 7, PARAM_OLD_SCHOOL_INT);     // Gamma_s1 at 127 - 7 = 120
    // 120 + 10 is clamped to the knob's end: the parameter's maximum.
    EXPECT_NEAR(GuitarStringEffectiveValue(rig.dut, "Gamma_s1_real"), 0.05f, 1e-6f);
    rig.Deliver(41, 64, PARAM_OLD_SCHOOL_INT);  // plectrum_stiffness
    rig.Deliver(34, -20, PARAM_INTERNAL);
    rig.Deliver(68, 30, PARAM_OLD_SCHOOL_INT);
    rig.Deliver(4, 5, PARAM_INTERNAL);
    rig.Deliver(72, 50, PARAM_OLD_SCHOOL_INT);
    rig.Deliver(70, 12, PARAM_INTERNAL);
    EXPECT_NE(GuitarStringEffectiveValue(rig.dut, "plectrum_stiffness_real"), GuitarStringInternalValue(rig.dut, 41));

    const char* names[] = {"Gamma_s1_real", "Gamma_s2_real", "plectrum_stiffness_real", "ham_amplitude_mod_real",
                           "pm_frequency_real", "mode_coupling_real", "nut_frequency_real"};
    std::vector<float> before;
    for (const char* n : names) before.push_back(GuitarStringEffectiveValue(rig.dut, n));
    rig.writer.messages.clear();
    rig.Deliver(90, 0, PARAM_OLD_SCHOOL_INT);
    for (size_t k = 0; k < std::size(names); ++k) EXPECT_EQ(GuitarStringEffectiveValue(rig.dut, names[k]), before[k]) << names[k];
    for (int32_t offset : {1, 2, 3, 4, 34, 36, 37, 55, 64, 70}) EXPECT_EQ(GuitarStringInternalValue(rig.dut, offset), 0.0f);
    EXPECT_EQ(GuitarStringInternalValue(rig.dut, 6), before[0]);
    EXPECT_EQ(GuitarStringInternalValue(rig.dut, 41), before[2]);
    // Every folded group is reported, in group order: 91 first, 96 last.
    ASSERT_EQ(rig.writer.messages.size(), 4u + 6u + 8u + 2u + 2u + 2u);
    EXPECT_EQ(rig.writer.messages.front().param_id, 45);
    EXPECT_EQ(rig.writer.messages.back().param_id, 70);
}

TEST(GuitarStringState, WritesFiftyFiveAlignedLinesAndReadsBackAllButEffectiveValues) {
    Rig rig(NewString(3));
    rig.Deliver(6, 20, PARAM_OLD_SCHOOL_INT);
    rig.Deliver(1, 4, PARAM_INTERNAL);
    rig.Deliver(102, 0, PARAM_INTERNAL);
    const std::string body = xj3test::SaveBody(rig.dut);
    std::istringstream lines(body);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_GT(line.size(), 3u + 28u) << line;
        EXPECT_EQ(line.substr(0, 3), "   ") << line;
        EXPECT_NE(line[3], ' ') << line;
        EXPECT_EQ(line[3 + 27], ' ') << line;  // the longest key still leaves one blank
        EXPECT_NE(line[3 + 28], ' ') << line;
    }
    EXPECT_EQ(count, 55);
    EXPECT_EQ(body.rfind("   Gamma_offset ", 0), 0u);
    EXPECT_NE(body.find("\n   Gamma_s1_real" + std::string(15, ' ') + "0.0"), std::string::npos) << body;

    Rig copy(NewString(3));
    xj3test::LoadBody(copy.dut, body);
    EXPECT_EQ(xj3test::SaveBody(copy.dut), body);

    // "_real" keys are display only; the older plectrum key still reads.
    const float gamma = GuitarStringEffectiveValue(copy.dut, "Gamma_s1_real");
    xj3test::LoadBody(copy.dut, "  Gamma_s1_real 0.04\n  plectrum_frequency 800\n  body_size 7.6\n  junk x\n");
    EXPECT_EQ(GuitarStringEffectiveValue(copy.dut, "Gamma_s1_real"), gamma);
    EXPECT_EQ(GuitarStringInternalValue(copy.dut, 47), 800.0f);
    EXPECT_EQ(GuitarStringInternalValue(copy.dut, 102), 4.0f);  // rounded and clamped
}

// |H(e^jw)| of a biquad {b0, b1, b2, a1, a2}.
double BiquadGain(const double* c, double hz) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / kRate);
    return std::abs((c[0] + c[1] * z1 + c[2] * z1 * z1) / (1.0 + c[3] * z1 + c[4] * z1 * z1));
}

double DeepestHz(const double* c, double lo, double hi) {
    double best = lo, gain = 1e9;
    for (double f = lo; f <= hi; f += 0.05)
        if (BiquadGain(c, f) < gain) gain = BiquadGain(c, f), best = f;
    return best;
}

TEST(GuitarStringDesign, LossCutoffBodyResonancesAndWarpAtHighRates) {
    GuitarStringLoop loop;
    loop.SetSampleRate(44100.0f);
    loop.Reset();
    EXPECT_NEAR(loop.LossCutoffOmega(0) * kRate / (2.0 * M_PI), 1764.0, 0.5);
    // With the fret-following allpass and a small inharmonicity the
    // dispersion is a plain four-sample delay.
    EXPECT_NEAR(loop.DispersionDelay(0), 4.0f, 1e-3f);

    struct Case {
        int size;
        double low, high;
    };
    for (const Case& c : {Case{0, 77.6, 149.6}, Case{2, 97.0, 187.0}, Case{9, 97.0, 187.0}}) {
        loop.settings.body_size = c.size;
        loop.DesignBodyFilter();
        EXPECT_NEAR(DeepestHz(loop.BodyCoefficients(0), 40, 120), c.low, 0.2) << c.size;
        EXPECT_NEAR(DeepestHz(loop.BodyCoefficients(1), 120, 260), c.high, 0.2) << c.size;
        EXPECT_NEAR(BiquadGain(loop.BodyCoefficients(0), c.low), 0.84139514, 0.01) << c.size;
    }

    // Above 100 kHz the warp is computed at 100 kHz and scaled down.
    const float f = 3000.0f, r = 5.2631578e-5f * f - 0.05263158f;
    const float at192 = GuitarStringLoop::WarpedCutoff(2.0f * float(M_PI) * f / 192000.0f, r, 192000.0f);
    const float at100 = GuitarStringLoop::WarpedCutoff(2.0f * float(M_PI) * f / 100000.0f, r, 100000.0f);
    EXPECT_NEAR(at192, at100 * 100000.0f / 192000.0f, 1e-5f);
}

// The fundamental of output 1 after a pluck, in cents from `expect`.
double CentsOff(Played& p, double expect) {
    p.PluckAt(2000);
    p.rig.Play(static_cast<int64_t>(kRate * 0.8));
    const double hz = FundamentalHz(p.rig.Played(), static_cast<size_t>(0.2 * kRate), static_cast<size_t>(0.5 * kRate), kRate);
    return 1200.0 * std::log2(hz / expect);
}

TEST(GuitarStringLoop, APluckRingsAtTheFretPitchWhateverTheFractionalLengthAndTheBody) {
    // Without the coupling of the two loops the pitch is set by the rail
    // length, fractional part included, less the delays of the filters in
    // the loop: the body resonances' delay at the played pitch as well.
    struct Case {
        int semitones;
        float pitch;
        float body_on;
        int body_size;
        float palm;  // input 1: below 0.1 the palm mute rests near the bridge
        double hz;
    };
    for (const Case& c : {Case{0, 0.0f, 0, 2, 1, 261.625}, Case{0, 0.0625f, 0, 2, 1, 273.21},
                          Case{0, 0.31f, 0, 2, 1, 324.44}, Case{-7, -1.0f, 0, 2, 1, 174.61} /* the open string */,
                          Case{0, 0.0f, 1, 2, 1, 261.625}, Case{0, 0.31f, 1, 2, 1, 324.44},
                          Case{0, 5.0f / 12.0f, 1, 2, 1, 349.23}, Case{0, 0.5f, 1, 2, 1, 369.99},
                          Case{-12, -1.0f, 1, 0, 1, 130.81}, Case{-7, -7.0f / 12.0f, 1, 4, 1, 174.61},
                          Case{0, 0.0f, 1, 2, 0, 261.625}, Case{0, 0.31f, 1, 2, 0, 324.44}}) {
        Played p(c.semitones, c.pitch);
        p.rig.input_fn[1] = [palm = c.palm](int64_t) { return palm; };
        p.rig.Deliver(103, c.body_on, PARAM_INTERNAL);
        p.rig.Deliver(102, static_cast<float>(c.body_size), PARAM_INTERNAL);
        p.rig.Deliver(50, 0.0f, PARAM_INTERNAL);  // mode_coupling
        p.PluckAt(2000);
        // The palm-muted string dies within a few tenths of a second.
        const double from = c.palm < 0.1f ? 0.06 : 0.2, length = c.palm < 0.1f ? 0.15 : 0.3;
        p.rig.Play(static_cast<int64_t>(kRate * (from + length + 0.1)));
        const double hz = FundamentalHz(p.rig.Played(), static_cast<size_t>(from * kRate), static_cast<size_t>(length * kRate), kRate);
        EXPECT_NEAR(1200.0 * std::log2(hz / c.hz), 0.0, 3.0)
            << c.semitones << " " << c.pitch << " body " << c.body_on << "/" << c.body_size << " palm " << c.palm;
    }
}

TEST(GuitarStringLoop, APluckWithDefaultsRingsAtMiddleCAndDecays) {
    Played p;
    // The coupled loops split each partial into two polarisations 1/360 of
    // its frequency either side (5 cents at the default 1 degree), which beat.
    EXPECT_NEAR(CentsOff(p, 261.625), 0.0, 7.0);
    p.rig.Play(static_cast<int64_t>(kRate));
    const auto& out = p.rig.Played();
    const double early = Rms(out, static_cast<size_t>(0.2 * kRate), 4410);
    const double late = Rms(out, static_cast<size_t>(1.6 * kRate), 4410);
    EXPECT_GT(early, 1e-3);
    EXPECT_LT(late, 0.5 * early);
    EXPECT_EQ(PeakOf(p.rig.Played(2)), 0.0);  // the compensation output is silent
}

TEST(GuitarStringDesign, JunctionTapsAndPluckPointsAtTheirLimits) {
    // A fractional junction position of exactly 0.25 or 0.75 still keeps
    // the interpolator's D at most 2.5.
    struct Tap {
        float f;
        uint32_t nut, bridge;
        float d;
    };
    for (const Tap& c : {Tap{0.0f, 3, 1, 2.0f}, Tap{0.25f, 3, 1, 2.5f}, Tap{0.26f, 2, 2, 1.52f}, Tap{0.75f, 2, 2, 2.5f},
                         Tap{0.76f, 1, 3, 1.52f}, Tap{0.99f, 1, 3, 1.98f}}) {
        uint32_t tn = 0, tb = 0;
        float d = 0.0f;
        GuitarStringLoop::JunctionTaps(c.f, 100, 200, tn, tb, d);
        EXPECT_EQ(tn, 100 + c.nut) << c.f;
        EXPECT_EQ(tb, 200 + c.bridge) << c.f;
        EXPECT_NEAR(d, c.d, 1e-5f) << c.f;
    }

    // The pluck point lies a fraction of the open string's half period
    // (less half the loop filters' delay) from the bridge, at least 3 samples.
    struct Pluck {
        float semitones;
        float position;
    };
    for (const Pluck& c : {Pluck{0, 0.23f}, Pluck{0, 0.05f}, Pluck{-20, 0.3f}, Pluck{48, 0.05f}, Pluck{60, 0.3f}}) {
        Rig rig(NewString());
        rig.Deliver(110, c.semitones, PARAM_INTERNAL);
        rig.Deliver(46, c.position, PARAM_INTERNAL);
        rig.input_fn[3] = [](int64_t) { return 1.0f; };  // a pluck places the points
        rig.Play(1);
        const GuitarStringLoop& loop = GuitarStringLoopOf(rig.dut);
        const double half = kRate / (2.0 * 261.625 * std::exp2(c.semitones / 12.0));
        const int want = std::max(3, static_cast<int>(std::floor((half - 0.5 * loop.LossDelay(0)) * c.position)));
        EXPECT_EQ(loop.PluckDistance(0), want) << c.semitones << " " << c.position;
    }
}

TEST(GuitarStringLoop, VelocityModulationsActOnlyAwayFromTheNeutralVelocity) {
    // The stiffness modulation drives the plectrum's stiffness and damping,
    // the damping modulation its speed.
    auto pluck = [](float velocity, float stiffness_mod, float damping_mod) {
        Played p;
        p.rig.input_fn[7] = [velocity](int64_t) { return velocity; };
        p.rig.Deliver(39, 1.0f, PARAM_INTERNAL);
        p.rig.Deliver(45, stiffness_mod, PARAM_INTERNAL);
        p.rig.Deliver(44, damping_mod, PARAM_INTERNAL);
        p.PluckAt(2000);
        p.rig.Play(static_cast<int64_t>(kRate * 0.3));
        return p.rig.Played();
    };
    const std::vector<float> plain = pluck(0.5f, 0.0f, 0.0f);
    EXPECT_EQ(pluck(0.5f, 6.0f, 6.0f), plain);
    const std::vector<float> loud = pluck(1.0f, 0.0f, 0.0f);
    EXPECT_EQ(loud, plain);  // the hammer's modulation waits for a hammer
    EXPECT_NE(pluck(1.0f, 6.0f, 0.0f), plain);
    EXPECT_GT(Rms(pluck(1.0f, 0.0f, 6.0f), 2000, 8000), 1.5 * Rms(plain, 2000, 8000));  // a faster pick
}

TEST(GuitarStringLoop, MutesDampTheString) {
    auto energy = [](float palm, float finger) {
        Played p;
        p.rig.input_fn[1] = [palm](int64_t) { return palm; };
        p.rig.input_fn[2] = [finger](int64_t) { return finger; };
        p.PluckAt(2000);
        p.rig.Play(static_cast<int64_t>(kRate));
        return Rms(p.rig.Played(), static_cast<size_t>(0.4 * kRate), static_cast<size_t>(0.2 * kRate));
    };
    const double open = energy(1.0f, 1.0f);
    EXPECT_LT(energy(0.0f, 1.0f), 0.5 * open);  // palm mute
    EXPECT_LT(energy(1.0f, 0.0f), 0.5 * open);  // finger resting on the string
}

TEST(GuitarStringLoop, OnlyAFretStepOfMoreThanAThirteenthOfAnOctaveMovesTheFinger) {
    Played p;
    p.rig.Play(4096);  // the first fret set-up has finished
    GuitarStringLoop& loop = GuitarStringLoopOf(p.rig.dut);
    ASSERT_EQ(loop.JunctionState(), 0);
    struct Case {
        float step;
        bool moves;
    };
    float pitch = 0.0f;
    for (const Case& c : {Case{0.07f, false}, Case{-0.07f, false}, Case{1.0f / 12.0f, true}, Case{-1.0f / 12.0f, true}}) {
        const float to = pitch + c.step;
        p.rig.input_fn[5] = [to](int64_t) { return to; };
        p.rig.Play(1);
        EXPECT_EQ(loop.JunctionState() == 1, c.moves) << c.step;
        p.rig.Play(4096);
        EXPECT_EQ(loop.LastFretPitch() == to, c.moves) << c.step;
        if (c.moves) pitch = to;
        p.rig.input_fn[5] = [pitch](int64_t) { return pitch; };
        p.rig.Play(4096);
    }
}

}  // namespace

namespace {

TEST(GuitarStringLoop, EveryPlectrumSoundsOnceForATriggerHeldHigh) {
    for (float type : {0.0f, 1.0f, 2.0f, 3.0f}) {
        Played p;
        p.rig.Deliver(39, type, PARAM_INTERNAL);
        p.rig.input_fn[3] = [](int64_t f) { return f >= 2000 ? 1.0f : 0.0f; };  // never released
        p.rig.Play(static_cast<int64_t>(kRate * 1.5));
        const auto& out = p.rig.Played();
        const double early = Rms(out, static_cast<size_t>(0.4 * kRate), 4410);
        const double late = Rms(out, static_cast<size_t>(1.4 * kRate), 4410);
        EXPECT_GT(early, 1e-4) << type;
        EXPECT_LT(late, 0.7 * early) << type;  // no second pluck
        EXPECT_TRUE(std::isfinite(PeakOf(out))) << type;
    }
}

}  // namespace

}  // namespace strings_test
