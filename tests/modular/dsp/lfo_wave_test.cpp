/*
 * Tests an LFO that maps a phase from 0 to 1 to a bipolar value, chosen by the wave's type. Fixed
 * shapes depend on the phase alone, while random ones keep two values, r0 and r1, and use the last
 * phase to notice a wrap. The held types read the same two values but leave it to the owner to set
 * them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "modular/dsp/lfo_wave.h"
#include "platform/random.h"

namespace {

t_lfo_wave standard(int32_t type, uint32_t seed = 1) {
    t_lfo_wave w;
    lfo_wave_init(w, type, seed);
    return w;
}

}  // namespace

TEST(LfoWave, ShapesWithTheStandardSetUp) {
    // The square changes exactly at 0.5, which belongs to the second half. The unknown types 11,
    // -1 and 1000 fall back to the sine. The two-segment wave falls from 1 to -1 and rises again,
    // so 0.999 gives 4 * 0.999 - 3 = 0.996, and a phase of 1.0 is accepted.
    struct Case {
        int32_t type;
        float x, expected, tolerance;
    } cases[] = {
        {kLfoSquare, 0.0f, -1.0f, 0},           {kLfoSquare, 0.4999f, -1.0f, 0},
        {kLfoSquare, 0.5f, 1.0f, 0},            {kLfoInvertedSquare, 0.4999f, 1.0f, 0},
        {kLfoInvertedSquare, 0.5f, -1.0f, 0},   {kLfoTriangle, 0.0f, -1.0f, 0},
        {kLfoTriangle, 0.25f, 0.0f, 1e-6f},     {kLfoTriangle, 0.5f, 1.0f, 0},
        {kLfoTriangle, 0.75f, 0.0f, 1e-6f},     {kLfoTriangle, 0.9999f, -1.0f, 1e-3f},
        {kLfoSawUp, 0.0f, -1.0f, 0},            {kLfoSawUp, 0.75f, 0.5f, 0},
        {kLfoSawDown, 0.0f, 1.0f, 0},           {kLfoSawDown, 0.75f, -0.5f, 0},
        {kLfoSine, 0.25f, 0.99984f, 1e-5f},     {kLfoSine, 0.75f, -0.99984f, 1e-5f},
        {kLfoSine, 0.0f, 0.0f, 0},              {kLfoSine, 0.5f, 0.0f, 4e-6f},
        {11, 0.25f, 0.99984f, 1e-5f},           {-1, 0.25f, 0.99984f, 1e-5f},
        {1000, 0.75f, -0.99984f, 1e-5f},        {kLfoTwoSegment, 0.0f, 1.0f, 0},
        {kLfoTwoSegment, 0.25f, 0.0f, 0},       {kLfoTwoSegment, 0.5f, -1.0f, 0},
        {kLfoTwoSegment, 0.999f, 0.996f, 1e-5f}, {kLfoTwoSegment, 1.0f, 1.0f, 0},
    };
    for (const Case& c : cases) {
        t_lfo_wave w = standard(c.type);
        EXPECT_NEAR(lfo_wave_value(w, c.x), c.expected, c.tolerance) << "type " << c.type << " x " << c.x;
        // The phase is stored for the fixed shapes too, though their value does not need it.
        EXPECT_EQ(w.last_phase, c.x);
    }
}

TEST(LfoWave, SineStaysCloseToTheTrueSine) {
    t_lfo_wave w = standard(kLfoSine);
    for (int i = 0; i <= 1000; ++i) {
        const float x = i / 1000.0f;
        ASSERT_NEAR(lfo_wave_value(w, x), std::sin(2.0 * M_PI * x), 0.016) << x;
    }
}

TEST(LfoWave, RandomWavesDrawOncePerWrapFromTheProjectGenerator) {
    for (int32_t type : {kLfoSampleAndHold, kLfoRandomRamp}) {
        SCOPED_TRACE(type);
        t_lfo_wave w = standard(type, 42);
        // Same seed, same sequence: init must draw r0 first and r1 second, or the comparison is
        // off from the start.
        qvn::Random reference(42);
        float r0 = reference.NextBipolar();
        float r1 = reference.NextBipolar();
        EXPECT_EQ(w.r0, r0);
        EXPECT_EQ(w.r1, r1);
        for (int cycle = 0; cycle < 50; ++cycle) {
            // A rising phase and a repeated phase hold the values; a fall draws once.
            for (float x : {0.1f, 0.3f, 0.3f, 0.6f, 0.9f}) {
                // The comparison is exact, so an equivalent formula that rounds differently could
                // fail.
                const float expected = type == kLfoSampleAndHold ? r1 : (r1 - r0) * x + r0;
                ASSERT_EQ(lfo_wave_value(w, x), expected) << "cycle " << cycle << " x " << x;
            }
            // The wave sees the wrap at the next 0.1, after 0.9. The old r1 becomes r0, so a ramp
            // starts where the last one ended.
            r0 = r1;
            r1 = reference.NextBipolar();
            ASSERT_GE(r1, -1.0f);
            ASSERT_LE(r1, 1.0f - 1.0f / 16384.0f);
        }
    }
}

TEST(LfoWave, HeldWavesUseTheOwnersValuesWithoutDrawing) {
    t_lfo_wave w = standard(kLfoHeldRamp);
    w.r0 = -0.5f;
    w.r1 = 0.5f;
    EXPECT_EQ(lfo_wave_value(w, 0.75f), 0.25f);
    EXPECT_EQ(lfo_wave_value(w, 0.25f), -0.25f);  // a wrap, but nothing drawn
    // The type can be changed in place, without another init; the held value is r1.
    w.type = kLfoHeldValue;
    EXPECT_EQ(lfo_wave_value(w, 0.1f), 0.5f);
    EXPECT_EQ(w.r0, -0.5f);
}
