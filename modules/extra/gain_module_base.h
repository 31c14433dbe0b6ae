#pragma once
// The smoothed, modulatable gain "Gain" (id 1; its companion
// "Gain_auto_modulator", id 2744, carries modulation m) that "stereo_gain",
// "mono_gain" and "plain_gain" scale their inputs by.
#include "modules/extra/extra_factory.h"
#include "parameters/modulatable_parameter.h"

namespace qvn::extra {

// The gain parameter shared by the three gains.
class GainModuleBase : public StandardModule {
public:
    ModulatableParameter<DirectSmoothParameter>& GainParameter() noexcept { return gain_; }

protected:
    void DeclareGain(int32_t ramp_length) {
        gain_.InitSmooth(1, 0.0f, kUnboundedParameter, 1.0f, ramp_length, "Gain");
        RegisterParameter(&gain_, 0);  // brings the companion, gliding with the same length
    }
    t_smooth_var& G() noexcept { return gain_.ramp; }
    t_smooth_var& M() noexcept { return gain_.AutoModulator().ramp; }
    bool Resting() noexcept { return AtRest(G()) && AtRest(M()); }

    ModulatableParameter<DirectSmoothParameter> gain_;
};

}  // namespace qvn::extra
