#pragma once
// The auto-wah: a ten-stage envelope follower of the input level sweeps a
// resonant filter. The filter is redesigned every 401 frames (at once after
// a reset or a change of filter type); its coefficients glide over 30
// samples, the cutoff and resonance over ten redesigns. The quieter variant
// follows the power instead of the magnitude, halves the cutoff and keeps
// the centre within 430 .. 2200 Hz. Framework-free: the module record owns
// the parameters and hands their values in.
#include <cstdint>

#include "modular/dsp/onoff_fade.h"
#include "modular/dsp/ramped_biquad.h"
#include "parameters/smooth_var.h"

namespace qvn::effects {

class AutoWah {
public:
    static constexpr int32_t kRedesignPeriod = 400;  // frames between redesigns, less one
    static constexpr int32_t kFilterTypes = 7;
    // Types 5 and 6 take their Q from a line that crosses 0 near 2642 Hz;
    // higher centres keep this Q so the filter stays a filter.
    static constexpr float kMinLineQ = 0.5f;

    // cutoff_hz: the starting cutoff; minus_20_db selects the quieter variant.
    void Init(float sample_rate, float cutoff_hz, bool minus_20_db, int32_t filter_type) noexcept;
    // Clears envelope and filter history; the switch rests at `on`.
    void Reset(bool on, int32_t filter_type, float follow_hz) noexcept;

    // Cutoff in Hz with its modulation applied; glides over ten redesigns.
    void SetCutoff(float hz) noexcept { cutoff_.SetTarget(hz); }
    void SetResonance(float q) noexcept { resonance_.SetTarget(q); }
    // The envelope's smoothing frequency in Hz (modulation applied).
    void SetFollowFrequency(float hz) noexcept;
    // Redesign at the next frame.
    void Redesign() noexcept { countdown_ = 0; }
    // A switch from the state text rests at once; one by message fades.
    void SwitchOn(bool fade) noexcept;
    void SwitchOff(bool fade) noexcept;

    // depth: the total depth (value plus modulation) for this block.
    void Process(const float* in, float* out, int32_t n, int32_t filter_type, float depth) noexcept;

    const t_onoff_fade& Fade() const noexcept { return fade_; }
    float Envelope() const noexcept { return envelope_; }
    // The centre (Hz) and Q of the last redesign.
    float DesignedHz() const noexcept { return designed_hz_; }
    float DesignedQ() const noexcept { return designed_q_; }
    const t_ramped_biquad& Filter() const noexcept { return filter_; }

private:
    void Design(int32_t type, float envelope, float depth) noexcept;

    float sample_rate_ = 44100.0f;
    bool minus_20_db_ = false;
    t_ramped_biquad filter_{};
    int32_t countdown_ = 0;
    t_smooth_var cutoff_{976.0f, 976.0f, 0.0f, 0, 10};
    t_smooth_var resonance_{5.0f, 5.0f, 0.0f, 0, 10};
    t_biquad_history history_{};
    int32_t active_type_ = 0;
    float env_coeff_ = 0.0f;
    float env_coeff_minus_1_ = -1.0f;
    float stages_[10] = {};
    float envelope_ = 0.0f;
    float designed_hz_ = 0.0f;
    float designed_q_ = 0.0f;
    t_onoff_fade fade_{};
};

}  // namespace qvn::effects
