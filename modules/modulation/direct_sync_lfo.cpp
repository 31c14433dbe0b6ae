/*
 * Runs one clock and one waveform to produce a scaled LFO signal. ParameterChanged writes the
 * sync, rate, width, phase and shape settings into clock_ and wave_. Process steps the clock once
 * per sample and then reads the wave at the new phase, so the step has to come first. On, Gain and
 * the gate bypass ParameterChanged and are read in Process.
 */
#include "modules/modulation/direct_sync_lfo.h"

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/name_seed.h"
#include "modular/module.h"

namespace qvn::modulation {

namespace {
enum Id : int {
    kOn = 1,
    kGain = 2,
    kWaveshape = 3,
    kPulseWidth = 4,
    kLfoSync = 5,
    kLfoRate = 6,
    kResetOnGate = 7,
    kDephase = 8,
    kZr1Compatibility = 9,
};
constexpr float kSmallestRate = 5.9604645e-08f;  // 2^-24 cycles per minute
// Indexed by the rounded Waveshape value, so the order here is the meaning of that parameter's
// values.
constexpr int32_t kWaveTypes[6] = {kLfoSine, kLfoTriangle, kLfoSquare, kLfoSampleAndHold, kLfoRandomRamp, kLfoTwoSegment};

// Nearest whole number for values from 0 up: 2.4 gives 2, 2.5 gives 3. The cast cuts toward zero,
// so negative values do not round this way.
int Rounded(float v) noexcept { return static_cast<int>(v + 0.5f); }
}  // namespace

void DirectSyncLFO::Declare(std::istream& in) {
    const float rate = static_cast<float>(GetSampleRate());
    sync_clock_init(&clock_, rate);
    lfo_wave_init(wave_, kLfoSine, seed_from_coming_name(in));
    const int32_t ramp = static_cast<int32_t>(rate * 0.05f);
    on_.InitSmooth(kOn, 0.0f, kUnboundedParameter, 1.0f, ramp, "On");
    gain_.InitSmooth(kGain, 0.0f, kUnboundedParameter, 1.0f, ramp, "Gain");
    waveshape_.Init(kWaveshape, 0.0f, 6.0f, 0.0f, "Waveshape");
    pulse_width_.Init(kPulseWidth, 0.0f, 1.0f, 0.5f, "PulseWidth");
    sync_.Init(kLfoSync, 0.0f, 24.0f, 0.0f, "LfoSync");
    rate_.Init(kLfoRate, kSmallestRate, kUnboundedParameter, 120.0f, "LfoRate");
    reset_on_gate_.Init(kResetOnGate, 0.0f, 1.0f, 0.0f, "ResetOnGate");
    dephase_.Init(kDephase, 0.0f, 1.0f, 0.0f, "Dephase");
    zr1_compatibility_.Init(kZr1Compatibility, 0.0f, 1.0f, 0.0f, "ZR1Compatibility");
    for (Parameter* p : {static_cast<Parameter*>(&on_), static_cast<Parameter*>(&gain_),
                         static_cast<Parameter*>(&waveshape_), static_cast<Parameter*>(&pulse_width_),
                         static_cast<Parameter*>(&sync_), static_cast<Parameter*>(&rate_),
                         static_cast<Parameter*>(&reset_on_gate_), static_cast<Parameter*>(&dephase_),
                         static_cast<Parameter*>(&zr1_compatibility_)})
        RegisterParameter(p, 0);
    SetGateInput(3);
}

void DirectSyncLFO::ParameterChanged(int param_id, int) {
    switch (param_id) {
        case kLfoSync:
        case kLfoRate: {
            int n = Rounded(sync_.value);
            // Clamped because n indexes the sync value table below.
            n = n < 0 ? 0 : (n > kSyncValueCount - 1 ? kSyncValueCount - 1 : n);
            if (n == 0) {
                sync_clock_set_external(&clock_, 0);
                sync_clock_set_tempo(&clock_, rate_.value);
            } else {
                sync_clock_set_external(&clock_, 1);
                // Beats to bars of four: 2 beats give 0.5 bars. While locked, a change of LfoRate
                // only sets this length again; the rate itself is applied once LfoSync is back at
                // 0.
                clock_.length_bars = get_sync_value_beats()[n] * 0.25f;
            }
            break;
        }
        case kPulseWidth: {
            const float a = pulse_width_.value;
            // c squeezes 0 .. 1 into 0.05 .. 0.95, so neither division meets 0. The slope and
            // offset pairs are two lines: from 1 at phase 0 down to -1 at c, and from there back
            // up to 1 at phase 1. A width of 0.5 gives c = 0.5, slopes -4 and 4, offsets 1 and -3.
            const float c = 0.9f * a + 0.05f;
            wave_.width = a;
            wave_.fall_length = 1.0f - a;
            wave_.s0 = -2.0f / c;
            wave_.o0 = 1.0f;
            wave_.s1 = 2.0f / (1.0f - c);
            wave_.o1 = -1.0f - 2.0f * c / (1.0f - c);
            break;
        }
        case kDephase: {
            const float a = dephase_.value;
            // Shifts the running cycle by the change in Dephase: phase 0.9 with Dephase going from
            // 0.1 to 0.4 gives 1.2, wrapped to 0.2. The new value is kept as the reset phase, so
            // the next change is again a difference.
            float p = clock_.phase + a - clock_.reset_phase;
            while (p < 0.0f) p += 1.0f;
            while (p >= 1.0f) p -= 1.0f;
            clock_.phase = p;
            clock_.reset_phase = a;
            break;
        }
        case kWaveshape: {
            const int n = Rounded(waveshape_.value);
            if (n < 0 || n >= 6) break;
            wave_.type = kWaveTypes[n];
            if (n == 2 && zr1_compatibility_.value >= 0.5f) wave_.type = kLfoInvertedSquare;
            break;
        }
        default: break;
    }
}

void DirectSyncLFO::Restart() {
    clock_.reset_pending = 1;
    on_.ramp.Snap();
    gain_.ramp.Snap();
}

void DirectSyncLFO::Process(uint32_t frames) {
    float* out = GetOutput(1);
    const float* clock_in = GetInput(1);
    const float* gate_in = GetInput(3);
    if (!out || frames == 0) return;
    // Octaves to a factor, taken once per block: 1 doubles the rate, -1 halves it.
    const float rate_factor = fast_exp2(rate_.AutoModulator().ramp.current);
    const bool gate = gate_in && gate_in[0] >= 0.5f;
    if (gate != gate_is_high_) {
        if (gate && reset_on_gate_.value > 0.5f) clock_.reset_pending = 1;
        // Followed even with ResetOnGate off, so that switching it on under a held gate does not
        // restart the cycle.
        gate_is_high_ = gate;
    }
    t_smooth_var& on = on_.ramp;
    t_smooth_var& gain = gain_.ramp;
    const bool ramping = on.IsRamping() || gain.IsRamping();
    if (!ramping && (on.current == 0.0f || gain.current == 0.0f)) {
        // Silent, but the clock keeps running so that switching on resumes in phase.
        for (uint32_t i = 0; i < frames; ++i) {
            sync_clock_step(&clock_, clock_in ? clock_in[i] : 0.0f, 0.0f, rate_factor);
            Waveform();  // keeps the random waves' wrap detection in step
            out[i] = 0.0f;
        }
        return;
    }
    if (!ramping) {
        const float scale = on.current * gain.current;
        for (uint32_t i = 0; i < frames; ++i) {
            sync_clock_step(&clock_, clock_in ? clock_in[i] : 0.0f, 0.0f, rate_factor);
            out[i] = scale == 1.0f ? Waveform() : Waveform() * scale;
        }
        return;
    }
    for (uint32_t i = 0; i < frames; ++i) {
        sync_clock_step(&clock_, clock_in ? clock_in[i] : 0.0f, 0.0f, rate_factor);
        out[i] = Waveform() * gain.current * on.current;
        // Advanced after use, so the block's first sample still has the value the ramp stood at.
        on.Advance();
        gain.Advance();
    }
}

t_module* create_direct_sync_lfo(const char* construction) { return create_standard_module<DirectSyncLFO>(construction); }

}  // namespace qvn::modulation
