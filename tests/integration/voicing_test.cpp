// The shipped instrument from the lowest to the highest key, and what each
// knob does to it, measured as a player hears it: single notes (velocity
// 100) rendered offline through the built plug-in. Offline renders are
// deterministic, so these are measurements of the sound, not of timing.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tests/integration/instrument_player.h"
#include "tests/support/sound_measures.h"

namespace {

using xj3test::Instrument;
using xj3test::Signal;

constexpr double kStrike = 0.02;  // seconds into the render the key goes down

using Settings = std::vector<std::pair<const char*, float>>;

struct Take {
    std::vector<float> heard;  // the channel the note sits in
    std::vector<float> other;
    double rate = 44100.0;
    size_t on = 0, off = 0;  // frames of key-down and key-up
    double hz = 440.0;
};

// One key held `hold` seconds on a fresh instance, then `tail` seconds of
// release. The balance law keeps the channel on the note's side at full
// level, so that channel is the note as the voice made it.
Take Play(int key, const Settings& settings, double rate = 44100.0, double hold = 1.5, double tail = 0.5) {
    Take t;
    Instrument piano;
    EXPECT_TRUE(piano.Open(rate)) << piano.Host().Error();
    for (const auto& [name, value] : settings) EXPECT_TRUE(piano.Set(name, value)) << name;
    Signal s = piano.Render(xj3test::Note(key, 100, kStrike, kStrike + hold), kStrike + hold + tail);
    double left = 0.0, right = 0.0;
    for (size_t i = 0; i < s.samples.size(); ++i) {
        left += double(s.samples[i]) * s.samples[i];
        right += double(s.right[i]) * s.right[i];
    }
    t.heard = right > left ? s.right : s.samples;
    t.other = right > left ? s.samples : s.right;
    t.rate = rate;
    t.on = static_cast<size_t>(std::llround(kStrike * rate));
    t.off = static_cast<size_t>(std::llround((kStrike + hold) * rate));
    t.hz = 440.0 * std::exp2((key - 69) / 12.0);
    return t;
}

Settings With(float model, Settings more = {}) {
    more.insert(more.begin(), {"Model", model});
    return more;
}

std::string Name(float model, int key) {
    return std::string(model < 0.5f ? "tine" : "reed") + ", key " + std::to_string(key);
}

size_t Window(const Take& t) { return xj3test::EnvelopeWindow(t.rate, t.hz); }
double Peak(const Take& t) { return xj3test::PeakOf(t.heard, t.on); }

class Voicing : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(XJ3_VST).empty()) GTEST_SKIP() << "the plug-in target velmora_xj3_vst is not part of this build";
    }
};

TEST_F(Voicing, EveryKeySoundsWithin5MsOfTheKeyAtEveryRate) {
    for (float model : {0.0f, 1.0f}) {
        for (int key : {21, 33, 45, 60, 84, 108}) {
            double at44 = 0.0;
            for (double rate : {44100.0, 48000.0, 96000.0}) {
                SCOPED_TRACE(Name(model, key) + ", rate " + std::to_string(rate));
                const Take t = Play(key, With(model), rate, 0.3, 0.05);
                const double onset = xj3test::OnsetSeconds(t.heard, t.on, rate);
                EXPECT_GE(onset, 0.0);
                EXPECT_LE(onset, 0.005);
                if (rate == 44100.0) at44 = onset;
                EXPECT_NEAR(onset, at44, 0.0005) << "the delay must not depend on the sample rate";
            }
        }
    }
}

TEST_F(Voicing, BassStartsWithoutAClankAndKeepsItsBody) {
    struct Case {
        float model;
        int key;
        double step;  // largest sample step in the first 100 ms, dB re the peak
    } cases[] = {
        {0.0f, 21, -25.0}, {0.0f, 33, -25.0}, {0.0f, 45, -25.0},
        {1.0f, 21, -25.0}, {1.0f, 33, -25.0}, {1.0f, 45, -25.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.model, c.key));
        const Take t = Play(c.key, With(c.model));
        const double peak = Peak(t);
        EXPECT_LE(xj3test::LargestStepDb(t.heard, t.on, static_cast<size_t>(0.1 * t.rate), peak), c.step);
        EXPECT_GE(xj3test::LevelAtDb(t.heard, t.on, t.rate, 0.3, Window(t)), -12.0) << "the body dies under the attack";
    }
}

TEST_F(Voicing, LevelsAcrossTheKeyboardStayNearA4) {
    for (float model : {0.0f, 1.0f}) {
        const double a4 = Peak(Play(69, With(model), 44100.0, 0.6, 0.05));
        for (int key = 33; key <= 105; key += 6) {
            SCOPED_TRACE(Name(model, key));
            const double db = xj3test::Db(Peak(Play(key, With(model), 44100.0, 0.6, 0.05)) / a4);
            EXPECT_GE(db, -12.0);
            EXPECT_LE(db, 6.0);
        }
    }
}

TEST_F(Voicing, TopNotesRingOnWhileHeld) {
    struct Case {
        int key;
        double seconds;  // held, the note stays above -40 dB re its peak at least this long
    } cases[] = {{93, 1.2}, {105, 0.8}};
    for (float model : {0.0f, 1.0f}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(Name(model, c.key));
            const Take t = Play(c.key, With(model), 44100.0, 2.0, 0.0);
            const double fall = xj3test::SecondsToFall(t.heard, t.on, t.rate, -40.0, Window(t));
            if (fall >= 0.0) {  // -1: still above -40 dB at the end of the take
                EXPECT_GE(fall, c.seconds);
            }
        }
    }
}

TEST_F(Voicing, NoWarbleInTheHeldSound) {
    for (float model : {0.0f, 1.0f}) {
        for (int key = 21; key <= 108; key += key < 84 ? 6 : 3) {
            SCOPED_TRACE(Name(model, key));
            const Take t = Play(key, With(model), 44100.0, 0.4, 0.0);
            EXPECT_LE(xj3test::RippleDb(t.heard, t.on, t.rate, 0.03, 0.3, Window(t)), 1.5);
        }
    }
}

// A knob swept 0, 0.25 .. 1 at keys 48, 60 and 72: brightness (spectral
// centroid of the first second) rises at every step, the level stays within
// `span` dB.
void ExpectBrighterAtEqualLevel(const char* knob, double span) {
    for (float model : {0.0f, 1.0f}) {
        for (int key : {48, 60, 72}) {
            SCOPED_TRACE(Name(model, key) + ", " + knob);
            double lastCentroid = 0.0, low = 1e9, high = -1e9;
            for (float v : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
                const Take t = Play(key, With(model, {{knob, v}}), 44100.0, 1.0, 0.0);
                const double centroid = xj3test::CentroidHz(t.heard, t.on, static_cast<size_t>(t.rate), t.rate);
                EXPECT_GT(centroid, lastCentroid) << "at " << v;
                lastCentroid = centroid;
                const double db = xj3test::Db(Peak(t));
                low = std::min(low, db);
                high = std::max(high, db);
            }
            EXPECT_LE(high - low, span);
        }
    }
}

TEST_F(Voicing, ToneMakesTheSoundBrighterNotLouder) { ExpectBrighterAtEqualLevel("Tone", 6.0); }

TEST_F(Voicing, DriveAddsBarkNotLevel) { ExpectBrighterAtEqualLevel("Pick-up Drive", 6.0); }

TEST_F(Voicing, ReleaseSpansItsWholeRange) {
    for (float model : {0.0f, 1.0f}) {
        double last = 0.0;
        for (float v : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
            SCOPED_TRACE(Name(model, 60) + ", Release " + std::to_string(v));
            const Take t = Play(60, With(model, {{"Release", v}}), 44100.0, 0.5, 4.0);
            const double fall = xj3test::SecondsToFall(t.heard, t.off, t.rate, -40.0, Window(t));
            ASSERT_GT(fall, 0.0) << "the release never reaches -40 dB";
            EXPECT_GT(fall, last);
            last = fall;
            if (v == 0.0f) {
                EXPECT_LE(fall, 0.06);
            } else if (v == 1.0f) {
                EXPECT_GE(fall, 0.8);
            }
        }
    }
}

TEST_F(Voicing, BellBrightensTheAttackOfBothModels) {
    for (float model : {0.0f, 1.0f}) {
        for (int key : {48, 60, 72}) {
            SCOPED_TRACE(Name(model, key));
            double centroid[2];
            for (int i = 0; i < 2; ++i) {
                const Take t = Play(key, With(model, {{"Bell", float(i)}}), 44100.0, 0.3, 0.0);
                centroid[i] = xj3test::CentroidHz(t.heard, t.on, static_cast<size_t>(0.1 * t.rate), t.rate);
            }
            EXPECT_GE(centroid[1], 1.15 * centroid[0]);
        }
    }
}

TEST_F(Voicing, KeysSpreadAcrossTheStereoFieldWithoutCombFiltering) {
    struct Case {
        int key;
        float width;
        int side;  // where the note should sit: -1 left, 1 right, 0 both alike
    } cases[] = {{28, 1.0f, -1}, {100, 1.0f, 1}, {28, 0.0f, 0}, {100, 0.0f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key) + ", width " + std::to_string(c.width));
        Instrument piano;
        ASSERT_TRUE(piano.Open(44100.0)) << piano.Host().Error();
        ASSERT_TRUE(piano.Set("Stereo Width", c.width));
        const Signal s = piano.Render(xj3test::Note(c.key, 100, kStrike, 0.5), 0.6);
        double ll = 0.0, rr = 0.0, lr = 0.0;
        for (size_t i = s.Frame(0.1); i < s.samples.size(); ++i) {  // once the balance has settled
            ll += double(s.samples[i]) * s.samples[i];
            rr += double(s.right[i]) * s.right[i];
            lr += double(s.samples[i]) * s.right[i];
        }
        ASSERT_GT(ll + rr, 0.0);
        const double db = 10.0 * std::log10(rr / ll);  // right over left
        if (c.side < 0) {
            EXPECT_LT(db, -6.0);
        } else if (c.side > 0) {
            EXPECT_GT(db, 6.0);
        } else {
            EXPECT_TRUE(piano.LastRenderWasMono());
        }
        // One channel is the other times a gain: no delay or filter between
        // them, so their mono sum is the note itself, without a comb.
        EXPECT_NEAR(lr * lr / (ll * rr), 1.0, 1e-6);
    }
}

}  // namespace
