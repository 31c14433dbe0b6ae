#pragma once
// The guitar chord vocabulary of the chord modules: a voicing on six strings
// (ChordShape) and a chord as the detectors see it (ChordDefinition: codes,
// intervals above the bass, twelve names, voicings). Framework-free; built
// once when a detector is constructed and only read afterwards.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qvn::chords {

// Fret value of a string that is not played.
constexpr int32_t kStringNotPlayed = -10;

// Pitch class of each open string in standard tuning, by string number 1..6
// (1 = high E). Index 0 belongs to no string.
inline constexpr std::array<int32_t, 7> kOpenStringPitchClass = {-10, 4, 11, 7, 2, 9, 4};

// Root names by pitch class, always spelt with flats.
inline constexpr std::array<const char*, 12> kRootNames = {"C",  "Db", "D",  "Eb", "E",  "F",
                                                           "Gb", "G",  "Ab", "A",  "Bb", "B"};

struct ChordShape {
    // Fret per string number 1..6; index 0 stays 0.
    std::array<int32_t, 7> frets{};
    int32_t rootString = 1;
    // true: open-position voicing with absolute frets, valid for one root only.
    bool fixedRoot = false;
    int32_t fixedRootPitchClass = 0;

    // Frets come lowest string first, as a tablature line reads.
    void Set(int32_t root_string, int32_t fret6, int32_t fret5, int32_t fret4, int32_t fret3, int32_t fret2,
             int32_t fret1, bool fixed_root, int32_t fixed_root_pitch_class);
    // The lowest played string of 6..2; 1 when those are all unplayed.
    int32_t LowestString() const;
    // Fret shift that puts the note's pitch class on the root string (for a
    // fixed shape: 0 exactly when the note is the shape's root).
    int32_t IntervalAboveRoot(int32_t note) const;
    int32_t PlayedStringCount() const;
};

struct ChordDefinition {
    int32_t rootOffset = 0;
    int32_t inversion = 0;
    int32_t quality = 0;
    int32_t seventh = 0;
    int32_t tension1 = 0;
    int32_t tension2 = 0;
    bool hasFifth = false;
    std::vector<int32_t> intervals;
    std::vector<ChordShape> ownShapes;
    std::vector<ChordShape> rootPositionShapes;
    std::array<std::string, 12> names;

    ChordDefinition() = default;
    // The n-th inversion of base: its own shapes start empty, its
    // root-position shapes are base's own shapes.
    static ChordDefinition MakeInversion(const ChordDefinition& base, int32_t n);

    // Resets to root position and builds intervals and names from the codes.
    // False (with a message on stderr) when a code is out of range; the
    // definition is then left without intervals, so no table can index it.
    bool Set(int32_t quality_code, int32_t seventh_code, int32_t tension1_code, int32_t tension2_code,
             bool has_fifth);
    bool BuildIntervals();
    void BuildNames();
    int32_t FifthSemitones() const;
    // Drop voicings: placed relative to the bass, unnamed.
    void MakeBassRelative();
    // Bit c-1 for each interval class c in 1..11.
    int32_t IntervalMask() const;
};

}  // namespace qvn::chords
