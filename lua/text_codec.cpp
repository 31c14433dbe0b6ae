/*
 * Converts text between UTF-8 or UTF-16 and UTF-32 code points, one pass over the input per call.
 * The four functions keep no shared state, so they can be called in any order. Decoders and
 * encoders put the same replacement character in place of surrogates and out-of-range values, so
 * what one direction produces is well-formed input for the other. Empty input gives empty output,
 * and zero code units pass through as ordinary characters.
 */
#include "lua/text_codec.h"

namespace qvn::text {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

std::u32string DecodeUtf8(std::string_view bytes) {
    std::u32string out;
    // Enough for the whole result: each round consumes at least one byte and appends exactly one
    // code point.
    out.reserve(bytes.size());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        size_t length;
        char32_t cp;
        char32_t minimum;
        // C0 and C1 are left out because they could only begin overlong forms of values below
        // 0x80.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, cp = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, cp = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, cp = lead & 0x07, minimum = 0x10000;
        } else {
            out.push_back(kReplacement);  // stray continuation or invalid lead byte
            ++i;
            continue;
        }
        size_t taken = 1;
        // Stops before a byte that doesn't continue the sequence, leaving it to be read as the
        // next lead: E2 82 41 gives U+FFFD, then 'A'.
        while (taken < length && i + taken < n && IsContinuation(static_cast<unsigned char>(bytes[i + taken]))) {
            cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + taken]) & 0x3F);
            ++taken;
        }
        // A complete but overlong sequence is replaced as a whole: E0 80 80 yields 0, below 0x800,
        // so three bytes become one U+FFFD.
        if (taken < length || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            out.push_back(kReplacement);
        else
            out.push_back(cp);
        i += taken;
    }
    return out;
}

std::string EncodeUtf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t cp : code_points) {
        // Must precede the length choice, so that a replaced value is written as the three bytes
        // EF BF BD.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::u32string DecodeUtf16(std::u16string_view units) {
    std::u32string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        // The bound is tested before the next unit is read. D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = U+1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out.push_back(kReplacement);
        } else {
            out.push_back(u);
        }
    }
    return out;
}

std::u16string EncodeUtf16(std::u32string_view code_points) {
    std::u16string out;
    out.reserve(code_points.size());
    for (char32_t cp : code_points) {
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            // Leaves at most 20 bits, ten per surrogate: U+1F600 becomes 0xF600, hence D83D and
            // DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
    }
    return out;
}

}  // namespace qvn::text
