#pragma once
// After the polyphony: the mixers that combine a mallet or resonator model's
// summed resonator pair, mallet and noise into a stereo pair, and two stereo
// volumes ("stereo_volume_with_side_chain", "dunmere_stereo_volume").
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

// (main + SideChainGain * side chain) * max(Gain + modulation, 0).
class StereoVolumeWithSideChain : public StandardModule {
public:
    static constexpr const char* kTypeKey = "stereo_volume_with_side_chain";
    static constexpr int32_t kInputs = 4;
    static constexpr int32_t kOutputs = 2;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;

private:
    ModulatableParameter<DirectSmoothParameter> gain_;
    DirectSmoothParameter side_chain_gain_;
};

// A plain stereo gain whose 1 ms ramp is sampled once per block.
class DunmereStereoVolume : public StandardModule {
public:
    static constexpr const char* kTypeKey = "dunmere_stereo_volume";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 2;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;

private:
    SmoothParameter_T<SquareDriver> gain_;
};

}  // namespace qvn::electric_piano
