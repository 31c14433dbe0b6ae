#pragma once
// "mallet_noise_source": the per-voice noise of the mallet models. Sparse
// random events (single-sample impulses, or a value held until the next
// event) at a modulated density, through a selectable filter (two-section
// lowpass, highpass, bandpass, band, or a fixed ten-band bank), times an
// amplitude envelope and a modulated level, plus input 5 scaled by
// "MixVolume". Controls are recomputed once per 1 ms chunk.
//
// Inputs: 1 gate (block-splitting), 2 pitch, 3 velocity, 4 LFO (all used as
// exponents of 2), 5 audio to add. Output 1 audio.
#include <cstdint>

#include "modular/dsp/ramped_biquad.h"
#include "modular/dsp/segment_envelope.h"
#include "modular/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/modulatable_parameter.h"

namespace qvn::electric_piano {

class MalletNoiseSource : public StandardModule {
public:
    static constexpr const char* kTypeKey = "mallet_noise_source";
    static constexpr int32_t kInputs = 5;
    static constexpr int32_t kOutputs = 1;
    static constexpr int kBands = 10;

    // Envelope indexes: the gate pair releases on gate-off, the one-shot
    // pair runs through once per gate-on. In each pair the linear envelope
    // modulates, the exponential one shapes the amplitude.
    enum EnvelopeIndex { kLinearGate, kLinearOneShot, kExpGate, kExpOneShot, kEnvelopeCount };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;

    // Sets the noise filter's targets for the given modulation values; with
    // `snap` the coefficients jump and the filter state is cleared.
    void UpdateNoiseFilter(float pitch, float velocity, float envelope, float lfo, bool snap) noexcept;

    // The event generator's state; 0 is replaced by 1 (0 would stay 0 forever).
    void Seed(uint32_t seed) noexcept;

    const t_ramped_biquad& NoiseSection(int i) const noexcept { return noise_[i].coefs; }
    const SegmentEnvelope& Envelope(int i) const noexcept { return envelopes_[i]; }
    float HeldValue() const noexcept { return held_; }
    float RetriggerNormaliser() const noexcept { return normaliser_; }
    float LastPitch() const noexcept { return last_pitch_; }
    int32_t ChunkLength() const noexcept { return chunk_length_; }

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
    void DesignBank() noexcept;
    float Cutoff(float pitch, float velocity, float envelope, float lfo) const noexcept;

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

    DirectParameter on_off_;
    ModulatableParameter<DirectParameter> volume_param_;
    DirectParameter volume_pitch_mod_, volume_vel_mod_;
    ModulatableParameter<DirectParameter> volume_lfo_mod_;
    ModulatableParameter<DirectParameter> density_;
    DirectParameter density_env_mod_, density_pitch_mod_, density_vel_mod_;
    ModulatableParameter<DirectParameter> density_lfo_mod_;
    DirectParameter filter_type_;
    ModulatableParameter<DirectParameter> filter_cutoff_, filter_q_, filter_width_;
    DirectParameter filter_env_mod_, filter_pitch_mod_, filter_vel_mod_;
    ModulatableParameter<DirectParameter> filter_lfo_mod_;
    DirectParameter mix_volume_, env_type_, delay_;
    ModulatableParameter<DirectParameter> attack_;
    DirectParameter hold_;
    ModulatableParameter<DirectParameter> decay_, sustain_, release_;
    DirectParameter dirac_;
    DirectSmoothParameter bank_amp_[kBands];
};

}  // namespace qvn::electric_piano
