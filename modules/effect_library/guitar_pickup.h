#pragma once
// "guitar_pickup": two pickups on the travelling waves of a plucked string
// (inputs 1 and 2); input 3 passes through while the module is off.
// Construction "rate block semitone_offset name": the string's fundamental
// relative to 261.625 Hz.
#include <cstdint>

struct t_module;

namespace qvn::effect_library {
class GuitarPickup;
struct GuitarPickupType {
    static constexpr const char* kTypeKey = "guitar_pickup";
    static constexpr int32_t kInputs = 3, kOutputs = 1;
};
const GuitarPickup& GuitarPickupOf(t_module* m) noexcept;
}  // namespace qvn::effect_library

t_module* create_guitar_pickup(const char* construction);
