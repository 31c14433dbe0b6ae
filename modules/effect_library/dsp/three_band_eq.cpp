/*
 * Filters one mono signal through three biquad sections in a row, one per band. The setters store
 * a band's corner, gain or Q and then call Design, which computes new coefficients for that
 * section alone from the stored values; Process runs the samples through whatever the sections
 * hold at that moment. Init comes first, because radians_ starts at zero and SetGain designs from
 * the corner already stored.
 */
#include "modules/effect_library/dsp/three_band_eq.h"

namespace qvn::effect_library {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kLowRadians = 628.31854f;    // 2 pi 100 Hz
constexpr float kMidRadians = 5026.5483f;    // 2 pi 800 Hz
constexpr float kHighRadians = 40212.387f;   // 2 pi 6400 Hz
constexpr float kMidQ = 0.4f;

}  // namespace

void ThreeBandEq::Init(float sample_rate, Peak peak) noexcept {
    // A NaN rate fails this comparison too and takes the fallback, so Design divides by a positive
    // rate.
    sample_rate_ = sample_rate > 0.0f ? sample_rate : 44100.0f;
    peak_ = peak;
    radians_[kLow] = kLowRadians;
    radians_[kMid] = kMidRadians;
    radians_[kHigh] = kHighRadians;
    q_ = kMidQ;
    for (int b = 0; b < kBandCount; ++b) {
        ramped_biquad_init(section_[b], kRampLength);
        SetGain(static_cast<Band>(b), 1.0f, false);
    }
}

void ThreeBandEq::StartSilent() noexcept {
    for (t_ramped_biquad& s : section_) {
        ramped_biquad_init(s, kRampLength);
        s.a0.Jump(0.1f);
    }
    ClearHistory();
}

void ThreeBandEq::SetBand(Band band, float hz, float gain, float q, bool glide) noexcept {
    if (band < kLow || band > kHigh) return;
    radians_[band] = kTwoPi * hz;
    if (band == kMid) q_ = q;
    gain_[band] = gain;
    Design(band, glide);
}

void ThreeBandEq::SetGain(Band band, float gain, bool glide) noexcept {
    if (band < kLow || band > kHigh) return;
    gain_[band] = gain;
    Design(band, glide);
}

void ThreeBandEq::Design(Band band, bool glide) noexcept {
    t_ramped_biquad& s = section_[band];
    // Corner in radians per sample: the 100 Hz shelf at 44100 Hz gives 628.31854 / 44100, about
    // 0.01425.
    const float w = radians_[band] / sample_rate_;
    const float g = gain_[band];
    switch (band) {
        case kLow: ramped_biquad_set_shelf(s, w, g); break;
        case kMid:
            if (peak_ == Peak::kNumerator)
                ramped_biquad_set_peak(s, w, g, q_);
            else
                ramped_biquad_set_peak_q(s, w, g, q_);
            break;
        case kHigh: ramped_biquad_set_shelf2(s, w, g); break;
        default: return;
    }
    // A glide keeps the history so that the running signal continues unbroken; a jump would carry
    // old samples into a different filter, hence the clear below.
    if (glide) return;
    ramped_biquad_snap(s);
    history_[band].Clear();
}

void ThreeBandEq::Reset() noexcept {
    for (t_ramped_biquad& s : section_) ramped_biquad_snap(s);
    ClearHistory();
}

void ThreeBandEq::ClearHistory() noexcept {
    for (t_biquad_history& h : history_) h.Clear();
}

void ThreeBandEq::Process(const float* in, float* out, int32_t n) noexcept {
    for (int32_t i = 0; i < n; ++i) {
        float x = in[i];
        for (int b = 0; b < kBandCount; ++b) x = ramped_biquad_tick(section_[b], history_[b], x);
        out[i] = x;
    }
}

}  // namespace qvn::effect_library
