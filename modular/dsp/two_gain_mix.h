#pragma once
// Two signals summed with a gain each, m = in1 * g1 + in2 * g2, four frames
// at a time. A known-silent input is passed as null and not read: its
// products are all 0 * gain, one value, and a float sum is the same
// whichever term comes first, so the result has the bits of the full sum
// over a buffer of zeros.
#include <cstdint>

#include "modular/dsp/simd.h"

namespace qvn::dsp {

// Hands each mixed value to its user: put4(j, m) for frames j to j + 3,
// put1(j, m) for the frames after the last four. The loops are unrolled:
// at a block of 32 frames (a constant where the caller inlines it) they
// leave no loop at all. A user that answers false
// stops the walk there (that value is not taken); the frames walked are
// returned.
template <class Put4, class Put1>
inline __attribute__((always_inline)) uint32_t ForEachMixed(const float* in1, float g1, const float* in2, float g2,
                                                            uint32_t frames, Put4 put4, Put1 put1) noexcept {
    uint32_t j = 0;
    if (in1 && in2) {
#pragma GCC unroll 8
        for (; j + 4 <= frames; j += 4) {
            if (!put4(j, Load4(in1 + j) * g1 + Load4(in2 + j) * g2)) return j;
        }
        for (; j < frames; ++j) {
            if (!put1(j, in1[j] * g1 + in2[j] * g2)) return j;
        }
        return j;
    }
    const float* in = in1 ? in1 : in2;
    const float g = in1 ? g1 : g2;
    const float silent = 0.0f * (in1 ? g2 : g1);
    if (!in) {
        // Both silent: 0 * g1 + 0 * g2 everywhere.
        const float both = 0.0f * g1 + 0.0f * g2;
#pragma GCC unroll 8
        for (; j + 4 <= frames; j += 4) {
            if (!put4(j, Splat4(both))) return j;
        }
        for (; j < frames; ++j) {
            if (!put1(j, both)) return j;
        }
        return j;
    }
    const Float4 z = Splat4(silent);
#pragma GCC unroll 8
    for (; j + 4 <= frames; j += 4) {
        if (!put4(j, Load4(in + j) * g + z)) return j;
    }
    for (; j < frames; ++j) {
        if (!put1(j, in[j] * g + silent)) return j;
    }
    return j;
}

// out = in1 * g1 + in2 * g2.
inline void MixTwo(const float* in1, float g1, const float* in2, float g2, float* out, uint32_t frames) noexcept {
    ForEachMixed(
        in1, g1, in2, g2, frames,
        [out](uint32_t j, Float4 m) {
            Store4(out + j, m);
            return true;
        },
        [out](uint32_t j, float m) {
            out[j] = m;
            return true;
        });
}

}  // namespace qvn::dsp
