#pragma once
// "sync_delay": a mono delay line without feedback whose time is a tempo
// division (message 1, an index of the 25 sync values) times the period
// measured from clock pulses on input 1 (62 edge intervals; the transport's
// clock gives 240 edges per quarter note); input 2 is delayed to output 1.
// A new time glides over one second. Posts id 2 (1 when the measured delay
// fits five seconds) after every block.
#include <cstdint>

struct t_module;

namespace qvn::effect_library {
class GlideDelay;
struct SyncDelayType {
    static constexpr const char* kTypeKey = "sync_delay";
    static constexpr int32_t kInputs = 2, kOutputs = 1;
};
GlideDelay& SyncDelayLineOf(t_module* m) noexcept;
int32_t SyncDelayFits(t_module* m) noexcept;
}  // namespace qvn::effect_library

t_module* create_sync_delay(const char* construction);
