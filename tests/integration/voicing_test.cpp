// The shipped instrument from the lowest to the highest key, and what each
// knob does to it, measured as a player hears it: single notes (velocity
// 100) rendered offline through the built plug-in at 44.1 kHz, host block
// 512. Offline renders are deterministic, so these are measurements of the
// sound, not of timing.
//
// The figures this voicing was set to, before and after it, beside a
// sample-based electric piano played the same way (the peer), tine / reed:
//
//   figure                                         before         now           peer
//   A0, E1, A1 re A4 (RMS, first second), dB       -9.8 -7.0 -5.3 +0.3 -1.4 -2.3 (A0 -2.6 in
//                                                  -12.5 -8.1 -5.3 -7.4 -3.9 -3.8  peak RMS)
//   tine A0, E1, A1 fundamental re octave, dB      -37 -35 -33    -9 +1 +1
//   body T60 A0, A1, A2 / C4, s                    162 69 35/14.7 24 22 18/14.5  13.6 13.6 13.2/8.4
//                                                  (reed)         22 23 19/19.9
//   Tone 0..100 % level span, keys 48 60 72, dB    11 9 7 / 6 6 3 0.2 0.5 0.2 / 1.3 1.4 0.6  +0.5
//   Drive 0..100 % level span, key 60, dB          4.8 / 6.4      0.8 / 1.2
//   key 84 from velocity 20 to 127 (A-wtd), dB     17.7 / 14.4    24.5 / 25.1   24.6
//   Bell 100 % attack brightness re 0 %, key 60    +3 % / +0 %    +13 % / +11 %
//   hard 6-note chord (velocity 110) peak, dBFS    -6.8 / -8.7    -6.8 / -7.5
//   64 hard notes (velocity 127) peak, dBFS        -0.4           -0.1 / -0.2
//   reed key 105 re A4 (peak of the mono mix), dB  -12.3          -11.6
//   ii-V-I phrase: walking bass (D1 to D2, velocity -21.5 / -27.4  -3.8 / -6.8   -11.9
//     90) re the chords (velocity 80), RMS, dB     (another phrase)
//   reed E1, C1 re the melody's notes (0.45 s), dB -34 / -38      -0.8 / -2.6   -15 / -18
//
// (The reed's bell shimmer stays at its middle-C strength above middle C
// and fades out over the octave from C6 to C7: there the modal step cannot
// place it by the pitch any more, and it would ring as an inharmonic
// partial that follows the sample rate.)
//
// A musician's reading: the bass speaks with its fundamental and fades in
// about one and a half times middle C's time; the knobs change colour, not
// loudness; the treble answers the touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tests/integration/instrument_player.h"
#include "tests/support/sound_measures.h"

namespace {

using xj3test::Event;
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

// Events on a fresh instance with the settings, both channels.
Signal Render(const Settings& settings, std::vector<Event> events, double seconds, double rate = 44100.0) {
    Instrument piano;
    EXPECT_TRUE(piano.Open(rate)) << piano.Host().Error();
    for (const auto& [name, value] : settings) EXPECT_TRUE(piano.Set(name, value)) << name;
    return piano.Render(std::move(events), seconds);
}

// One key held `hold` seconds on a fresh instance, then `tail` seconds of
// release. The balance law keeps the channel on the note's side at full
// level, so that channel is the note as the voice made it.
Take Play(int key, const Settings& settings, double rate = 44100.0, double hold = 1.5, double tail = 0.5,
          int velocity = 100) {
    Take t;
    const Signal s = Render(settings, xj3test::Note(key, velocity, kStrike, kStrike + hold), kStrike + hold + tail, rate);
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
// The note's level over its first second, both channels as heard.
double FirstSecondDb(const Take& t) {
    return xj3test::StereoRmsDb(t.heard, t.other, t.on, static_cast<size_t>(t.rate));
}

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

// The bass as loud as the middle and sounding its own pitch: A0, E1 and A1
// within 8 dB of A4 over the first second, and the tine's fundamental no
// more than 12 dB under its octave, which its pick-up, driven as hard as in
// the middle, all but cancelled.
TEST_F(Voicing, BassSitsNearTheMiddleWithItsFundamental) {
    for (float model : {0.0f, 1.0f}) {
        const double a4 = FirstSecondDb(Play(69, With(model), 44100.0, 1.0, 0.0));
        for (int key : {21, 28, 33}) {
            SCOPED_TRACE(Name(model, key));
            const Take t = Play(key, With(model), 44100.0, 1.0, 0.0);
            EXPECT_GE(FirstSecondDb(t) - a4, -8.0);
            const size_t from = t.on + static_cast<size_t>(0.2 * t.rate), n = static_cast<size_t>(0.4 * t.rate);
            const double h1 = xj3test::ToneMagnitude(t.heard, from, n, t.hz, t.rate);
            const double h2 = xj3test::ToneMagnitude(t.heard, from, n, 2.0 * t.hz, t.rate);
            EXPECT_GE(xj3test::Db(h1 / h2), -12.0);
        }
    }
}

// Held notes fade, and the bass does not outlast the middle by much: so a
// bass line played with the pedal down speaks note by note instead of
// piling up into a bed. Body T60 of A0, A1 and A2 at most three times
// middle C's.
TEST_F(Voicing, BassFadesWithinThreeTimesMiddleC) {
    for (float model : {0.0f, 1.0f}) {
        const auto t60 = [&](int key) {
            const Take t = Play(key, With(model), 44100.0, 6.0, 0.0);
            return xj3test::T60Seconds(t.heard, t.on, t.rate, 1.0, 6.0);
        };
        const double c4 = t60(60);
        ASSERT_LT(c4, 60.0);
        for (int key : {21, 33, 45}) {
            SCOPED_TRACE(Name(model, key));
            EXPECT_LE(t60(key), 3.0 * c4);
        }
    }
}

TEST_F(Voicing, LevelsAcrossTheKeyboardStayNearA4) {
    for (float model : {0.0f, 1.0f}) {
        const Take a4 = Play(69, With(model), 44100.0, 0.6, 0.05);
        const double a4Peak = Peak(a4);
        const double a4Mono = xj3test::PeakOf(xj3test::MonoMix(a4.heard, a4.other), a4.on);
        for (int key = 33; key <= 105; key += 6) {
            SCOPED_TRACE(Name(model, key));
            const Take t = Play(key, With(model), 44100.0, 0.6, 0.05);
            const double db = xj3test::Db(Peak(t) / a4Peak);
            EXPECT_GE(db, -12.0);
            EXPECT_LE(db, 6.0);
            // Heard in mono too (the top keys sit well to the right).
            EXPECT_GE(xj3test::Db(xj3test::PeakOf(xj3test::MonoMix(t.heard, t.other), t.on) / a4Mono), -12.0);
        }
    }
}

// Held top notes ring on instead of dying as a plink: from the end of the
// strike (its bell shimmer is a short peak of its own), they stay above
// -40 dB at least this long.
TEST_F(Voicing, TopNotesRingOnWhileHeld) {
    struct Case {
        int key;
        double seconds;
    } cases[] = {{93, 1.2}, {105, 0.8}};
    for (float model : {0.0f, 1.0f}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(Name(model, c.key));
            const Take t = Play(c.key, With(model), 44100.0, 2.0, 0.0);
            const size_t body = t.on + static_cast<size_t>(0.05 * t.rate);
            const double fall = xj3test::SecondsToFall(t.heard, body, t.rate, -40.0, Window(t));
            if (fall >= 0.0) {  // -1: still above -40 dB at the end of the take
                EXPECT_GE(0.05 + fall, c.seconds);
            }
        }
    }
}

// The voices' own partials do not beat against each other. Listened to with
// the Bell knob at 0: its shimmer is an inharmonic partial, which beats
// against the harmonics as a bell's does (tine up to 1.9 dB, reed up to
// 3.4 dB of ripple at 100 %), by design.
TEST_F(Voicing, NoWarbleInTheHeldSound) {
    for (float model : {0.0f, 1.0f}) {
        for (int key = 21; key <= 108; key += key < 84 ? 6 : 3) {
            SCOPED_TRACE(Name(model, key));
            const Take t = Play(key, With(model, {{"Bell", 0.0f}}), 44100.0, 0.4, 0.0);
            EXPECT_LE(xj3test::RippleDb(t.heard, t.on, t.rate, 0.03, 0.3, Window(t)), 1.5);
        }
    }
}

// A knob swept 0, 0.25 .. 1 at keys 48, 60 and 72: brightness (spectral
// centroid of the first second) rises at every step, the level over the
// first second stays within `span` dB, and the top of the travel is at least
// `range` times as bright as the bottom.
void ExpectBrighterAtEqualLevel(const char* knob, double span, double range = 1.0) {
    for (float model : {0.0f, 1.0f}) {
        for (int key : {48, 60, 72}) {
            SCOPED_TRACE(Name(model, key) + ", " + knob);
            double firstCentroid = 0.0, lastCentroid = 0.0, low = 1e9, high = -1e9;
            for (float v : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
                const Take t = Play(key, With(model, {{knob, v}}), 44100.0, 1.0, 0.0);
                const double centroid = xj3test::CentroidHz(t.heard, t.on, static_cast<size_t>(t.rate), t.rate);
                EXPECT_GT(centroid, lastCentroid) << "at " << v;
                if (v == 0.0f) firstCentroid = centroid;
                lastCentroid = centroid;
                const double db = FirstSecondDb(t);
                low = std::min(low, db);
                high = std::max(high, db);
            }
            EXPECT_LE(high - low, span);
            EXPECT_GE(lastCentroid, range * firstCentroid);
        }
    }
}

TEST_F(Voicing, ToneMakesTheSoundBrighterNotLouder) { ExpectBrighterAtEqualLevel("Tone", 3.0, 1.5); }

TEST_F(Voicing, DriveAddsBarkNotLevel) { ExpectBrighterAtEqualLevel("Pick-up Drive", 3.0); }

// The treble answers the touch: key 84 from velocity 20 to 127 spans at
// least 22 dB (A-weighted, first 0.3 s), and more touch means more level at
// every key.
TEST_F(Voicing, TheTrebleAnswersTheTouch) {
    for (float model : {0.0f, 1.0f}) {
        for (int key : {48, 84}) {
            SCOPED_TRACE(Name(model, key));
            double last = -400.0, soft = 0.0;
            for (int velocity : {20, 64, 100, 127}) {
                const Take t = Play(key, With(model), 44100.0, 0.5, 0.0, velocity);
                const double db = xj3test::AWeightedRmsDb(t.heard, t.on, static_cast<size_t>(0.3 * t.rate), t.rate);
                EXPECT_GT(db, last) << "velocity " << velocity;
                if (velocity == 20) soft = db;
                last = db;
            }
            EXPECT_GE(last - soft, 22.0);
        }
    }
}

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

// Bell brightens the attack (centroid of the first 100 ms) at every step of
// its range; at its default (100 %) middle C is 10 % brighter than at 0 %,
// at 200 % the attack 15 % brighter at every key.
TEST_F(Voicing, BellBrightensTheAttackOfBothModels) {
    for (float model : {0.0f, 1.0f}) {
        for (int key : {48, 60, 72}) {
            SCOPED_TRACE(Name(model, key));
            double centroid[5];
            for (int i = 0; i < 5; ++i) {
                const Take t = Play(key, With(model, {{"Bell", 0.25f * i}}), 44100.0, 0.3, 0.0);
                centroid[i] = xj3test::CentroidHz(t.heard, t.on, static_cast<size_t>(0.1 * t.rate), t.rate);
                if (i > 0) {
                    EXPECT_GT(centroid[i], centroid[i - 1]) << "Bell " << 50 * i << " %";
                }
            }
            if (key == 60) {
                EXPECT_GE(centroid[2], 1.10 * centroid[0]) << "the default is not heard";
            }
            EXPECT_GE(centroid[4], 1.15 * centroid[0]);
        }
    }
}

// What the README says of Pick-up Position, at its ends and its centre: at
// 0 % the instrument as voiced; towards -100 % the pick-up nears the middle
// of the swing and the octave (even harmonics) grows; towards +100 % it moves
// off and the even harmonics fall back (on the Tine the fundamental takes
// over); the pitch stays at every setting. Harmonics 1 to 8, 0.2 to 0.6 s.
TEST_F(Voicing, PickUpPositionMovesTheOctaveNotThePitch) {
    const auto evenOverOddDb = [](const Take& t) {
        const size_t from = t.on + static_cast<size_t>(0.2 * t.rate), n = static_cast<size_t>(0.4 * t.rate);
        double even = 0.0, odd = 0.0;
        for (int h = 1; h <= 8; ++h) {
            const double a = xj3test::ToneMagnitude(t.heard, from, n, h * t.hz, t.rate);
            (h % 2 ? odd : even) += a * a;
        }
        return 10.0 * std::log10(even / odd);
    };
    for (float model : {0.0f, 1.0f}) {
        for (int key : {48, 60, 72}) {
            SCOPED_TRACE(Name(model, key));
            double ratio[3];
            const float positions[3] = {0.0f, 0.5f, 1.0f};  // -100 %, 0 %, +100 %
            for (int i = 0; i < 3; ++i) {
                const Take t = Play(key, With(model, {{"Pick-up Position", positions[i]}}), 44100.0, 1.0, 0.0);
                ratio[i] = evenOverOddDb(t);
                const size_t from = t.on + static_cast<size_t>(0.2 * t.rate), n = static_cast<size_t>(0.4 * t.rate);
                EXPECT_NEAR(xj3test::FundamentalHz(t.heard, from, n, t.rate), t.hz, 0.01 * t.hz)
                    << "the pitch moves at " << (200 * positions[i] - 100) << " %";
                if (i == 1) {
                    EXPECT_EQ(t.heard, Play(key, With(model), 44100.0, 1.0, 0.0).heard) << "0 % is the default";
                }
            }
            EXPECT_GE(ratio[0], ratio[1] + 3.0) << "-100 % adds no octave";
            EXPECT_LE(ratio[2], ratio[0] - 6.0) << "+100 % keeps the octave of -100 %";
            if (model < 0.5f) {
                EXPECT_LE(ratio[2], ratio[1] - 3.0) << "+100 % does not round the tine";
            }
        }
    }
}

// The knobs the README says act from the next note leave a sounding note
// as it was: a note held through a change sounds as the same note held
// without it (to -90 dB of its peak), on both models.
TEST_F(Voicing, StrikeKnobsActFromTheNextNote) {
    const Settings changes = {{"Tone", 0.95f},  {"Decay", 0.95f},          {"Bell", 0.95f},
                              {"Pick-up Drive", 0.95f}, {"Pick-up Position", 0.95f}, {"Velocity Sensitivity", 0.95f}};
    for (float model : {0.0f, 1.0f}) {
        const auto held = [&](const Settings& change) {
            Instrument piano;
            EXPECT_TRUE(piano.Open(44100.0)) << piano.Host().Error();
            EXPECT_TRUE(piano.Set("Model", model));
            piano.Render(xj3test::Note(60, 100, kStrike, 3.0), 1.0);
            for (const auto& [name, value] : change) EXPECT_TRUE(piano.Set(name, value)) << name;
            return piano.Render({}, 1.0).samples;
        };
        const std::vector<float> plain = held({});
        for (const auto& change : changes) {
            SCOPED_TRACE(std::string(model < 0.5f ? "tine, " : "reed, ") + change.first);
            const std::vector<float> changed = held({change});
            double worst = 0.0;
            for (size_t i = 0; i < plain.size(); ++i) worst = std::max(worst, double(std::fabs(changed[i] - plain[i])));
            EXPECT_LE(xj3test::Db(worst / xj3test::PeakOf(plain)), -90.0);
        }
    }
}

// Loudness at the default Volume: a hard six-note chord peaks between -9
// and -3 dBFS, and 64 hard notes at once stay below full scale.
TEST_F(Voicing, HardChordsSitBelowFullScale) {
    for (float model : {0.0f, 1.0f}) {
        SCOPED_TRACE(model < 0.5f ? "tine" : "reed");
        const auto peakDb = [](const Signal& s) {
            return xj3test::Db(std::max(xj3test::PeakOf(s.samples), xj3test::PeakOf(s.right)));
        };
        std::vector<Event> chord;
        for (int key : {48, 55, 60, 64, 67, 71})
            for (const Event& e : xj3test::Note(key, 110, kStrike, 2.0)) chord.push_back(e);
        const double six = peakDb(Render(With(model), chord, 2.5));
        EXPECT_GE(six, -9.0);
        EXPECT_LE(six, -3.0);
        std::vector<Event> all;
        for (int key = 21; key < 21 + 64; ++key)
            for (const Event& e : xj3test::Note(key, 127, kStrike, 2.0)) all.push_back(e);
        EXPECT_LT(peakDb(Render(With(model, {{"Polyphony", 1.0f}}), all, 2.5)), 0.0);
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
