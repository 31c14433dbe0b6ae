// The guitar soundboards: messages on their reversed scales and what each
// type reports back, the state text, the plate's line lengths and damping,
// and the processed sound.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/strings/dsp/soundboard_filter.h"
#include "modules/strings/guitar_soundboard.h"
#include "parameters/parameter.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"

namespace strings_test {

namespace {

using qvn::strings::SoundboardEdition;
using qvn::strings::SoundboardFilter;
using qvn::strings::SoundboardFilterOf;
using namespace xj3test;

t_module* NewBoard(bool mx1, const char* rate = "44100") {
    const std::string text = std::string(rate) + " 1024 sb";
    return mx1 ? create_guitar_soundboard_mx1(text.c_str()) : create_guitar_soundboard(text.c_str());
}

int Knob(t_module* m, int id) { return module_find_parameter_by_id(m, id)->param->GetOldSchoolIntValue(); }
float Value(t_module* m, int id) { return module_find_parameter_by_id(m, id)->param->GetInternalValue(); }

int ReportedKind(Rig& rig, int id) {
    param_message msg{};
    rig.dut->get_parameter(rig.dut, id, &msg);
    return msg.kind;
}

TEST(GuitarSoundboard, FreshTypesReportTheirDecaysAndToneOnTheirOwnScales) {
    struct Case {
        bool mx1;
        float body_decay, plate_decay, plate_tone;
        int kind;
    };
    for (const Case& c : {Case{false, 68, 57, 38, PARAM_OLD_SCHOOL_FLOAT}, Case{true, 59, 70, 67, PARAM_OLD_SCHOOL_INT}}) {
        SCOPED_TRACE(c.mx1 ? "mx1" : "standard");
        Rig rig(NewBoard(c.mx1));
        ASSERT_NE(rig.dut, nullptr);
        EXPECT_STREQ(rig.dut->type_key, "guitar_soundboard");
        EXPECT_EQ(rig.Get(3), c.body_decay);
        EXPECT_EQ(rig.Get(5), c.plate_decay);
        EXPECT_EQ(rig.Get(4), c.plate_tone);
        EXPECT_EQ(ReportedKind(rig, 3), c.kind);
        EXPECT_EQ(rig.Get(20), 63.0f);
        EXPECT_EQ(rig.Get(1), 2.0f);
        bool found = true;
        rig.Get(2, &found);  // the body tone is not reachable
        EXPECT_FALSE(found);
    }
}

TEST(GuitarSoundboard, DecayMessagesRunOppositeToTheKnobs) {
    Rig rig(NewBoard(false));
    rig.Deliver(3, 127, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(Knob(rig.dut, 3), 0);
    EXPECT_FLOAT_EQ(qvn::strings::SoundboardBodyDecay(rig.dut), 2.0f);
    rig.Deliver(3, 0, PARAM_OLD_SCHOOL_FLOAT);
    EXPECT_EQ(Knob(rig.dut, 3), 127);
    EXPECT_NEAR(qvn::strings::SoundboardBodyDecay(rig.dut), 800.0f, 0.01f);
    EXPECT_EQ(rig.Get(3), 0.0f);  // the standard type echoes the message

    // The offset moves both decays on the knob scale, clamped to the knob's end.
    rig.Deliver(5, 20, PARAM_OLD_SCHOOL_INT);  // knob 107
    rig.Deliver(20, 0, PARAM_OLD_SCHOOL_INT);  // offset +32
    EXPECT_NEAR(qvn::strings::SoundboardPlateDecay(rig.dut), 800.0f, 0.01f);
    EXPECT_EQ(Knob(rig.dut, 5), 107);  // the knob itself stays
    EXPECT_EQ(rig.Get(20), 0.0f);

    // Apply offset: the decays take their shifted values, the offset returns
    // to 0, the filters stay as they were and the message echoes stay.
    float before[5], after[5];
    SoundboardFilterOf(rig.dut).BiquadCoefficients(1, before);
    rig.Deliver(30, 0, PARAM_OLD_SCHOOL_INT);
    SoundboardFilterOf(rig.dut).BiquadCoefficients(1, after);
    EXPECT_EQ(rig.Get(20), 63.0f);
    EXPECT_NEAR(Value(rig.dut, 5), 800.0f, 0.01f);
    EXPECT_EQ(rig.Get(5), 20.0f);
    for (int j = 0; j < 5; ++j) EXPECT_EQ(before[j], after[j]);
    EXPECT_TRUE(rig.writer.Posted(3) && rig.writer.Posted(5) && rig.writer.Posted(20));
}

TEST(GuitarSoundboard, StateTextWritesSevenLinesAndReadsTheToneWithinTheNewRange) {
    Rig rig(NewBoard(false));
    EXPECT_EQ(SaveBody(rig.dut),
              "   decay_offset               0\n"
              "   decay_body0                50\n"
              "   decay_body0_real            50\n"
              "   decay_plate0               30\n"
              "   decay_plate0_real           30\n"
              "   decay_plate                0.06\n"
              "   size                       2\n");
    for (bool mx1 : {false, true}) {
        Rig r(NewBoard(mx1));
        module_set_saved(r.dut, 1);
        LoadBody(r.dut, " decay_plate 0.5 decay_body0_real 3 decay_body0 4 size 0.6 unknown 9");
        EXPECT_FLOAT_EQ(Value(r.dut, 4), 0.2f) << mx1;
        EXPECT_FLOAT_EQ(Value(r.dut, 3), 4.0f) << mx1;  // the "_real" line is not read
        EXPECT_EQ(Value(r.dut, 1), 1.0f) << mx1;
        ASSERT_EQ(r.writer.messages.size(), 5u);
        const int order[] = {20, 3, 5, 4, 1};
        for (size_t k = 0; k < 5; ++k) EXPECT_EQ(r.writer.messages[k].param_id, order[k]);
    }
}

TEST(GuitarSoundboard, PlateLinesFollowRateAndSizeAndStayWithinTheRing) {
    struct Case {
        bool mx1;
        const char* rate;
        int size;
        int lengths[4];
    };
    const Case cases[] = {
        {false, "44100", 2, {121, 141, 189, 218}},
        {false, "44100", 0, {151, 176, 236, 272}},  // floor(n * 1.25 + 0.125)
        {true, "44100", 2, {89, 97, 113, 127}},
        {false, "192000", 0, {659, 767, 1029, 1186}},  // beyond a 1024-sample ring
        {false, "768000", 0, {2047, 2047, 2047, 2047}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rate) + " size " + std::to_string(c.size) + (c.mx1 ? " mx1" : ""));
        Rig rig(NewBoard(c.mx1, c.rate));
        rig.Deliver(1, static_cast<float>(c.size), PARAM_OLD_SCHOOL_INT);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(SoundboardFilterOf(rig.dut).DelayLength(k), c.lengths[k]);
    }
    // At the rate beyond reach every line is held at the ring's length, and an
    // impulse comes back after exactly that many samples rather than wrapping.
    SoundboardFilter f;
    f.SetSampleRate(768000.0f);
    f.Restart(0);
    f.DesignPlate(30.0f, 0.06f);
    f.DesignBody(50.0f, 0.04f, 0.0f, 0.0f);
    std::vector<float> x(4000, 0.0f), y(4000);
    x[0] = 1.0f;
    const float* none[SoundboardFilter::kCompensationInputs] = {};
    f.Process(x.data(), none, y.data(), 4000);
    size_t jump = 0;
    for (size_t i = 5; i < y.size(); ++i)
        if (jump == 0 || std::fabs(y[i] - y[i - 1]) > std::fabs(y[jump] - y[jump - 1])) jump = i;
    EXPECT_EQ(jump, static_cast<size_t>(SoundboardFilter::kMaxDelay));
}

TEST(GuitarSoundboard, LineGainsAtZeroHertzFollowThePlateDecay) {
    for (bool mx1 : {false, true}) {
        Rig rig(NewBoard(mx1));
        for (float tone : {127.0f, 20.0f}) {  // the mx1 gain at 0 Hz does not depend on the tone
            rig.Deliver(4, tone, PARAM_OLD_SCHOOL_INT);
            const SoundboardFilter& f = SoundboardFilterOf(rig.dut);
            for (int k = 0; k < 4; ++k) {
                const double expected = std::exp(-30.0 * f.DelayLength(k) / 44100.0);
                EXPECT_NEAR(f.LineGain(k, 0.0), expected, 1e-3 * expected) << mx1 << k;
                // Highs die faster.
                EXPECT_LT(f.LineGain(k, 5000.0), f.LineGain(k, 500.0)) << mx1 << k;
            }
        }
        if (mx1) {  // a small tone follows exp(-(decay + tone F) L / fs) closely
            const SoundboardFilter& f = SoundboardFilterOf(rig.dut);
            rig.Deliver(4, 127, PARAM_OLD_SCHOOL_INT);
            EXPECT_NEAR(f.LineGain(0, 2000.0), std::exp(-(30.0 + 0.02 * 2000.0) * f.DelayLength(0) / 44100.0), 0.02);
        }
    }
}

TEST(GuitarSoundboard, OutputIsPlateAndBodyLessTheCompensationSignals) {
    // Silent input 1: an eighth of the compensation sum, inverted.
    Rig rig(NewBoard(false));
    for (int k = 2; k <= 8; ++k) rig.Fill(k, 0.1f * static_cast<float>(k));
    rig.Run();
    EXPECT_NEAR(rig.Out()[100], -0.125f * 3.5f, 1e-6f);

    // An impulse reaches the plate tap at once: 1.5 in the standard type,
    // the sum of output times input gains (0.99994) in mx1.
    for (bool mx1 : {false, true}) {
        Rig r(NewBoard(mx1));
        r.Set(8080, 0.0f);
        r.Set(8081, 0.0f);
        r.In(1)[0] = 1.0f;
        r.Run();
        float hp[5];
        SoundboardFilterOf(r.dut).BiquadCoefficients(0, hp);
        EXPECT_NEAR(r.Out()[0] / (0.125f * hp[0]), mx1 ? 0.99994f : 1.5f, 1e-4f) << mx1;
    }
}

TEST(GuitarSoundboard, ASizeChangeSilencesThePlateButTheSameSizeAndDecaysDoNot) {
    Rig rig(NewBoard(false));
    rig.In(1)[0] = 1.0f;
    rig.Run();
    rig.Fill(1, 0.0f);
    rig.Deliver(1, 2, PARAM_OLD_SCHOOL_INT);  // the size it has
    rig.Deliver(5, 60, PARAM_OLD_SCHOOL_INT);
    rig.Run();
    float peak = 0.0f;
    for (int j = 0; j < kChunk; ++j) peak = std::max(peak, std::fabs(rig.Out()[j]));
    EXPECT_GT(peak, 1e-4f);
    rig.Deliver(1, 4, PARAM_OLD_SCHOOL_INT);
    rig.Run();
    peak = 0.0f;
    for (int j = 0; j < kChunk; ++j) peak = std::max(peak, std::fabs(rig.Out()[j]));
    EXPECT_LT(peak, 1e-12f);
}

TEST(GuitarSoundboard, AnUnstableBodyFromTheStateTextNeverReachesTheOutputAsInfinity) {
    Rig rig(NewBoard(false));
    LoadBody(rig.dut, "decay_body0 -50");  // the resonances grow instead of dying away
    rig.input_fn[1] = [](int64_t f) { return f == 0 ? 1.0f : 0.0f; };
    rig.Play(200000);
    for (float x : rig.Played()) ASSERT_TRUE(std::isfinite(x));
}

}  // namespace

}  // namespace strings_test
