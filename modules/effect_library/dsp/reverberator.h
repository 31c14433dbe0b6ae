#pragma once
// The stereo reverb network of "reverberator": two early-reflection taps on a
// stereo input delay feed four recirculating delay lines, each with an
// all-pass diffuser, a low-cut and a damping low-pass, mixed back through a
// four-by-four reflection matrix. Delay lengths are primes scaled by the
// sample rate and a size ratio. The rings are allocated by Init (control
// side); Process allocates nothing.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "modular/zeroed_buffer.h"

#include "parameters/smooth_var.h"

namespace qvn::effect_library {

class Reverberator {
public:
    static constexpr int32_t kLines = 4;
    static constexpr int32_t kRingSize = 65536;  // floats per ring; indices wrap with a 16-bit mask
    static constexpr int32_t kRingMask = kRingSize - 1;

    // The largest prime not above n (numbers below 4 as they are).
    static int32_t LargestPrimeAtMost(int32_t n) noexcept;
    // The size zones of a room knob, the closed quarters [0, .25], [.25, .5],
    // ... (`zones` of them): the first holding the new size and not the old
    // one, or -1 when there is none (the size stayed in its zone).
    static int32_t NewSizeZone(float before, float after, int32_t zones) noexcept;
    // The loop's one-pole low-cut coefficient 1/(1 + 6.2 f/rate) (1, no cut, when not finite).
    static float LowCutCoefficient(float hz, float rate) noexcept;

    void Init(float sample_rate);
    // Control side, once the network is about to run: its rings resident,
    // their contents unchanged (see ZeroedBuffer::MakeResident).
    void MakeResident() noexcept;
    // The rings' resident bytes; for checks.
    size_t ResidentBytes() const;
    // Stores the rate; lengths and coefficients follow at the next Rebuild.
    void SetSampleRate(float sample_rate) noexcept { rate_ = sample_rate; }
    float SampleRate() const noexcept { return rate_; }

    // Lengths from the rate and size ratio (the ratio is held to what keeps
    // every delay inside its ring), cleared lines when they ran, then the
    // coefficients of the given settings.
    void Rebuild(float ratio, float decay, float cutoff, float low_cut_hz) noexcept;
    // Loop gains and damping for a decay (seconds) and cutoff (0.05..0.5).
    void UpdateGains(float decay, float cutoff) noexcept;
    void SetLowCut(float hz) noexcept;
    void SetDiffusion(float diffusion) noexcept { diffusion_ = diffusion; }

    // Dry and wet gains for a mix angle: ramped over the mix ramp length.
    void SetMixTargets(float mix) noexcept;
    // At rest on the gains of a mix angle.
    void JumpMix(float mix) noexcept;
    void SnapMix() noexcept {
        dry_.Snap();
        wet_.Snap();
    }
    // Off: the tail fades over the mix ramp, then the input is copied. On:
    // from cleared lines the wet gain rises over the ramp.
    void SwitchOff() noexcept;
    void SwitchOn(float mix, float ratio, float decay, float cutoff, float low_cut_hz) noexcept;
    void SetBypassed(bool bypassed) noexcept { bypassed_ = bypassed; }
    bool Bypassed() const noexcept { return bypassed_; }

    void Process(const float* in_l, const float* in_r, float* out_l, float* out_r, int32_t n) noexcept;

    // Read-outs.
    int32_t EarlyA() const noexcept { return early_a_; }
    int32_t EarlyB() const noexcept { return early_b_; }
    int32_t LineLength(int i) const noexcept { return length_[i]; }
    int32_t DiffuserLength(int i) const noexcept { return diffuser_[i]; }
    float UsedRatio() const noexcept { return used_ratio_; }
    float Dry() const noexcept { return dry_.current; }
    float Wet() const noexcept { return wet_.current; }
    bool Dirty() const noexcept { return dirty_; }

private:
    void ClearIfDirty() noexcept;

    float rate_ = 44100.0f;
    // Zeroed at Init without being touched: an instance whose reverb never
    // runs (the multi-effect's reverbs while another effect is chosen) keeps
    // them off its resident memory.
    ZeroedBuffer<float> ring_;
    ZeroedBuffer<float> line_[kLines];
    int32_t early_a_ = 0, early_b_ = 0;
    int32_t ring_write_ = 0, ring_read1_ = 0, ring_read2_ = 0;
    int32_t length_[kLines] = {}, diffuser_[kLines] = {};
    int32_t write_[kLines] = {}, tap_[kLines] = {};
    int32_t read_ = 0;
    float gain_[kLines] = {}, damp_in_[kLines] = {}, damp_[kLines] = {};
    float low_cut_out_[kLines] = {}, last_out_[kLines] = {}, damped_[kLines] = {};
    float low_cut_ = 1.0f;
    float diffusion_ = -0.4f;
    float used_ratio_ = 1.0f;
    t_smooth_var dry_{}, wet_{};
    bool fading_out_ = false;
    bool dirty_ = false;
    bool bypassed_ = false;
};

}  // namespace qvn::effect_library
