#pragma once
// "panpot": a mono signal between two outputs on the balance cubic, its
// position modulated by input 2. Construction "rate block angle range name"
// (the range is read and ignored). Messages on the 0..127 scale: 1 the angle,
// 2 the modulation amount; state keys "angle" and "modulation".
#include <cstdint>

struct t_module;

namespace qvn::effect_library {
class Panpot;
struct PanpotType {
    static constexpr const char* kTypeKey = "panpot";
    static constexpr int32_t kInputs = 2, kOutputs = 2;
};
const Panpot& PanpotOf(t_module* m) noexcept;
}  // namespace qvn::effect_library

t_module* create_panpot(const char* construction);
