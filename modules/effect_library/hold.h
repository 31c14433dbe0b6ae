#pragma once
// "hold": samples input 2 on each rise of the gate on input 1 above 0.1 and
// holds it; message 1 "Hold" samples at once and keeps the gate from
// releasing while it is on. Keeps nothing in its state text.
#include <cstdint>

struct t_module;

namespace qvn::effect_library {
class SampleHold;
struct HoldType {
    static constexpr const char* kTypeKey = "hold";
    static constexpr int32_t kInputs = 2, kOutputs = 1;
};
const SampleHold& HoldOf(t_module* m) noexcept;
}  // namespace qvn::effect_library

t_module* create_hold(const char* construction);
