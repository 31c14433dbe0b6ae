/*
 * Converts text both ways between UTF-8 strings and zero-terminated UTF-16 fields. Going out,
 * Utf8ToUtf16 pulls one code point at a time from DecodeUtf8 and splits those above U+FFFF into
 * surrogate pairs. Coming back, ReadFieldText first looks for the terminator, then hands the
 * measured length to Utf16ToUtf8, which joins the pairs again. No state is kept between calls.
 */
#include "wrappers/vst3/vst3_strings.h"

namespace qvn {

namespace {

// Decodes one code point at text[i], advancing i; U+FFFD for a malformed sequence.
char32_t DecodeUtf8(const std::string& text, size_t& i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i++);
    if (lead < 0x80) return lead;
    // Leads 0x80 to 0xC1 give -1: stray continuation bytes, or two-byte forms that could only be
    // overlong. 0xF5 and above land on 2 here, so the next line has to reject them separately.
    int extra = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
    if (extra < 0 || lead >= 0xF5) return 0xFFFD;
    char32_t cp = lead & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        // The offending byte is not consumed, so decoding resumes on it: E2 82 41 yields U+FFFD,
        // then 'A'.
        if (i >= text.size() || (byte(i) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (byte(i++) & 0x3F);
    }
    const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    return cp;
}

}  // namespace

void Utf8ToUtf16(const std::string& text, Steinberg::char16* out, size_t capacity) {
    if (!out || capacity == 0) return;
    size_t n = 0;
    for (size_t i = 0; i < text.size() && text[i] != '\0';) {
        const char32_t cp = DecodeUtf8(text, i);
        if (cp >= 0x10000) {
            // A pair needs two units plus the terminator; stopping here avoids leaving half a pair
            // at the end.
            if (n + 2 >= capacity) break;
            // U+1F600 leaves 0xF600, giving D83D and DE00.
            out[n++] = static_cast<Steinberg::char16>(0xD800 + ((cp - 0x10000) >> 10));
            out[n++] = static_cast<Steinberg::char16>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            if (n + 1 >= capacity) break;
            out[n++] = static_cast<Steinberg::char16>(cp);
        }
    }
    out[n] = 0;
}

std::string Utf16ToUtf8(const Steinberg::char16* text, size_t maxUnits) {
    std::string out;
    if (!text) return out;
    for (size_t i = 0; i < maxUnits && text[i] != 0; ++i) {
        char32_t cp = static_cast<char16_t>(text[i]);
        // The i + 1 check keeps the lookahead inside maxUnits; a high surrogate in the last unit
        // counts as lone.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < maxUnits && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char16_t>(text[++i]) - 0xDC00);
        else if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

bool ReadFieldText(const Steinberg::char16* text, size_t maxUnits, std::string& utf8) {
    if (!text) return false;
    size_t units = 0;
    while (units < maxUnits && text[units] != 0) ++units;
    // Also refuses maxUnits of 0. On refusal utf8 keeps its old value, while an immediate zero
    // succeeds with an empty string.
    if (units == maxUnits) return false;
    utf8 = Utf16ToUtf8(text, units);
    return true;
}

}  // namespace qvn
