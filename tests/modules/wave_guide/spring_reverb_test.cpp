// "spring_reverb": one spring with a driving end, an impedance step and a
// diffusing, damped far end.
#include "modules/wave_guide/spring_reverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modular/module.h"
#include "tests/support/module_rig.h"
#include "tests/support/sound_measures.h"

namespace wave_guide_test {

using xj3test::Rig;

namespace {

TEST(SpringReverb, DefaultSpringPassesTheWaveToTheFarEndAndBackDamped) {
    Rig r(create_spring_reverb("44100 1024 spring"));
    ASSERT_NE(r.dut, nullptr);
    const auto& spring = r.Object<SpringReverbModule>().Kernel();
    EXPECT_EQ(spring.Length(), 1323);
    EXPECT_EQ(spring.JunctionOffset(), 661);
    r.input_fn[1] = [](int64_t f) { return f == 0 ? 1.0f : 0.0f; };
    r.Play(6400);
    const std::vector<float>& y = r.Played(1);
    // The impulse reaches the far end D − 1 samples later, unchanged (no
    // step, no diffusion); nothing comes out before.
    EXPECT_EQ(xj3test::PeakOf(y, 0, 1322), 0.0);
    EXPECT_FLOAT_EQ(y[1322], 1.0f);
    // After a round trip (low-passed and damped by 0.99 at the far end,
    // inverted at the driving end) it comes out again: a smeared negative
    // echo about 2D later, summing to about −0.99.
    EXPECT_EQ(xj3test::PeakOf(y, 1323, 3900), 0.0);
    double echo = 0.0;
    for (size_t f = 3900; f < 6400; ++f) echo += y[f];
    EXPECT_NEAR(echo, -0.99, 0.05);
}

TEST(SpringReverb, NewDelayOrStepPlaceEmptiesTheSpringOthersDoNot) {
    struct Case {
        int id;
        float value;
        bool empties;
    } cases[] = {
        {SpringReverbModule::kDelay, 0.05f, true},       {SpringReverbModule::kLengthRatio, 0.3f, true},
        {SpringReverbModule::kCutOff, 5000.0f, false},   {SpringReverbModule::kDamping, 0.5f, false},
        {SpringReverbModule::kDiffusion, 0.5f, false},   {SpringReverbModule::kDiffusionDelay, 20.0f, false},
        {SpringReverbModule::kSurfaceRatio, 1.4f, false},
    };
    for (const Case& c : cases) {
        Rig r(create_spring_reverb("44100 1024 spring"));
        r.input_fn[1] = [](int64_t f) { return f < 1024 ? std::sin(0.05f * static_cast<float>(f)) : 0.0f; };
        r.Play(1024);
        r.Deliver(c.id, c.value);
        r.Play(8192);
        const double rest = xj3test::PeakOf(r.Played(1), 1024);
        if (c.empties)
            EXPECT_EQ(rest, 0.0) << c.id;
        else
            EXPECT_GT(rest, 0.05) << c.id;
    }
    Rig r(create_spring_reverb("44100 1024 spring"));
    r.Deliver(SpringReverbModule::kDelay, 0.1f);
    EXPECT_EQ(r.Object<SpringReverbModule>().Kernel().Length(), 4410);
    EXPECT_EQ(r.Object<SpringReverbModule>().Kernel().JunctionOffset(), 2205);
}

TEST(SpringReverb, UndelayedDiffusionMixesTheWaveWithTheOldestOutput) {
    // diff_delay 0: u = w − g·w + g·(the diffuser output of 16384 frames ago),
    // so a first pass through the far end is scaled by 1 − g.
    Rig r(create_spring_reverb("44100 1024 spring"));
    r.Deliver(SpringReverbModule::kDiffusion, 0.5f);
    r.input_fn[1] = [](int64_t f) { return f == 0 ? 1.0f : 0.0f; };
    r.Play(2048);
    EXPECT_FLOAT_EQ(r.Played(1)[1322], 0.5f);
    // Reset empties the rails only: the diffuser remembers the first pass.
    r.dut->reset(r.dut);
    r.input_fn[1] = [](int64_t) { return 0.0f; };
    r.Play(16384 - 2048 + 2048);
    EXPECT_FLOAT_EQ(r.Played(1)[16384 + 1322], 0.25f);  // g × the output remembered
}

}  // namespace

}  // namespace wave_guide_test
