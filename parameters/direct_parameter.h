#pragma once
// Parameters whose old-school and internal value are one plain number clamped
// to [min, max]. They have no constructor: the owning module sets them up in
// its Declare with Init / InitSmooth (the argument order of Parameter_T:
// min, max, then the start value), or fills the fields itself (often in a
// vector grown by zeroed default elements).
#include <string>

#include "parameters/parameter.h"
#include "parameters/parameter_text.h"
#include "parameters/smooth_var.h"

class DirectParameter : public Parameter {
public:
    float value = 0.0f;
    int id = 0;
    float min = 0.0f;
    float max = 0.0f;
    std::string name;
    bool changed = false;

    // Id, bounds, start value (not clamped) and name; the changed flag is set
    // so the module's first pass over its parameters takes the value.
    void Init(int param_id, float lo, float hi, float start, const char* param_name);

    int GetId() const override { return id; }
    const char* GetName() const override { return name.c_str(); }

    void SetOldSchoolIntValue(int a) override { Set(static_cast<float>(a)); }
    int GetOldSchoolIntValue() const override { return parameter_math::TruncToInt(value); }
    void SetInternalValue(float x) override { Set(x); }
    float GetInternalValue() const override { return value; }
    void SetOldSchoolValue(float x) override { Set(x); }
    float GetOldSchoolValue() const override { return value; }

    Parameter* Clone() const override { return new DirectParameter(*this); }
    Parameter* CloneWithId(int new_id, const char* new_name) const override;

private:
    void Set(float x);
};

class DirectSmoothParameter : public Parameter {
public:
    t_smooth_var ramp{0.0f, 0.0f, 0.0f, 0, 0};
    int id = 0;
    float min = 0.0f;
    float max = 0.0f;
    std::string name;
    bool changed = false;

    // As DirectParameter::Init, the ramp at rest on the start value with the
    // given length in samples.
    void InitSmooth(int param_id, float lo, float hi, float start, int32_t ramp_samples, const char* param_name);

    int GetId() const override { return id; }
    const char* GetName() const override { return name.c_str(); }

    void SetOldSchoolIntValue(int a) override { Set(static_cast<float>(a)); }
    int GetOldSchoolIntValue() const override { return parameter_math::TruncToInt(ramp.current); }
    void SetInternalValue(float x) override { Set(x); }
    float GetInternalValue() const override { return ramp.current; }
    void SetOldSchoolValue(float x) override { Set(x); }
    float GetOldSchoolValue() const override { return ramp.current; }
    float GetTargetValue() const override { return ramp.target; }

    // The text form is the target; restoring it jumps (no glide after a load).
    std::string GetInternalValueText() const override;
    void SetInternalValueText(const std::string& text) override;

    Parameter* Clone() const override { return new DirectSmoothParameter(*this); }
    Parameter* CloneWithId(int new_id, const char* new_name) const override;

    int GetSmoothVarCount() const override { return 1; }
    t_smooth_var* GetSmoothVar(int /*index*/) override { return &ramp; }

private:
    void Set(float x);
};
