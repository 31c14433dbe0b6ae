/*
 * Lets the formatter tests format and parse in one call, either through an entry they hold or by
 * its registered name.
 */
#pragma once
// Formats through a registry entry into a fresh buffer.
#include <cstring>
#include <string>

#include "parameters/formatter.h"

namespace formatter_test {

// The fill of x makes a formatter that writes nothing visible in the result. The text must end
// within 256 bytes, as it is read up to its terminator.
inline std::string FormatWith(const qvn::Formatter* entry, double value, double min = 0, double max = 1,
                              double mid = 0.5) {
    char buffer[256];
    std::memset(buffer, 'x', sizeof(buffer));
    entry->format(value, min, max, mid, buffer, sizeof(buffer));
    return buffer;
}

inline std::string FormatNamed(const char* name, double value, double min = 0, double max = 1, double mid = 0.5) {
    return FormatWith(qvn::Formatter::Get(name), value, min, max, mid);
}

// Parsing takes pointer and length, not a terminator; value is the current one, for texts that
// cannot be read.
inline double ParseNamed(const char* name, const std::string& text, double value, double min, double max,
                         double mid) {
    return qvn::Formatter::Get(name)->parse(text.data(), text.size(), value, min, max, mid);
}

// UTF-8 spaces that volt formatter texts contain.
inline const std::string kThin = "\xE2\x80\x89";
// U+2002, the en space; the one above is U+2009, the thin space.
inline const std::string kEn = "\xE2\x80\x82";

}  // namespace formatter_test
