#pragma once
// A bank of two-pole resonators, one per projected mode (modal_projection.h),
// whose coefficients follow a pitch ratio, a damping factor and a
// damping-versus-frequency law. The struck and the bowed modal resonators
// run on it: the coefficients are designed now and then (at gate edges,
// parameter changes and every 21 frames while the pitch moves), and each
// frame costs one section per active mode.
//
// Active modes are a prefix of the kept list: a design stops at the first
// mode pushed above 0.9 pi rad/sample, silencing it and every later mode.
//
// Two designs share the feedback coefficients and the outputs: the bilinear
// form of k s / (s^2 + 2 sigma s + w^2) with a prewarped frequency, driven by
// the difference of the excitation two frames apart, and an
// impulse-invariant form driven by the excitation itself (the per-sample
// path). Each keeps its own numerator.
#include <cmath>
#include <cstdint>
#include <vector>

#include "modules/modal/dsp/modal_projection.h"

namespace qvn::modal {

// Coefficients are looked at every 21 frames; a modulation that moved by
// this much or less since the last design does not retune the block path.
constexpr int kModeRecomputePeriod = 20;
constexpr float kModulationThreshold = 1e-5f;
constexpr float kModeFrequencyLimit = 2.8274333f;  // 0.9 pi rad/sample

class ResonatorBank {
public:
    // Takes the modes over (allocates); the coefficients start at 0, so the
    // bank is silent until the first design.
    void Init(float sample_rate, const ProjectedModes& modes);

    // Rescales every mode's frequency and per-sample damping to a new rate;
    // the coefficients follow at the next design. Rates that are not
    // positive and finite are ignored.
    void SetSampleRate(float rate) noexcept;
    float sample_rate() const noexcept { return rate_; }

    // Every kept mode gets this damping (per second).
    void SetDamping(float per_second) noexcept;
    // The first kept mode's damping; 0 for an empty bank.
    float first_damping() const noexcept { return damping_.empty() ? 0.0f : damping_[0]; }
    void SetDampFreq(float exponent) noexcept { damp_freq_ = exponent; }
    float damp_freq() const noexcept { return damp_freq_; }

    // Bilinear design at a pitch ratio: every per-sample damping is scaled
    // by `damping_factor` and every numerator by `numerator_scale`.
    void DesignBilinear(float ratio, float damping_factor, float numerator_scale) noexcept;
    // Impulse-invariant design of the per-sample path.
    void DesignImpulseInvariant(float ratio, float damping_factor) noexcept;

    // One frame of every active mode; returns the sum of their outputs.
    // `drive` is x[n] - x[n-2] (bilinear form; 1e-22 added against
    // denormals), `x` the plain excitation (impulse-invariant form).
    float StepBilinear(float drive) noexcept {
        float sum = 0.0f;
        for (int i = 0; i < active_; ++i) {
            const float y = b_block_[i] * drive + 1e-22f - (a1_[i] * y1_[i] + a2_[i] * y2_[i]);
            y2_[i] = y1_[i];
            y1_[i] = y;
            sum += y;
        }
        return sum;
    }
    float StepImpulseInvariant(float x) noexcept {
        float sum = 0.0f;
        for (int i = 0; i < active_; ++i) {
            const float y = b_tick_[i] * x - (a1_[i] * y1_[i] + a2_[i] * y2_[i]);
            y2_[i] = y1_[i];
            y1_[i] = y;
            sum += y;
        }
        return sum;
    }

    void ClearOutputs() noexcept;

    int kept() const noexcept { return static_cast<int>(omega_.size()); }
    int active() const noexcept { return active_; }
    // Unmodulated frequency of a kept mode, rad/sample.
    float omega(int i) const noexcept { return omega_[static_cast<size_t>(i)]; }
    float gain(int i) const noexcept { return gain_[static_cast<size_t>(i)]; }
    float damping(int i) const noexcept { return damping_[static_cast<size_t>(i)]; }

private:
    // The damping-versus-frequency factor of a mode at w (rad/sample).
    float FrequencyFactor(float w) const noexcept;

    float rate_ = 44100.0f;
    float damp_freq_ = 0.0f;
    int active_ = 0;
    std::vector<float> damping_per_sample_, damping_, omega_, gain_;
    std::vector<float> b_block_, b_tick_, a1_, a2_, y1_, y2_;
};

// When the coefficients are designed again: a forced design (gate edge,
// parameter change) at once; otherwise the modulation is looked at every 21
// frames, and from then on every frame until it has moved by more than the
// threshold since the last design.
class RecomputeClock {
public:
    bool Due(float modulation, bool forced) noexcept {
        const int c = countdown_;
        if (c >= 0) countdown_ = c - 1;  // held at -1: never wraps
        if (!forced && !(c < 0 && std::abs(modulation - last_) > kModulationThreshold)) return false;
        last_ = modulation;
        countdown_ = kModeRecomputePeriod;
        return true;
    }
    // The per-sample path's check: true every 21st call, or when forced.
    bool Tick(bool forced) noexcept {
        const int c = countdown_;
        if (c >= 0) countdown_ = c - 1;
        if (!forced && c >= 0) return false;
        countdown_ = kModeRecomputePeriod;
        return true;
    }

private:
    int countdown_ = kModeRecomputePeriod;
    float last_ = 0.0f;
};

}  // namespace qvn::modal
