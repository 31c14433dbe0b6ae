#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modular/catalog_builtin.h"
#include "modular/param_message.h"
#include "modular/type_repository.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/dsp/two_pole_filter.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"
#include "tests/support/sound_measures.h"

namespace analog_test {

namespace {

using xj3test::Rig;
using Factory = t_module* (*)(const char*);

constexpr double kRate = 44100.0;

using xj3test::LoadBody;
using xj3test::SaveBody;

// Input 1 through the module in chunks (inputs 2 and 3 held at `mod`).
std::vector<float> Filter(Rig& r, const std::vector<float>& x, float mod = 0.0f) {
    std::vector<float> y;
    for (size_t at = 0; at < x.size(); at += xj3test::kChunk) {
        for (int32_t j = 0; j < xj3test::kChunk; ++j) r.In(1)[j] = x[at + j];
        r.Fill(2, mod);
        r.Fill(3, mod);
        r.Run();
        y.insert(y.end(), r.Out(), r.Out() + xj3test::kChunk);
    }
    return y;
}

// Steady-state gain at hz, measured on whole periods after a quarter second.
double Gain(Factory make, const char* text, double hz, float mod = 0.0f) {
    Rig r(make(text));
    const size_t n = 65536;
    const std::vector<float> y = Filter(r, xj3test::Sine(hz, 1.0, n, kRate), mod);
    return xj3test::ToneMagnitude(y, 16384, n - 16384, hz, kRate);
}

// The strongest frequency of the module's impulse response (the impulse
// comes after the first coefficient update, which applies the modulation).
double ResponsePeak(Factory make, const char* text, float mod, double lo, double hi, int mod_id = 0) {
    Rig r(make(text));
    if (mod_id) r.Deliver(mod_id, 127, PARAM_OLD_SCHOOL_INT);
    std::vector<float> x(8192, 0.0f);
    x[64] = 1.0f;
    const std::vector<float> y = Filter(r, x, mod);
    return xj3test::PeakFrequency(y, 64, y.size() - 64, kRate, lo, hi);
}

TEST(TwoPoleFilters, OldSchoolValuesReadBackAsSet) {
    struct Case {
        const char* name;
        Factory make;
        int id;
        int v;
        int expected;  // -1: the value set
    };
    std::vector<Case> cases;
    for (int v = 0; v <= 127; ++v) {
        for (int id : {1, 2}) cases.push_back({"lowpass2", create_lowpass2, id, v, -1});
        for (int id : {1, 2, 3, 4}) {
            cases.push_back({"vlowpass2", create_vlowpass2, id, v, -1});
            cases.push_back({"vlowpass4", create_vlowpass4, id, v, -1});
        }
        cases.push_back({"lowpass1", create_lowpass1, 1, v, -1});
        // Without a rounding term highpass1 reads a value back one lower.
        cases.push_back({"highpass1", create_highpass1, 1, v, std::max(0, v - 1)});
        cases.push_back({"bandpass2", create_bandpass2, 1, v, -1});
        cases.push_back({"vbandpass2", create_vbandpass2, 1, v, -1});
    }
    // Types without a rounding term read some values one lower.
    for (int v = 40; v <= 43; ++v) cases.push_back({"bandpass2", create_bandpass2, 2, v, v - 1});
    cases.push_back({"vbandpass2", create_vbandpass2, 3, 5, 4});
    cases.push_back({"vbandpass2", create_vbandpass2, 4, 5, 4});
    for (const Case& c : cases) {
        Rig r(c.make(c.make == create_highpass1 ? "44100 1024 500 f" : "44100 1024 500 1 f"));
        ASSERT_NE(r.dut, nullptr) << c.name;
        EXPECT_EQ(r.Deliver(c.id, static_cast<float>(c.v), PARAM_OLD_SCHOOL_INT), 0);
        bool found = false;
        EXPECT_EQ(r.Get(c.id, &found), c.expected < 0 ? c.v : c.expected) << c.name << " id " << c.id << " v " << c.v;
        EXPECT_TRUE(found);
    }
}

TEST(TwoPoleFilters, FrequencyMappingsAndStateLines) {
    Rig lp(create_lowpass2("44100 1024 500 1 lp"));
    lp.Deliver(1, 0, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(SaveBody(lp.dut), "   cutoff       16\n   resonance    0.97032\n");
    lp.Deliver(1, 127, PARAM_OLD_SCHOOL_INT);
    lp.Deliver(2, 127.0f, PARAM_OLD_SCHOOL_FLOAT);
    EXPECT_EQ(SaveBody(lp.dut), "   cutoff       16384\n   resonance    0.0001\n");

    // The band-pass stores its frequency relative to the rate, so a body
    // read at another rate keeps the same omega.
    Rig bp(create_bandpass2("44100 1024 500 1 bp"));
    const std::string body = SaveBody(bp.dut);
    EXPECT_EQ(body, "   cutoff       0.0113379\n   resonance    0.97032\n");
    Rig other(create_bandpass2("22050 1024 300 4 bp"));
    LoadBody(other.dut, body);
    EXPECT_EQ(SaveBody(other.dut), body);

    // Keys in any order, unknown keys skipped, missing keys kept.
    Rig lp1(create_lowpass1("44100 1024 500 lp1"));
    LoadBody(lp1.dut, "unknown 3 cutoff 1000");
    EXPECT_EQ(SaveBody(lp1.dut), "   cutoff       1000\n");
    LoadBody(lp.dut, "resonance 0.5 other x");
    EXPECT_EQ(SaveBody(lp.dut), "   cutoff       16384\n   resonance    0.5\n");

    // Unknown ids: result 1, except lowpass1, which answers every id.
    bool found = true;
    EXPECT_EQ(lp.Get(3, &found), 0.0f);
    EXPECT_FALSE(found);
    EXPECT_EQ(lp1.Get(2, &found), 0.0f);
    EXPECT_TRUE(found);
}

TEST(TwoPoleFilters, GlidesReachTheirTargetAfter1200Samples) {
    qvn::analog::TwoPoleFilter f;
    f.Init(44100.0f, 500.0f, 0.5f);
    f.omega.SetTarget(0.3f);
    std::vector<float> in(1200, 0.0f), out(1200);
    f.Process(in.data(), nullptr, nullptr, out.data(), 1199);
    EXPECT_EQ(f.omega.remaining, 1);
    f.Process(in.data(), nullptr, nullptr, out.data(), 1);
    EXPECT_EQ(f.omega.remaining, 0);
    EXPECT_EQ(f.omega.current, 0.3f);
    EXPECT_EQ(f.a1, qvn::analog::two_pole_coefficients(0.3f, 0.5f).a1);

    // A target equal to the current value stops a glide where it is.
    f.omega.SetTarget(0.1f);
    f.Process(in.data(), nullptr, nullptr, out.data(), 600);
    const float halfway = f.omega.current;
    f.omega.SetTarget(halfway);
    f.Process(in.data(), nullptr, nullptr, out.data(), 1200);
    EXPECT_EQ(f.omega.current, halfway);
}

TEST(TwoPoleFilters, ResponsesMeasuredBySpectrum) {
    struct Case {
        const char* name;
        Factory make;
        const char* text;
        double hz;
        double lo_db, hi_db;
    };
    const Case cases[] = {
        {"lowpass2 passes below", create_lowpass2, "44100 1024 1000 1 f", 100, -0.5, 0.5},
        {"lowpass2 stops above", create_lowpass2, "44100 1024 1000 1 f", 8000, -40, -32},
        {"vlowpass4 twice as steep", create_vlowpass4, "44100 1024 1000 1 f", 8000, -80, -64},
        {"vhighpass2 stops below", create_vhighpass2, "44100 1024 1000 1 f", 100, -16, -12},
        {"vhighpass2 passes above", create_vhighpass2, "44100 1024 1000 1 f", 8000, -1, 1},
        {"lowpass1 -3 dB at cutoff", create_lowpass1, "44100 1024 1000 f", 1000, -3.5, -2.5},
        {"lowpass1 passes all above rate/2pi", create_lowpass1, "44100 1024 8000 f", 12000, -0.01, 0.01},
        {"sbandpass2 with damping 1 is silent", create_sbandpass2, "44100 1024 500 1 f", 500, -400, -120},
        {"highpass1 -3 dB at cutoff", create_highpass1, "44100 1024 1000 f", 1000, -3.3, -2.7},
        {"highpass1 stops below", create_highpass1, "44100 1024 1000 f", 50, -26.5, -25.5},
        {"highpass1 passes above", create_highpass1, "44100 1024 100 f", 10000, -0.01, 0.01},
    };
    for (const Case& c : cases) {
        const double db = xj3test::Db(Gain(c.make, c.text, c.hz));
        EXPECT_GE(db, c.lo_db) << c.name;
        EXPECT_LE(db, c.hi_db) << c.name;
    }
    EXPECT_NEAR(ResponsePeak(create_bandpass2, "44100 1024 1500 45 f", 0, 500, 5000), 1500, 30);
    EXPECT_NEAR(ResponsePeak(create_sbandpass2, "44100 1024 700 0.05 f", 0, 200, 3000), 700, 15);
}

TEST(TwoPoleFilters, ModulationMovesTheFrequencyAndIsHeldBelow09Pi) {
    // Depth 127 gives 4.8857 octaves per unit: an input of 1 multiplies by about 29.6.
    Rig vlp(create_vlowpass2("44100 1024 500 1 f"));
    vlp.Deliver(3, 127, PARAM_OLD_SCHOOL_INT);
    EXPECT_NE(SaveBody(vlp.dut).find(" modulation1  4.88572\n"), std::string::npos);
    EXPECT_NEAR(ResponsePeak(create_vbandpass2, "44100 1024 200 45 f", 1.0f, 2000, 12000, 3), 200 * 29.6, 120);
    // A frequency pushed past 0.9 pi stays there (about 19845 Hz).
    EXPECT_NEAR(ResponsePeak(create_vbandpass2, "44100 1024 4000 45 f", 1.0f, 15000, 21000, 3), 19845, 150);
    // Without modulation a vlowpass2 is a lowpass2 (but for that limit).
    EXPECT_NEAR(Gain(create_vlowpass2, "44100 1024 1000 1 f", 8000), Gain(create_lowpass2, "44100 1024 1000 1 f", 8000),
                1e-6);
    // A constant input settles to 0 through the high-pass.
    Rig hp(create_vhighpass2("44100 1024 300 1 f"));
    const std::vector<float> y = Filter(hp, std::vector<float>(8192, 0.7f));
    EXPECT_LT(std::fabs(y.back()), 1e-5f);
}

TEST(TwoPoleFilters, InverterKeepsTheSecondDepthSign) {
    Rig r(create_vlowpass2("44100 1024 500 1 f"));
    r.Deliver(5, 1, PARAM_OLD_SCHOOL_INT);
    r.Deliver(4, 127, PARAM_OLD_SCHOOL_INT);
    EXPECT_NE(SaveBody(r.dut).find(" modulation2  -4.88572\n   inv          -1\n"), std::string::npos);
    EXPECT_EQ(r.Get(4), 127.0f);
    EXPECT_EQ(r.Get(5), 1.0f);
    r.Deliver(5, 0, PARAM_OLD_SCHOOL_INT);
    EXPECT_NE(SaveBody(r.dut).find(" modulation2  4.88572\n   inv          1\n"), std::string::npos);

    // An "inv" line before the depth leaves the depth's own sign in place.
    LoadBody(r.dut, "inv -1 modulation2 2.5");
    EXPECT_NE(SaveBody(r.dut).find(" modulation2  2.5\n   inv          -1\n"), std::string::npos);
    // vbandpass2 names its depth keys differently: a vlowpass2 body sets no depth there.
    Rig bp(create_vbandpass2("44100 1024 500 1 f"));
    LoadBody(bp.dut, "modulation1 3 mod2 -1.5 inv -1");
    EXPECT_NE(SaveBody(bp.dut).find(" mod1         0\n   mod2         -1.5\n"), std::string::npos);
}

TEST(TwoPoleFilters, MalformedConstructionIsRefused) {
    for (Factory make : {create_lowpass1, create_highpass1, create_lowpass2, create_vbandpass2}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(make("44100 1024"), nullptr);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR create_"), std::string::npos);
    }
}

// highpass1 in the first-order form: the message mapping 16·2^(v/13) Hz,
// its own state line, and the texts of the DC blocker that served the type
// before (cutoff in Hz under "cutoff_frequency").
TEST(FirstOrderHighpass, MessagesStateLinesAndFormerTexts) {
    Rig hp(create_highpass1("44100 1024 500 hp"));
    EXPECT_EQ(SaveBody(hp.dut), "  cutoff     500\n");  // no blank before the key
    hp.Deliver(1, 0, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(SaveBody(hp.dut), "  cutoff     16\n");
    hp.Deliver(1, 13.0f, PARAM_OLD_SCHOOL_FLOAT);
    EXPECT_EQ(SaveBody(hp.dut), "  cutoff     32\n");
    hp.Deliver(1, 127, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(SaveBody(hp.dut), "  cutoff     13962.1\n");
    EXPECT_EQ(hp.Get(1), 126.0f);
    bool found = true;
    EXPECT_EQ(hp.Get(2, &found), 0.0f);
    EXPECT_FALSE(found);

    // Keys in any order, unknown keys skipped, the value in Hz; the text the
    // former type wrote keeps its cutoff (held in that type's 1 .. 20000 Hz).
    struct Case {
        const char* body;
        const char* saved;
    } cases[] = {
        {"unknown 3 cutoff 1000", "  cutoff     1000\n"},
        {" cutoff_frequency 5", "  cutoff     5\n"},
        {" cutoff_frequency 0.2", "  cutoff     1\n"},
        {"other x", "  cutoff     1\n"},  // nothing it knows: as it was
    };
    for (const Case& c : cases) {
        LoadBody(hp.dut, c.body);
        EXPECT_EQ(SaveBody(hp.dut), c.saved) << c.body;
    }
    // A former text sounds as it did: at 5 Hz the DC goes and the lowest A stays.
    LoadBody(hp.dut, " cutoff_frequency 5");
    EXPECT_LT(xj3test::Db(Gain(create_highpass1, "44100 1024 5 f", 27.5)), 0.0);
    EXPECT_GT(xj3test::Db(Gain(create_highpass1, "44100 1024 5 f", 27.5)), -0.2);
    const std::vector<float> dc = Filter(hp, std::vector<float>(65536, 1.0f));
    EXPECT_LT(std::fabs(dc.back()), 1e-4f);

    // A cutoff at or below 0 from a text stays stable and finite.
    LoadBody(hp.dut, "cutoff -50");
    for (float y : Filter(hp, xj3test::Sine(100, 1.0, 8192, kRate))) ASSERT_TRUE(std::isfinite(y));
    // A new sample rate keeps the corner where it was in Hz.
    Rig moved(create_highpass1("44100 1024 1000 f"));
    moved.dut->set_sample_rate(moved.dut, 22050);
    const std::vector<float> y = Filter(moved, xj3test::Sine(1000, 1.0, 32768, 22050));
    const double db = xj3test::Db(xj3test::ToneMagnitude(y, 8192, 32768 - 8192, 1000, 22050));
    EXPECT_NEAR(db, -3.0, 0.3);
    EXPECT_EQ(SaveBody(moved.dut), "  cutoff     1000\n");
}

TEST(FirstOrderHighpass, TheCatalogEntryCreatesIt) {
    CTypeRepository repo;
    register_builtin_module_types(repo);
    EXPECT_GT(wire_module_type_rows(repo, analog_module_types()), 0);
    CModuleType* type = repo.FindType("highpass1");
    ASSERT_NE(type, nullptr);
    ASSERT_TRUE(catalog_factory_available(*type));
    const std::string text = "44100 1024 " + default_construction_arguments(*type) + "hp";
    t_module* m = type->Create(text.c_str());
    ASSERT_NE(m, nullptr) << text;
    EXPECT_STREQ(m->type_key, "highpass1");
    EXPECT_STREQ(m->instance_name, "hp");
    EXPECT_EQ(SaveBody(m), "  cutoff     500\n");
    module_free(m);
}

}  // namespace

}  // namespace analog_test
