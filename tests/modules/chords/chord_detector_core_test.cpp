#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/chords/dsp/chord_detector_core.h"

namespace chords_test {

namespace {

using namespace qvn::chords;

const ChordTables& Tables() {
    static const ChordTables tables = [] {
        ChordTables t;
        t.Build();
        return t;
    }();
    return tables;
}

struct Rig {
    ChordDetectorCore core;
    MidiEventList out;
    Rig(bool keyboard, int32_t mode = kMovableRoot) {
        core.SetTables(&Tables());
        core.Reset();
        core.settings.keyboardVoicing = keyboard;
        core.settings.chordMode = mode;
    }
    // Runs `frames` frames from 0 with the keys going down at frame 0.
    void Hold(std::initializer_list<int32_t> notes, int32_t frames = 2048) {
        for (int32_t n : notes) core.KeyDown(n, 100);
        core.Advance(0, frames, out);
        core.EndBlock(frames, out);
    }
    std::vector<MidiEvent> NoteOns() {
        std::vector<MidiEvent> ons;
        for (uint64_t i = 0; i < out.Count(); ++i)
            if ((out.Get(i).status & 0xF0) == 0x90) ons.push_back(out.Get(i));
        return ons;
    }
};

TEST(ChordDetectorTest, DetectionWaitsTheStrikeDelay) {
    Rig keyboard(true);
    EXPECT_EQ(keyboard.core.StrikeDelay(), 1102);
    keyboard.Hold({60});
    auto ons = keyboard.NoteOns();
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].frame_offset, 1102u);
    EXPECT_EQ(ons[0].data1, 60);

    Rig guitar(false);
    EXPECT_EQ(guitar.core.StrikeDelay(), 1);
    guitar.Hold({60, 64, 67});
    ons = guitar.NoteOns();
    ASSERT_FALSE(ons.empty());
    for (const MidiEvent& e : ons) EXPECT_EQ(e.frame_offset, 1u);
}

TEST(ChordDetectorTest, NotesBelowTheLowEStringAreIgnored) {
    Rig rig(false);
    rig.Hold({30});
    EXPECT_EQ(rig.out.Count(), 0u);
    EXPECT_EQ(rig.core.HeldCount(), 0);
}

TEST(ChordDetectorTest, BareFifthIsAPowerVoicing) {
    Rig rig(false);
    rig.Hold({45, 52});
    EXPECT_EQ(rig.core.StringNote(5), 45);  // string 6, fret 5
    EXPECT_EQ(rig.core.StringNote(4), 52);  // string 5, fret 7
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(rig.core.StringNote(i), -1) << i;
    // Each note goes out on its string's channel, the strings' notes ahead of the strike.
    const auto ons = rig.NoteOns();
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_EQ(ons[0].status, 0x94);
    EXPECT_EQ(ons[1].status, 0x95);
    EXPECT_EQ(rig.core.display.lowestFret, 5);
}

TEST(ChordDetectorTest, MajorTriadIsNamedAndVoicedFromTheTables) {
    Rig rig(false);
    rig.Hold({60, 64, 67});
    EXPECT_STREQ(rig.core.display.name.data(), "C");
    EXPECT_EQ(rig.core.display.intInfo, 72);
    EXPECT_EQ(rig.core.display.matchingInfo, 0);
    int32_t sounding = 0;
    for (int32_t i = 0; i < 6; ++i) {
        const int32_t n = rig.core.StringNote(i);
        if (n < 0) continue;
        ++sounding;
        EXPECT_TRUE(n % 12 == 0 || n % 12 == 4 || n % 12 == 7) << n;
    }
    EXPECT_GE(sounding, 3);

    // Releasing every key silences every string with its own note.
    rig.out.Clear();
    rig.core.ReleaseAllKeys(0, rig.out);
    rig.core.Advance(0, 64, rig.out);
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(rig.core.StringNote(i), -1);
    EXPECT_STREQ(rig.core.display.name.data(), "");
}

// Drives the core as a module does: blocks of events at frame offsets, with
// every output event kept at its frame from the start.
struct Player {
    struct Key {
        int32_t frame;
        int32_t note;
        int32_t velocity;  // 0: key up; -1 / -2: pedal down / up
    };
    struct Heard {
        int64_t frame;
        int status, data1, data2;
        bool operator==(const Heard&) const = default;
    };
    ChordDetectorCore core;
    MidiEventList out;
    std::vector<Heard> heard;
    int64_t now = 0;

    explicit Player(bool keyboard, float detection_time = 0.025f, bool auto_strum = false) {
        core.SetTables(&Tables());
        core.Reset();
        core.settings.keyboardVoicing = keyboard;
        core.settings.detectionTime = detection_time;
        core.settings.autoStrum = auto_strum;
    }
    void Block(std::vector<Key> keys, int32_t n = 2048) {
        out.Clear();
        int32_t previous = 0;
        for (const Key& k : keys) {
            core.Advance(previous, k.frame - previous, out);
            previous = k.frame;
            if (k.velocity > 0)
                core.KeyDown(k.note, k.velocity);
            else if (k.velocity == 0)
                core.KeyUp(k.note, k.frame, out);
            else
                core.SetPedal(k.velocity == -1, k.frame, out);
        }
        core.Advance(previous, n - previous, out);
        core.EndBlock(n, out);
        for (uint64_t i = 0; i < out.Count(); ++i) {
            const MidiEvent& e = out.GetConst(i);
            heard.push_back({now + e.frame_offset, e.status, e.data1, e.data2});
        }
        now += n;
    }
    // Controls 30..49 (picks, hammers, strikes) heard since `from`.
    std::vector<Heard> Strokes(int64_t from = 0) const {
        std::vector<Heard> r;
        for (const Heard& h : heard)
            if (h.frame >= from && h.status == 0xB6 && h.data1 >= 16 && h.data1 <= 49) r.push_back(h);
        return r;
    }
    bool HeardAfter(int64_t from, Heard wanted_without_frame) const {
        for (const Heard& h : heard)
            if (h.frame >= from && h.status == wanted_without_frame.status && h.data1 == wanted_without_frame.data1 &&
                h.data2 == wanted_without_frame.data2)
                return true;
        return false;
    }
};

TEST(ChordDetectorKeyboardTest, AWholeToneAboveHammersUnlessTheStringWasJustPicked) {
    // With a 1 ms detection wait, a key 500 frames after the first is 11 ms
    // after the pick (picked again); 1000 frames is 23 ms (hammered).
    struct Case {
        int32_t second_key_frame;
        int expected_control;
    };
    for (const Case c : {Case{500, 31}, Case{1000, 45}}) {
        Player p(true, 0.001f);
        p.Block({{0, 60, 100}, {c.second_key_frame, 62, 90}});
        EXPECT_EQ(p.core.StringNote(1), 62) << c.second_key_frame;  // string 2 moved from 60
        const auto strokes = p.Strokes();
        ASSERT_EQ(strokes.size(), 2u) << c.second_key_frame;
        EXPECT_EQ(strokes[0], (Player::Heard{44, 0xB6, 31, 100}));
        EXPECT_EQ(strokes[1].data1, c.expected_control);
        EXPECT_EQ(strokes[1].data2, 90);
        // Releasing the upper key pulls the string back to the held one.
        const int64_t up = p.now;
        p.Block({{10, 62, 0}});
        EXPECT_EQ(p.core.StringNote(1), 60);
        EXPECT_TRUE(p.HeardAfter(up, {0, 0x81, 62, 0}));
        EXPECT_TRUE(p.HeardAfter(up, {0, 0x91, 60, 90}));
        EXPECT_TRUE(p.HeardAfter(up, {0, 0xB6, 45, 90}));
        // The last key up silences the string with its own note.
        p.Block({{0, 60, 0}});
        for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(p.core.StringNote(i), -1);
        EXPECT_EQ(p.heard.back(), (Player::Heard{p.now - 2048, 0x81, 60, 0}));
    }
}

TEST(ChordDetectorKeyboardTest, AHammerBelowTheOpenNoteMovesToTheNextLowerString) {
    Player p(true, 0.001f);
    p.Block({{0, 60, 100}});  // string 2, fret 1
    p.Block({{0, 58, 80}});   // a whole tone down, below the open B string
    EXPECT_EQ(p.core.StringNote(1), -1);
    EXPECT_EQ(p.core.StringNote(2), 58);  // string 3, fret 3
    EXPECT_TRUE(p.HeardAfter(2048, {0, 0x81, 60, 0}));
    EXPECT_TRUE(p.HeardAfter(2048, {0, 0x92, 58, 90}));  // the held keys' mean
    EXPECT_TRUE(p.HeardAfter(2048, {0, 0xB6, 46, 80}));
}

TEST(ChordDetectorKeyboardTest, PedalDownLooksForTheNearestFreeString) {
    struct Case {
        int32_t first, second;
        int32_t first_string, second_string;  // indexes
    };
    // 61 belongs on string 2 like 60; string 1 lies above it, so it goes
    // down to string 3. 56 belongs on string 3 like 57 and goes to string 4.
    for (const Case c : {Case{60, 61, 1, 2}, Case{57, 56, 2, 3}}) {
        Player p(true, 0.001f);
        p.Block({{0, 0, -1}, {0, c.first, 100}});
        p.Block({{0, c.first, 0}});  // the pedal keeps it sounding
        EXPECT_EQ(p.core.StringNote(c.first_string), c.first);
        p.Block({{0, c.second, 100}});
        EXPECT_EQ(p.core.StringNote(c.first_string), c.first) << c.second;
        EXPECT_EQ(p.core.StringNote(c.second_string), c.second) << c.second;
        EXPECT_TRUE(p.HeardAfter(2 * 2048, {0, 0xB6, 30 + c.second_string, 100})) << c.second;
        // Pedal up: the released key's string stops, the held one sounds on.
        p.Block({{0, 0, -2}});
        EXPECT_EQ(p.core.StringNote(c.first_string), -1);
        EXPECT_EQ(p.core.StringNote(c.second_string), c.second);
    }
}

TEST(ChordDetectorGuitarTest, TwoKeyLegatoStepHammersOrMovesToTheNextString) {
    // Guitarist with auto strum: the detector strikes by itself.
    {
        Player p(false, 0.025f, true);
        p.core.settings.guitaristMode = true;
        p.Block({{0, 57, 100}});  // string 3, fret 2
        ASSERT_EQ(p.core.StringNote(2), 57);
        p.Block({{0, 59, 70}});  // a whole tone up: hammered on the same string
        EXPECT_EQ(p.core.StringNote(2), 59);
        EXPECT_EQ(p.core.display.matchingInfo, 0);
        auto strokes = p.Strokes(2048);
        ASSERT_EQ(strokes.size(), 1u);
        EXPECT_EQ(strokes[0], (Player::Heard{2048 + 1102, 0xB6, 46, 70}));
        // Its key goes up: the string pulls back to 57.
        p.Block({{5, 59, 0}});
        EXPECT_EQ(p.core.StringNote(2), 57);
        EXPECT_TRUE(p.HeardAfter(2 * 2048, {0, 0x92, 57, 70}));
        EXPECT_TRUE(p.HeardAfter(2 * 2048, {0, 0xB6, 46, 70}));
    }
    {
        Player p(false, 0.025f, true);
        p.core.settings.guitaristMode = true;
        p.Block({{0, 57, 100}});
        p.Block({{0, 62, 70}});  // a fourth up: picked on the next higher string
        EXPECT_EQ(p.core.StringNote(2), 57);
        EXPECT_EQ(p.core.StringNote(1), 62);
        const auto strokes = p.Strokes(2048);
        ASSERT_EQ(strokes.size(), 1u);
        EXPECT_EQ(strokes[0].data1, 31);
        EXPECT_EQ(strokes[0].data2, 70);
        // Control 53 names the string that took the key.
        EXPECT_TRUE(p.HeardAfter(2048, {0, 0xB6, 53, 1}));
    }
}

TEST(ChordDetectorGuitarTest, NoSingleStringHammerWhereAStrikeAlreadyStands) {
    // Guitarist without auto strum: a strike control passed on marks the
    // chord sounding; the voicing at the same frame adds no hammer of its own.
    Player p(false);
    p.core.settings.guitaristMode = true;
    p.out.Clear();
    p.core.KeyDown(60, 127);
    EXPECT_FALSE(p.core.StrikeControl(16, 127));
    p.core.MarkChordSounding();
    p.out.Add(1, 0xB6, 16, 127);
    p.core.Advance(0, 64, p.out);
    ASSERT_EQ(p.core.StringNote(1), 60);
    int strikes = 0;
    for (uint64_t i = 0; i < p.out.Count(); ++i) {
        const MidiEvent& e = p.out.GetConst(i);
        if (e.status == 0xB6 && e.data1 >= 16 && e.data1 <= 49) ++strikes;
    }
    EXPECT_EQ(strikes, 1);
}

TEST(ChordDetectorGuitarTest, CompactVoicingOfAnUnnamedCluster) {
    // No table knows these clusters: root on the lowest string that reaches
    // the root fret, the other notes above it on the next three strings; an
    // upper note below its string's first fret makes the three rotate once.
    struct Case {
        bool older;
        std::vector<int32_t> keys;
        std::vector<int32_t> strings;  // notes of strings 1..6
    };
    const Case cases[] = {
        {false, {47, 48, 49}, {-1, 61, 60, 59, 47, -1}},  // 49 on string 4 would be open: rotated
        {false, {52, 53, 54}, {-1, 65, 64, 54, 52, -1}},
        {true, {52, 53, 54}, {66, 65, 64, 52, -1, -1}},  // older: root on string 4, then rotated
    };
    for (const Case& c : cases) {
        Player p(false);
        p.core.settings.olderVariant = c.older;
        std::vector<Player::Key> keys;
        for (int32_t k : c.keys) keys.push_back({0, k, 100});
        p.Block(keys);
        std::vector<int32_t> strings;
        for (int32_t i = 0; i < 6; ++i) strings.push_back(p.core.StringNote(i));
        EXPECT_EQ(strings, c.strings) << c.older << " " << c.keys[0];
        EXPECT_EQ(p.core.display.matchingInfo, 1);
    }
}

TEST(ChordDetectorKeyswitchTest, HeldKeyswitchesOverrideChordModeAndRootFret) {
    auto ks = [](int note, int velocity) {
        MidiEvent e{};
        e.status = 0x97;
        e.data1 = static_cast<uint8_t>(note);
        e.data2 = static_cast<uint8_t>(velocity);
        return e;
    };
    struct Case {
        std::vector<std::pair<int, int>> held;
        int32_t mode;
        int32_t root_fret;
    };
    const Case cases[] = {
        {{}, kMovableRoot, 1},
        {{{0, 100}}, kMovableLowest, 1},
        {{{1, 100}}, kOpenLowest, 0},  // open rules: no root fret
        {{{2, 100}}, kDropLowest, 1},
        {{{2, 100}, {1, 100}, {0, 100}}, kMovableLowest, 1},
        {{{2, 100}, {1, 100}}, kOpenLowest, 0},
        {{{4, 35}}, kMovableRoot, 3},
        {{{4, 89}}, kMovableRoot, 8},
        {{{4, 5}}, kMovableRoot, 1},
        {{{4, 100}}, kMovableRoot, 1},
    };
    for (const Case& c : cases) {
        ChordDetectorCore core;
        core.SetTables(&Tables());
        core.Reset();
        for (auto [note, velocity] : c.held) core.UpdateKeyswitches(ks(note, velocity));
        EXPECT_EQ(core.EffectiveChordMode(), c.mode) << c.held.size();
        EXPECT_EQ(core.RootFret(), c.root_fret) << c.held.size();
        // A reset keeps the held keyswitches; their release ends the override.
        core.Reset();
        EXPECT_EQ(core.EffectiveChordMode(), c.mode);
        for (auto [note, velocity] : c.held) core.UpdateKeyswitches(ks(note, 0));
        EXPECT_EQ(core.EffectiveChordMode(), kMovableRoot);
        EXPECT_EQ(core.RootFret(), 1);
    }
}

}  // namespace

}  // namespace chords_test
