/*
 * Adds ten stereo input pairs into one stereo output, each pair scaled by its own gain ramp.
 * ParameterChanged only gives the ramps new targets, and Process moves them sample by sample, so a
 * change of choice becomes a crossfade there.
 */
#include "modules/extra/smooth_stereo_selector.h"

#include <cstring>

namespace qvn::extra {

void SmoothStereoSelector::Declare(std::istream&) {
    const int32_t length = HundredthOfRate(sample_rate_);
    for (int i = 0; i < kPairs; ++i) {
        // Pair 0 starts at full gain to match the selector's starting value 0, so the call made
        // during registration finds each target already right and starts no glide.
        const float g = i == 0 ? 1.0f : 0.0f;
        ramps_[i].current = g;
        ramps_[i].target = g;
        ramps_[i].step = 0.0f;
        ramps_[i].remaining = 0;
        ramps_[i].length = length;
    }
    // The ramps must be ready: registration calls ParameterChanged once.
    selector_.Init(1, -kUnboundedParameter, kUnboundedParameter, 0.0f, "Selector");
    RegisterParameter(&selector_, 0);
}

void SmoothStereoSelector::ParameterChanged(int, int) {
    const float v = selector_.value;
    for (int i = 0; i < kPairs; ++i) {
        // The match is exact: 3 opens pair 3, while 2.5, -1 or 10 sets all targets to 0.
        const float target = v == static_cast<float>(i) ? 1.0f : 0.0f;
        // Ramps whose target stays the same are left alone, so a glide under way is not restarted.
        if (ramps_[i].target != target) ramps_[i].SetTarget(target);
    }
}

void SmoothStereoSelector::Reset() {
    for (SmoothVar& r : ramps_) r.Snap();
}

void SmoothStereoSelector::Process(uint32_t frames) {
    float* left = GetOutput(1);
    float* right = GetOutput(2);
    if (!left || !right) return;
    // The pairs are added up below, so the outputs must start at zero; with no pair open this is
    // also the silence.
    std::memset(left, 0, sizeof(float) * frames);
    std::memset(right, 0, sizeof(float) * frames);
    for (int i = 0; i < kPairs; ++i) {
        SmoothVar& g = ramps_[i];
        // A pair that has settled at 0 is not read at all.
        if (g.target <= 0.0f && g.current == g.target) continue;
        const float* in_left = GetInput(2 * i + 1);
        const float* in_right = GetInput(2 * i + 2);
        if (!in_left || !in_right) continue;
        for (uint32_t j = 0; j < frames; ++j) {
            left[j] += g.current * in_left[j];
            right[j] += g.current * in_right[j];
            g.Advance();
        }
    }
}

}  // namespace qvn::extra

t_module* create_smooth_stereo_selector(const char* construction) {
    return create_standard_module<qvn::extra::SmoothStereoSelector>(construction);
}
