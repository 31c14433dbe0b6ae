#pragma once
// A delay or ramp length in whole samples from a float: truncated toward
// zero, 0 for zero, negative or NaN values, held below 2^31.
#include <cstdint>

namespace qvn::effect_library {

inline int32_t WholeSamples(float v) noexcept {
    if (!(v > 0.0f)) return 0;
    return v >= 2.0e9f ? 2000000000 : static_cast<int32_t>(v);
}

}  // namespace qvn::effect_library
