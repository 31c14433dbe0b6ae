/*
 * Fills the companion from what the parameter reports through its virtual interface, then marks it
 * ready. From then on a parameter with ramps of its own counts the companion's ramp as one more,
 * so code that caches the ramp count must read it after this call.
 */
#include "parameters/modulatable_parameter.h"

#include "parameters/linear_int_parameter.h"
#include "parameters/parameter_text.h"
#include "parameters/smooth_parameter.h"

DirectSmoothParameter* ModulatableParameterInterface::InitAutoModulator() {
    Parameter* p = GetParameter();
    // On a repeated call this includes the companion's ramp, which is harmless because only zero
    // or non-zero matters here.
    const int own_ramps = p->GetSmoothVarCount();
    // Saturating addition keeps a very large id from overflowing; an id of 5 gives 2748.
    auto_modulator_.id = parameter_math::AddSaturated(p->GetId(), kAutoModulatorIdOffset);
    const char* name = p->GetName();
    auto_modulator_.name = std::string(name ? name : "") + "_auto_modulator";
    auto_modulator_.min = -kUnboundedParameter;
    auto_modulator_.max = kUnboundedParameter;
    // Without ramps of its own, the parameter would answer GetSmoothVar(0) with the companion's
    // ramp, so the count is checked first and the length falls back to 0.
    const t_smooth_var* first = own_ramps != 0 ? p->GetSmoothVar(0) : nullptr;
    auto_modulator_.ramp = t_smooth_var{0.0f, 0.0f, 0.0f, 0, first ? first->length : 0};
    auto_modulator_.changed = true;
    p_has_ramps_ = own_ramps != 0;
    companion_ready_ = true;
    return &auto_modulator_;
}

// Every combination the modules use, instantiated here so each is known to
// compile and link.
template class ModulatableParameter<DirectParameter>;
template class ModulatableParameter<DirectSmoothParameter>;
template class ModulatableParameter<LinearIntParameter>;
template class ModulatableParameter<SmoothParameter_T<LinearDriver>>;
template class ModulatableParameter<SmoothParameter_T<ExponentialDriver>>;
template class ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>>;
template class ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>>;
template class ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatZeroValue>>;
template class ModulatableParameter<Parameter_T<CubeDriver, ParameterFloatValue>>;
