#pragma once
// Three equaliser bands in series on one mono signal: a first-order low
// shelf at 100 Hz, a peak at 800 Hz (Q 0.4) and a first-order high shelf at
// 6400 Hz, each set by a linear gain. A new gain glides the band's
// coefficients over 30 samples, or jumps to them and clears the band's
// history when the owner asks for it (set-up, state loads).
#include <cstdint>

#include "modular/dsp/ramped_biquad.h"

namespace qvn::effect_library {

class ThreeBandEq {
public:
    enum Band { kLow = 0, kMid = 1, kHigh = 2, kBandCount = 3 };
    static constexpr int32_t kRampLength = 30;

    // Flat bands (gain 1) for the rate, at rest, histories clear.
    void Init(float sample_rate) noexcept;
    void SetGain(Band band, float gain, bool glide) noexcept;
    // Every band at its target, every history clear.
    void Reset() noexcept;
    // in and out may be the same array.
    void Process(const float* in, float* out, int32_t n) noexcept;

    const t_ramped_biquad& Section(Band band) const noexcept { return section_[band]; }

private:
    float sample_rate_ = 44100.0f;
    t_ramped_biquad section_[kBandCount]{};
    t_biquad_history history_[kBandCount]{};
};

}  // namespace qvn::effect_library
