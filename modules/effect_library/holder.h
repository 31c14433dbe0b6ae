#pragma once
// "holder": on a trigger (rising, falling or manual, once per arming) records
// 4096 samples of input 2 with 511 samples of pre-roll, then loops a section
// of the recording and marks each loop restart with a short pulse. Messages:
// 1 trigger mode, 2 arm, 3 manual trigger, 4 loop length, 5 loop offset.
#include <cstdint>

struct t_module;

namespace qvn::effect_library {
class SignalHolder;
struct HolderType {
    static constexpr const char* kTypeKey = "holder";
    static constexpr int32_t kInputs = 2, kOutputs = 1;
};
const SignalHolder& HolderOf(t_module* m) noexcept;
}  // namespace qvn::effect_library

t_module* create_holder(const char* construction);
