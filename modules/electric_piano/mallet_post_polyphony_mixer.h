#pragma once
// After the polyphony: the mixers that combine a mallet or resonator model's
// summed resonator pair, mallet and noise into a stereo pair (three variants
// of one mixer).
//
// Mixer inputs: 1-2 resonator left/right, 3 mallet, 4 noise. Gains glide
// over a hundredth of the rate; the mallet gain takes its modulation in
// octaves, the noise gain in octaves or as a clamped offset by variant.
#include <cstdint>

#include "modular/standard_module.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/smooth_parameter.h"

namespace qvn::electric_piano {

class PostPolyphonyMixer : public StandardModule {
public:
    static constexpr int32_t kInputs = 4;
    static constexpr int32_t kOutputs = 2;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;

protected:
    // clamped_noise: noise gain = clamp(NoiseGain + modulation, 0, 1)
    // instead of NoiseGain * 2^modulation.
    explicit PostPolyphonyMixer(bool clamped_noise) noexcept : clamped_noise_(clamped_noise) {}

private:
    bool clamped_noise_;
    DirectSmoothParameter resonator_gain_;
    ModulatableParameter<DirectSmoothParameter> mallet_gain_;
    ModulatableParameter<DirectSmoothParameter> noise_gain_;
};

class MalletPostPolyphonyMixer : public PostPolyphonyMixer {
public:
    static constexpr const char* kTypeKey = "mallet_post_polyphony_mixer";
    MalletPostPolyphonyMixer() noexcept : PostPolyphonyMixer(false) {}
};

class NorvaleQMalletPostPolyphonyMixer : public PostPolyphonyMixer {
public:
    static constexpr const char* kTypeKey = "norvale_q_mallet_post_polyphony_mixer";
    NorvaleQMalletPostPolyphonyMixer() noexcept : PostPolyphonyMixer(true) {}
};

class LyrofanePostPolyphonyMixer : public PostPolyphonyMixer {
public:
    static constexpr const char* kTypeKey = "lyrofane_post_polyphony_mixer";
    LyrofanePostPolyphonyMixer() noexcept : PostPolyphonyMixer(true) {}
};

}  // namespace qvn::electric_piano
