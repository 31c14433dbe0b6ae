#pragma once
// "qvn_flanger": mono flanger over the chorus family kernel. Input 1 audio,
// input 2 modulation (from an LFO module); output 1. Parameters (all
// modulatable, display kind 1): 1 delay (0.2..5 ms, ×2^m), 2 feedback
// (0..0.95), 3 depth (0..1, the sweep relative to the delay), 4 mix (0..1,
// constant power). Posts id 5: the delay in tenths of ms.
#include <cstdint>

struct t_module;

namespace qvn::effect_library {
class ChorusFamily;
struct QvnFlangerType {
    static constexpr const char* kTypeKey = "qvn_flanger";
    static constexpr int32_t kInputs = 2, kOutputs = 1;
};
ChorusFamily& QvnFlangerKernelOf(t_module* m) noexcept;
}  // namespace qvn::effect_library

t_module* create_qvn_flanger(const char* construction);
