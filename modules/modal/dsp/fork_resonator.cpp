/*
 * Filters an excitation signal through four two-pole resonators and sums their outputs. Setters
 * store values; Process watches the gate and both pitches frame by frame and calls Recompute,
 * which turns the stored values into a damping, an angle and a gain per section and hands them to
 * SetSection for the filter coefficients. Init supplies the base frequencies and dampings, which
 * start at zero. The coefficients depend on the sample rate too, so a rate change reaches the
 * sound only at the next recompute.
 */
#include "modules/modal/dsp/fork_resonator.h"

#include <cmath>

#include "modular/dsp/fast_exp2.h"

namespace qvn::modal {

namespace {

constexpr float kToneLimit = 2.8274333f;  // 0.9 pi
constexpr float kTineLimit = 2.984513f;   // 0.95 pi
constexpr float kCutDamping = 586.70361f;
constexpr float kLn2 = 0.6931472f;

}  // namespace

void ForkResonator::Init(float sample_rate, const Tuning& t) noexcept {
    // Stored first, since the divisions below and SetDamping use it.
    rate_ = sample_rate;
    w_[kTone] = t.tone_omega / rate_;
    w_[kTine1] = t.tine_omega / rate_;
    w_[kNoise] = t.noise_omega / rate_;
    SetDamping(kTone, t.tone_damping);
    SetDamping(kTine1, t.tine_damping);
    SetDamping(kNoise, t.noise_damping);
}

void ForkResonator::SetDamping(Section s, float per_second) noexcept {
    if (s == kTine2) s = kTine1;
    damping_[s] = per_second;
    damping_per_sample_[s] = per_second / rate_;
}

void ForkResonator::SetSampleRate(float rate) noexcept {
    if (!(rate > 0.0f) || !std::isfinite(rate)) return;
    // Per-sample values shrink as the rate grows: going from 44100 to 88200 gives 0.5. The
    // per-second dampings stay as they are.
    const float factor = rate_ / rate;
    for (int i = 0; i < kSections; ++i) {
        w_[i] *= factor;
        damping_per_sample_[i] *= factor;
    }
    rate_ = rate;
}

void ForkResonator::SetTineGains(float amplitude, float balance) noexcept {
    tine_amp_ = amplitude;
    // Balance 0 puts everything in the first partial, 0.5 gives each about 0.707 of the amplitude,
    // and 1 leaves practically only the second.
    tine_gain1_ = amplitude * std::cos(balance * 1.570795f);
    tine_gain2_ = amplitude * std::sin(balance * 1.570795f);
}

void ForkResonator::Reset() noexcept {
    x1_ = x2_ = 0.0f;
    for (int i = 0; i < kSections; ++i) y1_[i] = y2_[i] = 0.0f;
    // With the gate closed, a damper that is still held counts as a new edge on the next frame and
    // forces a recompute.
    gate_ = false;
    countdown_ = 0;
}

void ForkResonator::SetSection(int i, float sigma, float w, float limit, float gain) noexcept {
    if (!(w <= limit)) {  // above the limit, or not a number: silent, history kept
        enabled_[i] = false;
        return;
    }
    enabled_[i] = true;
    // sin(w)/w tends to 1 as w goes to 0, so the zero case avoids 0/0.
    const float s = w > 0.0f ? std::sin(w) / w : 1.0f;
    const float sp = sigma * s;
    const float a0 = 1.0f + sp;
    b_[i] = gain * 7342.65f * s / (rate_ * a0);
    a1_[i] = -2.0f * std::cos(w) / a0;
    // A positive sp puts a2 below 1, which makes the section decay; with sp at 0 it would be
    // exactly 1 and the section would ring on.
    a2_[i] = (1.0f - sp) / a0;
}

void ForkResonator::Recompute(float p, bool quick) noexcept {
    // A cut keeps the pitch the sections had before the release.
    const float ratio = fast_exp2(quick ? last_pitch_ : p);
    const float noise_ratio = fast_exp2(quick ? last_noise_pitch_ : noise_pitch_);
    const float w_tone = ratio * w_[kTone];
    const float w_tine = ratio * w_[kTine1];
    const float w_tine2 = 2.8169f * ratio * w_[kTine1];
    float s_tone, s_tine, s_tine2;
    float wp_tone = w_tone, wp_tine = w_tine, wp_tine2 = w_tine2;
    if (gate_) {
        s_tone = ratio * kLn2 * damping_per_sample_[kTone];
        s_tine = ratio * kLn2 * damping_per_sample_[kTine1];
        // The second partial is damped at 0.7 of the first one's rate, here and in the release
        // figures below.
        s_tine2 = ratio * 0.4852030f * damping_per_sample_[kTine1];
    } else {
        if (quick) {
            s_tone = s_tine = s_tine2 = kCutDamping / rate_;
        } else {
            // Release length in samples. A release time of 0 makes the dampings and angles
            // infinite, and SetSection then switches the tone and tine sections off.
            const float release = rate_ * release_time_;
            s_tone = ratio * 52.80333f / release;
            s_tine = ratio * 38.33797f / release;
            s_tine2 = ratio * 26.83658f / release;
        }
        // A decaying section's angle includes its damping.
        wp_tone = std::sqrt(s_tone * s_tone + w_tone * w_tone);
        wp_tine = std::sqrt(s_tine * s_tine + w_tine * w_tine);
        wp_tine2 = std::sqrt(s_tine2 * s_tine2 + w_tine2 * w_tine2);
    }
    // Gain tilt with pitch: at a setting of 1 the gain stays level, at 0 it halves for each octave
    // up (p = 1 gives about 0.5).
    const float tine_follow = fast_exp2((tine_damp_freq_ - 1.0f) * p);
    SetSection(kTone, s_tone, wp_tone, kToneLimit, tone_amp_);
    SetSection(kTine1, s_tine, wp_tine, kTineLimit, tine_gain1_ * tine_follow);
    SetSection(kTine2, s_tine2, wp_tine2, kTineLimit, tine_gain2_ * tine_follow);
    // The noise damping ignores both gate and pitch, so a release does not shorten it. Only its
    // gain follows the pitch input, through ratio.
    SetSection(kNoise, kLn2 * damping_per_sample_[kNoise], noise_ratio * w_[kNoise], kToneLimit,
               noise_amp_ * std::pow(ratio, noise_damp_freq_ - 1.0f));
}

void ForkResonator::Process(const float* damper, const float* force, const float* pitch, float* out,
                            int32_t n) noexcept {
    bool pitch_moved = false, noise_moved = false, quick = false;
    float check = 0.0f;
    for (int32_t k = 0; k < n; ++k) {
        const float p = std::isfinite(pitch[k]) ? pitch[k] : 0.0f;
        pitch_moved = pitch_moved || p != last_pitch_;
        noise_moved = noise_moved || noise_pitch_ != last_noise_pitch_;
        // Compared as double: the float nearest 0.1 lies slightly above 0.1 and so counts as held.
        const bool g = static_cast<double>(damper[k]) > 0.1;
        bool recompute = false;
        if (g != gate_) {
            gate_ = g;
            recompute = true;
            // pitch_moved already includes this frame, so a jump that arrives together with the
            // release selects the cut.
            if (!g) quick = pitch_moved;
        } else {
            recompute = countdown_ == 0 && (pitch_moved || noise_moved);
        }
        // Runs 20, 19, ... 0 and back to 20, which makes the period 21 frames.
        countdown_ = countdown_ <= 0 ? 20 : countdown_ - 1;
        if (recompute) {
            Recompute(p, quick);
            pitch_moved = noise_moved = false;
        }
        // Subtracting the input from two frames back removes constant force: three equal inputs in
        // a row give a drive of 0.
        const float drive = force[k] - x2_;
        float sum = 0.0f;
        for (int i = 0; i < kSections; ++i) {
            if (!enabled_[i]) continue;
            const float y = b_[i] * drive - a1_[i] * y1_[i] - a2_[i] * y2_[i];
            y2_[i] = y1_[i];
            y1_[i] = y;
            sum += y;
        }
        out[k] = sum;
        // An infinity or NaN stays in the running sum, so one test after the loop covers the whole
        // block.
        check += sum;
        x2_ = x1_;
        x1_ = force[k];
        // Updated after Recompute, which needs the previous frame's pitch for a cut.
        last_pitch_ = p;
        last_noise_pitch_ = noise_pitch_;
    }
    if (!std::isfinite(check)) {
        for (int32_t k = 0; k < n; ++k) out[k] = 0.0f;
        // The input history goes too, since a bad force value kept there would spoil the next
        // block.
        x1_ = x2_ = 0.0f;
        for (int i = 0; i < kSections; ++i) y1_[i] = y2_[i] = 0.0f;
    }
}

}  // namespace qvn::modal
