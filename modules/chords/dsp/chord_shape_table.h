#pragma once
// Searchable collections of chord definitions with their guitar voicings:
// a list in building order and an index from the 11-bit interval pattern to
// one entry. Built once on the constructing thread, read-only afterwards.
#include <array>
#include <cstddef>
#include <cstdint>
#include <list>

#include "modules/chords/dsp/chord_shape.h"

namespace qvn::chords {

// One row of built-in chord data (see chord_shape_data.cpp for the notation).
struct ChordRow {
    int32_t codes[5];
    const char* shapes;
    const char* inversions;
};

extern const ChordRow kMainChordRows[];
extern const size_t kMainChordRowCount;
extern const ChordRow kOpenChordRows[];
extern const size_t kOpenChordRowCount;
extern const ChordRow kDropChordRows[];
extern const size_t kDropChordRowCount;

constexpr size_t kIntervalPatterns = 2048;

struct ChordShapeTable {
    // A list keeps entry addresses stable while entries are appended.
    std::list<ChordDefinition> entries;
    std::array<const ChordDefinition*, kIntervalPatterns> index{};

    void Clear();
    void BuildIndex();
    const ChordDefinition* Find(int32_t pattern) const {
        return pattern > 0 && pattern < static_cast<int32_t>(kIntervalPatterns) ? index[pattern] : nullptr;
    }

    // Rows in order; a row whose codes or shapes do not read is skipped with
    // a message on stderr. Returns the number of rows skipped.
    int32_t AddRows(const ChordRow* rows, size_t count);
    // The main table's completion: the same chords without fifth or third,
    // the inversions not listed, and shapes lent to shapeless chords by the
    // same chord without its fifth.
    void AddOmissionVariants();
    void AddMissingInversions();
    void BorrowShapesWithoutFifth();
};

void BuildMainChordShapes(ChordShapeTable& table);
void BuildOpenChordShapes(ChordShapeTable& table);
void BuildDropChordShapes(ChordShapeTable& table);

// Reads one shape in the rows' notation ("x,3,2,0,1,0/5:C"); false when it
// does not read.
bool ParseChordShape(const char* text, size_t length, ChordShape& shape);

}  // namespace qvn::chords
