// "plektor_strummer" and its variants: strokes, stroke ranges, the Natural
// profile, picks and the bass move, driven through the module rig as a
// detector's output would drive them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "modules/chords/plektor_2_chord_detector.h"
#include "modules/chords/plektor_strummer.h"
#include "tests/support/module_rig.h"

namespace chords_test {

namespace {

using qvn::chords::Plektor2ChordDetectorModule;
using qvn::chords::PlektorStrummerModule;
using xj3test::OutEvent;
using xj3test::Rig;
using M = PlektorStrummerModule;

constexpr const char* kText = "44100 512 strummer";
// Open-string notes by string index, string 0 being the highest in pitch. The same index s gives
// the note channel 0x90 + s and the hit controller 30 + s.
constexpr uint8_t kOpen[6] = {64, 59, 55, 50, 45, 40};

// Indexed by the enumerators below, so both lists must keep the same order.
t_module* (*const kFactories[])(const char*) = {create_plektor_strummer, create_plektor_strummer_mx2,
                                                 create_plektor_strummer_mx2_tavin,
                                                 create_plektor_strummer_mx2_jorvath};
enum { kBase, kMX2, kTavin, kJorvath };

// Frets strings as a detector does: one note-on per string channel.
void Fret(Rig& r, const std::vector<int>& strings, int64_t at = 0) {
    // Three semitones above the open string throughout, so string 3 sounds 50 + 3 = 53, the note
    // the bass test looks for.
    for (int s : strings) r.Send(at, 0x90 + s, kOpen[s] + 3, 100);
}

// Commands go in on the same status byte, 0xB6, that the strummer answers on, so the tests tell
// the two apart by controller number alone.
void Command(Rig& r, int c, int v, int64_t at = 0) { r.Send(at, 0xB6, c, v); }

// Controllers the strummer sent on the control channel, in a range of numbers.
std::vector<OutEvent> Controls(const Rig& r, int lo, int hi) {
    // Keeps the order of arrival, and both bounds are inclusive. What was heard adds up over
    // several Play calls until ClearHeard.
    std::vector<OutEvent> out;
    for (const OutEvent& e : r.Heard())
        if (e.status == 0xB6 && e.data1 >= lo && e.data1 <= hi) out.push_back(e);
    return out;
}

std::vector<OutEvent> Hits(const Rig& r) { return Controls(r, 30, 35); }

std::vector<int> HitStrings(const Rig& r) {
    std::vector<int> out;
    for (const OutEvent& e : Hits(r)) out.push_back(e.data1 - 30);
    return out;
}

std::vector<int> HitVelocities(const Rig& r) {
    std::vector<int> out;
    for (const OutEvent& e : Hits(r)) out.push_back(e.data2);
    return out;
}

std::vector<OutEvent> Notes(const Rig& r) {
    std::vector<OutEvent> out;
    // The mask drops the channel and the on/off bit: 0x83 and 0x94 both give 0x80, while 0xB6
    // gives 0xA0 and is left out.
    for (const OutEvent& e : r.Heard())
        if ((e.status & 0xE0) == 0x80) out.push_back(e);
    return out;
}

TEST(PlektorStrummer, SixStringDownStrokeClearsFlagsThenHitsEveryStringOneStepApart) {
    Rig r(create_plektor_strummer(kText));
    ASSERT_NE(r.dut, nullptr);
    Fret(r, {0, 1, 2, 3, 4, 5});
    Command(r, 16, 100, 10);
    r.Play(4096);
    std::vector<OutEvent> want;
    // The six flag controllers 38 to 43 share frame 10 with the first hit but must come before it,
    // since the comparison covers order as well as frames.
    for (int i = 0; i < 6; ++i) want.push_back({10, 0xB6, 38 + i, 0});
    // A down stroke starts at string 5, controller 35. The last hit, string 0, falls on 10 + 5 x
    // 551 = 2765, well inside the 4096 frames played.
    for (int i = 0; i < 6; ++i) want.push_back({10 + 551 * i, 0xB6, 35 - i, 100});
    EXPECT_EQ(Controls(r, 0, 127), want);  // the common flag was 0 already; the command itself stays
}

TEST(PlektorStrummer, MechanicalUpStrokeAccentsAndFadesOnlyInTheBaseType) {
    struct Case {
        int type;
        std::vector<int> velocities;
    };
    // At command velocity 100 the base type lifts the first string to 114, plays the second at 100
    // and then loses 5 per string down to 80. The other two types listed stay at 100 throughout.
    for (const Case& c : {Case{kBase, {114, 100, 95, 90, 85, 80}}, Case{kMX2, {100, 100, 100, 100, 100, 100}},
                          Case{kJorvath, {100, 100, 100, 100, 100, 100}}}) {
        Rig r(kFactories[c.type](kText));
        Fret(r, {0, 1, 2, 3, 4, 5});
        Command(r, 17, 100);
        r.Play(4096);
        EXPECT_EQ(HitStrings(r), (std::vector<int>{0, 1, 2, 3, 4, 5}));
        EXPECT_EQ(HitVelocities(r), c.velocities) << "type " << c.type;
    }
}

TEST(PlektorStrummer, SoftStrokesCoverFewerStringsByVelocity) {
    struct Case {
        int velocity;
        int top, bottom;
    };
    // The range shrinks from both ends as the velocity falls: 100 still reaches all six strings,
    // 90 loses string 0, 60 also loses string 5, and 20 leaves only strings 3 to 1.
    for (const Case& c : {Case{20, 3, 1}, Case{60, 4, 1}, Case{90, 5, 1}, Case{100, 5, 0}, Case{127, 5, 0}}) {
        Rig r(create_plektor_strummer(kText));
        r.Set(M::kStrumRangeVeloMod, 0.5f);
        Fret(r, {0, 1, 2, 3, 4, 5});
        Command(r, 16, c.velocity);
        r.Play(4096);
        std::vector<int> want;
        // Counts down because a down stroke runs from the highest string index to the lowest.
        for (int s = c.top; s >= c.bottom; --s) want.push_back(s);
        EXPECT_EQ(HitStrings(r), want) << "velocity " << c.velocity;
    }
}

TEST(PlektorStrummer, FromThreeToFourIsCorrectedOnlyInTheBaseType) {
    for (int type : {kBase, kMX2}) {
        Rig r(kFactories[type](kText));
        r.Set(M::kStrumTo, 0);    // "To 4"
        r.Set(M::kStrumFrom, 3);  // "From 3"
        // Read before any Play, so the correction has to happen while the parameter is being set.
        // Only the type that changes the value posts it back.
        EXPECT_EQ(r.Get(M::kStrumFrom), type == kBase ? 2.0f : 3.0f);
        EXPECT_EQ(r.writer.Posted(M::kStrumFrom), type == kBase);
        Fret(r, {0, 1, 2, 3, 4, 5});
        Command(r, 16, 100);
        r.Play(4096);
        // Both types end up striking the single string at index 3, although their From values now
        // differ.
        EXPECT_EQ(HitStrings(r), (std::vector<int>{3})) << "type " << type;
    }
}

TEST(PlektorStrummer, AlternateRangeTakesTheKeyswitchRangeAndShowsItself) {
    Rig r(create_plektor_strummer(kText));
    r.Set(M::kAltStrumFrom, 3);
    r.Set(M::kAltStrumTo, 3);
    Fret(r, {0, 1, 2, 3, 4, 5});
    Command(r, 56, 1);
    r.Send(0, 0x97, 11, 100);
    // Five frames after the two switches, so that both are in force when the stroke arrives.
    Command(r, 16, 100, 5);
    r.Play(4096);
    EXPECT_EQ(HitStrings(r), (std::vector<int>{4, 3, 2, 1}));
    EXPECT_EQ(r.Get(M::kAltRangeShown), 1.0f);
    EXPECT_TRUE(r.writer.Posted(M::kAltRangeShown));
}

TEST(PlektorStrummer, CancelDropsOnlyTheHitsStillToCome) {
    Rig r(create_plektor_strummer(kText));
    r.Set(qvn::chords::kStrumSpeed, 0.0f);  // 0.1 s per string
    Fret(r, {0, 1, 2, 3, 4, 5});
    Command(r, 16, 100);
    // At 4410 frames per string the hits fall on 0, 4410, 8820 and so on up to 22050. Frame 5000
    // lies after the second, so four are dropped, and playing 30000 frames shows that they are
    // gone and not merely late.
    Command(r, 54, 0, 5000);
    r.Play(30000);
    EXPECT_EQ(Hits(r), (std::vector<OutEvent>{{0, 0xB6, 35, 100}, {4410, 0xB6, 34, 100}}));
}

TEST(PlektorStrummer, BassMovesBetweenRootAndFifthString) {
    Rig r(create_plektor_strummer(kText));
    Fret(r, {0, 1, 2, 3});
    // The value packs two string indices, the fifth in the high four bits and the root in the low
    // four. It is sent one frame after the notes, so the chord is already there.
    Command(r, 51, 0x43, 1);  // root string index 3, fifth 4
    r.Play(1024);
    EXPECT_EQ(r.Object<M>().Engine().rootString, 3);
    EXPECT_EQ(r.Object<M>().Engine().fifthString, 4);
    EXPECT_TRUE(r.Object<M>().Engine().bassSwap);
    r.ClearHeard();
    Command(r, 23, 90);  // guitar voicing: the fifth string, the bass note moves there
    r.Play(1024);
    // Heard frames count from the start of the rig. ClearHeard empties the list but does not turn
    // back the clock, so offset 0 of the second Play is frame 1024.
    const int64_t pick = 1024;
    // The root leaves string 3 (note 53) before note 60 starts on string 4, which is 15 semitones
    // above that open string and 7 above the root.
    EXPECT_EQ(Notes(r), (std::vector<OutEvent>{{pick, 0x83, 53, 64}, {pick, 0x94, 60, 64}}));
    EXPECT_EQ(Controls(r, 53, 53), (std::vector<OutEvent>{{pick, 0xB6, 53, 0}}));
    EXPECT_EQ(HitStrings(r), (std::vector<int>{4}));
    r.ClearHeard();
    Command(r, 16, 100);  // a stroke brings it back to the root first
    r.Play(1024);
    const std::vector<OutEvent> notes = Notes(r);
    // Stops the test here if the count is wrong, since the next lines index both entries.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], (OutEvent{2048, 0x84, 60, 64}));
    EXPECT_EQ(notes[1], (OutEvent{2048, 0x93, 53, 64}));
    r.ClearHeard();
    Command(r, 22, 90);
    r.Play(1024);
    EXPECT_EQ(Controls(r, 53, 53), (std::vector<OutEvent>{{3072, 0xB6, 53, 3}}));
}

TEST(PlektorStrummer, SecondPickWithinAStepWaitsForIt) {
    Rig r(create_plektor_strummer(kText));
    Fret(r, {0, 1, 2, 3, 4, 5});
    Command(r, 22, 90, 1000);
    // Only 100 frames after the first pick, less than one step of 551, so its hit is put off to
    // 1000 + 551 = 1551.
    Command(r, 22, 90, 1100);
    r.Play(4096);
    EXPECT_EQ(Hits(r), (std::vector<OutEvent>{{1000, 0xB6, 35, 90}, {1551, 0xB6, 35, 90}}));
    // Both report the picked string at their own offsets.
    EXPECT_EQ(Controls(r, 53, 53), (std::vector<OutEvent>{{1000, 0xB6, 53, 5}, {1100, 0xB6, 53, 5}}));
}

TEST(PlektorStrummer, KeyboardVoicingPicksByPitchAndOrder) {
    struct Case {
        std::vector<int> strings;
        int command;
        int type;
        int string;
    };
    // The strings sound open, so a higher index means a lower pitch. With strings 0 to 4 held,
    // pick 22 takes the lowest, string 4, and pick 23 the next one up, string 3, whereas kTavin
    // answers 23 with string 4.
    for (const Case& c : {Case{{0, 1, 2, 3, 4}, 22, kBase, 4}, Case{{1, 2, 3, 4}, 28, kBase, 1},
                          Case{{0, 1, 2, 3}, 24, kBase, 3}, Case{{0, 1, 2, 3, 4}, 23, kBase, 3},
                          Case{{0, 1, 2, 3, 4}, 23, kTavin, 4}, Case{{1, 2}, 25, kMX2, 2}}) {
        Rig r(kFactories[c.type](kText));
        t_module* detector = create_plektor_2_chord_detector("44100 512 detector");
        ASSERT_NE(detector, nullptr);
        const intptr_t args[] = {reinterpret_cast<intptr_t>(detector)};
        AttachArguments a(args, 1);
        // This attachment selects the keyboard voicing. The guitar voicing test below sends the
        // same kind of picks with no detector attached.
        ASSERT_TRUE(r.Object<M>().Attach(ATTACH_POINTER, a));  // "Keyboard" is the detector's first mode
        for (int s : c.strings) r.Send(0, 0x90 + s, kOpen[s], 100);
        Command(r, c.command, 90, 1000);
        r.Play(2048);
        EXPECT_EQ(HitStrings(r), (std::vector<int>{c.string})) << "pick " << c.command << " type " << c.type;
        module_free(detector);
    }
}

TEST(PlektorStrummer, GuitarVoicingPicksByPlaceInTheChord) {
    struct Case {
        std::vector<int> strings;
        int command;
        int type;
        int string;
    };
    // A pick follows the chord and not a fixed string: 25 gives string 3 when all six are held but
    // string 2 when only 1 to 3 are. With gaps, as in strings 0, 1, 3 and 5, it still lands on a
    // held string. The empty chord shows that kJorvath hits string 4 even when nothing is fretted.
    for (const Case& c : {Case{{0, 1, 2, 3, 4, 5}, 25, kBase, 3}, Case{{1, 2, 3}, 25, kBase, 2},
                          Case{{1, 2, 3}, 27, kBase, 1}, Case{{0, 1, 3, 5}, 25, kBase, 3},
                          Case{{0, 1, 3, 5}, 27, kBase, 0}, Case{{1, 2, 3, 4, 5}, 24, kBase, 5},
                          Case{{0, 1, 3, 4, 5}, 26, kBase, 3}, Case{{0, 1, 2, 3, 4}, 24, kJorvath, 4},
                          Case{{0, 1}, 24, kJorvath, 1}, Case{{}, 24, kJorvath, 4},
                          Case{{0, 1, 2, 3, 4, 5}, 27, kTavin, 1}}) {
        Rig r(kFactories[c.type](kText));
        Fret(r, c.strings);
        Command(r, c.command, 90, 1000);
        r.Play(2048);
        EXPECT_EQ(HitStrings(r), (std::vector<int>{c.string})) << "pick " << c.command << " type " << c.type;
    }
}

TEST(PlektorStrummer, AttachTakesDetectorsOnly) {
    Rig r(create_plektor_strummer(kText));
    // Builds a bare module record that carries only a type key, enough to test what Attach decides
    // from the key and what needs more than that.
    auto record = [](const char* key) {
        t_module* m = module_alloc(0);
        module_init(m, 0, 0);
        module_set_type_key(m, key);
        return m;
    };
    t_module* old_detector = record("plektor_chord_detector");
    t_module* other = record("plektor_midi_to_cv");
    t_module* fake = record("plektor_2_chord_detector");  // the key without the module behind it
    auto attach = [&](int kind, t_module* m) {
        const intptr_t args[] = {reinterpret_cast<intptr_t>(m)};
        AttachArguments a(args, 1);
        return r.Object<M>().Attach(kind, a);
    };
    EXPECT_TRUE(attach(ATTACH_POINTER, old_detector));
    EXPECT_EQ(r.Object<M>().AttachedDetector(), old_detector);
    EXPECT_FALSE(attach(ATTACH_POINTER, other));
    EXPECT_FALSE(attach(ATTACH_POINTER, fake));
    EXPECT_FALSE(attach(ATTACH_POINTER, nullptr));
    // A valid detector offered under another attachment kind is refused too.
    EXPECT_FALSE(attach(16, old_detector));
    // The refused record with the newer key must not have been stored.
    EXPECT_EQ(r.Object<M>().AttachedDetector2(), nullptr);
    for (t_module* m : {old_detector, other, fake}) module_free(m);
}

// ---- the Natural stroke ------------------------------------------------------------

TEST(PlektorStrummer, NaturalStrokesFollowTheGaussianProfile) {
    // The velocities fit 64 x 2^(-d x d / 2), cut to a whole number, with d the distance from
    // string 4: 45.25 gives 45, then 16, and 2.83 gives 2. String 0 has d = 4 and 0.25, which
    // becomes 0, so it gets no hit. Its time slot remains, which is why the up stroke is first
    // heard at 551.
    struct Case {
        int command;
        std::vector<OutEvent> hits;
    };
    // Centre 4, width 1: the fifth string (index 4) is loudest either way.
    const std::vector<Case> cases = {
        {16, {{0, 0xB6, 35, 45}, {551, 0xB6, 34, 64}, {1102, 0xB6, 33, 45}, {1653, 0xB6, 32, 16}, {2204, 0xB6, 31, 2}}},
        {17, {{551, 0xB6, 31, 2}, {1102, 0xB6, 32, 16}, {1653, 0xB6, 33, 45}, {2204, 0xB6, 34, 64}, {2755, 0xB6, 35, 45}}},
    };
    for (const Case& c : cases) {
        Rig r(create_plektor_strummer(kText));
        r.Set(qvn::chords::kStrumType, 1);
        Fret(r, {0, 1, 2, 3, 4, 5});
        Command(r, c.command, 64);
        r.Play(4096);
        EXPECT_EQ(Hits(r), c.hits) << "command " << c.command;
    }
}

TEST(PlektorStrummer, NaturalStrokeOverAnEmptyChordLeavesTheStringPastTheProfileSilent) {
    // The alternate form over an empty chord runs six strings from position 4
    // down: the last string has no position and must not sound.
    struct Case {
        int command;
        std::vector<int> strings;
    };
    // Each stroke loses the string it would reach last: string 0 going down, string 5 going up.
    for (const Case& c : {Case{16, {5, 4, 3, 2, 1}}, Case{17, {0, 1, 2, 3, 4}}}) {
        for (int type : {kBase, kMX2}) {
            Rig r(kFactories[type](kText));
            r.Set(qvn::chords::kStrumType, 1);
            // With the profile this wide, a string missing from the result cannot have faded out,
            // so only its lack of a position can explain the silence.
            r.Set(qvn::chords::kGaussianWidthDown, 10.0f);  // every position loud
            r.Set(qvn::chords::kGaussianWidthUp, 10.0f);
            // Sent one frame ahead of the stroke. No string is fretted in this test, which makes
            // the chord empty.
            Command(r, 55, 1);
            Command(r, c.command, 100, 1);
            r.Play(4096);
            EXPECT_EQ(HitStrings(r), c.strings) << "command " << c.command;
            for (int v : HitVelocities(r)) EXPECT_GT(v, 0);
        }
    }
}

}  // namespace

}  // namespace chords_test
