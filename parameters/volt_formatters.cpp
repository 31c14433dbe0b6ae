/*
 * Turns control voltages into display text and hooks the formatter objects into a registry through
 * callbacks. A registry call reaches the lambda made at registration, which works out the value's
 * position in its range, calls the object's virtual Format and copies the text into the caller's
 * buffer. Most Format methods convert the volts to a unit and leave rounding and sign handling to
 * the shared text helpers at the top. InitVoltFormatters creates the objects as function-local
 * statics. The callbacks hold a bare pointer to their object, so the destructor takes a registered
 * object out of the registry by its stored name.
 */
#include "parameters/volt_formatters.h"

#include <cxxabi.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "parameters/formatter.h"

namespace qvn {

namespace {

constexpr const char* kThinSpace = "\xE2\x80\x89";
constexpr const char* kEnSpace = "\xE2\x80\x82";

// Fixed notation through std::to_chars: it rounds as printf does in the "C"
// locale, whatever locale the process runs in.
std::string FixedText(double x, int decimals) {
    char digits[512];  // 309 integer digits of the largest double plus decimals
    auto result = std::to_chars(digits, digits + sizeof(digits), x, std::chars_format::fixed, decimals);
    // The conversion fails only when the digits do not fit the buffer; the caller then gets an
    // empty text.
    if (result.ec != std::errc()) return {};
    return std::string(digits, result.ptr);
}

// The integer nearest to x, halves away from zero, without a sign before zero.
std::string WholeText(double x) { return StripNegativeZero(FixedText(std::round(x), 0)); }

// NaN goes to the low end, so a clamped text is always one of the in-range texts.
double Clamp(double v, double lo, double hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

// Narrows to float first, so the power is computed in single precision and becomes infinite from
// 128 V upwards.
float Exp2Single(double v) { return std::exp2(static_cast<float>(v)); }

// Each side is rounded on its own, so a caller whose two sides must add up to 100 has to round
// before the call.
std::string TwoPercents(double left, double right) {
    return WholeText(left) + "%" + kThinSpace + "/" + kThinSpace + WholeText(right) + "%";
}

std::string TypeNameOf(const VoltFormatter& formatter) {
    // The class has virtual methods, so typeid yields the class of the actual object and not
    // VoltFormatter.
    const char* mangled = typeid(formatter).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // Copies the text before the buffer is released; if demangling fails, the mangled name is
    // used.
    std::string name = (status == 0 && demangled) ? demangled : mangled;
    // __cxa_demangle allocates its result with malloc, so it is released with free, which accepts
    // null as well.
    std::free(demangled);
    return name;
}

}  // namespace

// ---- shared texts ---------------------------------------------------------------

std::string StripNegativeZero(std::string text) {
    // Drops the minus only if nothing but zeros and a point follows: "-0.00" becomes "0.00", while
    // "-0.01" and "-inf" stay. The size test keeps a lone "-" as it is.
    if (text.size() > 1 && text[0] == '-' &&
        std::all_of(text.begin() + 1, text.end(), [](char c) { return c == '0' || c == '.'; }))
        text.erase(0, 1);
    return text;
}

// The sign is checked after rounding, because rounding can create the zero: -0.004 with 2 decimals
// first gives "-0.00", then "0.00".
std::string ToStringFixed(double x, int decimals) { return StripNegativeZero(FixedText(x, decimals)); }

// Picks the number of decimals from the count of integer digits. With 4 digits and at most 3
// decimals, 1.23456 gives "1.235", 12.3456 gives "12.35" and 12345.6 gives "12346", since integer
// digits are not cut.
std::string ToStringSignificant(double x, int digits, int maxDecimals) {
    // Infinity and NaN leave here, because the cast of their logarithm to int below would be
    // undefined.
    if (!std::isfinite(x)) return FixedText(x, 0);
    // The constant is log2(10), so the limit is half a unit of the last decimal, 0.0005 for 3
    // decimals. Smaller values would round to zero and get that text directly, without a sign.
    // Zero itself also ends here, so log10 never sees it.
    if (std::fabs(x) < std::exp2(maxDecimals * -3.321928094887362) * 0.5)
        return maxDecimals > 0 ? "0." + std::string(static_cast<size_t>(maxDecimals), '0') : "0";
    // The number of integer digits for values from 1 upwards: 12.3 has a log10 of about 1.09,
    // which gives 2. The cast truncates towards zero, so 0.5 counts as having 1 integer digit.
    const int k = static_cast<int>(std::log10(std::fabs(x))) + 1;
    // Chosen before rounding, so a carry can add a digit: 9.9996 with 4 digits and 3 decimals
    // prints as "10.000".
    const int precision = digits > k ? std::min(digits - k, maxDecimals) : 0;
    return FixedText(x, precision);
}

std::string DecibelsToText(double decibels) {
    std::string s = FixedText(decibels, 1);
    // Room for two integer digits, the point and one decimal, plus a minus sign: "99.9" or
    // "-99.9".
    const size_t keep = (!s.empty() && s[0] == '-') ? 5 : 4;
    // Only a level that rounded up to +-100.0 gets here: show it as "100".
    if (s.size() > keep && decibels > -100 && decibels < 100) {
        // 99.97 is first "100.0", is cut to "100." and then loses the point. A level of 120 does
        // not enter this branch and stays "120.0".
        s.resize(keep);
        if (s.back() == '.') s.pop_back();
    }
    // Small negative levels such as -0.04 round to "-0.0"; the minus is dropped before the unit is
    // added.
    if (s == "-0.0") s = "0.0";
    return s + "dB";
}

std::string NoteToText(double value, bool arrows) {
    static const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // Twelve semitones per volt with 60 at 0 V. The extra half makes the cast below round to the
    // nearest semitone: 0.75 V gives 69.5, hence 69, which is A4.
    double s = value * 12 + 60.5;
    // Keep the note number inside int range; a voltage that is not a number reads as 0 V.
    s = std::isnan(s) ? 60.5 : std::clamp(s, -1.0e6, 1.0e6);
    const int n = static_cast<int>(s);
    // The fraction of s is 0.5 when the pitch is exactly on the note, so subtracting 50 puts
    // in-tune at 0 and, for s from 0 upwards, the result between -50 and 50.
    const double cents = (s - n) * 100 - 50;
    // The % operator keeps the sign of n, so 12 is added and the remainder taken again: n = -1
    // gives 11, a B, and the table index stays within 0 to 11.
    const int pitchClass = ((n % 12) + 12) % 12;
    // Integer division truncates towards zero, so negative n needs its own rounding: -1 and -12
    // both give octave -2, and 60 gives 4.
    const int octave = (n >= 0 ? n / 12 : -((-n + 11) / 12)) - 1;  // floor(n / 12) - 1
    const std::string note = std::string(kNoteNames[pitchClass]) + FixedText(octave, 0);
    if (!arrows) return note;

    // The side without arrows is filled with as many en spaces as the other side has arrows.
    const std::string en1 = kEnSpace, en2 = en1 + kEnSpace, en3 = en2 + kEnSpace;
    // The tests depend on their order. Once the flat cases have returned, the last three see only
    // cents of 1 or more. At 0.01 V the pitch is 12 cents sharp, so C4 gets one "<" on its right.
    if (cents > -1 && cents < 1) return ">" + note + "<";
    if (cents > -16.7 && cents <= -1) return ">" + note + en1;
    if (cents > -33.3 && cents <= -16.7) return ">>" + note + en2;
    if (cents <= -33.3) return ">>>" + note + en3;
    if (cents < 16.7) return en1 + note + "<";
    if (cents < 33.3) return en2 + note + "<<";
    return en3 + note + "<<<";
}

// ---- base class -------------------------------------------------------------------

VoltFormatter::~VoltFormatter() {
    // The name is empty unless registration succeeded in setting it, so an unregistered object
    // leaves the registry alone.
    if (!name_.empty()) Formatter::Remove(name_.c_str());
}

// A neutral default for classes that leave SupportsParse at false; their registry entry is made
// without a parse callback.
double VoltFormatter::Parse(const std::string&) const { return 0; }

// Calls SupportsParse and GetMaxCharWidthHint, which are virtual, so it must run on a fully
// constructed object and not from a base constructor.
void VoltFormatter::RegisterQvnValueFormatter(const std::string& name) {
    if (name.empty()) {
        // The object has no name to report here, so the message gives its class instead. It stays
        // unregistered and keeps its former name_.
        fprintf(stderr, "VoltFormatter::RegisterQvnValueFormatter called with no name for %s\n",
                TypeNameOf(*this).c_str());
        return;
    }
    // Kept for the destructor, which removes the entry under this key. There is room for one key,
    // so an object should be registered under a single name.
    name_ = name;
    auto format = [this](double value, double min, double max, double, char* buffer, uint64_t size) {
        // An empty range puts every value at position 0.
        const double span = max - min;
        // A value of 2 in the range 0 to 10 is passed on with position 0.2.
        const std::string text = Format(value, span != 0 ? (value - min) / span : 0.0);
        // The text goes through "%s" because many texts contain a percent sign, which would be
        // read as a conversion in a format string. A text longer than the buffer is cut and still
        // terminated.
        snprintf(buffer, static_cast<size_t>(size), "%s", text.c_str());
    };
    Formatter* entry = nullptr;
    if (SupportsParse()) {
        entry = Formatter::Add(name.c_str(), format,
                               [this](const char* text, uint64_t length, double, double min, double max, double) {
                                   // Up to the terminating NUL, but never past `length`.
                                   const std::string typed = text ? std::string(text, strnlen(text, length)) : "";
                                   // Parse need not know the range: its result is limited here,
                                   // which requires min <= max.
                                   return std::clamp(Parse(typed), min, max);
                               });
    } else {
        entry = Formatter::AddFormatOnly(name.c_str(), format);
    }
    // Truncated; a hint that is not a sensible width (negative, NaN, huge) is bounded.
    entry->maxCharWidthHint = static_cast<uint64_t>(std::min(std::max(0.0f, GetMaxCharWidthHint()), 1.0e6f));
}

// ---- the formatters ---------------------------------------------------------------

template <unsigned long long Decimals>
class PlainFormatter final : public VoltFormatter {
public:
    std::string Format(double v, double) const override { return ToStringFixed(v, static_cast<int>(Decimals)); }
    // Grows with the decimals: 5, 6 and 7 for the three registered variants.
    float GetMaxCharWidthHint() const override { return 5.0f + static_cast<float>(Decimals); }
};

class VoltsFormatter final : public VoltFormatter {
public:
    std::string Format(double v, double) const override { return ToStringSignificant(v, 4, 3) + "V"; }
    float GetMaxCharWidthHint() const override { return 7; }
};

// Shared by the linear-gain formatters, which differ in the voltage that counts as gain 1 and in
// how they treat negative volts.
class DecibelsLinFormatter : public VoltFormatter {
protected:
    // A linear gain x as a level; silence (or a gain that is not a number) is -inf.
    static std::string GainText(double x) {
        // The factor is 20 / ln(10), so the natural logarithm gives decibels: a gain of 0.5 reads
        // "-6.0dB". The comparison is false for zero, negative gains and NaN, which keeps them
        // away from the logarithm.
        if (x > 0) return DecibelsToText(std::log(x) * 8.685889638042577);
        return std::string("-\xE2\x88\x9E") + kThinSpace + "dB";
    }
};

class DecibelsLin5VFormatter final : public DecibelsLinFormatter {
public:
    // Gain 1 is at 5 V, so 2.5 V shows "-6.0dB". Negative volts read as silence here.
    std::string Format(double v, double) const override { return GainText(v * 0.2); }
    float GetMaxCharWidthHint() const override { return 7; }
};

class DecibelsLin10VFormatter final : public DecibelsLinFormatter {
public:
    std::string Format(double v, double) const override { return GainText(v * 0.1); }
    float GetMaxCharWidthHint() const override { return 7; }
};

class DecibelsLin5VWithPolarityInversionFormatter final : public DecibelsLinFormatter {
public:
    std::string Format(double v, double) const override {
        // The level comes from the magnitude and the sign becomes a suffix: -5 V reads "0.0dB
        // (inv)". Without fabs, negative volts would read as silence.
        return GainText(std::fabs(v) * 0.2) + (v >= 0 ? "" : " (inv)");
    }
    float GetMaxCharWidthHint() const override { return 10.5f; }
};

class DecibelsLin10VWithPolarityInversionFormatter final : public DecibelsLinFormatter {
public:
    std::string Format(double v, double) const override {
        // The same split of magnitude and sign, with gain 1 at 10 V.
        return GainText(std::fabs(v) * 0.1) + (v >= 0 ? "" : " (inv)");
    }
    float GetMaxCharWidthHint() const override { return 13; }
};

class DecibelsExpFormatter final : public VoltFormatter {
public:
    // The factor is 20 * log10(2): one volt doubles the gain, so -1 V reads "-6.0dB". No logarithm
    // is needed, as the voltage is already one.
    std::string Format(double v, double) const override { return DecibelsToText(v * 6.0205999133); }
    float GetMaxCharWidthHint() const override { return 7; }
};

template <class Unit>
class HertzFormatter final : public VoltFormatter {
public:
    std::string Format(double v, double) const override {
        // Unit sets the frequency at 0 V and each volt doubles it: with Hertz, 1 V is about 523.25
        // Hz.
        const float f = Exp2Single(v) * Unit::kReferenceHz;
        // One decimal fewer per decade keeps about five significant digits. The choice uses the
        // unrounded frequency, so a value just under 1000 can print as "1000.00".
        const int decimals = f < 100 ? 3 : f < 1000 ? 2 : f < 10000 ? 1 : 0;
        return FixedText(f, decimals) + kThinSpace + "Hz";
    }
    float GetMaxCharWidthHint() const override { return 9; }
};

class LinearHertzFine final : public VoltFormatter {
public:
    std::string Format(double v, double) const override {
        const std::string s = ToStringFixed(v, 2);
        // The plus sign depends on the rounded text as well as on v, so 0.004 reads "0.00" and not
        // "+0.00".
        return (v > 0 && s != "0.00" ? "+" : "") + s + kThinSpace + "Hz";
    }
    float GetMaxCharWidthHint() const override { return 7.5f; }
};

class BPMFormatter final : public VoltFormatter {
public:
    std::string Format(double v, double) const override {
        // 0 V is one beat per second, or 60 BPM, and each volt doubles it: 1 V reads 120.0.
        return FixedText(60 * std::exp2(v), 1) + kThinSpace + "BPM";
    }
    float GetMaxCharWidthHint() const override { return 7; }
};

template <class Scale>
class PercentFormatter final : public VoltFormatter {
public:
    std::string Format(double v, double) const override {
        // Scale is the fraction per volt: LinearScale<5, 2> gives 0.4, so 1.25 V is 0.5 and reads
        // "50%".
        const float fraction = static_cast<float>(v) * Scale::kPerVolt;
        return WholeText(fraction * 100.0f) + "%";
    }
    float GetMaxCharWidthHint() const override { return 5; }
};

template <class Scale>
class PercentFormatterHighRes final : public VoltFormatter {
public:
    std::string Format(double v, double) const override {
        // Three digits with at most 2 decimals: on the 5 V scale 0.617 V is 12.34 % and reads
        // "12.3%".
        return ToStringSignificant(v * Scale::kPerVolt * 100, 3, 2) + "%";
    }
    float GetMaxCharWidthHint() const override { return 6; }
};

class Cents5VPerSemitoneFormatter final : public VoltFormatter {
public:
    // 5 V per semitone is 100 cents per 5 V, hence 20 per volt: 1.25 V reads 25 ct.
    std::string Format(double v, double) const override { return WholeText(v * 20) + kThinSpace + "ct"; }
    float GetMaxCharWidthHint() const override { return 7; }
};

class StandardTuning5VPerSemitoneFormatter final : public VoltFormatter {
public:
    std::string Format(double v, double) const override {
        // An octave takes 12 * 5 = 60 V, so 5 V raises 440 Hz by one semitone to "A=466".
        return "A=" + WholeText(std::floor(440 * std::exp2(v / 60) + 0.5));
    }
    float GetMaxCharWidthHint() const override { return 5; }
};

class ResonanceFormatter final : public VoltFormatter {
public:
    // A bare factor of 2^v without a unit: 1 V reads "2.00".
    std::string Format(double v, double) const override { return ToStringSignificant(Exp2Single(v), 3, 3); }
    float GetMaxCharWidthHint() const override { return 5; }
};

class MixMiddle50Formatter final : public VoltFormatter {
public:
    std::string Format(double v, double) const override {
        // Rounded before the other side is derived, so the two add up to 100. Rounded separately,
        // 49.5 and 50.5 would show as 50 and 51.
        const double wet = std::round(Clamp(v, 0, 10) * 10);
        return TwoPercents(100 - wet, wet);
    }
    float GetMaxCharWidthHint() const override { return 10; }
};

// Both sides at 100 % in the middle; one side fades out towards each end.
class MixMiddle100Formatter final : public VoltFormatter {
public:
    std::string Format(double v, double) const override {
        const double c = Clamp(v, 0, 10);
        // The right side rises by 20 % per volt: 2.5 V gives 100 and 50. The second branch mirrors
        // it, so 7.5 V gives 50 and 100, and at 5 V both sides are 100.
        if (c < 5) return TwoPercents(100, std::round(20 * c));
        return TwoPercents(std::round(200 - 20 * c), 100);
    }
    float GetMaxCharWidthHint() const override { return 10; }
};

class BalanceMiddle100Formatter final : public VoltFormatter {
public:
    std::string Format(double v, double) const override {
        const double c = Clamp(v, -5, 5);
        // Centred on 0 V: -2.5 V lowers the right side to 50 %, +2.5 V the left side.
        if (c < 0) return TwoPercents(100, std::round(100 + 20 * c));
        return TwoPercents(std::round(100 - 20 * c), 100);
    }
    float GetMaxCharWidthHint() const override { return 10; }
};

class DetuneOctSemiFormatter final : public VoltFormatter {
public:
    DetuneOctSemiFormatter()
        : intervalNames{"min 2", "2nd", "min 3", "3rd", "4th", "dim 5", "5th", "aug 5", "6th", "7th", "maj 7"} {}

    std::string Format(double v, double) const override {
        // Semitones, bounded so the count stays an int; not-a-number reads as none.
        const double size = std::isnan(v) ? 0 : std::min(std::fabs(v) * 12 + 0.5, 1.0e9);
        // The added half makes the truncation round to the nearest semitone. The magnitude is used
        // here, and the direction is taken from v again below.
        const int n = static_cast<int>(size);
        const int b = n % 12;
        if (n == 0) return "Original";
        std::string text = v >= 0 ? "" : "-";
        // Zero has already returned, so b is 1 to 11 here and both index formulas stay within the
        // 11 names. Seven semitones up is "5th" (index 6), seven down is "4th" (index 4).
        if (n <= 11) {
            // A downward interval is named by its inversion.
            const std::string& interval = intervalNames[v >= 0 ? b - 1 : 11 - b];
            return text + std::to_string(b) + (b == 1 ? " semitone " : " semitones ") + "(" + interval + ")";
        }
        // From an octave upwards the interval name gives way to octaves plus remaining semitones:
        // -1.25 V is 15 semitones down and reads "-1 octave 3 semis".
        text += n <= 23 ? std::string("1 octave ") : std::to_string(n / 12) + " octaves ";
        if (b == 1) text += "1 semi";
        if (b > 1) text += std::to_string(b) + " semis";
        return text;
    }
    float GetMaxCharWidthHint() const override { return 22; }

private:
    // Ordered by size, with entry i naming i + 1 semitones; Format relies on this order for both
    // directions.
    std::string intervalNames[11];
};

class NoteTunerFormatter final : public VoltFormatter {
public:
    std::string Format(double v, double) const override { return NoteToText(v, true); }
    float GetMaxCharWidthHint() const override { return 10; }
};

class NoteFormatter final : public VoltFormatter {
public:
    std::string Format(double v, double) const override { return NoteToText(v, false); }
    float GetMaxCharWidthHint() const override { return 4; }
};

class SecondsFormatter final : public VoltFormatter {
public:
    // 0 V is one second: -1 V reads "0.50 s".
    std::string Format(double v, double) const override { return ToStringSignificant(Exp2Single(v), 3, 2) + " s"; }
    float GetMaxCharWidthHint() const override { return 6; }
};

class SecondsAndMillisFormatter final : public VoltFormatter {
public:
    std::string Format(double v, double) const override {
        const float t = Exp2Single(v);
        // The unit is chosen before rounding: -1 V reads "500 ms", while a time just under a
        // second can read "1000 ms".
        if (t < 1) return ToStringSignificant(1000 * t, 3, 2) + " ms";
        return ToStringSignificant(t, 3, 2) + " s";
    }
    float GetMaxCharWidthHint() const override { return 7; }
};

class MillisecondsFormatter final : public VoltFormatter {
public:
    // 0 V is one millisecond here, so 10 V reads "1024 ms".
    std::string Format(double v, double) const override { return ToStringSignificant(Exp2Single(v), 3, 2) + " ms"; }
    float GetMaxCharWidthHint() const override { return 7; }
};

class KnobPercentFormatter2 final : public VoltFormatter {
public:
    // Uses the position in the range and ignores the volts, so the text follows the parameter's
    // limits: 0.256 reads "26%".
    std::string Format(double, double p) const override { return ToStringSignificant(100 * p, 3, 0) + "%"; }
    float GetMaxCharWidthHint() const override { return 4; }
};

class BipolarKnobPercentFormatter final : public VoltFormatter {
public:
    // Maps positions 0 to 1 onto -100 to 100, so 0.25 reads "-50%" and the middle "0%".
    std::string Format(double, double p) const override { return ToStringSignificant(200 * p - 100, 3, 0) + "%"; }
    float GetMaxCharWidthHint() const override { return 4; }
};

class PanFormatter final : public VoltFormatter {
public:
    std::string Format(double v, double) const override {
        const double c = Clamp(v, -5, 5);
        const std::string s = ToStringSignificant(20 * std::fabs(c), 3, 0);
        // Tested on the rounded text, so an offset of less than half a percent also reads
        // "Center". -2.5 V reads "50% Left".
        if (s == "0") return "Center";
        return s + (c < 0 ? "% Left" : "% Right");
    }
    float GetMaxCharWidthHint() const override { return 10; }
};

// ---- registration -----------------------------------------------------------------

namespace {
// One global instance per class, destroyed at exit in reverse order of creation.
template <class T>
void Install(const char* key) {
    // There is one object per type T, so two keys need two distinct types, as with the Hertz and
    // LinearScale variants. Its destructor removes the registry entry at exit, so the registry
    // must still be usable then.
    static T instance;
    instance.RegisterQvnValueFormatter(std::string("VoltFormatter::") + key);
}
}  // namespace

// The keys are the names under which the registry knows the formatters, so changing one breaks
// lookups by the old name. They do not always match the class names.
void InitVoltFormatters() {
    using namespace ux4::units;
    Install<PlainFormatter<0ull>>("plainInteger");
    Install<PlainFormatter<1ull>>("plain1Decimal");
    Install<PlainFormatter<2ull>>("plain2Decimals");
    Install<VoltsFormatter>("volts");
    Install<DecibelsLin5VFormatter>("decibelsLin5V");
    Install<DecibelsLin10VFormatter>("decibelsLin10V");
    Install<DecibelsLin5VWithPolarityInversionFormatter>("decibelsLin5VWithPolarityInversion");
    Install<DecibelsLin10VWithPolarityInversionFormatter>("decibelsLin10VWithPolarityInversion");
    Install<DecibelsExpFormatter>("decibelsExp");
    Install<HertzFormatter<Hertz>>("hertz");
    Install<HertzFormatter<LowHertz>>("lowHertz");
    Install<LinearHertzFine>("linearHertzFine");
    Install<BPMFormatter>("bpm");
    // LinearScale takes the full-scale voltage as a fraction, so 5 and 2 stand for the 2.5 V in
    // the key.
    Install<PercentFormatter<LinearScale<5, 2>>>("percent2V5");
    Install<PercentFormatter<LinearScale<5, 1>>>("percent5V");
    Install<PercentFormatter<LinearScale<10, 1>>>("percent10V");
    Install<PercentFormatter<LinearScale<20, 1>>>("percent20V");
    Install<PercentFormatterHighRes<LinearScale<5, 1>>>("percent5VHighRes");
    Install<Cents5VPerSemitoneFormatter>("cents5VPerSemitone");
    Install<StandardTuning5VPerSemitoneFormatter>("standardTuning5VPerSemitone");
    Install<ResonanceFormatter>("resonance");
    Install<MixMiddle50Formatter>("mixMiddle50");
    Install<MixMiddle100Formatter>("mixMiddle100");
    Install<BalanceMiddle100Formatter>("balanceMiddle100");
    Install<DetuneOctSemiFormatter>("detuneOctSemi");
    Install<NoteTunerFormatter>("noteTuner");
    Install<NoteFormatter>("note");
    Install<SecondsFormatter>("seconds");
    Install<SecondsAndMillisFormatter>("secondsAndMillis");
    Install<MillisecondsFormatter>("milliseconds");
    Install<KnobPercentFormatter2>("knobPercentFormatter");
    Install<BipolarKnobPercentFormatter>("bipolarKnobPercentFormatter");
    Install<PanFormatter>("pan");
}

}  // namespace qvn
