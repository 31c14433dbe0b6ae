// The one-pole high-pass: takes DC off, leaves the band above its corner
// alone, reads its starting cutoff from the construction words.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/module_rig.h"
#include "modules/extra/highpass1.h"

namespace {

using xj3test::Rig;

// Peak of the output over the last `frames` of `blocks` blocks of a sine at
// `hz` (0: a constant 1) through a highpass1 built from `construction`.
float SettledPeak(const char* construction, double hz, int blocks = 200) {
    Rig rig(create_highpass1(construction));
    float peak = 0.0f;
    long n = 0;
    for (int b = 0; b < blocks; ++b) {
        float* in = rig.In(1);
        for (int i = 0; i < xj3test::kChunk; ++i, ++n)
            in[i] = hz > 0.0 ? static_cast<float>(std::sin(2.0 * M_PI * hz * n / 44100.0)) : 1.0f;
        rig.Run(xj3test::kChunk);
        if (b >= blocks - 20)
            for (int i = 0; i < xj3test::kChunk; ++i) peak = std::max(peak, std::fabs(rig.Out(1)[i]));
    }
    return peak;
}

TEST(Highpass1, TakesOffDcAndKeepsTheBandAboveItsCorner) {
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

TEST(Highpass1, CutoffParameterRetunesIt) {
    Rig rig(create_highpass1("44100 512 5 dc"));
    EXPECT_FLOAT_EQ(rig.Object<qvn::extra::Highpass1>().Cutoff(), 5.0f);
    rig.Set(1, 30000.0f);
    EXPECT_FLOAT_EQ(rig.Object<qvn::extra::Highpass1>().Cutoff(), 20000.0f);
}

}  // namespace
