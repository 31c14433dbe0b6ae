#pragma once
// A dry/wet style mix 0..1 that drives two gain ramps along a constant-power
// curve: the first gain falls as the mix rises, the second rises with it.
#include <string>

#include "parameters/parameter.h"
#include "parameters/smooth_var.h"

class ConstantPowerMixParameter : public Parameter {
public:
    // scale: the mix reached at old-school 127 (before limiting to 1);
    // ramp_samples: glide length of both gains.
    void Init(int id, float default_mix, float scale, int ramp_samples, const char* name);

    int GetId() const override { return id_; }
    const char* GetName() const override { return name_.c_str(); }

    void SetOldSchoolIntValue(int a) override { SetOldSchoolValue(static_cast<float>(a)); }
    int GetOldSchoolIntValue() const override;
    void SetInternalValue(float x) override;
    float GetInternalValue() const override { return mix_; }
    void SetOldSchoolValue(float x) override;
    float GetOldSchoolValue() const override { return old_school_; }

    // Restoring a mix from text does not glide.
    void SetInternalValueText(const std::string& text) override;
    std::string GetDisplayText() const override;

    Parameter* Clone() const override { return new ConstantPowerMixParameter(*this); }
    Parameter* CloneWithId(int id, const char* name) const override;

    int GetSmoothVarCount() const override { return 2; }
    t_smooth_var* GetSmoothVar(int index) override { return index == 0 ? &first_gain_ : &second_gain_; }

    float Mix() const noexcept { return mix_; }
    t_smooth_var& FirstGain() noexcept { return first_gain_; }
    t_smooth_var& SecondGain() noexcept { return second_gain_; }

    // The two gains of a mix, in single precision.
    static float FirstGainOf(float mix) noexcept;
    static float SecondGainOf(float mix) noexcept;

private:
    void StartGains() noexcept;

    int id_ = 0;
    std::string name_;
    float mix_ = 0.0f;
    t_smooth_var first_gain_{0.0f, 0.0f, 0.0f, 0, 0};
    t_smooth_var second_gain_{0.0f, 0.0f, 0.0f, 0, 0};
    float old_school_ = 0.0f;
    float scale_ = 0.0f;
};
