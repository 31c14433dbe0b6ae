/*
 * Feeds key presses straight into the chord detector core and checks when it strikes, which note
 * it gives to each string and what it displays. The lookup tables are built once and shared; a
 * fresh core gets them before its reset, then its settings. Keys go down first, and advancing the
 * core past its strike delay produces the events, which the tests read from the output list or
 * through the core's string notes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/chords/dsp/chord_detector_core.h"

namespace {

using namespace qvn::chords;

const ChordTables& Tables() {
    // A static outlives the cores that are given its address.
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
        // The keys are pressed before time advances, so they count as one chord. The default 2048
        // frames leave room for the keyboard delay of 1102.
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
    // The low E string is note 40. Note 30 must not even be counted as held.
    rig.Hold({30});
    EXPECT_EQ(rig.out.Count(), 0u);
    EXPECT_EQ(rig.core.HeldCount(), 0);
}

TEST(ChordDetectorTest, BareFifthIsAPowerVoicing) {
    Rig rig(false);
    // String indexes run from 0, the highest, to 5, the lowest. Open string 5 is 40 and string 4
    // is 45, so frets 5 and 7 give 45 and 52.
    rig.Hold({45, 52});
    EXPECT_EQ(rig.core.StringNote(5), 45);  // string 6, fret 5
    EXPECT_EQ(rig.core.StringNote(4), 52);  // string 5, fret 7
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(rig.core.StringNote(i), -1) << i;
    // Each note goes out on its string's channel, the strings' notes ahead of the strike.
    const auto ons = rig.NoteOns();
    ASSERT_EQ(ons.size(), 2u);
    // The low half of the status is the string index, so 0x94 is string 4 and comes before string
    // 5.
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
        // The voicing is free to choose octaves and strings, so only the pitch classes of C, E and
        // G are checked.
        EXPECT_TRUE(n % 12 == 0 || n % 12 == 4 || n % 12 == 7) << n;
    }
    EXPECT_GE(sounding, 3);

    // Releasing every key silences every string with its own note.
    rig.out.Clear();
    rig.core.ReleaseAllKeys(0, rig.out);
    // 64 frames are well past the one-frame delay of the guitar voicing.
    rig.core.Advance(0, 64, rig.out);
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(rig.core.StringNote(i), -1);
    EXPECT_STREQ(rig.core.display.name.data(), "");
}

}  // namespace
