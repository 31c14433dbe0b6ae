/*
 * Checks how construction texts are read, which takes two steps: the format string is judged
 * first, then the text is scanned and its fields counted. An expected failure returns false and
 * writes one exact line to stderr, so those calls run inside gtest's stderr capture. The name
 * buffers hold 64 characters to match the width of 63 in the formats.
 */
#include <gtest/gtest.h>

#include <string>

#include "modular/catalog_construction.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(ConstructionScan, FormatsMustBoundEveryStringAndCarryNoPointer) {
    struct F {
        const char* format;
        bool bounded;
    };
    // An unbounded string, %p, %n or an unfinished conversion is refused, while %*s passes because
    // it stores nothing. In %63[^]x] the first ] belongs to the set and the second closes it.
    const F formats[] = {
        {"%f %d %63s", true},         {"%f %d %f %f %63s", true}, {"%d %d %% %63s", true},  {"%*s %63s", true},
        {"%f %d %s", false},          {"%f %d %[a-z]", false},    {"%f %d %63[^]x]", true}, {"%f %d %p %63s", false},
        {"%f %d %63s%n", false},      {"%f %d %lf %63s", true},   {"%f %d %63s %", false},  {"%63[abc", false},
    };
    for (const F& f : formats) EXPECT_EQ(construction_format_is_bounded(f.format), f.bounded) << f.format;

    float rate = 0;
    int block = 0;
    char name[64] = {};
    CaptureStderr();
    // The text is well formed and organ_1 would fit in name, so the refusal comes from the format
    // alone.
    EXPECT_FALSE(construction_scan("create_organ", "44100 1024 organ_1", 3, "%f %d %s", &rate, &block, name));
    EXPECT_EQ(GetCapturedStderr(), "ERROR create_organ: unsafe construction format \"%f %d %s\"\n");
}

TEST(ConstructionScan, CountsFieldsAndBoundsTheName) {
    float rate = 0, gain = 0;
    int block = 0;
    char name[64] = {};

    // The standard text; the sample-and-hold factory reads it like any other.
    EXPECT_TRUE(construction_scan("create_hold", "44100 1024 hold_1", 3, "%f %d %63s", &rate, &block, name));
    EXPECT_EQ(rate, 44100.f);
    EXPECT_EQ(block, 1024);
    EXPECT_STREQ(name, "hold_1");

    struct Bad {
        const char* text;
        const char* message;
    };
    // In the first text %f takes 44100, %d takes 1024 and the next %f stops at vol, which gives 2
    // of 4.
    const Bad bad[] = {
        {"44100 1024 vol", "ERROR create_volume: malformed construction text \"44100 1024 vol\" (2 of 4 fields)\n"},
        {"", "ERROR create_volume: malformed construction text \"\" (0 of 4 fields)\n"},
        {"rate 1024 0.5 v", "ERROR create_volume: malformed construction text \"rate 1024 0.5 v\" (0 of 4 fields)\n"},
    };
    for (const Bad& b : bad) {
        CaptureStderr();
        EXPECT_FALSE(construction_scan("create_volume", b.text, 4, "%f %d %f %63s", &rate, &block, &gain, name)) << b.text;
        EXPECT_EQ(GetCapturedStderr(), b.message);
    }
    CaptureStderr();
    EXPECT_FALSE(construction_scan("create_volume", nullptr, 3, "%f %d %63s", &rate, &block, name));
    EXPECT_EQ(GetCapturedStderr(), "ERROR create_volume: no construction text\n");

    // A name longer than the buffer is cut at 63 characters, never written past it.
    const std::string long_name(200, 'n');
    char guarded[64 + 8];
    // The 63 letters and the terminator fill indexes 0 to 63, so the mark at index 64 shows
    // whether the scan wrote too far.
    std::fill(std::begin(guarded), std::end(guarded), '#');
    EXPECT_TRUE(construction_scan("create_vca", ("44100 1024 " + long_name).c_str(), 3, "%f %d %63s", &rate, &block, guarded));
    EXPECT_EQ(std::string(guarded), std::string(63, 'n'));
    EXPECT_EQ(guarded[64], '#');
}

}  // namespace
