#pragma once
// Filter design pieces shared by the string loops and the soundboard plate:
// the loss filter of three high shelves matched to a decay curve, and the
// response of a filter at one frequency.
#include <cmath>

namespace qvn::strings {

// The shelves' corners, Hz.
constexpr float kDecayShelfHz[3] = {200.0f, 2000.0f, 10000.0f};

// tan(pi f / fs) of each corner, as the shelf design takes them.
inline void DecayShelfTangents(float fs, float t[3]) noexcept {
    for (int j = 0; j < 3; ++j) t[j] = std::tan(3.14159265f * kDecayShelfHz[j] / fs);
}

// Three first-order high shelves in cascade whose product passes `gain` at
// 0 Hz and falls to gain * decay[j] above corner j (the decays over one pass
// of the loop at 200 Hz, 2 kHz and 10 kHz). Numerator b and denominator a
// (a[0] = 1) in powers of z^-1; t from DecayShelfTangents.
inline void DesignDecayShelves(const float decay[3], const float t[3], float gain, float b[4], float a[4]) noexcept {
    const float r1 = decay[0], r2 = decay[1] / (r1 * r1), r3 = decay[2] / (r1 * r1 * r2 * r2);
    const float r[3] = {r1, r2, r3};
    b[0] = gain;
    b[1] = b[2] = b[3] = 0.0f;
    a[0] = 1.0f;
    a[1] = a[2] = a[3] = 0.0f;
    for (int j = 0; j < 3; ++j) {
        const float norm = r[j] * t[j] + 1.0f;
        const float n0 = r[j] * (t[j] + r[j]) / norm;
        const float n1 = r[j] * (t[j] - r[j]) / norm;
        const float d1 = (r[j] * t[j] - 1.0f) / norm;
        for (int i = 3; i >= 1; --i) {  // times (n0 + n1 z^-1) over (1 + d1 z^-1)
            b[i] = b[i] * n0 + b[i - 1] * n1;
            a[i] = a[i] + a[i - 1] * d1;
        }
        b[0] *= n0;
    }
}

// The polynomial c[0] + c[1] z^-1 + ... + c[n-1] z^-(n-1) at z = e^(i w), as
// re + i im (summed in T, term by term).
template <class T, class C>
inline void PolynomialAt(const C* c, int n, T w, T& re, T& im) noexcept {
    re = 0;
    im = 0;
    for (int i = 0; i < n; ++i) {
        re += c[i] * std::cos(static_cast<T>(i) * w);
        im -= c[i] * std::sin(static_cast<T>(i) * w);
    }
}

// The phase (radians) of 1 + a1 z^-1 at z = e^(i w).
inline float FirstOrderPhase(float a1, float w) noexcept {
    return std::atan2(-a1 * std::sin(w), 1.0f + a1 * std::cos(w));
}

}  // namespace qvn::strings
