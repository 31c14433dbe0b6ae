// Clicks a player would hear that are no part of the notes: a voice taken
// from a sounding note for a new one, and controls switched while a chord
// is held. Rendered through the built plug-in at host block 64, measured
// with the click measures of the shared measurement header.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/integration/instrument_player.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/sound_measures.h"

namespace {

using xj3test::Event;
using xj3test::Instrument;
using xj3test::Signal;
namespace clicks = xj3test::clicks;

constexpr int kBlock = 64;

class Clicks : public ::testing::Test {
protected:
    void SetUp() override {
        if (PluginUnderTest().empty()) GTEST_SKIP() << "the plug-in target velmora_xj3_vst is not part of this build";
    }
};

constexpr double kArpeggioSeconds = 3.5;

// Keys 36 up to 84 and down to 36, 25 ms apart, each held until the next,
// velocity 90, under the sustain pedal: 98 notes, so at 32 voices the oldest
// sounding ones are taken for the new ones. `up`, `down`: which half to play.
std::vector<Event> PedalledArpeggio(bool up = true, bool down = true) {
    std::vector<Event> events{{0.0, 0xB0, 64, 127}};
    std::vector<int> keys;
    for (int k = 36; k <= 84; ++k) keys.push_back(k);
    for (int k = 84; k >= 36; --k) keys.push_back(k);
    double t = 0.05;
    for (size_t i = 0; i < keys.size(); ++i) {
        const bool play = i < keys.size() / 2 ? up : down;
        const auto key = static_cast<uint8_t>(keys[i]);
        if (play) {
            events.push_back({t, 0x90, key, 90});
            events.push_back({t + 0.025, 0x80, key, 64});
        }
        t += 0.025;
    }
    events.push_back({t + 2.5, 0xB0, 64, 0});
    return events;
}

Signal Play(float model, float polyphony, const std::vector<Event>& events) {
    Instrument piano;
    EXPECT_TRUE(piano.Open(44100.0, kBlock)) << piano.Host().Error();
    EXPECT_TRUE(piano.Set("Model", model));
    EXPECT_TRUE(piano.Set("Polyphony", polyphony));
    return piano.Render(events, kArpeggioSeconds);
}

// The arpeggio at the default 32 voices.
Signal Arpeggio(float model) { return Play(model, 30.0f / 62.0f, PedalledArpeggio()); }

// The same with no voice taken: each half (49 notes) on an instance of its
// own with all 64 voices, the two summed (everything after the voices is
// linear at the default settings).
Signal ArpeggioUnstolen(float model) {
    Signal s = Play(model, 1.0f, PedalledArpeggio(true, false));
    const Signal down = Play(model, 1.0f, PedalledArpeggio(false, true));
    for (size_t i = 0; i < s.samples.size(); ++i) {
        s.samples[i] += down.samples[i];
        s.right[i] += down.right[i];
    }
    return s;
}

// The arpeggio's bursts above 8 kHz against the same notes played where no
// voice is taken: none stands out, and the loudest is no louder than the
// strikes' own (or -36 dBFS, whichever is more).
TEST_F(Clicks, AStolenVoiceFadesOutWithoutAClick) {
    for (float model : {0.0f, 1.0f}) {
        SCOPED_TRACE(model < 0.5f ? "tine" : "reed");
        const Signal stolen = Arpeggio(model);
        const Signal unstolen = ArpeggioUnstolen(model);
        const auto take = clicks::BurstLevels(stolen.samples, stolen.right, stolen.rate);
        const auto reference = clicks::BurstLevels(unstolen.samples, unstolen.right, unstolen.rate);
        const clicks::Count c = clicks::Clicks(take, reference);
        EXPECT_EQ(c.clicks, 0) << "the worst stands " << c.worst_db << " dB out at " << c.worst_window * 0.002 << " s";
        EXPECT_LE(clicks::LoudestBurstDb(take), std::max(-36.0, clicks::LoudestBurstDb(reference) + 1.0));
    }
}

}  // namespace
