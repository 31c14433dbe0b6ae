/*
 * Checks how parameters are described, converted between plain and normalised values, shown as
 * text and reported to the host. A description set with SetParameterInfo yields a ParameterInfo
 * whose ToPlain, ToNormalised and Canonical do the conversions, while the storage keeps the
 * normalised values. Each test runs against a fake host that records its calls through g_host,
 * which the fixture sets before any plugin is built.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "platform/vst2/audio_effect.h"
#include "product_common/multi_parameter_storage.h"

namespace {

struct HostRecord {
    std::string vendor = "Some Host";
    int automates = 0, begins = 0, ends = 0, lastIndex = -1;
    float lastValue = -1.0f;
};
HostRecord* g_host = nullptr;

// Answers the vendor query from the current record, so a test can change the vendor between
// constructing two storages. Automation calls also keep the index and value they carried.
vst2::VstIntPtr Host(vst2::AEffect*, vst2::VstInt32 op, vst2::VstInt32 index, vst2::VstIntPtr, void* ptr, float opt) {
    switch (op) {
        case vst2::audioMasterGetVendorString: std::strcpy(static_cast<char*>(ptr), g_host->vendor.c_str()); return 1;
        case vst2::audioMasterAutomate: ++g_host->automates; g_host->lastIndex = index; g_host->lastValue = opt; return 1;
        case vst2::audioMasterBeginEdit: ++g_host->begins; return 1;
        case vst2::audioMasterEndEdit: ++g_host->ends; return 1;
        default: return 0;
    }
}

class Plugin : public vst2::AudioEffectX {
public:
    Plugin() : AudioEffectX(&Host, 1, 0) {}
    void processReplacing(float**, float**, vst2::VstInt32) override {}
};

class Storage : public ::testing::Test {
protected:
    void SetUp() override { g_host = &host; }
    HostRecord host;
};

}  // namespace

TEST_F(Storage, PlainAndNormalisedMappings) {
    Plugin plugin;
    MultiParameterStorageVST s(&plugin);
    s.Resize(4);
    // The arguments after the name are minimum, maximum, the plain value at normalised 0.5, the
    // stepped, automatable and reversed flags, the formatter, the display factor and the choice
    // texts.
    s.SetParameterInfo(0, "lin", 0, 100, 50, false, true, false, nullptr, 1, {});
    s.SetParameterInfo(1, "curve", 0, 100, 10, false, true, false, nullptr, 1, {});
    s.SetParameterInfo(2, "rev", 0, 1, 0.5f, false, true, true, nullptr, 1, {});
    s.SetParameterInfo(3, "idx", 0, 3, 1.5f, true, true, false, nullptr, 1, {});
    EXPECT_FLOAT_EQ(s.Info(0)->ToPlain(0.25f), 25.0f);
    EXPECT_EQ(s.Info(1)->curved, 1.0f);
    // The middle of 10 is off the centre of 0 to 100, so the mapping bends: halfway gives 10 and
    // the upper half covers the rest up to 100.
    EXPECT_NEAR(s.Info(1)->ToPlain(0.5f), 10.0f, 1e-4);
    EXPECT_NEAR(s.Info(1)->ToPlain(1.0f), 100.0f, 1e-3);
    for (float n : {0.0f, 0.1f, 0.37f, 0.5f, 0.9f, 1.0f}) EXPECT_NEAR(s.Info(1)->ToNormalised(s.Info(1)->ToPlain(n)), n, 1e-5);
    // Reversed over 0 to 1, so 0.2 becomes 1 - 0.2 = 0.8, and the way back gives 0.2 again.
    EXPECT_FLOAT_EQ(s.Info(2)->ToPlain(0.2f), 0.8f);
    EXPECT_FLOAT_EQ(s.Info(2)->ToNormalised(0.8f), 0.2f);
    // Four steps share the range, a quarter each: 0.24 is still step 0 and 0.25 starts step 1. The
    // top end 1.0 would be a fifth step and is held at 3.
    const float quarters[][2] = {{0.0f, 0}, {0.24f, 0}, {0.25f, 1}, {0.5f, 2}, {0.99f, 3}, {1.0f, 3}};
    for (auto& q : quarters) EXPECT_EQ(s.Info(3)->ToPlain(q[0]), q[1]) << q[0];
}

// What a host reads back is what the instrument plays, and a state that keeps
// the plain value as a float gives back exactly that normalised value: the
// canonical value is a fixed point of normalised -> plain float -> normalised.
TEST_F(Storage, CanonicalValuesSurviveThePlainRoundTripExactly) {
    Plugin plugin;
    MultiParameterStorageVST s(&plugin);
    struct Description {
        const char* name;
        float min, max, mid;
        bool indexed, reversed;
    } descriptions[] = {
        {"linear", 0, 1, 0.5f, false, false},       {"decibels", -60, 6, -12, false, false},
        {"hertz", 20, 20000, 1000, false, false},   {"tuning", 430, 450, 440, false, false},
        {"reversed", -1, 1, 0.2f, false, true},     {"two steps", 0, 1, 0.5f, true, false},
        {"voices", 2, 64, 33, true, false},         {"semitones", 0, 24, 12, true, false},
        {"reversed steps", 0, 4, 2, true, true},    {"empty range", 5, 5, 5, false, false},
    };
    s.Resize(std::size(descriptions));
    for (size_t i = 0; i < std::size(descriptions); ++i) {
        const Description& d = descriptions[i];
        s.SetParameterInfo(i, d.name, d.min, d.max, d.mid, d.indexed, true, d.reversed, nullptr, 1, {});
    }
    // A fixed seed repeats the same inputs on each run, so a failure can be reproduced.
    std::mt19937 random(26);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (size_t i = 0; i < std::size(descriptions); ++i) {
        const ParameterInfo& info = *s.Info(i);
        for (int k = 0; k < 20000; ++k) {
            // The first four inputs are the edges: both ends, a tiny positive value and the
            // largest float below 1. The rest are random.
            const float raw = k < 4 ? std::array<float, 4>{0.0f, 1.0f, 1e-30f, 0.99999994f}[k] : unit(random);
            const float c = info.Canonical(raw);
            const float plain = info.ToPlain(c);
            // Compared exactly, not within a tolerance: a value that shifted by one bit per save
            // and load would drift away from what the host was told.
            ASSERT_EQ(info.ToNormalised(plain), c) << descriptions[i].name << " raw " << raw;
            ASSERT_EQ(info.Canonical(c), c) << descriptions[i].name << " raw " << raw;
            // The raw and the canonical value must sound alike, so replacing one by the other
            // changes nothing audible.
            ASSERT_EQ(info.ToPlain(raw), plain) << descriptions[i].name << " raw " << raw;
            if (descriptions[i].indexed) {
                ASSERT_EQ(plain, std::floor(plain)) << descriptions[i].name;
            }
            // A continuous parameter may move only by rounding. Stepped ones jump to their step,
            // and an empty range has no width in which the raw position could survive, so both are
            // left out.
            if (!descriptions[i].indexed && descriptions[i].min != descriptions[i].max) {
                ASSERT_NEAR(c, raw, 1e-5f) << descriptions[i].name;
            }
        }
    }
    // A stepped parameter reads back its step (the two-step switch at 0.37 is
    // the first step); values a host should never send stay in 0..1.
    const ParameterInfo& model = *s.Info(5);
    // The two-step switch changes at 0.5. Values below 0 and above 1 are held at the ends, and NaN
    // becomes 0 instead of spreading.
    const float cases[][2] = {{0.37f, 0.0f}, {0.5f, 1.0f}, {0.9f, 1.0f}, {-0.5f, 0.0f}, {1.5f, 1.0f}, {NAN, 0.0f}};
    for (auto& c : cases) EXPECT_EQ(model.Canonical(c[0]), c[1]) << c[0];
    // The range 2 to 64 has 63 steps. 0.5 * 63 = 31.5 falls in step 31, which is voice 2 + 31 =
    // 33, and it lies at 31 of the 62 gaps between steps.
    EXPECT_EQ(s.Info(6)->Canonical(0.5f), 31.0f / 62.0f);  // voice 33 of 2..64
}

// A middle that coincides with an end, or a range without width, can lead a curve or a division to
// infinity or NaN, which must not reach the host or the sound.
TEST_F(Storage, DegenerateDescriptionsStayFinite) {
    Plugin plugin;
    MultiParameterStorageVST s(&plugin);
    s.Resize(3);
    s.SetParameterInfo(0, "mid at min", 0, 10, 0, false, true, false, nullptr, 1, {});
    s.SetParameterInfo(1, "mid at max", 0, 10, 10, false, true, false, nullptr, 1, {});
    s.SetParameterInfo(2, "empty range", 5, 5, 5, false, true, false, nullptr, 1, {});
    for (size_t i = 0; i < 3; ++i)
        for (float n : {0.0f, 0.5f, 1.0f}) {
            EXPECT_TRUE(std::isfinite(s.Info(i)->ToPlain(n))) << i;
            EXPECT_TRUE(std::isfinite(s.Info(i)->ToNormalised(s.Info(i)->ToPlain(n)))) << i;
        }
}

TEST_F(Storage, FormatValueChoicesFormatterAndBounds) {
    Plugin plugin;
    MultiParameterStorageVST s(&plugin);
    s.Resize(3);
    s.SetParameterInfo(0, "abc", 1, 3, 2, true, true, false, nullptr, 1, {"A", "B", "C"});
    // Two texts for three values: 2 lies halfway from 1 to 3, and halfway into a list of two picks
    // the second text.
    s.SetParameterInfo(1, "two", 1, 3, 2, true, true, false, nullptr, 1, {"first", "second choice text"});
    s.SetParameterInfo(2, "plain", 0, 1, 0.5f, false, true, false, nullptr, 100, {});
    // Leaves room for seven characters and the terminator.
    char buf[8];
    s.FormatValue(0, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "B");
    s.FormatValue(1, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "second ");  // proportional rule, cut to 7 characters
    s.FormatValue(2, 0.5f, buf, sizeof buf);
    EXPECT_STREQ(buf, "50.00");  // factor applied before the default formatter
    // An unknown index still writes a string, so the caller does not show stale buffer content.
    s.FormatValue(9, 0.5f, buf, sizeof buf);
    EXPECT_STREQ(buf, "N/A");
}

TEST_F(Storage, RepeatedDescriptionChangesNothing) {
    Plugin plugin;
    MultiParameterStorageVST s(&plugin);
    s.Resize(1);
    s.SetParameterInfo(0, "p", 0, 1, 0.5f, false, true, false, nullptr, 1, {});
    EXPECT_EQ(s.Info(0)->changeCount, 1u);
    // Name, range, middle and flags are the same, so the call counts as a repeat. The differing
    // formatter, factor and choices are not taken over, as the empty list below shows.
    s.SetParameterInfo(0, "p", 0, 1, 0.5f, false, true, false, "no such formatter at all", 3, {"x"});
    EXPECT_EQ(s.Info(0)->changeCount, 1u);
    EXPECT_TRUE(s.Info(0)->choices.empty());
    s.SetParameterInfo(0, "p2", 0, 1, 0.5f, false, true, false, nullptr, 1, {});
    EXPECT_EQ(s.Info(0)->changeCount, 2u);
    s.SetParameterInfo(5, "out of range", 0, 1, 0.5f, false, true, false, nullptr, 1, {});  // ignored
}

TEST_F(Storage, ValuesAndHostReports) {
    Plugin plugin;
    MultiParameterStorageVST s(&plugin);
    EXPECT_EQ(s.MaxNameLength, 64u);
    s.Resize(2);
    s.SetValue(1, 0.75f);
    EXPECT_FLOAT_EQ(s.GetValue(1), 0.75f);
    s.SetValue(2, 0.5f);  // ignored
    EXPECT_EQ(s.GetValue(2), 0.0f);
    s.Resize(3);
    // Growing from two to three parameters must not reset the values already set.
    EXPECT_FLOAT_EQ(s.GetValue(1), 0.75f);  // kept over a resize
    // Unlike SetValue, this one also tells the host, with the index and the normalised value.
    s.SetValueAutomated(0, 0.3f);
    EXPECT_EQ(host.automates, 1);
    EXPECT_EQ(host.lastIndex, 0);
    EXPECT_FLOAT_EQ(host.lastValue, 0.3f);
    s.BeginEdit(0);
    s.EndEdit(0);
    EXPECT_EQ(host.begins, 1);
    EXPECT_EQ(host.ends, 1);

    host.vendor = "MAGIX";
    // The name limit is taken when a storage is constructed, so a new vendor needs a new storage
    // to show its effect.
    MultiParameterStorageVST magix(&plugin);
    EXPECT_EQ(magix.MaxNameLength, 8u);
    // The vendor has to match as a whole; a longer name that merely starts the same way keeps the
    // usual limit.
    host.vendor = "MAGIX Software";
    MultiParameterStorageVST other(&plugin);
    EXPECT_EQ(other.MaxNameLength, 64u);
}
