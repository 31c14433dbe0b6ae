#pragma once
// The side-chain compressor of the effect library: a one-pole follower on the
// rectified control signal (times the input gain), a threshold and slope
// gain computer, a one-pole gain smoother that takes its attack or release
// speed when the envelope crosses the threshold, and two LED meters (level
// and gain reduction) posted when they change. Taken out of the chain, the
// detector keeps running and the output is the input times the out gain.
#include <cstdint>

#include "modular/dsp/control_followers.h"

namespace qvn::effect_library {

class Compressor {
public:
    enum EventId : int32_t { kGainReductionLed = 8, kLevelLed = 10 };

    void Init(float sample_rate) noexcept;

    void SetInGain(float g) noexcept { in_gain_ = g; }
    void SetOutGain(float g) noexcept { out_gain_ = g; }
    void SetThreshold(float t) noexcept;
    // r = 1 / ratio, 0 < r <= 1.
    void SetSlope(float r) noexcept;
    // Seconds; the smoother takes a new speed at its next change of region.
    void SetAttack(float seconds) noexcept;
    void SetRelease(float seconds) noexcept;
    void SetActive(bool active) noexcept { active_ = active; }
    // True: the level LED shows the detector, false: the output.
    void SetShowDetector(bool detector) noexcept { show_detector_ = detector; }

    float InGain() const noexcept { return in_gain_; }
    float OutGain() const noexcept { return out_gain_; }
    float Threshold() const noexcept { return threshold_; }
    float Slope() const noexcept { return slope_; }
    float Attack() const noexcept { return attack_; }
    float Release() const noexcept { return release_; }
    bool Active() const noexcept { return active_; }
    bool ShowsDetector() const noexcept { return show_detector_; }
    float Gain() const noexcept { return gain_; }

    void Process(const float* in, const float* control, float* out, int32_t n, qvn::EffectEvents& events) noexcept;

private:
    // A one-pole coefficient 2 pi f / rate, held to 1: beyond it the
    // recursion overshoots, and beyond 2 it diverges (low sample rates).
    float Coefficient(float hz) const noexcept;

    float rate_ = 44100.0f;
    float in_gain_ = 0.0f, out_gain_ = 0.0f;
    float threshold_ = 1.0f, slope_ = 1.0f, power_ = 1.0f;
    float attack_ = 0.005f, release_ = 0.005f;
    float c_attack_ = 1.0f, c_release_ = 1.0f, c_used_ = 1.0f;
    float k4_ = 1.0f, k1_ = 1.0f;
    bool active_ = false, show_detector_ = true;
    float envelope_ = 0.0f, gain_ = 1.0f;
    int32_t region_ = 0;
    float gain_average_ = 0.0f, level_average_ = 0.0f;
    int32_t gain_count_ = 20, level_count_ = 20, post_count_ = 2000;
    int32_t posted_level_ = -1, posted_reduction_ = -1;
};

}  // namespace qvn::effect_library
