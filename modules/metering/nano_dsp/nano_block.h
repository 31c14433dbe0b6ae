#pragma once
// Common ground of the object graph's blocks: the block length limit, the
// shared silent input and the sub-block cutting of a processing call.
#include <cstdint>

namespace qvn::metering {

// No block of the object graph runs more frames than this.
constexpr uint32_t kNanoBlockFrames = 256;

// kNanoBlockFrames zeros for inputs that are not wired (yet).
extern const float kNanoSilence[kNanoBlockFrames];

// Sub-block length for a call of `frames` frames at `sample_rate`: the call
// is cut into equal pieces of about one millisecond (the last one takes what
// remains), never longer than kNanoBlockFrames and never 0 frames, whatever
// the rate (below 1 kHz, above 256 kHz or not a number).
uint32_t nano_sub_block_length(float sample_rate, uint32_t frames) noexcept;

}  // namespace qvn::metering
