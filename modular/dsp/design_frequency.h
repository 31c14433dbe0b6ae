#pragma once
// The highest frequency a filter is designed for at a rate. A design at or
// above half the rate folds back to a lower frequency, or puts its poles
// outside the unit circle and its states run away; designs stop a little
// short of it instead.

namespace qvn {

// At most this share of the rate.
constexpr float kHighestDesignShare = 0.49f;

inline float HighestDesignFrequency(float rate) noexcept { return kHighestDesignShare * rate; }

// hz held at HighestDesignFrequency(rate); NaN passes through, for the
// design to refuse.
inline float DesignFrequency(float hz, float rate) noexcept {
    const float top = HighestDesignFrequency(rate);
    return top < hz ? top : hz;
}

}  // namespace qvn
