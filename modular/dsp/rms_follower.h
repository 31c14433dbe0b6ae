#pragma once
// Mean power of a signal: a one-pole low-pass of its square, with the block's
// peak. The square root is left to the caller.
#include <cstddef>

class RmsFollower {
public:
    // time is the inverse of the smoothing cut-off in seconds; both must be positive.
    void Init(float sample_rate, float time) noexcept;

    // Runs the block; power is the smoothed state after it (unchanged for an
    // empty block), peak the block's largest magnitude (0 for silence).
    void Process(const float* input, size_t count, float& power, float& peak) noexcept;

    float state() const noexcept { return state_; }

private:
    float sample_rate_ = 44100.0f;
    float time_ = 0.0f;
    float c_ = 0.0f;
    float c_minus_one_ = -1.0f;
    float state_ = 0.0f;
};
