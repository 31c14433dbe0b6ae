/*
 * Exercises the parameter types behind the common Parameter interface: a list choice, a text, a
 * two-gain mix, a matrix amount and an array. A value can arrive as an internal float, as an
 * old-school number or as text, and the tests check how it is limited on the way in and how it
 * reads back in the other forms. The text and array types ignore the numeric setters. Clones come
 * back as Parameter pointers that the caller owns, and must keep the type's own data.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "parameters/array_parameter.h"
#include "parameters/balance_cubic.h"
#include "parameters/enum_parameter.h"
#include "parameters/matrix_parameter.h"
#include "parameters/mix_parameter.h"
#include "parameters/string_parameter.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(EnumParameter, InitSelectsAndLimitsTheIndex) {
    EnumParameter on_off;
    // The names are variadic and end at nullptr. Index 5 is past the two names, so it is limited
    // to 1, the last.
    on_off.Init(65535, 5, "on_off", "Off", "On", nullptr);
    EXPECT_EQ(on_off.GetInternalValue(), 1.0f);
    EXPECT_EQ(on_off.GetDisplayText(), "On");
    EXPECT_EQ(on_off.GetOldSchoolIntValue(), 1);
    EXPECT_EQ(on_off.GetDisplayKind(), 0);

    EnumParameter negative;
    // A starting index of -1 selects the last name, not the first.
    negative.Init(1, -1, "lin_exp", "Lin", "Exp", nullptr);
    EXPECT_EQ(negative.GetDisplayText(), "Exp");

    EnumParameter empty;
    // With no names before the nullptr the list still gets one entry, so there is a name to show;
    // a null parameter name reads as an empty string.
    empty.Init(2, 0, nullptr, nullptr);
    ASSERT_EQ(empty.ValueNames().size(), 1u);
    EXPECT_EQ(empty.GetDisplayText(), "Default");
    EXPECT_STREQ(empty.GetName(), "");

    EnumParameter from_vector;
    from_vector.InitFromVector(3, 2, "type", {"Low Shelf", "Peak", "High Shelf", "Lowpass"});
    EXPECT_EQ(from_vector.GetDisplayText(), "High Shelf");
    from_vector.InitFromVector(3, 0, "type", {"A", "B"});  // replaces, does not append
    EXPECT_EQ(from_vector.ValueNames().size(), 2u);
}

TEST(EnumParameter, SetsAreLimitedToTheList) {
    EnumParameter p;
    p.Init(1, 0, "mode", "A", "B", "C", nullptr);
    p.SetOldSchoolIntValue(7);
    EXPECT_EQ(p.GetInternalValue(), 2.0f);
    EXPECT_EQ(p.GetDisplayText(), "C");
    // Unlike the -1 passed to Init, a negative internal value goes to the first entry.
    p.SetInternalValue(-1.0f);
    EXPECT_EQ(p.GetInternalValue(), 0.0f);
    p.SetInternalValueText("1");
    EXPECT_EQ(p.GetDisplayText(), "B");
    EXPECT_EQ(p.GetInternalValueText(), "1");

    std::unique_ptr<Parameter> copy(p.CloneWithId(9, "voice_mode"));
    auto* e = dynamic_cast<EnumParameter*>(copy.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ValueNames(), p.ValueNames());
    EXPECT_EQ(copy->GetDisplayText(), "B");
}

TEST(EnumParameter, IndexBeyondTheListShowsTheLastName) {
    EnumParameter p;
    p.Init(1, 0, "lin_exp", "Lin", "Exp", nullptr);
    // Only the old-school path is unclamped from below; the display still holds.
    p.SetOldSchoolIntValue(-5);
    EXPECT_EQ(p.GetDisplayText(), "Exp");
}

TEST(StringParameter, HexTextForm) {
    StringParameter p;
    p.Init(10, 32, "120 BPM, 4/4", nullptr);
    EXPECT_TRUE(p.IsStringParameter());
    EXPECT_EQ(p.GetDisplayText(), "120 BPM, 4/4");

    const char bytes[] = {'\x01', '\xAB'};
    p.SetStringValue(bytes, 2);
    EXPECT_EQ(p.GetInternalValueText(), "01AB");

    // Text is read two characters per byte, and a last unpaired one is dropped: "ABC" gives only
    // AB and "A" gives nothing. Pairs with non-hex characters still yield a byte, here 0, so "0G"
    // is one zero byte and the four characters of the last case are two.
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"01ab", std::string("\x01\xAB", 2)},
        {"0G", std::string(1, '\0')},
        {"ABC", std::string("\xAB", 1)},
        {"A", std::string()},
        {"", std::string()},
        {"00ff00", std::string("\x00\xFF\x00", 3)},
        {"zz\x80\xff", std::string(2, '\0')},
    };
    for (const Case& c : cases) {
        p.SetInternalValueText(c.text);
        ASSERT_NE(p.GetStringValue(), nullptr);
        EXPECT_EQ(*p.GetStringValue(), c.bytes) << '"' << c.text << '"';
    }

    // Zeros survive the round trip.
    p.SetStringValue(std::string("a\0b", 3));
    const std::string hex = p.GetInternalValueText();
    EXPECT_EQ(hex, "610062");
    p.SetStringValue("x");
    p.SetInternalValueText(hex);
    EXPECT_EQ(*p.GetStringValue(), std::string("a\0b", 3));
}

TEST(StringParameter, ValueOperationsAreInertAndClonesKeepCapacity) {
    StringParameter p;
    p.Init(7, 256, "10 Hz", "tempo");
    p.SetInternalValue(3.0f);
    p.SetOldSchoolValue(3.0f);
    p.SetOldSchoolIntValue(3);
    EXPECT_EQ(p.GetInternalValue(), 0.0f);
    EXPECT_EQ(p.GetOldSchoolValue(), 0.0f);
    EXPECT_EQ(p.GetTargetValue(), 0.0f);
    EXPECT_EQ(*p.GetStringValue(), "10 Hz");
    p.SetStringValue(static_cast<const char*>(nullptr));
    EXPECT_EQ(*p.GetStringValue(), "");
    p.SetStringValue(nullptr, 5);
    EXPECT_EQ(*p.GetStringValue(), "");

    p.SetStringValue("5 Hz");
    std::unique_ptr<Parameter> copy(p.CloneWithId(8, "voice"));
    EXPECT_EQ(*copy->GetStringValue(), "5 Hz");
    // The text needs 4 characters, so a capacity of 256 shows that the size given to Init went
    // along with the clone.
    EXPECT_GE(copy->GetStringValue()->capacity(), 256u);
    EXPECT_STREQ(copy->GetName(), "voice");
}

TEST(ConstantPowerMixParameter, GainCurveTable) {
    // The two gains mirror each other: the first at 0.25 equals the second at 0.75, and both are
    // 0.852521 in the middle.
    struct Row {
        float mix, first, second;
    } rows[] = {{0.0f, 0.974309f, 0.0f},
                {0.25f, 0.989533f, 0.532825f},
                {0.5f, 0.852521f, 0.852521f},
                {0.75f, 0.532825f, 0.989533f},
                {1.0f, 0.0f, 0.974309f}};
    for (const Row& r : rows) {
        ConstantPowerMixParameter p;
        p.Init(1, r.mix, 1.0f, 44, "mix");
        EXPECT_NEAR(p.GetSmoothVar(0)->current, r.first, 1e-6) << r.mix;
        EXPECT_NEAR(p.GetSmoothVar(1)->current, r.second, 1e-6) << r.mix;
        EXPECT_EQ(p.GetSmoothVar(0)->remaining, 0);
    }
}

TEST(BalanceCubic, KnownPoints) {
    struct Row {
        float d, p;
    } rows[] = {{0.0f, 0.0f}, {0.125f, 0.8525207f}, {0.25f, 0.974309f}, {0.5f, 0.0f}};
    for (const Row& r : rows) EXPECT_NEAR(BalanceCubic(r.d), r.p, 2e-6f) << r.d;
}

TEST(ConstantPowerMixParameter, SetsGlideWithinTheScale) {
    ConstantPowerMixParameter p;
    p.Init(1, 0.0f, 0.5f, 10, "wet");
    ASSERT_EQ(p.GetSmoothVarCount(), 2);

    // Old-school 127 means the top of this parameter's scale, here 0.5, not a full mix. The gains
    // follow the mix itself, so the second heads for the 0.852521 of the table's middle row.
    p.SetOldSchoolValue(127.0f);
    EXPECT_EQ(p.GetInternalValue(), 0.5f);
    EXPECT_EQ(p.SecondGain().remaining, 10);
    EXPECT_NEAR(p.SecondGain().target, 0.852521f, 1e-6);

    p.SetInternalValue(0.8f);  // limited by the scale
    EXPECT_EQ(p.GetInternalValue(), 0.5f);
    EXPECT_EQ(p.GetOldSchoolValue(), 127.0f);

    ConstantPowerMixParameter full;
    full.Init(2, 1.0f, 1.0f, 10, "mix");
    // 64 stands for exactly one half although 64 / 127 is about 0.504, and the way back from 0.5
    // gives 64 again.
    full.SetOldSchoolIntValue(64);
    EXPECT_EQ(full.GetInternalValue(), 0.5f);
    full.SetInternalValue(0.5f);
    EXPECT_EQ(full.GetOldSchoolIntValue(), 64);
    EXPECT_EQ(full.GetDisplayText(), "50%");

    struct Case {
        float in;
        float mix;
    } cases[] = {{-1.0f, 0.0f}, {kNaN, 0.0f}, {3.0f, 1.0f}};
    for (const Case& c : cases) {
        full.SetInternalValue(c.in);
        EXPECT_EQ(full.GetInternalValue(), c.mix) << c.in;
    }
    full.SetOldSchoolValue(kNaN);
    EXPECT_EQ(full.GetInternalValue(), 1.0f);
    full.SetOldSchoolValue(1000.0f);  // stored unlimited, mix limited
    EXPECT_EQ(full.GetOldSchoolValue(), 1000.0f);
    EXPECT_EQ(full.GetInternalValue(), 1.0f);

    full.SetInternalValueText("0.25");  // a restored mix does not glide
    EXPECT_EQ(full.FirstGain().remaining, 0);
    EXPECT_EQ(full.SecondGain().remaining, 0);
    EXPECT_NEAR(full.FirstGain().current, 0.989533f, 1e-6);
    EXPECT_EQ(full.GetInternalValueText(), "0.25");
}

TEST(ModulationMatrixParameter, AmountAndOldSchoolScale) {
    // The template argument is the largest amount: old-school 0 to 127 spans -10 to 10, so amount
    // 0 sits at 63.5.
    ModulationMatrixParameter<10> p;
    p.id = 3;
    p.name = "amount";
    EXPECT_EQ(p.GetDisplayKind(), 22);

    p.SetInternalValue(0.0f);
    EXPECT_EQ(p.GetOldSchoolValue(), 63.5f);
    p.SetOldSchoolValue(127.0f);
    EXPECT_FLOAT_EQ(p.GetInternalValue(), 10.0f);
    p.SetInternalValue(25.0f);
    EXPECT_EQ(p.GetInternalValue(), 10.0f);
    EXPECT_FLOAT_EQ(p.GetOldSchoolValue(), 127.0f);
    // -40 is limited to 0 on the old-school scale, which is an amount of -10; the NaN below leaves
    // that amount in place.
    p.SetOldSchoolIntValue(-40);
    EXPECT_EQ(p.GetOldSchoolValue(), 0.0f);
    EXPECT_FLOAT_EQ(p.GetInternalValue(), -10.0f);
    p.SetInternalValue(kNaN);
    EXPECT_FLOAT_EQ(p.GetInternalValue(), -10.0f);
    p.SetInternalValue(-2.5f);
    EXPECT_EQ(p.GetDisplayText(), "-2.5");
    EXPECT_EQ(p.GetInternalValueText(), "-2.5");
}

TEST(ArrayParameter, InertButCopiedWithVoices) {
    ArrayParameter<float> table;
    table.id = 20;
    table.name = "note_table";
    table.elements = {0.5f, 1.5f};
    table.SetInternalValue(3.0f);
    table.SetInternalValueText("1 2 3");
    EXPECT_EQ(table.GetInternalValue(), 0.0f);
    EXPECT_EQ(table.GetInternalValueText(), "");
    EXPECT_EQ(table.GetDisplayText(), "");
    EXPECT_EQ(table.elements.size(), 2u);

    std::unique_ptr<Parameter> copy(table.CloneWithId(21, "voice_table"));
    auto* t = dynamic_cast<ArrayParameter<float>*>(copy.get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->elements, table.elements);
    // The clone has a buffer of its own, so changing one table leaves the other as it was.
    EXPECT_NE(t->elements.data(), table.elements.data());
}

}  // namespace
