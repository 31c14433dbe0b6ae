/*
 * Reads a factory's construction text into the caller's variables with vsscanf, once the format
 * string has been walked conversion by conversion. The first check that fails reports the problem
 * and ends the call. Fields converted before a mismatch stay written, so callers may use their
 * variables only after a true result.
 */
#include "modular/catalog_construction.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "platform/os.h"

bool construction_format_is_bounded(const char* format) {
    if (!format) return false;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        // For "%%" p rests on the second percent sign; the loop's increment passes it, so it opens
        // no conversion.
        if (*p == '%') continue;
        // A suppressed conversion stores nothing, so it needs no bound.
        const bool suppressed = *p == '*';
        if (suppressed) ++p;
        bool width = suppressed;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            width = true;
            ++p;
        }
        while (*p == 'h' || *p == 'l' || *p == 'L' || *p == 'j' || *p == 'z' || *p == 't' || *p == 'q') ++p;
        switch (*p) {
            // A format ending inside a conversion must return here, because the loop's increment
            // would step past the terminator.
            case '\0':
                return false;
            case 'p':
            case 'n':
                return false;
            case 's':
                if (!width) return false;
                break;
            case '[':
                if (!width) return false;
                // Skip the set; a ']' right after '[' or '[^' belongs to it.
                ++p;
                if (*p == '^') ++p;
                if (*p == ']') ++p;
                while (*p && *p != ']') ++p;
                if (!*p) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

bool construction_scan(const char* factory, const char* text, int expected, const char* format, ...) {
    const char* who = factory ? factory : "construction_scan";
    if (!construction_format_is_bounded(format)) {
        qvn::os::SayProblem("ERROR %s: unsafe construction format \"%s\"\n", who, format ? format : "(null)");
        return false;
    }
    if (!text) {
        qvn::os::SayProblem("ERROR %s: no construction text\n", who);
        return false;
    }
    va_list args;
    va_start(args, format);
    const int read = std::vsscanf(text, format, args);
    va_end(args);
    // vsscanf counts stored fields only, so expected leaves out suppressed conversions; empty text
    // gives a negative count, shown as 0.
    if (read != expected) {
        qvn::os::SayProblem("ERROR %s: malformed construction text \"%.80s\" (%d of %d fields)\n", who, text,
                            read < 0 ? 0 : read, expected);
        return false;
    }
    return true;
}
