/*
 * Holds the arithmetic behind guitar chord shapes and chord definitions. A shape answers questions
 * about its frets and root string. A definition turns four small codes and a fifth flag into a
 * sorted list of semitone intervals above the root, then into a name suffix joined to each root
 * name. Inversions are derived from a finished definition by rotating that list, and the interval
 * mask condenses it into one integer for comparison.
 */
#include "modules/chords/dsp/chord_shape.h"

#include <algorithm>
#include <cstdio>

#include "platform/os.h"

namespace qvn::chords {

// Arguments run from string 6 down to string 1, while the array is indexed by string number, so
// slot 0 is just filler.
void ChordShape::Set(int32_t root_string, int32_t fret6, int32_t fret5, int32_t fret4, int32_t fret3,
                     int32_t fret2, int32_t fret1, bool fixed_root, int32_t fixed_root_pitch_class) {
    rootString = root_string;
    frets = {0, fret1, fret2, fret3, fret4, fret5, fret6};
    fixedRoot = fixed_root;
    fixedRootPitchClass = fixed_root_pitch_class;
}

// String 6 is the lowest in pitch, so the search counts down. String 1 is returned without a test,
// even when no string is played.
int32_t ChordShape::LowestString() const {
    for (int32_t s = 6; s >= 2; --s)
        if (frets[s] != kStringNotPlayed) return s;
    return 1;
}

int32_t ChordShape::IntervalAboveRoot(int32_t note) const {
    // Shapes carry a root string 1..6; anything else has no meaning here.
    if (rootString < 1 || rootString > 6) return 0;
    return ((note % 12) - kOpenStringPitchClass[rootString] - frets[rootString] + 12) % 12;
}

int32_t ChordShape::PlayedStringCount() const {
    int32_t count = 0;
    for (int32_t s = 1; s <= 6; ++s) count += frets[s] != kStringNotPlayed ? 1 : 0;
    return count;
}

namespace {

struct Tension {
    int32_t removes;  // 0: nothing removed
    int32_t adds;
    const char* text;
    bool number;  // appended as a number (a blank after a digit)
};

// Indexed by tension code 0..10.
constexpr Tension kTensions[11] = {
    {0, 0, "", false},    {7, 6, "b5", false},  {7, 8, "#5", false},  {0, 9, "6", true},
    {2, 1, "b9", false},  {0, 2, "9", true},    {2, 3, "#9", false},  {0, 5, "11", true},
    {5, 6, "#11", false}, {9, 8, "b13", false}, {0, 9, "13", true},
};

struct Extension {
    int32_t adds[3];
    int32_t count;
    const char* text;
    bool number;
};

// Indexed by extension code 0..8; code 1 uses 9 in place of 10 for the
// diminished quality.
constexpr Extension kExtensions[9] = {
    {{0, 0, 0}, 0, "", false},       {{10, 0, 0}, 1, "7", true},       {{11, 0, 0}, 1, "Maj7", false},
    {{10, 2, 0}, 2, "9", true},      {{11, 2, 0}, 2, "Maj9", false},   {{10, 2, 5}, 3, "11", true},
    {{10, 2, 9}, 3, "13", true},     {{11, 2, 9}, 3, "Maj13", false},  {{2, 0, 0}, 1, "add9", false},
};

// Both tables are indexed by quality 0..6. A third of 0 means none is added; qualities 5 and 6 put
// a fourth or second in its place.
constexpr int32_t kThird[7] = {4, 3, 0, 3, 4, 5, 2};
constexpr int32_t kFifth[7] = {7, 7, 7, 6, 8, 7, 7};

void AppendNumber(std::string& suffix, const char* text) {
    if (!suffix.empty() && suffix.back() >= '0' && suffix.back() <= '9') suffix += ' ';
    suffix += text;
}

void AppendTension(std::string& suffix, const Tension& t) {
    if (t.number)
        AppendNumber(suffix, t.text);
    else
        suffix += t.text;
}

}  // namespace

bool ChordDefinition::Set(int32_t quality_code, int32_t seventh_code, int32_t tension1_code,
                          int32_t tension2_code, bool has_fifth) {
    rootOffset = 0;
    inversion = 0;
    quality = quality_code;
    seventh = seventh_code;
    tension1 = tension1_code;
    tension2 = tension2_code;
    hasFifth = has_fifth;
    intervals.clear();
    ownShapes.clear();
    rootPositionShapes.clear();
    if (!BuildIntervals()) {
        names = {};
        return false;
    }
    // Names index the tables by code without checking, so this must follow the range check in
    // BuildIntervals.
    BuildNames();
    return true;
}

bool ChordDefinition::BuildIntervals() {
    intervals.clear();
    if (quality < 0 || quality > 6 || seventh < 0 || seventh > 8 || tension1 < 0 || tension1 > 10 ||
        tension2 < 0 || tension2 > 10) {
        qvn::os::SayProblem("ChordDefinition::BuildIntervals: invalid chord code %d %d %d %d, entry skipped\n",
                            quality, seventh, tension1, tension2);
        return false;
    }
    if (kThird[quality] != 0) intervals.push_back(kThird[quality]);
    // An altered fifth replaces the quality's own. The tension table can remove a 7 but not the 6
    // or 8 of qualities 3 and 4, so the fifth has to be held back here.
    const bool altered_fifth = tension1 == 1 || tension1 == 2 || tension2 == 1 || tension2 == 2;
    if (!altered_fifth && hasFifth) intervals.push_back(kFifth[quality]);
    const Extension& ext = kExtensions[seventh];
    for (int32_t i = 0; i < ext.count; ++i)
        intervals.push_back(seventh == 1 && quality == 3 ? 9 : ext.adds[i]);
    for (const int32_t code : {tension1, tension2}) {
        if (code == 0) continue;
        const Tension& t = kTensions[code];
        // Tensions run after the extension so they can replace its tones: seventh 3 with tension 4
        // on a major chord turns 4, 7, 10, 2 into 4, 7, 10, 1.
        if (t.removes != 0) std::erase(intervals, t.removes);
        intervals.push_back(t.adds);
    }
    // MakeInversion takes the front as the smallest interval; unsorted input would give negative
    // steps.
    std::sort(intervals.begin(), intervals.end());
    return true;
}

void ChordDefinition::BuildNames() {
    std::string suffix;
    const char* sus = nullptr;
    switch (quality) {
        case 1: suffix = "m"; break;
        case 2:
            if (seventh == 0 && tension1 == 0 && tension2 == 0) suffix = "5";
            break;
        case 3: suffix = "dim"; break;
        case 4: suffix = "aug"; break;
        case 5: sus = "sus4"; break;
        case 6: sus = "sus2"; break;
        default: break;
    }
    const Extension& ext = kExtensions[seventh];
    if (seventh == 8) {
        // Keeps the m apart from the word, giving "m add9".
        if (!suffix.empty() && suffix.back() == 'm') suffix += ' ';
        suffix += ext.text;
    } else if (ext.number) {
        AppendNumber(suffix, ext.text);
    } else {
        suffix += ext.text;
    }
    if (sus != nullptr) suffix += sus;
    // Directly after a root name the flat would read as part of the root: E with "b5" looks like a
    // fifth chord on Eb.
    if (tension1 == 1 && quality == 0 && seventh == 0)
        suffix += "(b5)";
    else
        AppendTension(suffix, kTensions[tension1]);
    AppendTension(suffix, kTensions[tension2]);
    for (size_t k = 0; k < names.size(); ++k) names[k] = std::string(kRootNames[k]) + suffix;
}

int32_t ChordDefinition::FifthSemitones() const {
    if (!hasFifth) return 0;
    if (quality == 3 || tension1 == 1 || tension2 == 1) return 6;
    if (quality == 4 || tension1 == 2 || tension2 == 2) return 8;
    return 7;
}

// Each step makes the lowest interval the new bass, and the old bass returns an octave up. From 4,
// 7, 10, one step gives 3, 6, 8 with rootOffset 4; a second gives 3, 5, 9 with rootOffset 7.
ChordDefinition ChordDefinition::MakeInversion(const ChordDefinition& base, int32_t n) {
    ChordDefinition inv = base;
    inv.ownShapes.clear();
    for (int32_t step = 0; step < n && !inv.intervals.empty(); ++step) {
        const int32_t c = inv.intervals.front();
        std::vector<int32_t> rotated;
        rotated.reserve(inv.intervals.size());
        for (size_t i = 1; i < inv.intervals.size(); ++i) rotated.push_back(inv.intervals[i] - c);
        rotated.push_back(12 - c);
        inv.intervals = std::move(rotated);
        inv.rootOffset += c;
    }
    inv.inversion = n;
    // Taken from base because the copy's own list was cleared above.
    inv.rootPositionShapes = base.ownShapes;
    return inv;
}

void ChordDefinition::MakeBassRelative() {
    rootOffset = 0;
    inversion = 0;
    rootPositionShapes = ownShapes;
    names.fill("-");
}

// Interval c sets bit c - 1, so 4, 7, 10 gives 8 + 64 + 512 = 584. Repeated intervals collapse
// into one bit.
int32_t ChordDefinition::IntervalMask() const {
    int32_t mask = 0;
    for (const int32_t v : intervals) {
        const int32_t c = v % 12;
        // Skips the root and its octaves, which would otherwise shift by -1.
        if (c >= 1) mask |= 1 << (c - 1);
    }
    return mask;
}

}  // namespace qvn::chords
