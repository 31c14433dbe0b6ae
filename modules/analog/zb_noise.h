#pragma once
// "zb_noise": white noise through a one-pole low-pass with a modulatable
// cutoff ("cutoff", 20 .. 22000 Hz; its "_auto_modulator" companion in
// octaves), the noise source of the analog voices. Silent until "on_off" is 1.
#include <cstdint>

struct t_module;

namespace qvn::analog {
struct ZbNoiseType {
    static constexpr const char* kTypeKey = "zb_noise";
    static constexpr int32_t kInputs = 0, kOutputs = 1;
};
// The filter coefficient in use and the generator's seed (tests).
float zb_noise_coefficient(t_module* m) noexcept;
void zb_noise_seed(t_module* m, uint32_t seed) noexcept;
}  // namespace qvn::analog

t_module* create_zb_noise(const char* construction);
