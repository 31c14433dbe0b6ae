#pragma once
// "repeater": a scope helper that passes two signals until a trigger on one
// of them, then repeats a window of both (each repetition marked by a frame
// of 2.0). Registered parameters on_off, arm, source, level, level_inv,
// slope, length and offset; posts 1 (arm taken) and 8 (repeating).
#include <cstdint>

struct t_module;

namespace qvn::effect_library {
class Repeater;
struct RepeaterType {
    static constexpr const char* kTypeKey = "repeater";
    static constexpr int32_t kInputs = 2, kOutputs = 2;
};
const Repeater& RepeaterOf(t_module* m) noexcept;
}  // namespace qvn::effect_library

t_module* create_repeater(const char* construction);
