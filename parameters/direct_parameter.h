#pragma once
// Parameters whose old-school and internal value are one plain number clamped
// to [min, max]. They have no initialiser: the owning module fills the fields
// (often in a vector grown by zeroed default elements).
#include <string>

#include "parameters/parameter.h"
#include "parameters/smooth_var.h"

class DirectParameter : public Parameter {
public:
    float value = 0.0f;
    int id = 0;
    float min = 0.0f;
    float max = 0.0f;
    std::string name;
    bool changed = false;

    int GetId() const override { return id; }
    const char* GetName() const override { return name.c_str(); }

    void SetOldSchoolIntValue(int a) override { Set(static_cast<float>(a)); }
    int GetOldSchoolIntValue() const override;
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

    int GetId() const override { return id; }
    const char* GetName() const override { return name.c_str(); }

    void SetOldSchoolIntValue(int a) override { Set(static_cast<float>(a)); }
    int GetOldSchoolIntValue() const override;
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
