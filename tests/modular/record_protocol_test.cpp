/*
 * Pins down how the record text protocol treats odd input, mostly through tables of input and
 * expected result. Words that are no number turn into 0 and incomplete pairs are dropped, while
 * construction text is refused as a whole when a word is missing or wrong. The functions are
 * tested on their own, without a record; the only ownership involved is the text in a
 * param_message, which record_message_value releases.
 */
#include "modular/record_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(RecordProtocol, StateValueConversions) {
    // The numeric start of the word counts, so "3abc" gives 3; results that are not finite give 0,
    // including "1e99", which is too large for a float.
    const std::pair<const char*, float> floats[] = {{"1.5", 1.5f},   {"-0.25", -0.25f}, {"+2", 2.0f}, {"1e3", 1000.0f},
                                                    {"3abc", 3.0f},  {"abc", 0.0f},     {"", 0.0f},   {"nan", 0.0f},
                                                    {"inf", 0.0f},   {"1e99", 0.0f}};
    for (const auto& [word, expected] : floats) EXPECT_EQ(record_parse_float(word), expected) << word;
    // Reading stops at the point in "5.9", and a value beyond int32_t gives 0 rather than the
    // nearest limit.
    const std::pair<const char*, int32_t> ints[] = {{"42", 42}, {"-7", -7}, {"+3", 3}, {"5.9", 5}, {"x", 0}, {"99999999999", 0}};
    for (const auto& [word, expected] : ints) EXPECT_EQ(record_parse_int(word), expected) << word;
}

TEST(RecordProtocol, TruncationTowardZeroWithinLimits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 12.99 drops to 12 and 1e300 is held at 127; NaN, which compares false with both limits, has
    // to give 0.
    const std::pair<double, int32_t> cases[] = {{12.99, 12}, {0.5, 0}, {-0.5, 0}, {-40.0, 0}, {127.0, 127}, {1e300, 127}, {nan, 0}};
    for (const auto& [value, expected] : cases) EXPECT_EQ(record_truncate(value, 0, 127), expected) << value;
}

TEST(RecordProtocol, ReadsPairsUpToTheClosingBrace) {
    struct Case {
        std::string text;
        std::vector<std::string> pairs;  // key=value
        std::string rest;
    } cases[] = {
        {"a 1\n  b 2\n}\nnext", {"a=1", "b=2"}, "next"},
        {"}", {}, ""},
        {"", {}, ""},
        {"a 1 b", {"a=1"}, ""},  // a key whose value the text lost is dropped
        {"a 1\n  b\n}\nnext 2\n}", {"a=1"}, "next"},  // so is one whose value the "}" took
        {std::string(200, 'k') + " 5 }", {std::string(127, 'k') + "=5"}, ""},
    };
    // In the last case a key of 200 characters is cut to 127 and its tail is thrown away, not read
    // as the value.
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        std::vector<std::string> seen;
        record_read_pairs(in, [&seen](const std::string& k, const std::string& v) { seen.push_back(k + "=" + v); });
        EXPECT_EQ(seen, c.pairs) << c.text;
        std::string rest;
        // Reading to the end leaves the stream in a failed state, in which the next read would
        // give an empty rest whatever the text still held.
        in.clear();
        in >> rest;
        EXPECT_EQ(rest, c.rest) << c.text;
    }
}

TEST(RecordProtocol, MessageValuesByKind) {
    param_message msg{};
    msg.kind = PARAM_OLD_SCHOOL_FLOAT;
    msg.value.as_float = 12.5f;
    EXPECT_EQ(record_message_value(&msg), 12.5f);
    msg.kind = PARAM_OLD_SCHOOL_INT;
    msg.value.as_int = 100;
    EXPECT_EQ(record_message_value(&msg), 100.0f);
    msg.kind = PARAM_INTERNAL;
    msg.value.as_float = 0.7f;
    EXPECT_EQ(record_message_value(&msg), 0.0f);
    msg.kind = PARAM_STRING;
    msg.owns = 1;
    // With owns at 1 the receiver takes over the string and has to null the pointer, or a second
    // read of the message would free it again.
    msg.value.as_ptr = new std::string("text");
    EXPECT_EQ(record_message_value(&msg), 0.0f);
    EXPECT_EQ(msg.value.as_ptr, nullptr);  // released by the receiver
    msg.kind = PARAM_TEXT;
    msg.value.as_ptr = new char[5]();
    EXPECT_EQ(record_message_value(&msg), 0.0f);
    EXPECT_EQ(msg.value.as_ptr, nullptr);
}


TEST(RecordProtocol, ConstructionTextWords) {
    ConstructionText text;
    ASSERT_TRUE(read_construction_text("test", "48000 512 1.5 -2 name_x", 2, true, text));
    EXPECT_EQ(text.sample_rate, 48000.0f);
    EXPECT_EQ(text.arguments[0], 1.5f);
    EXPECT_EQ(text.arguments[1], -2.0f);
    EXPECT_STREQ(text.name, "name_x");
    for (const char* bad : {"48000 512 1.5 name", "48000 x 1.5 2 name", "48000 512 1.5 2", "0 512 1 2 n", "nan 512 1 2 n"})
        EXPECT_FALSE(read_construction_text("test", bad, 2, true, text)) << bad;
    // The same zero rate passes here because the fourth argument turns the rate check off.
    EXPECT_TRUE(read_construction_text("test", "0 512 1 2 n", 2, false, text));
}

}  // namespace
