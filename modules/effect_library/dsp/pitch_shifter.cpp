#include "modules/effect_library/dsp/pitch_shifter.h"

#include <cmath>

#include "modular/dsp/fast_exp2.h"

namespace qvn::effect_library {
namespace {

constexpr int32_t kMask = PitchShifter::kRing - 1;
constexpr int32_t kSteps = 64;
constexpr float kMiddleC = 8.03133f;  // log2(261.626)

// Quadratic Lagrange weights for the taps at k, k + 1, k + 2 when reading at
// k + u + 0.5, for u in steps of 1/64.
struct Weights {
    std::array<float, kSteps> t0{}, t1{}, t2{};
    constexpr Weights() {
        for (int32_t i = 0; i < kSteps; ++i) {
            const float u = static_cast<float>(i) / kSteps;
            t0[i] = (0.5f * u - 0.25f) * (u - 1.5f);
            t1[i] = -(u + 0.5f) * (u - 1.5f);
            t2[i] = (0.5f * u - 0.25f) * (u + 0.5f);
        }
    }
};
constexpr Weights kWeights;

}  // namespace

float PitchShifter::Period(float volts) const noexcept { return rate_ / fast_exp2(volts + kMiddleC); }

float PitchShifter::Ratio(float mod1, float mod2) const noexcept {
    return fast_exp2(total + modulation1 * mod1 + modulation2 * mod2);
}

float PitchShifter::Read(int32_t w, float distance) const noexcept {
    // Past the int range (a period far beyond the ring) the heads wrap as well.
    if (!(std::fabs(distance) < 1.0e9f)) distance = 0.0f;
    const int32_t k = static_cast<int32_t>(distance);
    int32_t i = static_cast<int32_t>((distance - static_cast<float>(k)) * kSteps);
    i = i < 0 ? 0 : (i >= kSteps ? kSteps - 1 : i);
    return kWeights.t0[i] * ring_[(w - k) & kMask] + kWeights.t1[i] * ring_[(w - k - 1) & kMask] +
           kWeights.t2[i] * ring_[(w - k - 2) & kMask];
}

void PitchShifter::Process(const float* in, const float* pitch, const float* mod1, const float* mod2, float* out,
                           int32_t n) noexcept {
    for (int32_t j = 0; j < n; ++j) {
        const int32_t w = (write_ + j) & kMask;
        ring_[w] = in[j];
        const float r = Ratio(mod1[j], mod2[j]);
        const float v = Period(pitch[j]);
        float a = offset_ + 1.0f - r;
        if (a < 0.0f)
            a += v;
        else if (a > v)
            a -= v;
        // A non-finite or runaway offset restarts at the writer.
        if (!std::isfinite(a)) a = 0.0f;
        offset_ = a;
        const float y1 = Read(w, a);
        const float y2 = Read(w, a + v);
        const float y = (y1 - y2) * a / v + y2;
        out[j] = std::isfinite(y) ? y : 0.0f;
    }
    write_ = (write_ + n) & kMask;
}

}  // namespace qvn::effect_library
