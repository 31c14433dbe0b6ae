/*
 * Writes a 1 followed by zeros, and remembers how many frames already hold this pattern so that
 * later blocks need not clear them again.
 */
#include "modules/electric_piano/repeating_gate_signal.h"

#include <algorithm>
#include <istream>

#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

void RepeatingGateSignal::Declare(std::istream&) {
    written_ = 0;
    EnableIdleProcessing(true);
}

void RepeatingGateSignal::Process(uint32_t frames) {
    float* out = GetOutput(1);
    if (!out || frames == 0) return;
    if (out[0] != 1.0f) {  // the buffer was not ours to trust: write it whole
        out[0] = 1.0f;
        written_ = 0;
    }
    // Frame 0 is never cleared. After a 64-frame block, a 128-frame block fills 64 to 127 and a
    // 32-frame block fills nothing.
    const uint32_t start = std::max<uint32_t>(written_, 1);
    if (frames > start) {
        std::fill(out + start, out + frames, 0.0f);
        written_ = frames;
    }
}

}  // namespace qvn::electric_piano

t_module* create_repeating_gate_signal(const char* construction) {
    return create_standard_module<qvn::electric_piano::RepeatingGateSignal>(construction);
}
