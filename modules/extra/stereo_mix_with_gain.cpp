/*
 * Blends two stereo sources with one weight each. Once per block TargetGains turns the four
 * parameters and their modulation into the two weights, and Process hands these to a pair of ramps
 * that smooth them per sample. The ramps, not the parameters, are what the audio is multiplied by.
 */
#include "modules/extra/stereo_mix_with_gain.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qvn::extra {

namespace {

// Whole exponents up to this are applied by repeated multiplication; larger
// ones go through pow, so a huge "MixExponent" cannot stall the audio thread.
constexpr float kMaxMultipliedExponent = 64.0f;

}  // namespace

void StereoMixWithGain::Declare(std::istream&) {
    mix_.Init(0, -1.0f, 1.0f, 0.0f, "Mix");
    // The lower bound is the smallest positive normal float, not 0: an exponent of 0 would make
    // both weights 1 at every mix position.
    exponent_.Init(1, std::numeric_limits<float>::min(), kUnboundedParameter, 1.0f, "MixExponent");
    compensation_.Init(2, 0.0f, kUnboundedParameter, 0.0f, "MiddleDBCompensation");
    gain_.Init(3, -kUnboundedParameter, kUnboundedParameter, 1.0f, "Gain");
    const int32_t r50 = static_cast<int32_t>(static_cast<float>(sample_rate_) * 0.05f);
    ramp_a_.length = r50;
    ramp_b_.length = r50;
    RegisterParameter(&mix_, 0);
    RegisterParameter(&exponent_, 0);
    RegisterParameter(&compensation_, 0);
    RegisterParameter(&gain_, 0);
}

void StereoMixWithGain::TargetGains(float& ga, float& gb) const noexcept {
    // The clamp keeps both weights within 0..1 even when modulation pushes the mix further; a
    // negative base with a fractional exponent would make pow return NaN. A mix of 0.5 gives a =
    // 0.25 and b = 0.75.
    const float m = std::clamp(mix_.value + mix_.AutoModulator().ramp.current, -1.0f, 1.0f);
    const float h = m * 0.5f;
    const float b0 = h + 0.5f;
    float b = b0;
    float a = 0.5f - h;
    const float e = exponent_.value;
    if (e == std::floor(e) && e >= 1.0f && e <= kMaxMultipliedExponent) {
        const int n = static_cast<int>(e);
        const float a1 = a, b1 = b;
        // The first power is already in place, so n - 1 products are needed: with exponent 2,
        // weights 0.25 and 0.75 become 0.0625 and 0.5625.
        for (int i = 1; i < n; ++i) {
            a *= a1;
            b *= b1;
        }
    } else {
        a = static_cast<float>(std::pow(static_cast<double>(a), static_cast<double>(e)));
        b = static_cast<float>(std::pow(static_cast<double>(b), static_cast<double>(e)));
    }
    const float c = compensation_.value;
    float k = 1.0f;
    if (c != 0.0f) {
        // Uses the linear position b0, not the shaped weight. At either end the sine term gives 1,
        // in the middle 1.414, which is about 3 dB.
        k = static_cast<float>(std::sin(static_cast<double>(b0 * 1.5707964f + kQuarterPi))) * 1.4142135f;
        // Raising that 3 dB curve to c / 3 scales it in decibels: c = 6 squares it, for a middle
        // gain of 2. At c = 3 the power would be 1 and is skipped.
        if (c != 3.0f) k = static_cast<float>(std::pow(static_cast<double>(k), static_cast<double>(c * 0.33333334f)));
    }
    float g = k * gain_.value;
    g = g * ApproxExp2(gain_.AutoModulator().ramp.current);
    ga = a * g;
    gb = b * g;
}

void StereoMixWithGain::Process(uint32_t frames) {
    const float* in[4];
    for (int i = 0; i < 4; ++i) {
        in[i] = GetInput(i + 1);
        if (!in[i]) return;
    }
    float* left = GetOutput(1);
    float* right = GetOutput(2);
    if (!left || !right) return;
    float ga = 0.0f, gb = 0.0f;
    TargetGains(ga, gb);
    // Targets are set only on a change, so an unchanged pair of weights does not restart the glide
    // each block. Both are set together to keep the two ramps in step.
    if (ga != ramp_a_.target || gb != ramp_b_.target) {
        ramp_a_.SetTarget(ga);
        ramp_b_.SetTarget(gb);
    }
    // Must follow SetTarget, so that the first block, and the first after Reset, starts at the
    // wanted weights instead of gliding to them.
    if (snap_) {
        ramp_a_.Snap();
        ramp_b_.Snap();
        snap_ = false;
    }
    if (AtRest(ramp_a_) && AtRest(ramp_b_)) {
        const float a = ramp_a_.current, b = ramp_b_.current;
        for (uint32_t j = 0; j < frames; ++j) {
            left[j] = in[0][j] * a + in[2][j] * b;
            right[j] = in[1][j] * a + in[3][j] * b;
        }
        return;
    }
    for (uint32_t j = 0; j < frames; ++j) {
        left[j] = in[0][j] * ramp_a_.current + in[2][j] * ramp_b_.current;
        right[j] = in[1][j] * ramp_a_.current + in[3][j] * ramp_b_.current;
        ramp_a_.Advance();
        ramp_b_.Advance();
    }
}

}  // namespace qvn::extra

t_module* create_stereo_mix_with_gain(const char* construction) {
    return create_standard_module<qvn::extra::StereoMixWithGain>(construction);
}
