/*
 * Checks the parameter template that pairs a driver, which sets the curve between the 0..127
 * old-school scale and the internal range, with a value kind, which decides rounding, clamping or
 * ramping. Values enter from either side, and the tests check that the other side follows. The
 * old-school setters can also raise the changed flag, which the internal setters leave alone.
 * Smoothed parameters hold a ramp that their owner advances, so the current value lags behind the
 * target. The last test feeds non-numbers and huge values through the common base class.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"

namespace {

using LinearFloat = Parameter_T<LinearDriver, ParameterFloatValue>;
using LinearInt = Parameter_T<LinearDriver, ParameterIntValue>;
using LinearSmooth = Parameter_T<LinearDriver, ParameterSmoothValue>;
using SquareFloat = Parameter_T<SquareDriver, ParameterFloatValue>;
using CubeFloat = Parameter_T<CubeDriver, ParameterFloatValue>;
using QuadFloat = Parameter_T<QuadDriver, ParameterFloatValue>;
using ExpFloat = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using ExpZero = Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;

// NaN compares unequal to everything, itself included, so tests check for it with std::isnan or by
// comparing the value before and after.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

template <class P>
float InternalAtOldSchool(float min, float max, int os) {
    // A new parameter for each call keeps an earlier value from affecting the result. It starts at
    // the minimum.
    P p;
    p.Init(1, min, max, min, "p", 1);
    p.SetOldSchoolIntValue(os);
    return p.GetInternalValue();
}

// One old-school step with the internal value each driver gives: the four power curves over 0..1,
// the exponential one over 20..20000.
struct WorkedRow {
    int os;
    float linear, square, cube, quad, exponential;
};

// A step is divided by 127 and then shaped: 32 / 127 = 0.251969, whose square is 0.063488. Step 64
// is special for the power curves, which take 0.5 instead of 64 / 127 = 0.503937. The exponential
// driver has no such centre: 20 * 1000^(64 / 127) is about 649.9, not 632.5.
TEST(ParameterT, DriversReproduceTheWorkedTable) {
    const WorkedRow rows[] = {
        {0, 0.0f, 0.0f, 0.0f, 0.0f, 20.0f},
        {32, 0.251969f, 0.063488f, 0.015997f, 0.004031f, 114.008f},
        {63, 0.496063f, 0.246078f, 0.122070f, 0.060555f, 615.487f},
        {64, 0.5f, 0.25f, 0.125f, 0.0625f, 649.892f},
        {65, 0.511811f, 0.261951f, 0.134069f, 0.068618f, 686.219f},
        {127, 1.0f, 1.0f, 1.0f, 1.0f, 20000.0f},
    };
    for (const WorkedRow& r : rows) {
        SCOPED_TRACE(r.os);
        EXPECT_NEAR(InternalAtOldSchool<LinearFloat>(0, 1, r.os), r.linear, 1e-6);
        EXPECT_NEAR(InternalAtOldSchool<SquareFloat>(0, 1, r.os), r.square, 1e-6);
        EXPECT_NEAR(InternalAtOldSchool<CubeFloat>(0, 1, r.os), r.cube, 1e-6);
        EXPECT_NEAR(InternalAtOldSchool<QuadFloat>(0, 1, r.os), r.quad, 1e-6);
        // The tolerance scales with the value because the results span 20 to 20000, where one
        // fixed limit would be too strict at the top or too loose at the bottom.
        EXPECT_NEAR(InternalAtOldSchool<ExpFloat>(20, 20000, r.os), r.exponential, r.exponential * 2e-5);
    }
    // The centre is exact, not merely close.
    EXPECT_EQ(InternalAtOldSchool<LinearFloat>(0, 1, 64), 0.5f);
    EXPECT_EQ(InternalAtOldSchool<SquareFloat>(0, 1, 64), 0.25f);
    EXPECT_EQ(InternalAtOldSchool<CubeFloat>(0, 1, 64), 0.125f);
    EXPECT_EQ(InternalAtOldSchool<QuadFloat>(0, 1, 64), 0.0625f);
}

// Setting an old-school value and feeding the resulting internal value back
// must land on the same old-school step.
template <class P>
void ExpectRoundTrip(float min, float max, bool skip64) {
    for (int os = 0; os <= 127; ++os) {
        // For the integer kind over 0..127 the centre is 63.5, which truncates to 63. Steps 63 and
        // 64 then share one internal value, and 64 cannot be recovered from it.
        if (skip64 && os == 64) continue;
        P p;
        p.Init(1, min, max, min, "p", 1);
        p.SetOldSchoolIntValue(os);
        // A second parameter is needed because the first one remembers the step it was given; this
        // one has to derive it from the internal value alone.
        P q;
        q.Init(1, min, max, min, "q", 1);
        q.SetInternalValue(p.GetInternalValue());
        EXPECT_EQ(q.GetOldSchoolIntValue(), os) << "internal " << p.GetInternalValue();
    }
}

TEST(ParameterT, EveryOldSchoolStepMapsBackToItself) {
    { SCOPED_TRACE("linear"); ExpectRoundTrip<LinearFloat>(-3.0f, 17.0f, false); }
    { SCOPED_TRACE("square"); ExpectRoundTrip<SquareFloat>(0.0f, 5.0f, false); }
    { SCOPED_TRACE("exponential"); ExpectRoundTrip<ExpFloat>(20.0f, 20000.0f, false); }
    { SCOPED_TRACE("cube"); ExpectRoundTrip<CubeFloat>(0.0f, 1.0f, false); }
    { SCOPED_TRACE("quad"); ExpectRoundTrip<QuadFloat>(0.0f, 1.0f, false); }
    { SCOPED_TRACE("int"); ExpectRoundTrip<LinearInt>(0.0f, 127.0f, true); }
}

TEST(ParameterT, FloatCentreRuleDiffersBetweenDrivers) {
    // Takes the parameter by value, so each call works on its own new object.
    auto at = [](auto p, float x) {
        p.Init(1, 0.0f, 1.0f, 0.0f, nullptr, 1);
        p.SetOldSchoolValue(x);
        return p.GetInternalValue();
    };
    EXPECT_EQ(at(SquareFloat{}, 64.5f), 0.25f);
    EXPECT_EQ(at(CubeFloat{}, 64.5f), 0.125f);
    EXPECT_EQ(at(QuadFloat{}, 64.5f), 0.0625f);
    EXPECT_NEAR(at(LinearFloat{}, 64.5f), 64.5f / 127.0f, 1e-6);
    EXPECT_EQ(at(LinearFloat{}, 64.00005f), 0.5f);
}

TEST(ParameterT, IntKindStepsAndLimits) {
    LinearInt p;
    p.Init(65535, 0.0f, 127.0f, 10.0f, "on_off", 0);
    EXPECT_EQ(p.GetOldSchoolIntValue(), 10);

    p.SetOldSchoolIntValue(63);
    EXPECT_EQ(p.GetInternalValue(), 63.0f);
    p.SetOldSchoolIntValue(64);  // the centre is 63.5 steps: truncates to 63
    EXPECT_EQ(p.GetInternalValue(), 63.0f);
    // The old-school value is stored as given, so it still reads 64 although the internal value
    // was cut to 63.
    EXPECT_EQ(p.GetOldSchoolIntValue(), 64);

    p.SetInternalValue(64.0f);
    EXPECT_EQ(p.GetInternalValue(), 64.0f);
    EXPECT_EQ(p.GetOldSchoolIntValue(), 64);

    // Out-of-range steps are limited on both sides of the mapping, not just in the internal value.
    p.SetOldSchoolIntValue(200);
    EXPECT_EQ(p.GetInternalValue(), 127.0f);
    EXPECT_EQ(p.GetOldSchoolIntValue(), 127);

    p.SetOldSchoolValue(90.6f);  // rounded to 91 first
    EXPECT_EQ(p.GetInternalValue(), 91.0f);
}

TEST(ParameterT, IntKindRoundsInternalValuesHalfAwayAndClamps) {
    struct Case {
        // Exact halves go toward zero here: 2.5 becomes 2 and -2.5 becomes -2, while 2.6 and -2.6
        // go to 3 and -3. Values outside -10..10 end on the nearer limit.
        float in;
        float out;
    } cases[] = {{2.5f, 2.0f}, {2.6f, 3.0f}, {-2.6f, -3.0f}, {-2.5f, -2.0f}, {50.0f, 10.0f}, {-50.0f, -10.0f}};
    for (const Case& c : cases) {
        LinearInt p;
        p.Init(1, -10.0f, 10.0f, 0.0f, "i", 0);
        p.SetInternalValue(c.in);
        EXPECT_EQ(p.GetInternalValue(), c.out) << c.in;
    }
}

TEST(ParameterT, FloatZeroReachesTrueZero) {
    ExpZero p;
    // An exponential curve needs a minimum above 0 and so cannot reach 0 by itself. This value
    // kind turns the bottom step into an exact 0 instead of 0.001.
    p.Init(1, 0.001f, 1.0f, 0.5f, "z", 1);
    p.SetOldSchoolIntValue(0);
    EXPECT_EQ(p.GetInternalValue(), 0.0f);

    // Moves away from zero first, so that the checks below see a real return to it.
    p.SetOldSchoolIntValue(100);
    EXPECT_GT(p.GetInternalValue(), 0.0f);
    // Zero has no logarithm, so the way back to the old-school scale needs its own case to give 0.
    p.SetInternalValue(0.0f);
    EXPECT_EQ(p.GetOldSchoolValue(), 0.0f);
    EXPECT_EQ(p.NormalisedValue(), 0.0f);
}

TEST(ParameterT, ChangedFlagOnlyFromOldSchoolChanges) {
    LinearFloat p;
    p.Init(1, 0.0f, 1.0f, 0.5f, "c", 1);
    EXPECT_FALSE(p.IsChanged());
    p.SetInternalValue(0.25f);
    p.SetInternalValueText("0.75");
    EXPECT_FALSE(p.IsChanged());
    // Writing back what was just read must not count as a change, even as a whole number, although
    // 0.75 sits at 0.75 * 127 = 95.25 on the old-school scale.
    p.SetOldSchoolIntValue(p.GetOldSchoolIntValue());
    p.SetOldSchoolValue(p.GetOldSchoolValue());
    EXPECT_FALSE(p.IsChanged());
    p.SetOldSchoolValue(10.0f);
    EXPECT_TRUE(p.IsChanged());
}

TEST(ParameterT, FloatKindsDoNotClamp) {
    LinearFloat p;
    p.Init(1, 0.0f, 1.0f, 0.0f, "f", 1);
    // Twice the maximum maps to about 254 on the old-school scale, and -127 maps back to -1.
    // Callers that need the range kept have to limit float kinds themselves.
    p.SetInternalValue(2.0f);
    EXPECT_EQ(p.GetInternalValue(), 2.0f);
    EXPECT_GT(p.GetOldSchoolValue(), 127.0f);
    p.SetOldSchoolValue(-127.0f);
    EXPECT_NEAR(p.GetInternalValue(), -1.0f, 1e-6);
}

TEST(ParameterT, SmoothKindRampsAndOwnerSteps) {
    LinearSmooth plain;
    plain.InitSmooth(1, 0.0f, 1.0f, 0.0f, 4, "s", 1);
    plain.SetInternalValue(1.0f);
    EXPECT_EQ(plain.GetInternalValue(), 0.0f);
    EXPECT_EQ(plain.GetTargetValue(), 0.0f);  // no ramp layer: target is current
    EXPECT_EQ(plain.GetSmoothVarCount(), 0);
    EXPECT_EQ(plain.GetSmoothVar(0), nullptr);
    // The old-school value follows the requested value at once, while the internal value waits for
    // the ramp.
    EXPECT_EQ(plain.GetOldSchoolIntValue(), 127);
    // Nothing moves until the owner advances the ramp. Four steps from 0 to 1 make 0.25 for each
    // one.
    plain.Ramp().Advance();
    EXPECT_EQ(plain.GetInternalValue(), 0.25f);

    SmoothParameter_T<LinearDriver> jumpy;
    // A ramp length of 0 makes a set value take effect immediately.
    jumpy.InitSmooth(1, 0.0f, 1.0f, 0.0f, 0, "j", 1);
    jumpy.SetOldSchoolIntValue(64);
    EXPECT_EQ(jumpy.GetInternalValue(), 0.5f);
}

TEST(ParameterT, SmoothParameterExposesRampAndTarget) {
    SmoothParameter_T<ExponentialDriver> p;
    p.InitSmooth(7, 20.0f, 20000.0f, 20.0f, 100, "cutoff", 3);
    p.SetInternalValue(440.0f);
    EXPECT_EQ(p.GetInternalValue(), 20.0f);
    EXPECT_EQ(p.GetTargetValue(), 440.0f);
    EXPECT_EQ(p.GetDisplayText(), "440.0 Hz");  // shows where it is heading
    // The text form also gives the target, so a value stored in mid-ramp is the one being headed
    // for, not 20.
    EXPECT_EQ(p.GetInternalValueText(), "440");
    ASSERT_EQ(p.GetSmoothVarCount(), 1);
    EXPECT_EQ(p.GetSmoothVar(0)->remaining, 100);
    // With a single ramp, index 3 returns the same one as index 0.
    EXPECT_EQ(p.GetSmoothVar(3), p.GetSmoothVar(0));

    // A restored text jumps and brings the old-school value along.
    p.SetInternalValueText("20000");
    EXPECT_EQ(p.GetInternalValue(), 20000.0f);
    EXPECT_EQ(p.GetSmoothVar(0)->remaining, 0);
    EXPECT_EQ(p.GetOldSchoolIntValue(), 127);
    EXPECT_FALSE(p.IsChanged());

    // The clone comes back as a raw pointer that the caller owns, hence the unique_ptr.
    std::unique_ptr<Parameter> copy(p.CloneWithId(9, "voice"));
    ASSERT_NE(dynamic_cast<SmoothParameter_T<ExponentialDriver>*>(copy.get()), nullptr);
    EXPECT_EQ(copy->GetId(), 9);
    EXPECT_STREQ(copy->GetName(), "voice");
    EXPECT_EQ(copy->GetSmoothVarCount(), 1);
    // The copy needs a ramp of its own; with a shared one, advancing either parameter would move
    // both.
    EXPECT_NE(copy->GetSmoothVar(0), p.GetSmoothVar(0));
}

TEST(ParameterT, CloneKeepsFullState) {
    LinearFloat p;
    p.Init(3, 0.0f, 10.0f, 2.0f, "gain", 4);
    p.SetOldSchoolIntValue(100);
    std::unique_ptr<Parameter> c(p.Clone());
    auto* copy = dynamic_cast<LinearFloat*>(c.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetInternalValue(), p.GetInternalValue());
    EXPECT_EQ(copy->GetOldSchoolValue(), 100.0f);
    // The changed flag is copied too, so a clone of a changed parameter starts out as changed.
    EXPECT_TRUE(copy->IsChanged());
    EXPECT_STREQ(copy->GetName(), "gain");
    EXPECT_EQ(copy->GetDisplayKind(), 4);
}

TEST(ParameterT, NullNameBecomesEmpty) {
    LinearInt p;
    p.Init(1, 0.0f, 1.0f, 1.0f, nullptr, 9);
    EXPECT_STREQ(p.GetName(), "");
    EXPECT_EQ(p.GetDisplayText(), "On");
}

// Non-numbers and values far outside every range must leave a defined state.
TEST(ParameterT, BadValuesNeverCorruptOrOverflow) {
    LinearFloat f;
    f.Init(1, 0.0f, 1.0f, 0.5f, "f", 1);
    LinearInt i;
    i.Init(2, -5.0f, 5.0f, 0.0f, "i", 0);
    ExpFloat e;
    e.Init(3, 20.0f, 20000.0f, 440.0f, "e", 3);
    SmoothParameter_T<SquareDriver> s;
    s.InitSmooth(4, 0.0f, 1.0f, 0.5f, 10, "s", 1);
    // Going through base pointers runs the same checks on float, integer, exponential and smoothed
    // parameters.
    Parameter* all[] = {&f, &i, &e, &s};

    for (Parameter* p : all) {
        // Both values are noted because NaN goes in through both setters, and neither side may
        // move.
        const float before = p->GetInternalValue();
        const float before_os = p->GetOldSchoolValue();
        p->SetInternalValue(kNaN);
        p->SetOldSchoolValue(kNaN);
        EXPECT_EQ(p->GetInternalValue(), before) << p->GetName();
        EXPECT_EQ(p->GetOldSchoolValue(), before_os) << p->GetName();
        // Unlike the setters above, the text is not required to leave the value as it was, just
        // not to make it NaN.
        p->SetInternalValueText("nan");
        EXPECT_FALSE(std::isnan(p->GetInternalValue())) << p->GetName();

        // Results are thrown away on purpose: converting a float that does not fit into an int is
        // undefined behaviour, so these calls have to get through without one.
        for (float x : {kInf, -kInf, 1e30f, -1e30f}) {
            p->SetInternalValue(x);
            p->SetOldSchoolValue(x);
            (void)p->GetOldSchoolIntValue();
            (void)p->GetDisplayText();
            (void)p->GetInternalValueText();
        }
        // INT_MIN and INT_MAX would overflow in integer arithmetic done before limiting the step.
        for (int a : {INT_MAX, INT_MIN, -1, 1000}) {
            p->SetOldSchoolIntValue(a);
            (void)p->GetOldSchoolIntValue();
            (void)p->GetDisplayText();
        }
    }
    // The integer kind has an exact answer even here, the nearer limit, whatever state the loop
    // left behind.
    i.SetInternalValue(1e30f);
    EXPECT_EQ(i.GetInternalValue(), 5.0f);
    i.SetInternalValue(-1e30f);
    EXPECT_EQ(i.GetInternalValue(), -5.0f);
}

}  // namespace
