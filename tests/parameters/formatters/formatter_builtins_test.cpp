/*
 * Checks the formatters the registry offers from the start: that they exist with their width
 * hints, what they write, what they read back, and how they behave with tiny buffers and extreme
 * values. The tests are driven by tables and look entries up by name, so a new built-in needs a
 * row in the list of names and rows in the format and parse tables. Formatting takes the value
 * with the minimum, maximum and middle of its range, and parsing also gets the current value,
 * which it returns when a text cannot be read.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "format_text.h"
#include "parameters/formatter.h"

using formatter_test::FormatNamed;
using formatter_test::ParseNamed;
using qvn::Formatter;

namespace {

// A width of 0 means that the entry gives no hint.
struct NamedWidth {
    const char* name;
    uint64_t width;
};

// Every built-in, with the width hint scripts lay out their labels by.
constexpr NamedWidth kBuiltIns[] = {
    {"generic linear", 0},
    {"generic exponential", 0},
    {"hertz", 0},
    {"transpose", 7},
    {"bpm", 6},
    {"seconds", 7},
    {"seconds per octave", 11},
    {"milliseconds", 7},
    {"ratio to one", 7},
    {"millimeters", 7},
    {"centimeters", 7},
    {"meters", 6},
    {"cents", 9},
    {"semitones", 7},
    {"octaves", 5},
    {"decibels", 8},
    {"decibels per octave", 9},
    {"decibels per second", 9},
    {"volts", 7},
    {"plain switch", 0},
    {"gain in decibels", 8},
    {"gain in decibels per octave", 0},
    {"gain in decibels per second", 0},
    {"dynamics in decibels", 0},
    {"percent", 0},
    {"hertz in kilohertz", 0},
    {"semitones in cents", 0},
    {"seconds in milliseconds", 0},
    {"percent normal (flex)", 6},
    {"percent normal (square)", 6},
    {"percent normal (cube)", 6},
    {"percent normal (quad)", 6},
    {"reversed percent normal (flex)", 6},
    {"reversed percent normal (square)", 6},
    {"reversed percent normal (cube)", 6},
    {"reversed percent normal (quad)", 6},
    {"power of 2 modulation", 0},
    {"bipolar mix", 0},
    {"full stereo pan", 0},
};

// Two entries only write: their texts, such as "D 70" and "L 30", are not meant to be read back,
// so they must report that they cannot parse.
TEST(BuiltInFormatters, AllAreRegisteredWithTheirWidths) {
    for (const NamedWidth& builtIn : kBuiltIns) {
        // Has to come before Get, which answers an unknown name with a warning and a default entry
        // instead of null; the checks below would then look at the wrong formatter.
        ASSERT_TRUE(Formatter::Exists(builtIn.name)) << builtIn.name;
        const Formatter* entry = Formatter::Get(builtIn.name);
        EXPECT_EQ(entry->maxCharWidthHint, builtIn.width) << builtIn.name;
        const bool formatOnly = std::strcmp(builtIn.name, "bipolar mix") == 0 ||
                                std::strcmp(builtIn.name, "full stereo pan") == 0;
        EXPECT_EQ(entry->SupportsStringToValue(), !formatOnly) << builtIn.name;
    }
}

// One value with the range it lives in; min, max and mid matter only to formatters that show a
// position within the range.
struct FormatCase {
    const char* name;
    double value, min, max, mid;
    const char* text;
};

// Gains show 20 times the logarithm of the magnitude, so 0.5 and -0.5 both give -6.0dB, and 0 or
// NaN gives -inf. The dynamics entry instead counts about 6.02 dB per unit. The square, cube and
// quad percentages take the matching root: 0.25 under square is 50%. The flex one bends the scale
// so that the middle value shows 50%, as 1100 does in 100 to 10100. The mix shows what is left of
// 100, so 0.3 is "D 70", and the switch counts from 1.
TEST(BuiltInFormatters, Texts) {
    const FormatCase cases[] = {
        {"generic linear", 3.14159, 0, 10, 5, "3.14"},
        {"generic exponential", 0.01234, 0, 1, 0.5, "0.012"},
        {"hertz", 440, 20, 20000, 632, "440Hz"},
        {"hertz", 9.9996, 20, 20000, 632, "10.0Hz"},
        {"transpose", -0.004, -24, 24, 0, "0.00st"},
        {"bpm", 120.4, 20, 300, 120, "120BPM"},
        {"seconds per octave", 1.5, 0, 10, 1, "1.50s/oct"},
        {"milliseconds", 250, 1, 1000, 30, "250ms"},
        {"milliseconds", 2.5, 1, 1000, 30, "3ms"},
        {"ratio to one", 4, 1, 20, 4, "4.00:1"},
        {"octaves", -1.25, -4, 4, 0, "-1.3oct"},
        {"decibels per octave", -12, -24, 0, -12, "-12.0dB/o"},
        {"plain switch", 0, 0, 3, 1, "1"},
        {"gain in decibels", 1, 0, 2, 1, "0.0dB"},
        {"gain in decibels", 0.5, 0, 2, 1, "-6.0dB"},
        {"gain in decibels", -0.5, 0, 2, 1, "-6.0dB"},
        {"gain in decibels", 0, 0, 2, 1, "-inf dB"},
        {"gain in decibels", NAN, 0, 2, 1, "-inf dB"},
        {"gain in decibels per octave", 0, 0, 2, 1, "-inf dB/o"},
        {"gain in decibels per second", 2, 0, 2, 1, "6.0dB/s"},
        {"dynamics in decibels", 1, -4, 4, 0, "6.0dB"},
        {"dynamics in decibels", -1, -4, 4, 0, "-6.0dB"},
        {"dynamics in decibels", 0, -4, 4, 0, "0.0dB"},
        {"percent", 0.5, 0, 1, 0.5, "50.0%"},
        {"hertz in kilohertz", 1.5, 0, 20, 1, "1500kHz"},
        {"semitones in cents", 0.123, -1, 1, 0, "12ct"},
        {"seconds in milliseconds", 0.25, 0, 1, 0.1, "250ms"},
        {"percent normal (flex)", 0, 0, 1, 0.5, "0.0%"},
        {"percent normal (flex)", 1, 0, 1, 0.5, "100.0%"},
        {"percent normal (flex)", 0.3, 0, 1, 0.5, "30.0%"},
        {"percent normal (flex)", 0.25, 0, 1, 0.25, "50.0%"},
        {"percent normal (flex)", 1100, 100, 10100, 1100, "50.0%"},
        {"percent normal (square)", 0.25, 0, 1, 0.5, "50.0%"},
        {"percent normal (cube)", 0.125, 0, 1, 0.5, "50.0%"},
        {"percent normal (quad)", 0.0625, 0, 1, 0.5, "50.0%"},
        {"percent normal (square)", 5, 5, 5, 5, "0.0%"},  // an empty range
        {"reversed percent normal (square)", 0, 0, 1, 0.5, "100.0%"},
        {"reversed percent normal (flex)", 0.25, 0, 1, 0.25, "50.0%"},
        {"reversed percent normal (quad)", 1, 0, 1, 0.5, "0.0%"},
        {"power of 2 modulation", 1, -4, 4, 0, "2.00 : 1"},
        {"power of 2 modulation", -1, -4, 4, 0, "0.50 : 1"},
        {"bipolar mix", 0.004, -1, 1, 0, "100"},
        {"bipolar mix", 0.3, -1, 1, 0, "D 70"},
        {"bipolar mix", -0.25, -1, 1, 0, "W 75"},
        {"bipolar mix", 1, -1, 1, 0, "D 0"},
        {"bipolar mix", 1.5, -1, 1, 0, "D -50"},
        {"full stereo pan", -0.3, -1, 1, 0, "L 30"},
        {"full stereo pan", 0.005, -1, 1, 0, "Center"},
        {"full stereo pan", 1, -1, 1, 0, "R 100"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(FormatNamed(c.name, c.value, c.min, c.max, c.mid), c.text) << c.name << " " << c.value;
}

// At 0.5 both entries want a letter, a blank and a number. Below three bytes not even the letter
// and blank fit with the terminator, so the text is empty; with exactly three it is cut after the
// blank.
TEST(BuiltInFormatters, MixAndPanNeedThreeBytes) {
    for (const char* name : {"bipolar mix", "full stereo pan"}) {
        char buffer[4] = {'x', 'x', 'x', 'x'};
        Formatter::Get(name)->format(0.5, -1, 1, 0, buffer, 2);
        EXPECT_STREQ(buffer, "") << name;
        Formatter::Get(name)->format(0.5, -1, 1, 0, buffer, 3);
        EXPECT_EQ(std::string(buffer), name[0] == 'b' ? "D " : "R ") << name;
        // Puts the marker back, since the earlier calls overwrote it; a size of 0 must not write
        // even a terminator.
        buffer[0] = 'x';
        Formatter::Get(name)->format(0.5, -1, 1, 0, buffer, 0);
        EXPECT_EQ(buffer[0], 'x') << name;
    }
}

// The value is what the parameter holds before the text is typed; rows with unreadable texts
// expect to get exactly this back.
struct ParseCase {
    const char* name;
    const char* text;
    double value, min, max, mid;
    double expected;
};

// For gains any spelling of infinity, even without a minus, gives the minimum, as no finite
// decibel number stands for silence. Percentages undo the root and are kept within the range: 50
// under cube on 0 to 8 is 0.125 * 8 = 1, and 150 stops at the top. Power of 2 takes the logarithm,
// so "0,5" gives -1, while "0" has none and keeps the current value. Entries that only format
// return the current value whatever the text.
TEST(BuiltInFormatters, TextsReadBack) {
    const ParseCase cases[] = {
        {"generic linear", "2,5", 0, 0, 10, 5, 2.5},
        {"hertz", " 1 000 Hz", 440, 20, 20000, 632, 1000},
        {"plain switch", "3", 0, 0, 3, 1, 2},
        {"percent", "50%", 0, 0, 1, 0.5, 0.5},
        {"hertz in kilohertz", "1500kHz", 0, 0, 20, 1, 1.5},
        {"seconds in milliseconds", "250ms", 0, 0, 1, 0.1, 0.25},
        {"gain in decibels", "-inf", 1, 0.001, 2, 1, 0.001},
        {"gain in decibels", "Inf dB", 1, 0.001, 2, 1, 0.001},
        {"gain in decibels", "-\xE2\x88\x9E", 1, 0.001, 2, 1, 0.001},
        {"gain in decibels", "0dB", 0.3, 0, 2, 1, 1},
        {"gain in decibels", "20", 0.3, 0, 20, 1, 10},
        {"gain in decibels", "loud", 0.3, 0, 2, 1, 0.3},
        {"gain in decibels per second", "INF", 1, -5, 2, 1, -5},
        {"dynamics in decibels", "12.0412dB", 0, -4, 4, 0, 2},
        {"dynamics in decibels", "-inf", 0, -4, 4, 0, -4},
        {"percent normal (flex)", "30", 0, 0, 1, 0.5, 0.3},
        {"percent normal (flex)", "50%", 0, 0, 1, 0.25, 0.25},
        {"percent normal (square)", "50", 0, 0, 1, 0.5, 0.25},
        {"percent normal (cube)", "50", 0, 0, 8, 4, 1},
        {"percent normal (quad)", "50", 0, 0, 1, 0.5, 0.0625},
        {"percent normal (square)", "150", 0, 0, 1, 0.5, 1},  // kept within the travel
        {"percent normal (square)", "-20", 0, 0, 1, 0.5, 0},
        {"reversed percent normal (square)", "100", 0.5, 0, 1, 0.5, 0},
        {"reversed percent normal (flex)", "50", 0.5, 0, 1, 0.25, 0.25},
        {"percent normal (cube)", "?", 0.7, 0, 1, 0.5, 0.7},
        {"power of 2 modulation", "2.00 : 1", 0, -4, 4, 0, 1},
        {"power of 2 modulation", "0,5", 0, -4, 4, 0, -1},
        {"power of 2 modulation", "0", 0.25, -4, 4, 0, 0.25},
        {"bipolar mix", "D 70", 0.1, -1, 1, 0, 0.1},
        {"full stereo pan", "L 30", -0.2, -1, 1, 0, -0.2},
    };
    // The tolerance is needed because decibel texts carry few decimals: 12.0412 divided by 6.0206
    // is only about 2.
    for (const ParseCase& c : cases)
        EXPECT_NEAR(ParseNamed(c.name, c.text, c.value, c.min, c.max, c.mid), c.expected, 1e-4)
            << c.name << " '" << c.text << "'";
}

// Whatever the value, every built-in writes a terminated text within the buffer.
TEST(BuiltInFormatters, OutOfRangeAndNonFiniteValuesAreDefined) {
    // Covers NaN, both infinities, the largest doubles, and magnitudes that do not fit a 32-bit
    // integer.
    const double values[] = {NAN, INFINITY, -INFINITY, DBL_MAX, -DBL_MAX, 1e10, -1e10, 0};
    for (const NamedWidth& builtIn : kBuiltIns) {
        const Formatter* entry = Formatter::Get(builtIn.name);
        for (double value : values) {
            char buffer[16];
            std::memset(buffer, 'x', sizeof(buffer));
            // Claims 12 of the 16 bytes, so long texts have to be cut. Byte 12 is the first one
            // the formatter may not touch and must still hold its x.
            entry->format(value, 0, 1, 0.5, buffer, 12);
            EXPECT_LT(std::strlen(buffer), 12u) << builtIn.name << " " << value;
            EXPECT_EQ(buffer[12], 'x');
            // With minimum and maximum equal, dividing by the width of the range would be a
            // division by zero; entries that show a position need an answer for this case.
            entry->format(value, 1, 1, 1, buffer, 12);  // an empty range
            EXPECT_LT(std::strlen(buffer), 12u) << builtIn.name << " " << value;
        }
    }
}

}  // namespace
