#pragma once
// SmoothParameter_T<Driver>: the ramped Parameter_T that hands its ramp to the
// module, so the module's base class steps it and snaps it on reset.
#include <string>

#include "parameters/parameter_t.h"

template <class Driver>
class SmoothParameter_T : public Parameter_T<Driver, ParameterSmoothValue> {
    using Base = Parameter_T<Driver, ParameterSmoothValue>;

public:
    float GetTargetValue() const override { return this->value_.ramp.target; }

    int GetSmoothVarCount() const override { return 1; }
    t_smooth_var* GetSmoothVar(int /*index*/) override { return &this->value_.ramp; }

    std::string GetInternalValueText() const override {
        return parameter_text::FormatG(this->value_.ramp.target);
    }

    // A restored value jumps; normalised and old-school value follow it as
    // SetInternalValue derives them. The changed flag stays as it was.
    void SetInternalValueText(const std::string& text) override {
        const float v = parameter_text::ParseFloat(text);
        this->value_.ramp.Jump(v);
        this->normalised_ = this->NormaliseInternal(v);
        this->old_school_ = this->OldSchoolFromNormalised(v, this->normalised_);
    }

    Parameter* Clone() const override { return new SmoothParameter_T(*this); }
    Parameter* CloneWithId(int id, const char* name) const override {
        auto* p = new SmoothParameter_T(*this);
        p->id_ = id;
        p->name_ = name ? name : "";
        return p;
    }
};

extern template class SmoothParameter_T<LinearDriver>;
extern template class SmoothParameter_T<ExponentialDriver>;
extern template class SmoothParameter_T<SquareDriver>;
