#pragma once
// "sync_ping_pong_delay": the library's stereo ping-pong delay over the
// PingPongDelay kernel. Inputs 1 clock pulses, 2 left, 3 right; outputs 1
// left, 2 right. Messages: 1 steps (tempo division, 0 = free), 3 pan,
// 4 cutoff, 5 delay time, 6 feedback, 7 mix, 8 sync, 9 dry, 10 wet, 65535
// on/off; the state text holds the delay in samples at 44100 Hz.
//
// Two factories: the catalog one owns its lines; the shared one is handed a
// pair of lines by a direct call (never through a construction text, where a
// script or a state could name any address) and leaves them to the caller,
// who frees them after destroying every instance that uses them.
#include <cstdint>

struct t_module;

namespace qvn::effect_library {
class PingPongDelay;
struct SyncPingPongDelayType {
    static constexpr const char* kTypeKey = "sync_ping_pong_delay";
    static constexpr int32_t kInputs = 3, kOutputs = 2;
};
PingPongDelay& PingPongDelayOf(t_module* m) noexcept;
// The line length the catalog factory allocates for a rate.
int32_t PingPongLineLength(float sample_rate) noexcept;
}  // namespace qvn::effect_library

t_module* create_sync_ping_pong_delay(const char* construction);
// Null (with a message) when a line is missing, the length is not a power of
// two of at least 4, or the rate is unusable.
t_module* create_sync_ping_pong_delay_shared(float sample_rate, float* left, float* right, int32_t length,
                                             const char* name);
