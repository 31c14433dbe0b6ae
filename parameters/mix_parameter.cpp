/*
 * Turns either scale into a mix limited to 0..1, stores it with its old-school reading and
 * retargets both gain ramps from it. The ordinary setters let the gains glide through StartGains,
 * while Init and the text setter put them straight on their values. Both gains depend on mix_
 * alone, so it must be updated before StartGains runs.
 */
#include "parameters/mix_parameter.h"

#include "parameters/balance_cubic.h"
#include "parameters/parameter_text.h"

namespace {

float Limit01(float x) {
    if (x < 0.0f) return 0.0f;
    if (x > 1.0f) return 1.0f;
    return x;
}

}  // namespace

float ConstantPowerMixParameter::SecondGainOf(float mix) noexcept { return BalanceCubic(mix / 4.0f); }

// Mirrors SecondGainOf: a mix of 0.5 gives both curves the argument 0.125, so the gains are equal
// there.
float ConstantPowerMixParameter::FirstGainOf(float mix) noexcept { return BalanceCubic(0.25f - mix / 4.0f); }

void ConstantPowerMixParameter::Init(int id, float default_mix, float scale, int ramp_samples, const char* name) {
    name_ = name ? name : "";
    id_ = id;
    const int length = ramp_samples > 0 ? ramp_samples : 0;
    first_gain_.length = length;
    second_gain_.length = length;
    mix_ = parameter_math::IsNaN(default_mix) ? 0.0f : Limit01(default_mix);
    first_gain_.Jump(FirstGainOf(mix_));
    second_gain_.Jump(SecondGainOf(mix_));
    old_school_ = default_mix * 127.0f;
    scale_ = scale;
}

void ConstantPowerMixParameter::StartGains() noexcept {
    first_gain_.SetTarget(FirstGainOf(mix_));
    second_gain_.SetTarget(SecondGainOf(mix_));
}

void ConstantPowerMixParameter::SetInternalValue(float x) {
    float a = 0.0f;
    // Input is capped at scale_, the mix that old-school 127 stands for.
    if (x >= 0.0f) a = x < scale_ ? x : scale_;  // negative and NaN give 0
    mix_ = Limit01(a);
    StartGains();
    // Undoes the scaling of SetOldSchoolValue. With a scale of 0.5, a mix of 0.25 gives 63.5,
    // which the next line lifts to 64.
    old_school_ = mix_ * 127.0f / scale_;
    if (old_school_ >= 63.5f && old_school_ < 64.0f) old_school_ = 64.0f;
}

void ConstantPowerMixParameter::SetOldSchoolValue(float x) {
    if (parameter_math::IsNaN(x)) return;  // a non-number never changes the mix
    old_school_ = x;
    // Position 64 must mean exactly half of the scale; plain division would give 64 / 127, about
    // 0.504.
    const float n = (x > 63.5f && x <= 64.0f) ? 0.5f : x / 127.0f;
    mix_ = Limit01(n * scale_);
    StartGains();
}

int ConstantPowerMixParameter::GetOldSchoolIntValue() const {
    // SetOldSchoolValue stores its input unrounded, so 63.7 can be held here; truncation would
    // report 63.
    if (old_school_ >= 63.5f && old_school_ < 64.0f) return 64;
    return parameter_math::TruncToInt(old_school_);
}

void ConstantPowerMixParameter::SetInternalValueText(const std::string& text) {
    SetInternalValue(parameter_text::ParseFloat(text));
    // SetInternalValue has just started a glide on both ramps; snapping ends it at once.
    first_gain_.Snap();
    second_gain_.Snap();
}

std::string ConstantPowerMixParameter::GetDisplayText() const {
    return std::to_string(parameter_math::TruncToInt(mix_ * 100.0f)) + "%";
}

Parameter* ConstantPowerMixParameter::CloneWithId(int id, const char* name) const {
    auto* p = new ConstantPowerMixParameter(*this);
    p->id_ = id;
    p->name_ = name ? name : "";
    return p;
}
