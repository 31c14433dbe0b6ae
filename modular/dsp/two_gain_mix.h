#pragma once
// Two signals summed with a gain each, out = in1 * g1 + in2 * g2, four
// frames at a time. A known-silent input is passed as null and not read:
// its products are all 0 * gain, one value, and a float sum is the same
// whichever term comes first, so the result has the bits of the full sum
// over a buffer of zeros.
#include <cstdint>

#include "modular/dsp/simd.h"

namespace qvn::dsp {

inline void MixTwo(const float* in1, float g1, const float* in2, float g2, float* out, uint32_t frames) noexcept {
    uint32_t j = 0;
    if (in1 && in2) {
        const Float4 a = Splat4(g1), b = Splat4(g2);
        for (; j + 4 <= frames; j += 4) Store4(out + j, Load4(in1 + j) * a + Load4(in2 + j) * b);
        for (; j < frames; ++j) out[j] = in1[j] * g1 + in2[j] * g2;
        return;
    }
    if (!in1 && !in2) {
        Fill(out, frames, 0.0f * g1 + 0.0f * g2);
        return;
    }
    const float* in = in1 ? in1 : in2;
    const float g = in1 ? g1 : g2;
    const float silent = 0.0f * (in1 ? g2 : g1);
    const Float4 gv = Splat4(g), z = Splat4(silent);
    for (; j + 4 <= frames; j += 4) Store4(out + j, Load4(in + j) * gv + z);
    for (; j < frames; ++j) out[j] = in[j] * g + silent;
}

}  // namespace qvn::dsp
