// The typed-value search: the position at which a display shows the text a
// person typed, or why there is none.
#include "parameters/display_search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

using Display = std::function<std::string(double)>;

// The format must consume exactly one double, since it is passed to snprintf unchecked; text
// beyond 63 characters is cut.
std::string Format(const char* format, double x) {
    char text[64];
    std::snprintf(text, sizeof text, format, x);
    return text;
}

// Three choices, each a third of the travel.
std::string Choice(double v) { return v < 1.0 / 3.0 ? "Off" : (v < 2.0 / 3.0 ? "Slow" : "Fast"); }
// 0..10 s in tenths.
std::string Seconds(double v) { return Format("%.1f s", 10.0 * v); }
// 0..1000 Hz to a thousandth: between two of the search's samples lie many values.
std::string Hertz(double v) { return Format("%.3f Hz", 1000.0 * v); }
// -12..0 dB written with the typographic minus (U+2212).
std::string TypographicDecibels(double v) {
    // The hyphen is one byte and U+2212 is three in UTF-8, so the text grows by two bytes; at the
    // top, where the text is "0.0 dB", nothing is replaced.
    std::string text = Format("%.1f dB", -12.0 + 12.0 * v);
    if (text[0] == '-') text.replace(0, 1, "\xE2\x88\x92");
    return text;
}
// The same travel with an ordinary hyphen: 0.5 shows "-6.0 dB". Together with the version above it
// tests both directions of the minus sign match.
std::string Decibels(double v) { return Format("%.1f dB", -12.0 + 12.0 * v); }
// Stands for a parameter without a display text: it is empty at every position.
std::string Nothing(double) { return {}; }

// Many positions show the same text, and the search gives their middle. "4.0 s" is shown from
// about 0.395 to 0.405, so 0.4 is found; "0.0 s" is cut off by the end of the travel and runs from
// 0 to 0.005, which gives 0.0025.
TEST(DisplaySearch, FindsWhereTheDisplayShowsTheText) {
    const struct Case {
        const char* what;
        Display display;
        const char* wanted;
        double position;   // the middle of the values that show it
        const char* shown;  // what the display shows there
    } cases[] = {
        {"a choice, in any case", Choice, "slow", 0.5, "Slow"},
        {"a number in the display's unit", Seconds, "4 s", 0.4, "4.0 s"},
        {"a number without a unit", Seconds, "4", 0.4, "4.0 s"},
        {"a number without blanks, a plus and more digits", Seconds, "+4.00s", 0.4, "4.0 s"},
        {"a value between two samples", Hertz, "500.5 Hz", 0.5005, "500.500 Hz"},
        {"a hyphen where the display writes a minus sign", TypographicDecibels, "-6 dB", 0.5,
         "\xE2\x88\x92" "6.0 dB"},
        {"a minus sign where the display writes a hyphen", Decibels, "\xE2\x88\x92" "6 dB", 0.5, "-6.0 dB"},
        {"the lowest end", Seconds, "0 s", 0.0025, "0.0 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        const auto found = qvn::DisplaySearch(c.display).Find(c.wanted, why);
        // Has to stop the test here, because the lines below read the optional's value.
        ASSERT_TRUE(found.has_value()) << why;
        // For the Hertz display one step of the text, 0.001 of 1000 Hz, is 1e-6 of the travel, so
        // the tolerance is no wider than that.
        EXPECT_NEAR(*found, c.position, 1e-6);
        EXPECT_EQ(c.display(*found), c.shown);
        // The reason is only written on failure; after a hit the caller's string is still empty.
        EXPECT_EQ(why, "");
    }
}

// The reason depends on how the text reads. A number in the display's unit, or without one, is
// answered with the texts at both ends of the travel; a word or a foreign unit is only said not to
// be shown. "nan" and "inf" count as numbers here, so they get the range too.
TEST(DisplaySearch, SaysWhyNothingShowsTheText) {
    const struct Case {
        const char* what;
        Display display;
        const char* wanted;
        const char* why;
    } cases[] = {
        {"a word the display never shows", Choice, "Medium", "shows no value 'Medium'"},
        {"a number beyond the travel", Seconds, "20 s", "cannot show '20 s': it shows 0.0 s .. 10.0 s"},
        {"a number in another unit", Seconds, "4 Hz", "shows no value '4 Hz'"},
        {"a display showing nothing", Nothing, "4", "shows no value '4' (it displays nothing)"},
        {"a word on a display showing nothing", Nothing, "Off", "shows no value 'Off'"},
        {"not a number", Seconds, "nan", "cannot show 'nan': it shows 0.0 s .. 10.0 s"},
        {"an infinity", Seconds, "inf s", "cannot show 'inf s': it shows 0.0 s .. 10.0 s"},
        {"a negative infinity without a unit", Decibels, "-inf", "cannot show '-inf': it shows -12.0 dB .. 0.0 dB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        EXPECT_EQ(qvn::DisplaySearch(c.display).Find(c.wanted, why), std::nullopt);
        EXPECT_EQ(why, c.why);
    }
}

// Squeezing drops blanks, lowers letters and turns U+2212 into a hyphen, but leaves digits alone:
// "4.00" keeps its zeros. The unit is whatever follows the number, squeezed the same way, so
// "1/8T" reads as 1 with the unit "/8t".
TEST(DisplaySearch, ReadsNumbersAndUnitsTheWayADisplayWritesThem) {
    EXPECT_EQ(qvn::SqueezedDisplay(" 4.00 S "), "4.00s");
    EXPECT_EQ(qvn::SqueezedDisplay("\xE2\x88\x92" "6 dB"), "-6db");
    const struct Case {
        const char* text;
        bool number;
        double value;
        const char* unit;
    } cases[] = {{"-6.0 dB", true, -6.0, "db"}, {"+3 dB", true, 3.0, "db"}, {"442 Hz", true, 442.0, "hz"},
                 {"1/8T", true, 1.0, "/8t"},     {"0.5", true, 0.5, ""},      {"Off", false, 0.0, ""},
                 {"", false, 0.0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = qvn::DisplayNumberAndUnit(c.text);
        ASSERT_EQ(parsed.has_value(), c.number);
        // Rows without a number have nothing more to compare, and reading an empty optional would
        // be undefined.
        if (!parsed) continue;
        EXPECT_EQ(parsed->first, c.value);
        EXPECT_EQ(parsed->second, c.unit);
    }
}

}  // namespace
