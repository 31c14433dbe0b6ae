#pragma once
// The phaser: four first-order all-pass sections in series with feedback
// from the last to the input, mixed with the dry signal. The break frequency
// of all four sweeps by a number of octaves around the centre, driven by a
// triangle from a tempo clock (free or locked to clock pulses) or by an
// external modulation signal. Coefficients and the control ramps move once
// every 10 samples. Framework-free: the module record owns the parameters.
#include <cstddef>
#include <cstdint>

#include "modular/dsp/lfo_wave.h"
#include "modular/dsp/onoff_fade.h"
#include "modules/effects/dsp/tempo_clock.h"
#include "parameters/smooth_var.h"

namespace qvn::effects {

// The ramped controls the phaser steps at its control rate: each a value
// ramp and the ramp of its modulation offset, owned by the caller.
struct PhaserControls {
    t_smooth_var* modulation;       // octaves of sweep
    t_smooth_var* modulation_offset;
    t_smooth_var* feedback;         // 0 .. 0.9921875
    t_smooth_var* feedback_offset;
    t_smooth_var* depth;            // dry .. wet, 0 .. 1
    t_smooth_var* depth_offset;
};

class Phaser {
public:
    static constexpr float kMaxFeedback = 0.9921875f;
    static constexpr int32_t kControlPeriod = 10;
    static constexpr int32_t kRatioRampSteps = 100;

    Phaser() = default;
    Phaser(const Phaser&) = delete;
    Phaser& operator=(const Phaser&) = delete;

    void Init(float sample_rate, float centre_hz) noexcept;
    // Clears the sections; the coefficient follows the present centre.
    void Reset(bool on) noexcept;
    // A new rate keeps the centre, the speed and the sync setting.
    void SetSampleRate(float sample_rate, float centre_hz) noexcept;

    // Glides to the centre frequency (times 2^octaves) over 100 control steps.
    void SetCentre(float hz, float octaves = 0.0f) noexcept;
    void SetSpeed(float cycles_per_minute) noexcept { clock_.SetSpeed(cycles_per_minute); }
    void SetSync(int32_t sync_index) noexcept { clock_.SetSync(sync_index); }
    // Loading switches at once; a message fades over 100 ms.
    void SwitchAt(bool on, bool fade) noexcept { onoff_fade_switch(fade_, on, fade); }

    // Read once per block.
    void SetExternalModulation(bool external) noexcept { external_ = external; }
    void SetInverted(bool inverted) noexcept { inverted_ = inverted; }
    void SetVolumeCompensation(bool on) noexcept { compensation_on_ = on; }
    void SetRateFactor(float factor) noexcept { rate_factor_ = factor; }

    // clock, reset and modulation may be null (zeros).
    void Process(const float* clock, const float* reset, const float* in, const float* modulation, float* out,
                 int32_t n, const PhaserControls& controls) noexcept;

    float SampleRate() const noexcept { return sample_rate_; }
    const t_sync_clock& Clock() const noexcept { return clock_.clock; }
    float Coefficient() const noexcept { return a_; }
    float BaseRatio() const noexcept { return ratio_.current; }
    const t_onoff_fade& Fade() const noexcept { return fade_; }

private:
    float sample_rate_ = 44100.0f;
    t_smooth_var ratio_{1.0f, 1.0f, 0.0f, 0, kRatioRampSteps};  // rate / (8 x centre)
    float a_ = 0.0f;
    float u_ = 0.0f;
    float last_in_[4] = {};
    float last_out_[4] = {};
    int32_t countdown_ = kControlPeriod;
    TempoClock clock_;
    t_lfo_wave lfo_;  // set up by Init
    t_onoff_fade fade_{};
    t_smooth_var compensation_{1.0f, 1.0f, 0.0f, 0, 0};
    bool snap_compensation_ = true;
    bool external_ = true;
    bool inverted_ = false;
    bool compensation_on_ = false;
    float rate_factor_ = 1.0f;
};

}  // namespace qvn::effects
