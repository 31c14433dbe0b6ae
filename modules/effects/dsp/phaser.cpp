/*
 * Turns a block of input into a swept, fed-back phase shift mixed with the dry signal. Init must
 * come first, since it sets up the triangle. The setters leave targets and flags that Process
 * picks up. Process takes the sweep position from the clock or the external signal, turns it every
 * tenth sample into one coefficient shared by all four sections, and carries coefficient, section
 * memory and countdown into the next block, so block size does not shift the control steps.
 */
#include "modules/effects/dsp/phaser.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "modular/dsp/fast_exp2.h"

namespace qvn::effects {
namespace {

// Keeps the recursions away from denormal numbers.
constexpr float kAntiDenormal = 1e-22f;

// The ratio must be positive, which keeps the result between -1 and 1 and the section stable. A
// ratio of 1 gives 0 and a ratio of 6 gives -5/7, about -0.714; a larger ratio means a lower break
// frequency.
float AllPassCoefficient(float ratio) noexcept { return (1.0f - ratio) / (1.0f + ratio); }

}  // namespace

void Phaser::Init(float sample_rate, float centre_hz) noexcept {
    sample_rate_ = sample_rate;
    ratio_ = t_smooth_var{0.0f, 0.0f, 0.0f, 0, kRatioRampSteps};
    ratio_.Jump(sample_rate / (8.0f * centre_hz));
    a_ = AllPassCoefficient(ratio_.current);
    u_ = 0.0f;
    for (int k = 0; k < 4; ++k) last_in_[k] = last_out_[k] = 0.0f;
    countdown_ = kControlPeriod;
    clock_.Init(sample_rate, 60.0f);
    lfo_wave_init(lfo_, kLfoTriangle);
    onoff_fade_init(fade_, static_cast<int32_t>(sample_rate * 0.1f), true);
    compensation_ = t_smooth_var{1.0f, 1.0f, 0.0f, 0, static_cast<int32_t>(sample_rate * 0.05f)};
    snap_compensation_ = true;
}

// The ratio glide, the clock and the triangle carry on from where they are. The coefficient stays
// unswept until the first control step, on the tenth sample.
void Phaser::Reset(bool on) noexcept {
    a_ = AllPassCoefficient(ratio_.current);
    u_ = 0.0f;
    for (int k = 0; k < 4; ++k) last_in_[k] = last_out_[k] = 0.0f;
    countdown_ = kControlPeriod;
    onoff_fade_set(fade_, on);
    snap_compensation_ = true;
}

// centre_hz must already include any octave shift, because this target replaces the one from
// SetCentre.
void Phaser::SetSampleRate(float sample_rate, float centre_hz) noexcept {
    sample_rate_ = sample_rate;
    ratio_.SetTarget(sample_rate / (8.0f * centre_hz));
    // The clock and the fades follow the new rate too, so that the sweep keeps
    // its speed and the switch its length.
    clock_.SetSampleRate(sample_rate);
    fade_.fade.length = static_cast<int32_t>(sample_rate * 0.1f);
    compensation_.length = static_cast<int32_t>(sample_rate * 0.05f);
}

void Phaser::SetCentre(float hz, float octaves) noexcept {
    // At 48000 Hz a centre of 1000 Hz gives 48000 / 8000 = 6; one octave up halves that to about
    // 3.
    ratio_.SetTarget(sample_rate_ / (hz * 8.0f * fast_exp2(octaves)));
}

void Phaser::Process(const float* clock, const float* reset, const float* in, const float* modulation, float* out,
                     int32_t n, const PhaserControls& c) noexcept {
    if (n <= 0) return;
    // In this bypass neither the clock nor the caller's ramps advance, so they resume from where
    // they stopped.
    if (!onoff_fade_active(fade_)) {
        compensation_.Snap();
        for (int32_t i = 0; i < n; ++i) out[i] = in[i];
        snap_compensation_ = false;
        return;
    }
    auto depth = [&c] { return std::clamp(c.depth->current + c.depth_offset->current, 0.0f, 1.0f); };
    // An all-pass has gain 1 at every frequency, so a feedback below 1 is what keeps the loop from
    // growing.
    auto feedback = [&c] { return std::clamp(c.feedback->current + c.feedback_offset->current, 0.0f, kMaxFeedback); };
    auto sweep = [&c] { return c.modulation->current + c.modulation_offset->current; };

    // Equal loudness across the mix: 1 at dry and wet, sqrt 2 in the middle.
    const float compensation = compensation_on_ ? 1.4142135f * std::sin(depth() * 1.5707964f + 0.7853982f) : 1.0f;
    compensation_.SetTarget(compensation);
    if (snap_compensation_) compensation_.Snap();

    float a = a_, u = u_;
    float wet = depth(), fb = feedback(), octaves = sweep();
    for (int32_t i = 0; i < n; ++i) {
        float v;
        if (external_) {
            v = modulation ? modulation[i] : 0.0f;
        } else {
            v = lfo_wave_value(lfo_, clock_.Step(clock, reset, i, rate_factor_));
        }
        // The count is tested before it drops, so a start value of 10 fires on the tenth sample.
        if (countdown_-- <= 1) {
            countdown_ = kControlPeriod;
            ratio_.Advance();
            for (t_smooth_var* r : {c.modulation, c.modulation_offset, c.feedback, c.feedback_offset, c.depth,
                                    c.depth_offset})
                r->Advance();
            wet = depth();
            fb = feedback();
            octaves = sweep();
            // The minus lets a positive v shrink the ratio and raise the break frequency: 2
            // octaves at v = 0.5 give e = -1, which halves the ratio.
            float e = octaves * -v;
            if (inverted_) e = -e;
            const float x = ratio_.current * fast_exp2(e);
            a = AllPassCoefficient(x);
        }
        const float dry = in[i];
        // last_out_[3] still holds the previous sample's output here; that one-sample delay makes
        // the loop computable.
        u = dry + kAntiDenormal + fb * last_out_[3];
        float stage = u;
        for (int k = 0; k < 4; ++k) {
            const float y = a * (stage - last_out_[k]) + last_in_[k];
            last_in_[k] = stage;
            last_out_[k] = y;
            stage = y;
        }
        const float g = compensation_.current;
        compensation_.Advance();
        out[i] = (dry + wet * (stage - dry)) * g;
    }
    a_ = a;
    u_ = u;
    // A non-finite input must not poison the sections for good: start them afresh.
    if (!std::isfinite(last_out_[3]) || !std::isfinite(u_)) {
        u_ = 0.0f;
        for (int k = 0; k < 4; ++k) last_in_[k] = last_out_[k] = 0.0f;
    }
    // The input is handed over after the loop has written out, so in and out must be separate
    // buffers.
    onoff_fade_mix(fade_, in, out, static_cast<size_t>(n));
    snap_compensation_ = false;
}

}  // namespace qvn::effects
