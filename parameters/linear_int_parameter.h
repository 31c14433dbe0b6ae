#pragma once
// An integer parameter over a linear float parameter: after every set the
// inner internal value is truncated to an integer and written back, so the
// inner old-school value follows the integer while the old-school value that
// was set is kept for GetOldSchoolIntValue.
#include <string>

#include "parameters/parameter_t.h"

class LinearIntParameter : public Parameter {
public:
    using Inner = Parameter_T<LinearDriver, ParameterFloatValue>;

    void Init(int id, float min, float max, float default_value, const char* name, int display_kind);

    int GetId() const override { return id_; }
    const char* GetName() const override { return name_.c_str(); }

    void SetOldSchoolIntValue(int a) override;
    int GetOldSchoolIntValue() const override;
    void SetInternalValue(float x) override;
    float GetInternalValue() const override { return static_cast<float>(int_value_); }
    void SetOldSchoolValue(float x) override;
    float GetOldSchoolValue() const override { return inner_.OldSchoolValue(); }

    std::string GetDisplayText() const override { return inner_.GetDisplayText(); }
    int GetDisplayKind() const override { return inner_.GetDisplayKind(); }

    Parameter* Clone() const override { return new LinearIntParameter(*this); }
    Parameter* CloneWithId(int id, const char* name) const override;

    // Non-virtual read for processing loops.
    int IntValue() const noexcept { return int_value_; }
    const Inner& InnerParameter() const noexcept { return inner_; }

private:
    void IntegerStep();

    Inner inner_;
    std::string name_;
    int id_ = 0;
    float last_old_school_ = 0.0f;
    int int_value_ = 0;
};
