// The built instrument played like a DAW plays it: the plug-in library with
// its installed scripts, notes in, audio out, checked by ear-like measures
// (pitch by spectrum, level by RMS) and by its saved state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "tests/integration/instrument_player.h"
#include "tests/integration/shell_command.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/sound_measures.h"
#include "tools/host/plugin_host.h"

namespace fs = std::filesystem;

namespace {

using xj3test::Event;
using xj3test::Instrument;
using xj3test::Note;
using xj3test::Signal;

// Level and pitch of a stretch of a take, from `from` to `to` seconds.
double RmsDb(const Signal& signal, double from, double to) {
    const size_t a = signal.Frame(from), b = std::min(signal.Frame(to), signal.samples.size());
    return xj3test::RmsDb(signal.samples, a, b > a ? b - a : 0);
}

double Fundamental(const Signal& signal, double from, double to) {
    const size_t a = signal.Frame(from), b = std::min(signal.Frame(to), signal.samples.size());
    return xj3test::FundamentalHz(signal.samples, a, b - a, signal.rate);
}

class InstrumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (PluginUnderTest().empty())
            GTEST_SKIP() << "the plug-in target velmora_xj3_vst is not part of this build";
    }
    // A started instance; fails the test when the plug-in does not load.
    std::unique_ptr<Instrument> Make(double rate = 44100.0) {
        auto instrument = std::make_unique<Instrument>();
        EXPECT_TRUE(instrument->Open(rate)) << instrument->Host().Error();
        return instrument;
    }
};

TEST_F(InstrumentTest, SingleNotesSoundAtTheirPitchOnBothModels) {
    struct Case {
        float model;  // normalised: 0 tine, 1 reed
        int key;
        double hz;
        double rate;
    } cases[] = {{0.0f, 69, 440.0, 44100.0}, {0.0f, 60, 261.63, 44100.0}, {1.0f, 69, 440.0, 44100.0},
                 {1.0f, 60, 261.63, 44100.0}, {0.0f, 69, 440.0, 48000.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.model) + ", key " + std::to_string(c.key) + ", rate " +
                     std::to_string(c.rate));
        auto piano = Make(c.rate);
        ASSERT_TRUE(piano->Set("Model", c.model));
        ASSERT_TRUE(piano->Set("Stereo Width", 0.0f));
        Signal out = piano->Render(Note(c.key, 100, 0.05, 1.6), 1.6);
        EXPECT_TRUE(piano->LastRenderWasMono()) << "no width, yet the channels differ";
        ASSERT_GT(RmsDb(out, 0.2, 1.2), -50.0) << "the note is not heard";
        EXPECT_NEAR(Fundamental(out, 0.2, 1.2), c.hz, 1.0);
    }
}

TEST_F(InstrumentTest, TuningBendAndStretchReachTheKeyboard) {
    struct Case {
        const char* parameter;
        float normalised;
        int key;
        bool bendUp;  // full pitch-bend up before the note
        double hz;
    } cases[] = {
        {"Tuning A4", 1.0f, 69, false, 450.0},                       // A4 = 450 Hz
        {"Pitch Bend Range", 0.5f, 69, true, 880.0},                // 12 semitones up
        {"Pitch Bend Range", 0.0f, 69, true, 440.0},                // no bend at all
        {"Stretch Tuning", 1.0f, 81, false, 880.0 * std::exp2(9.6 / 1200.0)},  // an octave above A4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.parameter) + " " + std::to_string(c.normalised));
        auto piano = Make();
        ASSERT_TRUE(piano->Set(c.parameter, c.normalised));
        std::vector<Event> events = Note(c.key, 100, 0.05, 1.6);
        if (c.bendUp) events.push_back({0.0, 0xE0, 127, 127});
        EXPECT_NEAR(Fundamental(piano->Render(events, 1.6), 0.2, 1.2), c.hz, 1.0);
    }
}

TEST_F(InstrumentTest, PolyphonyLimitsTheSoundingNotes) {
    // C, E, G held: with two voices the C is taken for the G.
    std::vector<Event> chord = Note(60, 100, 0.05, 1.2);
    for (int key : {64, 67})
        for (const Event& e : Note(key, 100, 0.05 + (key - 60) * 0.01, 1.2)) chord.push_back(e);
    double c[2];
    const float polyphony[2] = {0.0f, 1.0f};  // 2 and 64 voices
    for (int k = 0; k < 2; ++k) {
        auto piano = Make();
        ASSERT_TRUE(piano->Set("Polyphony", polyphony[k]));
        const Signal out = piano->Render(chord, 1.0);
        c[k] = xj3test::ToneMagnitude(out.samples, out.Frame(0.4), out.Frame(0.9) - out.Frame(0.4), 261.63, out.rate);
    }
    EXPECT_LT(c[0], 0.1 * c[1]);
}

TEST_F(InstrumentTest, VelocityDrivesLoudnessAsFarAsTheSensitivityAsks) {
    struct Case {
        float sensitivity;
        double minimumDb, maximumDb;  // loud note over soft note
    } cases[] = {{1.0f, 12.0, 60.0}, {0.0f, -1.0, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("sensitivity " + std::to_string(c.sensitivity));
        double level[2];
        const int velocities[2] = {30, 120};
        for (int v = 0; v < 2; ++v) {
            auto piano = Make();
            ASSERT_TRUE(piano->Set("Velocity Sensitivity", c.sensitivity));
            level[v] = RmsDb(piano->Render(Note(60, velocities[v], 0.05, 0.8), 0.8), 0.05, 0.8);
        }
        EXPECT_GE(level[1] - level[0], c.minimumDb);
        EXPECT_LE(level[1] - level[0], c.maximumDb);
    }
}

TEST_F(InstrumentTest, MidiVolumeControllerScalesTheOutput) {
    struct Case {
        int value;       // controller 7
        double deltaDb;  // against no controller at all
    } cases[] = {{127, 0.0}, {64, 40.0 * std::log10(64.0 / 127.0)}, {0, -200.0}};
    auto reference = Make();
    const double full = RmsDb(reference->Render(Note(60, 100, 0.05, 0.8), 0.8), 0.1, 0.8);
    for (const Case& c : cases) {
        SCOPED_TRACE("controller 7 at " + std::to_string(c.value));
        auto piano = Make();
        std::vector<Event> events = Note(60, 100, 0.05, 0.8);
        events.push_back({0.0, 0xB0, 7, static_cast<uint8_t>(c.value)});
        const double level = RmsDb(piano->Render(events, 0.8), 0.1, 0.8);
        if (c.value == 0)
            EXPECT_LT(level, full - 100.0);
        else
            EXPECT_NEAR(level - full, c.deltaDb, 0.5);
    }
}

TEST_F(InstrumentTest, SustainPedalHoldsAndReleasedNotesDecayToSilence) {
    auto pedal = [](double at, bool down) { return Event{at, 0xB0, 64, static_cast<uint8_t>(down ? 127 : 0)}; };

    auto held = Make();
    std::vector<Event> withPedal = Note(64, 100, 0.05, 0.3);
    withPedal.push_back(pedal(0.0, true));
    withPedal.push_back(pedal(2.0, false));
    Signal a = held->Render(withPedal, 4.0);

    auto released = Make();
    Signal b = released->Render(Note(64, 100, 0.05, 0.3), 4.0);

    // Same attack; after the key is up only the pedalled note still sounds.
    EXPECT_NEAR(RmsDb(a, 0.05, 0.25), RmsDb(b, 0.05, 0.25), 0.5);
    EXPECT_GT(RmsDb(a, 1.0, 1.4), -60.0);
    EXPECT_GT(RmsDb(a, 1.0, 1.4), RmsDb(b, 1.0, 1.4) + 40.0);
    // Released, by key or by pedal, the notes fade to nothing.
    EXPECT_LT(RmsDb(b, 2.0, 4.0), -100.0);
    EXPECT_LT(RmsDb(a, 3.5, 4.0), -100.0);
}

// The pedal held down when the host changes the rate (the synth is rebuilt
// for it) still holds the notes played after the change: the resume plays
// the controllers it remembers to the new synth. Up, it holds none. A knob
// learned for a controller (Tone, CC 20) keeps what the host set after the
// controller moved it: the replay is no move of the controller's.
TEST_F(InstrumentTest, APedalHeldThroughARateChangeHoldsTheNotesPlayedAfterIt) {
    double level[2] = {};
    for (const bool down : {false, true}) {
        SCOPED_TRACE(down ? "pedal down" : "pedal up");
        auto piano = Make();
        const std::vector<char> state = piano->Host().GetChunk();
        std::string text(state.begin(), state.end());
        ASSERT_EQ(text.rfind("velmora_xj3_state 1\n", 0), 0u);
        text.replace(0, 19, "velmora_xj3_state 2");
        text.insert(text.find("\ngraph "), "\nmidi_link tone 20");
        ASSERT_TRUE(piano->Host().SetChunk(std::vector<char>(text.begin(), text.end())));
        piano->Render({{0.0, 0xB0, 64, static_cast<uint8_t>(down ? 127 : 0)}, {0.0, 0xB0, 20, 48}}, 0.1);
        const int tone = piano->Host().FindParameter("Tone");
        ASSERT_EQ(piano->Host().GetParameter(tone), 48.0f / 127.0f) << "the controller moves Tone";
        piano->Host().SetParameter(tone, 0.5f);
        ASSERT_TRUE(piano->ChangeRate(48000.0));
        level[down] = RmsDb(piano->Render(Note(64, 100, 0.05, 0.3), 1.5), 1.0, 1.4);
        EXPECT_EQ(piano->Host().GetParameter(tone), 0.5f);
    }
    EXPECT_GT(level[true], -60.0);
    EXPECT_GT(level[true], level[false] + 40.0);
}

// The stereo balance of a render over windows of 5 ms: how often the louder
// side changes, and the largest power ratio between the sides (power sums,
// so silent windows never need a logarithm).
struct Balance {
    int sideChanges = 0;
    double largestRatio = 1.0;
};

Balance StereoBalance(const Signal& signal, double from, double to) {
    Balance b;
    const size_t window = signal.Frame(0.005);
    int lastSide = 0;
    for (size_t a = signal.Frame(from); a + window <= signal.Frame(to); a += window) {
        double l = 0.0, r = 0.0;
        for (size_t i = a; i < a + window; ++i) {
            l += static_cast<double>(signal.samples[i]) * signal.samples[i];
            r += static_cast<double>(signal.right[i]) * signal.right[i];
        }
        if (l <= 0.0 || r <= 0.0) continue;
        b.largestRatio = std::max({b.largestRatio, l / r, r / l});
        const int side = l > r ? 1 : -1;
        if (lastSide != 0 && side != lastSide) ++b.sideChanges;
        lastSide = side;
    }
    return b;
}

TEST_F(InstrumentTest, TremoloSwingsTheLevelBetweenLeftAndRightAtItsRate) {
    struct Case {
        const char* what;
        float rate;   // normalised "Tremolo Rate"; < 0: synced
        float sync;   // normalised "Tremolo Sync"
        double tempo; // the host's
        double hz;    // expected when synced
        double newRate = 0.0;  // the host switches to this sample rate after the settings
    } cases[] = {
        {"free", 0.3f, 0.0f, 120.0, 0.0},
        {"free, faster", 0.6f, 0.0f, 120.0, 0.0},
        {"a quarter note at 150 bpm", -1.0f, 3.0f / 9.0f, 150.0, 2.5},
        {"an eighth note at 90 bpm", -1.0f, 4.0f / 9.0f, 90.0, 3.0},
        {"free, then 48 kHz", 0.6f, 0.0f, 120.0, 0.0, 48000.0},
        {"a quarter note at 150 bpm, then 96 kHz", -1.0f, 3.0f / 9.0f, 150.0, 2.5, 96000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto piano = Make();
        piano->Host().TimeInfo().tempo = c.tempo;
        // Without the keys' own spread only the tremolo moves the balance.
        ASSERT_TRUE(piano->Set("Stereo Width", 0.0f));
        ASSERT_TRUE(piano->Set("Tremolo", 1.0f));
        ASSERT_TRUE(piano->Set("Tremolo Depth", 1.0f));
        double hz = c.hz;
        if (c.rate >= 0.0f) {
            ASSERT_TRUE(piano->Set("Tremolo Rate", c.rate));
            hz = std::stod(piano->Host().ParameterDisplay(piano->Host().FindParameter("Tremolo Rate")));
        } else {
            ASSERT_TRUE(piano->Set("Tremolo Sync", c.sync));
        }
        if (c.newRate > 0.0) {
            ASSERT_TRUE(piano->ChangeRate(c.newRate));
        }
        std::vector<Event> events = Note(57, 100, 0.05, 3.0);
        events.push_back({0.0, 0xB0, 64, 127});  // the pedal keeps the note sounding
        const Signal out = piano->Render(events, 3.0);
        EXPECT_FALSE(piano->LastRenderWasMono());
        const Balance b = StereoBalance(out, 0.3, 2.8);
        // Twice per cycle the louder side changes.
        EXPECT_NEAR(b.sideChanges, 2.0 * hz * 2.5, 2.0) << hz << " Hz";
        EXPECT_GT(b.largestRatio, 10.0);
    }
    // Off (and without width), the instrument stays mono.
    auto plain = Make();
    ASSERT_TRUE(plain->Set("Stereo Width", 0.0f));
    plain->Render(Note(57, 100, 0.05, 0.5), 0.5);
    EXPECT_TRUE(plain->LastRenderWasMono());
}

// Brightness: the level of the signal's slope against its own level (a
// brighter note has more of its energy in the upper partials).
double Brightness(const Signal& signal, double from, double to) {
    const std::vector<float>& x = signal.samples;
    double slope = 0.0, level = 0.0;
    for (size_t i = signal.Frame(from) + 1; i < std::min(signal.Frame(to), x.size()); ++i) {
        const double d = static_cast<double>(x[i]) - x[i - 1];
        slope += d * d;
        level += static_cast<double>(x[i]) * x[i];
    }
    return level > 0.0 ? std::sqrt(slope / level) : 0.0;
}

TEST_F(InstrumentTest, ModWheelDeepensTheTremoloAndChannelPressureHardensTheStrike) {
    const auto render = [&](std::vector<Event> expression, bool tremolo) {
        auto piano = Make();
        EXPECT_TRUE(piano->Set("Stereo Width", 0.0f));
        if (tremolo) {
            EXPECT_TRUE(piano->Set("Tremolo", 1.0f));
            EXPECT_TRUE(piano->Set("Tremolo Depth", 0.2f));
        }
        std::vector<Event> events = Note(57, 100, 0.05, 1.5);
        events.insert(events.end(), expression.begin(), expression.end());
        return piano->Render(events, 1.5);
    };
    // The wheel and the pressure at rest change nothing (once the tremolo's
    // depth has settled on the host's value).
    const Event wheelUp{0.0, 0xB0, 1, 127}, pressed{0.0, 0xD0, 127, 0};
    EXPECT_TRUE(render({}, true) == render({{0.5, 0xB0, 1, 0}, {0.0, 0xD0, 0, 0}}, true));

    const double rest = StereoBalance(render({}, true), 0.3, 1.4).largestRatio;
    const double wheel = StereoBalance(render({wheelUp}, true), 0.3, 1.4).largestRatio;
    EXPECT_GT(wheel, 2.0 * rest) << rest << " against " << wheel;

    const double soft = Brightness(render({}, false), 0.06, 0.5);
    const double hard = Brightness(render({pressed}, false), 0.06, 0.5);
    EXPECT_GT(hard, 1.1 * soft) << soft << " against " << hard;
}

TEST_F(InstrumentTest, ParametersAreDescribedForTheHost) {
    auto piano = Make();
    xj3host::PluginHost& host = piano->Host();
    EXPECT_EQ(host.ParameterCount(), 29);
    // Hosts show at most 7 characters of a value.
    struct Case {
        const char* name;
        float normalised;  // < 0: leave the default
        const char* display;
    } cases[] = {
        {"Model", -1.0f, "Tine"},        {"Model", 1.0f, "Reed"},       {"Polyphony", -1.0f, "32"},
        {"Polyphony", 1.0f, "64"},       {"Pitch Bend Range", -1.0f, "2 st"}, {"Volume", -1.0f, "0.0dB"},
        {"Tuning A4", -1.0f, "440Hz"},   {"Decay", -1.0f, "16.0s"},      {"Stereo Width", -1.0f, "50.0%"},
        {"Stereo Width", 0.0f, "0.0%"},  {"Tremolo", -1.0f, "Off"},      {"Tremolo", 1.0f, "On"},
        {"Tremolo Sync", -1.0f, "Free"}, {"Tremolo Sync", 1.0f, "1/8 D"},
        {"EQ Low", -1.0f, "0.0dB"},      {"EQ Mid Frequency", -1.0f, "1000Hz"}, {"Amp", -1.0f, "Off"},
        {"Effect", -1.0f, "Off"},        {"Effect", 1.0f, "LrgHall"},   {"Effect Sync", 1.0f, "1/64 T"},
        {"Effect Param 1", -1.0f, "0.0%"}, {"Effect Param 1", 0.0f, "-100.0%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int i = host.FindParameter(c.name);
        ASSERT_GE(i, 0);
        if (c.normalised >= 0.0f) host.SetParameter(i, c.normalised);
        EXPECT_EQ(host.ParameterDisplay(i), c.display);
    }
    for (const char* name : {"Tone", "Decay", "Release", "Bell", "Pick-up Position", "Pick-up Drive", "Stretch Tuning",
                             "Tremolo", "Tremolo Depth", "Tremolo Rate", "Tremolo Sync"})
        EXPECT_GE(host.FindParameter(name), 0) << name;
}

TEST_F(InstrumentTest, ToneControlsAndAmpDoWhatTheirNamesSay) {
    const auto render = [&](int key, std::initializer_list<std::pair<const char*, float>> settings) {
        auto piano = Make();
        for (const auto& [name, value] : settings) EXPECT_TRUE(piano->Set(name, value)) << name;
        return piano->Render(Note(key, 100, 0.05, 1.0), 1.2);
    };
    const auto fundamentalDb = [](const Signal& s, double hz) {
        const size_t first = s.Frame(0.2);
        return 20.0 * std::log10(xj3test::ToneMagnitude(s.samples, first, s.Frame(1.0) - first, hz, s.rate) + 1e-30);
    };
    // Flat bands pass the sound unchanged wherever the mid frequency sits.
    EXPECT_TRUE(render(57, {}) == render(57, {{"EQ Mid Frequency", 0.9f}}));

    const Signal bass = render(33, {}), top = render(108, {}), a3 = render(57, {});
    // Low and high shelves at the ends of the keyboard (fundamentals 55 Hz and 4186 Hz).
    EXPECT_GT(fundamentalDb(render(33, {{"EQ Low", 1.0f}}), 55.0) - fundamentalDb(bass, 55.0), 10.0);
    EXPECT_LT(fundamentalDb(render(33, {{"EQ Low", 0.0f}}), 55.0) - fundamentalDb(bass, 55.0), -10.0);
    EXPECT_GT(fundamentalDb(render(108, {{"EQ High", 1.0f}}), 4186.0) - fundamentalDb(top, 4186.0), 3.0);
    EXPECT_LT(fundamentalDb(render(108, {{"EQ High", 0.0f}}), 4186.0) - fundamentalDb(top, 4186.0), -3.0);
    // The mid band lifts the fundamental at 220 Hz when tuned to it, hardly at 5 kHz.
    EXPECT_GT(fundamentalDb(render(57, {{"EQ Mid", 1.0f}, {"EQ Mid Frequency", 0.0f}}), 220.0) -
                  fundamentalDb(a3, 220.0), 10.0);
    EXPECT_LT(fundamentalDb(render(57, {{"EQ Mid", 1.0f}, {"EQ Mid Frequency", 1.0f}}), 220.0) -
                  fundamentalDb(a3, 220.0), 2.0);
    // The amplifier changes the sound only when on, more with more drive.
    EXPECT_TRUE(render(57, {{"Amp Drive", 1.0f}}) == a3);
    const Signal amp = render(57, {{"Amp", 1.0f}}), driven = render(57, {{"Amp", 1.0f}, {"Amp Drive", 1.0f}});
    EXPECT_FALSE(amp == a3);
    EXPECT_FALSE(driven == amp);
    for (float v : driven.samples) ASSERT_TRUE(std::isfinite(v));
}

TEST_F(InstrumentTest, TheEffectSlotIsSilentUntilAnEffectIsChosen) {
    const auto render = [&](std::initializer_list<std::pair<const char*, float>> settings) {
        auto piano = Make();
        for (const auto& [name, value] : settings) EXPECT_TRUE(piano->Set(name, value)) << name;
        return piano->Render(Note(57, 100, 0.05, 0.15), 0.8);
    };
    const auto rms = [](const Signal& s, double from, double to) {
        double sum = 0.0;
        for (size_t i = s.Frame(from); i < s.Frame(to); ++i) sum += s.samples[i] * s.samples[i];
        return std::sqrt(sum / static_cast<double>(s.Frame(to) - s.Frame(from)));
    };
    const Signal dry = render({});
    // Off, the macros change nothing.
    EXPECT_TRUE(render({{"Effect Param 1", 1.0f}, {"Effect Sync", 0.5f}}) == dry);
    // The Digital Delay (choice 7 of 25) repeats the short note half a second later.
    const Signal delayed = render({{"Effect", 7.0f / 25.0f}});
    EXPECT_GT(rms(delayed, 0.6, 0.7), 4.0 * rms(dry, 0.6, 0.7));
    for (float v : delayed.samples) ASSERT_TRUE(std::isfinite(v));
}

// The normalised value that shows a choice text, or < 0 when none does.
float ChoiceShowing(xj3host::PluginHost& host, const char* parameter, const std::string& text) {
    const int i = host.FindParameter(parameter);
    if (i < 0) return -1.0f;
    const float before = host.GetParameter(i);
    float found = -1.0f;
    for (int k = 0; k <= 400 && found < 0.0f; ++k) {
        host.SetParameter(i, k / 400.0f);
        if (host.ParameterDisplay(i) == text) found = k / 400.0f;
    }
    host.SetParameter(i, before);
    return found;
}

// Both channels summed.
std::vector<double> Mono(const Signal& s) {
    std::vector<double> x(s.samples.size());
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(s.samples[i]) + s.right[i];
    return x;
}

// Seconds from a strike to its first echo: the lag (0.1 to 1.2 s) at which
// the first 30 ms of the strike, as the dry take has it, best match the take.
double EchoSeconds(const Signal& take, const Signal& dry, double strike) {
    const std::vector<double> x = Mono(take), t = Mono(dry);
    const size_t from = take.Frame(strike), length = take.Frame(0.03);
    double best = -1.0;
    size_t bestLag = 0;
    for (size_t lag = take.Frame(0.1); lag <= take.Frame(1.2) && from + lag + length <= x.size(); ++lag) {
        double c = 0.0;
        for (size_t i = 0; i < length; ++i) c += t[from + i] * x[from + lag + i];
        if (c > best) {
            best = c;
            bestLag = lag;
        }
    }
    return static_cast<double>(bestLag) / take.rate;
}

// Effect Sync names what a player hears: at 120 bpm a quarter note is 0.5 s.
TEST_F(InstrumentTest, EffectSyncDelaysEchoAfterTheNamedNoteLength) {
    const auto render = [&](const char* effect, const char* sync) {
        auto piano = Make();
        xj3host::PluginHost& host = piano->Host();
        host.TimeInfo().tempo = 120.0;
        EXPECT_TRUE(piano->Set("Release", 0.0f));
        if (effect) {
            const float e = ChoiceShowing(host, "Effect", effect), s = ChoiceShowing(host, "Effect Sync", sync);
            EXPECT_GE(e, 0.0f) << effect;
            EXPECT_GE(s, 0.0f) << sync;
            EXPECT_TRUE(piano->Set("Effect", e));
            EXPECT_TRUE(piano->Set("Effect Sync", s));
        }
        // The strike comes once the effect has measured the host's tempo.
        return piano->Render(Note(69, 110, 0.5, 0.55), 2.0);
    };
    const Signal dry = render(nullptr, nullptr);
    struct Case {
        const char* effect;
        const char* sync;
        double seconds;
    } cases[] = {
        {"Digital", "1/4", 0.5},   {"Tape", "1/4", 0.5},    {"PingPng", "1/4", 0.5},
        {"Digital", "1/8", 0.25},  {"Digital", "1/8 D", 0.375}, {"Digital", "1/4 T", 1.0 / 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.effect) + " at " + c.sync);
        EXPECT_NEAR(EchoSeconds(render(c.effect, c.sync), dry, 0.5), c.seconds, 0.001);
    }
}

// The period of a sweep, in seconds: the effect's spectrum against the dry
// take's (the level of each bin the dry take holds strongly, in dB), in
// windows 10 ms apart from 0.3 s on, repeats after this lag (0.1 to 1.5 s).
// A tremolo moves every bin alike; a wah's or a phaser's filter, a chorus's
// or a flanger's comb and a vibrato's pitch move the bins they pass.
double SweepSeconds(const Signal& wet, const Signal& dry) {
    constexpr size_t kLength = 2048;
    const auto spectrum = [](const std::vector<float>& x, size_t at) {
        std::vector<std::complex<double>> a(kLength);
        for (size_t i = 0; i < kLength; ++i)
            a[i] = x[at + i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / kLength));
        xj3test::Fft(a);
        a.resize(kLength / 2);
        return a;
    };
    const size_t hop = wet.Frame(0.01), first = wet.Frame(0.3);
    const std::vector<std::complex<double>> start = spectrum(dry.samples, first);
    double loudest = 0.0;
    for (const auto& z : start) loudest = std::max(loudest, std::norm(z));
    std::vector<size_t> bins;
    for (size_t k = 0; k < start.size(); ++k) {
        const double hz = static_cast<double>(k) * wet.rate / kLength;
        if (hz > 60.0 && hz < 10000.0 && std::norm(start[k]) > 1e-4 * loudest) bins.push_back(k);
    }
    // Per window and bin: the effect's gain in dB (a tenth of it) and its
    // phase as a point on the unit circle.
    std::vector<std::vector<double>> feature;
    for (size_t at = first; at + kLength <= wet.samples.size() && at + kLength <= dry.samples.size(); at += hop) {
        const auto w = spectrum(wet.samples, at), d = spectrum(dry.samples, at);
        std::vector<double> row;
        for (size_t k : bins) {
            const std::complex<double> ratio = (w[k] + 1e-12) / (d[k] + 1e-12);
            row.push_back(0.1 * std::clamp(20.0 * std::log10(std::abs(ratio)), -40.0, 20.0));
            row.push_back(std::cos(std::arg(ratio)));
            row.push_back(std::sin(std::arg(ratio)));
        }
        feature.push_back(row);
    }
    const size_t width = feature.empty() ? 0 : feature[0].size();
    for (size_t b = 0; b < width; ++b) {
        double mean = 0.0;
        for (const auto& row : feature) mean += row[b] / static_cast<double>(feature.size());
        for (auto& row : feature) row[b] -= mean;
    }
    // The mean product of the windows `lag` apart; the period is the first
    // peak, once that has turned negative, that comes near the best of the
    // rest (a sweep repeats as well after two periods as after one, and a
    // chorus's voices swept in opposite phase come close to it after half
    // of one).
    std::vector<double> r(std::min<size_t>(151, feature.size()), 0.0);
    for (size_t lag = 1; lag < r.size(); ++lag) {
        for (size_t i = 0; i + lag < feature.size(); ++i)
            for (size_t b = 0; b < width; ++b) r[lag] += feature[i][b] * feature[i + lag][b];
        r[lag] /= static_cast<double>(feature.size() - lag);
    }
    size_t from = 1;
    while (from < r.size() && r[from] > 0.0) ++from;
    from = std::max<size_t>(from, 10);
    if (from + 1 >= r.size()) return 0.0;
    const double best = *std::max_element(r.begin() + static_cast<std::ptrdiff_t>(from), r.end());
    size_t lag = from;
    while (lag + 1 < r.size() && !(r[lag] >= 0.85 * best && r[lag] >= r[lag + 1] && r[lag] >= r[lag - 1])) ++lag;
    return 0.01 * static_cast<double>(lag);
}

// The swept effects take the same note lengths: at 120 bpm the wah, the
// phaser, the choruses, the flangers, the vibrato and the slot's tremolos
// sweep once per half second at "1/4" and once a second at "1/2". (A
// chorus's voices, swept in opposite phase, repeat their sound nearly as
// well after half a sweep once it is slow: the choruses are held to "1/4".)
TEST_F(InstrumentTest, EffectSyncSweepsOncePerNamedNoteLength) {
    const auto render = [&](const char* effect, const char* sync) {
        auto piano = Make();
        xj3host::PluginHost& host = piano->Host();
        host.TimeInfo().tempo = 120.0;
        if (effect) {
            EXPECT_TRUE(piano->Set("Effect", ChoiceShowing(host, "Effect", effect))) << effect;
            EXPECT_TRUE(piano->Set("Effect Sync", ChoiceShowing(host, "Effect Sync", sync))) << sync;
        }
        // An octave held with the pedal: a steady, rich sound to sweep.
        std::vector<Event> events = Note(45, 100, 0.05, 4.0);
        for (const Event& e : Note(57, 100, 0.05, 4.0)) events.push_back(e);
        events.push_back({0.0, 0xB0, 64, 127});
        return piano->Render(events, 4.0);
    };
    const Signal dry = render(nullptr, nullptr);
    struct Case {
        const char* effect;
        const char* sync;
        double seconds;
    } cases[] = {
        {"WahWah", "1/4", 0.5},  {"WahWah", "1/2", 1.0},  {"Phaser", "1/4", 0.5},  {"Chorus", "1/4", 0.5},
        {"Chor St", "1/4", 0.5}, {"Flanger", "1/4", 0.5}, {"Flanger", "1/2", 1.0},
        {"Flan St", "1/4", 0.5}, {"Vibrato", "1/4", 0.5}, {"Vibrato", "1/2", 1.0}, {"Trem M", "1/4", 0.5},
        {"Trem M", "1/2", 1.0},  {"Trem S", "1/4", 0.5},  {"Trem S", "1/2", 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.effect) + " at " + c.sync);
        EXPECT_NEAR(SweepSeconds(render(c.effect, c.sync), dry), c.seconds, 0.02);
    }
}

TEST_F(InstrumentTest, SavedStateGivesANewInstanceTheSameSound) {
    std::vector<Event> phrase = Note(57, 90, 0.0, 0.6);
    for (const Event& e : Note(64, 60, 0.2, 0.9)) phrase.push_back(e);

    auto first = Make();
    const std::initializer_list<std::pair<const char*, float>> settings = {
        {"Model", 1.0f},          {"Tone", 0.8f},        {"Decay", 0.3f},   {"Volume", 0.7f},
        {"Pick-up Drive", 0.75f}, {"Tuning A4", 0.6f},   {"Tremolo", 1.0f}, {"Tremolo Depth", 0.8f},
        {"Tremolo Rate", 0.4f}};
    for (const auto& [name, value] : settings)
        ASSERT_TRUE(first->Set(name, value)) << name;
    std::vector<char> state = first->Host().GetChunk();
    ASSERT_FALSE(state.empty());
    const Signal original = first->Render(phrase, 1.5);

    auto second = Make();
    ASSERT_TRUE(second->Host().SetChunk(state));
    for (int i = 0; i < first->Host().ParameterCount(); ++i)
        EXPECT_NEAR(second->Host().GetParameter(i), first->Host().GetParameter(i), 1e-6)
            << first->Host().ParameterName(i);
    const Signal restored = second->Render(phrase, 1.5);
    ASSERT_EQ(restored.samples.size(), original.samples.size());
    size_t differing = 0;
    for (size_t i = 0; i < original.samples.size(); ++i) differing += restored.samples[i] != original.samples[i];
    EXPECT_EQ(differing, 0u);
    EXPECT_TRUE(restored.right == original.right);
    EXPECT_GT(RmsDb(original, 0.0, 1.0), -50.0);

    // A state saved before the tremolo existed has no lines for it: it loads,
    // and the tremolo takes its defaults (off).
    std::string text(state.begin(), state.end());
    for (const char* key : {"\ntremolo ", "\ntremolo_depth ", "\ntremolo_rate ", "\ntremolo_sync "}) {
        const std::string::size_type at = text.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        text.erase(at, text.find('\n', at + 1) - at);
    }
    auto third = Make();
    ASSERT_TRUE(third->Host().SetChunk(std::vector<char>(text.begin(), text.end())));
    EXPECT_NEAR(third->Host().GetParameter(third->Host().FindParameter("Model")), 1.0f, 1e-6);
    EXPECT_EQ(third->Host().ParameterDisplay(third->Host().FindParameter("Tremolo")), "Off");
}

// The first line in which two texts differ, as "line N: <a> | <b>"; empty
// when they are the same.
std::string FirstDifferentLine(const std::string& a, const std::string& b) {
    std::istringstream x(a), y(b);
    std::string p, q;
    for (int n = 1;; ++n) {
        const bool more = static_cast<bool>(std::getline(x, p)), others = static_cast<bool>(std::getline(y, q));
        if (!more && !others) return "";
        if (more != others || p != q) return "line " + std::to_string(n) + ": " + p + " | " + q;
    }
}

// A state saved, loaded into another instance and saved there again is the
// same text, whichever host parameter moved: a host that compares states to
// mark its project as changed sees no change after merely reopening it. The
// state is saved once blocks have played since the knob moved (the graph
// runs with the new value) and at once, before any block (the host's
// parameter has it, the graph not yet); the reopened instance is one that
// has played at another tempo, as a host may run it before it loads.
TEST_F(InstrumentTest, AStateLoadedAndSavedAgainIsTheSameText) {
    auto piano = Make();
    auto reopened = Make();
    reopened->Host().TimeInfo().tempo = 97.0;
    reopened->Render({}, 0.05);
    xj3host::PluginHost& host = piano->Host();
    ASSERT_EQ(host.ParameterCount(), 29);
    for (int i = 0; i < host.ParameterCount(); ++i) {
        const float was = host.GetParameter(i);
        for (const bool played : {true, false}) {
            SCOPED_TRACE(host.ParameterName(i) + (played ? ", saved after a block" : ", saved at once"));
            host.SetParameter(i, was < 0.5f ? 0.9f : 0.1f);
            if (played) piano->Render({}, 0.05);
            const std::vector<char> saved = host.GetChunk();
            ASSERT_TRUE(reopened->Host().SetChunk(saved));
            const std::vector<char> again = reopened->Host().GetChunk();
            EXPECT_EQ(FirstDifferentLine(std::string(saved.begin(), saved.end()), std::string(again.begin(), again.end())),
                      "");
            host.SetParameter(i, was);
            piano->Render({}, 0.05);
        }
    }
}

// A controller learned for a knob (the editor's MIDI Learn) is kept in the
// state: loaded into an instance, CC 1 moves Tone along its whole travel on
// the audio thread; saved again, it is still there; an old state without
// links loads and leaves Tone to the host alone.
TEST_F(InstrumentTest, AStateWithAMidiLinkMakesItsControllerMoveTheKnob) {
    auto piano = Make();
    const std::vector<char> old = piano->Host().GetChunk();
    std::string text(old.begin(), old.end());
    ASSERT_EQ(text.rfind("velmora_xj3_state 1\n", 0), 0u);
    ASSERT_EQ(text.find("midi_link"), std::string::npos);
    text.replace(0, 19, "velmora_xj3_state 2");
    text.insert(text.find("\ngraph "), "\nmidi_link tone 1");
    ASSERT_TRUE(piano->Host().SetChunk(std::vector<char>(text.begin(), text.end())));

    const int tone = piano->Host().FindParameter("Tone");
    auto moveWheel = [](Instrument& i, int value) {
        i.Render({{0.0, 0xB2, 1, static_cast<uint8_t>(value)}}, 0.05);  // on channel 3: any channel
    };
    moveWheel(*piano, 127);
    EXPECT_EQ(piano->Host().GetParameter(tone), 1.0f);
    EXPECT_EQ(piano->Host().ParameterDisplay(tone), "100.0%");
    moveWheel(*piano, 0);
    EXPECT_EQ(piano->Host().GetParameter(tone), 0.0f);
    EXPECT_EQ(piano->Host().AutomationReports(), 0);  // the controller is not the host's automation

    const std::vector<char> saved = piano->Host().GetChunk();
    EXPECT_NE(std::string(saved.begin(), saved.end()).find("\nmidi_link tone 1\ngraph "), std::string::npos);
    auto second = Make();
    ASSERT_TRUE(second->Host().SetChunk(saved));
    moveWheel(*second, 127);
    EXPECT_EQ(second->Host().GetParameter(tone), 1.0f);

    ASSERT_TRUE(second->Host().SetChunk(old));
    EXPECT_EQ(second->Host().GetParameter(tone), 0.5f);
    moveWheel(*second, 0);
    EXPECT_EQ(second->Host().GetParameter(tone), 0.5f);
    EXPECT_EQ(second->Host().GetChunk(), old);
}

// A low note and, overlapping it, a high one: both ends of the keyboard's
// placement in one short phrase.
std::vector<Event> LowAndHigh(int low, int low_velocity, int high, int high_velocity) {
    std::vector<Event> p = Note(low, low_velocity, 0.0, 0.5);
    for (const Event& e : Note(high, high_velocity, 0.1, 0.6)) p.push_back(e);
    return p;
}

// A saved state whose graph part `edit` changed, its length mended: how a
// project an older graph saved is made from one saved now.
template <class Edit>
std::vector<char> WithGraphEdited(const std::vector<char>& state, Edit edit) {
    const std::string text(state.begin(), state.end());
    const std::string::size_type graph = text.find("\ngraph ");
    const std::string::size_type length_end = graph == std::string::npos ? graph : text.find('\n', graph + 1);
    if (length_end == std::string::npos) {
        ADD_FAILURE() << "no graph part";
        return state;
    }
    const size_t length = std::stoul(text.substr(graph + 7, length_end - graph - 7));
    std::string body = text.substr(length_end + 1, length);
    edit(body);
    const std::string edited =
        text.substr(0, graph + 7) + std::to_string(body.size()) + "\n" + body + text.substr(length_end + 1 + length);
    return std::vector<char>(edited.begin(), edited.end());
}

// Projects saved while every voice had its own spread mixer and stereo amp
// and two mixer trees summed them hold blocks for modules the graph no
// longer has: those are passed over, and the width comes back through its
// host parameter.
TEST_F(InstrumentTest, AStateWithThePerVoicePlacementBlocksLoadsWithItsWidth) {
    const std::vector<Event> phrase = LowAndHigh(36, 100, 96, 80);
    auto first = Make();
    ASSERT_TRUE(first->Set("Stereo Width", 0.9f));
    const std::vector<char> state = first->Host().GetChunk();
    const Signal original = first->Render(phrase, 0.8);

    const std::string blocks =
        "  mixer_with_gain_2 spread version 1\n  {\n     Gain1 0.125\n     Gain2 1\n  }\n"
        "  dunmere_stereo_amp place version 1\n  {\n     gain 1\n     pan -0.046875\n  }\n"
        "  mixer_with_gain_4 sum_left_1_1 version 1\n  {\n     Gain1 1\n     Gain1_auto_modulator 0\n"
        "     Gain2 1\n     Gain2_auto_modulator 0\n     Gain3 1\n     Gain3_auto_modulator 0\n"
        "     Gain4 1\n     Gain4_auto_modulator 0\n  }\n";
    const std::vector<char> old_state = WithGraphEdited(state, [&](std::string& body) {
        const std::string::size_type open = body.find("{\n");
        ASSERT_NE(open, std::string::npos);
        body.insert(open + 2, blocks);
    });

    auto second = Make();
    ASSERT_TRUE(second->Host().SetChunk(old_state));
    const int width = second->Host().FindParameter("Stereo Width");
    EXPECT_NEAR(second->Host().GetParameter(width), 0.9f, 1e-6);
    const Signal restored = second->Render(phrase, 0.8);
    EXPECT_FALSE(second->LastRenderWasMono());
    EXPECT_TRUE(restored.samples == original.samples);
    EXPECT_TRUE(restored.right == original.right);
}

// The graph part as it was saved before the voice bank: the bank's block
// split into the tine and reed records' blocks (one for all voices) and the
// voice mix's block.
void AsVoiceRecordsAndMix(std::string& body) {
    const std::string head = "  electric_piano_xj3_voice_bank voices version 1\n  {\n";
    const std::string::size_type at = body.find(head);
    ASSERT_NE(at, std::string::npos);
    const std::string::size_type end = body.find("  }\n", at);
    ASSERT_NE(end, std::string::npos);
    std::istringstream lines(body.substr(at + head.size(), end - at - head.size()));
    std::string tine, reed, mix, line;
    while (std::getline(lines, line)) {
        if (line.rfind("     tine.", 0) == 0)
            tine += "     " + line.substr(10) + "\n";
        else if (line.rfind("     reed.", 0) == 0)
            reed += "     " + line.substr(10) + "\n";
        else
            mix += line + "\n";
    }
    ASSERT_FALSE(tine.empty());
    ASSERT_FALSE(reed.empty());
    body.replace(at, end + 4 - at,
                 "  electric_piano tine version 1\n  {\n" + tine + "  }\n  electric_piano reed version 1\n  {\n" + reed +
                     "  }\n  electric_piano_xj3_voice_mix voice_mix version 1\n  {\n" + mix + "  }\n");
}

// Projects saved while the tine and reed voices were records of their own
// that the voice mix ran hold blocks for modules the graph no longer has:
// they load without a word and sound the same.
TEST_F(InstrumentTest, AStateWithTheVoiceRecordsAndTheMixLoadsAndSoundsTheSame) {
    const std::vector<Event> phrase = LowAndHigh(40, 100, 79, 70);
    for (const float model : {0.0f, 1.0f}) {
        SCOPED_TRACE(model);
        auto first = Make();
        ASSERT_TRUE(first->Set("Model", model));
        ASSERT_TRUE(first->Set("Tone", 0.8f));
        ASSERT_TRUE(first->Set("Decay", 0.3f));
        const std::vector<char> state = first->Host().GetChunk();
        const Signal original = first->Render(phrase, 0.8);
        const std::vector<char> old_state = WithGraphEdited(state, AsVoiceRecordsAndMix);

        auto second = Make();
        testing::internal::CaptureStderr();
        const bool loaded = second->Host().SetChunk(old_state);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(loaded);
        const Signal restored = second->Render(phrase, 0.8);
        EXPECT_GT(RmsDb(original, 0.0, 0.5), -50.0);
        EXPECT_TRUE(restored.samples == original.samples);
        EXPECT_TRUE(restored.right == original.right);
    }
}

// A project the build before the voice bank saved, the file as that build
// wrote it: Model Reed, Tone and Decay moved, and two voicing values that
// only its voice records' and voice mix's blocks held moved as a script of
// the user's own could move them (the reed's level in the mix from 2.5 to
// 1.25, the tine's noise level from 0.7 to 0.2). It loads without a word and
// keeps every host parameter; the records' and the mix's blocks are dropped,
// and the moved values with them: the voices play the shipped voicing, as
// an instance given the same host parameters does, and a save holds the
// bank's block in their place.
TEST_F(InstrumentTest, AStateSavedBeforeTheVoiceBankKeepsItsParametersAndDropsTheVoiceBlocks) {
    std::ifstream file(std::string(XJ3_SOURCE_DIR) + "/tests/integration/fixtures/state_before_the_voice_bank.txt",
                       std::ios::binary);
    const std::string old((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // What the file holds.
    for (const char* held : {"\nmodel 1\n", "  electric_piano tine version 1\n", "  electric_piano reed version 1\n",
                             "  electric_piano_xj3_voice_mix voice_mix version 1\n", "     reed_level 1.25\n",
                             "     fork_noise_amp_param 0.2\n"})
        ASSERT_NE(old.find(held), std::string::npos) << held;
    const std::string parameters = old.substr(0, old.find("\ngraph "));

    auto loaded = Make();
    testing::internal::CaptureStderr();
    const bool taken = loaded->Host().SetChunk(std::vector<char>(old.begin(), old.end()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(taken);
    const std::vector<char> chunk = loaded->Host().GetChunk();
    const std::string saved(chunk.begin(), chunk.end());
    EXPECT_EQ(saved.substr(0, saved.find("\ngraph ")), parameters);
    for (const char* dropped : {" tine version", " reed version", " voice_mix version", "reed_level 1.25\n",
                                "fork_noise_amp_param 0.2\n"})
        EXPECT_EQ(saved.find(dropped), std::string::npos) << dropped;
    const std::string::size_type bank = saved.find("  electric_piano_xj3_voice_bank voices version 1\n");
    ASSERT_NE(bank, std::string::npos);
    EXPECT_NE(saved.find("     reed_level 2.5\n", bank), std::string::npos);

    // The same host parameters on a new instance, as a preset gives them.
    auto given = Make();
    const std::string preset = parameters + "\ngraph 0\n";
    ASSERT_TRUE(given->Host().SetChunk(std::vector<char>(preset.begin(), preset.end())));
    const std::vector<Event> phrase = LowAndHigh(40, 100, 79, 70);
    const Signal heard = loaded->Render(phrase, 0.8), shipped = given->Render(phrase, 0.8);
    EXPECT_GT(RmsDb(heard, 0.0, 0.5), -50.0);
    EXPECT_TRUE(heard == shipped);
}

// Projects saved while every voice had its own two-input mixer of its tine
// and reed, and an analyzer followed those mixes, hold blocks for modules
// the graph no longer has and a voice mix block without the models' levels:
// they load and sound the same, the reed model lifted as before.
TEST_F(InstrumentTest, AStateWithThePerVoiceMixerBlocksLoadsAndSoundsTheSame) {
    const std::vector<Event> phrase = LowAndHigh(40, 100, 79, 70);
    auto first = Make();
    ASSERT_TRUE(first->Set("Model", 1.0f));
    const std::vector<char> state = first->Host().GetChunk();
    const Signal original = first->Render(phrase, 0.8);

    const std::vector<char> old_state = WithGraphEdited(state, [](std::string& body) {
        AsVoiceRecordsAndMix(body);
        for (const char* line : {"     tine_level 1\n", "     reed_level 2.5\n"}) {
            const std::string::size_type at = body.find(line);
            ASSERT_NE(at, std::string::npos) << line;
            body.erase(at, std::strlen(line));
        }
        const std::string::size_type mix = body.find("  electric_piano_xj3_voice_mix voice_mix");
        ASSERT_NE(mix, std::string::npos);
        body.insert(mix, "  mixer_with_gain_2 voice version 1\n  {\n     Gain1 1\n     Gain2 2.5\n  }\n");
        const std::string::size_type end = body.rfind('}');
        ASSERT_NE(end, std::string::npos);
        body.insert(end, "  cpu_time_saver_analyzer PolyTimeSaverAnalyzer version 1\n  {\n  }\n");
    });

    auto second = Make();
    testing::internal::CaptureStderr();
    const bool loaded = second->Host().SetChunk(old_state);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(loaded);
    EXPECT_NEAR(second->Host().GetParameter(second->Host().FindParameter("Model")), 1.0f, 1e-6);
    const Signal restored = second->Render(phrase, 0.8);
    EXPECT_GT(RmsDb(original, 0.0, 0.5), -50.0);
    EXPECT_TRUE(restored.samples == original.samples);
    EXPECT_TRUE(restored.right == original.right);
}

// Projects saved while the amplifiers, their cabinets and the effect slot
// kept their switch fades (and the slot its DC blocker) as parameters hold
// those lines in their blocks. They load without a word, the lines are
// passed over (the graph gives the fades), switching the amplifier or the
// effect under a held chord still does not click, and the project saves
// without the lines.
TEST_F(InstrumentTest, AStateWithSwitchFadeLinesLoadsWithTheFadesOn) {
    const std::vector<char> state = Make()->Host().GetChunk();
    const std::vector<char> old_state = WithGraphEdited(state, [](std::string& body) {
        const std::pair<const char*, const char*> blocks[] = {
            {"  guitar_amplifier_zr3 amp_left ", "     SwitchFade 0.02\n"},
            {"  guitar_amplifier_zr3 amp_right ", "     SwitchFade 0.02\n"},
            {"  guitar_cabinet_2 cab_left ", "     SwitchFade 0.02\n"},
            {"  guitar_cabinet_2 cab_right ", "     SwitchFade 0.02\n"},
            {"  multi_effect multi_effect ", "     SwitchFade 0.01\n     DcBlock 5\n"},
        };
        for (const auto& [head, lines] : blocks) {
            const std::string::size_type at = body.find(head);
            ASSERT_NE(at, std::string::npos) << head;
            const std::string::size_type end = body.find("  }\n", at);
            ASSERT_NE(end, std::string::npos) << head;
            body.insert(end, lines);
        }
    });
    struct Change {
        const char* name;
        float from, to;
    };
    for (const Change& c : {Change{"Amp", 0.0f, 1.0f}, Change{"Amp", 1.0f, 0.0f}, Change{"Effect", 0.0f, 7.0f / 25.0f},
                            Change{"Effect", 1.0f / 25.0f, 7.0f / 25.0f}}) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.from) + " to " + std::to_string(c.to));
        auto piano = Make();
        testing::internal::CaptureStderr();
        const bool loaded = piano->Host().SetChunk(old_state);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(loaded);
        ASSERT_TRUE(piano->Set(c.name, c.from));
        std::vector<Event> chord;
        for (int key : {48, 55, 60, 64, 67}) chord.push_back({0.02, 0x90, static_cast<uint8_t>(key), 100});
        Signal take = piano->Render(chord, 1.0);
        ASSERT_TRUE(piano->Set(c.name, c.to));
        const Signal after = piano->Render({}, 0.5);
        const size_t at = take.samples.size();
        take.samples.insert(take.samples.end(), after.samples.begin(), after.samples.end());
        take.right.insert(take.right.end(), after.right.begin(), after.right.end());
        EXPECT_LE(xj3test::clicks::ChangeSpikeDb(take.samples, take.right, at, take.rate), 6.0);
        const std::vector<char> saved = piano->Host().GetChunk();
        const std::string text(saved.begin(), saved.end());
        EXPECT_EQ(text.find("SwitchFade"), std::string::npos);
        EXPECT_EQ(text.find("DcBlock"), std::string::npos);
    }
}

TEST_F(InstrumentTest, BadOrForeignStateIsRefusedAndTheOldStateStays) {
    auto piano = Make();
    ASSERT_TRUE(piano->Set("Model", 1.0f));
    ASSERT_TRUE(piano->Set("Release", 0.25f));
    const std::vector<char> chunk = piano->Host().GetChunk();
    const std::string good(chunk.begin(), chunk.end());
    const std::string::size_type graph = good.find("\ngraph ");
    ASSERT_NE(graph, std::string::npos);
    // The parameter part; the graph part is the engine's own text.
    auto parameters = [&] {
        const std::vector<char> now = piano->Host().GetChunk();
        const std::string text(now.begin(), now.end());
        return text.substr(0, text.find("\ngraph "));
    };
    const std::string before = parameters();

    auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const std::string texts[] = {
        "this is not a state",
        replace("velmora_xj3_state 1", "velmora_xj3_state 99"),
        replace("velmora_xj3_state 1", "other_synth_state 1"),
        replace("\nmodel 1", "\nmodel 7"),
        replace("\nmodel 1", "\nmodel nan"),
        replace("\nmodel 1", "\nloudness 1"),
        good.substr(0, graph),              // no graph part
        good.substr(0, good.size() - 1),    // graph part cut short
        replace("\nmodel 1", std::string("\nmodel 1\0", 9)),
        replace("main_synth", "other_synt"),        // another graph, same length
        good.substr(0, good.size() - 2) + "x\n",     // graph part damaged
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        piano->Host().SetChunk(std::vector<char>(text.begin(), text.end()));
        EXPECT_EQ(parameters(), before);
    }
    // What the messages quote of a state is bounded: a 100 kB parameter name
    // is not printed whole.
    const std::string huge = replace("\nmodel 1", "\n" + std::string(100000, 'q') + " 1");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(piano->Host().SetChunk(std::vector<char>(huge.begin(), huge.end())));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("unknown parameter"), std::string::npos) << said.substr(0, 200);
    EXPECT_LT(said.size(), 1000u);
    EXPECT_EQ(parameters(), before);
}

// All notes off (123) and all sound off (120) stop every key struck before
// them, in the same block or earlier ones, under the pedal too; a chord left
// alone still rings.
TEST_F(InstrumentTest, AllNotesOffAndAllSoundOffStopTheKeysStruckBeforeThem) {
    const double blockSeconds = xj3test::kPlayerBlock / 44100.0;
    std::vector<Event> chord = {{0.0, 0xB0, 64, 127}};
    for (int k = 0; k < 16; ++k) chord.push_back({0.001, 0x90, static_cast<uint8_t>(48 + 2 * k), 100});
    auto ringing = Make();
    const double alone = RmsDb(ringing->Render(chord, 2.0), 1.5, 2.0);
    EXPECT_GT(alone, -40.0);
    for (uint8_t controller : {123, 120}) {
        for (double at : {blockSeconds * 0.6, 0.3}) {
            SCOPED_TRACE(testing::Message() << "controller " << int(controller) << " at " << at << " s");
            std::vector<Event> events = chord;
            events.push_back({at, 0xB0, controller, 0});
            auto piano = Make();
            const double after = RmsDb(piano->Render(events, 2.0), 1.5, 2.0);
            EXPECT_LT(after, alone - 40.0);
        }
    }
}

// Many short notes in one block: with more notes than voices, stolen voices
// wait for the old note to fade, and a note released in that wait still
// sounds once it is over, as long as it was held.
TEST_F(InstrumentTest, ManyShortNotesInOneBlockSound) {
    for (int count : {32, 64, 100}) {
        SCOPED_TRACE(count);
        std::vector<Event> events;
        for (int k = 0; k < count; ++k)
            for (const Event& e : Note(20 + k % 88, 100, 0.0, 390 / 44100.0)) events.push_back(e);
        auto piano = Make();
        const Signal played = piano->Render(events, 0.3);
        EXPECT_GT(RmsDb(played, 0.01, 0.2), -40.0);
    }
}

// Every byte of a saved state damaged in turn (bit-inverted, one at a time,
// every XJ3_DAMAGE_STRIDE-th byte; 1 for all of them): the instrument either
// refuses the state and keeps its previous one, or takes it and still
// sounds. A damaged value, key or block of the graph part is refused.
TEST_F(InstrumentTest, DamagedStatesAreRefusedOrStillSound) {
    auto piano = Make();
    ASSERT_TRUE(piano->Set("Model", 1.0f));
    const std::vector<Event> note = Note(60, 100, 0.0, 0.25);
    auto sounds = [&] { return RmsDb(piano->Render(note, 0.25), 0.0, 0.25) > -60.0; };
    // The graph's part of the state is read afresh in the safe section a load
    // ends with: one round trip, and the saved state stays as it is.
    ASSERT_TRUE(sounds());
    ASSERT_TRUE(piano->Host().SetChunk(piano->Host().GetChunk()));
    const std::vector<char> good = piano->Host().GetChunk();
    ASSERT_FALSE(good.empty());
    size_t stride = 89;
    if (const char* s = std::getenv("XJ3_DAMAGE_STRIDE")) stride = std::max(1, std::atoi(s));
    const std::string graphKey = "\ngraph ";
    const size_t graphStart = std::string(good.begin(), good.end()).find(graphKey);
    ASSERT_NE(graphStart, std::string::npos);
    int accepted = 0, refused = 0, mute = 0, graphAccepted = 0;
    for (size_t i = 0; i < good.size(); i += stride) {
        std::vector<char> bad = good;
        bad[i] = static_cast<char>(bad[i] ^ 0xFF);
        testing::internal::CaptureStderr();
        const bool took = piano->Host().SetChunk(bad);
        const std::string said = testing::internal::GetCapturedStderr();
        if (took) {
            ++accepted;
            if (i > graphStart) ++graphAccepted;
            if (!sounds()) {
                ++mute;
                ADD_FAILURE() << "mute after damage at byte " << i;
            }
            ASSERT_TRUE(piano->Host().SetChunk(good));
        } else {
            ++refused;
            EXPECT_FALSE(said.empty()) << "refused without a word, byte " << i;
            EXPECT_LT(said.size(), 4096u) << "byte " << i;
            EXPECT_EQ(piano->Host().GetChunk(), good) << "byte " << i;
        }
    }
    std::printf("damaged states (%zu bytes, every %zu-th byte): %d accepted (%d in the graph part), %d refused, %d "
                "mute\n",
                good.size(), stride, accepted, graphAccepted, refused, mute);
    EXPECT_EQ(graphAccepted, 0);
}

// ---- the render host with the instrument --------------------------------------------------

using xj3test::CommandResult;
using xj3test::Quote;
using xj3test::RunCommand;


class InstrumentRenderTest : public InstrumentTest {
protected:
    void SetUp() override {
        InstrumentTest::SetUp();
        if (IsSkipped()) return;
        if (std::string(XJ3_RENDER).empty()) GTEST_SKIP() << "the render host xj3-render is not part of this build";
        dir_ = fs::temp_directory_path() / ("xj3_instrument_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    CommandResult Render(const std::string& options, const std::string& wav) {
        return RunCommand(Quote(XJ3_RENDER) + " " + options + " " + Quote(XJ3_VST) + " " +
                   Quote(std::string(XJ3_SOURCE_DIR) + "/tools/demo/demo.mid") + " " + Quote(wav));
    }
    fs::path dir_;
};

TEST_F(InstrumentRenderTest, TheDemoRendersFiniteAndBelowFullScale) {
    const std::string wav = (dir_ / "demo.wav").string();
    const CommandResult r = Render("", wav);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("NON-FINITE"), std::string::npos) << r.output;
    double peak = 0.0, rms = 0.0;
    const auto at = r.output.find("peak ");
    ASSERT_NE(at, std::string::npos) << r.output;
    ASSERT_EQ(std::sscanf(r.output.c_str() + at, "peak %lf dBFS, RMS %lf dBFS", &peak, &rms), 2) << r.output;
    EXPECT_LT(peak, 0.0);
    EXPECT_GT(peak, -30.0);
    EXPECT_GT(rms, -50.0);
    EXPECT_TRUE(fs::exists(wav));
}

// The engine's fast paths are shortcuts only: the demo rendered with them
// switched off (every record and the voice mix on its general route) has
// the same bytes, at the default block and at small host blocks (64 and
// 32, where the kernels serve blocks rendered ahead).
TEST_F(InstrumentRenderTest, TheDemoRendersTheSameBytesWithTheFastPathsOff) {
    auto bytes = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const char* block : {"512", "64", "32"}) {
        SCOPED_TRACE(block);
        const fs::path fast = dir_ / "fast.wav", general = dir_ / "general.wav";
        const CommandResult a = Render(std::string("--block ") + block, fast.string());
        ASSERT_EQ(a.status, 0) << a.output;
        const CommandResult b = RunCommand("XJ3_GENERAL_ROUTE=1 " + Quote(XJ3_RENDER) + " --block " + block + " " +
                                         Quote(XJ3_VST) + " " +
                                         Quote(std::string(XJ3_SOURCE_DIR) + "/tools/demo/demo.mid") + " " +
                                         Quote(general.string()));
        ASSERT_EQ(b.status, 0) << b.output;
        const std::string x = bytes(fast), y = bytes(general);
        ASSERT_GT(x.size(), 100000u);
        EXPECT_TRUE(x == y) << "the general route changed the demo's bytes";
    }
}

TEST_F(InstrumentRenderTest, StateFilesRoundTripAndForeignOnesAreReported) {
    const std::string state = (dir_ / "state.bin").string();
    const CommandResult saved = Render("--tail 0.2 --param Model=1 --param Volume=norm:0.6 --save-state " + Quote(state),
                                       (dir_ / "a.wav").string());
    ASSERT_EQ(saved.status, 0) << saved.output;
    const std::string again = (dir_ / "again.bin").string();
    const CommandResult loaded = Render("--tail 0.2 --load-state " + Quote(state) + " --save-state " + Quote(again),
                                        (dir_ / "b.wav").string());
    ASSERT_EQ(loaded.status, 0) << loaded.output;
    auto bytes = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(bytes(dir_ / "a.wav") == bytes(dir_ / "b.wav")) << "the two renders differ";
    EXPECT_EQ(FirstDifferentLine(bytes(state), bytes(again)), "");

    const std::string foreign = (dir_ / "foreign.bin").string();
    { std::ofstream(foreign) << "some other synth's chunk"; }
    const CommandResult refused = Render("--tail 0.2 --load-state " + Quote(foreign), (dir_ / "c.wav").string());
    EXPECT_NE(refused.output.find("state refused, not a Velmora XJ-3 state text"), std::string::npos)
        << refused.output;
}

}  // namespace

