#pragma once
// Three equaliser bands in series on one mono signal: a first-order low
// shelf, a peak and a first-order high shelf, each set by a linear gain
// (the shelves at 0 Hz and at Nyquist). A redesign glides the band's
// coefficients over 30 samples, or jumps to them and clears the band's
// history when the owner asks for it (set-up, state loads).
//
// Init gives the fixed layout of the multi-effect's equaliser (100 Hz, 800 Hz
// with Q 0.4, 6400 Hz); owners with their own corners set them with SetBand.
#include <cstdint>

#include "modular/dsp/ramped_biquad.h"

namespace qvn::effect_library {

class ThreeBandEq {
public:
    enum Band { kLow = 0, kMid = 1, kHigh = 2, kBandCount = 3 };
    // How the peak's gain enters the design: mirrored (a cut of 1/g undoes
    // a boost of g) or in the numerator only (the width follows Q alone).
    enum class Peak : uint8_t { kMirrored, kNumerator };
    static constexpr int32_t kRampLength = 30;

    // Flat bands (gain 1) for the rate, at rest, histories clear.
    void Init(float sample_rate, Peak peak = Peak::kMirrored) noexcept;
    // Every coefficient at 0 and a0 at 0.1: the designs that follow fade
    // the output in over the ramp.
    void StartSilent() noexcept;
    // A band at `hz` (the peak with quality q) with the linear gain.
    void SetBand(Band band, float hz, float gain, float q, bool glide) noexcept;
    // The band's gain at its present corner.
    void SetGain(Band band, float gain, bool glide) noexcept;
    // Every band at its target, every history clear.
    void Reset() noexcept;
    // The histories only; coefficients and their glides stay.
    void ClearHistory() noexcept;
    // in and out may be the same array.
    void Process(const float* in, float* out, int32_t n) noexcept;

    const t_ramped_biquad& Section(Band band) const noexcept { return section_[band]; }

private:
    void Design(Band band, bool glide) noexcept;

    float sample_rate_ = 44100.0f;
    Peak peak_ = Peak::kMirrored;
    float radians_[kBandCount] = {};  // 2 pi f
    float gain_[kBandCount] = {1.0f, 1.0f, 1.0f};
    float q_ = 0.4f;
    t_ramped_biquad section_[kBandCount]{};
    t_biquad_history history_[kBandCount]{};
};

}  // namespace qvn::effect_library
