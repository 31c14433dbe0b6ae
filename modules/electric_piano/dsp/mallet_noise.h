#pragma once
// The per-voice noise of the mallet models: sparse random events
// (single-sample impulses, or a value held until the next event) at a
// modulated density, through a selectable filter (two-section lowpass,
// highpass, bandpass, band, or a fixed ten-band bank), times an amplitude
// envelope and a modulated level, plus an input scaled by the mix volume.
// Controls are recomputed once per 1 ms chunk.
//
// The record ("mallet_noise_source") keeps the parameters and hands their
// values over in a Controls block per call.
#include <cstdint>

#include "modular/dsp/ramped_biquad.h"
#include "modular/dsp/segment_envelope.h"
#include "parameters/smooth_var.h"

namespace qvn::electric_piano {

class MalletNoise {
public:
    static constexpr int kBands = 10;

    // Envelope indexes: the gate pair releases on gate-off, the one-shot
    // pair runs through once per gate-on. In each pair the linear envelope
    // modulates, the exponential one shapes the amplitude.
    enum EnvelopeIndex { kLinearGate, kLinearOneShot, kExpGate, kExpOneShot, kEnvelopeCount };

    // The noise filter: its type (1 lowpass, 2 highpass, 3 bandpass, 4 a
    // band of a lowpass and a highpass `width` octaves apart, 5 the bank,
    // others flat), the cutoff (Hz, kept within min..max) and what moves it.
    struct FilterControls {
        float type = 0.0f;
        float cutoff = 1000.0f, min = 0.0f, max = 0.0f;
        float pitch_mod = 0.0f, vel_mod = 0.0f, env_mod = 0.0f, lfo_mod = 0.0f;
        float q = 0.70711f;
        float width = 1.0f;
    };
    // The parameter values a block reads.
    struct Controls {
        bool on = true;
        float mix = 1.0f;
        bool gate_pair = true;  // the envelope type: the gate pair, else the one-shot pair
        float dirac = 0.0f;     // above 0: single-sample events
        float volume = 1.0f, volume_pitch_mod = 0.0f, volume_vel_mod = 0.0f, volume_lfo_mod = 0.0f;
        float density = 1000.0f;  // not below 0
        float density_env_mod = 0.0f, density_pitch_mod = 0.0f, density_vel_mod = 0.0f,
              density_lfo_mod = 0.0f;
        FilterControls filter;
        t_smooth_var* bank_amp[kBands] = {};  // the bank's levels, stepped per sample
    };

    // At the rate: the chunk length, the envelopes, the sections, the bank.
    void Init(int32_t sample_rate);
    // The event generator's state; 0 is replaced by 1 (0 would stay 0 forever).
    void Seed(uint32_t seed) noexcept;
    void Reset() noexcept;
    void DesignBank() noexcept;

    // Sets the noise filter's targets for the given modulation values; with
    // `snap` the coefficients jump and the filter state is cleared.
    void UpdateNoiseFilter(const FilterControls& f, float pitch, float velocity, float envelope, float lfo,
                           bool snap) noexcept;

    // Envelope segments, in seconds (the sustain a level 0..1).
    void SetDelay(float t) noexcept;
    void SetAttack(float t) noexcept;
    void SetHold(float t) noexcept;
    void SetDecay(float t) noexcept;
    void SetSustain(float level) noexcept;
    void SetRelease(float t) noexcept;

    // Inputs: gate, pitch, velocity, LFO (all read as exponents of 2 where
    // they modulate) and audio to add; none may be null.
    void Process(const Controls& c, const float* gate_in, const float* pitch_in, const float* vel_in,
                 const float* lfo_in, const float* audio_in, float* out, uint32_t frames) noexcept;

    const t_ramped_biquad& NoiseSection(int i) const noexcept { return noise_[i].coefs; }
    const SegmentEnvelope& Envelope(int i) const noexcept { return envelopes_[i]; }
    float HeldValue() const noexcept { return held_; }
    float RetriggerNormaliser() const noexcept { return normaliser_; }
    float LastPitch() const noexcept { return last_pitch_; }

private:
    struct Section {
        t_ramped_biquad coefs;
        t_biquad_history history;
        void Snap() noexcept {
            ramped_biquad_snap(coefs);
            history.Clear();
        }
        float Tick(float x) noexcept { return ramped_biquad_tick(coefs, history, x); }
    };

    void BuildEnvelopes();
    static float Cutoff(const FilterControls& f, float pitch, float velocity, float envelope, float lfo) noexcept;

    int32_t sample_rate_ = 44100;
    t_smooth_var volume_{0.0f, 0.0f, 0.0f, 0, 0};
    int32_t chunk_length_ = 1;
    bool previous_gate_ = false;
    float held_ = 0.0f;
    int32_t draw_counter_ = 0;
    int32_t draw_divisor_ = 1;
    float draw_rate_ = 44100.0f;
    float impulse_scale_ = 1.0f;
    uint32_t random_ = 1;
    float last_pitch_ = 10000.0f;
    float last_velocity_gain_ = 1.0f;
    float normaliser_ = 1.0f;
    SegmentEnvelope envelopes_[kEnvelopeCount];
    Section noise_[2];
    Section bank_[kBands][2];
};

}  // namespace qvn::electric_piano
