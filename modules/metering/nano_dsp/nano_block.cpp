#include "modules/metering/nano_dsp/nano_block.h"

namespace qvn::metering {

const float kNanoSilence[kNanoBlockFrames] = {};

uint32_t nano_sub_block_length(float sample_rate, uint32_t frames) noexcept {
    if (frames == 0) return 1;
    // Frames per millisecond; rates outside what a float-to-integer
    // conversion accepts, and those below 1 kHz, count as 1.
    uint32_t per_ms = 1;
    if (sample_rate >= 1000.0f && sample_rate < 4.0e9f) {
        per_ms = static_cast<uint32_t>(sample_rate) / 1000u;
    }
    const uint32_t pieces = (frames + per_ms - 1) / per_ms;
    const uint32_t length = (frames + pieces - 1) / pieces;
    return length > kNanoBlockFrames ? kNanoBlockFrames : length;
}

}  // namespace qvn::metering
