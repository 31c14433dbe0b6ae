/*
 * Follows the level of a control signal, derives a gain from it and applies that gain to the
 * audio, while slower averages feed two meters. For each sample Process updates envelope, region,
 * gain, output and meters in that order, each step using the one before. The setters keep derived
 * factors ready, and Init must run before Process because the smoothing coefficients depend on the
 * sample rate.
 */
#include "modules/effect_library/dsp/compressor.h"

#include <cmath>

namespace qvn::effect_library {

float Compressor::Coefficient(float hz) const noexcept {
    // Share of the distance to the target covered in one sample: 4000 Hz at 44100 gives about
    // 0.57. The cap at 1 means reaching the target at once, without overshoot.
    const float c = 6.2831855f * hz / rate_;
    return c < 1.0f ? c : 1.0f;
}

void Compressor::Init(float sample_rate) noexcept {
    rate_ = sample_rate;
    k4_ = Coefficient(4000.0f);
    k1_ = Coefficient(1000.0f);
    // Set again with their own values, as the coefficients must be recomputed for the new rate.
    SetAttack(attack_);
    SetRelease(release_);
    c_used_ = c_release_;
}

void Compressor::SetThreshold(float t) noexcept {
    threshold_ = t;
    // The constant part of the gain curve, kept so that Process needs one power a sample instead
    // of two. It depends on threshold and slope, so both setters refresh it.
    power_ = std::pow(threshold_, 1.0f - slope_);
}

void Compressor::SetSlope(float r) noexcept {
    slope_ = r;
    power_ = std::pow(threshold_, 1.0f - slope_);
}

void Compressor::SetAttack(float seconds) noexcept {
    attack_ = seconds;
    c_attack_ = seconds > 0.0f ? Coefficient(1.0f / seconds) : 1.0f;
}

void Compressor::SetRelease(float seconds) noexcept {
    release_ = seconds;
    c_release_ = seconds > 0.0f ? Coefficient(1.0f / seconds) : 1.0f;
}

void Compressor::Process(const float* in, const float* control, float* out, int32_t n,
                         qvn::EffectEvents& events) noexcept {
    for (int32_t i = 0; i < n; ++i) {
        // One-pole smoothing of the rectified control signal, scaled by the in gain; the in gain
        // therefore also decides when the threshold is reached.
        envelope_ = std::fabs(control[i]) * (in_gain_ * k4_) - envelope_ * (k4_ - 1.0f);
        if (!std::isfinite(envelope_)) envelope_ = 0.0f;
        const int32_t region = envelope_ >= threshold_ + 1e-7f ? 1 : 2;
        if (region != region_) {
            region_ = region;
            // Copied on a change of region alone, so a time set in mid-region takes hold at the
            // next matching crossing.
            c_used_ = region == 1 ? c_attack_ : c_release_;
        }
        const float c = c_used_;
        if (region == 1)
            gain_ = c * power_ * std::pow(envelope_, slope_ - 1.0f) - gain_ * (c - 1.0f);
        else
            gain_ = c - gain_ * (c - 1.0f);
        if (!std::isfinite(gain_)) gain_ = 1.0f;
        if (--gain_count_ <= 0) {
            gain_count_ = 22;
            gain_average_ = (1.0f - k1_) * gain_average_ + k1_ * gain_;
        }
        // Out of the chain, the out gain still applies; envelope and gain keep running, so
        // switching back in does not start from old values.
        const float y = active_ ? in[i] * (out_gain_ * in_gain_) * gain_ : in[i] * out_gain_;
        out[i] = y;
        if (--level_count_ <= 0) {
            level_count_ = 11;
            level_average_ = (1.0f - k1_) * level_average_ + k1_ * (show_detector_ ? envelope_ : std::fabs(y));
        }
        if (--post_count_ <= 0) {
            post_count_ = 2002;
            // 3 dB a step for the level, 2 dB for the reduction; bounded before
            // they become integers.
            double lv = std::log10(static_cast<double>(level_average_) + 1e-7) * 6.666666666666666;
            lv = lv > -100.0 ? (lv < 5.0 ? lv : 5.0) : -100.0;
            const int32_t step = static_cast<int32_t>(lv);
            // A level of 1 shows as 10, 0.1 as 4 and silence as 0; the bound of 5 above makes 15
            // the top.
            const int32_t level = step < -9 ? 0 : step + 10;
            const double gr = std::log10(static_cast<double>(gain_average_) + 1e-7) * -10.0;
            // An average gain of 0.5 gives 3.01, shown as 3.
            const int32_t reduction = gr <= 0.0 ? 0 : (gr >= 15.0 ? 15 : static_cast<int32_t>(gr));
            if (level != posted_level_) events.PostInt(kLevelLed, posted_level_ = level);
            if (reduction != posted_reduction_) events.PostInt(kGainReductionLed, posted_reduction_ = reduction);
        }
    }
}

}  // namespace qvn::effect_library
