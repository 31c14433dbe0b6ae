#pragma once
// The short dense resonance of "soundboard": four independent recirculating
// delay lines (prime lengths from a preset table, scaled by rate and a size
// ratio), each with an embedded all-pass diffuser, a low-cut and a damping
// low-pass, spread into stereo by a ramped amount; an on ramp fades the
// whole output. Init allocates the lines; nothing else allocates.
#include <cstdint>
#include <vector>

#include "parameters/smooth_var.h"

namespace qvn::effect_library {

class Soundboard {
public:
    static constexpr int32_t kLines = 4;
    static constexpr int32_t kLineSize = 32768;
    static constexpr int32_t kLineMask = kLineSize - 1;
    static constexpr int32_t kPresets = 4;

    void Init(float rate);
    void SetSampleRate(float rate) noexcept { rate_ = rate; }

    // Zeroed lines, lengths of the preset (4 and 5 take row 3, other values
    // row 0) at the ratio (held so every line fits), coefficients.
    void Rebuild(float ratio, int32_t preset, float decay, float cutoff, float low_cut_hz) noexcept;
    void UpdateGains(float decay, float cutoff) noexcept;
    void SetLowCut(float hz) noexcept;
    void SetDiffusion(float diffusion) noexcept { diffusion_ = diffusion; }

    void SetMixTargets(float mix) noexcept;
    void JumpMix(float mix) noexcept;
    // The on ramp: towards 1 (on) or 0 (off) over 10 ms.
    void SetOnTarget(bool on) noexcept { on_.SetTarget(on ? 1.0f : 0.0f); }
    void SnapOn() noexcept { on_.Snap(); }
    void SetBypassed(bool bypassed) noexcept { bypassed_ = bypassed; }
    bool Bypassed() const noexcept { return bypassed_; }

    // The stereo amount: jumps on the next block (`jump`) or glides over 400
    // control steps of 10 frames.
    void SetStereo(float amount, bool jump) noexcept;
    void ResetControl() noexcept { counter_ = 0; }

    void Process(const float* in, float* out_l, float* out_r, int32_t n) noexcept;

    int32_t LineLength(int i) const noexcept { return length_[i]; }
    int32_t DiffuserLength(int i) const noexcept { return diffuser_[i]; }
    float UsedRatio() const noexcept { return used_ratio_; }
    float Spread() const noexcept { return spread_; }
    float On() const noexcept { return on_.current; }

private:
    float rate_ = 44100.0f;
    std::vector<float> line_[kLines];
    int32_t length_[kLines] = {}, diffuser_[kLines] = {};
    int32_t write_[kLines] = {}, tap_[kLines] = {};
    int32_t read_ = 0;
    float damp_in_[kLines] = {}, one_minus_m_[kLines] = {};
    float low_cut_out_[kLines] = {}, last_out_[kLines] = {}, damped_[kLines] = {};
    float low_cut_ = 1.0f;
    float diffusion_ = -0.4f;
    float used_ratio_ = 1.0f;
    t_smooth_var dry_{}, wet_{}, on_{};
    t_smooth_var stereo_{0.0f, 0.0f, 0.0f, 0, 400};
    float stereo_value_ = 0.0f;
    bool stereo_changed_ = false, stereo_jump_ = true;
    float stereo_used_ = 0.0f, spread_ = 0.0f;
    int32_t counter_ = 0;
    bool bypassed_ = false;
};

}  // namespace qvn::effect_library
