#pragma once
// Approximate power of two for octave, semitone and decibel conversions in
// code that runs every few samples (filter designers, envelope starts), where
// a library pow() is too slow. A cubic fit of 2^f on [0, 1), exact at both
// ends, scaled by the integer part; relative error below about 7.8e-4.
#include <cmath>
#include <cstdint>
#include <cstring>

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
    // p times 2^t in double, where the product is exact, then rounded to
    // float (what ldexp would give, without a library call). Past the double
    // exponent range the float result is infinite or zero anyway, as it is at
    // the limits: 2^1023 x p overflows a float, 2^-1022 x p rounds to 0.
    const float e = t > 1023.0f ? 1023.0f : (t < -1022.0f ? -1022.0f : t);
    const uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(e) + 1023) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return static_cast<float>(static_cast<double>(p) * scale);
}

// fast_exp2 of a value that mostly rests (a setting, a resting modulation):
// worked out again only when the value's bits change.
class RestingExp2 {
public:
    float operator()(float x) noexcept {
        uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        if (!known_ || bits != bits_) {
            known_ = true;
            bits_ = bits;
            value_ = fast_exp2(x);
        }
        return value_;
    }

private:
    bool known_ = false;
    uint32_t bits_ = 0;
    float value_ = 1.0f;
};
