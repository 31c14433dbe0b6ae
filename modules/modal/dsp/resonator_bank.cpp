/*
 * Turns projected modes into the coefficients of two-pole filters. SetSampleRate and SetDamping
 * change only stored values, so a design has to run before they are heard. A design walks the
 * modes from the first, fills a1_, a2_ and its own numerator, and sets active_, which bounds the
 * per-frame loops. Both designs write the same a1_ and a2_, so the feedback in use comes from
 * whichever ran last.
 */
#include "modules/modal/dsp/resonator_bank.h"

#include <cmath>

#include "modular/dsp/fast_exp2.h"

namespace qvn::modal {

void ResonatorBank::Init(float sample_rate, const ProjectedModes& modes) {
    rate_ = sample_rate;
    omega_ = modes.omega;
    damping_ = modes.damping;
    gain_ = modes.gain;
    const size_t n = omega_.size();
    damping_per_sample_.resize(n);
    for (size_t i = 0; i < n; ++i) damping_per_sample_[i] = damping_[i] / rate_;
    for (std::vector<float>* v : {&b_block_, &b_tick_, &a1_, &a2_, &y1_, &y2_}) v->assign(n, 0.0f);
    active_ = static_cast<int>(n);
}

void ResonatorBank::SetSampleRate(float rate) noexcept {
    if (!(rate > 0.0f) || !std::isfinite(rate)) return;
    // omega_ is in radians per sample, so going from 44100 to 88200 halves it. damping_ stays per
    // second and needs no change.
    const float factor = rate_ / rate;
    for (size_t i = 0; i < omega_.size(); ++i) {
        omega_[i] *= factor;
        damping_per_sample_[i] *= factor;
    }
    rate_ = rate;
}

void ResonatorBank::SetDamping(float per_second) noexcept {
    for (size_t i = 0; i < damping_.size(); ++i) {
        damping_[i] = per_second;
        damping_per_sample_[i] = per_second / rate_;
    }
}

float ResonatorBank::FrequencyFactor(float w) const noexcept {
    const float w0 = omega_[0];
    if (!(w0 > 0.0f)) return 1.0f;  // a mode at 0 Hz first: no reference to grow from
    // The exponent is 0 for a mode at w0 and damp_freq_ for one at 4 * w0, since sqrt(4) - 1 = 1.
    // w includes the pitch ratio but w0 does not, so raising the pitch moves the damping too.
    return fast_exp2(damp_freq_ * (std::sqrt(w / w0) - 1.0f));
}

void ResonatorBank::DesignBilinear(float ratio, float damping_factor, float numerator_scale) noexcept {
    const int kept_modes = kept();
    active_ = kept_modes;
    for (int i = 0; i < kept_modes; ++i) {
        const float w = omega_[i] * ratio;
        if (!(w <= kModeFrequencyLimit)) {  // above the limit, or not a number
            active_ = i;
            break;
        }
        // Prewarping: the digital resonance lands on w (P -> 1 as w -> 0).
        const float p = w > 0.0f ? 2.0f * std::tan(w * 0.5f) / w : 1.0f;
        // This is 2 tan(w / 2). At w = pi / 2 it is 2, so w2 = 4 and a1 becomes 0, as a resonance
        // at a quarter of the rate needs.
        const float pw = p * w;
        const float w2 = pw * pw;
        const float p2 = p * p;
        const float d = 4.0f * p2 * p2 * damping_per_sample_[i] * damping_factor * FrequencyFactor(w);
        // With d >= 0 the divisor is at least 4 and a2 stays at or below 1; d = 0 gives a2 = 1, a
        // mode that does not decay.
        const float r = 1.0f / (w2 + 4.0f + d);
        b_block_[i] = 2.0f * ratio * gain_[i] * r * numerator_scale;
        a1_[i] = (2.0f * w2 - 8.0f) * r;
        a2_[i] = (w2 + 4.0f - d) * r;
    }
}

void ResonatorBank::DesignImpulseInvariant(float ratio, float damping_factor) noexcept {
    const int kept_modes = kept();
    active_ = kept_modes;
    for (int i = 0; i < kept_modes; ++i) {
        const float w = omega_[i] * ratio;
        if (!(w <= kModeFrequencyLimit)) {
            active_ = i;
            break;
        }
        const float r = fast_exp2(-damping_per_sample_[i] * damping_factor * FrequencyFactor(w));
        b_tick_[i] = r * std::sin(w) * gain_[i];
        // The poles sit at radius r and angle w, so r is the decay per frame.
        a1_[i] = -2.0f * r * std::cos(w);
        a2_[i] = r * r;
    }
}

void ResonatorBank::ClearOutputs() noexcept {
    // Runs over all kept modes, not just active ones, so a mode now above the limit cannot return
    // with an old output.
    for (size_t i = 0; i < y1_.size(); ++i) y1_[i] = y2_[i] = 0.0f;
}

}  // namespace qvn::modal
