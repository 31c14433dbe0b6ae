// The multi-effect's three-band equaliser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "modular/module.h"
#include "modules/effect_library/effect_eq_3.h"
#include "tests/support/module_rig.h"
#include "tests/support/sound_measures.h"

namespace effect_library_test {

using namespace qvn::effect_library;

using xj3test::Rig;

namespace {

TEST(EffectEq3, UnityGainsPassTheSignal) {
    Rig r(create_effect_eq3("44100 1024 ThreeBandEq"));
    ASSERT_NE(r.dut, nullptr);
    EXPECT_STREQ(r.dut->type_key, "effect_eq_3");
    const std::vector<float> x = xj3test::Noise(512, 1.0f, 24680u);
    std::copy(x.begin(), x.end(), r.In(1));
    r.Run();
    // The signal still runs through the filter sections at unity gain, so a small rounding error
    // is allowed, unlike in a bypass.
    for (int i = 0; i < 512; ++i) ASSERT_NEAR(r.Out()[i], x[i], 1e-5f) << i;
}

TEST(EffectEq3, EachGainActsInItsBand) {
    struct Case {
        int id;
        float gain;
        double dc_db, nyquist_db;
    };
    // Gains are plain factors, so 10 is +20 dB and 0.1 is -20 dB. The middle band must leave both
    // ends of the spectrum untouched.
    for (const Case c : {Case{EffectEq3::kLowGainId, 10.0f, 20.0, 0.0}, Case{EffectEq3::kHighGainId, 0.1f, 0.0, -20.0},
                         Case{EffectEq3::kMidGainId, 10.0f, 0.0, 0.0}}) {
        Rig r(create_effect_eq3("44100 1024 eq"));
        r.Set(c.id, c.gain);
        r.Fill(1, 1.0f);
        EXPECT_NEAR(xj3test::Db(r.Render(20).back()), c.dc_db, 0.01) << c.id;
        // Alternating signs make a tone at half the sample rate. The block length is even, so the
        // pattern continues unbroken when the same block is rendered again; its last sample is
        // negative, hence the absolute value.
        for (int i = 0; i < 512; ++i) r.In(1)[i] = (i % 2) ? -1.0f : 1.0f;
        EXPECT_NEAR(xj3test::Db(std::fabs(r.Render(20).back())), c.nyquist_db, 0.01) << c.id;
    }
}

TEST(EffectEq3, MessagesGlideAndLoadsJumpClearingTheHistory) {
    Rig r(create_effect_eq3("44100 1024 eq"));
    const auto& low = r.Object<EffectEq3>().Bands().Section(qvn::effect_library::ThreeBandEq::kLow);
    r.Fill(1, 1.0f);
    r.Render(4);
    r.Set(EffectEq3::kLowGainId, 10.0f);
    // The ramp of 30 samples is set by the message but advances only while rendering, and it ends
    // within the next block.
    EXPECT_EQ(low.b0.remaining, 30);
    const std::vector<float> glide = r.Render(1);
    EXPECT_NEAR(glide[0], 1.0f, 1e-4f);  // the history carries on
    EXPECT_EQ(low.b0.remaining, 0);

    std::istringstream text("  low_gain 1\n}\n");
    r.dut->load_state(r.dut, text);
    EXPECT_EQ(low.b0.remaining, 0);
    // At unity gain the shelf's numerator equals its denominator, so equal leading coefficients
    // show that the load has already taken full effect.
    EXPECT_NEAR(low.b0.current, low.a0.current, 1e-6f);
    r.Set(EffectEq3::kLowGainId, 10.0f);
    r.Render(20);
    // The settled output is near 10 by now. If the loaded change kept the filter's history, the
    // next sample would stay near 10 instead of starting just above 1.
    r.dut->parameter_changed(r.dut, EffectEq3::kLowGainId, PARAM_CHANGED_LOADED);
    const std::vector<float> jumped = r.Render(1);
    // Cleared history: the shelf starts from silence, far below its settled +20 dB.
    EXPECT_LT(jumped[0], 1.05f);
    EXPECT_GT(jumped[0], 1.0f);
}

}  // namespace

}  // namespace effect_library_test
