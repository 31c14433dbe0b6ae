#include "modular/dsp/rms_follower.h"

#include <cmath>

#include "modular/dsp/mean_square.h"

namespace {
// Keeps the recursion away from denormal numbers.
constexpr float kAntiDenormal = 1e-23f;
}  // namespace

void RmsFollower::Init(float sample_rate, float time) noexcept {
    sample_rate_ = sample_rate;
    time_ = time;
    c_ = qvn::MeanSquareCoefficient(time, sample_rate);
    c_minus_one_ = c_ - 1.0f;
    state_ = 0.0f;
}

void RmsFollower::Process(const float* input, size_t count, float& power, float& peak) noexcept {
    float s = state_;
    float p = 0.0f;
    for (size_t i = 0; i < count; ++i) {
        const float x = input[i];
        s = (x * x * c_ + kAntiDenormal) - s * c_minus_one_;
        const float a = std::fabs(x);
        if (a > p) p = a;
    }
    // One bad sample must not silence the meter for good.
    if (!std::isfinite(s)) s = 0.0f;
    state_ = s;
    power = s;
    peak = p;
}
