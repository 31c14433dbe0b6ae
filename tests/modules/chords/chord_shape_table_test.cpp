/*
 * Checks how rows of chord codes and fret text become a searchable set of chord definitions, and
 * pins the sizes and sample voicings of the main, open and drop tables. A mask of the intervals
 * above the bass is the lookup key: tests write it as a number or build a ChordDefinition and ask
 * it for its mask. The main table is built once step by step, so that the effect of borrowing can
 * be counted, and once in a single call that must give the same totals.
 */
#include <gtest/gtest.h>

#include <string>

#include "modules/chords/dsp/chord_shape_table.h"

namespace chords_test {

namespace {

using namespace qvn::chords;

size_t CountShapes(const ChordShapeTable& t) {
    size_t n = 0;
    for (const ChordDefinition& d : t.entries) n += d.ownShapes.size();
    return n;
}

// Entries with the same mask would share one slot, so a count equal to entries.size() shows that
// no entry hides another.
size_t CountIndexed(const ChordShapeTable& t) {
    size_t n = 0;
    for (const ChordDefinition* p : t.index) n += p != nullptr ? 1 : 0;
    return n;
}

// Writes strings 6 down to 1, then the root string, then the root's name if the shape is tied to
// one pitch: "3,3,2,0,0,0/5:C" has its root C on string 5, while "x,x,0,-1,-2,-2/4" is movable and
// counts frets from the root.
std::string Tab(const ChordShape& s) {
    std::string out;
    for (int32_t string = 6; string >= 1; --string) {
        out += s.frets[string] == kStringNotPlayed ? "x" : std::to_string(s.frets[string]);
        out += string > 1 ? "," : "/";
    }
    out += std::to_string(s.rootString);
    if (s.fixedRoot) out += std::string(":") + kRootNames[s.fixedRootPitchClass];
    return out;
}

TEST(ChordShapeTableTest, MainTableSizesAndBorrowedShapes) {
    ChordShapeTable table;
    EXPECT_EQ(table.AddRows(kMainChordRows, kMainChordRowCount), 0);
    EXPECT_EQ(table.entries.size(), 140u);
    EXPECT_EQ(CountShapes(table), 292u);
    table.BuildIndex();
    EXPECT_EQ(CountIndexed(table), 140u);
    table.AddOmissionVariants();
    table.AddMissingInversions();
    EXPECT_EQ(table.entries.size(), 394u);
    std::vector<bool> had_shapes;
    for (const ChordDefinition& d : table.entries) had_shapes.push_back(!d.ownShapes.empty());
    table.BorrowShapesWithoutFifth();
    // BuildIndex ran before the variants and inversions were added and is not called again, so the
    // steps in between have to keep the index current themselves.
    EXPECT_EQ(CountIndexed(table), 394u);
    int root_borrowers = 0, inversion_borrowers = 0;
    size_t i = 0;
    for (const ChordDefinition& d : table.entries) {
        // The i++ stands in the first operand of &&, so it runs for each entry. Behind the other
        // test it would be skipped at times and had_shapes would slip out of step.
        if (!had_shapes[i++] && !d.ownShapes.empty()) ++(d.inversion == 0 ? root_borrowers : inversion_borrowers);
        EXPECT_EQ(table.index[d.IntervalMask()], &d);
    }
    EXPECT_EQ(root_borrowers, 13);
    EXPECT_EQ(inversion_borrowers, 9);

    ChordShapeTable built;
    BuildMainChordShapes(built);
    EXPECT_EQ(built.entries.size(), 394u);
    EXPECT_EQ(CountShapes(built), CountShapes(table));
}

TEST(ChordShapeTableTest, MainTableLookups) {
    ChordShapeTable t;
    BuildMainChordShapes(t);
    // An interval of n semitones sets bit n - 1: 4 gives 8 and 7 gives 64, together 72. In the
    // same way 132 is 4 + 128, the intervals 3 and 8.
    const ChordDefinition* major = t.Find(72);  // C E G
    ASSERT_NE(major, nullptr);
    EXPECT_EQ(major->intervals, (std::vector<int32_t>{4, 7}));
    EXPECT_EQ(major->names[0], "C");
    EXPECT_EQ(major->names[11], "B");
    EXPECT_EQ(Tab(major->ownShapes[0]), "x,x,0,-1,-2,-2/4");
    const ChordDefinition* first = t.Find(132);  // E G C
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->rootOffset, 4);
    EXPECT_EQ(first->inversion, 1);
    // Names are indexed by the root's pitch class, not the bass's: bass E is 4, less the root
    // offset 4 gives 0, "C".
    EXPECT_EQ(first->names[(4 - first->rootOffset + 12) % 12], "C");
    const ChordDefinition* sixth = t.Find(328);  // 4 7 9
    ASSERT_NE(sixth, nullptr);
    EXPECT_EQ(sixth->inversion, 0);
    EXPECT_EQ(sixth->names[0], "C6");
    ASSERT_NE(t.Find(64), nullptr);
    EXPECT_EQ(t.Find(64)->names[0], "C5");
    EXPECT_EQ(t.Find(0), nullptr);

    // Major seventh sharp eleven takes the shapes of major seventh flat five.
    ChordDefinition maj7s11;
    // The intervals are 4, 6, 7 and 11, mask 1128. Without the fifth's bit 64 that leaves 1064,
    // the mask of 4, 6 and 11, which is the flat five chord whose shapes are borrowed.
    maj7s11.Set(0, 2, 8, 0, true);
    const ChordDefinition* borrower = t.Find(maj7s11.IntervalMask());
    ASSERT_NE(borrower, nullptr);
    ASSERT_EQ(borrower->ownShapes.size(), 4u);
    EXPECT_EQ(Tab(borrower->ownShapes[0]), "x,x,0,-1,-3,-3/4");
    EXPECT_EQ(borrower->rootPositionShapes.size(), 4u);

    // Chords that stay without a voicing.
    for (const auto& c : {std::array<int32_t, 5>{2, 0, 0, 0, 1}, {0, 0, 0, 0, 0}, {0, 2, 2, 0, 1},
                          {0, 1, 1, 10, 1}, {0, 6, 6, 0, 1}, {5, 6, 0, 0, 1}}) {
        ChordDefinition d;
        d.Set(c[0], c[1], c[2], c[3], c[4] != 0);
        const ChordDefinition* e = t.Find(d.IntervalMask());
        ASSERT_NE(e, nullptr);
        // The entry exists and has a name but no shape, so a successful Find does not promise a
        // voicing.
        EXPECT_TRUE(e->ownShapes.empty()) << e->names[0];
    }
}

TEST(ChordShapeTableTest, OpenTable) {
    ChordShapeTable t;
    BuildOpenChordShapes(t);
    EXPECT_EQ(t.entries.size(), 26u);
    EXPECT_EQ(CountShapes(t), 136u);
    EXPECT_EQ(CountIndexed(t), 26u);
    ChordDefinition maj7;
    maj7.Set(0, 2, 0, 0, true);
    for (int32_t n = 1; n <= 3; ++n) {
        const ChordDefinition* inv = t.Find(ChordDefinition::MakeInversion(maj7, n).IntervalMask());
        ASSERT_NE(inv, nullptr);
        EXPECT_EQ(inv->inversion, n);
        EXPECT_EQ(inv->rootPositionShapes.size(), 6u);
        EXPECT_EQ(inv->ownShapes.size(), 6u);
    }
    const ChordDefinition* second = t.Find(ChordDefinition::MakeInversion(maj7, 2).IntervalMask());
    EXPECT_EQ(Tab(second->ownShapes[0]), "3,3,2,0,0,0/5:C");
    EXPECT_EQ(Tab(t.entries.back().ownShapes.back()), "x,1,0,3,3,2/5:Bb");
}

TEST(ChordShapeTableTest, DropTableIsBassRelative) {
    ChordShapeTable t;
    BuildDropChordShapes(t);
    EXPECT_EQ(t.entries.size(), 40u);
    EXPECT_EQ(CountShapes(t), 106u);
    EXPECT_EQ(CountIndexed(t), 40u);
    for (const ChordDefinition& d : t.entries) {
        // Inversions are plain entries of their own here: the offset stays 0 and the name is "-",
        // so neither tells which note is the root.
        EXPECT_EQ(d.rootOffset, 0);
        EXPECT_EQ(d.inversion, 0);
        EXPECT_EQ(d.names[5], "-");
        EXPECT_EQ(d.rootPositionShapes.size(), d.ownShapes.size());
    }
    // First inversion of the seventh chord: 3 6 8 above the bass, on strings 4, 5, 6.
    const ChordDefinition* seventh_i1 = t.Find((1 << 2) | (1 << 5) | (1 << 7));
    ASSERT_NE(seventh_i1, nullptr);
    ASSERT_EQ(seventh_i1->ownShapes.size(), 3u);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(seventh_i1->ownShapes[i].rootString, 4 + i);
}

TEST(ChordShapeTableTest, RowsThatDoNotReadAreSkipped) {
    // Five rows fail, each for one reason: a code out of range, five strings instead of six, an
    // unknown root name, root string 7, and inversion text that does not read. The fifth row's
    // shape is fine by itself, yet the row leaves no entry behind.
    const ChordRow rows[] = {
        {{9, 0, 0, 0, 1}, "x,3,2,0,1,0/5", ""},
        {{0, 0, 0, 0, 1}, "x,3,2,0,1/5", ""},
        {{0, 0, 0, 0, 1}, "x,3,2,0,1,0/5:H", ""},
        {{0, 0, 0, 0, 1}, "x,3,2,0,1,0/7", ""},
        {{0, 0, 0, 0, 1}, "x,3,2,0,1,0/5", "i1 x"},
        {{1, 0, 0, 0, 1}, "x,0,2,2,1,0/5", "i2: none"},
    };
    ChordShapeTable t;
    EXPECT_EQ(t.AddRows(rows, std::size(rows)), 5);
    // Both entries come from the last row: the minor chord, and the second inversion that "i2:
    // none" asks for, which has the chord's shape only as a root position shape.
    ASSERT_EQ(t.entries.size(), 2u);
    EXPECT_EQ(t.entries.front().names[9], "Am");
    EXPECT_EQ(t.entries.back().inversion, 2);
    EXPECT_EQ(t.entries.back().rootPositionShapes.size(), 1u);
}

}  // namespace

}  // namespace chords_test
