// "plektor_2_strummer": strokes that start at the root string, the accent
// stroke, picks by place in the chord, the fifth note and the merge of
// repeated hits on one string.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "modules/chords/plektor_2_strummer.h"
#include "modules/chords/strummer_common.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"

namespace chords_test {

namespace {

using qvn::chords::Plektor2StrummerModule;
using xj3test::OutEvent;
using xj3test::Rig;
using M = Plektor2StrummerModule;

constexpr const char* kText = "44100 512 strummer";

void Fret(Rig& r, const std::vector<int>& strings) {
    for (int s : strings) r.Send(0, 0x90 + s, 50 + s, 100);
}

void Command(Rig& r, int c, int v, int64_t at = 0) { r.Send(at, 0xB6, c, v); }

std::vector<OutEvent> Hits(const Rig& r) {
    std::vector<OutEvent> out;
    for (const OutEvent& e : r.Heard())
        if (e.status == 0xB6 && e.data1 >= 30 && e.data1 <= 35) out.push_back(e);
    return out;
}

std::vector<int> HitStrings(const Rig& r) {
    std::vector<int> out;
    for (const OutEvent& e : Hits(r)) out.push_back(e.data1 - 30);
    return out;
}

TEST(Plektor2Strummer, StrokesStartAtTheRootString) {
    struct Case {
        int alternate;
        std::vector<int> strings;
    };
    for (const Case& c : {Case{0, {4, 3, 2, 1, 0}}, Case{1, {3, 2, 1, 0}}}) {
        Rig r(create_plektor_2_strummer(kText));
        ASSERT_NE(r.dut, nullptr);
        Fret(r, {0, 1, 2, 3, 4, 5});
        Command(r, 51, 0x54);  // root string index 4, fifth 5
        Command(r, 55, c.alternate);
        Command(r, 16, 100, 1);
        r.Play(4096);
        EXPECT_EQ(HitStrings(r), c.strings) << "alternate " << c.alternate;
    }
}

TEST(Plektor2Strummer, PicksByPlaceInTheChord) {
    struct Case {
        std::vector<int> strings;
        int command;
        int string;
    };
    for (const Case& c : {Case{{0, 1, 2, 3, 4, 5}, 24, 4}, Case{{0, 1, 2, 3, 4, 5}, 27, 1},
                          Case{{0, 1, 2, 3, 4, 5}, 28, 0}, Case{{1, 2, 3}, 24, 3}, Case{{1, 2, 3}, 26, 1},
                          Case{{1, 2, 3}, 27, 1}, Case{{2, 3}, 28, 2}, Case{{}, 28, 0}, Case{{}, 25, 2}}) {
        Rig r(create_plektor_2_strummer(kText));
        Fret(r, c.strings);
        Command(r, c.command, 90, 1000);
        r.Play(2048);
        EXPECT_EQ(HitStrings(r), (std::vector<int>{c.string})) << "pick " << c.command;
    }
}

TEST(Plektor2Strummer, AccentStrokeFadesInItsThirdStringWithVelocity) {
    struct Case {
        int velocity;
        std::vector<int> strings;
        std::vector<int> velocities;
    };
    for (const Case& c : {Case{80, {5, 4, 3}, {80, 80, 32}}, Case{60, {5, 4}, {60, 60}},
                          Case{110, {5, 4, 3}, {110, 110, 110}}}) {
        Rig r(create_plektor_2_strummer(kText));
        Fret(r, {0, 1, 2, 3, 4, 5});
        Command(r, 18, c.velocity, 1);
        r.Play(4096);
        EXPECT_EQ(HitStrings(r), c.strings) << "velocity " << c.velocity;
        std::vector<int> velocities;
        for (const OutEvent& e : Hits(r)) velocities.push_back(e.data2);
        EXPECT_EQ(velocities, c.velocities) << "velocity " << c.velocity;
    }
}

TEST(Plektor2Strummer, HitsCloserThanEightyMillisecondsMergeIntoTheLouder) {
    // At 44100 Hz the window is 3527 frames (the single-precision 0.08 s lies
    // just below 0.08). Picks on string 2 with no pick spacing (full speed).
    struct Case {
        int gap;
        std::vector<OutEvent> hits;
    };
    const int64_t first = 100;
    for (const Case& c : {Case{3526, {{first + 3526, 0xB6, 32, 100}, {first + 3526 + 441, 0xB6, 32, 70}}},
                          Case{3527, {{first, 0xB6, 32, 100}, {first + 3527 + 441, 0xB6, 32, 70}}}}) {
        Rig r(create_plektor_2_strummer(kText), 8192);
        r.Set(qvn::chords::kStrumSpeed, 1.0f);
        Fret(r, {0, 1, 2, 3, 4, 5});
        Command(r, 26, 100, first);
        Command(r, 26, 50, first + c.gap);
        Command(r, 26, 70, first + c.gap + 441);  // 10 ms later: merges only with an unmerged hit
        r.Play(8192);
        EXPECT_EQ(Hits(r), c.hits) << "gap " << c.gap;
    }
}

TEST(Plektor2Strummer, NewFifthNoteReleasesTheOldOne) {
    Rig r(create_plektor_2_strummer(kText));
    r.Send(0, 0x95, 40, 100);  // the fifth string (index 5 until told otherwise) holds 40
    Command(r, 52, 43, 5);
    Command(r, 52, 43, 6);  // the same note again: nothing more
    r.Play(512);
    std::vector<OutEvent> offs;
    for (const OutEvent& e : r.Heard())
        if ((e.status & 0xF0) == 0x80) offs.push_back(e);
    EXPECT_EQ(offs, (std::vector<OutEvent>{{5, 0x85, 40, 64}}));
    EXPECT_EQ(r.Object<M>().Engine().stringNote[5], 43);
    EXPECT_EQ(r.Object<M>().Engine().fifthNote, 43);
}

TEST(Plektor2Strummer, BassStringsChangeOnlyWhenTheyDiffer) {
    Rig r(create_plektor_2_strummer(kText));
    Fret(r, {0, 1, 2, 3});
    Command(r, 52, 47, 1);     // the fifth string (index 5) drops its note, 60 until now
    Command(r, 51, 0x43, 2);   // root 3, fifth 4: the old fifth's note goes
    Command(r, 51, 0x43, 3);   // repeated: nothing
    Command(r, 23, 90, 1000);  // guitar voicing: the fifth note on string 4, as the root sounds
    r.Play(2048);
    std::vector<OutEvent> notes;
    for (const OutEvent& e : r.Heard())
        if ((e.status & 0xE0) == 0x80 && e.frame > 0) notes.push_back(e);
    EXPECT_EQ(notes, (std::vector<OutEvent>{{1, 0x85, 60, 64}, {2, 0x85, 47, 64}, {1000, 0x94, 47, 64}}));
    EXPECT_TRUE(r.Object<M>().Engine().sounding[4]);
    EXPECT_EQ(HitStrings(r), (std::vector<int>{4}));
}

TEST(Plektor2Strummer, StateKeepsTheSharedParametersAndANewModulationTypeResetsTheOutput) {
    Rig r(create_plektor_2_strummer(kText));
    r.Set(qvn::chords::kGaussianCenterDown, 2.5f);
    const std::string body = xj3test::SaveBody(r.dut);
    for (const char* name : {"strum_speed", "strum_velo_mod", "strum_type", "gaussian_center_down",
                             "gaussian_standard_deviation_up_mod", "mod_ctrl_2_target"})
        EXPECT_NE(body.find(name), std::string::npos) << name;
    EXPECT_EQ(body.find("strum_from"), std::string::npos);  // no range parameters in this type

    Rig loaded(create_plektor_2_strummer(kText));
    loaded.Send(0, 0xB0, 1, 127);
    loaded.Play(512);
    EXPECT_FLOAT_EQ(loaded.Object<M>().Engine().modulationSource[2], 1.0f);
    loaded.ClearHeard();
    xj3test::LoadBody(loaded.dut, body);
    EXPECT_FLOAT_EQ(loaded.Object<M>().Engine().settings.centerDown, 2.5f);
    EXPECT_FLOAT_EQ(loaded.Object<M>().Engine().modulationSource[2], 0.0f);
    loaded.Play(512);
    // Each loaded modulation type resets pressure, bend and controller 1 downstream.
    const std::vector<OutEvent> reset = {{512, 0xD6, 0, 0}, {512, 0xE6, 0, 0x40}, {512, 0xB6, 1, 0}};
    std::vector<OutEvent> want = reset;
    want.insert(want.end(), reset.begin(), reset.end());
    EXPECT_EQ(loaded.Heard(), want);
}

}  // namespace

}  // namespace chords_test
