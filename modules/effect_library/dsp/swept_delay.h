#pragma once
// The kernel of "flanger" and "stereo_chorus": one or two delay lines of
// 8192 samples, each read by a slewed three-point tap whose delay is the
// target D times (1 + modulation input × depth) — the right line's sweep
// optionally inverted — with feedback into each line and, for the pair,
// cross feedback between them. Settings act from the next sample on.
#include <cstdint>

#include "modules/effects/dsp/slewed_tap.h"

namespace qvn::effect_library {

class SweptDelay {
public:
    static constexpr int32_t kLineLength = effects::SlewedTap::kLineLength;
    static constexpr int32_t kLineMask = effects::SlewedTap::kLineMask;

    struct Settings {
        float feedback_l, feedback_r, feedback_c;
        float modulation;  // sweep depth
        float mix;         // 0 dry .. 1 wet
        bool invert;       // the right line sweeps against the left
    };

    // Both lines at target `samples`; the taps start there.
    void Init(float samples) noexcept;
    void SetTarget(int line, float samples) noexcept { target_[line] = samples; }
    float Target(int line) const noexcept { return target_[line]; }
    int32_t WholeDelay(int line) const noexcept { return taps_[line].t; }

    void ProcessMono(const float* in, const float* mod, float* out, int32_t n, const Settings& s) noexcept;
    void ProcessStereo(const float* in_l, const float* in_r, const float* mod, float* out_l, float* out_r,
                       int32_t n, const Settings& s) noexcept;

private:
    float lines_[2][kLineLength] = {};
    effects::SlewedTap taps_[2];
    float target_[2] = {};
    int32_t w_ = 0;
};

}  // namespace qvn::effect_library
