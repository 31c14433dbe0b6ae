/*
 * Checks the texts that parameters show and the texts they are stored as and read from. The first
 * tests call the display function directly with a kind and two inputs; the later ones go through
 * whole parameters, whose kind is the last argument of Init. One test switches the process to a
 * decimal comma and must put both the C and the C++ locale back before it ends. The last covers
 * the integer parameter, which remembers the old-school step it was given apart from the one its
 * value maps to.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <locale>
#include <memory>
#include <string>

#include "parameters/display_text.h"
#include "parameters/linear_int_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/parameter_text.h"

namespace {

// The first three fields are passed to ParameterDisplayText in this order. Which of the two floats
// matters depends on the kind: some rows leave one of them at 0 because the text does not use it.
struct DisplayCase {
    int kind;
    float os;
    float t;
    const char* text;
};

TEST(DisplayText, KindsFormatAsSpecified) {
    const DisplayCase cases[] = {
        {0, 64.7f, 0.0f, "64"},
        {1, 0, 0.5f, "0.50"},
        {1, 0, 5.0f, "5.0"},
        {1, 0, 50.0f, "50"},
        {1, 0, -0.5f, "-0.50"},
        {2, 64, 0.0f, "50%"},
        {2, 127, 0.0f, "100%"},
        {2, 1, 0.0f, "0.787%"},
        {2, 32, 0.0f, "25.2%"},
        {3, 0, 440.0f, "440.0 Hz"},
        {3, 0, 12000.0f, "12000 Hz"},
        {3, 0, 5.0f, "5.00 Hz"},
        {4, 0, -6.02f, "-6.0 dB"},
        {4, 0, -20.0f, "-20 dB"},
        {5, 0, 1.0f, "-inf dB"},
        {5, 10, 3.0f, "3.0 dB"},
        {6, 0, 0.999f, "99%"},
        {7, 0, 0.5f, "0%"},
        {7, 5, 0.5f, "50%"},
        {8, 0, 99.5f, "99.5 BPM"},
        {8, 0, 120.0f, "120 BPM"},
        {9, 0, 1.0f, "Off"},
        {9, 1, 0.0f, "On"},
        {10, 127, 0.0f, "-inf dB"},
        {10, 0, 1.0f, "0.0 dB"},
        {10, 0, 0.5f, "-6.0 dB"},
        {10, 0, 0.1f, "-20 dB"},
        {11, 0, 1.0f, "-inf dB"},
        {11, 100, 0.5f, "-6.0 dB"},
        {12, 0, 1.0f, "60.0 BPM"},
        {12, 0, 2.0f, "120 BPM"},
        {13, 0, 120.0f, "2.0 Hz"},
        {14, 0, 0.25f, "250 ms"},
        {14, 0, 2.5f, "2.5 s"},
        {14, 0, 150.0f, "150 s"},
        {15, 0, 0.25f, "0 s"},
        {15, 10, 0.25f, "250 ms"},
        {15, 10, 0.0f, "0.0 s"},
        {16, 0, 0.0125f, "12.50 ms"},
        {17, 0, 0, "Mono"},
        {17, 1, 0, "Stereo"},
        {18, 0, 0, "Triangular"},
        {18, 1, 0, "Rhodes"},
        {19, 0, 0, "Internal"},
        {19, 1, 0, "External"},
        {20, 0, 4.0f, "250 ms"},
        {20, 0, 0.5f, "2.0 s"},
        {20, 0, 0.005f, "200 s"},
        {21, 0, 0, "Mono"},
        {21, 1, 0, "Poly"},
        {22, 0, 0.5f, "0.50"},
        {23, 64, 1.0f, ""},
        {-1, 64, 1.0f, ""},
    };
    for (const DisplayCase& c : cases) {
        EXPECT_EQ(ParameterDisplayText(c.kind, c.os, c.t), c.text) << "kind " << c.kind << " os " << c.os << " t " << c.t;
    }
}

// Runs every pairing of the six odd values for kinds 0 to 22 and only asks that the call returns.
// 3e38 is finite but far beyond int, where a plain conversion would be undefined.
TEST(DisplayText, NonFiniteValuesGiveTextNotCrashes) {
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 3e38f, -3e38f, 0.0f};
    for (int kind = 0; kind <= 22; ++kind) {
        for (float t : odd) {
            for (float os : odd) (void)ParameterDisplayText(kind, os, t);
        }
    }
    // Kind 20 takes the reciprocal, so zero divides to infinity, and the text says so in seconds.
    EXPECT_EQ(ParameterDisplayText(20, 1.0f, 0.0f), "inf s");
}

// The same formatting reached through parameters: the driver maps the value first, then the kind
// picks the text.
TEST(DisplayText, ParametersShowTheirKind) {
    Parameter_T<ExponentialDriver, ParameterFloatValue> freq;
    freq.Init(1, 20.0f, 20000.0f, 440.0f, "freq", 3);
    EXPECT_EQ(freq.GetDisplayText(), "440.0 Hz");

    Parameter_T<LinearDriver, ParameterFloatValue> amount;
    amount.Init(2, 0.0f, 1.0f, 0.0f, "amount", 2);
    // Step 1 of 127 on a range from 0 to 1 is 0.00787, which kind 2 shows as 0.787%.
    amount.SetOldSchoolIntValue(1);
    EXPECT_EQ(amount.GetDisplayText(), "0.787%");

    Parameter_T<LinearDriver, ParameterFloatValue> rate;
    rate.Init(3, 0.0f, 10.0f, 4.0f, "rate", 20);
    EXPECT_EQ(rate.GetDisplayText(), "250 ms");

    // Init may be called again on the same object and replaces the kind; 40 is not a known one, so
    // the text is empty rather than a leftover of the earlier kind.
    rate.Init(3, 0.0f, 10.0f, 4.0f, "rate", 40);
    EXPECT_EQ(rate.GetDisplayText(), "");
}

// Six significant digits with an exponent for small numbers: 12345.67 becomes 12345.7 and
// 0.0000125 becomes 1.25e-05.
TEST(DisplayText, DefaultTextFormKeepsSixDigitsAndReadsLikeAtof) {
    Parameter_T<LinearDriver, ParameterFloatValue> p;
    p.Init(1, 0.0f, 100000.0f, 12345.67f, "p", 1);
    EXPECT_EQ(p.GetInternalValueText(), "12345.7");
    p.Init(1, 0.0f, 1.0f, 0.0000125f, "p", 1);
    EXPECT_EQ(p.GetInternalValueText(), "1.25e-05");

    // Leading blanks and one sign are accepted and reading stops at the first character that does
    // not fit, so "7e" is 7 and "--1" is 0. Overflow gives infinity and underflow 0. Unlike atof,
    // "nan" gives 0, which keeps NaN out of restored values.
    struct Case {
        const char* text;
        float value;
    } cases[] = {{"0.25", 0.25f}, {"  -3.5xyz", -3.5f}, {"+2", 2.0f}, {"abc", 0.0f}, {"", 0.0f},
                 {"1e400", std::numeric_limits<float>::infinity()}, {"1e-400", 0.0f}, {"nan", 0.0f},
                 {"--1", 0.0f}, {"7e", 7.0f}};
    for (const Case& c : cases) {
        EXPECT_EQ(parameter_text::ParseFloat(c.text), c.value) << '"' << c.text << '"';
    }
}

// A decimal-comma locale in the process must not leak into display texts or
// the state text.
struct CommaDecimal : std::numpunct<char> {
    // Replaces only the decimal point, so the test works even where no comma locale is installed.
    char do_decimal_point() const override { return ','; }
};

// C++ streams follow the global std::locale while printf and strtof follow the C locale, so both
// are switched. The checks are EXPECTs because an ASSERT would leave the test early, with the
// comma still active for later tests.
TEST(DisplayText, IgnoresTheProcessLocale) {
    const std::locale saved;
    std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    // Gives null when the locale is not installed. If the second name fails too, the test goes on
    // with just the C++ side switched.
    const char* c_locale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    if (c_locale == nullptr) c_locale = std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");

    Parameter_T<LinearDriver, ParameterFloatValue> p;
    p.Init(1, 0.0f, 1.0f, 0.5f, "p", 1);
    EXPECT_EQ(p.GetDisplayText(), "0.50");
    EXPECT_EQ(p.GetInternalValueText(), "0.5");
    p.SetInternalValueText("0.75");
    EXPECT_EQ(p.GetInternalValue(), 0.75f);

    std::setlocale(LC_NUMERIC, "C");
    std::locale::global(saved);
}

// Step 70 on -18 to 18 is -18 + 36 * 70 / 127 = 1.84, which truncates to 1. Mapping 1 back gives
// 19 * 127 / 36 = 67.03, so the float getter says 67 while the int getter still returns the 70 it
// was given.
TEST(LinearIntParameter, TruncatesAndKeepsTheOldSchoolValueItWasGiven) {
    LinearIntParameter p;
    p.Init(5, -18.0f, 18.0f, 0.0f, "transpose", 0);
    p.SetOldSchoolIntValue(70);
    EXPECT_EQ(p.GetInternalValue(), 1.0f);
    EXPECT_EQ(p.GetTargetValue(), 1.0f);
    EXPECT_EQ(p.GetOldSchoolValue(), 67.0f);
    EXPECT_EQ(p.GetOldSchoolIntValue(), 70);
    EXPECT_EQ(p.GetDisplayText(), "67");  // kind 0 shows the inner old-school step
    EXPECT_EQ(p.GetInternalValueText(), "1");

    // Truncation goes toward zero, not down: -3.9 becomes -3, and the text "-17.5" becomes -17.
    p.SetInternalValue(-3.9f);
    EXPECT_EQ(p.GetInternalValue(), -3.0f);
    p.SetOldSchoolValue(127.0f);
    EXPECT_EQ(p.GetInternalValue(), 18.0f);
    p.SetInternalValueText("-17.5");
    EXPECT_EQ(p.GetInternalValue(), -17.0f);

    EXPECT_EQ(p.GetId(), 5);
    EXPECT_STREQ(p.GetName(), "transpose");
    EXPECT_EQ(p.GetDisplayKind(), 0);
    // Id, name and kind are asked of the outer parameter; the inner one that does the mapping
    // stays unnamed.
    EXPECT_STREQ(p.InnerParameter().GetName(), "");

    // The clone belongs to the caller and takes over the value and the remembered step, but has
    // the new id.
    std::unique_ptr<Parameter> c(p.CloneWithId(6, "v"));
    EXPECT_EQ(c->GetInternalValue(), -17.0f);
    EXPECT_EQ(c->GetOldSchoolIntValue(), p.GetOldSchoolIntValue());
    EXPECT_EQ(c->GetId(), 6);

    // NaN is ignored, so the value is still the -17 set from the text above.
    p.SetInternalValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(p.GetInternalValue(), -17.0f);
    p.SetInternalValue(1e30f);  // no clamp on the inner linear value, but no overflow either
    (void)p.GetDisplayText();
}

}  // namespace
