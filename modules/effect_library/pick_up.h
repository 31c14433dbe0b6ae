#pragma once
// "pick_up": a magnetic pickup coil's nonlinearity on a vibration signal.
// Construction "rate block symmetry distance amp_in amp_out name". Messages on
// the 0..127 scale: 1 symmetry, 2 distance, 3 input gain, 7 output gain,
// 9 saturation (kept, not used), 20 model; state keys a, b, saturation,
// amp_in, amp_out, model (and srate when loading).
#include <cstdint>

struct t_module;

namespace qvn::effect_library {
class PickUpCoil;
struct PickUpType {
    static constexpr const char* kTypeKey = "pick_up";
    static constexpr int32_t kInputs = 1, kOutputs = 1;
};
const PickUpCoil& PickUpOf(t_module* m) noexcept;
}  // namespace qvn::effect_library

t_module* create_pick_up(const char* construction);
