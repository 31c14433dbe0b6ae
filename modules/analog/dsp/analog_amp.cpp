/*
 * Scales a mono input by two ramped gains, one per output side. Init or Reset settles the level
 * and pan and sets the gains to 0; SetLevel and SetPan give later targets. Process counts frames
 * and at intervals has ControlUpdate work out new gains from the modulation inputs of that frame,
 * which the left and right ramps then approach frame by frame.
 */
#include "modules/analog/dsp/analog_amp.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/lfo_wave.h"

namespace qvn::analog {

void AnalogAmp::Init(int32_t length, float level_value, float pan_value) noexcept {
    control_length = std::max(length, 0);
    level = t_smooth_var{level_value, level_value, 0.0f, 0, kTargetRamp};
    pan = t_smooth_var{pan_value, pan_value, 0.0f, 0, kTargetRamp};
    Reset(level_value, pan_value);
}

void AnalogAmp::Reset(float level_value, float pan_value) noexcept {
    last_level = level_value;
    last_pan = pan_value;
    counter = 0;
    level.Jump(level_value);
    pan.Jump(pan_value);
    left_gain = t_smooth_var{0.0f, 0.0f, 0.0f, 0, control_length};
    right_gain = t_smooth_var{0.0f, 0.0f, 0.0f, 0, control_length};
}

void AnalogAmp::SetLevel(float v) noexcept {
    if (v == last_level) return;
    level.SetTarget(v);
    last_level = v;
}

void AnalogAmp::SetPan(float n) noexcept {
    if (n == last_pan) return;
    pan.SetTarget(n);
    last_pan = n;
}

// Position 0 gives left about 1 and right 0, position 1 the reverse, and 0.5 puts both at a phase
// of 0.125, about 0.707. The floors wrap positions outside that range into one turn of the sine.
void AnalogAmp::PanGains(float x, float& left, float& right) noexcept {
    const float q = x / 4.0f;
    const float phi = q - std::floor(q);
    const float r = 0.25f - phi;
    const float psi = r - std::floor(r);
    right = lfo_poly_sine(phi);
    left = lfo_poly_sine(psi);
}

void AnalogAmp::ControlUpdate(const AmpInputs& mod, const AmpAmounts& a, int32_t i) noexcept {
    auto at = [i](const float* p) { return p ? p[i] : 0.0f; };
    level.Advance();
    pan.Advance();
    // A missing level envelope makes the gain 0, while a missing key or LFO input leaves a factor
    // of 1.
    const float gain = std::exp(at(mod.level_key) * a.level_key) * (level.current * a.level_env * at(mod.level_env)) *
                       (1.0f + at(mod.level_lfo) * a.level_lfo);
    const float m = std::clamp(at(mod.pan_key) * a.pan_key, -1.0f, 1.0f) + at(mod.pan_env) * a.pan_env +
                    at(mod.pan_lfo) * a.pan_lfo;
    const float p = pan.current;
    // Scales the modulation by the distance to the nearer side: with p = 0.25, m from -1 to 1
    // moves x from 0 to 0.5; with p = 0.75, from 0.5 to 1.
    const float x = p < 0.5f ? (m + 1.0f) * p : p + m * (1.0f - p);
    float l, r;
    PanGains(x, l, r);
    // A bad modulation value mutes the update instead of poisoning the ramps.
    const float lt = gain * l, rt = gain * r;
    left_gain.SetTarget(std::isfinite(lt) ? lt : 0.0f);
    right_gain.SetTarget(std::isfinite(rt) ? rt : 0.0f);
}

void AnalogAmp::Process(const float* in, const AmpInputs& mod, const AmpAmounts& a, float* left, float* right,
                        int32_t frames) noexcept {
    for (int32_t i = 0; i < frames; ++i) {
        if (counter <= 0) {
            counter = control_length;
            ControlUpdate(mod, a, i);
        } else {
            --counter;
        }
        const float x = in ? in[i] * a.level_env : 0.0f;
        const float l = x * left_gain.current, r = x * right_gain.current;
        left[i] = std::isfinite(l) ? l : 0.0f;
        right[i] = std::isfinite(r) ? r : 0.0f;
        left_gain.Advance();
        right_gain.Advance();
    }
}

}  // namespace qvn::analog
