#pragma once
// `noise`: white noise, uniform from 0.9 down to -0.9. Construction text
// "rate block name"; no inputs, one output, no parameters, an empty state
// body. Each record draws from its own generator, so two noise modules are
// not copies of each other; tests seed it with noise_seed.
#include <cstdint>

struct t_module;

t_module* create_noise(const char* construction);

namespace qvn::wave_guide {

// The sample a generator value r (0..32767) gives.
inline float noise_sample(int r) noexcept { return 0.9f - static_cast<float>(r) * 0.000054933316f; }

// Restarts the record's generator from `seed`.
void noise_seed(t_module* noise, uint32_t seed) noexcept;

}  // namespace qvn::wave_guide
