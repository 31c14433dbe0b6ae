// The built-in value formatters: plain numbers, frequencies, times, lengths,
// pitch intervals, decibels, knob percentages, mix and pan positions.
#include <cmath>
#include <limits>
#include <string_view>

#include "parameters/formatter.h"
#include "parameters/formatter_text.h"

namespace qvn {

namespace {

using formatter_text::TextWriter;

// 20 * log10(2) in single precision: one doubling in decibels.
constexpr double kDecibelsPerDoubling = 6.020599842071533;

// ---- levels in decibels -------------------------------------------------------

template <const char* Unit>
void FormatGainInDecibels(double value, double, double, double, char* buffer, uint64_t size) {
    // Zero has no logarithm. NaN shares its text, and this text has a space before the unit while
    // the numbers below have none.
    if (value == 0 || std::isnan(value)) {
        TextWriter out(buffer, size);
        out.Append("-inf ");
        out.Append(Unit);
        return;
    }
    // The sign of the gain is dropped: 0.5 and -0.5 both give -6.02 and print as "-6.0dB".
    PrintFixedDecimals(20.0 * std::log10(std::fabs(value)), buffer, size, 1, Unit);
}

// The value counts doublings, so 2 is 12.04 and prints as "12.0dB".
void FormatDynamicsInDecibels(double value, double, double, double, char* buffer, uint64_t size) {
    PrintFixedDecimals(value * kDecibelsPerDoubling, buffer, size, 1, "dB");
}

// The search stays within `length` characters, finds a mark anywhere in the text and knows just
// the spellings listed; other mixes of case do not match.
bool HoldsInfinityMark(const char* text, uint64_t length) {
    if (!text) return false;
    const std::string_view view(text, static_cast<size_t>(length));
    for (std::string_view mark : {"inf", "Inf", "INF", "\xE2\x88\x9E"})
        if (view.find(mark) != std::string_view::npos) return true;
    return false;
}

// Decibel texts: an infinity mark means the bottom of the range; otherwise the
// number read is converted back from decibels. Unreadable text keeps the value.
template <double (*FromDecibels)(double)>
double ParseDecibels(const char* text, uint64_t length, double value, double min, double, double) {
    // This has to come before the number is read, since "-inf" holds no readable number and would
    // leave the value as it was. The sign is not looked at, so "inf" also gives min.
    if (HoldsInfinityMark(text, length)) return min;
    double decibels = 0;
    if (!ParseNumberText(text, length, decibels)) return value;
    const double result = FromDecibels(decibels);
    // A very large entry such as 100000 dB overflows the power to infinity; the current value is
    // kept then.
    return std::isfinite(result) ? result : value;
}

// Undoes the gain printer except for the sign it dropped: -6 gives about 0.501, and the result is
// never negative.
double GainFromDecibels(double decibels) { return std::pow(10.0, decibels / 20.0); }
double DoublingsFromDecibels(double decibels) { return decibels / kDecibelsPerDoubling; }

// Named arrays, because a string literal cannot be a template argument for the `Unit` pointer.
constexpr char kUnitDecibels[] = "dB";
constexpr char kUnitDecibelsPerOctave[] = "dB/o";
constexpr char kUnitDecibelsPerSecond[] = "dB/s";

// ---- knob positions -----------------------------------------------------------
// The shown number is the control's position in percent for a value whose range
// is mapped by a flex curve (mid at the centre) or a power law.

enum class KnobLaw { Flex, Square, Cube, Quad };

// When `bent` is false the mapping is a straight line and `g` is not used, which avoids dividing
// by a zero bend.
struct FlexCurve {
    bool bent = false;
    double g = 0;
};

// The position of `value` in [min, max]; an empty range puts every value at 0.
double RangePosition(double value, double min, double max) {
    // A range with min above max works too, as both signs cancel. Values outside the range are not
    // clamped and give positions below 0 or above 1.
    const double span = max - min;
    return span != 0 ? (value - min) / span : 0.0;
}

// Finds the bend that puts mid at half travel. The curve is expm1(2 * g * p) / expm1(2 * g), which
// at p = 0.5 equals 1 / (e^g + 1); setting that to m gives g = ln(1 / m - 1). For a range of 0 to
// 1 with mid 0.25, g is ln 3.
FlexCurve FlexCurveFor(double min, double max, double mid) {
    const double m = RangePosition(mid, min, max);
    // With mid at or outside an end of the range there is no such curve.
    if (!(m > 0 && m < 1)) return {true, std::numeric_limits<double>::quiet_NaN()};
    // Close to 0.5 the bend tends to 0 and the division by it would break down, so such a mid
    // counts as linear.
    if (std::fabs(0.5 - m) > 0.0001) return {true, std::log(1.0 / m - 1.0)};
    return {};
}

// From value to control position, the inverse of ValueAtKnobPosition; a change to a law in one
// needs the same change in the other. For values below min, Square and Quad yield NaN, while Cube
// keeps the sign.
template <KnobLaw Law>
double KnobPosition(double value, double min, double max, double mid) {
    const double n = RangePosition(value, min, max);
    switch (Law) {
        case KnobLaw::Flex: {
            const FlexCurve curve = FlexCurveFor(min, max, mid);
            // With g = ln 3, expm1(2 * g) is 8, so n = 0.25 gives ln(1 + 2) * 0.5 / ln 3 = 0.5,
            // the middle of the travel. An undefined curve carries its NaN through to the printed
            // text.
            return curve.bent ? std::log1p(n * std::expm1(2.0 * curve.g)) * 0.5 / curve.g : n;
        }
        case KnobLaw::Square: return std::sqrt(n);
        case KnobLaw::Cube: return std::cbrt(n);
        case KnobLaw::Quad: return std::sqrt(std::sqrt(n));
    }
    return n;
}

template <KnobLaw Law>
double ValueAtKnobPosition(double position, double min, double max, double mid) {
    double n = position;
    switch (Law) {
        case KnobLaw::Flex: {
            const FlexCurve curve = FlexCurveFor(min, max, mid);
            // The same curve read forwards: position 0.5 with g = ln 3 gives (3 - 1) / (9 - 1) =
            // 0.25. Positions 0 and 1 map to 0 and 1 whatever the bend.
            if (curve.bent) n = std::expm1(2.0 * curve.g * position) / std::expm1(2.0 * curve.g);
            break;
        }
        case KnobLaw::Square: n = position * position; break;
        case KnobLaw::Cube: n = position * position * position; break;
        case KnobLaw::Quad: n = (position * position) * (position * position); break;
    }
    return min + n * (max - min);
}

template <KnobLaw Law, bool Reversed>
void FormatKnobPercent(double value, double min, double max, double mid, char* buffer, uint64_t size) {
    const double percent = 100.0 * KnobPosition<Law>(value, min, max, mid);
    // Reversal mirrors the finished percentage, so 30 shows as 70; the law itself is untouched.
    PrintFixedDecimals(Reversed ? 100.0 - percent : percent, buffer, size, 1, "%");
}

// A typed percentage is a position on the control, so it is kept within its travel.
template <KnobLaw Law, bool Reversed>
double ParseKnobPercent(const char* text, uint64_t length, double value, double min, double max, double mid) {
    double percent = 0;
    if (!ParseNumberText(text, length, percent)) return value;
    double position = (Reversed ? 100.0 - percent : percent) * 0.01;
    // An entry of 150 lands on max, or on min when reversed.
    position = position < 0 ? 0 : (position > 1 ? 1 : position);
    const double result = ValueAtKnobPosition<Law>(position, min, max, mid);
    // A mid outside the range makes the flex result NaN, and the typed text then changes nothing.
    return std::isfinite(result) ? result : value;
}

// ---- ratios, mix and pan ------------------------------------------------------

void FormatPowerOf2(double value, double, double, double, char* buffer, uint64_t size) {
    // The value is an exponent: 1 prints "2.00 : 1" and -1 prints "0.50 : 1".
    PrintFixedDecimals(std::exp2(value), buffer, size, 2, " : 1");
}

double ParsePowerOf2(const char* text, uint64_t length, double value, double, double, double) {
    double ratio = 0;
    // Reading stops at the colon, so "4 : 1" yields 4 and a value of 2. Zero and negative ratios
    // have no logarithm and keep the value.
    if (!ParseNumberText(text, length, ratio) || !(ratio > 0)) return value;
    const double result = std::log2(ratio);
    return std::isfinite(result) ? result : value;
}

// Writes a floor()ed level in whole percent, with a minus sign when below zero.
void AppendWholePercent(TextWriter& out, double whole) {
    if (!std::isfinite(whole)) {
        out.AppendNonFinite(whole);
        return;
    }
    // The sign is written apart from the digits. A mix value of 1.5, beyond the usual travel,
    // gives floor(100.5 - 150) = -50 and takes this path.
    if (whole < 0) out.Put('-');
    out.AppendWhole(std::fabs(whole));
}

// Names the side that is turned down and its remaining level; the centre keeps
// both at 100.
void FormatBipolarMix(double value, double, double, double, char* buffer, uint64_t size) {
    TextWriter out(buffer, size);
    if (size <= 2) return;
    // NaN fails each comparison below and would otherwise come out as the 'W' side.
    if (std::isnan(value)) {
        out.AppendNonFinite(value);
        return;
    }
    // Half a percent either way counts as the centre; just past it the level already rounds to 99.
    if (std::fabs(value) <= 0.005) {
        out.Append("100");
        return;
    }
    const bool dry = value > 0;
    out.Put(dry ? 'D' : 'W');
    out.Put(' ');
    // Adding the half before floor rounds to the nearest percent: 0.25 gives floor(75.5), "D 75",
    // and -0.25 gives "W 75". At 1 the level reaches 0.
    AppendWholePercent(out, dry ? std::floor(100.5 - 100.0 * value) : std::floor(100.5 + 100.0 * value));
}

void FormatFullStereoPan(double value, double, double, double, char* buffer, uint64_t size) {
    TextWriter out(buffer, size);
    if (size <= 2) return;
    if (std::isnan(value)) {
        out.AppendNonFinite(value);
        return;
    }
    if (std::fabs(value) <= 0.005) {
        out.Append("Center");
        return;
    }
    out.Put(value < 0 ? 'L' : 'R');
    out.Put(' ');
    // Here the number grows away from the centre: 0.25 shows "R 25" and -1 shows "L 100".
    AppendWholePercent(out, std::floor(100.0 * std::fabs(value) + 0.5));
}

}  // namespace

void RegisterBuiltIns() {
    Formatter::AddBasicLinear("generic linear", "", 2);
    Formatter::AddBasicExponential("generic exponential", "", 3);
    // Three significant digits: 440 prints "440Hz" and 4.4 prints "4.40Hz".
    Formatter::AddBasicExponential("hertz", "Hz", 3);
    Formatter::AddBasicLinear("transpose", "st", 2)->maxCharWidthHint = 7;
    Formatter::AddBasicLinear("bpm", "BPM", 0)->maxCharWidthHint = 6;
    Formatter::AddBasicExponential("seconds", "s", 3)->maxCharWidthHint = 7;
    Formatter::AddBasicExponential("seconds per octave", "s/oct", 3)->maxCharWidthHint = 11;
    // One digit leaves decimals only below 1: 2.5 prints "3ms", but 0.25 prints "0.3ms".
    Formatter::AddBasicExponential("milliseconds", "ms", 1)->maxCharWidthHint = 7;
    Formatter::AddBasicLinear("ratio to one", ":1", 2)->maxCharWidthHint = 7;
    Formatter::AddBasicLinear("millimeters", "mm", 1)->maxCharWidthHint = 7;
    Formatter::AddBasicLinear("centimeters", "cm", 1)->maxCharWidthHint = 7;
    Formatter::AddBasicLinear("meters", "m", 2)->maxCharWidthHint = 6;
    Formatter::AddBasicLinear("cents", "ct", 2)->maxCharWidthHint = 9;
    Formatter::AddBasicLinear("semitones", "st", 2)->maxCharWidthHint = 7;
    Formatter::AddBasicLinear("octaves", "oct", 1)->maxCharWidthHint = 5;
    Formatter::AddBasicLinear("decibels", "dB", 1)->maxCharWidthHint = 8;
    Formatter::AddBasicLinear("decibels per octave", "dB/o", 1)->maxCharWidthHint = 9;
    Formatter::AddBasicLinear("decibels per second", "dB/s", 1)->maxCharWidthHint = 9;
    Formatter::AddBasicLinear("volts", "V", 2)->maxCharWidthHint = 7;
    // A 0-based switch position shown counted from 1.
    Formatter::AddLinearWithTransform(
        "plain switch", "", [](double x) { return x + 1; }, [](double x) { return x - 1; }, 0);

    Formatter::Add("gain in decibels", FormatGainInDecibels<kUnitDecibels>, ParseDecibels<GainFromDecibels>)
        ->maxCharWidthHint = 8;
    // The reader ignores the unit, so the three gain entries share one and differ only in what
    // they print.
    Formatter::Add("gain in decibels per octave", FormatGainInDecibels<kUnitDecibelsPerOctave>,
                   ParseDecibels<GainFromDecibels>);
    Formatter::Add("gain in decibels per second", FormatGainInDecibels<kUnitDecibelsPerSecond>,
                   ParseDecibels<GainFromDecibels>);
    Formatter::Add("dynamics in decibels", FormatDynamicsInDecibels, ParseDecibels<DoublingsFromDecibels>);

    // The two transforms must stay inverses, or text typed back as shown would change the value:
    // 0.25 shows "25.0%" and reads back as 0.25.
    Formatter::AddLinearWithTransform(
        "percent", "%", [](double x) { return x * 100; }, [](double x) { return x * 0.01; }, 1);
    // Multiplies: the parameter's value is in kilo-units and is shown scaled up.
    Formatter::AddLinearWithTransform(
        "hertz in kilohertz", "kHz", [](double x) { return x * 1000; }, [](double x) { return x * 0.001; }, 0);
    Formatter::AddLinearWithTransform(
        "semitones in cents", "ct", [](double x) { return x * 100; }, [](double x) { return x * 0.01; }, 0);
    Formatter::AddExponentialWithTransform(
        "seconds in milliseconds", "ms", [](double x) { return x * 1000; }, [](double x) { return x * 0.001; },
        1);

    // Printer and reader must name the same law and direction. Flex is the one law that uses mid.
    Formatter::Add("percent normal (flex)", FormatKnobPercent<KnobLaw::Flex, false>,
                   ParseKnobPercent<KnobLaw::Flex, false>)->maxCharWidthHint = 6;
    Formatter::Add("percent normal (square)", FormatKnobPercent<KnobLaw::Square, false>,
                   ParseKnobPercent<KnobLaw::Square, false>)->maxCharWidthHint = 6;
    Formatter::Add("percent normal (cube)", FormatKnobPercent<KnobLaw::Cube, false>,
                   ParseKnobPercent<KnobLaw::Cube, false>)->maxCharWidthHint = 6;
    Formatter::Add("percent normal (quad)", FormatKnobPercent<KnobLaw::Quad, false>,
                   ParseKnobPercent<KnobLaw::Quad, false>)->maxCharWidthHint = 6;
    Formatter::Add("reversed percent normal (flex)", FormatKnobPercent<KnobLaw::Flex, true>,
                   ParseKnobPercent<KnobLaw::Flex, true>)->maxCharWidthHint = 6;
    Formatter::Add("reversed percent normal (square)", FormatKnobPercent<KnobLaw::Square, true>,
                   ParseKnobPercent<KnobLaw::Square, true>)->maxCharWidthHint = 6;
    Formatter::Add("reversed percent normal (cube)", FormatKnobPercent<KnobLaw::Cube, true>,
                   ParseKnobPercent<KnobLaw::Cube, true>)->maxCharWidthHint = 6;
    Formatter::Add("reversed percent normal (quad)", FormatKnobPercent<KnobLaw::Quad, true>,
                   ParseKnobPercent<KnobLaw::Quad, true>)->maxCharWidthHint = 6;

    Formatter::Add("power of 2 modulation", FormatPowerOf2, ParsePowerOf2);
    // With no reader, typed text leaves the value unchanged and SupportsStringToValue reports
    // false; the same holds for the pan entry.
    Formatter::AddFormatOnly("bipolar mix", FormatBipolarMix);
    Formatter::AddFormatOnly("full stereo pan", FormatFullStereoPan);
}

}  // namespace qvn
