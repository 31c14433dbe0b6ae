#include "parameters/parameter_text.h"

#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>

namespace parameter_text {
namespace {

std::string Format(float value, std::chars_format fmt, int precision) {
    // Widest case: %.Nf of FLT_MAX, 39 integer digits plus sign and decimals.
    char buf[128];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), fmt, precision);
    if (r.ec != std::errc()) return std::string();
    return std::string(buf, r.ptr);
}

}  // namespace

std::string FormatG(float value) { return Format(value, std::chars_format::general, 6); }

std::string FormatGeneral(float value, int precision) {
    return Format(value, std::chars_format::general, precision < 0 ? 6 : precision);
}

std::string FormatFixed(float value, int decimals) {
    return Format(value, std::chars_format::fixed, decimals < 0 ? 0 : decimals);
}

float ParseFloat(const std::string& text) {
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = (*p == '-');
        ++p;
    }
    // from_chars refuses a sign of its own; the sign was consumed above.
    if (p < end && (*p == '+' || *p == '-')) return 0.0f;
    double d = 0.0;
    auto r = std::from_chars(p, end, d, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity and underflow as zero, as atof does;
        // a negative exponent tells the two apart.
        d = HUGE_VAL;
        for (const char* q = p; q + 1 < r.ptr; ++q) {
            if ((*q == 'e' || *q == 'E') && q[1] == '-') d = 0.0;
        }
    } else if (r.ec != std::errc()) {
        return 0.0f;
    }
    if (std::isnan(d)) return 0.0f;
    if (negative) d = -d;
    if (d > static_cast<double>(FLT_MAX)) return INFINITY;
    if (d < -static_cast<double>(FLT_MAX)) return -INFINITY;
    return static_cast<float>(d);
}

bool IsNumberText(const std::string& text) {
    const char* p = text.c_str();
    const char* end = p + text.size();
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end) return false;
    double d = 0.0;
    const auto r = std::from_chars(p, end, d, std::chars_format::general);
    return r.ptr == end && (r.ec == std::errc() || r.ec == std::errc::result_out_of_range);
}

}  // namespace parameter_text
