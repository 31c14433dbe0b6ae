// The mx1 edition of the guitar string: the guitar string's parameters and
// state text less its switches, two outputs with body and direct gains,
// third-order loss filters and the body on loop s1 only.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "modules/strings/dsp/guitar_string_loop.h"
#include "modules/strings/guitar_string.h"
#include "parameters/parameter.h"
#include "tests/modules/strings/string_rig.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"
#include "tests/support/sound_measures.h"

namespace strings_test {

namespace {

using qvn::strings::GuitarStringEdition;
using qvn::strings::GuitarStringInternalValue;
using qvn::strings::GuitarStringLoop;
using qvn::strings::GuitarStringLoopOf;
using namespace xj3test;

constexpr double kRate = 44100.0;

t_module* NewMx1(const char* text = "44100 1024 0 mx") { return create_guitar_string_mx1(text); }


TEST(GuitarStringMx1Record, PortsTypeTextMissingIdsAndAGuitarStringsStateText) {
    Rig rig(NewMx1());
    ASSERT_NE(rig.dut, nullptr);
    EXPECT_EQ(rig.dut->n_inputs, 7);
    EXPECT_EQ(rig.dut->n_outputs, 2);
    EXPECT_STREQ(rig.dut->type_key, "guitar_string");
    // Words without the semitone offset play at offset 0.
    Rig plain(NewMx1("44100 1024 mx"));
    ASSERT_NE(plain.dut, nullptr);
    EXPECT_EQ(GuitarStringInternalValue(plain.dut, 110), 0.0f);

    // The acoustic string's switches are no parameters here: messages find
    // nothing and a request answers with its own value.
    for (int32_t id : {73, 103, 120, 8080, 8083}) {
        rig.Deliver(id, 0.0f, PARAM_INTERNAL);
        EXPECT_EQ(module_find_parameter_by_id(rig.dut, id), nullptr) << id;
        param_message m{};
        m.kind = PARAM_OLD_SCHOOL_FLOAT;
        m.value.as_float = 200.5f;
        rig.dut->get_parameter(rig.dut, id, &m);
        EXPECT_EQ(m.value.as_float, 127.0f) << id;
    }
    rig.Deliver(6, 64, PARAM_OLD_SCHOOL_INT);  // reversed, as on the guitar string
    EXPECT_EQ(rig.Get(6), 64.0f);

    // A guitar string's block reads in whole and writes out the same.
    Rig acoustic(create_guitar_string("44100 1024 0 gs"));
    acoustic.Deliver(6, 30, PARAM_OLD_SCHOOL_INT);
    acoustic.Deliver(19, 1.0f, PARAM_INTERNAL);
    acoustic.Deliver(102, 1, PARAM_INTERNAL);
    const std::string body = SaveBody(acoustic.dut);
    LoadBody(rig.dut, body);
    EXPECT_EQ(SaveBody(rig.dut), body);
}

TEST(GuitarStringMx1Loop, BodyAndDirectGainsFollowTheDryWetAngle) {
    Rig rig(NewMx1());
    HoldString(rig, 0.0f);
    PluckStringAt(rig, 2000);
    rig.Play(8192);
    const GuitarStringLoop& loop = GuitarStringLoopOf(rig.dut);
    EXPECT_NEAR(loop.DryWetGain(0), 3.0f, 1e-5f);
    EXPECT_NEAR(loop.DryWetGain(1), 3.0f, 1e-5f);
    EXPECT_EQ(rig.Played(1), rig.Played(2));  // the same sound on both
    EXPECT_GT(PeakOf(rig.Played(1)), 1e-3);

    // Old-school 0 is 3 pi / 8: the gains glide there over 500 samples.
    rig.Deliver(19, 0, PARAM_OLD_SCHOOL_INT);
    rig.Play(250);
    EXPECT_NEAR(loop.DryWetGain(1), 0.5 * (3.0 + 0.2574), 0.01);
    rig.Play(300);
    EXPECT_NEAR(loop.DryWetGain(0), 1.5f, 1e-4f);
    EXPECT_NEAR(loop.DryWetGain(1), 0.2574f, 1e-4f);
    const auto& body = rig.Played(1);
    const auto& direct = rig.Played(2);
    const size_t at = body.size() - 10;
    ASSERT_NE(direct[at], 0.0f);
    EXPECT_NEAR(body[at] / direct[at], 1.5 / 0.2574, 0.01);
}

// |H| at hz of the third-order loss design.
double LossGain(const GuitarStringLoop::LossDesign& d, double hz) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / kRate);
    std::complex<double> num = 0, den = 0, zk = 1;
    for (int i = 0; i < 4; ++i, zk *= z1) {
        num += static_cast<double>(d.b[i]) * zk;
        den += static_cast<double>(d.a[i]) * zk;
    }
    return std::abs(num / den);
}

TEST(GuitarStringMx1Design, ThirdOrderLossFiltersMatchTheDecayOfFrettedAndOpenStrings) {
    struct Case {
        float delta, gamma;
    };
    for (const Case& c : {Case{0.05f, 0.0f}, Case{0.05f, 0.004f}, Case{2.0f, 0.02f}}) {
        GuitarStringLoop loop;
        loop.variant.edition = GuitarStringEdition::kMx1;
        loop.SetSampleRate(44100.0f);
        loop.settings.delta0[0] = c.delta;
        loop.settings.gamma[0] = c.gamma;
        loop.Reset();
        SCOPED_TRACE(testing::Message() << c.delta << " " << c.gamma);
        // N = 84 samples fretted, m = 0.8 N = 67.2 open.
        const double m[2] = {84.0, 67.2};
        for (int slot = 0; slot < 2; ++slot) {
            const auto& d = loop.LossSlot(0, slot);
            // Single-precision coefficients: the shelves' near-cancelling
            // poles and zeros leave about 1e-5 of the gain.
            EXPECT_NEAR(LossGain(d, 0.0), std::exp(-c.delta * m[slot] / kRate), 1e-4) << slot;
            // Each shelf matches the decay exp(-(delta + gamma F) m / fs) at its corner
            // only roughly; the cascade ends at the product of the corner gains squared.
            const double e = [&](double f) { return std::exp(-c.gamma * f * m[slot] / kRate); }(10000.0);
            const double r1 = std::exp(-c.gamma * 200.0 * m[slot] / kRate), r2 = std::exp(-c.gamma * 2000.0 * m[slot] / kRate) / (r1 * r1);
            const double r3 = e / (r1 * r1 * r2 * r2);
            EXPECT_NEAR(LossGain(d, kRate / 2), std::exp(-c.delta * m[slot] / kRate) * r1 * r1 * r2 * r2 * r3 * r3, 1e-4) << slot;
            if (c.gamma == 0.0f) {
                EXPECT_NEAR(LossGain(d, 5000.0), std::exp(-c.delta * m[slot] / kRate), 1e-6) << slot;  // a plain gain
            } else {
                EXPECT_LT(LossGain(d, 5000.0), LossGain(d, 100.0)) << slot;
                EXPECT_GT(d.delay, 0.0f) << slot;
            }
        }
        if (c.gamma > 0.0f) {
            EXPECT_NE(loop.LossSlot(0, 0).delay, loop.LossSlot(0, 1).delay);
        }
    }
}

TEST(GuitarStringMx1Loop, APluckRingsAtTheFretPitchWithTheBodyOnLoopOneOnly) {
    struct Case {
        float pitch, palm, balance;
        double hz;
    };
    for (const Case& c : {Case{0.0f, 1, 0, 261.625}, Case{0.31f, 1, 0, 324.44}, Case{0.5f, 1, 1, 369.99},
                          Case{0.0f, 0, 0, 261.625}}) {
        Rig rig(NewMx1());
        HoldString(rig, c.pitch);
        rig.input_fn[1] = [palm = c.palm](int64_t) { return palm; };
        rig.Deliver(50, 0.0f, PARAM_INTERNAL);
        rig.Deliver(18, c.balance, PARAM_INTERNAL);
        PluckStringAt(rig, 2000);
        rig.Play(static_cast<int64_t>(0.6 * kRate));
        const double from = c.palm < 0.1f ? 0.06 : 0.2, length = c.palm < 0.1f ? 0.15 : 0.3;
        const double hz = FundamentalHz(rig.Played(1), static_cast<size_t>(from * kRate), static_cast<size_t>(length * kRate), kRate);
        EXPECT_NEAR(1200.0 * std::log2(hz / c.hz), 0.0, 3.0) << c.pitch << " palm " << c.palm << " balance " << c.balance;
    }
    // Loop s2 alone has no body in its loop: its junction takes no body delay.
    GuitarStringLoop loop;
    loop.variant.edition = GuitarStringEdition::kMx1;
    loop.SetSampleRate(44100.0f);
    loop.Reset();
    EXPECT_NE(loop.BodyDelay(0, 261.625f), 0.0f);
    EXPECT_EQ(loop.BodyDelay(1, 261.625f), 0.0f);
}

}  // namespace

}  // namespace strings_test
