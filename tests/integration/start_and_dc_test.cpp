// Two faults a player hears at the edges of the sound: the Volume taken
// only after the instance has played for a while, and DC from the effect
// slot's distortion. Through the built plug-in at 44.1 kHz.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/instrument_player.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/sound_measures.h"

namespace {

using xj3test::Instrument;
using xj3test::Signal;

class StartAndDc : public ::testing::Test {
protected:
    void SetUp() override {
        if (PluginUnderTest().empty()) GTEST_SKIP() << "the plug-in target velmora_xj3_vst is not part of this build";
    }
};

// A note struck on the first sample of a fresh instance whose host set the
// Volume before it played: the first block already plays at that Volume
// (the level of the note's first 5 ms against the same note on an instance
// that played a second of silence first, when everything has settled).
TEST_F(StartAndDc, TheFirstBlockPlaysAtTheHostsVolume) {
    for (float volume : {0.0f, 0.3f, 1.0f}) {
        SCOPED_TRACE("Volume " + std::to_string(volume));
        Instrument fresh, settled;
        ASSERT_TRUE(fresh.Open(44100.0, 64)) << fresh.Host().Error();
        ASSERT_TRUE(settled.Open(44100.0, 64)) << settled.Host().Error();
        for (Instrument* i : {&fresh, &settled}) ASSERT_TRUE(i->Set("Volume", volume));
        settled.Render({}, 1.0);
        const Signal a = fresh.Render(xj3test::Note(60, 100, 0.0, 0.2), 0.2);
        const Signal b = settled.Render(xj3test::Note(60, 100, 0.0, 0.2), 0.2);
        const double early = xj3test::PeakOf(a.samples, 0, a.Frame(0.005));
        const double expected = xj3test::PeakOf(b.samples, 0, b.Frame(0.005));
        EXPECT_NEAR(early, expected, 0.01 * expected + 1e-6);
    }
}

// A chord through the "Distort" effect (its asymmetric curve makes DC that
// follows the level): no DC 60 dB above the output, both models.
TEST_F(StartAndDc, TheDistortEffectAddsNoDc) {
    for (float model : {0.0f, 1.0f}) {
        SCOPED_TRACE(model < 0.5f ? "tine" : "reed");
        Instrument piano;
        ASSERT_TRUE(piano.Open(44100.0)) << piano.Host().Error();
        ASSERT_TRUE(piano.Set("Model", model));
        ASSERT_TRUE(piano.Set("Effect", 13.0f / 25.0f));  // "Distort"
        std::vector<xj3test::Event> chord;
        for (int key : {48, 55, 60, 64, 67}) {
            const std::vector<xj3test::Event> note = xj3test::Note(key, 100, 0.05, 1.5);
            chord.insert(chord.end(), note.begin(), note.end());
        }
        const Signal s = piano.Render(chord, 1.5);
        for (const std::vector<float>* side : {&s.samples, &s.right})
            EXPECT_LE(xj3test::clicks::DcDb(*side, s.Frame(0.3), s.Frame(1.0)), -60.0);
    }
}

}  // namespace
