#pragma once
// Number <-> text helpers shared by the parameter classes. Everything here is
// independent of the process locale: display texts and the module state text
// always use the classic "C" notation.
#include <cstdint>
#include <string>

namespace parameter_text {

// printf %g (six significant digits, fixed or scientific whichever is shorter).
std::string FormatG(float value);
// printf %.<precision>g.
std::string FormatGeneral(float value, int precision);
// printf %.<decimals>f.
std::string FormatFixed(float value, int decimals);

// The leading decimal number of a text, read the way atof reads it (leading
// blanks, optional sign, trailing junk ignored); 0 when the text holds no
// number or reads as not-a-number. Magnitudes beyond float become +-inf.
float ParseFloat(const std::string& text);
// True when the whole text is one decimal number (optional sign, "inf" and
// "nan" included): what FormatG writes, with nothing cut off or left over.
bool IsNumberText(const std::string& text);

}  // namespace parameter_text

namespace parameter_math {

// Truncation toward zero that is defined for every input: NaN gives 0 and
// values beyond the int range saturate (a plain cast would be undefined).
inline int TruncToInt(double x) noexcept {
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return 2147483647;
    if (x <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(x);
}

// Integer sum saturated to the int range.
inline int AddSaturated(int64_t a, int64_t b) noexcept {
    const int64_t s = a + b;
    if (s > 2147483647LL) return 2147483647;
    if (s < -2147483648LL) return -2147483647 - 1;
    return static_cast<int>(s);
}

inline bool IsNaN(float x) noexcept { return !(x == x); }

}  // namespace parameter_math
