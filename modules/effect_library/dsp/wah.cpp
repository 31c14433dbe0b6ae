/*
 * Filters the input with one biquad whose frequency is swept by a sine LFO, then mixes the result
 * with the dry signal through an on/off fade. While the fade is active, Process steps the clock on
 * each sample but hands the LFO value to Design only when the countdown has run out; the
 * coefficients glide in between. Init must run before Process, since it sets up the LFO wave.
 */
#include "modules/effect_library/dsp/wah.h"

#include <cmath>

#include "modular/dsp/fast_exp2.h"

namespace qvn::effect_library {
namespace {
constexpr float kTwoPi = 6.2831855f;
constexpr int32_t kCoefficientRamp = 30;
constexpr int32_t kSettingSteps = 10;
}  // namespace

void Wah::Init(float sample_rate) noexcept {
    rate_ = sample_rate;
    ramped_biquad_init(filter_, kCoefficientRamp);
    filter_.a0.current = filter_.a0.target = 0.1f;
    history_.Clear();
    countdown_ = 0;
    cutoff_ = {976.0f, 976.0f, 0.0f, 0, kSettingSteps};
    resonance_ = {5.0f, 5.0f, 0.0f, 0, kSettingSteps};
    previous_selector_ = 0;
    const float fade = sample_rate * 0.05f;
    onoff_fade_init(fade_, fade > 0.0f ? static_cast<int32_t>(fade) : 0, true);
    clock_.Init(sample_rate, 120.0f);
    lfo_wave_init(wave_, kLfoSine);
}

void Wah::Reset(bool on, int32_t selector) noexcept {
    countdown_ = 0;
    history_.Clear();
    previous_selector_ = selector;
    onoff_fade_set(fade_, on);
}

void Wah::SwitchFading(bool on, int32_t selector) noexcept {
    if (!on) {
        onoff_fade_out(fade_);
        return;
    }
    Reset(false, selector);
    onoff_fade_in(fade_);
}

void Wah::Design(int32_t selector, float lfo, float depth) noexcept {
    const float c = cutoff_.current, r = resonance_.current;
    const float w = kTwoPi * c / rate_;
    const float octaves = lfo * depth;
    float gain = 1.0f;
    switch (selector) {
        case 0: {
            // The frequency already holds the LFO here, so the octave argument below is 0. With c
            // at 976 and one octave up, f is about 1952, Q halves to 2.5 and the gain rises to
            // about 2.25.
            const float f = c * fast_exp2(octaves);
            ramped_biquad_set_bandpass(filter_, kTwoPi * f / rate_, 0.0f, 4880.0005f / f, 0.0f);
            gain = std::pow(f * 0.0010245901f, 1.173f);  // Q 5 and gain 1 at 976 Hz
            break;
        }
        case 1: ramped_biquad_set_lowpass(filter_, w, octaves, r, 0.0f); break;
        case 2: ramped_biquad_set_bandpass(filter_, w, octaves, r, 0.0f); break;
        case 3: ramped_biquad_set_highpass(filter_, w, octaves, r, 0.0f); break;
        case 4: ramped_biquad_set_notch(filter_, w, octaves, r, 0.0f); break;
        case 5: {
            float f = c + lfo * 885.0f * depth;
            f = f < 430.0f ? 430.0f : (f > 2200.0f ? 2200.0f : f);
            // The resonance falls in a straight line from 15 at 430 Hz to 3 at 2200 Hz, while the
            // gain drops from about 7.1 to 6.3; the clamp above sets those ends.
            ramped_biquad_set_simple_bandpass(filter_, kTwoPi * f / rate_, 0.0f, 17.915255f - 0.0067796614f * f, 0.0f);
            gain = fast_exp2(2.8639898f - 0.00009383978f * f);
            break;
        }
        default: return;
    }
    // pow returns NaN for a negative frequency; the previous gain target then stays.
    if (std::isfinite(gain)) filter_.gain.SetTarget(gain);
}

void Wah::Process(const float* clock, const float* in, float* out, int32_t n, float depth, int32_t selector,
                  float speed_factor) noexcept {
    // While the fade is inactive the clock is not stepped either, so the LFO stands still until
    // the effect is switched on.
    if (!onoff_fade_active(fade_)) {
        for (int32_t i = 0; i < n; ++i) out[i] = in[i];
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        const float phase = clock_.Step(clock, nullptr, i, speed_factor);
        const float lfo = lfo_wave_value(wave_, phase);
        if (countdown_ <= 0) {
            cutoff_.Advance();
            resonance_.Advance();
            Design(selector, lfo, depth);
            if (selector != previous_selector_) {
                previous_selector_ = selector;
                history_.Clear();
            }
            countdown_ = kControlInterval - 1;
        } else {
            --countdown_;
        }
        const float gain = filter_.gain.current;
        out[i] = gain * ramped_biquad_tick(filter_, history_, in[i]);
    }
    // The dry signal is needed again here, after out has been filled, so in and out must be
    // separate arrays.
    onoff_fade_mix(fade_, in, out, static_cast<size_t>(n));
}

}  // namespace qvn::effect_library
