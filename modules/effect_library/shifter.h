#pragma once
// "shifter": transposes input 1 by range + coarse + fine octaves plus the two
// modulation inputs (3 and 4) times their amounts; input 2 is the pitch
// estimate (volts, 0 V = 261.626 Hz) that spaces the two read heads.
// Messages 1 coarse, 2 fine, 3 range, 5 and 6 the modulation amounts; 9 is
// the read-out of the frequency 261.626 Hz is moved to.
#include <cstdint>

struct t_module;

namespace qvn::effect_library {
class PitchShifter;
struct ShifterType {
    static constexpr const char* kTypeKey = "shifter";
    static constexpr int32_t kInputs = 4, kOutputs = 1;
};
const PitchShifter& ShifterOf(t_module* m) noexcept;
}  // namespace qvn::effect_library

t_module* create_shifter(const char* construction);
