#pragma once
// Value drivers (the curve between the 0..127 old-school scale and a
// normalised value) and value kinds (how the internal value is stored) of
// Parameter_T.
//
// The arithmetic is single precision on purpose, with 1/127 as a float
// constant and +0.4 rounding back to the old-school scale: which old-school
// step a stored setting lands on depends on exactly these steps.
#include <cmath>
#include <cstdint>

#include "parameters/parameter_text.h"
#include "parameters/smooth_var.h"

namespace parameter_math {

// 1/127 as the float every old-school division multiplies by.
inline constexpr float kOldSchoolStep = 0.007874016f;

// trunc(x + 0.4) of a float x, the 0.4 added in double: 0.6 and above rounds up.
inline float OldSchoolRound(float x) noexcept {
    return static_cast<float>(TruncToInt(static_cast<double>(x) + 0.4));
}

}  // namespace parameter_math

// n = os / 127; old-school 64 is exactly 0.5.
struct LinearDriver {
    void Init(float /*min*/, float /*max*/) noexcept {}
    float Normalise(float os) const noexcept { return os * parameter_math::kOldSchoolStep; }
    float NormaliseInt(int a) const noexcept { return a == 64 ? 0.5f : Normalise(static_cast<float>(a)); }
    float NormaliseFloat(float x) const noexcept {
        return (x >= 63.9999f && x < 64.0001f) ? 0.5f : Normalise(x);
    }
    float OldSchool(float n) const noexcept {
        if (n > 0.49999f && n < 0.50001f) return 64.0f;
        return parameter_math::OldSchoolRound(n * 127.0f);
    }
};

// n = (os / 127)^2; old-school 64 is exactly 0.25.
struct SquareDriver {
    void Init(float /*min*/, float /*max*/) noexcept {}
    float Normalise(float os) const noexcept {
        const float s = os * parameter_math::kOldSchoolStep;
        return s * s;
    }
    float NormaliseInt(int a) const noexcept { return a == 64 ? 0.25f : Normalise(static_cast<float>(a)); }
    float NormaliseFloat(float x) const noexcept {
        return (x >= 64.0f && x < 65.0f) ? 0.25f : Normalise(x);
    }
    float OldSchool(float n) const noexcept {
        if (n > 0.24999f && n < 0.25001f) return 64.0f;
        return parameter_math::OldSchoolRound(std::sqrt(n) * 127.0f);
    }
};

// n = (os / 127)^3; old-school 64 is exactly 0.125.
struct CubeDriver {
    void Init(float /*min*/, float /*max*/) noexcept {}
    float Normalise(float os) const noexcept {
        const float s = os * parameter_math::kOldSchoolStep;
        return s * s * s;
    }
    float NormaliseInt(int a) const noexcept { return a == 64 ? 0.125f : Normalise(static_cast<float>(a)); }
    float NormaliseFloat(float x) const noexcept {
        return (x >= 64.0f && x < 65.0f) ? 0.125f : Normalise(x);
    }
    float OldSchool(float n) const noexcept {
        if (n > 0.12499f && n < 0.12501f) return 64.0f;
        const double r = std::cbrt(static_cast<double>(n)) * 127.0;
        return static_cast<float>(parameter_math::TruncToInt(r + 0.4));
    }
};

// n = ((os / 127)^2)^2; old-school 64 is exactly 0.0625.
struct QuadDriver {
    void Init(float /*min*/, float /*max*/) noexcept {}
    float Normalise(float os) const noexcept {
        const float s = os * parameter_math::kOldSchoolStep;
        const float s2 = s * s;
        return s2 * s2;
    }
    float NormaliseInt(int a) const noexcept { return a == 64 ? 0.0625f : Normalise(static_cast<float>(a)); }
    float NormaliseFloat(float x) const noexcept {
        return (x >= 64.0f && x < 65.0f) ? 0.0625f : Normalise(x);
    }
    float OldSchool(float n) const noexcept {
        if (n > 0.062499f && n < 0.062501f) return 64.0f;
        const double r = std::sqrt(std::sqrt(static_cast<double>(n))) * 127.0;
        return static_cast<float>(parameter_math::TruncToInt(r + 0.4));
    }
};

// internal = min * ratio^(os / 127) with ratio = max / min; no centre rule.
struct ExponentialDriver {
    float ratio;
    float log_ratio;

    void Init(float min, float max) noexcept {
        ratio = max / min;
        log_ratio = std::log(ratio);
    }
    float Normalise(float os) const noexcept {
        return (std::exp(os * parameter_math::kOldSchoolStep * log_ratio) - 1.0f) / (ratio - 1.0f);
    }
    float NormaliseInt(int a) const noexcept { return Normalise(static_cast<float>(a)); }
    float NormaliseFloat(float x) const noexcept { return Normalise(x); }
    float OldSchool(float n) const noexcept {
        return parameter_math::OldSchoolRound(std::log((ratio - 1.0f) * n + 1.0f) * 127.0f / log_ratio);
    }
};

// Value kinds: plain storage; Parameter_T applies their rules.
struct ParameterFloatValue {
    float value;
    float min;
    float max;
    float range;
};

// As ParameterFloatValue, but normalised 0 is internal 0 exactly (not min),
// so an exponential knob can reach a true zero.
struct ParameterFloatZeroValue {
    float value;
    float min;
    float max;
    float range;
};

// Integer steps above min; the normalised value counts them in 1/127 units.
struct ParameterIntValue {
    int32_t value;
    int32_t min;
    int32_t max;
};

// The internal value glides on a ramp the owner steps each sample.
struct ParameterSmoothValue {
    t_smooth_var ramp;
    float min;
    float max;
    float range;
};
