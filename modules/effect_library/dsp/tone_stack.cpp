/*
 * Glides the tone stack's three settings at the control rate and filters each sample with the
 * resulting coefficients. A setting's coefficients are recomputed when its follower moves, or on
 * the first tick, when all of them are.
 */
#include "modules/effect_library/dsp/tone_stack.h"

#include <cmath>

namespace qvn::effect_library {

void ToneStackFilter::SetFrequency(float f, float rate) noexcept {
    const float w = (6.2831855f * f + 314.15927f) / rate;
    const float m = 1.0f / std::tan(w * 0.5f);
    const float ng = 113.0f / (w * rate * (m + 1.0f));
    const float nc = (1.0f - m) / (1.0f + m);
    // Both results are tested before either is stored, so g and c stay a matching pair and a zero
    // rate leaves the last good ones.
    if (!std::isfinite(ng) || !std::isfinite(nc)) return;
    g = ng;
    c = nc;
}

void ToneStackFilter::SetHighpassLevel(float a, float rate) noexcept {
    const float u = std::tan(3.1415927f * 2500.0f / rate);
    const float n0 = (a - 0.051f) / (u + 1.0f);
    const float n1 = (u - 1.0f) / (u + 1.0f);
    if (!std::isfinite(n0) || !std::isfinite(n1)) return;
    t0 = n0;
    t1 = n1;
}

void ToneStack::Process(const float* in, float* out, int32_t n, const Settings& s) noexcept {
    using qvn::ControlClock;
    const ControlClock::Start start = clock_.BeginBlock();
    qvn::StartFollower(start, frequency_, s.frequency);
    qvn::StartFollower(start, level_, s.highpass_level);
    qvn::StartFollower(start, dry_, s.dry);
    for (int32_t i = 0; i < n; ++i) {
        if (clock_.TickDue()) {
            const bool all = clock_.TakeFirstTick();
            // Tick stands left of the || so that the follower advances on the first tick as well;
            // swapped, short-circuiting would skip it.
            if (frequency_.Tick() || all) filter_.SetFrequency(frequency_.Value(), rate_);
            if (level_.Tick() || all) filter_.SetHighpassLevel(level_.Value(), rate_);
            if (dry_.Tick() || all) filter_.SetDry(dry_.Value());
        }
        clock_.EndFrame();
        out[i] = filter_.Run(in[i]);
    }
    // Both states feed back into themselves, so one NaN would otherwise spoil the samples of later
    // blocks too.
    if (!std::isfinite(filter_.b1) || !std::isfinite(filter_.h1)) filter_.Clear();
}

}  // namespace qvn::effect_library
