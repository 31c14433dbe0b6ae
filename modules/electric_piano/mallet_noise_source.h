#pragma once
// "mallet_noise_source": the per-voice noise of the mallet models
// (dsp/mallet_noise.h): sparse random events at a modulated density, through
// a selectable filter, times an amplitude envelope and a modulated level,
// plus input 5 scaled by "MixVolume". Controls are recomputed once per 1 ms
// chunk.
//
// Inputs: 1 gate (block-splitting), 2 pitch, 3 velocity, 4 LFO (all used as
// exponents of 2), 5 audio to add. Output 1 audio.
#include <cstdint>

#include "modular/standard_module.h"
#include "modules/electric_piano/dsp/mallet_noise.h"
#include "parameters/direct_parameter.h"
#include "parameters/modulatable_parameter.h"

namespace qvn::electric_piano {

class MalletNoiseSource : public StandardModule {
public:
    static constexpr const char* kTypeKey = "mallet_noise_source";
    static constexpr int32_t kInputs = 5;
    static constexpr int32_t kOutputs = 1;
    static constexpr int kBands = MalletNoise::kBands;

    using EnvelopeIndex = MalletNoise::EnvelopeIndex;
    static constexpr EnvelopeIndex kLinearGate = MalletNoise::kLinearGate;
    static constexpr EnvelopeIndex kLinearOneShot = MalletNoise::kLinearOneShot;
    static constexpr EnvelopeIndex kExpGate = MalletNoise::kExpGate;
    static constexpr EnvelopeIndex kExpOneShot = MalletNoise::kExpOneShot;
    static constexpr EnvelopeIndex kEnvelopeCount = MalletNoise::kEnvelopeCount;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;

    // Sets the noise filter's targets for the given modulation values; with
    // `snap` the coefficients jump and the filter state is cleared.
    void UpdateNoiseFilter(float pitch, float velocity, float envelope, float lfo, bool snap) noexcept {
        noise_.UpdateNoiseFilter(Filter(), pitch, velocity, envelope, lfo, snap);
    }

    // The event generator's state; 0 is replaced by 1 (0 would stay 0 forever).
    void Seed(uint32_t seed) noexcept { noise_.Seed(seed); }

    const t_ramped_biquad& NoiseSection(int i) const noexcept { return noise_.NoiseSection(i); }
    const SegmentEnvelope& Envelope(int i) const noexcept { return noise_.Envelope(i); }
    float HeldValue() const noexcept { return noise_.HeldValue(); }
    float RetriggerNormaliser() const noexcept { return noise_.RetriggerNormaliser(); }
    float LastPitch() const noexcept { return noise_.LastPitch(); }

private:
    MalletNoise::FilterControls Filter() const noexcept;

    MalletNoise noise_;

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
