#pragma once
// The per-note tremolo of polyphonic expression: each voice has one, whose
// depth, rate and volume follow two per-note expression signals, while a
// rising gate takes the wave phase from a shared phase input so that every
// note starts in step. Shares the wave, square and depth fade of the
// tremolo. Framework-free.
#include <cstdint>

#include "modules/effects/dsp/tempo_clock.h"
#include "modules/effects/dsp/tremolo_wave.h"
#include "parameters/smooth_var.h"

namespace qvn::effects {

// How the two expression signals e1 (aftertouch-like) and e2 (initial
// touch) act: each a ramp the owner sets and the kernel steps per sample.
struct MpeTremoloRouting {
    t_smooth_var* e1_to_depth;
    t_smooth_var* e2_to_depth;
    t_smooth_var* e1_to_rate;     // octaves per unit
    t_smooth_var* e2_to_rate;
    t_smooth_var* e1_to_volume;   // aftertouch: raises the volume up to 4x
    t_smooth_var* e2_to_volume;   // initial touch, only with expression on
};

class MpeTremolo {
public:
    static constexpr float kMaxSpeed = 1150.0f;

    MpeTremolo() = default;
    MpeTremolo(const MpeTremolo&) = delete;
    MpeTremolo& operator=(const MpeTremolo&) = delete;

    void Init(float sample_rate, float depth) noexcept;
    void Reset(float depth) noexcept;
    void SetSampleRate(float sample_rate) noexcept;

    void SetSpeed(float cycles_per_minute) noexcept { clock_.SetSpeed(cycles_per_minute); }
    void SetSync(int32_t sync_index) noexcept { clock_.SetSync(sync_index); }
    void SwitchOn(float depth) noexcept { fade_.SwitchOn(depth, sample_rate_); }
    void SwitchOff() noexcept { fade_.SwitchOff(); }
    void JumpDepth(float depth) noexcept { fade_.Jump(depth, sample_rate_); }
    void GlideDepth(float depth) noexcept { fade_.ramp.SetTarget(depth); }

    // Read once per block.
    void SetOn(bool on) noexcept { on_ = on; }
    void SetExpressionOn(bool on) noexcept { expression_on_ = on; }
    void SetMix(float mix) noexcept { mix_ = mix; }
    void SetStereo(bool stereo) noexcept { stereo_ = stereo; }
    void SetSpeedOffset(float octaves) noexcept { speed_octaves_ = octaves; }

    // inputs: 0 clock, 1 reset, 2 audio, 3 e1, 4 e2, 5 gate, 6 start phase
    // (0..1); clock and reset may be null. Returns the indicator to post, or -1.
    int32_t Process(const float* const inputs[7], float* left, float* right, int32_t n,
                    const MpeTremoloRouting& routing) noexcept;

    const t_sync_clock& Clock() const noexcept { return clock_.clock; }
    float Square() const noexcept { return square_.current; }
    float EffectiveDepth() const noexcept { return depth_.current; }

private:
    float sample_rate_ = 44100.0f;
    TempoClock clock_;
    TremoloSquare square_;
    TremoloDepthFade fade_;
    t_smooth_var depth_{0.0f, 0.0f, 0.0f, 0, 0};  // after the expression routing
    float last_gate_ = 0.0f;
    bool snap_square_ = true;
    TremoloIndicator indicator_;
    bool on_ = true;
    bool expression_on_ = true;
    bool stereo_ = false;
    float mix_ = 0.0f;
    float speed_octaves_ = 0.0f;
};

// The shared phase of the MPE tremolos: the tempo clock alone.
class MpeTremoloPhase {
public:
    void Init(float sample_rate) noexcept { clock_.Init(sample_rate, 120.0f); }
    void SetSampleRate(float sample_rate) noexcept { clock_.SetSampleRate(sample_rate); }
    void SetSpeed(float cycles_per_minute) noexcept { clock_.SetSpeed(cycles_per_minute); }
    void SetSync(int32_t sync_index) noexcept { clock_.SetSync(sync_index); }
    void Process(const float* clock, const float* reset, float* phase, int32_t n, float rate_factor) noexcept {
        for (int32_t i = 0; i < n; ++i) phase[i] = clock_.Step(clock, reset, i, rate_factor);
    }
    const t_sync_clock& Clock() const noexcept { return clock_.clock; }

private:
    TempoClock clock_;
};

}  // namespace qvn::effects
