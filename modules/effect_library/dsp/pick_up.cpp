#include "modules/effect_library/dsp/pick_up.h"

#include <cmath>

namespace qvn::effect_library {
namespace {
// Model 1's denominator crosses zero near e² + b² = 0.1457 (reachable when b
// is below about 0.38): held this far from it, the output stays finite.
constexpr float kMinDenominator = 1.0f;
}  // namespace

void PickUpCoil::SetDistance(float b) noexcept {
    if (!(std::fabs(b) >= kMinDistance)) b = kMinDistance;  // NaN too
    b_ = b;
    Derive();
}

void PickUpCoil::Process(const float* in, float* out, int32_t n) noexcept {
    if (!model1_) {
        for (int32_t i = 0; i < n; ++i) {
            const float f = Flux(in[i]);
            const float s = f - p_ + q_;
            q_ = std::fabs(s) < 1e-9f ? 0.0f : r_ * s;
            p_ = f;
            out[i] = amp_out * q_;
        }
    } else {
        for (int32_t i = 0; i < n; ++i) {
            const float h = amp_in * in[i];
            const float e = h + a_;
            const float r2 = e * e + b2_;
            float d = (311.23477f * r2 + 2651.3916f) * r2 - 392.7744f;
            if (std::fabs(d) < kMinDenominator) d = d < 0.0f ? -kMinDenominator : kMinDenominator;
            out[i] = amp_out * rate_ * (h - p_) * e / d;
            p_ = h;
        }
    }
    // A non-finite input must not stay in the memories for ever.
    if (!std::isfinite(p_) || !std::isfinite(q_)) p_ = q_ = 0.0f;
}

}  // namespace qvn::effect_library
