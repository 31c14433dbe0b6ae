#pragma once
// What a factory takes for one of its construction words, where it checks
// the word. One constant serves the factory's check and, through its
// family's catalog row (modular/module_type_row.h), the module reference,
// so the two cannot say different things.
#include <iosfwd>
#include <limits>
#include <string>

struct TakenRange {
    static constexpr double kOpen = std::numeric_limits<double>::infinity();

    // What the word names in a message ("frequency", "number of modes").
    const char* what = nullptr;
    double min = -kOpen;
    double max = kOpen;
    bool above_min = false;  // min itself is refused: "more than min"
    bool below_max = false;  // max itself is refused: "less than max"
    // A value beyond is taken as the nearer end, with a message, rather than
    // refused (the ends are then taken themselves).
    bool clamped = false;
    // What the reference adds about the word (no "; " in it), or null.
    const char* note = nullptr;

    constexpr bool Checked() const noexcept { return min > -kOpen || max < kOpen; }
    // A word is a finite number: infinity and NaN are never taken.
    constexpr bool Takes(double v) const noexcept {
        return v - v == 0.0 && (above_min ? v > min : v >= min) && (below_max ? v < max : v <= max);
    }
    // The nearer end for a value beyond (for a clamped range).
    constexpr double Nearest(double v) const noexcept { return v < min ? min : (v > max ? max : v); }
};

// "1 .. 256", "more than 0", "0 or more", "more than 0 and less than 1e+07",
// "any number" for a range that checks nothing.
std::string taken_range_text(const TakenRange& range);

// For a clamped range: `value` where it is taken, else the nearer end (the
// lower for NaN), after "<who>: the <what> <value> is outside 1 .. 32, using
// 32" on stderr.
double clamp_taken(const char* who, const TakenRange& range, double value) noexcept;

// True when `value` is taken; otherwise false after "ERROR <factory>: the
// <what> <value> is outside 1 .. 256" (or "is not more than 0") on stderr.
// `where`, when given, says what the range holds for, after it: "at 48000
// Hz" for a range that depends on the rate.
bool check_taken(const char* factory, const TakenRange& range, double value, const char* where = nullptr);

// The next word of `in` as a whole number the factory requires (a count its
// ports come from): true with `value` when the range takes it; otherwise
// false after check_taken's line, or "ERROR <factory>: the <what> (a whole
// number, 0 .. 2048) is missing" when no whole number is there (the
// instance name would be read in its place).
bool read_taken_count(std::istream& in, const char* factory, const TakenRange& range, long long& value);

// The same for a number the factory requires (a class's own word read in
// Declare): "ERROR <factory>: the <what> (a number, 0 .. 1) is missing"
// when no number is there.
bool read_taken_number(std::istream& in, const char* factory, const TakenRange& range, float& value);
