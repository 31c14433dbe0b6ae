#pragma once
// Volt formatters show control voltages in the units they stand for: pitch and
// time voltages at one volt per octave (2^v), level and percentage voltages
// linear over 5, 10 or 20 volts. One instance of each class is entered into the
// formatter registry as "VoltFormatter::<key>" while the registry is filled.
//
// Texts may contain a thin space (U+2009) or an en space (U+2002), in UTF-8.
#include <string>

namespace ux4::units {
// Pitch references at 0 V for HertzFormatter.
struct Hertz {
    static constexpr float kReferenceHz = 261.62558f;  // middle C
};
struct LowHertz {
    static constexpr float kReferenceHz = 1.0f;
};
// 100 % at N/D volts, for the percent formatters.
template <int N, int D>
struct LinearScale {
    static constexpr float kPerVolt = static_cast<float>(D) / static_cast<float>(N);
};
}  // namespace ux4::units

namespace qvn {

class VoltFormatter {
public:
    VoltFormatter() = default;
    // Resets the registry entry it was registered under, if any, so the entry
    // never calls into a destroyed object.
    virtual ~VoltFormatter();
    VoltFormatter(const VoltFormatter&) = delete;
    VoltFormatter& operator=(const VoltFormatter&) = delete;

    // `normalised` is the value's position in its range, (value - min) / (max - min).
    virtual std::string Format(double value, double normalised) const = 0;
    virtual float GetMaxCharWidthHint() const = 0;
    virtual bool SupportsParse() const { return false; }
    virtual double Parse(const std::string& text) const;

    // Enters this object into the formatter registry under `name`. The entry keeps
    // a pointer to this object: it must live as long as the entry is used.
    void RegisterQvnValueFormatter(const std::string& name);

    const std::string& name() const { return name_; }

private:
    std::string name_;  // empty until registered
};

// Text helpers shared by the volt formatters; numbers in the classic notation.
std::string StripNegativeZero(std::string text);
std::string ToStringFixed(double x, int decimals);
// About `digits` significant digits with at most `maxDecimals` decimals.
std::string ToStringSignificant(double x, int digits, int maxDecimals);
// A level in decibels with 1 decimal (up to 3 integer digits kept) and "dB".
std::string DecibelsToText(double decibels);
// Note name and octave of a pitch voltage (1 V/octave, C4 at 0 V); with arrows,
// framed by the tuning direction as a tuner shows it.
std::string NoteToText(double value, bool arrows);

// Creates the global volt formatters and registers them. Called while the
// formatter registry is filled.
void InitVoltFormatters();

}  // namespace qvn
