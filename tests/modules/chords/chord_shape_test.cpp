/*
 * Pins the behaviour of a single chord definition and a single fretboard shape, without any table.
 * Four codes and a fifth flag go through Set, which derives the intervals, the names for the
 * twelve roots and the lookup mask; MakeInversion then builds a new definition from a finished
 * one. The shape tests cover how frets are stored per string and how far a given note lies above
 * the pitch at which the shape sits as written.
 */
#include <gtest/gtest.h>

#include <vector>

#include "modules/chords/dsp/chord_shape.h"

namespace chords_test {

namespace {

using qvn::chords::ChordDefinition;
using qvn::chords::ChordShape;
using qvn::chords::kStringNotPlayed;
constexpr int32_t X = kStringNotPlayed;

struct Codes {
    int32_t q, s, t1, t2;
    bool fifth;
};

// Uses EXPECT_TRUE because gtest's ASSERT macros need a function returning void. A refused code is
// reported as a failure and the definition is still returned.
ChordDefinition Make(Codes c) {
    ChordDefinition d;
    EXPECT_TRUE(d.Set(c.q, c.s, c.t1, c.t2, c.fifth));
    return d;
}

TEST(ChordDefinitionTest, IntervalsAndNamesFollowTheCodes) {
    struct Case {
        Codes codes;
        std::vector<int32_t> intervals;
        const char* c_name;
    };
    // Some rows show one code overriding another. {0, 3, 0, 0} has the ninth 2, but adding code 4
    // puts 1 in its place while the name keeps both, "C9b9". Code 1 in third place turns the fifth
    // 7 into 6, whereas code 8 there adds 6 beside the 7. Dropping the fifth by the flag leaves
    // the name "C" unchanged.
    const Case cases[] = {
        {{0, 0, 0, 0, true}, {4, 7}, "C"},
        {{0, 0, 0, 0, false}, {4}, "C"},
        {{2, 0, 0, 0, true}, {7}, "C5"},
        {{2, 3, 0, 0, true}, {2, 7, 10}, "C9"},
        {{2, 1, 0, 0, true}, {7, 10}, "C7"},
        {{3, 1, 0, 0, true}, {3, 6, 9}, "Cdim7"},
        {{0, 3, 0, 0, true}, {2, 4, 7, 10}, "C9"},
        {{0, 3, 4, 0, true}, {1, 4, 7, 10}, "C9b9"},
        {{0, 1, 4, 9, true}, {1, 4, 7, 8, 10}, "C7b9b13"},
        {{0, 0, 1, 0, true}, {4, 6}, "C(b5)"},
        {{4, 0, 1, 0, true}, {4, 6}, "Caugb5"},
        {{0, 1, 8, 10, true}, {4, 6, 7, 9, 10}, "C7#11 13"},
        {{0, 2, 10, 0, true}, {4, 7, 9, 11}, "CMaj7 13"},
        {{1, 8, 0, 0, true}, {2, 3, 7}, "Cm add9"},
        {{0, 8, 0, 0, true}, {2, 4, 7}, "Cadd9"},
        {{0, 0, 3, 5, true}, {2, 4, 7, 9}, "C6 9"},
        {{1, 0, 3, 5, true}, {2, 3, 7, 9}, "Cm6 9"},
        {{1, 1, 7, 0, true}, {3, 5, 7, 10}, "Cm7 11"},
        {{0, 1, 1, 10, true}, {4, 6, 9, 10}, "C7b5 13"},
        {{0, 6, 4, 0, true}, {1, 4, 7, 9, 10}, "C13b9"},
        {{0, 2, 1, 0, true}, {4, 6, 11}, "CMaj7b5"},
        {{1, 2, 1, 0, true}, {3, 6, 11}, "CmMaj7b5"},
        {{5, 1, 0, 0, true}, {5, 7, 10}, "C7sus4"},
        {{5, 3, 0, 0, true}, {2, 5, 7, 10}, "C9sus4"},
        {{6, 2, 0, 0, true}, {2, 7, 11}, "CMaj7sus2"},
    };
    for (const Case& c : cases) {
        const ChordDefinition d = Make(c.codes);
        EXPECT_EQ(d.intervals, c.intervals) << c.c_name;
        EXPECT_EQ(d.names[0], c.c_name);
    }
    const ChordDefinition minor = Make({1, 0, 0, 0, true});
    EXPECT_EQ(minor.names[1], "Dbm");
    EXPECT_EQ(minor.names[11], "Bm");
}

TEST(ChordDefinitionTest, FifthAndMask) {
    EXPECT_EQ(Make({0, 0, 0, 0, false}).IntervalMask(), 8);
    EXPECT_EQ(Make({0, 0, 0, 0, true}).IntervalMask(), 72);
    // 0 means that the chord has no fifth, so a caller must not take it for an interval.
    EXPECT_EQ(Make({0, 0, 0, 0, false}).FifthSemitones(), 0);
    EXPECT_EQ(Make({4, 0, 1, 0, true}).FifthSemitones(), 6);  // flat five wins over augmented
    EXPECT_EQ(Make({4, 0, 0, 0, true}).FifthSemitones(), 8);
    EXPECT_EQ(Make({0, 0, 0, 2, true}).FifthSemitones(), 8);
    EXPECT_EQ(Make({1, 0, 0, 0, true}).FifthSemitones(), 7);
}

TEST(ChordDefinitionTest, BadCodeFailsTheDefinitionOnly) {
    ChordDefinition d;
    // 7, 9 and 11 each lie one above the highest code accepted in the cases above (6, 8 and 10),
    // and -1 lies below the range. After a refusal the mask is 0, the same as for a definition
    // without intervals.
    for (const Codes c : {Codes{7, 0, 0, 0, true}, Codes{0, 9, 0, 0, true}, Codes{0, 0, 11, 0, true},
                          Codes{0, 0, 0, -1, true}}) {
        EXPECT_FALSE(d.Set(c.q, c.s, c.t1, c.t2, c.fifth));
        EXPECT_TRUE(d.intervals.empty());
        EXPECT_EQ(d.IntervalMask(), 0);
    }
}

// The n-th interval becomes the bass and the rest are counted up from it, with lower notes raised
// an octave. For {4, 7} and n = 2 the bass is 7, the root gives 12 - 7 = 5 and the third gives 16
// - 7 = 9. The source's own shapes arrive as root position shapes, since they do not have the new
// bass.
TEST(ChordDefinitionTest, InversionsRotateTheIntervals) {
    ChordDefinition major = Make({0, 0, 0, 0, true});
    ChordShape shape;
    // The arguments are the root string, the frets of strings 6 down to 1, the fixed root flag and
    // its pitch class.
    shape.Set(5, X, 0, 2, 2, 2, 0, false, 0);
    major.ownShapes.push_back(shape);
    const ChordDefinition second = ChordDefinition::MakeInversion(major, 2);
    EXPECT_EQ(second.intervals, (std::vector<int32_t>{5, 9}));
    EXPECT_EQ(second.rootOffset, 7);
    EXPECT_EQ(second.inversion, 2);
    EXPECT_TRUE(second.ownShapes.empty());
    ASSERT_EQ(second.rootPositionShapes.size(), 1u);
    EXPECT_EQ(second.rootPositionShapes[0].frets, shape.frets);

    const ChordDefinition maj7 = Make({0, 2, 0, 0, true});
    const struct {
        int32_t n;
        std::vector<int32_t> intervals;
        int32_t offset;
    } steps[] = {{1, {3, 7, 8}, 4}, {2, {4, 5, 9}, 7}, {3, {1, 5, 8}, 11}};
    for (const auto& s : steps) {
        const ChordDefinition inv = ChordDefinition::MakeInversion(maj7, s.n);
        EXPECT_EQ(inv.intervals, s.intervals) << s.n;
        EXPECT_EQ(inv.rootOffset, s.offset) << s.n;
    }
}

TEST(ChordShapeTest, StringsAndRootPlacement) {
    ChordShape movable_c;
    movable_c.Set(5, X, 0, -1, -3, -2, -3, false, 0);
    // Fret 0 of a movable shape is the open root string, here A with pitch class 9. Note 60 has
    // pitch class 0, and 0 - 9 + 12 = 3.
    EXPECT_EQ(movable_c.IntervalAboveRoot(60), 3);  // played at fret 3 of the A string
    ChordShape open_c;
    open_c.Set(5, X, 3, 2, 0, 1, 0, true, 0);
    // A fixed shape counts from its own pitch class and the octave drops out, so 48 and 72 both
    // give 0 and 62 gives 2.
    EXPECT_EQ(open_c.IntervalAboveRoot(48), 0);
    EXPECT_EQ(open_c.IntervalAboveRoot(72), 0);
    EXPECT_EQ(open_c.IntervalAboveRoot(62), 2);

    ChordShape s;
    s.Set(4, X, X, 0, 2, 3, 2, false, 0);
    EXPECT_EQ(s.LowestString(), 4);
    s.Set(1, X, X, X, X, X, 0, false, 0);
    EXPECT_EQ(s.LowestString(), 1);
    EXPECT_EQ(s.PlayedStringCount(), 1);
    s.Set(1, X, X, X, X, X, X, false, 0);
    // 1 is also the answer when no string is played, so only PlayedStringCount tells this shape
    // from the one before it.
    EXPECT_EQ(s.LowestString(), 1);
    EXPECT_EQ(s.PlayedStringCount(), 0);
    s.Set(5, X, 0, 2, 2, 2, 0, false, 0);
    EXPECT_EQ(s.PlayedStringCount(), 5);
    // frets is indexed by string number, 1 to 6; element 0 belongs to no string and stays 0.
    EXPECT_EQ(s.frets[0], 0);
    EXPECT_EQ(s.frets[6], X);
    EXPECT_EQ(s.frets[1], 0);
    EXPECT_EQ(s.frets[5], 0);
}

}  // namespace

}  // namespace chords_test
