#pragma once
// "wah": the library's LFO-swept filter over the Wah kernel. Inputs 1 clock
// pulses, 2 reset (declared, not read), 3 audio; output 1 audio. Registered
// parameters (default callbacks and state text): on_off (65535), cutoff (1,
// Hz), resonance (2), depth (3, octaves), sync_index (4), speed (5, cycles
// per minute), filter_selector (6, 0..5).
#include <cstdint>

struct t_module;

namespace qvn::effect_library {
class Wah;
struct WahType {
    static constexpr const char* kTypeKey = "wah";
    static constexpr int32_t kInputs = 3, kOutputs = 1;
};
Wah& WahOf(t_module* m) noexcept;
}  // namespace qvn::effect_library

t_module* create_wah(const char* construction);
