/*
 * Runs a mono signal through a high shelf and then a low shelf, with gains that glide at control
 * rate. Both gain followers start each block from the same clock state. A section is redesigned on
 * a control tick only when its gain moved or the clock forces it.
 */
#include "modules/effects/dsp/two_shelf_eq.h"

#include <algorithm>
#include <cmath>

namespace qvn::effects {

void FirstOrderShelf::Design(bool high, float corner_hz, float sample_rate, float octaves) noexcept {
    // std::clamp passes a NaN through, and it would then reach every coefficient, so a NaN counts
    // as 0 octaves.
    const float g_oct = std::isnan(octaves) ? 0.0f
                                            : std::clamp(octaves, -TwoShelfEq::kGainLimit, TwoShelfEq::kGainLimit);
    const auto k = static_cast<float>(std::tan(static_cast<double>(corner_hz) * 3.14159 / sample_rate));
    // Numerator and pole each carry the square root: 1 octave gives g = 1.414, and the far end
    // reaches g * g = 2.
    const float g = std::sqrt(std::exp2(g_oct));
    if (high) {
        const float d = g * k + 1.0f;
        a = (g * k - 1.0f) / d;
        b0 = g * (g + k) / d;
        b1 = g * (k - g) / d;
    } else {
        const float d = g + k;
        a = (k - g) / d;
        b0 = g * (g * k + 1.0f) / d;
        b1 = g * (g * k - 1.0f) / d;
    }
}

void TwoShelfEq::Process(const float* in, float* out, uint32_t frames) noexcept {
    const ControlClock::Start start = clock_.BeginBlock();
    StartFollower(start, high_gain_, high_target_);
    StartFollower(start, low_gain_, low_target_);
    for (uint32_t t = 0; t < frames; ++t) {
        if (clock_.TickDue()) {
            const bool force = clock_.TakeFirstTick();
            // Tick stands left of || so that the follower advances on a forced tick too.
            if (high_gain_.Tick() || force) high_.Design(true, high_corner_, sample_rate_, high_gain_.Value());
            if (low_gain_.Tick() || force) low_.Design(false, low_corner_, sample_rate_, low_gain_.Value());
        }
        out[t] = low_.Run(high_.Run(in[t]));
        clock_.EndFrame();
    }
    // A non-finite input must not keep the sections silent for ever.
    if (!std::isfinite(high_.s)) high_.s = 0.0f;
    if (!std::isfinite(low_.s)) low_.s = 0.0f;
}

}  // namespace qvn::effects
