/*
 * Picks one text format per display kind for a parameter's stored values. ParameterDisplayText
 * truncates the old-school value once, then each case reads that integer, the target value or
 * both, and hands its number to small helpers that add decimals and a unit. The number of decimals
 * shrinks as the number grows. Nothing is kept between calls, so the text depends on the three
 * arguments alone.
 */
#include "parameters/display_text.h"

#include <cmath>

#include "parameters/parameter_text.h"

namespace {

using parameter_math::TruncToInt;
using parameter_text::FormatFixed;

std::string Integer(float x) { return std::to_string(TruncToInt(x)); }

// The decimals follow the magnitude, so -6 gets one decimal and -12 gets none.
std::string Decibels(float d) { return FormatFixed(d, std::fabs(d) < 10.0f ? 1 : 0) + " dB"; }

// A linear gain in decibels; exactly 0 is minus infinity.
std::string GainDecibels(float t) {
    if (t == 0.0f) return "-inf dB";
    // 8.685889 is 20 / ln 10, which turns the natural logarithm into decibels: 0.5 gives -0.6931 *
    // 8.685889 = -6.02.
    return Decibels(std::log(t) * 8.685889f);
}

std::string Seconds(float s) { return FormatFixed(s, std::fabs(s) < 100.0f ? 1 : 0) + " s"; }

}  // namespace

std::string ParameterDisplayText(int kind, float old_school, float t) {
    const int os = TruncToInt(old_school);
    switch (kind) {
        case param_display::kInteger:
            return std::to_string(os);
        case param_display::kPlain:
        case param_display::kNumber: {
            const float a = std::fabs(t);
            // 0.5 gets two decimals, 5 gets one and 50 gets none; the sign plays no part.
            return FormatFixed(t, a < 1.0f ? 2 : (a < 10.0f ? 1 : 0));
        }
        case param_display::kPercent:
            // The scale is 100 / 127, which would put 64 at 50.4, so the middle position is given
            // its round text here.
            if (os == 64) return "50%";
            return parameter_text::FormatGeneral(static_cast<float>(os) * 0.78740156f, 3) + "%";
        case param_display::kHertz:
            return FormatFixed(t, t < 10.0f ? 2 : (t < 10000.0f ? 1 : 0)) + " Hz";
        case param_display::kDecibels:
            return Decibels(t);
        case 5:
            // The old-school value decides here, because a target of 0 is an ordinary 0 dB in this
            // kind.
            if (os <= 0) return "-inf dB";
            return Decibels(t);
        case 6:
            return Integer(t * 100.0f) + "%";
        case 7:
            if (os <= 0) return "0%";
            return Integer(t * 100.0f) + "%";
        case 8:
            return FormatFixed(t, t < 100.0f ? 1 : 0) + " BPM";
        case param_display::kOffOn:
            return os == 0 ? "Off" : "On";
        case param_display::kGainDecibels:
            return GainDecibels(t);
        case param_display::kGainDecibelsOrOff:
            if (os <= 0) return "-inf dB";
            return GainDecibels(t);
        case 12: {
            // Per second to per minute: 2 becomes 120 and is shown without decimals.
            const float b = t * 60.0f;
            return FormatFixed(b, b < 100.0f ? 1 : 0) + " BPM";
        }
        case param_display::kPerMinuteHertz: {
            const float b = t * 0.016666668f;
            return FormatFixed(b, b < 100.0f ? 1 : 0) + " Hz";
        }
        case param_display::kSeconds:
            if (std::fabs(t) < 1.0f) return Integer(t * 1000.0f) + " ms";
            return Seconds(t);
        case param_display::kSecondsOrZero:
            if (os == 0) return "0 s";
            // Unlike kSeconds, a negative time above -1 s stays in seconds.
            if (t > 0.0f && t < 1.0f) return Integer(t * 1000.0f) + " ms";
            return Seconds(t);
        case 16:
            return FormatFixed(t * 1000.0f, 2) + " ms";
        case 17:
            return os == 0 ? "Mono" : "Stereo";
        case 18:
            return os == 0 ? "Triangular" : "Rhodes";
        case 19:
            return os == 0 ? "Internal" : "External";
        case 20: {
            // A rate (per second) shown as its period.
            const float p = 1.0f / t;
            // The unit follows the period, not the rate: 4 per second is 0.25 s and shows as
            // milliseconds.
            if (std::fabs(p) >= 1.0f) return Seconds(p);
            return Integer(p * 1000.0f) + " ms";
        }
        case 21:
            return os == 0 ? "Mono" : "Poly";
        default:
            return std::string();
    }
}
