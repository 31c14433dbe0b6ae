/*
 * Delays a signal by a distance that slides to each new value. GlideTo sets the target, the
 * coefficients and a countdown; Step stores its input, moves the delay while the countdown lasts,
 * then lets the read index trail the write index at a fixed distance.
 */
#include "modules/effect_library/dsp/glide_delay.h"

#include <cmath>
#include "modules/effect_library/dsp/whole_samples.h"

namespace qvn::effect_library {
namespace {

constexpr float kTwoPi = 6.2831855f;


}  // namespace

int32_t GlideDelay::LineLengthFor(float rate) noexcept {
    // Five seconds fit at the top of each range: 24000 Hz needs 120000 of the 131072 samples.
    if (rate <= 24000.0f) return 131072;
    if (rate <= 48000.0f) return 262144;
    if (rate <= 96000.0f) return 524288;
    return 1048576;
}

void GlideDelay::Init(float rate, int32_t length) {
    rate_ = rate;
    line_.assign(static_cast<size_t>(length), 0.0f);
    // The mask wraps correctly only if length is a power of two.
    mask_ = length - 1;
    write_ = read_ = 0;
    current_ = target_ = 0.0f;
    glide_left_ = 0;
}

void GlideDelay::GlideTo(float samples) noexcept {
    target_ = samples;
    glide_left_ = WholeSamples(rate_);
    // Over one second this coefficient leaves about e^-2pi, 0.2 %, of the move.
    k_ = kTwoPi / rate_;
    k_minus_1_ = k_ - 1.0f;
    if (glide_left_ == 0) current_ = target_;
}

float GlideDelay::Step(float x) noexcept {
    float* line = line_.data();
    write_ = (write_ + 1) & mask_;
    line[write_] = std::isfinite(x) ? x : 0.0f;
    if (glide_left_ > 0) {
        current_ = k_ * target_ - k_minus_1_ * current_;
        --glide_left_;
        // Longer than the line wraps through the mask; the whole part stays an int.
        const int32_t whole = WholeSamples(current_);
        const float u = current_ - static_cast<float>(whole);
        read_ = (mask_ + 1 + write_ - (whole & mask_)) & mask_;
        return QuadraticRead(line, mask_, read_, QuadraticWeightsAt(u > 1.0f ? 0.0f : u));
    }
    current_ = target_;
    // Keeps the whole-sample distance that the last gliding step left in read_.
    read_ = (read_ + 1) & mask_;
    return line[read_];
}

}  // namespace qvn::effect_library
