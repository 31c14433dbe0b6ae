#pragma once
// The bowed modal resonator: a mode bank driven by the friction force of a
// bow. Each frame the bow's velocity relative to the object (the bow
// velocity input times the velocity setting, minus the bank's previous
// output) sets a force through a smooth friction curve, linear for small
// differences, largest (force setting times the bow force input) at a
// difference of 0.04 and falling off as 1/difference beyond, plus friction
// noise. With the force and noise settings at 0 (their initial values) it is
// silent.
//
// Coefficients are designed on a request from a parameter change (first
// frame of the next block) and when the pitch modulation moved, looked at
// every 21 frames; the bank is silent until the first design. A block that
// goes non-finite is silenced and the bank cleared.
#include <cstdint>

#include "modules/modal/dsp/resonator_bank.h"
#include "platform/random.h"

namespace qvn::modal {

class BowedModeResonator {
public:
    void Init(float sample_rate, const ProjectedModes& modes);
    void Seed(uint32_t seed) noexcept { random_.Seed(seed); }

    // Signals: bow velocity, bow force, pitch modulation (octaves).
    void Process(const float* velocity, const float* force, const float* pitch, float* out, int32_t n) noexcept;

    void RequestRecompute() noexcept { request_ = true; }
    void SetSampleRate(float rate) noexcept { bank_.SetSampleRate(rate); }
    void SetDamping(float per_second) noexcept { bank_.SetDamping(per_second); }
    void SetDampFreq(float exponent) noexcept { bank_.SetDampFreq(exponent); }
    void SetAmplitude(float a) noexcept { amplitude_ = a; }
    void SetModulationDepth(float d) noexcept { depth_ = d; }
    void SetForce(float f) noexcept { force_ = f; }
    void SetVelocity(float v) noexcept { velocity_ = v; }
    void SetNoise(float n) noexcept { noise_ = n; }

    float amplitude() const noexcept { return amplitude_; }
    float modulation_depth() const noexcept { return depth_; }
    float force() const noexcept { return force_; }
    float velocity() const noexcept { return velocity_; }
    float noise() const noexcept { return noise_; }
    const ResonatorBank& bank() const noexcept { return bank_; }

    // The friction force for a velocity difference dv, bow force input f and
    // a uniform number u in 0..1.
    float Friction(float dv, float f, float u) const noexcept {
        return dv * (f * force_ * 0.08f / (dv * dv + 0.0016f) + f * noise_ * u);
    }

private:
    ResonatorBank bank_;
    RecomputeClock clock_;
    qvn::Random random_;
    float depth_ = 1.0f;
    float amplitude_ = 1.0f;
    float force_ = 0.0f, velocity_ = 0.0f, noise_ = 0.0f;
    bool request_ = false;
    float previous_sum_ = 0.0f;
    float e1_ = 0.0f, e2_ = 0.0f;
};

}  // namespace qvn::modal
