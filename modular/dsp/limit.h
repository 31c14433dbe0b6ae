#pragma once
// std::clamp, except that NaN lands on the lower limit instead of passing
// through: values from parameters and modulation may be anything.

namespace qvn {

template <class T>
constexpr T Limit(T v, T lo, T hi) noexcept {
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

}  // namespace qvn
