#pragma once
// The display text of Parameter_T (and of LinearIntParameter through its
// inner parameter): one of 23 formats chosen by the parameter's display kind.
#include <string>

// The display kinds that modules name; the rest are used by number.
namespace param_display {
constexpr int kInteger = 0;       // the old-school value, whole
constexpr int kPlain = 1;         // the value with 0..2 decimals
constexpr int kPercent = 2;       // the old-school value as a share of 127
constexpr int kHertz = 3;
constexpr int kDecibels = 4;      // the value itself in dB
constexpr int kOffOn = 9;         // "Off" at old-school 0, else "On"
constexpr int kGainDecibels = 10; // a linear gain shown in dB
constexpr int kGainDecibelsOrOff = 11;  // as kGainDecibels, "-inf dB" at old-school 0
constexpr int kPerMinuteHertz = 13;     // a rate per minute shown in Hz
constexpr int kSeconds = 14;      // milliseconds below 1 s
constexpr int kSecondsOrZero = 15;  // a positive time, ms below 1 s; "0 s" at old-school 0
constexpr int kNumber = 22;         // as kPlain
}  // namespace param_display

// kind: the stored display kind; old_school: the stored old-school value
// (switch-like kinds read only this, so a switch shows its new position while
// a ramp still moves); target: the target value. Kinds outside 0..22 give "".
std::string ParameterDisplayText(int kind, float old_school, float target);
