/*
 * Keeps an amount and its old-school position as a pair: each setter clamps in its own unit,
 * stores the result and derives the other half through a linear map. The two maps are inverses up
 * to float rounding, and the getters only read what was stored. The fields are public, so writing
 * value or old_school_value directly bypasses both the clamp and the pairing.
 */
#pragma once
// A modulation-matrix amount in [-Bound, Bound], spread linearly over the
// 0..127 old-school scale. No initialiser: the owner fills id and name.
#include <string>

#include "parameters/parameter.h"
#include "parameters/parameter_text.h"

template <int Bound>
class ModulationMatrixParameter : public Parameter {
    static_assert(Bound > 0, "the amount range must not be empty");

public:
    int id = 0;
    std::string name;
    float value = 0.0f;
    float old_school_value = 0.0f;

    int GetId() const override { return id; }
    const char* GetName() const override { return name.c_str(); }

    void SetOldSchoolIntValue(int a) override { SetOldSchoolValue(static_cast<float>(a)); }
    void SetOldSchoolValue(float x) override {
        // Tested before the clamps because comparisons with NaN are false, so it would pass
        // through them into both fields.
        if (parameter_math::IsNaN(x)) return;
        if (x > 127.0f) x = 127.0f;
        if (x < 0.0f) x = 0.0f;
        old_school_value = x;
        // For a bound of 10, 0 gives -10, 63.5 gives 0 and 127 gives 10.
        value = x * kPerOldSchool - static_cast<float>(Bound);
    }
    void SetInternalValue(float v) override {
        if (parameter_math::IsNaN(v)) return;
        if (v < -static_cast<float>(Bound)) v = -static_cast<float>(Bound);
        if (v > static_cast<float>(Bound)) v = static_cast<float>(Bound);
        value = v;
        old_school_value = v * kOldSchoolPerUnit + 63.5f;
    }

    // An amount of 0 sits at 63.5 and so reads as 63, while setting 63 gives about -0.079 for a
    // bound of 10.
    int GetOldSchoolIntValue() const override { return parameter_math::TruncToInt(old_school_value); }
    float GetOldSchoolValue() const override { return old_school_value; }
    float GetInternalValue() const override { return value; }

    Parameter* Clone() const override { return new ModulationMatrixParameter(*this); }
    Parameter* CloneWithId(int new_id, const char* new_name) const override {
        auto* p = new ModulationMatrixParameter(*this);
        p->id = new_id;
        p->name = new_name ? new_name : "";
        return p;
    }

    int GetDisplayKind() const override { return 22; }

private:
    // 20/127 and 6.35 for a bound of 10.
    static constexpr float kPerOldSchool = static_cast<float>(2.0 * Bound / 127.0);
    static constexpr float kOldSchoolPerUnit = static_cast<float>(63.5 / Bound);
};

extern template class ModulationMatrixParameter<10>;
