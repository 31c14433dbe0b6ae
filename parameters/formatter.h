#pragma once
// Named value formatters: turn a parameter's plain value into the short text a
// host or the interface shows, and typed text back into a value.
//
// One process-wide registry keeps them by name. It is filled once (the built-in
// formatters and the volt formatters) the first time anything touches it, and
// only read afterwards. Entries are never erased, and re-registering a name
// assigns into the existing entry, so a pointer obtained from the registry stays
// valid until program exit; callers keep such pointers.
//
// Every number is written and read in the classic "C" notation, whatever the
// process locale. Formatting writes into the caller's buffer with snprintf
// semantics: cut to size - 1 bytes, always terminated, size 0 writes nothing.
#include <cstdint>
#include <functional>

namespace qvn {

class Formatter {
public:
    // Writes the display text of `value` into `buffer` (at most `size` bytes with
    // the terminating NUL). min, max and mid describe the parameter's range and
    // the plain value at the middle of the control's travel.
    using FormatFunction = std::function<void(double value, double min, double max, double mid,
                                              char* buffer, uint64_t size)>;
    // Converts the first `length` characters of `text` into a value.
    using ParseFunction = std::function<double(const char* text, uint64_t length, double value,
                                               double min, double max, double mid)>;
    using Transform = std::function<double(double)>;

    FormatFunction format;
    ParseFunction parse;
    uint64_t maxCharWidthHint = 0;  // widest expected text in characters; 0 = no hint

    // False when this entry cannot read text (its parse is PassThroughParse).
    bool SupportsStringToValue() const;

    // Registration. Each sets the entry `name` (creating it or assigning into the
    // existing one, hint reset to 0) and returns it so the caller can set the hint.
    // Unit texts are kept by pointer, not copied: they must outlive the entry.
    static Formatter* Add(const char* name, FormatFunction format, ParseFunction parse);
    static Formatter* AddFormatOnly(const char* name, FormatFunction format);
    static Formatter* AddBasicLinear(const char* name, const char* unit, unsigned decimals);
    static Formatter* AddBasicExponential(const char* name, const char* unit, unsigned digits);
    static Formatter* AddLinearWithTransform(const char* name, const char* unit, Transform toDisplay,
                                             Transform fromDisplay, unsigned decimals);
    static Formatter* AddExponentialWithTransform(const char* name, const char* unit, Transform toDisplay,
                                                  Transform fromDisplay, unsigned digits);

    // The entry `name` ("generic linear" for a null name). An unknown name prints a
    // message and yields the default formatter (2 decimals, no unit, no reading).
    // Never null.
    static Formatter* Get(const char* name);
    static bool Exists(const char* name);
    // Resets the entry to the default formatter; it stays in the registry. Does
    // nothing for unknown names and once the registry has been destroyed at exit.
    static void Remove(const char* name);
};

// The parse of formatters that cannot read text: returns `value` unchanged.
double PassThroughParse(const char* text, uint64_t length, double value, double min, double max, double mid);

// Fixed decimals (0 to 3; more are capped at 3), rounded half away from zero on
// the fraction; no minus sign before a text that reads as zero; unit appended.
void PrintFixedDecimals(double value, char* buffer, uint64_t size, unsigned decimals, const char* unit);
// About `digits` significant digits, never more than 3 decimals; unit appended.
void PrintSignificantDigits(double value, char* buffer, uint64_t size, unsigned digits, const char* unit);

// Reads one number from the first `length` characters of `text`, ignoring white
// space and accepting a decimal comma. Returns false (and stores 0) when the text
// holds no readable number.
bool ParseNumberText(const char* text, uint64_t length, double& out);
// The number read; the current `value` when the text holds none.
double BasicParse(const char* text, uint64_t length, double value, double min, double max, double mid);

// Registers the 39 built-in formatters; called once while the registry is filled.
void RegisterBuiltIns();

}  // namespace qvn
