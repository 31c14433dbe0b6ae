#pragma once
// The sweeping filter of "wah": one ramped biquad whose frequency follows a
// sine LFO, in six characters (0 classic wah with Q and gain following the
// frequency, 1 low-pass, 2 band-pass, 3 high-pass, 4 notch, 5 vocal band).
// The filter is redesigned every 401 samples; its coefficients glide over 30.
// The LFO runs on the shared tempo clock, free or locked to clock pulses.
#include <cstdint>

#include "modular/dsp/lfo_wave.h"
#include "modular/dsp/onoff_fade.h"
#include "modular/dsp/ramped_biquad.h"
#include "modules/effects/dsp/tempo_clock.h"
#include "parameters/smooth_var.h"

namespace qvn::effect_library {

class Wah {
public:
    static constexpr int32_t kControlInterval = 401;

    void Init(float sample_rate) noexcept;
    void SetCutoff(float hz) noexcept { cutoff_.SetTarget(hz); }
    void SetResonance(float q) noexcept { resonance_.SetTarget(q); }
    void SetSpeed(float cycles_per_minute) noexcept { clock_.SetSpeed(cycles_per_minute); }
    void SetSync(int32_t index) noexcept { clock_.SetSync(index); }
    void RedesignNow() noexcept { countdown_ = 0; }
    // Clears the filter memory and takes the switch at rest (no fade).
    void Reset(bool on, int32_t selector) noexcept;
    // By message: off fades out; on resets and fades in.
    void SwitchFading(bool on, int32_t selector) noexcept;

    void Process(const float* clock, const float* in, float* out, int32_t n, float depth, int32_t selector,
                 float speed_factor) noexcept;

    const t_ramped_biquad& Filter() const noexcept { return filter_; }
    const t_onoff_fade& Fade() const noexcept { return fade_; }
    const effects::TempoClock& Clock() const noexcept { return clock_; }
    float CutoffNow() const noexcept { return cutoff_.current; }

private:
    void Design(int32_t selector, float lfo, float depth) noexcept;

    float rate_ = 44100.0f;
    t_ramped_biquad filter_{};
    t_biquad_history history_{};
    int32_t countdown_ = 0;
    t_smooth_var cutoff_{}, resonance_{};
    int32_t previous_selector_ = 0;
    t_onoff_fade fade_{};
    effects::TempoClock clock_{};
    t_lfo_wave wave_;  // set up by Init
};

}  // namespace qvn::effect_library
