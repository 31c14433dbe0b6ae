#pragma once
// The stereo tremolo: the audio times 1 + m, m a triangle, a smoothed square
// or a mix of both, scaled by the depth. The wave runs from a tempo clock,
// free at a speed in cycles per minute or locked to clock pulses when a sync
// value is chosen. Framework-free: the module record around it owns the
// parameters and tells the kernel what changed.
#include <cstdint>

#include "modular/dsp/fast_exp2.h"
#include "modules/effects/dsp/tempo_clock.h"
#include "modules/effects/dsp/tremolo_wave.h"
#include "parameters/smooth_var.h"

namespace qvn::effects {

class Tremolo {
public:
    // The classic wave starts the cycle at the bottom and keeps the level;
    // the centred one starts at the middle and lowers the gain by
    // 2^(-depth/2) so that the loudness stays about the same.
    enum class Wave { kClassic, kCentred };

    static constexpr float kDefaultSpeed = 120.0f;  // cycles per minute

    Tremolo() = default;
    Tremolo(const Tremolo&) = delete;
    Tremolo& operator=(const Tremolo&) = delete;

    void Init(float sample_rate, Wave wave, float depth) noexcept;
    // Back to the start of a note: square and depth at rest, gain set anew
    // at the next block. Clock, indicator and fade-out stay.
    void Reset(float depth) noexcept;
    // A new rate keeps the speed and the sync setting; the clock restarts.
    void SetSampleRate(float sample_rate) noexcept;

    void SetSpeed(float cycles_per_minute) noexcept { clock_.SetSpeed(cycles_per_minute); }
    // 1..24 locks to clock pulses with that sync value's cycle length; 0
    // (or anything above 24) runs free at the speed.
    void SetSync(int32_t sync_index) noexcept { clock_.SetSync(sync_index); }
    // Switching by message fades the depth over 100 ms, except before the
    // first block after construction or reset: with nothing heard yet to
    // fade from, the switch is immediate (a graph's initial setting must not
    // start with a fade).
    void SwitchOn(float depth) noexcept;
    void SwitchOff() noexcept;
    // A loaded depth jumps; one set while on glides.
    void JumpDepth(float depth) noexcept { fade_.Jump(depth, sample_rate_); }
    void GlideDepth(float depth) noexcept { fade_.ramp.SetTarget(depth); }

    // Read once per block.
    void SetOn(bool on) noexcept { on_ = on; }
    void SetMix(float mix) noexcept { mix_ = mix; }       // 0 triangle .. 1 square
    void SetStereo(bool stereo) noexcept { stereo_ = stereo; }  // right channel gets 1 - m
    void SetRateFactor(float factor) noexcept { rate_factor_ = factor; }

    // n samples. clock and reset are the pulse inputs (null reads zeros);
    // right_in may equal left_in. Returns the indicator value to show (0..32
    // in steps of 4) when it changed during the block, else -1.
    int32_t Process(const float* clock, const float* reset, const float* left_in, const float* right_in,
                    float* left_out, float* right_out, int32_t n) noexcept;

    float SampleRate() const noexcept { return sample_rate_; }
    const t_sync_clock& Clock() const noexcept { return clock_.clock; }
    float Depth() const noexcept { return fade_.ramp.current; }
    float Gain() const noexcept { return gain_.current; }
    bool FadingOut() const noexcept { return fade_.fading_out; }

private:
    float GainFor(float depth) noexcept;

    float sample_rate_ = 44100.0f;
    Wave wave_ = Wave::kClassic;
    TremoloSquare square_;
    TremoloDepthFade fade_;
    t_smooth_var gain_{0.0f, 0.0f, 0.0f, 0, 0};
    TremoloIndicator indicator_;
    bool first_block_ = true;
    bool on_ = true;
    bool stereo_ = false;
    float mix_ = 0.0f;
    float rate_factor_ = 1.0f;
    RestingExp2 depth_gain_;  // GainFor's
    TempoClock clock_;
};

}  // namespace qvn::effects
