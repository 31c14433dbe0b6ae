// The stereo one-pole high-pass: takes DC off, leaves the band above its
// corner alone, reads its starting cutoff from the construction words, and
// runs its two sides as two separate filters would.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/support/module_rig.h"
#include "modules/extra/stereo_highpass1.h"

namespace extra_test {

namespace {

using xj3test::Rig;

// Peak of the left output over the last 20 of `blocks` blocks of a sine at
// `hz` (0: a constant 1) on both sides of a filter built from `construction`.
float SettledPeak(const char* construction, double hz, int blocks = 200) {
    Rig rig(create_stereo_highpass1(construction));
    float peak = 0.0f;
    long n = 0;
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < xj3test::kChunk; ++i, ++n)
            rig.In(1)[i] = rig.In(2)[i] =
                hz > 0.0 ? static_cast<float>(std::sin(2.0 * M_PI * hz * n / 44100.0)) : 1.0f;
        rig.Run(xj3test::kChunk);
        if (b >= blocks - 20)
            for (int i = 0; i < xj3test::kChunk; ++i) peak = std::max(peak, std::fabs(rig.Out(1)[i]));
    }
    return peak;
}

TEST(StereoHighpass1, TakesOffDcAndKeepsTheBandAboveItsCorner) {
    struct Case {
        const char* construction;
        double hz;
        float low, high;  // settled peak of a unit input
    } cases[] = {
        {"44100 512 5 dc", 0.0, 0.0f, 1e-4f},          // DC gone
        {"44100 512 5 dc", 27.5, 0.98f, 1.001f},        // the lowest A: -0.15 dB at most
        {"44100 512 5 dc", 1000.0, 0.999f, 1.001f},
        {"44100 512 1000 dc", 1000.0, 0.69f, 0.73f},    // -3 dB at the corner
        {"44100 512 dc", 1000.0, 0.88f, 0.92f},         // no word: 500 Hz
    };
    for (const Case& c : cases) {
        const float peak = SettledPeak(c.construction, c.hz);
        EXPECT_GE(peak, c.low) << c.construction << " at " << c.hz << " Hz";
        EXPECT_LE(peak, c.high) << c.construction << " at " << c.hz << " Hz";
    }
}

TEST(StereoHighpass1, CutoffParameterRetunesIt) {
    Rig rig(create_stereo_highpass1("44100 512 5 dc"));
    EXPECT_FLOAT_EQ(rig.Object<qvn::extra::StereoHighpass1>().Cutoff(), 5.0f);
    rig.Set(1, 30000.0f);
    EXPECT_FLOAT_EQ(rig.Object<qvn::extra::StereoHighpass1>().Cutoff(), 20000.0f);
}

// Each side gives what the same filter gives fed that side alone on both:
// through music-like blocks, a constant stretch on one side only, a NaN on
// one side, a cutoff that glides, a one-frame block and a reset.
TEST(StereoHighpass1, SidesAreTwoSeparateFiltersBitForBit) {
    Rig stereo(create_stereo_highpass1("44100 512 5 dc"));
    Rig left(create_stereo_highpass1("44100 512 5 dc"));
    Rig right(create_stereo_highpass1("44100 512 5 dc"));
    const int32_t sizes[] = {32, 32, 1, 512, 7, 64};
    long n = 0;
    for (int b = 0; b < 60; ++b) {
        const int32_t frames = sizes[b % 6];
        if (b == 20)
            for (Rig* r : {&stereo, &left, &right}) r->Set(1, 800.0f);  // glides over the next 10 ms
        if (b == 45)
            for (Rig* r : {&stereo, &left, &right}) r->dut->reset(r->dut);
        for (int32_t i = 0; i < frames; ++i, ++n) {
            const float x = 0.3f * std::sin(0.01f * static_cast<float>(n)) + 0.1f;
            stereo.In(1)[i] = left.In(1)[i] = left.In(2)[i] = b % 10 == 3 ? 0.25f : x;  // now and then constant
            stereo.In(2)[i] = right.In(1)[i] = right.In(2)[i] = b == 31 && i == 0 ? std::nanf("") : -0.5f * x;
        }
        for (Rig* r : {&stereo, &left, &right}) r->Run(frames);
        ASSERT_EQ(std::memcmp(stereo.Out(1), left.Out(1), sizeof(float) * frames), 0) << b;
        ASSERT_EQ(std::memcmp(stereo.Out(2), right.Out(2), sizeof(float) * frames), 0) << b;
    }
    EXPECT_FLOAT_EQ(stereo.Object<qvn::extra::StereoHighpass1>().Cutoff(), 800.0f);
}

}  // namespace

}  // namespace extra_test
