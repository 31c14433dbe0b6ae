// The pick-ups driven hard through the built plug-in: what the curve makes
// above half the sample rate must not fold back between the harmonics.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/integration/instrument_player.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/sound_measures.h"

namespace {

using xj3test::Instrument;
using xj3test::Signal;

class Aliasing : public ::testing::Test {
protected:
    void SetUp() override {
        if (PluginUnderTest().empty()) GTEST_SKIP() << "the plug-in target velmora_xj3_vst is not part of this build";
    }
};

// Key 96 struck hard (velocity 127) at a Pick-up Drive, no stereo width:
// the inharmonic energy of its first half second (the attack and the early
// body, where the curve is driven hardest), in dB re all of it.
double Inharmonic(float model, float drive, double rate) {
    Instrument piano;
    EXPECT_TRUE(piano.Open(rate)) << piano.Host().Error();
    EXPECT_TRUE(piano.Set("Model", model));
    EXPECT_TRUE(piano.Set("Pick-up Drive", drive));
    EXPECT_TRUE(piano.Set("Stereo Width", 0.0f));
    const Signal s = piano.Render(xj3test::Note(96, 127, 0.02, 0.8), 0.8);
    const size_t on = s.Frame(0.02 + xj3test::OnsetSeconds(s.samples, s.Frame(0.02), rate));
    return xj3test::aliasing::InharmonicDb(s.samples, on, s.Frame(0.5), 440.0 * std::exp2((96 - 69) / 12.0), rate);
}

// The reed at full drive stays 45 dB under its harmonics at 44.1 and
// 96 kHz. The tine's own second mode, which the modal step places at
// 11.7 kHz at 44.1 kHz (-42 dB at Drive 0), is above that mark without any
// drive: there full drive must add nothing to it that folds back.
TEST_F(Aliasing, FullDriveFoldsNothingBackBetweenTheHarmonics) {
    for (double rate : {44100.0, 96000.0}) {
        SCOPED_TRACE("reed at " + std::to_string(rate));
        EXPECT_LE(Inharmonic(1.0f, 1.0f, rate), -45.0);
    }
    const double full = Inharmonic(0.0f, 1.0f, 44100.0), none = Inharmonic(0.0f, 0.0f, 44100.0);
    EXPECT_LE(full, none + 1.0) << "tine; at Drive 0: " << none;
}

// The strike itself: the reed at full drive, key 96 at velocity 127, from
// 20 ms to 300 ms after the key, keeps 45 dB between its harmonics at 44.1
// and 48 kHz.
TEST_F(Aliasing, TheHardStruckReedKeepsItsAttackHarmonic) {
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        Instrument piano;
        ASSERT_TRUE(piano.Open(rate)) << piano.Host().Error();
        ASSERT_TRUE(piano.Set("Model", 1.0f));
        ASSERT_TRUE(piano.Set("Pick-up Drive", 1.0f));
        ASSERT_TRUE(piano.Set("Stereo Width", 0.0f));
        const Signal s = piano.Render(xj3test::Note(96, 127, 0.02, 0.8), 0.4);
        EXPECT_LE(xj3test::aliasing::InharmonicOfMeasuredDb(s.samples, s.Frame(0.04), s.Frame(0.28),
                                                             440.0 * std::exp2((96 - 69) / 12.0), rate),
                  -45.0);
    }
}

}  // namespace
