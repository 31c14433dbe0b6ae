#pragma once
// A mono signal between two outputs on the balance cubic: position b from
// the angle a, the modulation amount d and the modulation input m (sampled
// once every 101 samples): b = (d m + 1) a below a = 0.5, else
// (1 - a) d m + a. Output 1 takes P(0.25 - b/4), output 2 P(b/4), each
// following its target over a 100-sample linear ramp. A new panpot is silent
// for its first 100 samples, then ramps in.
#include <cstdint>

#include "parameters/smooth_var.h"

namespace qvn::effect_library {

class Panpot {
public:
    static constexpr int32_t kRamp = 100;

    float angle = 0.5f;       // 0 output 1 .. 1 output 2 (not clamped)
    float modulation = 0.0f;  // 0 .. 1 in normal use

    // One sample. The block path and the per-sample path both come here, so
    // they agree on which output is which.
    void Run(float x, float mod, float& out1, float& out2) noexcept {
        if (countdown_ <= 0) {
            Retarget(mod);
            countdown_ = kRamp;
        } else {
            --countdown_;
        }
        gain1_.Advance();
        gain2_.Advance();
        out1 = gain1_.current * x;
        out2 = gain2_.current * x;
    }

    float Gain1() const noexcept { return gain1_.current; }
    float Gain2() const noexcept { return gain2_.current; }

private:
    void Retarget(float mod) noexcept;

    t_smooth_var gain1_{0.0f, 0.0f, 0.0f, 0, kRamp};
    t_smooth_var gain2_{0.0f, 0.0f, 0.0f, 0, kRamp};
    int32_t countdown_ = kRamp;
};

}  // namespace qvn::effect_library
