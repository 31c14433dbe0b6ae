#pragma once
// The balance cubic: a polynomial stand-in for a constant-power law,
// 0 at d = 0 and d = 0.5, 1 near d = 0.2113, 0.974309 at d = 0.25. A mix or
// balance m in 0..1 takes the gains BalanceCubic(m / 4) (rising side) and
// BalanceCubic(0.25 - m / 4) (falling side); evaluated without transcendental
// functions, so it may run per sample.
inline float BalanceCubic(float d) noexcept { return ((20.785267f * d - 31.177902f) * d + 10.392633f) * d; }
