#pragma once
// The one-pole low-pass the analog family's followers, glides, noise and
// first-order filter share: y = c x - (c - 1) y, with c the corner's angle
// per sample. Each user limits c its own way (where it holds, where it
// passes the input through), so only the arithmetic lives here.
namespace qvn::analog {

constexpr float kTwoPi = 6.2831855f;

// The coefficient of a corner at `hz`, unlimited.
inline float one_pole_coefficient(float hz, float sample_rate) noexcept { return kTwoPi * hz / sample_rate; }

struct OnePole {
    float c = 1.0f;
    float c_minus_1 = 0.0f;

    void Set(float coefficient) noexcept {
        c = coefficient;
        c_minus_1 = coefficient - 1.0f;
    }
    float Next(float x, float y) const noexcept { return c * x - c_minus_1 * y; }
};

}  // namespace qvn::analog
