// The auto-wah: the fade in of a new module, the off copy, the centre clamps
// of both variants, and the line-Q types that must stay filters at high
// centres.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modular/module.h"
#include "modules/effects/auto_wah.h"
#include "modules/effects/dsp/auto_wah.h"
#include "tests/support/sound_measures.h"
#include "tests/support/module_rig.h"

namespace effects_test {

using namespace qvn::effects;
using xj3test::Rig;

namespace {

TEST(AutoWah, NewModuleFadesInFromDryOverFiftyMilliseconds) {
    Rig r(create_auto_wah("44100 1024 wah"));
    const std::vector<float> x = xj3test::Noise(512, 0.5f, 11);
    std::copy(x.begin(), x.end(), r.In(1));
    r.Run();
    EXPECT_EQ(r.Out()[0], x[0]);  // the first sample is dry
    for (int b = 0; b < 3; ++b) r.Run();
    r.Run(156);  // 2204 of int(44100 * 0.05) = 2205 samples
    EXPECT_TRUE(AutoWahKernelOf(r.dut).Fade().fading);
    r.Run(1);
    EXPECT_FALSE(AutoWahKernelOf(r.dut).Fade().fading);
    EXPECT_TRUE(AutoWahKernelOf(r.dut).Fade().on);

    // Off by message: fades out, then copies the input and leaves the envelope alone.
    r.Set(kAutoWahOnOffId, 0.0f);
    for (int b = 0; b < 5; ++b) r.Run();
    const float envelope = AutoWahKernelOf(r.dut).Envelope();
    r.Fill(1, 0.9f);
    r.Run();
    for (int i = 0; i < 512; ++i) ASSERT_EQ(r.Out()[i], 0.9f) << i;
    EXPECT_EQ(AutoWahKernelOf(r.dut).Envelope(), envelope);
}

TEST(AutoWah, LoudInputSweepsTheCentreToTheVariantsLimit) {
    struct Case {
        t_module* (*factory)(const char*);
        int type;
        float depth;
        float expected_hz;  // 0: above 5000 Hz, unclamped
    } cases[] = {{create_auto_wah, 0, 3.0f, 5000.0f},
                 {create_auto_wah_minus_20_db, 0, 3.0f, 2200.0f},
                 {create_auto_wah_minus_20_db, 5, 20.0f, 2200.0f},
                 {create_auto_wah_minus_20_db, 6, 20.0f, 2200.0f},
                 {create_auto_wah, 5, 20.0f, 0.0f}};
    for (const Case& c : cases) {
        Rig r(c.factory("44100 1024 wah"));
        r.Set(kAutoWahTypeId, static_cast<float>(c.type));
        r.Set(kAutoWahDepthId, c.depth);
        r.Fill(1, 1.0f);
        for (int b = 0; b < 40; ++b) r.Run();  // the envelope settles; many redesigns
        const AutoWah& k = AutoWahKernelOf(r.dut);
        SCOPED_TRACE(c.type);
        if (c.expected_hz > 0.0f) {
            EXPECT_FLOAT_EQ(k.DesignedHz(), c.expected_hz);
        } else {
            EXPECT_GT(k.DesignedHz(), 5000.0f);
        }
    }
}

TEST(AutoWah, LineQTypesStayFiniteFiltersWhereTheLineCrossesZero) {
    // Types 5 and 6 take Q from a line that reaches 0 near 2642 Hz; a loud
    // input drives the centre well past it.
    for (int type : {5, 6}) {
        Rig r(create_auto_wah("44100 1024 wah"));
        r.Set(kAutoWahTypeId, static_cast<float>(type));
        r.Set(kAutoWahDepthId, 20.0f);
        const std::vector<float> x = xj3test::Noise(512, 4.0f, 3);
        std::copy(x.begin(), x.end(), r.In(1));
        for (int b = 0; b < 60; ++b) {
            r.Run();
            for (int i = 0; i < 512; ++i) ASSERT_TRUE(std::isfinite(r.Out()[i])) << type << " " << b << " " << i;
        }
        const AutoWah& k = AutoWahKernelOf(r.dut);
        EXPECT_GT(k.DesignedHz(), 2642.0f) << type;
        EXPECT_GE(k.DesignedQ(), AutoWah::kMinLineQ) << type;
        EXPECT_GT(k.Filter().a0.current, 0.0f) << type;
        // Quiet again: the filter still passes sound.
        const std::vector<float> q = xj3test::Noise(512, 0.1f, 5);
        std::copy(q.begin(), q.end(), r.In(1));
        for (int b = 0; b < 20; ++b) r.Run();
        double energy = 0.0;
        for (int i = 0; i < 512; ++i) energy += std::fabs(r.Out()[i]);
        EXPECT_GT(energy, 0.0) << type;
    }
}

TEST(AutoWah, ChangingTheTypeRedesignsAtTheNextFrame) {
    Rig r(create_auto_wah("44100 1024 wah"));
    r.Set(kAutoWahDepthId, 0.0f);
    r.Run(100);  // the first redesign was at frame 0, the next is 301 frames away
    const float before = AutoWahKernelOf(r.dut).Filter().b1.target;
    EXPECT_EQ(before, 0.0f);  // band-pass
    r.Set(kAutoWahTypeId, 1.0f);  // low-pass: b1 = 1 - cos w
    r.Run(1);
    EXPECT_GT(AutoWahKernelOf(r.dut).Filter().b1.target, 0.0f);
    EXPECT_NEAR(AutoWahKernelOf(r.dut).DesignedHz(), 976.0f, 1.0f);  // depth 0 holds the cutoff
}

}  // namespace

}  // namespace effects_test
