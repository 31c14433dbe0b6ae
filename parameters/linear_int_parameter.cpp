/*
 * Setters pass their value to the inner float parameter, then run IntegerStep, which derives the
 * cached integer and the kept old-school reading. A new setter that skipped that step would leave
 * int_value_ and last_old_school_ stale.
 */
#include "parameters/linear_int_parameter.h"

void LinearIntParameter::Init(int id, float min, float max, float default_value, const char* name,
                              int display_kind) {
    id_ = id;
    name_ = name ? name : "";
    inner_.Init(id, min, max, default_value, nullptr, display_kind);
    IntegerStep();
}

void LinearIntParameter::IntegerStep() {
    // Read before the write-back below, which can move the inner old-school value to that of the
    // truncated integer.
    last_old_school_ = inner_.OldSchoolValue();
    int_value_ = parameter_math::TruncToInt(inner_.InternalValue());
    inner_.SetInternalValue(static_cast<float>(int_value_));
}

void LinearIntParameter::SetOldSchoolIntValue(int a) {
    inner_.SetOldSchoolIntValue(a);
    IntegerStep();
}

void LinearIntParameter::SetInternalValue(float x) {
    if (parameter_math::IsNaN(x)) return;
    // Truncated before the inner set, so the old-school value kept here already belongs to the
    // integer: 2.7 goes in as 2.
    inner_.SetInternalValue(static_cast<float>(parameter_math::TruncToInt(x)));
    IntegerStep();
}

void LinearIntParameter::SetOldSchoolValue(float x) {
    inner_.SetOldSchoolValue(x);
    IntegerStep();
}

int LinearIntParameter::GetOldSchoolIntValue() const { return parameter_math::TruncToInt(last_old_school_); }

Parameter* LinearIntParameter::CloneWithId(int id, const char* name) const {
    auto* p = new LinearIntParameter(*this);
    p->id_ = id;
    p->name_ = name ? name : "";
    return p;
}
