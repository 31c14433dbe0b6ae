/*
 * Renders the waves of one analog oscillator: sine, saw, pulse, noise and the synced saw and
 * pulse. Init comes first; Select then clears state for the chosen wave and returns the number of
 * the generator to render with. Run does the per-sample work: it watches the gate, advances the
 * ramps, steps the oscillator and filters out DC, while ControlTick at intervals turns pitch,
 * envelope and modulation into new ramp targets. The Effective methods keep several modulated
 * controls within their limits.
 */
#include "modules/analog/dsp/analog_vco.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/lfo_wave.h"

namespace qvn::analog {
namespace {

constexpr float kNoiseScale = 5.4933316e-5f;  // 1.8 / 32767

constexpr bool IsPulse(int32_t g) { return g == AnalogVco::kPulse || g == AnalogVco::kSyncPulse; }
constexpr bool IsSynced(int32_t g) { return g == AnalogVco::kSyncSaw || g == AnalogVco::kSyncPulse; }
constexpr bool IsEdged(int32_t g) { return g != AnalogVco::kSine && g != AnalogVco::kNoise; }

t_smooth_var Ramp(float first, int32_t length) { return t_smooth_var{first, first, 0.0f, 0, length}; }

// Whole control ticks, 0 below (and for NaN), saturating above.
int32_t WholeTicks(double ticks) noexcept {
    if (!(ticks >= 0.0)) return 0;
    if (ticks >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(ticks);
}

}  // namespace

void AnalogVco::Init(float rate, uint32_t seed) noexcept {
    vco_impulse_table();  // built before the first render
    creation_rate = rate;
    sample_rate = rate;
    log2_creation_rate = std::log2(rate);
    random.Seed(seed);
    const float k = BasePeriod();
    // Ramps of length 100 advance once per control tick, those of 40 once per sample, so the
    // latter reach their target before the next tick comes 41 samples later.
    base_period = Ramp(k, 100);
    // The oscillator starts on its base pitch (a period of 0 would fire an edge every sample).
    period = Ramp(k, 40);
    high = Ramp(0.2f * k, 40);
    master = Ramp(rate * 0.0038223378f, 40);
    pulse_width = Ramp(0.2f, 100);
    sync_ratio = Ramp(1.0f, 100);
    dc_cutoff = Ramp(130.0f, static_cast<int32_t>(rate * 0.00057142857f));
    dc.Design(20.0f, creation_rate);
    osc.ring.PreparePulse();
}

void AnalogVco::Reset() noexcept {
    const float k = BasePeriod();
    base_period.Jump(k);
    period.Jump(k);
    for (t_smooth_var* r : {&high, &pulse_width, &master, &sync_ratio, &dc_cutoff}) r->Snap();
    env_value = 0.0f;
    env_target = 0.0f;
    env_remaining = 0;
    dc.Clear();
}

// The modulation counts in octaves: a sub_mod of 1 doubles the amount. The floor of 0.01 stands
// for no sub oscillator, which Render tests for.
float AnalogVco::EffectiveSub() const noexcept {
    return std::clamp(controls.sub_amount * fast_exp2(controls.sub_mod), 0.01f, 1.0f);
}
float AnalogVco::EffectiveSyncRatio() const noexcept {
    return std::clamp(controls.sync_ratio * fast_exp2(controls.sync_mod), 1.0f, 20.0f);
}
// Modulation adds here instead of multiplying, and the floor of 0.01 lies below the 0.02 that
// EnvelopeCheck asks for, so a low amount can switch the envelope off.
float AnalogVco::EffectiveEnvAmount() const noexcept {
    return std::clamp(controls.env_amount + controls.env_amount_mod, 0.01f, 6.0f);
}
float AnalogVco::EffectiveEnvTime() const noexcept {
    return std::clamp(controls.env_time * fast_exp2(controls.env_time_mod), 0.01f, 10.0f);
}
float AnalogVco::EffectivePulseWidth() const noexcept {
    return std::clamp(pw_base + controls.pw_mod, kMinPulseWidth, 0.5f);
}
// Length of one cycle in samples; 2^8.03136 is about 261.62 Hz. At 44100 Hz with octave and
// semitones at 0 this is about 168.6 samples, and one octave up halves it to 84.3.
float AnalogVco::BasePeriod() const noexcept {
    return std::exp2(log2_creation_rate - 8.03136f - static_cast<float>(octave) - static_cast<float>(semitones) / 12.0f);
}

void AnalogVco::DisableEnvelope() noexcept {
    env_enabled = false;
    env_value = 0.0f;
    env_target = 0.0f;
    env_remaining = 0;
}

void AnalogVco::EnvelopeCheck() noexcept {
    if (EffectiveEnvAmount() >= 0.02f)
        env_enabled = true;
    else
        DisableEnvelope();
}

int32_t AnalogVco::Select() noexcept {
    dc.Clear();
    BandLimitedOscillator& o = osc;
    switch (wave_type) {
        case 0:
            sine_phase = 0.0f;
            if (sync) sub_phase = 0.0f;
            o.integrator = 0.0f;
            return kSine;
        case 1:
            if (sync) {
                o.ring.PreparePulse();
                o.master_count = 0.0f;
            } else {
                o.ring.PrepareSaw();
                o.ring.SetSubAmount(EffectiveSub());
            }
            // The saw falls by 1 over one period, so period.current must not be 0 here; Init
            // starts it on the base period.
            o.slope = -1.0f / period.current;
            o.phase = 0.5f;
            o.integrator = 0.0f;
            return sync ? kSyncSaw : kSaw;
        case 2:
            o.ring.PreparePulse();
            if (sync)
                o.master_count = 0.0f;
            else
                o.ring.SetSubAmount(EffectiveSub());
            // A mean of zero from the first cycle on.
            o.integrator = pulse_width.target + EffectiveSub() / 2.0f;
            return sync ? kSyncPulse : kPulse;
        case 3: return kNoise;
        case 4: return kSyncPulse;
        default: return -1;
    }
}

// Every sample: a rising gate starts the fall from the amount to 0 over about the envelope time.
inline void AnalogVco::Gate(float gate) noexcept {
    if (!env_enabled) return;
    // The negated comparison makes a NaN gate count as low, which also arms the latch for the next
    // rise.
    if (!(gate > 0.1f)) {
        gate_latch = false;
        return;
    }
    if (gate_latch) return;
    gate_latch = true;
    env_value = EffectiveEnvAmount() * env_sign;
    env_target = 0.0f;
    // At 44100 Hz and a time of 1 this gives 1102.5, cut to 1102 ticks; at 41 samples each the
    // fall lasts about 1.02 seconds.
    const double ticks = static_cast<double>(sample_rate) * 0.025 * EffectiveEnvTime();
    const int32_t n = WholeTicks(ticks);
    if (n > 0) {
        env_step = -env_value / static_cast<float>(n);
        env_remaining = n;
    } else {
        env_value = 0.0f;
        env_remaining = 0;
    }
}

// The pitch and control law, run every 41st sample with the inputs of that sample.
template <int32_t kGen>
void AnalogVco::ControlTick(float in2, float in3, float in4) noexcept {
    base_period.Advance();
    if constexpr (IsPulse(kGen)) pulse_width.Advance();
    if constexpr (IsSynced(kGen)) sync_ratio.Advance();
    if (env_remaining > 0) {
        env_value += env_step;
        --env_remaining;
    }
    const float kf = controls.key_follow;
    const float detuned_fine = fine * fast_exp2(controls.key_detune * kf * in2);
    const float k = base_period.current;
    const float mod2 = in3 * (fm2 * fm2_sign + controls.mod2_mod);
    float pitch;  // octaves above the base, for the DC fix
    float p;
    float m = 0.0f;
    if constexpr (IsSynced(kGen)) {
        // Under sync, key and fine tuning set the master period, while the envelope and the second
        // modulation act on the ratio: the note holds as the synced wave sweeps.
        pitch = in2 * kf * fm1 + detuned_fine;
        const float q = k * fast_exp2(-pitch);
        // The modulator pitch adds to the ratio here, not to the pitch.
        const float ratio = sync_ratio.current * fast_exp2(mod2 + env_value) + controls.mod_pitch;
        m = std::max(q, 5.0f);
        // Keeps the synced period between 4 samples and the master's: with q = 168.6, a ratio of 2
        // gives 84.3, and a ratio of 0.5 is held at 168.6.
        p = std::min(std::max(q / ratio, 4.0f), m);
        master.SetTarget(m);
    } else {
        pitch = detuned_fine + controls.mod_pitch + in2 * kf * fm1 + env_value + mod2;
        p = k * fast_exp2(-pitch);
        // Edged waves need at least 4 samples, which keeps the limits of the pulse below in order;
        // the sine has no edges and Run limits its increment instead.
        if constexpr (kGen != kSine) p = std::max(p, 4.0f);
    }
    if constexpr (IsPulse(kGen)) {
        const float width = 1.0f + 0.8f * in4 * (pwm * pwm_sign + controls.pwm_mod);
        // At least 2 samples stay on each side of the edge. With p = 4 both limits are 2; a
        // smaller p would put the upper limit below the lower one, which std::clamp does not
        // allow.
        high.SetTarget(std::clamp(pulse_width.current * p * width, 2.0f, p - 2.0f));
    }
    if constexpr (IsEdged(kGen)) {
        dc_cutoff.Advance();
        if (dc_fix) {
            const float u = static_cast<float>(octave) + static_cast<float>(semitones) / 12.0f + pitch;
            // A quarter of the fundamental: with u = 0 the cutoff aims at about 65.4 Hz. Under
            // sync, pitch leaves out the ratio, so the filter follows the master.
            dc_cutoff.SetTarget(std::clamp(0.25f * 261.62f * fast_exp2(u), 10.0f, 10000.0f));
            dc.Design(dc_cutoff.current, creation_rate);
        }
    }
    period.SetTarget(p);
}

template <int32_t kGen>
void AnalogVco::Render(float* out, int32_t frames, const float* in1, const float* in2, const float* in3,
                       const float* in4) noexcept {
    // Noise skips Run, so the gate, the ramps and the control tick stand still while it plays.
    if constexpr (kGen == kNoise) {
        for (int32_t i = 0; i < frames; ++i) out[i] = 0.9f - static_cast<float>(random.Next()) * kNoiseScale;
    } else if constexpr (kGen == kSine) {
        if (EffectiveSub() > 0.01f)
            Run<kSine, true>(out, frames, in1, in2, in3, in4);
        else
            Run<kSine, false>(out, frames, in1, in2, in3, in4);
    } else {
        Run<kGen, false>(out, frames, in1, in2, in3, in4);
    }
}

template <int32_t kGen, bool kSub>
void AnalogVco::Run(float* out, int32_t frames, const float* in1, const float* in2, const float* in3,
                    const float* in4) noexcept {
    const float sub = kSub ? EffectiveSub() : 0.0f;
    for (int32_t i = 0; i < frames; ++i) {
        Gate(in1 ? in1[i] : 0.0f);
        period.Advance();
        if constexpr (IsPulse(kGen)) high.Advance();
        if constexpr (IsSynced(kGen)) master.Advance();
        // The counter lives on between calls, so control ticks keep their spacing whatever the
        // block size.
        if (tick_counter <= 0) {
            tick_counter = kTickReload;
            ControlTick<kGen>(in2 ? in2[i] : 0.0f, in3 ? in3[i] : 0.0f, in4 ? in4[i] : 0.0f);
        } else {
            --tick_counter;
        }
        float y;
        if constexpr (kGen == kSine) {
            const float inc = std::clamp(1.0f / period.current, 0.0f, 0.5f);
            sine_phase += inc;
            sine_phase -= std::floor(sine_phase);
            y = lfo_poly_sine(sine_phase);
            if constexpr (kSub) {
                // Half the increment puts the sub one octave lower.
                sub_phase += std::clamp(0.5f / period.current, 0.0f, 0.2f);
                sub_phase -= std::floor(sub_phase);
                y += sub * lfo_poly_sine(sub_phase);
            }
            y *= 0.7f;
        } else {
            if constexpr (kGen == kPulse) y = osc.StepPulse(period.current, high.current);
            if constexpr (kGen == kSyncPulse) y = osc.StepSyncPulse(period.current, high.current, master.current);
            if constexpr (kGen == kSaw) y = osc.StepSaw(period.current);
            if constexpr (kGen == kSyncSaw) y = osc.StepSyncSaw(period.current, master.current);
            if (dc_fix) y = dc.Process(y);
        }
        if (!std::isfinite(y)) {  // never let a bad input poison the voice for good
            y = 0.0f;
            osc.integrator = 0.0f;
            dc.Clear();
            sine_phase = sub_phase = 0.0f;
        }
        out[i] = y;
    }
    // Keeps the idle sub phase on the main one, so a sub switched on later starts from a matching
    // position.
    if constexpr (kGen == kSine && !kSub) sub_phase = sine_phase;
}

// Render is a template defined in this source file, so a generator called from another one needs
// an explicit instantiation here or the link fails.
template void AnalogVco::Render<AnalogVco::kSine>(float*, int32_t, const float*, const float*, const float*,
                                                  const float*) noexcept;
template void AnalogVco::Render<AnalogVco::kSaw>(float*, int32_t, const float*, const float*, const float*,
                                                 const float*) noexcept;
template void AnalogVco::Render<AnalogVco::kSyncSaw>(float*, int32_t, const float*, const float*, const float*,
                                                     const float*) noexcept;
template void AnalogVco::Render<AnalogVco::kPulse>(float*, int32_t, const float*, const float*, const float*,
                                                   const float*) noexcept;
template void AnalogVco::Render<AnalogVco::kSyncPulse>(float*, int32_t, const float*, const float*, const float*,
                                                       const float*) noexcept;
template void AnalogVco::Render<AnalogVco::kNoise>(float*, int32_t, const float*, const float*, const float*,
                                                   const float*) noexcept;

}  // namespace qvn::analog
