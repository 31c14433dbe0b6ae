#pragma once
// The oscillator of the analog voices: five generators (sine with an optional
// sub-oscillator an octave down, band-limited sawtooth and pulse, both also
// hard-synced to a master period, white noise), key tracking, a fine detune
// that can follow the key, pulse-width modulation, a one-shot pitch envelope
// started by a rising gate, and an optional DC fix tracking the pitch. The
// pitch and control law runs at a control tick every 41st sample.
//
// The record ("zb_vco") keeps the knobs and modulations as parameters and
// hands their values over in `controls` before each call that reads them.
#include <cstdint>

#include "modules/analog/dsp/band_limited_oscillator.h"
#include "parameters/smooth_var.h"
#include "platform/random.h"

namespace qvn::analog {

class AnalogVco {
public:
    enum Generator : int32_t { kSine, kSaw, kSyncSaw, kPulse, kSyncPulse, kNoise };
    static constexpr int32_t kTickReload = 40;            // a control tick every 41st sample
    static constexpr float kMinPulseWidth = 0.03649635f;  // 10 / 274
    static constexpr float kPulseWidthStep = 0.003649635f;  // 1 / 274

    // The parameter values the record owns: the knobs' internal values and
    // the modulations (sums added to them, or octaves).
    struct Controls {
        float sub_amount = 0.01f, sync_ratio = 1.0f, env_amount = 0.01f, env_time = 0.3f;
        float mod_pitch = 0.0f, key_follow = 1.0f, key_detune = 0.0f;
        float sub_mod = 0.0f, sync_mod = 0.0f, env_amount_mod = 0.0f, env_time_mod = 0.0f;
        float mod2_mod = 0.0f, pwm_mod = 0.0f, pw_mod = 0.0f;
    };
    Controls controls;

    // Tuning.
    int32_t wave_type = 2;
    int32_t octave = 0;
    int32_t semitones = 0;
    float fine = 0.0f;
    float log2_creation_rate = 0.0f;
    float creation_rate = 44100.0f;
    float sample_rate = 44100.0f;

    t_smooth_var base_period{}, period{}, high{}, master{}, pulse_width{}, sync_ratio{}, dc_cutoff{};

    float fm1 = 0.0f, fm2 = 0.0f, pwm = 0.0f, pw_base = 0.2f;
    float fm2_sign = 1.0f, pwm_sign = 1.0f, env_sign = 1.0f;
    bool sync = false;
    bool dc_fix = false;

    // Pitch envelope, in octaves, stepped at the control ticks.
    float env_value = 0.0f, env_target = 0.0f, env_step = 0.0f;
    int32_t env_remaining = 0;
    bool env_enabled = false;
    bool gate_latch = false;

    int32_t tick_counter = kTickReload;
    float sine_phase = 0.0f, sub_phase = 0.0f;
    BandLimitedOscillator osc;
    VcoDcFix dc;
    Random random;

    // At the creation rate, on its base pitch; the noise from `seed`.
    void Init(float rate, uint32_t seed) noexcept;
    // The ramps at their targets (the periods at the base), the envelope and the DC fix cleared.
    void Reset() noexcept;

    float EffectiveSub() const noexcept;
    float EffectiveSyncRatio() const noexcept;
    float EffectiveEnvAmount() const noexcept;
    float EffectiveEnvTime() const noexcept;
    float EffectivePulseWidth() const noexcept;
    // The period of the octave and semitones at the creation rate, in samples.
    float BasePeriod() const noexcept;
    void SetBaseTarget() noexcept { base_period.SetTarget(BasePeriod()); }

    void DisableEnvelope() noexcept;
    // Below 0.02 octaves the envelope is off (and cleared).
    void EnvelopeCheck() noexcept;

    // Prepares the generator the wave type and the sync switch ask for and
    // returns it; -1 for a wave type outside 0..4 (the one in place stays).
    int32_t Select() noexcept;

    // `frames` samples of generator kGen into `out`; in1 the gate, in2 the
    // key, in3 the second modulator, in4 the pulse-width modulator (any may
    // be null).
    template <int32_t kGen>
    void Render(float* out, int32_t frames, const float* in1, const float* in2, const float* in3,
                const float* in4) noexcept;

private:
    void Gate(float gate) noexcept;
    template <int32_t kGen>
    void ControlTick(float in2, float in3, float in4) noexcept;
    template <int32_t kGen, bool kSub>
    void Run(float* out, int32_t frames, const float* in1, const float* in2, const float* in3,
             const float* in4) noexcept;
};

}  // namespace qvn::analog
