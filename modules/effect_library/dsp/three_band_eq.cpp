#include "modules/effect_library/dsp/three_band_eq.h"

namespace qvn::effect_library {

namespace {

constexpr float kLowRadians = 628.31854f;    // 2 pi 100 Hz
constexpr float kMidRadians = 5026.5483f;    // 2 pi 800 Hz
constexpr float kHighRadians = 40212.387f;   // 2 pi 6400 Hz
constexpr float kMidQ = 0.4f;

}  // namespace

void ThreeBandEq::Init(float sample_rate) noexcept {
    sample_rate_ = sample_rate > 0.0f ? sample_rate : 44100.0f;
    for (int b = 0; b < kBandCount; ++b) {
        ramped_biquad_init(section_[b], kRampLength);
        SetGain(static_cast<Band>(b), 1.0f, false);
    }
}

void ThreeBandEq::SetGain(Band band, float gain, bool glide) noexcept {
    t_ramped_biquad& s = section_[band];
    switch (band) {
        case kLow: ramped_biquad_set_shelf(s, kLowRadians / sample_rate_, gain); break;
        case kMid: ramped_biquad_set_peak_q(s, kMidRadians / sample_rate_, gain, kMidQ); break;
        case kHigh: ramped_biquad_set_shelf2(s, kHighRadians / sample_rate_, gain); break;
        default: return;
    }
    if (glide) return;
    ramped_biquad_snap(s);
    history_[band].Clear();
}

void ThreeBandEq::Reset() noexcept {
    for (int b = 0; b < kBandCount; ++b) {
        ramped_biquad_snap(section_[b]);
        history_[b].Clear();
    }
}

void ThreeBandEq::Process(const float* in, float* out, int32_t n) noexcept {
    for (int32_t i = 0; i < n; ++i) {
        float x = in[i];
        for (int b = 0; b < kBandCount; ++b) x = ramped_biquad_tick(section_[b], history_[b], x);
        out[i] = x;
    }
}

}  // namespace qvn::effect_library
