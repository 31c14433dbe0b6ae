// Text between the engine's UTF-8 and VST 3's UTF-16 fields.
#include <gtest/gtest.h>

#include <string>

#include "wrappers/vst3/vst3_strings.h"

using qvn::Utf16ToUtf8;
using qvn::Utf8ToUtf16;

// Runs each pair through both converters, then tries the edges on a field of eight units:
// malformed input, a full field and a pair at its end; last comes a lone surrogate on the way
// back.
TEST(Vst3Strings, ConvertsBothWaysReplacesMalformedBytesAndStaysInTheField) {
    struct Case {
        const char* what;
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"ASCII", "Output", u"Output"},
        {"two-byte", "Gr\xC3\xBC\xC3\x9F" "e", u"Gr\u00FC\u00DFe"},
        {"three-byte", "\xE2\x82\xAC 5", u"\u20AC 5"},
        {"surrogate pair", "\xF0\x9F\x8E\xB9", u"\U0001F3B9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char16_t field[128];
        Utf8ToUtf16(c.utf8, reinterpret_cast<Steinberg::char16*>(field), 128);
        EXPECT_EQ(std::u16string(field), c.utf16);
        EXPECT_EQ(Utf16ToUtf8(reinterpret_cast<const Steinberg::char16*>(c.utf16.c_str()), 128), c.utf8);
    }
    char16_t field[8];
    // 0xFF never occurs in UTF-8 and 0xC3 lacks its second byte; each becomes one U+FFFD, and the
    // b between them survives.
    Utf8ToUtf16("a\xFF" "b\xC3", reinterpret_cast<Steinberg::char16*>(field), 8);
    EXPECT_EQ(std::u16string(field), u"a\uFFFDb\uFFFD");
    Utf8ToUtf16("0123456789", reinterpret_cast<Steinberg::char16*>(field), 8);
    EXPECT_EQ(std::u16string(field), u"0123456") << "capacity includes the terminator";
    // Six digits, two surrogates and the terminator would need nine units.
    Utf8ToUtf16("012345\xF0\x9F\x8E\xB9", reinterpret_cast<Steinberg::char16*>(field), 8);
    EXPECT_EQ(std::u16string(field), u"012345") << "a pair that does not fit is left out whole";
    const char16_t lone[] = {u'x', 0xD800, u'y', 0};
    // The text ends at its zero, well short of the 128 given.
    EXPECT_EQ(Utf16ToUtf8(reinterpret_cast<const Steinberg::char16*>(lone), 128), "x\xEF\xBF\xBDy");
}
