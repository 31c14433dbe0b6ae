/*
 * Turns rows of chord codes and text voicings into chord definitions and indexes them by interval
 * mask. The readers consume a string_view from the front and report failure with false, which
 * makes AddRows drop the whole row. AddRows fills only the list, so BuildIndex has to run before
 * the steps that look up masks or test for free slots. Those steps then update list and index
 * together; the index holds plain pointers into the list.
 */
#include "modules/chords/dsp/chord_shape_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/os.h"

namespace qvn::chords {

namespace {

// On failure both s and value stay as they were. Reading stops once v reaches 1000, which keeps
// the multiplication far from overflow: "12345" yields 1234 and leaves "5" in s.
bool ReadInt(std::string_view& s, int32_t& value) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && s[i] == '-') {
        negative = true;
        ++i;
    }
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    int32_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && v < 1000) v = v * 10 + (s[i++] - '0');
    value = negative ? -v : v;
    s.remove_prefix(i);
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Appends the blank-separated shapes of `text` to `shapes`.
bool ParseShapes(std::string_view text, std::vector<ChordShape>& shapes) {
    text = Trim(text);
    if (text == "none") return true;
    while (!text.empty()) {
        // The last shape has no blank after it; find then gives npos, which min turns into the
        // rest of the text.
        const size_t end = std::min(text.find(' '), text.size());
        ChordShape shape;
        if (!ParseChordShape(text.data(), end, shape)) return false;
        shapes.push_back(shape);
        text = Trim(text.substr(end));
    }
    return true;
}

struct Inversion {
    int32_t n;
    std::vector<ChordShape> shapes;
};

// "iN: shapes; iM: none", "all k" or "1 and 3..k" (k = interval count).
bool ParseInversions(std::string_view text, int32_t k, std::vector<Inversion>& out) {
    text = Trim(text);
    if (text.empty()) return true;
    if (text.substr(0, 4) == "all ") {
        for (int32_t n = 1; n <= k; ++n) out.push_back({n, {}});
        return true;
    }
    if (text[0] != 'i') {
        // With k = 4, "1 and 3..k" adds 1, then 3 and 4; a range whose end lies below its start
        // adds nothing.
        while (!text.empty()) {
            int32_t first = 0;
            if (!ReadInt(text, first)) return false;
            int32_t last = first;
            if (text.substr(0, 2) == "..") {
                text.remove_prefix(2);
                if (text.substr(0, 1) == "k")
                    text.remove_prefix(1), last = k;
                else if (!ReadInt(text, last))
                    return false;
            }
            for (int32_t n = first; n <= last; ++n) out.push_back({n, {}});
            text = Trim(text);
            if (text.substr(0, 4) == "and ") text = Trim(text.substr(4));
        }
        return true;
    }
    while (!text.empty()) {
        const size_t end = std::min(text.find(';'), text.size());
        std::string_view item = Trim(text.substr(0, end));
        text = end < text.size() ? Trim(text.substr(end + 1)) : std::string_view{};
        if (item.empty() || item[0] != 'i') return false;
        item.remove_prefix(1);
        Inversion inv{0, {}};
        if (!ReadInt(item, inv.n) || item.empty() || item[0] != ':') return false;
        if (!ParseShapes(item.substr(1), inv.shapes)) return false;
        out.push_back(std::move(inv));
    }
    return true;
}

}  // namespace

// For "x,3,2,0,1,0/5:C", f becomes -10, 3, 2, 0, 1, 0, the root string 5 and the fixed pitch class
// 0. shape is written only after everything has read, so a failure leaves it untouched.
bool ParseChordShape(const char* text, size_t length, ChordShape& shape) {
    std::string_view s(text, length);
    int32_t f[6] = {};
    for (int32_t i = 0; i < 6; ++i) {
        if (!s.empty() && s[0] == 'x') {
            f[i] = kStringNotPlayed;
            s.remove_prefix(1);
        } else if (!ReadInt(s, f[i])) {
            return false;
        }
        const char sep = i < 5 ? ',' : '/';
        if (s.empty() || s[0] != sep) return false;
        s.remove_prefix(1);
    }
    int32_t root_string = 0;
    if (!ReadInt(s, root_string) || root_string < 1 || root_string > 6) return false;
    bool fixed = false;
    int32_t pitch_class = 0;
    if (!s.empty()) {
        if (s[0] != ':') return false;
        s.remove_prefix(1);
        fixed = true;
        // Stays -1 unless the rest matches a root name exactly, so "Db" reads and "C#" fails.
        pitch_class = -1;
        for (int32_t pc = 0; pc < 12; ++pc)
            if (s == kRootNames[pc]) pitch_class = pc;
        if (pitch_class < 0) return false;
    }
    shape.Set(root_string, f[0], f[1], f[2], f[3], f[4], f[5], fixed, pitch_class);
    return true;
}

void ChordShapeTable::Clear() { entries.clear(); }

void ChordShapeTable::BuildIndex() {
    index.fill(nullptr);
    // Of several entries with the same mask the last in the list wins, whereas the completion
    // steps below leave a taken slot alone.
    for (const ChordDefinition& d : entries) index[d.IntervalMask()] = &d;
}

int32_t ChordShapeTable::AddRows(const ChordRow* rows, size_t count) {
    int32_t skipped = 0;
    for (size_t r = 0; r < count; ++r) {
        const ChordRow& row = rows[r];
        ChordDefinition work;
        std::vector<Inversion> inversions;
        // The order counts: Set builds the intervals whose number ParseInversions takes as k.
        const bool ok = work.Set(row.codes[0], row.codes[1], row.codes[2], row.codes[3], row.codes[4] != 0) &&
                        ParseShapes(row.shapes, work.ownShapes) &&
                        ParseInversions(row.inversions, static_cast<int32_t>(work.intervals.size()), inversions);
        if (!ok) {
            qvn::os::SayProblem("ChordShapeTable::AddRows: chord row %zu does not read, skipped\n", r + 1);
            ++skipped;
            continue;
        }
        work.rootPositionShapes = work.ownShapes;
        // Copied, not moved, because work still serves as the base of the inversions below.
        entries.push_back(work);
        for (Inversion& inv : inversions) {
            ChordDefinition d = ChordDefinition::MakeInversion(work, inv.n);
            d.ownShapes = std::move(inv.shapes);
            entries.push_back(std::move(d));
        }
    }
    return skipped;
}

void ChordShapeTable::AddOmissionVariants() {
    auto add_if_free = [this](ChordDefinition&& d) {
        const int32_t mask = d.IntervalMask();
        if (mask == 0 || index[mask] != nullptr) return;
        entries.push_back(std::move(d));
        index[mask] = &entries.back();
    };
    // Entries appended here are visited too, so a chord that lost its fifth can go on to get
    // quality 2 as well. push_back keeps list iterators valid, and the loop ends because each
    // addition uses up one free slot.
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const ChordDefinition& e = *it;
        if (e.inversion != 0 || e.intervals.size() <= 2) continue;
        if (e.hasFifth) {
            ChordDefinition d;
            if (d.Set(e.quality, e.seventh, e.tension1, e.tension2, false)) add_if_free(std::move(d));
        }
        if (e.quality != 2) {
            ChordDefinition d;
            if (d.Set(2, e.seventh, e.tension1, e.tension2, e.hasFifth)) add_if_free(std::move(d));
        }
    }
}

void ChordShapeTable::AddMissingInversions() {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->inversion != 0 || it->intervals.size() <= 1) continue;
        const int32_t k = static_cast<int32_t>(it->intervals.size());
        for (int32_t n = 1; n <= k; ++n) {
            ChordDefinition d = ChordDefinition::MakeInversion(*it, n);
            const int32_t mask = d.IntervalMask();
            // A taken slot keeps its entry, so a generated inversion never displaces a listed one.
            if (mask == 0 || index[mask] != nullptr) continue;
            entries.push_back(std::move(d));
            index[mask] = &entries.back();
        }
    }
}

void ChordShapeTable::BorrowShapesWithoutFifth() {
    for (ChordDefinition& e : entries) {
        if (e.intervals.size() <= 3 || !e.ownShapes.empty() || !e.hasFifth || e.quality == 3 ||
            e.quality == 4)
            continue;
        if (e.tension1 == 1 || e.tension1 == 2 || e.tension2 == 1 || e.tension2 == 2) continue;
        const int32_t r = e.rootOffset;
        // t - r is the fifth's distance above the bass, and b its bit in the mask. rootOffset 0
        // gives 7 and bit 6, rootOffset 4 gives 3 and bit 2; from 8 on the fifth is taken an
        // octave higher, so rootOffset 10 gives 9 and bit 8.
        const int32_t t = r < 8 ? 7 : 19;
        if (t == r) continue;  // the bass note is the fifth itself
        const int32_t b = t - 1 - r;
        const int32_t mask = e.IntervalMask();
        if (b < 0 || b > 10 || (mask & (1 << b)) == 0) continue;
        const ChordDefinition* lender = index[mask & ~(1 << b)];
        if (lender == nullptr || lender->inversion != 0 || lender->ownShapes.empty()) continue;
        const std::vector<ChordShape> lent = lender->ownShapes;  // the lender may be this entry's neighbour
        e.ownShapes.insert(e.ownShapes.end(), lent.begin(), lent.end());
        if (e.inversion == 0) e.rootPositionShapes = e.ownShapes;
    }
}

// The order matters. Both Add steps test the index for free slots, so it is built first; the
// omission variants come before the inversions so that they are inverted too; borrowing comes
// last, when every possible lender is in the index.
void BuildMainChordShapes(ChordShapeTable& table) {
    table.Clear();
    table.AddRows(kMainChordRows, kMainChordRowCount);
    table.BuildIndex();
    table.AddOmissionVariants();
    table.AddMissingInversions();
    table.BorrowShapesWithoutFifth();
}

void BuildOpenChordShapes(ChordShapeTable& table) {
    table.Clear();
    table.AddRows(kOpenChordRows, kOpenChordRowCount);
    table.BuildIndex();
}

void BuildDropChordShapes(ChordShapeTable& table) {
    table.Clear();
    table.AddRows(kDropChordRows, kDropChordRowCount);
    for (ChordDefinition& d : table.entries) d.MakeBassRelative();
    table.BuildIndex();
}

}  // namespace qvn::chords
