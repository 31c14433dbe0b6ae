#pragma once
// The project's random generator. Several DSP algorithms were tuned against a
// C library rand() whose results run from 0 to 32767; glibc's rand() runs to
// 2^31-1 and is shared process-wide. Each module keeps its own instance, so the
// audio thread never touches shared state, and tests can seed it.
#include <cstdint>

namespace qvn {

class Random {
public:
    static constexpr int kMax = 32767;

    explicit Random(uint32_t seed = 1) noexcept { Seed(seed); }

    void Seed(uint32_t seed) noexcept { state_ = seed; }

    // 0 .. kMax inclusive. The classic linear congruential recurrence
    // (multiplier 1103515245, increment 12345), returning bits 16..30.
    int Next() noexcept {
        state_ = state_ * 1103515245u + 12345u;
        return static_cast<int>((state_ >> 16) & 0x7FFFu);
    }

    // Advances the generator as n calls of Next() would, in O(log n) steps
    // (for code that draws a number every sample but needs it only now and then).
    void Discard(uint64_t n) noexcept {
        uint32_t mul = 1103515245u, add = 12345u;  // one step: x -> mul x + add
        uint32_t acc_mul = 1u, acc_add = 0u;
        while (n) {
            if (n & 1u) {
                acc_mul *= mul;
                acc_add = acc_add * mul + add;
            }
            add = add * mul + add;
            mul *= mul;
            n >>= 1;
        }
        state_ = state_ * acc_mul + acc_add;
    }

    // Uniform in [-1, 1): Next() scaled by 2^-15 and mapped.
    float NextBipolar() noexcept { return static_cast<float>(Next()) * (2.0f / 32768.0f) - 1.0f; }

    // Uniform in [0, 1).
    float NextUnipolar() noexcept { return static_cast<float>(Next()) * (1.0f / 32768.0f); }

private:
    uint32_t state_ = 1;
};

}  // namespace qvn
