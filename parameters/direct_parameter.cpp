/*
 * Implements the setup, change and copying of clamped number parameters, one kind switching at
 * once and the other gliding through a ramp. Changes made here raise the changed flag, and nothing
 * here lowers it.
 */
#include "parameters/direct_parameter.h"

#include "parameters/parameter_text.h"

namespace {

// Below min gives min, otherwise above max gives max.
float Clamp(float x, float lo, float hi) {
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

}  // namespace

void DirectParameter::Init(int param_id, float lo, float hi, float start, const char* param_name) {
    id = param_id;
    name = param_name ? param_name : "";
    min = lo;
    max = hi;
    value = start;
    changed = true;
}

void DirectSmoothParameter::InitSmooth(int param_id, float lo, float hi, float start, int32_t ramp_samples,
                                       const char* param_name) {
    id = param_id;
    name = param_name ? param_name : "";
    min = lo;
    max = hi;
    ramp = t_smooth_var{start, start, 0.0f, 0, ramp_samples};
    changed = true;
}

// The comparison uses the unclamped input: with bounds 0..1 and value 1, setting 5 stores 1 again
// and still raises the flag.
void DirectParameter::Set(float x) {
    // NaN compares equal to nothing, yet must change nothing.
    if (parameter_math::IsNaN(x) || x == value) return;
    value = Clamp(x, min, max);
    changed = true;
}

// The copy keeps value, bounds and changed flag; the caller owns it. A null name becomes empty.
Parameter* DirectParameter::CloneWithId(int new_id, const char* new_name) const {
    auto* p = new DirectParameter(*this);
    p->id = new_id;
    p->name = new_name ? new_name : "";
    return p;
}

void DirectSmoothParameter::Set(float x) {
    // Compares with the target, not the current value, so repeating a target in mid-glide does not
    // restart the ramp.
    if (parameter_math::IsNaN(x) || x == ramp.target) return;
    ramp.SetTarget(Clamp(x, min, max));
    changed = true;
}

std::string DirectSmoothParameter::GetInternalValueText() const { return parameter_text::FormatG(ramp.target); }

void DirectSmoothParameter::SetInternalValueText(const std::string& text) {
    // A restored value is not clamped: the text is trusted to hold what was saved.
    ramp.Jump(parameter_text::ParseFloat(text));
    changed = true;
}

// Copies the ramp as it stands, so a clone taken in mid-glide carries the same glide.
Parameter* DirectSmoothParameter::CloneWithId(int new_id, const char* new_name) const {
    auto* p = new DirectSmoothParameter(*this);
    p->id = new_id;
    p->name = new_name ? new_name : "";
    return p;
}
