#pragma once
// The force of a mallet hitting a resonator, with noise ("ob_mallet",
// "qvn_mallet"). At each rise of the trigger above 0.1 a resonant two-pole
// low-pass is designed from the stiffness and the strength is sent through it
// as an impulse; the force pulse is mixed with high-passed noise in a
// proportion g set by the noise amount: out = ((1 - g) + g * noise) * force.
// A manual trigger strikes at the next sample without waiting for the input.
// The two kinds differ in the force filter's gain, the noise-mix law and the
// limits of their modulated values. Framework-free, no allocation.
#include <cstdint>

#include "platform/random.h"

namespace qvn::modal {

// Direct form II biquad with a1, a2 of the denominator 1 + a1 z^-1 + a2 z^-2.
struct MalletBiquad {
    float a1 = 0.0f, a2 = 0.0f, b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    float w1 = 0.0f, w2 = 0.0f;

    float Run(float x) noexcept {
        const float w0 = x - a1 * w1 - a2 * w2;
        const float y = b0 * w0 + b1 * w1 + b2 * w2;
        w2 = w1;
        w1 = w0;
        return y;
    }
    void Clear() noexcept { w1 = w2 = 0.0f; }
};

class NoisyMallet {
public:
    enum class Kind { kOb, kQvn };

    // Parameter values as the owner holds them; the offsets are the Qvn
    // kind's modulation (octaves for the frequencies, added to the amount).
    struct Values {
        float strength = 0.1f;
        float strength_mod = 0.0f;  // octaves of input 2
        float stiffness = 500.0f;   // Hz
        float stiffness_mod = 0.0f;  // octaves of input 3
        float noise_amount = 0.0f;
        float noise_frequency = 1000.0f;  // Hz
        float noise_amount_mod = 0.0f;    // weight of input 4
        float stiffness_offset = 0.0f;
        float noise_amount_offset = 0.0f;
        float noise_frequency_offset = 0.0f;
    };

    Values values;

    void Init(float sample_rate, uint32_t seed, Kind kind) noexcept;
    // Stores the rate; the filters follow at the next strike or reset.
    void SetSampleRate(float sample_rate) noexcept { sample_rate_ = sample_rate; }
    void Reset() noexcept;
    // The noise filter is recomputed (with its strike damping) at the next strike.
    void MarkNoiseFilter() noexcept { noise_dirty_ = true; }
    // Strikes at the next processed sample; ignored while off.
    void RequestManual() noexcept {
        if (on_) manual_ = true;
    }
    // Off silences the output once; on again starts from silent filters.
    void SetOn(bool on) noexcept;
    bool On() const noexcept { return on_; }

    // Inputs: trigger, strength, stiffness and noise-amount modulations (null
    // reads 0).
    void Process(const float* trigger, const float* strength_in, const float* stiffness_in, const float* amount_in,
                 float* out, int32_t frames) noexcept;

    float Mix() const noexcept { return mix_; }
    const MalletBiquad& ForceFilter() const noexcept { return force_; }
    const MalletBiquad& NoiseFilter() const noexcept { return noise_; }

    // The designs, for a frequency in Hz: the force low-pass with gain G and
    // the noise high-pass with damping q.
    static void DesignForce(MalletBiquad& f, float hz, float sample_rate, float gain) noexcept;
    static void DesignNoise(MalletBiquad& f, float hz, float sample_rate, float q) noexcept;

private:
    float Strike(int32_t i, const float* strength_in, const float* stiffness_in, const float* amount_in,
                 bool manual) noexcept;
    float ForceGain() const noexcept;
    float NoiseFrequency(bool limited) const noexcept;

    Kind kind_ = Kind::kOb;
    float sample_rate_ = 44100.0f;
    Random random_;
    MalletBiquad force_;
    MalletBiquad noise_;
    float mix_ = 0.0f;
    bool noise_dirty_ = false;
    bool fired_ = false;
    bool manual_ = false;
    bool on_ = true;
    bool needs_clear_ = true;
    int32_t cleared_frames_ = 0;
};

}  // namespace qvn::modal
