#pragma once
// "delay": a mono feedback echo over a fixed line of 131072 samples.
// Construction text "rate block seconds feedback name". A new instance is off
// (its output is its input) until message 3 or a state with "on 1".
// Messages: 1 the time ((v/128)² seconds, or a note length when synced),
// 2 feedback (v/128), 3 on/off, 4 sync to the host's tempo; 5 answers the
// note length's index. With sync on, a note length too long for the line at
// the present tempo is halved until it fits (and 5 is posted).
#include <cstdint>

struct t_module;

namespace qvn::effect_library {
struct DelayType {
    static constexpr const char* kTypeKey = "delay";
    static constexpr int32_t kInputs = 1, kOutputs = 1;
};
// Samples between the write and the read point of a record made by create_delay.
int32_t DelayDistance(t_module* m) noexcept;
float DelaySyncValue(t_module* m) noexcept;
}  // namespace qvn::effect_library

t_module* create_delay(const char* construction);
