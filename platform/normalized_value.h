#pragma once
// A normalised parameter value handed over by a host, as the plug-in takes
// it: none when it is not finite (refused: no such value reaches an engine,
// a host's automation or a text), else clamped into 0..1 (a host's rounding
// may step just outside). Header-only; no allocation, for the audio thread too.
#include <algorithm>
#include <cmath>
#include <optional>

namespace qvn {

inline std::optional<double> CheckedNormalized(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    return std::clamp(value, 0.0, 1.0) + 0.0;  // + 0.0: -0 becomes 0
}

}  // namespace qvn
