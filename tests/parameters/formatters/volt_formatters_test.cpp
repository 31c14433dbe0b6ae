/*
 * Checks the texts that the volt formatters produce, their width hints, and how they behave at the
 * edges of input, buffer size and object lifetime. The tests reach formatters by name through the
 * Formatter registry, so a key in the tables has to match a registered name once Volt has put the
 * prefix in front. One table of keys and widths drives both the registration test and the test
 * with extreme values. The text helpers are also checked directly, and two small subclasses
 * exercise registration and parsing without depending on a real formatter's output.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "format_text.h"
#include "parameters/formatter.h"
#include "parameters/volt_formatters.h"

using formatter_test::FormatNamed;
using formatter_test::kEn;
using formatter_test::kThin;
using qvn::Formatter;

namespace {

struct KeyWidth {
    const char* key;
    uint64_t width;
};

// Two tests loop over this table, so a row added here gets the registration check and the
// extreme-value check. Widths are whole numbers because the registry entry drops the fraction of a
// formatter's float hint.
constexpr KeyWidth kVoltFormatters[] = {
    {"plainInteger", 5},
    {"plain1Decimal", 6},
    {"plain2Decimals", 7},
    {"volts", 7},
    {"decibelsLin5V", 7},
    {"decibelsLin10V", 7},
    {"decibelsLin5VWithPolarityInversion", 10},  // 10.5 truncated
    {"decibelsLin10VWithPolarityInversion", 13},
    {"decibelsExp", 7},
    {"hertz", 9},
    {"lowHertz", 9},
    {"linearHertzFine", 7},  // 7.5 truncated
    {"bpm", 7},
    {"percent2V5", 5},
    {"percent5V", 5},
    {"percent10V", 5},
    {"percent20V", 5},
    {"percent5VHighRes", 6},
    {"cents5VPerSemitone", 7},
    {"standardTuning5VPerSemitone", 5},
    {"resonance", 5},
    {"mixMiddle50", 10},
    {"mixMiddle100", 10},
    {"balanceMiddle100", 10},
    {"detuneOctSemi", 22},
    {"noteTuner", 10},
    {"note", 4},
    {"seconds", 6},
    {"secondsAndMillis", 7},
    {"milliseconds", 7},
    {"knobPercentFormatter", 4},
    {"bipolarKnobPercentFormatter", 4},
    {"pan", 10},
};

std::string Volt(const char* key) { return std::string("VoltFormatter::") + key; }

TEST(VoltFormatters, AllAreRegisteredFormatOnlyWithTheirWidths) {
    for (const KeyWidth& volt : kVoltFormatters) {
        const std::string name = Volt(volt.key);
        // Ends the test on a missing name, since the entry is dereferenced just below.
        ASSERT_TRUE(Formatter::Exists(name.c_str())) << name;
        const Formatter* entry = Formatter::Get(name.c_str());
        EXPECT_EQ(entry->maxCharWidthHint, volt.width) << name;
        EXPECT_FALSE(entry->SupportsStringToValue()) << name;
        // Reading "12" and clamping it to 0..1 would give 1. Getting 0.5 back shows that an entry
        // without parsing ignores the text and returns a value it was passed.
        EXPECT_EQ(entry->parse("12", 2, 0.5, 0, 1, 0.5), 0.5) << name;
    }
}

// The expected text is a std::string because many rows join it at run time from the thin and en
// space constants.
struct VoltCase {
    const char* key;
    double value;
    std::string text;
};

TEST(VoltFormatters, Texts) {
    // Goes into the minus infinity texts for 0 V and below. Finite levels are expected without the
    // thin space, as in "0.0dB".
    const std::string dB = kThin + "dB";
    const std::string hz = kThin + "Hz";
    const std::string slash = kThin + "/" + kThin;
    // Many rows follow from a power of two per volt: hertz at 2 is 261.63 * 4 = 1046.5, and
    // secondsAndMillis at -10 is 1/1024 s, shown as 0.98 ms. Semitone rows are written in
    // twelfths, so 13.0 / 12 is one octave and one semitone. Tuner rows are in cents (1200 to the
    // volt): 5, 20 and 40 cents off give one, two and three arrows, with en spaces filling the
    // other side. Tiny negative values must not leave a "-0" behind.
    const VoltCase cases[] = {
        {"plainInteger", -0.4, "0"},
        {"plain1Decimal", 2.25, "2.2"},  // an exact tie goes to even, as printf does
        {"plain2Decimals", -0.001, "0.00"},
        {"volts", 1.23456, "1.235V"},
        {"volts", 0.0001, "0.000V"},
        {"hertz", 0, "261.63" + hz},
        {"hertz", 2, "1046.5" + hz},
        {"hertz", -3, "32.703" + hz},
        {"hertz", 6, "16744" + hz},
        {"lowHertz", 0, "1.000" + hz},
        {"linearHertzFine", 1.5, "+1.50" + hz},
        {"linearHertzFine", 0.001, "0.00" + hz},
        {"linearHertzFine", -0.001, "0.00" + hz},
        {"linearHertzFine", -1.5, "-1.50" + hz},
        {"bpm", 1, "120.0" + kThin + "BPM"},
        {"decibelsLin5V", 5, "0.0dB"},
        {"decibelsLin5V", 2.5, "-6.0dB"},
        {"decibelsLin5V", 0, "-\xE2\x88\x9E" + dB},
        {"decibelsLin5V", -1, "-\xE2\x88\x9E" + dB},
        {"decibelsLin10V", 10, "0.0dB"},
        {"decibelsLin5VWithPolarityInversion", -5, "0.0dB (inv)"},
        {"decibelsLin5VWithPolarityInversion", 2.5, "-6.0dB"},
        {"decibelsLin10VWithPolarityInversion", -5, "-6.0dB (inv)"},
        {"decibelsExp", 1, "6.0dB"},
        {"percent2V5", 2.5, "100%"},
        {"percent2V5", -0.001, "0%"},
        {"percent5V", 2.5, "50%"},
        {"percent10V", 2.5, "25%"},
        {"percent20V", -10, "-50%"},
        {"percent5VHighRes", 0.123, "2.46%"},
        {"cents5VPerSemitone", 1, "20" + kThin + "ct"},
        {"cents5VPerSemitone", -0.025, "-1" + kThin + "ct"},
        {"standardTuning5VPerSemitone", 0, "A=440"},
        {"standardTuning5VPerSemitone", 60, "A=880"},
        {"resonance", 1, "2.00"},
        {"resonance", -4, "0.062"},  // 0.0625 is an exact tie: to even,
        {"mixMiddle50", 5, "50%" + slash + "50%"},
        {"mixMiddle50", 12, "0%" + slash + "100%"},
        {"mixMiddle100", 0, "100%" + slash + "0%"},
        {"mixMiddle100", 5, "100%" + slash + "100%"},
        {"mixMiddle100", 10, "0%" + slash + "100%"},
        {"mixMiddle100", NAN, "100%" + slash + "0%"},
        {"balanceMiddle100", -5, "100%" + slash + "0%"},
        {"balanceMiddle100", 2.5, "50%" + slash + "100%"},
        {"detuneOctSemi", 0, "Original"},
        {"detuneOctSemi", -0.01, "Original"},
        {"detuneOctSemi", 1.0 / 12, "1 semitone (min 2)"},
        {"detuneOctSemi", 7.0 / 12, "7 semitones (5th)"},
        {"detuneOctSemi", -7.0 / 12, "-7 semitones (4th)"},
        {"detuneOctSemi", -1.0 / 12, "-1 semitone (maj 7)"},
        {"detuneOctSemi", 1, "1 octave "},
        {"detuneOctSemi", 13.0 / 12, "1 octave 1 semi"},
        {"detuneOctSemi", -2, "-2 octaves "},
        {"detuneOctSemi", 2.5, "2 octaves 6 semis"},
        {"note", 0.75, "A4"},
        {"note", 0, "C4"},
        {"note", -5, "C-1"},
        {"note", -6, "C#-2"},
        {"noteTuner", 0, ">C4<"},
        {"noteTuner", -5.0 / 1200, ">C4" + kEn},
        {"noteTuner", -20.0 / 1200, ">>C4" + kEn + kEn},
        {"noteTuner", -40.0 / 1200, ">>>C4" + kEn + kEn + kEn},
        {"noteTuner", 5.0 / 1200, kEn + "C4<"},
        {"noteTuner", 20.0 / 1200, kEn + kEn + "C4<<"},
        {"noteTuner", 40.0 / 1200, kEn + kEn + kEn + "C4<<<"},
        {"seconds", 0, "1.00 s"},
        {"secondsAndMillis", -1, "500 ms"},
        {"secondsAndMillis", 1, "2.00 s"},
        {"secondsAndMillis", -10, "0.98 ms"},
        {"milliseconds", 4, "16.0 ms"},
        {"pan", 2.5, "50% Right"},
        {"pan", -0.01, "Center"},
        {"pan", -5, "100% Left"},
        {"pan", -7, "100% Left"},
    };
    // The range -10..10 and the default 0 are the same for each row, so formatters that depend on
    // the range need their own test.
    for (const VoltCase& c : cases)
        EXPECT_EQ(FormatNamed(Volt(c.key).c_str(), c.value, -10, 10, 0), c.text) << c.key << " " << c.value;
}

// The percentage comes from (value - min) / (max - min), not from the voltage: 5 in 0..10 is 50%,
// and 0.002 in 0..1 is 0.2%, which rounds to 0%.
TEST(VoltFormatters, KnobPercentsUseThePositionInTheRange) {
    EXPECT_EQ(FormatNamed(Volt("knobPercentFormatter").c_str(), 5, 0, 10, 5), "50%");
    EXPECT_EQ(FormatNamed(Volt("knobPercentFormatter").c_str(), 0.002, 0, 1, 0.5), "0%");
    // The bipolar form stretches the position to -100..100: 0 of 10 is the left end, and 7.5 of 10
    // is 2 * 0.75 - 1 = 50%.
    EXPECT_EQ(FormatNamed(Volt("bipolarKnobPercentFormatter").c_str(), 0, 0, 10, 5), "-100%");
    EXPECT_EQ(FormatNamed(Volt("bipolarKnobPercentFormatter").c_str(), 7.5, 0, 10, 5), "50%");
    // Here max - min is 0, so the position cannot be found by dividing, and the text has to fall
    // back to 0%.
    EXPECT_EQ(FormatNamed(Volt("knobPercentFormatter").c_str(), 3, 3, 3, 3), "0%");  // an empty range
}

TEST(VoltFormatters, TextIsCutToTheBuffer) {
    char buffer[8];
    // The filler makes a write beyond the stated size visible.
    std::memset(buffer, 'x', sizeof(buffer));
    // The full text is "2 octaves 6 semis". A size of 5 leaves room for four characters and the
    // terminator, so index 5 must still hold the filler.
    Formatter::Get(Volt("detuneOctSemi").c_str())->format(2.5, -4, 4, 0, buffer, 5);
    EXPECT_STREQ(buffer, "2 oc");
    EXPECT_EQ(buffer[5], 'x');
}

TEST(VoltFormatters, OutOfRangeAndNonFiniteValuesAreDefined) {
    // Converting values like these to an integer type or using them as a table index is undefined
    // unless they are limited first.
    const double values[] = {NAN, INFINITY, -INFINITY, DBL_MAX, -DBL_MAX, 1e12, -1e12};
    for (const KeyWidth& volt : kVoltFormatters) {
        const Formatter* entry = Formatter::Get(Volt(volt.key).c_str());
        for (double value : values) {
            char buffer[64];
            entry->format(value, -5, 5, 0, buffer, sizeof(buffer));
            // The buffer starts uninitialised, so strlen relies on the formatter having written a
            // terminated text.
            EXPECT_GT(std::strlen(buffer), 0u) << volt.key << " " << value;
            // The text is not compared here; the call just has to cope with a range whose width is
            // 0.
            entry->format(value, 1, 1, 1, buffer, sizeof(buffer));  // an empty range
        }
    }
}

TEST(VoltTexts, DecibelsToText) {
    EXPECT_EQ(qvn::DecibelsToText(99.96), "100dB");
    EXPECT_EQ(qvn::DecibelsToText(-99.96), "-100dB");
    EXPECT_EQ(qvn::DecibelsToText(-0.04), "0.0dB");
    EXPECT_EQ(qvn::DecibelsToText(123.45), "123.5dB");
    EXPECT_EQ(qvn::DecibelsToText(-6.02), "-6.0dB");
}

TEST(VoltTexts, SignificantAndFixed) {
    EXPECT_EQ(qvn::ToStringSignificant(0.004, 3, 2), "0.00");
    EXPECT_EQ(qvn::ToStringSignificant(-0.004, 3, 2), "0.00");
    EXPECT_EQ(qvn::ToStringSignificant(0.2, 3, 0), "0");
    EXPECT_EQ(qvn::ToStringSignificant(0.05, 3, 3), "0.050");
    EXPECT_EQ(qvn::ToStringSignificant(123.456, 4, 3), "123.5");
    EXPECT_EQ(qvn::ToStringSignificant(98765.4, 3, 2), "98765");
    EXPECT_EQ(qvn::ToStringFixed(-0.0001, 2), "0.00");
    EXPECT_EQ(qvn::ToStringFixed(-0.01, 2), "-0.01");
    EXPECT_EQ(qvn::StripNegativeZero("-0.000"), "0.000");
    EXPECT_EQ(qvn::StripNegativeZero("-"), "-");
    EXPECT_EQ(qvn::StripNegativeZero("-0.5"), "-0.5");
}

// Returns the same text for any value, so a test can tell whether a registry entry still calls the
// object. The width is a float to let tests pass a fraction.
class FixedTextFormatter : public qvn::VoltFormatter {
public:
    explicit FixedTextFormatter(float width) : width_(width) {}
    std::string Format(double, double) const override { return "fixed"; }
    float GetMaxCharWidthHint() const override { return width_; }

private:
    float width_;
};

TEST(VoltFormatterRegistration, EmptyNameRegistersNothing) {
    FixedTextFormatter formatter(4);
    // Capture has to start before the call, as the message is written during registration.
    testing::internal::CaptureStderr();
    formatter.RegisterQvnValueFormatter("");
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("VoltFormatter::RegisterQvnValueFormatter called with no name for "), std::string::npos);
    // The message names the concrete class, which helps to find the object that was registered
    // without a name.
    EXPECT_NE(message.find("FixedTextFormatter"), std::string::npos);
    EXPECT_TRUE(formatter.name().empty());
    EXPECT_FALSE(Formatter::Exists(""));
}

TEST(VoltFormatterRegistration, EntryFollowsTheObjectsLifetime) {
    Formatter* entry = nullptr;
    {
        // The inner scope destroys the formatter while the registry entry and the pointer to it
        // live on.
        FixedTextFormatter formatter(10.5f);
        formatter.RegisterQvnValueFormatter("test volt lifetime");
        entry = Formatter::Get("test volt lifetime");
        EXPECT_EQ(entry->maxCharWidthHint, 10u);
        EXPECT_EQ(formatter_test::FormatWith(entry, 1.0), "fixed");
    }
    EXPECT_TRUE(Formatter::Exists("test volt lifetime"));
    EXPECT_EQ(Formatter::Get("test volt lifetime"), entry);
    // With the object gone, the entry must no longer call it: the text is a plain number with two
    // decimals instead of "fixed", and the width hint returns to 0.
    EXPECT_EQ(formatter_test::FormatWith(entry, 3.14159), "3.14");
    EXPECT_EQ(entry->maxCharWidthHint, 0u);
}

class ReadingFormatter : public FixedTextFormatter {
public:
    ReadingFormatter() : FixedTextFormatter(5) {}
    bool SupportsParse() const override { return true; }
    // The leading "0" lets empty text read as 0, where std::stod would otherwise throw. Digits are
    // unaffected: "09" is still 9.
    double Parse(const std::string& text) const override { return std::stod("0" + text); }
};

TEST(VoltFormatterRegistration, ReadingFormattersClampToTheRange) {
    ReadingFormatter formatter;
    formatter.RegisterQvnValueFormatter("test volt reading");
    const Formatter* entry = Formatter::Get("test volt reading");
    EXPECT_TRUE(entry->SupportsStringToValue());
    EXPECT_EQ(entry->parse("3", 1, 0, -5, 5, 0), 3);
    // Parse itself returns 9, so the limit of 5 is applied by the entry and not by the formatter.
    EXPECT_EQ(entry->parse("9", 1, 0, -5, 5, 0), 5);
    // The wide range -50..50 would let 47 through unclamped, so reading both characters would show
    // up as 47 instead of 4.
    const char unterminated[2] = {'4', '7'};
    EXPECT_EQ(entry->parse(unterminated, 1, 0, -50, 50, 0), 4);  // never reads past the length
}

}  // namespace
