#pragma once
// The one-pole mean square that level meters and followers run:
// ms += c (x^2 - ms), written ms = c x^2 - (c - 1) ms, with c from the
// averaging time. The callers keep their own step: each adds its guard
// against denormals at its own place, and moving it would change rounding.

namespace qvn {

// c for an averaging time `seconds` at `sample_rate`: 2 pi / (seconds rate).
inline float MeanSquareCoefficient(float seconds, float sample_rate) noexcept {
    return 6.2831855f / (seconds * sample_rate);
}

}  // namespace qvn
