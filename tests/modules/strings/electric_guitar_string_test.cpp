// The electric guitar string: its own parameter scales and state text, its
// loss filters and finer fret steps, and the waves at the bridge it plays.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "modules/strings/dsp/guitar_string_loop.h"
#include "modules/strings/electric_guitar_string.h"
#include "modules/strings/guitar_string.h"
#include "parameters/parameter.h"
#include "tests/modules/strings/string_rig.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"
#include "tests/support/sound_measures.h"

namespace strings_test {

namespace {

using qvn::strings::GuitarStringEffectiveValue;
using qvn::strings::GuitarStringInternalValue;
using qvn::strings::GuitarStringLoop;
using qvn::strings::GuitarStringLoopOf;
using namespace xj3test;

constexpr double kRate = 44100.0;

// The third field of the creation text is the semitone offset, which parameter 110 reports back.
// The rate in the text has to equal kRate, because the expected rail lengths and filter
// coefficients below are worked out from kRate.
t_module* NewElectric(int semitones = 0) {
    const std::string text = "44100 1024 " + std::to_string(semitones) + " eg";
    return create_electric_guitar_string(text.c_str());
}


TEST(ElectricGuitarStringParameters, PlainKnobsSemitoneReadOutSpeedModulationAndApplyOffsets) {
    Rig rig(NewElectric(-5));
    ASSERT_NE(rig.dut, nullptr);
    EXPECT_EQ(rig.dut->n_inputs, 8);
    EXPECT_EQ(rig.dut->n_outputs, 2);
    EXPECT_STREQ(rig.dut->type_key, "electric_guitar_string");
    // No knob runs the other way round here.
    rig.Deliver(6, 64, PARAM_OLD_SCHOOL_INT);
    // 64 lies just off the middle of 0..127, so a reversed scale would give 127 - 64 = 63 and fail
    // here.
    EXPECT_EQ(module_find_parameter_by_id(rig.dut, 6)->param->GetOldSchoolIntValue(), 64);
    EXPECT_EQ(rig.Get(6), 64.0f);
    // The semitone offset is told as it is, in its own unit.
    param_message m{};
    rig.dut->get_parameter(rig.dut, 110, &m);
    EXPECT_EQ(m.kind, PARAM_INTERNAL);
    EXPECT_EQ(m.value.as_float, -5.0f);
    // pm_frequency_mod takes old-school messages here.
    rig.Deliver(73, 127, PARAM_OLD_SCHOOL_INT);
    EXPECT_FLOAT_EQ(GuitarStringInternalValue(rig.dut, 73), 1.0f);

    // The offset in 4 counts only in the effective value until message 91 is sent. That message
    // writes the effective 6.0 into 48 itself and sets 4 back to 0, so the same offset is not
    // applied twice.
    rig.Deliver(48, 100, PARAM_OLD_SCHOOL_INT);
    rig.Deliver(4, 42, PARAM_INTERNAL);
    EXPECT_FLOAT_EQ(GuitarStringEffectiveValue(rig.dut, "plectrum_speed_mod_real"), 6.0f);
    // Cleared so that the five messages counted below are those caused by message 91 alone. Their
    // order is checked too, and it includes ids this test never set.
    rig.writer.messages.clear();
    rig.Deliver(91, 0, PARAM_OLD_SCHOOL_INT);
    EXPECT_FLOAT_EQ(GuitarStringInternalValue(rig.dut, 48), 6.0f);
    EXPECT_EQ(GuitarStringInternalValue(rig.dut, 4), 0.0f);
    ASSERT_EQ(rig.writer.messages.size(), 5u);
    const int32_t posted[] = {45, 44, 48, 68, 4};
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(rig.writer.messages[k].param_id, posted[k]);

    // The acoustic string's body and balance ids belong to nothing here.
    for (int32_t id : {19, 100, 103, 120, 8080}) {
        rig.Deliver(id, 1, PARAM_INTERNAL);
        EXPECT_EQ(module_find_parameter_by_id(rig.dut, id), nullptr) << id;
    }
}

TEST(ElectricGuitarStringState, FiftyFourLinesWithNarrowerSpeedFieldsAndAcousticBlocksRead) {
    Rig rig(NewElectric());
    rig.Deliver(48, 2.5f, PARAM_INTERNAL);
    rig.Deliver(73, -0.5f, PARAM_INTERNAL);
    const std::string body = SaveBody(rig.dut);
    int lines = 0;
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);) ++lines;
    EXPECT_EQ(lines, 54);
    // The names are 18 and 16 characters long, so the values start 26 and 27 characters after the
    // indent. The line breaks in the search text pin the whole line, with nothing before the
    // indent or after the value.
    EXPECT_NE(body.find("\n   plectrum_speed_mod" + std::string(8, ' ') + "2.5\n"), std::string::npos) << body;
    EXPECT_NE(body.find("\n   pm_frequency_mod" + std::string(11, ' ') + "-0.5\n"), std::string::npos) << body;
    EXPECT_EQ(body.find("body_size"), std::string::npos);
    Rig copy(NewElectric());
    // Saving the copy again must give the identical text, which shows that loading restores
    // everything the text holds.
    LoadBody(copy.dut, body);
    EXPECT_EQ(SaveBody(copy.dut), body);

    // An acoustic string's block: the shared keys read, the body keys and the
    // dry/wet balance are passed over.
    Rig acoustic(create_guitar_string("44100 1024 0 gs"));
    acoustic.Deliver(56, 0.6f, PARAM_INTERNAL);
    acoustic.Deliver(102, 0, PARAM_INTERNAL);
    LoadBody(copy.dut, SaveBody(acoustic.dut));
    EXPECT_FLOAT_EQ(GuitarStringInternalValue(copy.dut, 56), 0.6f);
}

TEST(ElectricGuitarStringDesign, LossFiltersFollowGammaOfLoopOneAndTheOpenString) {
    // The expected gain of the filters at 0 Hz: b0 / (1 + a1) with the values checked below
    // reduces to g, whatever w is. The 84 matches the open string's rail length in whole samples,
    // 44100 / 523.25 = 84.28.
    const double g = std::exp(-0.05 * 84.0 / kRate);
    struct Case {
        float gamma1, gamma2;
        double shaping, w_fretted1, w_open1, w_fretted2;
    };
    // The open-string W is 1.5 times the fretted one. Loop 2 scales with its own gamma but takes
    // its shaping from gamma 1: for 1000 and 10000 it is 0.45237 * 10 * 1 = 4.5237, for 10000 and
    // 1000 it is 0.45237 * 54.8504 = 24.813.
    for (const Case& c : {Case{1000, 1000, 1.0, 0.45237, 0.67855, 0.45237},
                          Case{10000, 10000, 54.8504, 248.13, 372.2, 248.13},
                          Case{1000, 10000, 1.0, 0.45237, 0.67855, 4.5237},
                          Case{10000, 1000, 54.8504, 248.13, 372.2, 24.813}}) {
        Rig rig(NewElectric());
        HoldString(rig, 0.0f);
        rig.Deliver(6, c.gamma1, PARAM_INTERNAL);
        rig.Deliver(9, c.gamma2, PARAM_INTERNAL);
        rig.input_fn[3] = [](int64_t f) { return f >= 100 ? 1.0f : 0.0f; };  // the pluck applies the design
        rig.Play(400);
        const GuitarStringLoop& loop = GuitarStringLoopOf(rig.dut);
        SCOPED_TRACE(testing::Message() << c.gamma1 << " " << c.gamma2);
        EXPECT_NEAR(loop.LossShaping(), c.shaping, 1e-3 * c.shaping);
        const double want[3] = {c.w_fretted1, c.w_open1, c.w_fretted2};
        // The first index is the loop, the second is 1 for the open string and 0 for a fretted
        // one, in the same order as the wanted values.
        const GuitarStringLoop::LossDesign* slots[3] = {&loop.LossSlot(0, 0), &loop.LossSlot(0, 1), &loop.LossSlot(1, 0)};
        for (int k = 0; k < 3; ++k) {
            const double w = want[k];
            // A one-pole lowpass. For w = 0.45237, b0 is 0.3115 * g and a1 is -0.6885; a larger w
            // moves the pole towards 0 and lets more of the highs through.
            EXPECT_NEAR(slots[k]->b[0], g * w / (1 + w), 2e-4) << k;
            EXPECT_NEAR(slots[k]->a[1], -1 / (1 + w), 2e-4) << k;
            EXPECT_GT(slots[k]->delay, 0.0f) << k;  // a lowpass lags
        }
        // The open string plays its own filter and delay: the open-string slot.
        float b0 = 0, a1 = 0;
        loop.LossCoefficients(0, b0, a1);
        EXPECT_EQ(b0, loop.LossSlot(0, 1).b[0]);
        EXPECT_EQ(loop.LossDelay(0), loop.LossSlot(0, 1).delay);
    }
    // The fretted W at 1000 is the plain cutoff factor times ref/fs.
    EXPECT_NEAR(0.07625225 * 261.625 * 1000 / kRate, 0.45237, 1e-5);
}

TEST(ElectricGuitarStringLoop, FinerFretStepsAndTheOpenStringMargin) {
    Rig rig(NewElectric());
    HoldString(rig, 0.0f);
    rig.Play(4096);
    GuitarStringLoop& loop = GuitarStringLoopOf(rig.dut);
    struct Case {
        float pitch;
        bool moves;
        float sounding;  // the pitch the rail length is set for
    };
    // The last pitch the string moved to. Each case starts from here, so a refused step such as
    // 0.04 leaves the next one measured from the old pitch.
    float at = 0.0f;
    for (const Case& c : {Case{0.04f, false, 0.0f}, Case{0.05f, true, 0.05f}, Case{0.5f, true, 0.5f},
                          Case{-0.03f, true, 0.0f} /* below the margin: the open string */,
                          Case{0.2f, true, 0.2f}, Case{-0.015f, true, -0.015f} /* within it: its own pitch */}) {
        rig.input_fn[5] = [p = c.pitch](int64_t) { return p; };
        rig.Play(1);
        // The junction state is read straight after the pitch change, the rail length only after
        // 4096 more frames, which gives the move time to finish.
        EXPECT_EQ(loop.JunctionState() == 1, c.moves) << c.pitch;
        rig.Play(4096);
        if (c.moves) {
            at = c.pitch;
            // The rail holds half a period, hence 523.25, twice 261.625. Pitch 0.5 gives 44100 /
            // 739.99 = 59.6 samples. For -0.03 the open string's 84.28 is wanted rather than the
            // 86.05 of its own pitch, a gap far wider than the tolerance.
            const double want = kRate / (523.25 * std::exp2(c.sounding));
            EXPECT_NEAR(loop.RailLength(), want, 1e-3 * want) << c.pitch;  // 2^x is approximated
        }
        // Go back to the accepted pitch and settle there before the next case. The capture is by
        // value because the function stays in the rig while the variable changes.
        rig.input_fn[5] = [at](int64_t) { return at; };
        rig.Play(4096);
    }
}

TEST(ElectricGuitarStringLoop, APluckRingsAtTheFretPitchOnBothOutputsAndDecays) {
    struct Case {
        float pitch, type, balance;
        double hz;
    };
    // The frequency is 261.625 * 2^pitch, so 0.5 gives 369.99 Hz. The last case covers the other
    // end of the balance.
    for (const Case& c : {Case{0.0f, 0, 0, 261.625}, Case{0.31f, 0, 0, 324.44}, Case{0.5f, 1, 0, 369.99},
                          Case{0.0f, 3, 1, 261.625}}) {
        Rig rig(NewElectric());
        HoldString(rig, c.pitch);
        rig.Deliver(50, 0.0f, PARAM_INTERNAL);  // uncoupled: one pitch, no beating
        rig.Deliver(39, c.type, PARAM_INTERNAL);
        rig.Deliver(18, c.balance, PARAM_INTERNAL);
        // Frame 2000 is about 45 ms in, so the measurements from 0.2 s on start well after the
        // pluck.
        PluckStringAt(rig, 2000);
        rig.Play(static_cast<int64_t>(2.0 * kRate));
        SCOPED_TRACE(testing::Message() << c.pitch << " type " << c.type << " balance " << c.balance);
        for (int out : {1, 2}) {
            const auto& x = rig.Played(out);
            const double hz = FundamentalHz(x, static_cast<size_t>(0.2 * kRate), static_cast<size_t>(0.4 * kRate), kRate);
            // The error is in cents, which makes the limit equally strict at each pitch; 3 cents
            // at 261.625 Hz is about 0.45 Hz.
            EXPECT_NEAR(1200.0 * std::log2(hz / c.hz), 0.0, 3.0) << out;
            const double early = Rms(x, static_cast<size_t>(0.2 * kRate), 4410);
            EXPECT_GT(early, 1e-4) << out;
            // Compares the last 0.1 s of the two seconds played with the 0.1 s from 0.2 s on. The
            // floor on the early level above keeps a nearly silent output from passing as a
            // ringing string.
            EXPECT_LT(Rms(x, static_cast<size_t>(1.9 * kRate), 4410), 0.7 * early) << out;
        }
    }
}

}  // namespace

}  // namespace strings_test
