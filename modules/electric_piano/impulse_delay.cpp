/*
 * Adds up to three delayed copies to the input, all read from one ring that Process writes as it
 * goes. The tap distances are worked out once per block by TapDistances, and write_ carries the
 * ring position to the next block.
 */
#include "modules/electric_piano/impulse_delay.h"

#include <algorithm>

#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

namespace {

// The remainder keeps the sign of its operand: position 10 with distance 100 gives -90, which
// becomes 65445.
int32_t Wrapped(int32_t i) noexcept {
    const int32_t r = i % ImpulseDelay::kRingLength;
    return r < 0 ? r + ImpulseDelay::kRingLength : r;
}

}  // namespace

void ImpulseDelay::TapDistances(int sample_rate, float seconds, int32_t out[3]) noexcept {
    float d = static_cast<float>(sample_rate) * seconds;
    // A plain d < 0 test would let NaN through, and converting NaN to an integer is undefined.
    if (!(d >= 0.0f)) d = 0.0f;
    d = std::min(d, kMaxSpacing);
    out[0] = static_cast<int32_t>(d);
    out[1] = static_cast<int32_t>(d + d);
    // Each multiple is truncated on its own: 441.5 gives 441, 883 and 1324, not 3 * 441 = 1323.
    out[2] = static_cast<int32_t>(d * 3.0f);
}

void ImpulseDelay::Declare(std::istream&) {
    count_.Init(1, 0.0f, 3.0f, 0.0f, "Count");
    delay_.Init(2, 0.0f, kUnboundedParameter, 0.01f, "Delay");
    RegisterParameter(&count_, 0);
    RegisterParameter(&delay_, 0);
    std::fill(std::begin(ring_), std::end(ring_), 0.0f);
    write_ = 0;
}

void ImpulseDelay::Reset() {
    StandardModule::Reset();
    // write_ can stay where it is, as a ring of zeros reads the same from every position.
    std::fill(std::begin(ring_), std::end(ring_), 0.0f);
}

void ImpulseDelay::Process(uint32_t frames) {
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (!in || !out) return;
    // Fractions are dropped: 2.9 gives two copies.
    const int c = static_cast<int>(count_.value);
    int32_t taps[3];
    TapDistances(sample_rate_, delay_.value, taps);
    const int32_t d1 = taps[0], d2 = taps[1], d3 = taps[2];
    int32_t w = write_;
    for (uint32_t t = 0; t < frames; ++t) {
        const float x = in[t];
        // Written before the taps are read, so a distance of 0 adds the current sample: with three
        // copies the output is 4 * x.
        ring_[w] = x;
        float y = x;
        if (c >= 1) y += ring_[Wrapped(w - d1)];
        if (c >= 2) y += ring_[Wrapped(w - d2)];
        if (c >= 3) y += ring_[Wrapped(w - d3)];
        out[t] = y;
        w = w + 1 == kRingLength ? 0 : w + 1;
    }
    write_ = w;
}

}  // namespace qvn::electric_piano

t_module* create_impulse_delay(const char* construction) {
    return create_standard_module<qvn::electric_piano::ImpulseDelay>(construction);
}
