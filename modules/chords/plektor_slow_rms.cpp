/*
 * Averages the absolute input, not its square, with a one-pole filter and keeps the peak of that
 * average until Reset.
 */
#include "modules/chords/plektor_slow_rms.h"

#include <cmath>

namespace qvn::chords {

void PlektorSlowRms::Declare(std::istream&) {
    // Dividing by the rate keeps the time constant near 3.2 seconds at any rate; at 48000 a_ is
    // about 0.0000065.
    a_ = 0.31415927f / static_cast<float>(sample_rate_);
    Reset();
}

void PlektorSlowRms::Reset() {
    StandardModule::Reset();
    y_ = 0.0f;
    level_ = 0.0f;
}

void PlektorSlowRms::Process(uint32_t frames) {
    const float* in = GetInput(1);
    if (in == nullptr) return;
    for (uint32_t i = 0; i < frames; ++i) {
        y_ = a_ * std::fabs(in[i]) + (1.0f - a_) * y_;
        if (!std::isfinite(y_)) y_ = 0.0f;  // a bad sample must not stick
        if (y_ > level_) level_ = y_;
    }
}

}  // namespace qvn::chords

t_module* create_plektor_slow_rms(const char* construction) {
    return create_standard_module<qvn::chords::PlektorSlowRms>(construction);
}
