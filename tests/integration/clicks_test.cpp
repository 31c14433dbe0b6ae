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
#include "tests/support/scoped_env.h"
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

Signal Play(float model, float polyphony, const std::vector<Event>& events, int block = kBlock) {
    Instrument piano;
    EXPECT_TRUE(piano.Open(44100.0, block)) << piano.Host().Error();
    EXPECT_TRUE(piano.Set("Model", model));
    EXPECT_TRUE(piano.Set("Polyphony", polyphony));
    return piano.Render(events, kArpeggioSeconds);
}

// The arpeggio at the default 32 voices.
Signal Arpeggio(float model, int block = kBlock) { return Play(model, 30.0f / 62.0f, PedalledArpeggio(), block); }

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

// Heard as a player hears it, the arpeggio's brightest millisecond above
// 8 kHz (taken voices and strikes together) stays at -36 dBFS or below on
// both models, at the host block of the click test and at 512 frames.
TEST_F(Clicks, TheArpeggiosBrightestMillisecondStaysBelowMinus36Dbfs) {
    for (const int block : {kBlock, 512}) {
        for (const float model : {0.0f, 1.0f}) {
            SCOPED_TRACE(std::string(model < 0.5f ? "tine" : "reed") + ", block " + std::to_string(block));
            const Signal take = Arpeggio(model, block);
            EXPECT_LE(clicks::LoudestMillisecondDb(take.samples, take.right, take.rate), -36.0);
        }
    }
}

// The fast paths are shortcuts only, also where voices are taken from
// sounding notes: the arpeggio at the default 32 voices has the same bytes
// with them switched off (every voice on its general route), at the host
// block of the click test and at 32 frames, where rendering ahead serves.
// So no fast path makes or mends a click of a taken voice.
TEST_F(Clicks, TheArpeggioWithVoicesTakenIsTheSameWithTheFastPathsOff) {
    for (const int block : {kBlock, 32}) {
        for (const float model : {0.0f, 1.0f}) {
            SCOPED_TRACE(std::string(model < 0.5f ? "tine" : "reed") + ", block " + std::to_string(block));
            const Signal fast = Arpeggio(model, block);
            Signal general;
            {
                const xj3test::ScopedEnv off("XJ3_GENERAL_ROUTE", "1");  // read where an instance is made
                general = Arpeggio(model, block);
            }
            ASSERT_EQ(fast.samples.size(), general.samples.size());
            size_t first = fast.samples.size();
            for (size_t i = 0; i < fast.samples.size() && first == fast.samples.size(); ++i)
                if (fast.samples[i] != general.samples[i] || fast.right[i] != general.right[i]) first = i;
            EXPECT_TRUE(fast == general) << "the general route differs from " << first / fast.rate << " s on";
        }
    }
}

// A chord held for a second, then one control changed (from `from` to `to`,
// normalised, after `settings`), then half a second more. The spike the
// change leaves (clicks::ChangeSpikeDb).
struct Change {
    const char* name;
    float from, to;
    std::vector<std::pair<const char*, float>> settings;
};

double SpikeOfChange(const Change& c, float model) {
    Instrument piano;
    EXPECT_TRUE(piano.Open(44100.0, kBlock)) << piano.Host().Error();
    EXPECT_TRUE(piano.Set("Model", model));
    for (const auto& [name, value] : c.settings) EXPECT_TRUE(piano.Set(name, value)) << name;
    EXPECT_TRUE(piano.Set(c.name, c.from));
    std::vector<Event> chord;
    for (int key : {48, 55, 60, 64, 67}) chord.push_back({0.02, 0x90, static_cast<uint8_t>(key), 100});
    Signal take = piano.Render(chord, 1.0);
    EXPECT_TRUE(piano.Set(c.name, c.to));
    const Signal after = piano.Render({}, 0.5);
    const size_t at = take.samples.size();
    take.samples.insert(take.samples.end(), after.samples.begin(), after.samples.end());
    take.right.insert(take.right.end(), after.right.begin(), after.right.end());
    return clicks::ChangeSpikeDb(take.samples, take.right, at, take.rate);
}

// The model switched under a held six-note chord (host block 64) plays no
// note of its own: the 100 ms after the switch are no louder than the
// 100 ms before (3 dB), and no spike stands more than 6 dB over the busiest
// moments of the chord's last 0.4 s (second differences, 99.9th percentile).
TEST_F(Clicks, SwitchingTheModelUnderAHeldChordStrikesNothing) {
    for (float from : {0.0f, 1.0f}) {
        SCOPED_TRACE(from < 0.5f ? "tine to reed" : "reed to tine");
        Instrument piano;
        ASSERT_TRUE(piano.Open(44100.0, kBlock)) << piano.Host().Error();
        ASSERT_TRUE(piano.Set("Model", from));
        std::vector<Event> chord;
        for (int key : {48, 55, 60, 64, 67, 71}) chord.push_back({0.05, 0x90, static_cast<uint8_t>(key), 100});
        Signal take = piano.Render(chord, 1.5);
        ASSERT_TRUE(piano.Set("Model", 1.0f - from));
        const Signal after = piano.Render({}, 0.5);
        const size_t at = take.samples.size(), tenth = take.Frame(0.1);
        // Let go and struck again: the chord plays on the new model.
        std::vector<Event> again;
        for (const Event& e : chord) {
            again.push_back({0.0, 0x80, e.data1, 64});
            again.push_back({0.05, 0x90, e.data1, 100});
        }
        const Signal next = piano.Render(again, 0.5);
        for (auto [x, more] : {std::pair{&take.samples, &after.samples}, std::pair{&take.right, &after.right}}) {
            x->insert(x->end(), more->begin(), more->end());
            EXPECT_LE(clicks::SpikeOverPercentileDb(*x, at, take.Frame(0.4), tenth), 6.0);
            EXPECT_LE(xj3test::Db(xj3test::Rms(*x, at, tenth) / xj3test::Rms(*x, at - tenth, tenth)), 3.0);
        }
        EXPECT_GE(xj3test::StereoRmsDb(next.samples, next.right, next.Frame(0.05), tenth),
                  xj3test::StereoRmsDb(take.samples, take.right, take.Frame(0.05), tenth) - 10.0)
            << "the chord struck again is not heard";
    }
}

TEST_F(Clicks, ControlsChangedUnderAHeldChordDoNotClick) {
    // Effects by their host values: 1 Chorus, 2 Chor St, 3 Flanger, 6 PingPng, 7 Digital,
    // 9 Phaser, 15 Trem S; Effect Sync 14 is 1/4, 17 is 1/8.
    const auto effect = [](int choice) { return std::pair<const char*, float>{"Effect", choice / 25.0f}; };
    const auto sync = [](int choice) { return choice / 24.0f; };
    const Change changes[] = {
        {"Model", 0.0f, 1.0f, {}},
        {"Model", 1.0f, 0.0f, {}},
        {"Amp", 0.0f, 1.0f, {}},
        {"Amp", 1.0f, 0.0f, {}},
        {"Amp Drive", 0.25f, 1.0f, {{"Amp", 1.0f}}},
        {"Tremolo", 0.0f, 1.0f, {}},
        {"Tremolo", 1.0f, 0.0f, {}},
        {"Effect Sync", 0.0f, sync(14), {effect(7)}},
        {"Effect Sync", sync(14), sync(17), {effect(7)}},
        {"Effect Sync", 0.0f, sync(14), {effect(6)}},
        {"Effect Sync", 0.0f, sync(14), {effect(1)}},
        {"Effect Sync", 0.0f, sync(14), {effect(3)}},
        {"Effect Sync", 0.0f, sync(14), {effect(9)}},
        {"Effect Sync", 0.0f, sync(14), {effect(15)}},
        {"Effect", 1.0f / 25.0f, 7.0f / 25.0f, {}},
        {"Effect", 0.0f, 7.0f / 25.0f, {}},
        {"Effect", 0.0f, 2.0f / 25.0f, {}},
        {"Effect", 7.0f / 25.0f, 0.0f, {}},
    };
    for (float model : {0.0f, 1.0f}) {
        for (const Change& c : changes) {
            if (std::string(c.name) == "Model" && model > 0.0f) continue;  // sets the model itself
            SCOPED_TRACE(std::string(model < 0.5f ? "tine: " : "reed: ") + c.name + " " + std::to_string(c.from) +
                         " to " + std::to_string(c.to) +
                         (c.settings.empty() ? "" : std::string(", ") + c.settings[0].first + " " +
                                                        std::to_string(c.settings[0].second)));
            EXPECT_LE(SpikeOfChange(c, model), 6.0);
        }
    }
}

}  // namespace
