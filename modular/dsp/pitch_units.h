#pragma once
// Pitch in octaves, as control signals carry it.
#include <cstdint>

namespace qvn {

// One equal-tempered semitone, in octaves (1/12 in single precision).
constexpr float kSemitone = 0.083333336f;

// The 14-bit pitch bend (data bytes of the message) as steps from the
// centre, -8192..8191.
inline int32_t PitchBendSteps(uint8_t data1, uint8_t data2) noexcept { return data2 * 128 + data1 - 8192; }

// The same as -1..1: 8191 steps up, 8192 down.
inline float PitchBendValue(uint8_t data1, uint8_t data2) noexcept {
    const int32_t raw = PitchBendSteps(data1, data2);
    return raw >= 0 ? static_cast<float>(raw) * 0.00012208521f : static_cast<float>(raw) * 0.0001220703125f;
}

// Steps as -1..1 by exact division. The rounded reciprocal above gives a
// different last bit for one step up in eight, so the modules that have
// always divided keep dividing.
inline float PitchBendDivided(int32_t steps) noexcept {
    return static_cast<float>(steps) / (steps > 0 ? 8191.0f : 8192.0f);
}

}  // namespace qvn
