#include "modules/electric_piano/dsp/damper_noise.h"

#include <gtest/gtest.h>

#include <cmath>

namespace electric_piano_test {

namespace {

// The plain recurrence, drawn every sample.
struct PlainNoise {
    qvn::Random random;
    float gain = 0.0f, pole = 0.0f, n1 = 0.0f, n2 = 0.0f;
    float Step() {
        const float r = static_cast<float>(random.Next());
        n1 = gain * r / 32768.0f - pole * n1;
        n2 = gain * n1 - pole * n2;
        return n2;
    }
};

// Skipped stretches, caught up at the next burst, give the noise of running
// every sample: exactly while the stages remember the gap, and to far below
// hearing when the gap is longer than their memory; coefficient changes in
// between apply to the right samples.
TEST(DamperNoise, SkippingAndCatchingUpMatchesTheSampleBySampleNoise) {
    const struct {
        float gain, pole;
        uint32_t gap;
    } stretches[] = {{0.0f, 0.0f, 300}, {0.4f, -0.79f, 10},    {0.4f, -0.79f, 5000}, {0.1f, -0.97f, 700},
                     {0.1f, -0.97f, 20000}, {0.02f, -0.999f, 3000}, {0.3f, 0.5f, 1}};
    PlainNoise plain;
    qvn::electric_piano::DamperNoise lazy;
    plain.random.Seed(5);
    lazy.Seed(5);
    for (const auto& s : stretches) {
        plain.gain = s.gain;
        plain.pole = s.pole;
        lazy.SetCoefficients(s.gain, s.pole);
        for (int k = 0; k < 50; ++k) {  // a burst, heard
            const float want = plain.Step();
            lazy.CatchUp();
            ASSERT_NEAR(lazy.Step(), want, 1e-9f * (1.0f + std::fabs(want))) << s.pole << " " << s.gap;
        }
        for (uint32_t k = 0; k < s.gap; ++k) plain.Step();  // nobody listens
        lazy.Skip(s.gap / 2);
        lazy.Skip(s.gap - s.gap / 2);
    }
    lazy.CatchUp();
    EXPECT_NEAR(lazy.Step(), plain.Step(), 1e-7f);
}

}  // namespace

}  // namespace electric_piano_test
