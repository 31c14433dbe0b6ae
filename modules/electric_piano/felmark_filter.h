/*
 * Keeps two biquad sections in series, section 0 feeding section 1, each with its own history that
 * carries over from block to block. The const accessors expose this state without changing it.
 */
#pragma once
// "felmark_filter": the resonator models' output filter, a lowpass and a
// highpass around a centre frequency, switched on and off with a 10 ms
// crossfade.
#include "modular/dsp/ramped_biquad.h"
#include "modular/standard_module.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"
#include <cstdint>

namespace qvn::electric_piano {

class FelmarkFilter : public StandardModule {
public:
    static constexpr const char* kTypeKey = "felmark_filter";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;

    const t_ramped_biquad& Section(int i) const noexcept { return sections_[i]; }
    bool Enabled() const noexcept { return enabled_; }
    bool Fading() const noexcept { return fading_; }
    const t_smooth_var& Fade() const noexcept { return fade_; }

private:
    // With snap the new coefficients apply at once and the histories are cleared; without it they
    // ramp.
    void Design(bool snap) noexcept;

    t_ramped_biquad sections_[2];
    t_biquad_history history_[2];
    // The length stays 0 until Declare derives it from the sample rate.
    t_smooth_var fade_{1.0f, 1.0f, 0.0f, 0, 0};
    // The state last asked for, which fade_ may still be moving towards while fading_ is set.
    bool enabled_ = true;
    bool fading_ = false;
    Parameter_T<LinearDriver, ParameterIntValue> on_off_;
    Parameter_T<ExponentialDriver, ParameterFloatValue> mid_freq_;
    Parameter_T<LinearDriver, ParameterFloatValue> bandwidth_;
};

}  // namespace qvn::electric_piano
