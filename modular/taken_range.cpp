/*
 * Checks numbers against a TakenRange and words the complaint when one falls outside. Reading a
 * word from a stream ends in the same check as a value already at hand, and both take their
 * wording of the limits from one text builder. Refusing and clamping differ only in what follows a
 * failed Takes: false, or the nearer end.
 */
#include "modular/taken_range.h"

#include <cstdio>
#include <istream>

#include "platform/os.h"

namespace {

std::string Number(double v) {
    char text[32];
    // %g keeps six significant digits and drops trailing zeros: 0.5 stays "0.5", 10000000 becomes
    // "1e+07".
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

std::string taken_range_text(const TakenRange& r) {
    const bool low = r.min > -TakenRange::kOpen, high = r.max < TakenRange::kOpen;
    if (low && high && !r.above_min && !r.below_max) return Number(r.min) + " .. " + Number(r.max);
    std::string text;
    if (low) text = r.above_min ? "more than " + Number(r.min) : Number(r.min) + " or more";
    if (high) {
        // "at most" is needed only after a lower part: 0 to 1 with min refused gives "more than 0
        // and at most 1", while a lone max of 5 gives "5 or less".
        const std::string top = r.below_max ? "less than " + Number(r.max) : (low ? "at most " : "") + Number(r.max);
        text += low ? " and " + top : (r.below_max ? top : top + " or less");
    }
    return text.empty() ? "any number" : text;
}

bool check_taken(const char* factory, const TakenRange& r, double value, const char* where) {
    if (r.Takes(value)) return true;
    // The same test that picks the " .. " form in taken_range_text, so the sentence reads "is
    // outside 1 .. 256" or "is not 0 or more".
    const bool both = r.min > -TakenRange::kOpen && r.max < TakenRange::kOpen && !r.above_min && !r.below_max;
    qvn::os::SayProblem("ERROR %s: the %s %g is %s %s%s%s\n", factory ? factory : "check_taken",
                        r.what ? r.what : "word", value, both ? "outside" : "not", taken_range_text(r).c_str(),
                        where ? " " : "", where ? where : "");
    return false;
}

double clamp_taken(const char* who, const TakenRange& r, double value) noexcept {
    if (r.Takes(value)) return value;
    // Only NaN differs from itself. Nearest would hand it back, since both its comparisons fail,
    // so the lower end is used.
    const double end = value == value ? r.Nearest(value) : r.min;
    qvn::os::SayProblem("%s: the %s %g is outside %g .. %g, using %g\n", who ? who : "clamp_taken",
                        r.what ? r.what : "word", value, r.min, r.max, end);
    return end;
}

namespace {

// The next word of `in` as a T the range takes, or false after the line
// saying it is missing (`kind`: "a whole number") or check_taken's.
template <class T>
bool ReadTaken(std::istream& in, const char* factory, const TakenRange& r, const char* kind, T& value) {
    if (!(in >> value)) {
        qvn::os::SayProblem("ERROR %s: the %s (%s, %s) is missing\n", factory ? factory : "read_taken",
                            r.what ? r.what : "word", kind, taken_range_text(r).c_str());
        return false;
    }
    // By now the word is stored in value even if the range refuses it, so callers must go by the
    // result.
    return check_taken(factory, r, static_cast<double>(value));
}

}  // namespace

bool read_taken_count(std::istream& in, const char* factory, const TakenRange& r, long long& value) {
    return ReadTaken(in, factory, r, "a whole number", value);
}

bool read_taken_number(std::istream& in, const char* factory, const TakenRange& r, float& value) {
    return ReadTaken(in, factory, r, "a number", value);
}
