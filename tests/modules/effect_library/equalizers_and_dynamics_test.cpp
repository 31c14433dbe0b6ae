// The library's equalisers, dynamics and small utilities: eq_3band,
// tone_stack, gtr_amp, compressor, qvn_compressor, qvn_equalizer, qvn_big_eq,
// qvn_limiter, panpot, micro_delay, eq_band and magic_eq.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include "modular/dsp/ramped_biquad.h"
#include "modular/module.h"
#include "modules/effect_library/compressor.h"
#include "modules/effect_library/dsp/big_eq.h"
#include "modules/effect_library/dsp/compressor.h"
#include "modules/effect_library/dsp/gtr_amp.h"
#include "modules/effect_library/dsp/limiter.h"
#include "modules/effect_library/dsp/panpot.h"
#include "modules/effect_library/dsp/three_band_eq.h"
#include "modules/effect_library/dsp/tone_stack.h"
#include "modules/effect_library/eq_3band.h"
#include "modules/effect_library/eq_band.h"
#include "modules/effect_library/magic_eq.h"
#include "modules/effect_library/micro_delay.h"
#include "modules/effect_library/panpot.h"
#include "modules/effect_library/qvn_big_eq.h"
#include "modules/effect_library/qvn_compressor.h"
#include "modules/effect_library/qvn_equalizer.h"
#include "modules/effect_library/qvn_limiter.h"
#include "modules/effect_library/tone_stack.h"
#include "modules/effects/dsp/eq_comp.h"
#include "modules/effects/dsp/stereo_compressor.h"
#include "tests/support/module_rig.h"
#include "tests/support/sound_measures.h"
#include "tests/support/record_state.h"

namespace effect_library_test {

using namespace qvn::effect_library;
using xj3test::Rig;

namespace {

constexpr double kRate = 44100.0;

// Sends a knob position as an integer message. The value travels in the integer member of the
// union, unlike the floats of PARAM_INTERNAL messages.
void SetOld(const Rig& r, int id, int value) {
    param_message m{};
    m.kind = PARAM_OLD_SCHOOL_INT;
    m.param_id = id;
    m.value.as_int = value;
    module_dispatch_message(r.dut, &m);
}

std::string Save(t_module* m) { return xj3test::SaveBody(m); }

void Load(t_module* m, const std::string& body) { xj3test::LoadBody(m, body); }

// Plays `frames` of a constant on input 1 (and `control` on input 2, when
// the module has one); output 1 from the rig's start.
const std::vector<float>& PlayConstant(Rig& r, float x, int64_t frames, float control = 0.0f) {
    // The values are captured by copy because the rig keeps these functions after this call
    // returns. Playing continues from the rig's present frame, so callers index the result from
    // the very first frame, not from this call.
    r.input_fn[1] = [x](int64_t) { return x; };
    if (r.dut->n_inputs > 1) r.input_fn[2] = [control](int64_t) { return control; };
    r.Play(frames);
    return r.Played(1);
}

// The gain of a ramped section's targets at a frequency (w in radians per sample).
double SectionGain(const t_ramped_biquad& s, double w) {
    // Evaluates the section's transfer function on the unit circle, with z1 as a delay of one
    // sample: w = 0 is a constant signal and w = pi is half the sample rate. It reads the ramp
    // targets, so the answer is the settled gain even while a glide is under way, and it keeps a0
    // because the sections need not be normalised.
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    const std::complex<double> num = double(s.b0.target) + double(s.b1.target) * z1 + double(s.b2.target) * z2;
    const std::complex<double> den = double(s.a0.target) + double(s.a1.target) * z1 + double(s.a2.target) * z2;
    return std::abs(num / den);
}

// ---- eq_3band ----

TEST(Eq3Band, OffIsBitExactAndFlatPassesAfterTheFadeIn) {
    Rig r(create_eq_3band("44100 1024 eq"));
    const std::vector<float> noise = xj3test::Noise(8192, 0.8f, 7);
    r.input_fn[1] = [&noise](int64_t f) { return noise[static_cast<size_t>(f)]; };
    r.Play(4096);
    const std::vector<float>& on = r.Played(1);
    EXPECT_LT(std::fabs(on[0]), 0.1f * std::fabs(noise[0]));  // fading in from silent coefficients
    // Once the fade's transient has died away, flat passes (up to the rounding
    // the sections' poles near 1 amplify).
    for (size_t i = 2048; i < 4096; ++i) ASSERT_NEAR(on[i], noise[i], 1e-4f) << i;
    // Parameter 65535 is the on/off switch, here as in the tone_stack and qvn_equalizer tests.
    // This module leaves the chain at once: the very next frame must already be an exact copy.
    r.Set(65535, 0.0f);
    r.Play(4096);
    for (size_t i = 4096; i < 8192; ++i) ASSERT_EQ(r.Played(1)[i], noise[i]) << i;
}

TEST(Eq3Band, AmplitudeGlidesOver4000SamplesOnAMessageAndJumpsFromState) {
    Rig r(create_eq_3band("44100 1024 eq"));
    // These 512 frames get the start-up fade out of the way and put the start of the amplitude
    // glide at index 512.
    PlayConstant(r, 0.5f, 512);
    r.Set(9, 0.5f);  // amplitude
    const std::vector<float>& out = PlayConstant(r, 0.5f, 4608);
    // Half way from 1 to 0.5 the amplitude is 0.75, so the expected output is 0.375. The checks at
    // 3990 and 4010 then bracket the end of the glide.
    EXPECT_NEAR(out[512 + 2000], 0.5f * 0.75f, 2e-3f);  // half way
    EXPECT_GT(out[512 + 3990], 0.25f);
    EXPECT_NEAR(out[512 + 4010], 0.25f, 1e-4f);
    // Sixteen frames would cover hardly any of a 4000-sample glide, so reaching 0.5 × 2 = 1 in
    // that time proves the jump.
    Load(r.dut, "  amplitude 2\n");
    PlayConstant(r, 0.5f, 16);
    EXPECT_NEAR(r.Played(1).back(), 1.0f, 1e-4f);
}

TEST(Eq3Band, GainsActInTheirBandsAndQAloneRedesignsThePeak) {
    // low_gain 10: x10 at 0 Hz, 1 at Nyquist; peak_gain 10 at its cutoff.
    t_module* m = create_eq_3band("44100 1024 eq");
    // Gains in the state are plain factors, not decibels, so 10 means ten times the amplitude.
    Load(m, "  low_gain 10\n  peak_gain 10\n  peak_cutoff 1000\n");
    const t_ramped_biquad& low = Eq3BandOf(m).Section(ThreeBandEq::kLow);
    EXPECT_NEAR(SectionGain(low, 0.0), 10.0, 1e-4);
    EXPECT_NEAR(SectionGain(low, M_PI), 1.0, 1e-4);
    const t_ramped_biquad& peak = Eq3BandOf(m).Section(ThreeBandEq::kMid);
    const double w = 2.0 * M_PI * 1000.0 / kRate;
    EXPECT_NEAR(SectionGain(peak, w), 10.0, 1e-3);
    // This is copied by value because `peak` refers to the live section, whose target changes with
    // the message below.
    const float b0_at_q1 = peak.b0.target;
    param_message msg{};
    msg.kind = PARAM_INTERNAL;
    msg.param_id = 6;
    msg.value.as_float = 4.0f;
    module_dispatch_message(m, &msg);
    EXPECT_NEAR(SectionGain(peak, w), 10.0, 1e-3);       // centre gain kept
    EXPECT_NE(peak.b0.target, b0_at_q1);                 // narrower
    EXPECT_LT(SectionGain(peak, w * 2.0), 3.0);          // an octave up it has fallen off
    module_free(m);
}

// ---- tone_stack and gtr_amp ----

TEST(ToneStack, FrequencyEndsPutTheLowPassCornerAt2050And51Point25Hz) {
    for (const auto& [old_school, corner] : {std::pair{0, 2050.0}, std::pair{127, 51.25}}) {
        Rig r(create_tone_stack("44100 1024 ts"));
        SetOld(r, 1, old_school);
        // Marking the change as loaded makes the filter jump to the new corner; as a plain message
        // it would still be gliding after the 16 frames run here.
        r.dut->parameter_changed(r.dut, 1, PARAM_CHANGED_LOADED);
        r.Run(16);
        const ToneStackFilter& f = ToneStackOf(r.dut).Filter();
        // This is the bilinear transform of a one-pole low-pass with its corner prewarped. For
        // 2050 Hz m is about 6.80, which gives c = (1 - 6.80) / (1 + 6.80), about -0.744.
        const double m = 1.0 / std::tan(M_PI * corner / kRate);
        EXPECT_NEAR(f.c, (1.0 - m) / (1.0 + m), 1e-5) << corner;
        EXPECT_NEAR(f.g, 113.0 / (2.0 * M_PI * corner * (m + 1.0)), 1e-5) << corner;
    }
}

TEST(ToneStack, OffCopiesNegativeDryIsZeroAndMessagesGlideInTenFrameSteps) {
    Rig r(create_tone_stack("44100 1024 ts"));
    r.Set(24, -0.01f);  // dry_amp
    r.dut->parameter_changed(r.dut, 24, PARAM_CHANGED_LOADED);
    r.Run(8);
    // A negative dry level is held at zero, so it cannot mix the input back in with its sign
    // turned.
    EXPECT_EQ(ToneStackOf(r.dut).Filter().d, 0.0f);

    r.Set(1, 1000.0f);  // by message: 4000 frames in steps every 10
    std::vector<float> g;
    // Each run is as long as one step of the glide, so g holds one reading per step. The 4000
    // frames make 400 steps, and the last 20 readings lie past the end.
    for (int i = 0; i < 420; ++i) {
        r.Run(10);
        g.push_back(ToneStackOf(r.dut).Filter().g);
    }
    EXPECT_NE(g[0], g[1]);
    EXPECT_NE(g[398], g[399]);
    EXPECT_EQ(g[400], g[419]);  // arrived

    const std::vector<float> noise = xj3test::Noise(512, 0.5f, 3);
    r.Set(65535, 0.0f);
    std::copy(noise.begin(), noise.end(), r.In(1));
    r.Run();
    for (int i = 0; i < 512; ++i) ASSERT_EQ(r.Out(1)[i], noise[static_cast<size_t>(i)]);
}

TEST(GtrAmp, WithToneAndSpeakerOutTheOutputIsTheInputTimesItsGain) {
    Rig r(create_gtr_amp("44100 1024 amp"));
    // The 6 dB amount to a factor of about 1.995, so 0.25 comes out near 0.499.
    Load(r.dut, "  tone_on_off 0\n  spkr_on_off 0\n  amp_amp_dB 6\n");
    const std::vector<float>& out = PlayConstant(r, 0.25f, 64);
    EXPECT_NEAR(out[10], 0.25f * std::pow(10.0f, 6.0f / 20.0f), 1e-5f);
    // Tone stack in: the low branch lifts DC; the speaker's high-pass then removes it.
    Load(r.dut, "  tone_on_off 1\n");
    // The sum is 8 × (0.03 + 0.17985), about 1.679. With the input of 0.25 and the 6 dB still set
    // from the first load, the output settles near 0.837.
    const double dc = 8.0 * (0.03 + 113.0 / (2.0 * M_PI * 100.0));  // dry plus the low branch at f = 50 Hz
    EXPECT_NEAR(PlayConstant(r, 0.25f, 4096).back(), 0.25 * dc * std::pow(10.0, 6.0 / 20.0), 2e-3);
    Load(r.dut, "  spkr_on_off 1\n");
    // A constant has no place in a high-pass output, so after a second only a trace of the earlier
    // level may be left.
    EXPECT_LT(std::fabs(PlayConstant(r, 0.25f, 44100).back()), 1e-3f);
}

// ---- compressor ----

TEST(Compressor, MessagesMapToFieldsAndAnswerBack) {
    Rig r(create_compressor("44100 1024 c"));
    // On both gain knobs, position 92 is the one that stands for a factor of 1.
    SetOld(r, 1, 92);
    SetOld(r, 2, 92);
    const Compressor& k = CompressorOf(r.dut);
    EXPECT_NEAR(k.InGain(), 1.0f, 1e-5f);
    EXPECT_NEAR(k.OutGain(), 1.0f, 1e-5f);
    EXPECT_EQ(r.Get(1), 92.0f);
    EXPECT_EQ(r.Get(2), 92.0f);
    SetOld(r, 4, 55);
    EXPECT_NEAR(k.Slope(), 0.5f, 1e-3f);
    EXPECT_EQ(r.Get(4), 55.0f);
    SetOld(r, 3, 127);
    EXPECT_NEAR(k.Threshold(), 10.0f, 0.05f);
    // The message has the opposite sense to the state text: sending 1 takes the compressor out,
    // while "on_off 1" puts it in, after which the parameter reads back as 0.
    SetOld(r, 5, 1);  // out of the chain
    EXPECT_FALSE(k.Active());
    EXPECT_EQ(r.Get(5), 1.0f);
    bool found = true;
    r.Get(8, &found);
    EXPECT_FALSE(found);

    // The state holds internal values; "on_off 1" compresses.
    const std::string saved = Save(r.dut);
    EXPECT_NE(saved.find("   in_gain       1"), std::string::npos) << saved;
    Load(r.dut, "  on_off 1\n  ratio 0.25\n");
    EXPECT_TRUE(k.Active());
    EXPECT_EQ(r.Get(5), 0.0f);
    EXPECT_NEAR(k.Slope(), 0.25f, 1e-6f);
    EXPECT_NEAR(k.InGain(), 1.0f, 1e-5f);  // untouched by a body without it
}

TEST(Compressor, RatioZeroPassesAndARatioAboveTheThresholdCompresses) {
    for (const auto& [ratio, expect_below] : {std::pair{0, false}, std::pair{127, true}}) {
        Rig r(create_compressor("44100 1024 c"));
        Load(r.dut, "  in_gain 1\n  out_gain 1\n  threshold 0.1\n  on_off 1\n");
        SetOld(r, 4, ratio);
        // The level is measured on input 2 and the gain is applied to input 1. The control of 0.8
        // is eight times the threshold, so any ratio but the neutral one must pull the 0.5 down.
        const std::vector<float>& out = PlayConstant(r, 0.5f, 8192, 0.8f);
        if (expect_below)
            EXPECT_LT(out.back(), 0.2f);
        else
            EXPECT_NEAR(out.back(), 0.5f, 1e-5f);
    }
}

TEST(Compressor, ANewAttackIsTakenAtTheNextCrossingOfTheThreshold) {
    Rig r(create_compressor("44100 1024 c"));
    Load(r.dut, "  in_gain 1\n  out_gain 1\n  threshold 0.1\n  ratio 0.05\n  attack 0.05\n  on_off 1\n");
    const Compressor& k = CompressorOf(r.dut);
    // Above the threshold the settled gain is (level / threshold) to the power (ratio - 1): 8 to
    // the power -0.95, about 0.139.
    const float target = std::pow(0.8f / 0.1f, 0.05f - 1.0f);
    r.Fill(2, 0.8f);
    r.Run(100);  // slow attack under way
    // The speed is changed in the middle of an attack on purpose, to show that the running attack
    // finishes at the speed it began with.
    SetOld(r, 6, 0);  // the fastest attack
    r.Run(10);
    EXPECT_GT(k.Gain(), 2.0f * target);  // still the slow speed
    // The control has to fall below the threshold first, because the new speed is picked up only
    // when the level crosses it upwards again.
    r.Fill(2, 0.0f);
    r.Run(400);  // below the threshold: release
    r.Fill(2, 0.8f);
    r.Run(20);
    EXPECT_NEAR(k.Gain(), target, 0.01f);  // above it again: the new speed
}

TEST(Compressor, SmoothersStayStableAtLowSampleRates) {
    for (const char* text : {"8000 1024 c", "4000 1024 c", "1000 1024 c"}) {
        Rig r(create_compressor(text));
        Load(r.dut, "  in_gain 5\n  out_gain 1\n  threshold 0.01\n  ratio 0.05\n  attack 0.0001\n  on_off 1\n");
        r.input_fn[1] = [](int64_t) { return 0.5f; };
        // The control switches every 300 frames, so attack and release both run many times over
        // the test.
        r.input_fn[2] = [](int64_t f) { return (f / 300) % 2 ? 1.0f : 0.0f; };
        r.Play(20000);
        // The bound is input 0.5 × in_gain 5 × out_gain 1 = 2.5. Exceeding it would mean the
        // smoothed gain had overshot one.
        for (float y : r.Played(1)) ASSERT_TRUE(std::isfinite(y) && std::fabs(y) <= 2.5f) << text << " " << y;
        EXPECT_TRUE(CompressorOf(r.dut).ShowsDetector());  // the display flag starts defined
    }
}

// ---- qvn_compressor ----

TEST(QvnCompressor, DefaultsAreIdentity) {
    Rig r(create_qvn_compressor("44100 1024 qc"));
    const std::vector<float> noise = xj3test::Noise(4096, 0.9f, 11);
    r.input_fn[1] = [&noise](int64_t f) { return noise[static_cast<size_t>(f)]; };
    // The control input carries the same loud noise, so the identity comes from the default
    // settings and not from a silent side chain.
    r.input_fn[2] = [&noise](int64_t f) { return noise[static_cast<size_t>(f)]; };
    r.Play(4096);
    for (size_t i = 0; i < 4096; ++i) ASSERT_NEAR(r.Played(1)[i], noise[i], 1e-6f) << i;
}

TEST(QvnCompressor, KneesAndRatioSettle) {
    struct Case {
        float side_chain;  // at threshold 0 dB the knee sits at 0.1
        bool soft;
        float ratio;
        double gain;
    } cases[] = {
        {0.02f, true, 16.0f, 1.0},                                    // soft knee at 0.2: k = 1
        {0.18f, true, 4.0f, std::pow(1.8, 1.0 / 4.0 - 1.0)},          // soft knee at 1.8: k = 1.8
        {0.18f, false, 4.0f, std::pow(1.8, 1.0 / 4.0 - 1.0)},         // and the hard knee agrees there
        {0.05f, false, 16.0f, 1.0},                                   // below the hard knee
        {1.0f, false, 16.0f, std::pow(10.0, -20.0 * (15.0 / 16.0) / 20.0)},  // 20 dB over
    };
    // Dividing the control by the knee of 0.1 gives k, and above the knee the gain is k to the
    // power (1 / ratio - 1). For 0.18 at ratio 4 that is 1.8 to the power -0.75, about 0.644. A
    // control of 1 lies 20 dB over; ratio 16 takes off 15/16 of that, 18.75 dB, leaving about
    // 0.115.
    for (const Case& c : cases) {
        Rig r(create_qvn_compressor("44100 1024 qc"));
        Load(r.dut, std::string("  ratio ") + std::to_string(c.ratio) + "\n  soft_knee_on " + (c.soft ? "1" : "0") + "\n");
        // Two seconds give the smoothing time to settle, so only the static curve is judged.
        const std::vector<float>& out = PlayConstant(r, 0.5f, 88200, c.side_chain);
        EXPECT_NEAR(out.back() / 0.5, c.gain, 2e-3 * c.gain) << c.side_chain << (c.soft ? " soft" : " hard");
    }
}

// ---- qvn_equalizer ----

TEST(QvnEqualizer, FlatIsIdentityAndOffCrossFadesThenClears) {
    Rig r(create_qvn_equalizer("44100 1024 qe"));
    const std::vector<float> noise = xj3test::Noise(8192, 0.7f, 5);
    // The test plays 9096 frames in all, more than the noise holds, so the index wraps around; the
    // comparisons below wrap in the same way.
    r.input_fn[1] = [&noise](int64_t f) { return noise[static_cast<size_t>(f) % noise.size()]; };
    r.Play(2048);
    for (size_t i = 0; i < 2048; ++i) ASSERT_NEAR(r.Played(1)[i], noise[i], 2e-6f) << i;
    // A boost, then off by message: the difference fades over 4000 frames.
    Load(r.dut, "  mid1_gain 12\n");
    r.Play(2048);
    // The switch falls at frame 4096, so the fade ends at 8096. The early window covers its first
    // 500 frames, and the late one starts 100 frames after its end, where the output must be an
    // exact copy.
    r.Set(65535, 0.0f);
    r.Play(5000);
    const std::vector<float>& out = r.Played(1);
    double early = 0.0, late = 0.0;
    for (size_t i = 4096; i < 4596; ++i) early += std::fabs(out[i] - noise[i % noise.size()]);
    for (size_t i = 8196; i < 9096; ++i) late += std::fabs(out[i] - noise[i % noise.size()]);
    EXPECT_GT(early, 1.0);
    EXPECT_EQ(late, 0.0);
}

TEST(QvnEqualizer, ModulationShiftsInOctavesAndFrequenciesStayBelowNyquist) {
    Rig r(create_qvn_equalizer("44100 1024 qe"));
    Load(r.dut, "  mid1_gain 10\n  mid1_freq 1000\n  lowpass_freq 22000\n");
    // A parameter's modulation is addressed by its own id plus 2743. The amount counts in octaves,
    // so -1 turns 1000 Hz into 500 Hz, the frequency of the reference band below.
    r.Set(22 + 2743, -1.0f);  // mid1_freq's modulation
    r.dut->parameter_changed(r.dut, 22, PARAM_CHANGED_LOADED);
    r.Run(16);
    const auto& eq = QvnEqualizerOf(r.dut);
    qvn::effects::CookbookBand half;
    half.Design(qvn::effects::BandShape::kPeak, 44100.0f, 500.0f, 10.0f, 0.7f);
    EXPECT_NEAR(eq.Coefficients(qvn::effects::SixBandEqualizer::kMid1).d1, half.d1, 1e-5f);
    qvn::effects::CookbookBand top;
    // The 22000 Hz asked for lie above 0.49 × 44100 = 21609 Hz, where the design is held to stay
    // below half the rate.
    top.Design(qvn::effects::BandShape::kLowPass, 44100.0f, 0.49f * 44100.0f, 0.0f, 0.7f);
    EXPECT_NEAR(eq.Coefficients(qvn::effects::SixBandEqualizer::kLowpass).d1, top.d1, 1e-5f);
}

// ---- qvn_big_eq ----

float Memory(int slot, int band, int field) { return QvnBigEqMemoryValue(slot, band, field); }

// A parameter's value as the state text holds it.
float SavedValue(t_module* m, const std::string& name) {
    // The text is read as pairs of key and value. A missing key yields NaN, which equals nothing,
    // so an EXPECT_EQ on it fails instead of passing by chance.
    std::istringstream in(Save(m));
    std::string key, value;
    while (in >> key >> value)
        if (key == name) return std::stof(value);
    return NAN;
}

TEST(QvnBigEq, BandsOffOrFlatGiveTheInputTimesTheMainGain) {
    Rig r(create_qvn_big_eq("44100 1024 big"));
    Load(r.dut, "  flt1_on 0\n  flt6_on 0\n  flt2_on 1\n  flt2_type 0\n  main_gain 6\n");  // a flat band passes
    const std::vector<float> noise = xj3test::Noise(1024, 0.5f, 9);
    r.input_fn[1] = [&noise](int64_t f) { return noise[static_cast<size_t>(f)]; };
    r.Play(1024);
    const float g = std::pow(10.0f, 6.0f / 20.0f);
    for (size_t i = 0; i < 1024; ++i) ASSERT_NEAR(r.Played(1)[i], noise[i] * g, 1e-5f) << i;
}

TEST(QvnBigEq, TypeButtonsSwitchAndLightTheirLamps) {
    Rig r(create_qvn_big_eq("44100 1024 big"));
    r.Run(16);
    // Takes the posts and empties the record, so each check sees only what was posted since the
    // one before.
    auto lamps = [&r] {
        std::vector<std::pair<int, int>> v;
        for (const param_message& m : r.writer.messages) v.emplace_back(m.param_id, m.value.as_int);
        r.writer.messages.clear();
        return v;
    };
    // Band 1 is a high-pass (type 2): pressing its peak button (id 22) switches it.
    EXPECT_EQ(r.Deliver(22, 1.0f, PARAM_OLD_SCHOOL_INT), 0);
    EXPECT_EQ(lamps(), (std::vector<std::pair<int, int>>{{21, 0}}));
    // Asking for the type also posts all five lamps of the band, with just the current one lit.
    // The query must therefore come before the next look at the record.
    EXPECT_EQ(r.Get(16), 3.0f);
    EXPECT_EQ(lamps(), (std::vector<std::pair<int, int>>{{20, 0}, {21, 0}, {22, 1}, {23, 0}, {24, 0}}));
    r.Deliver(22, 1.0f, PARAM_OLD_SCHOOL_INT);  // already lit: nothing
    r.Deliver(22, 0.0f, PARAM_OLD_SCHOOL_INT);  // released: stays lit
    EXPECT_EQ(lamps(), (std::vector<std::pair<int, int>>{{22, 1}}));
}

TEST(QvnBigEq, GainsGlideOver4000SamplesLoadsJumpAndAPlainSlotNumberLoadsNothing) {
    Rig r(create_qvn_big_eq("44100 1024 big"));
    Load(r.dut, "  flt2_on 1\n  flt2_type 3\n");
    r.Run(16);
    qvn::effects::CookbookBand target;
    target.Design(qvn::effects::BandShape::kPeak, 44100.0f, 1000.0f, 12.0f, 0.7f);
    const BigEqualizer& eq = QvnBigEqOf(r.dut);
    r.Set(30, 12.0f);  // band 2 gain, by message
    // The glide is cut in two halves: after 2000 samples the band must still differ from the
    // target, after 4000 it must have reached it.
    r.Play(2000);
    EXPECT_NE(eq.Band(1).g0, target.g0);
    r.Play(2000);
    EXPECT_FLOAT_EQ(eq.Band(1).g0, target.g0);
    Load(r.dut, "  flt2_gain -12\n");
    // One frame is enough after a load, since the loaded gain is taken without a glide.
    r.Run(1);
    target.Design(qvn::effects::BandShape::kPeak, 44100.0f, 1000.0f, -12.0f, 0.7f);
    EXPECT_FLOAT_EQ(eq.Band(1).g0, target.g0);
    // Setting the slot number by itself stores the number but recalls no preset, so the gain of
    // -12 must survive. The buttons from 140 up are what switch slots.
    r.Set(150, 4.0f);  // main_mem as a plain parameter
    r.Run(16);
    EXPECT_EQ(SavedValue(r.dut, "flt2_gain"), -12.0f);
    EXPECT_EQ(SavedValue(r.dut, "main_mem"), 4.0f);
}

TEST(QvnBigEq, MemorySlotsAreSharedAndTheManualSlotComesBack) {
    Rig a(create_qvn_big_eq("44100 1024 a"));
    // Both instances work on the same memory, and the second one is created before the first
    // stores anything, so it still holds its own flat settings when it leaves its manual slot at
    // the end.
    Rig b(create_qvn_big_eq("44100 1024 b"));
    a.Set(50, 5.0f);                             // band 3 gain
    // The button ids are 140 plus the slot: 140 is the manual slot and 143 is preset 3.
    a.Deliver(143, 1.0f, PARAM_OLD_SCHOOL_INT);  // manual -> preset 3
    EXPECT_EQ(Memory(0, 2, 2), 5.0f);            // leaving the manual slot stored it
    EXPECT_EQ(a.Get(150), 3.0f);
    EXPECT_EQ(SavedValue(a.dut, "flt4_gain"), -14.9f);  // preset 3 recalled
    EXPECT_TRUE(a.writer.Posted(90));
    a.Set(50, -7.0f);  // an edit on a preset
    a.Deliver(145, 1.0f, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(Memory(0, 2, 2), 5.0f);  // is stored nowhere
    EXPECT_EQ(SavedValue(a.dut, "flt3_gain"), -2.98f);
    a.Deliver(140, 1.0f, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(a.Get(150), 0.0f);
    EXPECT_EQ(SavedValue(a.dut, "flt3_gain"), 5.0f);  // the manual settings as they were left
    // The other instance leaving its manual slot overwrites the shared one.
    b.Deliver(141, 1.0f, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(Memory(0, 2, 2), 0.0f);
}

// ---- qvn_limiter ----

TEST(QvnLimiter, ConstantsSettleAndQuietInputsPassOneSampleLate) {
    // Doubling the input from 1 to 2 lifts the settled output by just 0.008, from 0.718 to 0.726.
    for (const auto& [x, settled] : {std::pair{1.0f, 0.718f}, std::pair{2.0f, 0.726f}}) {
        Rig r(create_qvn_limiter("44100 1024 lim"));
        // The value is captured as a new variable because a lambda could not capture a structured
        // binding directly before C++20.
        r.input_fn[1] = [x = x](int64_t) { return x; };
        r.input_fn[2] = [](int64_t) { return 0.1f; };
        r.Play(44100);
        EXPECT_NEAR(r.Played(1).back(), settled, 1e-3f) << x;
        EXPECT_LT(r.Played(2).back(), 0.1f);  // one gain for both sides
    }
    Rig r(create_qvn_limiter("44100 1024 lim"));
    const std::vector<float> quiet = xj3test::Noise(4096, 0.714f, 2);
    r.input_fn[1] = [&quiet](int64_t f) { return quiet[static_cast<size_t>(f)]; };
    r.input_fn[2] = [&quiet](int64_t f) { return -quiet[static_cast<size_t>(f)]; };
    r.Play(4096);
    EXPECT_EQ(r.Played(1)[0], 0.0f);
    // Exact equality shows that the gain is exactly one below the limiting level, and that the
    // sole change is the delay of one sample.
    for (size_t i = 1; i < 4096; ++i) ASSERT_EQ(r.Played(1)[i], quiet[i - 1]) << i;
    EXPECT_TRUE(r.writer.messages.empty());  // nothing limited or clipped: no lamp posts
}

TEST(QvnLimiter, ASuddenLoudOnsetClipsAndLightsBothLamps) {
    Rig r(create_qvn_limiter("44100 1024 lim"));
    // The ten silent frames leave the gain fully open, so the step to 5 arrives before the limiter
    // can react and the output is clipped at exactly 1.
    r.input_fn[1] = [](int64_t f) { return f < 10 ? 0.0f : 5.0f; };
    r.Play(2048);
    float peak = 0.0f;
    for (float y : r.Played(1)) peak = std::max(peak, std::fabs(y));
    EXPECT_EQ(peak, 1.0f);
    EXPECT_TRUE(r.writer.Posted(10));
    EXPECT_TRUE(r.writer.Posted(20));
}

// ---- panpot ----

TEST(Panpot, AnglesPlaceTheSignalAfterTheSilentStart) {
    for (const auto& [angle, g1, g2] :
         {std::tuple{0.0f, 0.974309f, 0.0f}, std::tuple{0.5f, 0.8525207f, 0.8525207f}, std::tuple{1.0f, 0.0f, 0.974309f}}) {
        Rig r(create_panpot((std::string("44100 1024 ") + std::to_string(angle) + " 0.5 pan").c_str()));
        const std::vector<float>& out = PlayConstant(r, 1.0f, 512);
        // The output is still silent at frame 99, which is why the gains are read as late as frame
        // 400.
        EXPECT_EQ(out[99], 0.0f);
        EXPECT_NEAR(out[400], g1, 1e-5f) << angle;
        EXPECT_NEAR(r.Played(2)[400], g2, 1e-5f) << angle;
    }
}

TEST(Panpot, PerSampleAndBlockPathsAgreeOnTheChannels) {
    Rig block(create_panpot("44100 1024 0.1 0.5 a"));
    Rig tick(create_panpot("44100 1024 0.1 0.5 b"));
    block.Fill(1, 1.0f);
    tick.Fill(1, 1.0f);
    block.Run(300);
    // Each tick renders a single frame into index 0, so after 300 ticks that slot must match the
    // last frame of the block of 300.
    for (int i = 0; i < 300; ++i) tick.dut->tick(tick.dut);
    // The angle is off centre so that the two channels differ; at 0.5 they would be equal and a
    // swap between them would go unnoticed.
    EXPECT_GT(block.Out(1)[299], 2.0f * block.Out(2)[299]);  // angle 0.1 leans to output 1
    EXPECT_EQ(tick.Out(1)[0], block.Out(1)[299]);
    EXPECT_EQ(tick.Out(2)[0], block.Out(2)[299]);
}

TEST(Panpot, MessagesStateAndModulation) {
    Rig r(create_panpot("44100 1024 0.5 0.5 pan"));
    SetOld(r, 1, 64);
    // The knob divides by 127, so 64 gives 0.503937 and not exactly the centre.
    EXPECT_NEAR(PanpotOf(r.dut).angle, 0.503937f, 1e-6f);
    EXPECT_EQ(r.Get(1), 64.0f);
    bool found = true;
    r.Get(3, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(Save(r.dut), "   angle        0.503937\n   modulation   0\n");
    Load(r.dut, "  modulation 1\n  angle 0.25\n");
    // Full modulation of -1 sends the signal to output 1 from either half.
    const std::vector<float>& out = PlayConstant(r, 1.0f, 1024, -1.0f);
    EXPECT_NEAR(out.back(), 0.974309f, 1e-5f);
    EXPECT_NEAR(r.Played(2).back(), 0.0f, 1e-6f);
}

// ---- micro_delay, eq_band, magic_eq ----

TEST(MicroDelay, DelaysInWholeSamples) {
    struct Case {
        const char* text;
        float seconds;
        int32_t samples;
    } cases[] = {{"44100 1024 d", 0.002f, 88}, {"44100 1024 d", 0.0f, 0}, {"192000 1024 d", 0.005f, 960}};
    // The delay is cut to whole samples: 0.002 s at 44.1 kHz is 88.2 and becomes 88. A zero delay
    // must return the impulse in the frame it came in.
    for (const Case& c : cases) {
        Rig r(create_micro_delay(c.text));
        r.Set(1, c.seconds);
        EXPECT_EQ(r.Object<MicroDelay>().DelaySamples(), c.samples) << c.text;
        r.input_fn[1] = [](int64_t f) { return f == 5 ? 1.0f : 0.0f; };
        r.Play(1200);
        EXPECT_EQ(r.Played(1)[static_cast<size_t>(5 + c.samples)], 1.0f) << c.text;
    }
}

TEST(EqBand, SectionsPerTypeAndOrder) {
    struct Case {
        int type, order, sections;
        bool first_order;
    } cases[] = {
        {EqBand::kBandpass, EqBand::kOrder1, 1, false}, {EqBand::kPeak, EqBand::kOrder8, 1, false},
        {EqBand::kLowShelf, EqBand::kOrder1, 1, true},  {EqBand::kHighShelf, EqBand::kOrder4, 1, false},
        {EqBand::kLowpass, EqBand::kOrder3, 2, true},   {EqBand::kHighpass, EqBand::kOrder6, 3, false},
        {EqBand::kBandpass, EqBand::kOrder8, 4, false},
    };
    // Low-pass, high-pass and band-pass orders are built from sections of two, with a first-order
    // one added for an odd low-pass order: order 3 takes 2 sections, order 6 takes 3. Peaks and
    // shelves use one section whatever the order, and an order 1 shelf makes it first order.
    for (const Case& c : cases) {
        Rig r(create_eq_band("44100 1024 band"));
        r.Set(5, static_cast<float>(c.type));
        r.Set(6, static_cast<float>(c.order));
        const EqBand& band = r.Object<EqBand>();
        EXPECT_EQ(band.RunningSections(), c.sections) << c.type << "/" << c.order;
        EXPECT_EQ(band.FirstOrder(), c.first_order) << c.type << "/" << c.order;
    }
}

TEST(EqBand, OnePoleLowPassStopsAt7000HzAndTypeChangesJump) {
    Rig r(create_eq_band("44100 1024 band"));
    r.Set(2, 10000.0f);
    r.Set(5, EqBand::kLowpass);  // a type change jumps, even by message
    r.Set(6, EqBand::kOrder1);
    const EqBand& band = r.Object<EqBand>();
    EXPECT_EQ(band.Section(0).b0.remaining, 0);
    EXPECT_EQ(band.FrequencyText(), "10000 Hz");
    t_ramped_biquad ref;
    ramped_biquad_init(ref, 30);
    // The reference is designed at 7000 Hz although 10000 Hz is set. The limit acts in the filter
    // design alone, so the frequency text goes on showing what was asked for.
    ramped_biquad_set_one_pole_lowpass(ref, 6.2831855f * 7000.0f / 44100.0f);
    EXPECT_FLOAT_EQ(band.Section(0).b0.target, ref.b0.target);
    r.Set(1, 6.0f);  // a gain message glides over 25 ms
    // The type change jumps and so ends the glide of the gain message before it. The count checked
    // below therefore belongs to the second gain message: 44100 / 40 in whole numbers is 1102
    // samples.
    r.Set(5, EqBand::kPeak);
    r.Set(1, 12.0f);
    EXPECT_EQ(band.Section(0).b0.remaining, 44100 / 40);
    EXPECT_EQ(band.FrequencyText(), "10000 Hz");
}

TEST(MagicEq, CutsOnlyTheLowsAndBoostsBothEnds) {
    for (const auto& [db, low, high] : {std::tuple{-12, -12.0, 0.0}, std::tuple{12, 12.0, 12.0}}) {
        for (int order : {0, 1}) {
            Rig r(create_magic_eq("44100 1024 magic"));
            r.Set(2, static_cast<float>(order));
            r.Set(1, static_cast<float>(db));
            r.Run(64);
            const MagicEq& eq = r.Object<MagicEq>();
            // The two sections run in series, so their gains multiply. The check at 0 radians
            // gives the lows and the one at pi the highs: a cut of 12 dB must leave the highs at 0
            // dB, while a boost lifts both ends.
            EXPECT_NEAR(xj3test::Db(SectionGain(eq.Low(), 0.0) * SectionGain(eq.High(), 0.0)), low, 0.05)
                << db << " order " << order;
            EXPECT_NEAR(xj3test::Db(SectionGain(eq.Low(), M_PI) * SectionGain(eq.High(), M_PI)), high, 0.05)
                << db << " order " << order;
        }
    }
}

}  // namespace

}  // namespace effect_library_test
