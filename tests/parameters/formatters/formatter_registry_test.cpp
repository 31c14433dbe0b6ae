/*
 * Checks the formatter registry and the printing and reading functions beneath it. Entries live
 * for the whole process and are changed in place, so a pointer once obtained stays good, and the
 * tests that add entries use names of their own to leave the built-ins alone. Printers round,
 * append a unit and stay within the given size; the reader takes a length, accepts a decimal comma
 * and reports whether it found a number. The last test changes the process locale and has to
 * restore it before its checks.
 */
#include <gtest/gtest.h>

#include "tests/support/allocation_counter.h"

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <new>
#include <string>

#include "format_text.h"
#include "parameters/formatter.h"

using formatter_test::FormatNamed;
using formatter_test::FormatWith;
using qvn::Formatter;

using xj3test::g_allocations;
using xj3test::g_counting;

namespace {

// A null name gives the very same entry as the full name, not a copy, so changes made through one
// pointer show through the other.
TEST(FormatterRegistry, NullNameIsGenericLinear) {
    Formatter* generic = Formatter::Get("generic linear");
    EXPECT_EQ(Formatter::Get(nullptr), generic);
    EXPECT_EQ(FormatWith(generic, 3.14159), "3.14");
    EXPECT_TRUE(generic->SupportsStringToValue());
}

// Lookups do not return null: an unknown name gives one shared default entry. It writes like the
// generic one but is a separate object without a parser, so parsing "12" returns the current 7.
TEST(FormatterRegistry, UnknownNameWarnsAndGivesTheDefault) {
    EXPECT_FALSE(Formatter::Exists("no such formatter"));
    // Both streams are captured before the first lookup, as the warning has to go to stderr and
    // leave stdout empty.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Formatter* fallback = Formatter::Get("no such formatter");
    Formatter* again = Formatter::Get("no such formatter");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Two lookups print two lines: the warning is repeated rather than shown once per name.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "No formatter named 'no such formatter' was defined.\n"
              "No formatter named 'no such formatter' was defined.\n");
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback, again);
    EXPECT_NE(fallback, Formatter::Get("generic linear"));
    EXPECT_EQ(FormatWith(fallback, 3.14159), "3.14");
    EXPECT_FALSE(fallback->SupportsStringToValue());
    EXPECT_EQ(fallback->parse("12", 2, 7.0, 0, 10, 5), 7.0);
    EXPECT_EQ(fallback->maxCharWidthHint, 0u);
    EXPECT_FALSE(Formatter::Exists("no such formatter"));  // a lookup does not create an entry
}

// Adding under a known name overwrites the entry instead of making a new one, so pointers held
// elsewhere pick up the new format. Settings made by hand do not survive: the width hint of 9 goes
// back to 0.
TEST(FormatterRegistry, AddOnExistingNameKeepsTheEntry) {
    Formatter* first = Formatter::AddBasicLinear("test replaced in place", "u", 1);
    first->maxCharWidthHint = 9;
    Formatter* second = Formatter::AddBasicExponential("test replaced in place", "v", 3);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, Formatter::Get("test replaced in place"));
    EXPECT_EQ(first->maxCharWidthHint, 0u);
    EXPECT_EQ(FormatWith(first, 12.34), "12.3v");
}

// Removing does not free the entry, since others may still hold its pointer. It falls back to the
// default behaviour, without unit, parser or width hint, and the name still counts as existing.
TEST(FormatterRegistry, RemoveResetsButKeepsTheEntry) {
    Formatter* entry = Formatter::AddBasicLinear("test removed", "Hz", 0);
    entry->maxCharWidthHint = 5;
    Formatter::Remove("test removed");
    EXPECT_TRUE(Formatter::Exists("test removed"));
    EXPECT_EQ(Formatter::Get("test removed"), entry);
    EXPECT_EQ(FormatWith(entry, 3.14159), "3.14");
    EXPECT_FALSE(entry->SupportsStringToValue());
    EXPECT_EQ(entry->maxCharWidthHint, 0u);

    // Removing an unknown name must not register it as a side effect.
    Formatter::Remove("test never registered");
    EXPECT_FALSE(Formatter::Exists("test never registered"));
}

// Only entries added as format-only report that they cannot read. Passing a null parse to Add
// still counts as supporting it, so use AddFormatOnly to say that texts cannot be read back.
TEST(FormatterRegistry, SupportsStringToValueLooksAtTheParse) {
    auto format = [](double, double, double, double, char* buffer, uint64_t size) {
        // Even this empty formatter follows the rule for buffers: it terminates the text, but
        // writes nothing when the size is 0.
        if (size) buffer[0] = '\0';
    };
    EXPECT_FALSE(Formatter::AddFormatOnly("test format only", format)->SupportsStringToValue());
    EXPECT_TRUE(Formatter::Add("test no parse", format, nullptr)->SupportsStringToValue());
    EXPECT_TRUE(Formatter::Add("test own parse", format, qvn::BasicParse)->SupportsStringToValue());
}

// The first function is applied before printing and the second after reading, so they must undo
// each other: 5 is shown as "2.5x", and "2.5x" reads as 5.
TEST(FormatterRegistry, TransformsApplyBothWays) {
    Formatter* entry = Formatter::AddLinearWithTransform(
        "test halves", "x", [](double v) { return v / 2; }, [](double v) { return v * 2; }, 1);
    EXPECT_EQ(FormatWith(entry, 5), "2.5x");
    EXPECT_DOUBLE_EQ(entry->parse("2.5x", 4, 0, 0, 10, 5), 5.0);
    // The current value comes back as it is, without going through the second function: 3, not 6.
    EXPECT_DOUBLE_EQ(entry->parse("none", 4, 3, 0, 10, 5), 3.0);  // unreadable keeps the value

    // Here the last argument counts significant digits, not decimals: 0.0123456 * 1000 = 12.3456
    // is shown as "12.3k". The comma is accepted when reading.
    Formatter* exponential = Formatter::AddExponentialWithTransform(
        "test thousands", "k", [](double v) { return v * 1000; }, [](double v) { return v / 1000; }, 3);
    EXPECT_EQ(FormatWith(exponential, 0.0123456), "12.3k");
    EXPECT_DOUBLE_EQ(exponential->parse("12,3", 4, 0, 0, 1, 0.5), 0.0123);
}

// The second field counts decimals in one test and significant digits in the other.
struct PrinterCase {
    double value;
    unsigned places;
    const char* unit;
    const char* text;
};

// Halves round away from zero: 2.5 gives 3 and -0.5 gives -1. A negative value that rounds to zero
// loses its sign, so -0.004 is "0.00". More than three decimals are cut to three, and a null unit
// prints none.
TEST(FormatterPrinters, FixedDecimals) {
    const PrinterCase cases[] = {
        {-0.004, 2, "", "0.00"},  {-0.006, 2, "", "-0.01"}, {0.125, 2, "", "0.13"},  {1.999, 2, "", "2.00"},
        {-1.999, 2, "", "-2.00"}, {-0.4, 0, "", "0"},       {-0.5, 0, "", "-1"},     {2.5, 0, "", "3"},
        {0.05, 1, "%", "0.1%"},   {1.0006, 3, "s", "1.001s"}, {1.23456, 7, "", "1.235"},  // capped at 3
        {12.0, 2, nullptr, "12.00"}, {3.0e9, 2, "Hz", "3000000000.00Hz"},  // no 32-bit wrap-around
        {-2147483649.0, 0, "", "-2147483649"},
    };
    char buffer[64];
    for (const PrinterCase& c : cases) {
        qvn::PrintFixedDecimals(c.value, buffer, sizeof(buffer), c.places, c.unit);
        EXPECT_STREQ(buffer, c.text) << c.value << " with " << c.places << " decimals";
    }
}

// The decimals are chosen after rounding: 9.9996 becomes 10 and so shows "10.0", not "10.00".
// There are at most three decimals, which leaves two digits for 0.01234, and digits before the
// point are kept even beyond the count, as in "1235".
TEST(FormatterPrinters, SignificantDigits) {
    const PrinterCase cases[] = {
        {440, 3, "", "440"},       {12.34, 3, "", "12.3"},    {0.1234, 3, "", "0.123"}, {0.01234, 3, "", "0.012"},
        {9.9996, 3, "", "10.0"},   {0.9996, 3, "", "1.00"},   {1234.5, 3, "", "1235"},  {0.0004, 3, "", "0.000"},
        {-9.9996, 3, "s", "-10.0s"}, {99.96, 3, "", "100"},    {-0.0004, 3, "", "0.000"}, {250, 1, "ms", "250ms"},
        {2.5, 1, "ms", "3ms"},     {0.99, 1, "", "1"},
    };
    char buffer[64];
    for (const PrinterCase& c : cases) {
        qvn::PrintSignificantDigits(c.value, buffer, sizeof(buffer), c.places, c.unit);
        EXPECT_STREQ(buffer, c.text) << c.value << " with " << c.places << " digits";
    }
}

// The unit is appended to "nan" and "inf" as well. The largest double has 309 digits before the
// point, which with its sign makes 310 and needs the larger buffer used here.
TEST(FormatterPrinters, NonFiniteAndHugeValuesGiveDefinedTexts) {
    char buffer[512];
    qvn::PrintFixedDecimals(NAN, buffer, sizeof(buffer), 2, "Hz");
    EXPECT_STREQ(buffer, "nanHz");
    qvn::PrintFixedDecimals(-INFINITY, buffer, sizeof(buffer), 2, "");
    EXPECT_STREQ(buffer, "-inf");
    qvn::PrintSignificantDigits(INFINITY, buffer, sizeof(buffer), 3, "s");
    EXPECT_STREQ(buffer, "infs");
    qvn::PrintSignificantDigits(-DBL_MAX, buffer, sizeof(buffer), 3, "");
    EXPECT_EQ(std::strlen(buffer), 310u);  // a minus sign and all 309 digits
    EXPECT_EQ(buffer[0], '-');
}

// A size of 4 holds three characters and the terminator, so "123.46Hz" is cut to "123" and the
// fifth byte keeps its x.
TEST(FormatterPrinters, BufferSizeIsRespected) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    qvn::PrintFixedDecimals(123.456, buffer, 4, 2, "Hz");
    EXPECT_STREQ(buffer, "123");
    EXPECT_EQ(buffer[4], 'x');

    std::memset(buffer, 'x', sizeof(buffer));
    qvn::PrintSignificantDigits(123.456, buffer, 0, 3, "Hz");
    EXPECT_EQ(buffer[0], 'x');  // size 0 writes nothing
    // With size 0 the pointer is not used, so null is allowed.
    qvn::PrintSignificantDigits(123.456, nullptr, 0, 3, "Hz");
    // One byte has room for the terminator only.
    qvn::PrintFixedDecimals(1.5, buffer, 1, 2, "");
    EXPECT_STREQ(buffer, "");
}

// Formatting must not touch the heap, even for 1e300 with its 301 digits. The entries are looked
// up before counting starts, so that the cost of a lookup is not charged to the printers.
TEST(FormatterPrinters, PrintersAndBuiltInsDoNotAllocate) {
    const Formatter* builtIns[] = {Formatter::Get("hertz"), Formatter::Get("plain switch"),
                                   Formatter::Get("gain in decibels"), Formatter::Get("percent normal (flex)"),
                                   Formatter::Get("bipolar mix"), Formatter::Get("full stereo pan")};
    char buffer[64];
    g_allocations = 0;
    g_counting = true;
    qvn::PrintFixedDecimals(-1234.5678, buffer, sizeof(buffer), 2, "Hz");
    qvn::PrintSignificantDigits(1.0e300, buffer, sizeof(buffer), 3, "s");
    for (const Formatter* entry : builtIns) entry->format(0.3, 0, 1, 0.25, buffer, sizeof(buffer));
    // Counting ends before the check, as the test framework may allocate itself.
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
}

// The text is a std::string because one row has a zero byte in the middle and must keep its full
// length.
struct ReadCase {
    std::string text;
    bool readable;
    double number;
};

// Blanks are skipped even inside a number, and a trailing unit ends it. Numbers too large are held
// at the largest double, and ones too small become 0. The words "inf" and "nan" are unreadable, so
// a caller gets a finite number or a refusal.
TEST(FormatterReader, ReadsNumbersWithDecimalCommaAndSpaces) {
    const ReadCase cases[] = {
        {"1,5", true, 1.5},
        {" 1 , 5 ", true, 1.5},
        {"\t-2.5e1\n", true, -25},
        {"440Hz", true, 440},
        {"+3", true, 3},
        {"1e999", true, DBL_MAX},
        {"-1e999", true, -DBL_MAX},
        {"1e-999", true, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"abc", false, 0},
        {"inf", false, 0},
        {"nan", false, 0},
        {std::string("7\0" "8", 3), true, 7},
        {std::string(5000, '9'), true, DBL_MAX},
    };
    for (const ReadCase& c : cases) {
        // A value that no row expects, which shows that the result is written even on failure,
        // where it becomes 0.
        double out = -123;
        EXPECT_EQ(qvn::ParseNumberText(c.text.data(), c.text.size(), out), c.readable) << c.text;
        EXPECT_EQ(out, c.number) << c.text;
    }
}

// The length decides, not a terminator: two characters of "12345" give 12. A null text is
// unreadable whatever the length says.
TEST(FormatterReader, ReadsOnlyTheGivenLength) {
    double out = 0;
    EXPECT_TRUE(qvn::ParseNumberText("12345", 2, out));
    EXPECT_EQ(out, 12);
    EXPECT_FALSE(qvn::ParseNumberText(nullptr, 10, out));
    EXPECT_EQ(out, 0);
    // BasicParse turns a failed read into the current value, 0.75, instead of the 0 that
    // ParseNumberText leaves behind.
    EXPECT_EQ(qvn::BasicParse("oops", 4, 0.75, 0, 1, 0.5), 0.75);
    EXPECT_EQ(qvn::BasicParse("0,25", 4, 0.75, 0, 1, 0.5), 0.25);
}

// A locale whose decimal separator is a comma, when one is installed.
bool UseCommaLocale() {
    // Names differ between systems, so several spellings are tried until one is installed and
    // really uses a comma.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
        if (std::setlocale(LC_ALL, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
            try {
                // The C++ library can refuse a name that setlocale accepted. That is let pass,
                // because the C locale has already changed and is enough for the test to mean
                // something.
                std::locale::global(std::locale(name));
            } catch (const std::runtime_error&) {
            }
            return true;
        }
    }
    return false;
}

// Results are gathered while the comma locale is active and compared only after the classic one is
// back, so later tests in the same process are not affected.
TEST(FormatterLocale, TextsUseTheClassicNotationInACommaLocale) {
    if (!UseCommaLocale()) GTEST_SKIP() << "no locale with a decimal comma is installed";
    char buffer[64];
    qvn::PrintFixedDecimals(1.5, buffer, sizeof(buffer), 2, "");
    const std::string fixed = buffer;
    // 0 V stands for middle C, 261.63 Hz, and the text has a thin space before the unit.
    const std::string hertz = FormatNamed("VoltFormatter::hertz", 0);
    const std::string volts = FormatNamed("VoltFormatter::volts", 1.25);
    double read = 0;
    // The point must still be read as the decimal separator; a reader that followed the locale
    // would stop at it and give 1.
    const bool readable = qvn::ParseNumberText("1.25", 4, read);
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());

    EXPECT_EQ(fixed, "1.50");
    EXPECT_EQ(hertz, "261.63" + formatter_test::kThin + "Hz");
    EXPECT_EQ(volts, "1.250V");
    EXPECT_TRUE(readable);
    EXPECT_EQ(read, 1.25);
}

}  // namespace
