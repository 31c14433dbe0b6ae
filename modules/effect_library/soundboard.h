#pragma once
// "soundboard": a short dense mono resonance spread into stereo (input 1;
// outputs 1 left, 2 right) over the Soundboard network. Message style with
// eight registered parameters: 1 size (0..4 picks a zone: ratio 0.3, 0.7,
// 1, 1.3, 2), 2 decay (s), 3 low_freq_cutoff (Hz), 4 cutoff (reversed knob),
// 5 diffusion, 6 mix, 7 on switch (fades the whole output), 8
// soundboard_preset (0..3), 9 stereo. The state text holds internal values
// under keys padded to 17 columns.
#include <cstdint>

struct t_module;

namespace qvn::effect_library {
class Soundboard;
struct SoundboardType {
    static constexpr const char* kTypeKey = "soundboard";
    static constexpr int32_t kInputs = 1, kOutputs = 2;
};
Soundboard& SoundboardOf(t_module* m) noexcept;
float SoundboardRatio(t_module* m) noexcept;
float SoundboardSize(t_module* m) noexcept;
}  // namespace qvn::effect_library

t_module* create_soundboard(const char* construction);
