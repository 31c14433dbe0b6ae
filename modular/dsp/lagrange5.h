#pragma once
// Five-point Lagrange fractional-delay read, shared by the waveguide strings
// and tube voices. The products run in one fixed order so that every user
// gets the same rounding whatever its node layout.

namespace qvn {

// Weights at x for the nodes first, first + step, ..., first + 4 * step (the
// nodes must be exact in T, as small half-integers are).
template <class T>
inline void LagrangeWeights5(T x, T first, T step, T h[5]) noexcept {
    const T a = x - first;
    const T b = x - (first + step);
    const T c = x - (first + T(2) * step);
    const T d = x - (first + T(3) * step);
    const T e = x - (first + T(4) * step);
    h[0] = b * c * d * e / T(24);
    h[1] = -a * c * d * e / T(6);
    h[2] = a * b * d * e / T(4);
    h[3] = -a * b * c * e / T(6);
    h[4] = a * b * c * d / T(24);
}

// The last five samples of a delay line, newest first.
template <class T>
struct FiveTapWindow {
    T v[5] = {};

    void Push(T x) noexcept {
        v[4] = v[3];
        v[3] = v[2];
        v[2] = v[1];
        v[1] = v[0];
        v[0] = x;
    }
    // Weight k on the k-th newest sample.
    T Read(const T h[5]) const noexcept { return h[0] * v[0] + h[1] * v[1] + h[2] * v[2] + h[3] * v[3] + h[4] * v[4]; }
    // Weight k on the k-th oldest sample.
    T ReadReversed(const T h[5]) const noexcept {
        return h[0] * v[4] + h[1] * v[3] + h[2] * v[2] + h[3] * v[1] + h[4] * v[0];
    }
};

}  // namespace qvn
