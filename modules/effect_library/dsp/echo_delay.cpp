/*
 * Runs an echo over a circular line whose read and write indices advance together, their distance
 * being the delay. Init must come before Process, which indexes the allocated line.
 */
#include "modules/effect_library/dsp/echo_delay.h"

#include <cmath>

#include "modular/record_protocol.h"

namespace qvn::effect_library {

void EchoDelay::Init(float rate, float seconds) {
    line_.assign(kLength, 0.0f);
    read_ = 0;
    write_ = record_truncate(static_cast<double>(rate * seconds + 1.0f), 0, 2000000000) & kMask;
}

void EchoDelay::SetSeconds(float rate, float seconds) noexcept {
    // The extra sample matches Init: at 44100 Hz, 0.5 s and write_ 22051, read is 22051 + 131072 -
    // 1 - 22050 = 131072, masked to 0, a distance of 22051 again.
    const float read = static_cast<float>(write_ + kLength) - 1.0f - seconds * rate;
    read_ = record_truncate(static_cast<double>(read), -2000000000, 2000000000) & kMask;
}

void EchoDelay::Process(const float* in, float* out, int32_t n, bool on, float feedback) noexcept {
    float* line = line_.data();
    int32_t r = read_, w = write_;
    for (int32_t i = 0; i < n; ++i) {
        r = (r + 1) & kMask;
        w = (w + 1) & kMask;
        const float x = in[i];
        if (on) {
            // Reading comes before writing, so a distance of 0 returns what was stored a full line
            // ago.
            float y = line[r] + x;
            // A feedback of 1 or more (or a non-finite input) must not leave
            // the loop ringing with infinities for good.
            if (!std::isfinite(y)) y = 0.0f;
            out[i] = y;
            line[w] = y * feedback;
        } else {
            out[i] = x;
            // Switched on again before one delay has passed, the rest of the old tail still
            // returns.
            line[w] = 0.0f;
        }
    }
    read_ = r;
    write_ = w;
}

}  // namespace qvn::effect_library
