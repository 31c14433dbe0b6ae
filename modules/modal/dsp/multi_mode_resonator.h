#pragma once
// The struck modal resonator: a mode bank driven by an excitation signal,
// with a damper gate (while it is at or below 0.1 every mode's damping is
// multiplied by 500), pitch modulation in octaves, and an optional
// high-passed copy of the excitation added to the output.
//
// Block path (Process): coefficients are designed at gate edges, on a
// request from a parameter change (first frame of the next block) and when
// the modulation moved, looked at every 21 frames. Per-sample path (Tick):
// impulse-invariant coefficients, designed every 21st tick when the pitch
// ratio changed, or at once after a gate edge or request. Both start silent
// (all coefficients 0) until their first design.
//
// A block that goes non-finite (a NaN or infinite excitation) is silenced
// and the resonators cleared, so the module recovers.
#include <cstdint>

#include "modular/dsp/ramped_biquad.h"
#include "modules/modal/dsp/resonator_bank.h"

namespace qvn::modal {

class MultiModeResonator {
public:
    static constexpr float kReleaseDamping = 500.0f;
    static constexpr float kGateThreshold = 0.1f;

    void Init(float sample_rate, const ProjectedModes& modes);

    // Signals: damper gate, excitation, pitch modulation (octaves).
    void Process(const float* damper, const float* force, const float* pitch, float* out, int32_t n) noexcept;
    float Tick(float damper, float force, float pitch) noexcept;

    void RequestRecompute() noexcept { request_ = true; }
    void SetSampleRate(float rate) noexcept { bank_.SetSampleRate(rate); }
    void SetDamping(float per_second) noexcept { bank_.SetDamping(per_second); }
    void SetDampFreq(float exponent) noexcept { bank_.SetDampFreq(exponent); }
    void SetAmplitude(float a) noexcept { amplitude_ = a; }
    void SetModulationDepth(float d) noexcept { depth_ = d; }
    // The high-passed copy runs with this weight while `on`.
    void SetHighPass(bool on, float weight) noexcept {
        high_pass_on_ = on;
        high_pass_weight_ = weight;
    }

    float amplitude() const noexcept { return amplitude_; }
    float modulation_depth() const noexcept { return depth_; }
    const ResonatorBank& bank() const noexcept { return bank_; }
    bool gate() const noexcept { return gate_; }
    const t_ramped_biquad& high_pass() const noexcept { return hp_; }

private:
    float Gain() const noexcept { return gate_ ? 1.0f : kReleaseDamping; }
    void Design(float modulation) noexcept;
    void Silence(float* out, int32_t n) noexcept;

    ResonatorBank bank_;
    RecomputeClock clock_;
    float depth_ = 1.0f;
    float amplitude_ = 1.0f;
    float last_ratio_ = 1.1f;
    bool request_ = false;
    bool gate_ = false;
    float x1_ = 0.0f, x2_ = 0.0f;
    t_ramped_biquad hp_{};
    float h1_ = 0.0f, h2_ = 0.0f;
    bool high_pass_on_ = false;
    float high_pass_weight_ = 0.0f;
};

}  // namespace qvn::modal
