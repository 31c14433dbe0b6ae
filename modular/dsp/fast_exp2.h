#pragma once
// Approximate power of two for octave, semitone and decibel conversions in
// code that runs every few samples (filter designers, envelope starts), where
// a library pow() is too slow. A cubic fit of 2^f on [0, 1), exact at both
// ends, scaled by the integer part; relative error below about 7.8e-4.
#include <cmath>

inline float fast_exp2(float x) noexcept {
    if (std::isnan(x)) return x;
    if (std::isinf(x)) return x > 0.0f ? x : 0.0f;
    float t = std::trunc(x);
    float f = x - t;
    if (f < 0.0f) {  // make t the floor of x and 0 <= f < 1
        f += 1.0f;
        t -= 1.0f;
    }
    const float a = f * 0.6931472f;
    const float b = f * 0.09612135f;
    const float s = f * a;
    const float p = (b + 0.3465736f) * s + (a + 1.0f);
    // Past +-1100 the double result is infinite or zero anyway; the limit only
    // keeps the float-to-int conversion defined.
    const float e = t > 1100.0f ? 1100.0f : (t < -1100.0f ? -1100.0f : t);
    return static_cast<float>(std::ldexp(static_cast<double>(p), static_cast<int>(e)));
}
