/*
 * Checks parameters that hold their value directly instead of mapping it, the gliding kind that
 * moves along a ramp, and the wrapper that pairs a parameter with a companion for modulators to
 * set. A test builds a parameter, drives it through its setters and reads back the value, the
 * target, the ramp counters and the changed flag. The flag is raised by setters but lowered here
 * by hand, so a test clears it before checking that a call leaves it alone. The companion has to
 * be set up by InitAutoModulator before its ramp can be reached.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "parameters/direct_parameter.h"
#include "parameters/linear_int_parameter.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/smooth_parameter.h"

namespace {

// NaN compares unequal even to itself, so a setter that only tests "same as before" would take it
// for a change.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Writes the fields directly instead of calling Init, so the start value is stored as given and
// the changed flag is not raised by the setup.
DirectParameter MakeDirect(float value, float min, float max) {
    DirectParameter p;
    p.id = 3;
    p.name = "level";
    p.min = min;
    p.max = max;
    p.value = value;
    return p;
}

// Current and target are both the start value and no steps remain, so the parameter begins at
// rest; length only matters once a setter starts a ramp.
DirectSmoothParameter MakeDirectSmooth(float value, float min, float max, int length) {
    DirectSmoothParameter p;
    p.id = 4;
    p.name = "gain";
    p.min = min;
    p.max = max;
    p.ramp = t_smooth_var{value, value, 0.0f, 0, length};
    return p;
}

// The internal and old-school setters and getters all work on the same number here, so a bound
// applies equally whichever one is used.
TEST(DirectParameter, OneClampedValueOnEveryScale) {
    DirectParameter p = MakeDirect(0.5f, 0.0f, 1.0f);
    p.SetOldSchoolIntValue(64);  // no old-school mapping: 64 is clamped to 1
    EXPECT_EQ(p.GetInternalValue(), 1.0f);
    EXPECT_EQ(p.GetOldSchoolValue(), 1.0f);
    EXPECT_TRUE(p.changed);

    // One input below the range, one inside and one above; the last leaves the value at 1, which
    // the next check relies on.
    struct Case {
        float in;
        float out;
    } cases[] = {{-2.0f, 0.0f}, {0.3f, 0.3f}, {7.0f, 1.0f}};
    for (const Case& c : cases) {
        p.SetInternalValue(c.in);
        EXPECT_EQ(p.GetInternalValue(), c.out) << c.in;
    }

    // The flag is still up from the loop and must be lowered first, or the two checks for "no
    // change" would prove nothing.
    p.changed = false;
    p.SetOldSchoolValue(1.0f);  // same value: nothing
    EXPECT_FALSE(p.changed);
    // NaN has no place in a range and clamping cannot repair it, so it is dropped: the value stays
    // 1 and no change is reported.
    p.SetInternalValue(kNaN);
    EXPECT_FALSE(p.changed);
    EXPECT_EQ(p.GetInternalValue(), 1.0f);

    EXPECT_EQ(p.GetSmoothVarCount(), 0);
    EXPECT_EQ(p.GetSmoothVar(0), nullptr);
    EXPECT_EQ(p.GetDisplayKind(), 1);
    EXPECT_EQ(p.GetStringValue(), nullptr);
    EXPECT_FALSE(p.IsStringParameter());
    // A numeric parameter has no text to store, so the call has no effect and the getter still
    // gives null.
    p.SetStringValue("ignored");
    EXPECT_EQ(p.GetStringValue(), nullptr);
}

// Init stores the start value as it is, here 5 with an upper bound of 3; only the later setters
// clamp.
TEST(DirectParameter, InitTakesBoundsThenStartValueAndMarksTheChange) {
    DirectParameter p;
    p.Init(7, -2.0f, 3.0f, 5.0f, "Depth");  // the start value is not clamped
    EXPECT_EQ(p.GetId(), 7);
    EXPECT_STREQ(p.GetName(), "Depth");
    EXPECT_FLOAT_EQ(p.min, -2.0f);
    EXPECT_FLOAT_EQ(p.max, 3.0f);
    EXPECT_FLOAT_EQ(p.GetInternalValue(), 5.0f);
    EXPECT_TRUE(p.changed);
    // A null name becomes an empty string, so callers may hand GetName to string functions without
    // a null check.
    p.Init(1, 0.0f, 1.0f, 0.0f, nullptr);
    EXPECT_STREQ(p.GetName(), "");

    DirectSmoothParameter s;
    // Current and target both start at 0.5 with nothing remaining, so the first block does not
    // glide up from zero; 441 is kept for later sets.
    s.InitSmooth(2, 0.0f, kUnboundedParameter, 0.5f, 441, "Gain");
    EXPECT_FLOAT_EQ(s.GetInternalValue(), 0.5f);
    EXPECT_FLOAT_EQ(s.GetTargetValue(), 0.5f);
    EXPECT_EQ(s.ramp.remaining, 0);
    EXPECT_EQ(s.ramp.length, 441);
    EXPECT_FLOAT_EQ(s.max, kUnboundedParameter);
    EXPECT_TRUE(s.changed);
}

// Six significant digits turn 12345.67 into 12345.7, so a value that goes through its text can
// lose precision.
TEST(DirectParameter, TextsUseGeneralSixDigits) {
    DirectParameter p = MakeDirect(0.0f, -1e6f, 1e6f);
    p.SetInternalValueText("12345.67");
    EXPECT_EQ(p.GetInternalValueText(), "12345.7");
    EXPECT_EQ(p.GetDisplayText(), "12345.7");
    // Unreadable text counts as 0 and is still stored; it does not keep the previous 12345.67.
    p.SetInternalValueText("garbage");
    EXPECT_EQ(p.GetInternalValue(), 0.0f);
    p.value = 3e38f;  // an owner may store beyond int range; the truncation still holds
    EXPECT_EQ(p.GetOldSchoolIntValue(), std::numeric_limits<int>::max());
}

// With a length of 4, going from 0 to 1 moves 0.25 per Advance. Setters change only the target,
// while text input replaces current and target together.
TEST(DirectSmoothParameter, SetsGlideAndTextJumps) {
    DirectSmoothParameter p = MakeDirectSmooth(0.0f, 0.0f, 1.0f, 4);
    p.SetInternalValue(1.0f);
    EXPECT_EQ(p.GetInternalValue(), 0.0f);
    EXPECT_EQ(p.GetTargetValue(), 1.0f);
    EXPECT_TRUE(p.changed);
    p.GetSmoothVar(0)->Advance();
    EXPECT_EQ(p.GetInternalValue(), 0.25f);

    // Heading for the same target again: no restart, no changed flag.
    p.changed = false;
    // One of four steps is done, so 3 remain. Restarting the ramp here would stretch the glide
    // each time the same value is sent again.
    p.SetInternalValue(1.0f);
    EXPECT_EQ(p.ramp.remaining, 3);
    EXPECT_FALSE(p.changed);

    // Its current value while ramping elsewhere: the ramp stops there.
    p.SetOldSchoolValue(0.25f);
    // The value asked for, 0.25, is where the ramp stands, so nothing is left to glide; the change
    // is reported because the target moved from 1 to 0.25.
    EXPECT_EQ(p.ramp.remaining, 0);
    EXPECT_EQ(p.GetTargetValue(), 0.25f);
    EXPECT_TRUE(p.changed);

    p.SetInternalValue(5.0f);  // clamped
    EXPECT_EQ(p.GetTargetValue(), 1.0f);

    p.changed = false;
    // Text goes past the upper bound of 1, and the ramp must end with it, or the next Advance
    // would pull the value away from 3.5.
    p.SetInternalValueText("3.5");  // jumps, not clamped
    EXPECT_EQ(p.GetInternalValue(), 3.5f);
    EXPECT_EQ(p.GetTargetValue(), 3.5f);
    EXPECT_EQ(p.ramp.remaining, 0);
    EXPECT_TRUE(p.changed);
    EXPECT_EQ(p.GetInternalValueText(), "3.5");
    EXPECT_EQ(p.GetOldSchoolIntValue(), 3);
    EXPECT_EQ(p.GetSmoothVarCount(), 1);
}

// The companion does not exist in a usable state until InitAutoModulator has run, so until then
// only the parameter's own ramp is counted.
TEST(ModulatableParameter, CompanionIsSetUpOnRegistration) {
    ModulatableParameter<DirectSmoothParameter> p;
    p.id = 12;
    p.name = "cutoff";
    p.min = 0.0f;
    p.max = 1.0f;
    p.ramp.length = 64;
    EXPECT_EQ(p.GetSmoothVarCount(), 1);
    EXPECT_FALSE(p.IsCompanionReady());

    // Code that holds a plain Parameter pointer finds out by this cast whether it can be
    // modulated; both interfaces must lead back to the same object.
    Parameter* as_param = &p;
    auto* mod = dynamic_cast<ModulatableParameterInterface*>(as_param);
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(mod->GetParameter(), as_param);
    DirectSmoothParameter* companion = mod->InitAutoModulator();

    // The id is the parameter's own plus 2743: 12 gives 2755, and the ids 7 and 5 in the tests
    // below give 2750 and 2748.
    EXPECT_EQ(companion->GetId(), 2755);
    EXPECT_STREQ(companion->GetName(), "cutoff_auto_modulator");
    // The bounds are so wide that modulation amounts are hardly limited, yet max minus min,
    // 3.4e38, still fits in a float.
    EXPECT_EQ(companion->min, -1.7e38f);
    EXPECT_EQ(companion->max, 1.7e38f);
    EXPECT_EQ(companion->ramp.length, 64);
    EXPECT_EQ(companion->ramp.current, 0.0f);
    EXPECT_TRUE(companion->changed);

    // The parameter's ramp keeps index 0 and the companion's follows at 1, so code that loops over
    // the count advances both.
    EXPECT_EQ(as_param->GetSmoothVarCount(), 2);
    EXPECT_EQ(mod->GetSmoothVarCount(), 2);
    EXPECT_EQ(as_param->GetSmoothVar(0), &p.ramp);
    EXPECT_EQ(as_param->GetSmoothVar(1), &companion->ramp);
    EXPECT_EQ(mod->GetSmoothVar(1), &companion->ramp);

    // Modulators set the companion like any parameter; it glides with P's ramp.
    companion->SetInternalValue(0.5f);
    EXPECT_EQ(companion->ramp.remaining, 64);

    // Voice copies are plain P objects.
    std::unique_ptr<Parameter> copy(as_param->CloneWithId(40, "cutoff"));
    // The clone belongs to the caller. It lacks the modulation interface and has one ramp, so a
    // voice does not carry a second companion.
    EXPECT_EQ(dynamic_cast<ModulatableParameterInterface*>(copy.get()), nullptr);
    EXPECT_EQ(copy->GetSmoothVarCount(), 1);
}

// Without a ramp of its own the parameter keeps reporting a count of 0, even after registration,
// although index 0 then gives the companion's ramp. A caller must not infer from the count that
// the companion is absent.
TEST(ModulatableParameter, UnsmoothedParameterReportsNoRamps) {
    ModulatableParameter<DirectParameter> direct;
    direct.id = 1;
    direct.name = "pan";
    EXPECT_EQ(direct.GetSmoothVarCount(), 0);
    DirectSmoothParameter* companion = direct.InitAutoModulator();
    EXPECT_EQ(direct.GetSmoothVarCount(), 0);
    EXPECT_EQ(direct.GetSmoothVar(0), &companion->ramp);
    // There is no ramp length to take over, so the companion's is 0 and a set takes effect at
    // once.
    EXPECT_EQ(companion->ramp.length, 0);
    companion->SetInternalValue(0.3f);  // jumps
    EXPECT_EQ(companion->GetInternalValue(), 0.3f);

    ModulatableParameter<LinearIntParameter> steps;
    steps.Init(7, 0.0f, 10.0f, 2.0f, "steps", 0);
    EXPECT_EQ(steps.InitAutoModulator()->GetId(), 2750);
    EXPECT_EQ(steps.GetSmoothVarCount(), 0);
    EXPECT_EQ(steps.GetInternalValue(), 2.0f);
}

// The length of 441 given to InitSmooth reaches the companion, so both glide equally long. The
// clone keeps the smooth exponential type but, like the other copies, not the wrapper.
TEST(ModulatableParameter, SmoothParameterTakesItsRampLength) {
    ModulatableParameter<SmoothParameter_T<ExponentialDriver>> p;
    p.InitSmooth(5, 20.0f, 20000.0f, 1000.0f, 441, "cutoff", 3);
    DirectSmoothParameter* companion = p.InitAutoModulator();
    EXPECT_EQ(companion->GetId(), 2748);
    EXPECT_EQ(companion->ramp.length, 441);
    EXPECT_EQ(p.GetSmoothVarCount(), 2);
    EXPECT_EQ(p.GetDisplayText(), "1000.0 Hz");
    std::unique_ptr<Parameter> copy(p.Clone());
    EXPECT_NE(dynamic_cast<SmoothParameter_T<ExponentialDriver>*>(copy.get()), nullptr);
    EXPECT_EQ(copy->GetSmoothVarCount(), 1);
}

}  // namespace
