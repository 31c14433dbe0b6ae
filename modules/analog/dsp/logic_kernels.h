#pragma once
// Gate logic on control signals: a signal is true strictly above 0.1 and
// false strictly below it; outputs are 1.0 or 0.0.
#include <cstdint>

namespace qvn::analog {

constexpr float kLogicThreshold = 0.1f;

inline bool LogicHigh(float x) noexcept { return x > kLogicThreshold; }
inline bool LogicLow(float x) noexcept { return x < kLogicThreshold; }
inline float LogicLevel(bool b) noexcept { return b ? 1.0f : 0.0f; }

// A flip-flop that changes on the leading edge of its trigger and clears on
// the leading edge of its reset. An input must fall below the threshold
// before its next edge counts (exactly 0.1 does not re-arm it).
struct ToggleLatch {
    int32_t state = 0;
    int32_t trigger_latch = 0;
    int32_t reset_latch = 0;

    // One sample; the reset is applied before the trigger.
    float Step(float trigger, float reset) noexcept {
        if (LogicHigh(reset) && !reset_latch) {
            state = 0;
            reset_latch = 1;
        } else if (LogicLow(reset) && reset_latch) {
            reset_latch = 0;
        }
        if (LogicHigh(trigger) && !trigger_latch) {
            state ^= 1;
            trigger_latch = 1;
        } else if (LogicLow(trigger) && trigger_latch) {
            trigger_latch = 0;
        }
        return LogicLevel(state != 0);
    }
};

}  // namespace qvn::analog
