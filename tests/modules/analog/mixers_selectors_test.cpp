/*
 * Drives mixer and selector records through their own function pointers: a construction text makes
 * a record, the shared rig fills its inputs, and one tick or a processed chunk is compared with a
 * result worked out by hand. Parameter messages go in through Send and are read back through
 * Position. The selector's state text is checked in both directions, and bad construction texts
 * must be refused by both factories. Input levels are chosen so that the output tells which inputs
 * were heard.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "modular/module.h"
#include "modular/param_message.h"
#include "modular/time_saver.h"
#include "modules/analog/analog_factories.h"
#include "modules/module_families.h"
#include "tests/support/module_rig.h"

namespace analog_test {

namespace {

using xj3test::Rig;

// Only PARAM_OLD_SCHOOL_INT travels in as_int; the other kinds carry the float unchanged, so
// turning 2.7 into position 2 is the record's work and not this helper's.
void Send(t_module* m, int kind, int id, float value) {
    param_message msg{};
    msg.kind = kind;
    msg.param_id = id;
    if (kind == PARAM_OLD_SCHOOL_INT)
        msg.value.as_int = static_cast<int32_t>(value);
    else
        msg.value.as_float = value;
    m->set_parameter(m, &msg);
}

int32_t Position(t_module* m) {
    param_message answer{};
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns int32_t.
    EXPECT_EQ(m->get_parameter(m, 1, &answer), 0);
    return answer.value.as_int;
}

TEST(Mixer, SumsInTickAndProcessWithTheDenormalGuard) {
    Rig r(create_plus("44100 512 3 mix"));
    ASSERT_NE(r.dut, nullptr);
    EXPECT_STREQ(r.dut->type_key, "plus");
    for (int i = 1; i <= 3; ++i) r.Fill(i, float(i));
    r.dut->tick(r.dut);
    // 1 + 2 + 3. The guard seen further down is far below the spacing of floats near 6, so it
    // vanishes in rounding and exact comparison holds.
    EXPECT_EQ(r.Out()[0], 6.0f);
    r.Run(16);
    for (int j = 0; j < 16; ++j) EXPECT_EQ(r.Out()[j], 6.0f);
    for (int i = 1; i <= 3; ++i) r.Fill(i, 0.0f);
    r.Run(16);
    // With silent inputs the guard is all that remains, so the mixer must give exactly 1e-22 here
    // and not zero.
    EXPECT_EQ(r.Out()[15], 1e-22f);
    // A marker value that no sum in this test produces, so a write during the empty run would
    // show.
    r.Out()[0] = 9.0f;
    r.Run(0);
    EXPECT_EQ(r.Out()[0], 9.0f);  // an empty chunk leaves the output alone
}

TEST(Mixer, WithVoiceGroupsAddsOnlyActiveVoices) {
    struct Case {
        const char* what;
        int groups;
        std::vector<int> active;
        float expected;  // input k carries 2^k
    };
    // Powers of two make each set of voices sum to its own number: voices 0 and 5 give 1 + 32 =
    // 33. With four groups only inputs 1 to 4 can count, 1 + 2 + 4 + 8 = 15. With none active the
    // output is exactly zero, without the plain mix's guard value.
    const Case cases[] = {
        {"voices 0 and 5", 8, {0, 5}, 1.0f + 32.0f},
        {"fewer groups than inputs", 4, {0, 1, 2, 3}, 15.0f},
        {"none active", 8, {}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r(create_plus("44100 512 8 poly"));
        ASSERT_NE(r.dut, nullptr);
        for (int i = 1; i <= 8; ++i) r.Fill(i, float(1 << (i - 1)));
        time_saver_set set{};
        ASSERT_TRUE(time_saver_set_init(&set, c.groups, kTimeSaverDefaultHold, kTimeSaverDefaultThreshold));
        for (int k : c.active) set.groups[k].active = 1;
        // The poly mixer wants one group per voice, so it takes the set and turns down the single
        // time saver.
        EXPECT_TRUE(r.dut->accepts(r.dut, ATTACH_POLY_TIME_SAVERS));
        EXPECT_FALSE(r.dut->accepts(r.dut, ATTACH_TIME_SAVER));
        EXPECT_EQ(r.dut->attach(r.dut, ATTACH_POLY_TIME_SAVERS, &set), 1);
        r.Run(32);
        for (int j = 0; j < 32; ++j) ASSERT_EQ(r.Out()[j], c.expected);
        time_saver_set_free(&set);
    }
}

TEST(Selector, PositionIsTruncatedAndLimited) {
    struct Case {
        int kind;
        float value;
        int32_t expected;
    };
    // For three inputs the positions run from 0 to 2: 2.7 is cut to 2, 5 is held at 2, and -0.5
    // and -3 both end at 0.
    const Case cases[] = {
        {PARAM_OLD_SCHOOL_FLOAT, 2.7f, 2}, {PARAM_OLD_SCHOOL_FLOAT, 5.0f, 2}, {PARAM_INTERNAL, -0.5f, 0},
        {PARAM_OLD_SCHOOL_INT, -3, 0},     {PARAM_OLD_SCHOOL_INT, 1, 1},      {PARAM_INTERNAL, 1.9f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Rig r(create_selector("44100 512 3 sel"));
        ASSERT_NE(r.dut, nullptr);
        for (int i = 1; i <= 3; ++i) r.Fill(i, float(10 * i));
        Send(r.dut, c.kind, 1, c.value);
        EXPECT_EQ(Position(r.dut), c.expected);
        r.Run(8);
        // Position p plays input p + 1, which carries 10 * (p + 1); position 2 therefore gives 30.
        EXPECT_EQ(r.Out()[7], float(10 * (c.expected + 1)));
        r.dut->tick(r.dut);
        EXPECT_EQ(r.Out()[0], float(10 * (c.expected + 1)));
        Send(r.dut, PARAM_OLD_SCHOOL_FLOAT, 2, 0.0f);  // another id changes nothing
        EXPECT_EQ(Position(r.dut), c.expected);
    }
}

TEST(Selector, RecordsItsSizeAndKeepsItsPositionInTheStateText) {
    Rig big(create_selector("48000 512 25 Selector"));
    ASSERT_NE(big.dut, nullptr);
    EXPECT_STREQ(big.dut->type_key, "selector25");
    Send(big.dut, PARAM_OLD_SCHOOL_FLOAT, 1, 24.0f);
    EXPECT_EQ(Position(big.dut), 24);
    param_message other{};
    // An unknown id is answered with 1, and the zeroed message stays as it was.
    EXPECT_EQ(big.dut->get_parameter(big.dut, 2, &other), 1);
    EXPECT_EQ(other.value.as_int, 0);

    std::ostringstream out;
    big.dut->save_state(big.dut, out, "  ");
    EXPECT_EQ(out.str(), "   state      24\n");

    Rig four(create_selector("44100 512 4 sel4"));
    ASSERT_NE(four.dut, nullptr);
    EXPECT_STREQ(four.dut->type_key, "selector4");
    four.dut->saved = 1;
    // The unknown word and its number must be skipped, and 7 is beyond a four-way selector, so the
    // position is held at 3.
    std::istringstream in("  other 3\n  state 7\n}\n  next\n");
    four.dut->load_state(four.dut, in);
    EXPECT_EQ(Position(four.dut), 3);
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "next");  // the block's end was consumed, nothing after it
    ASSERT_FALSE(four.writer.messages.empty());
    // The newest message posted after loading concerns the position, parameter 1.
    EXPECT_EQ(four.writer.messages.back().param_id, 1);
}

TEST(MixersSelectors, RefuseMalformedConstructionTexts) {
    // In turn: no inputs, a count that is not a number, missing words, a negative count, and a
    // count above the range.
    for (const char* text : {"44100 512 0 x", "44100 512 abc x", "44100 512", "44100 512 -2 x", "44100 512 5000 x"}) {
        SCOPED_TRACE(text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(create_plus(text), nullptr);
        EXPECT_EQ(create_selector(text), nullptr);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR create_"), std::string::npos);
    }
}

// The mixers (plus, mix2..mix5, polymixer) share one factory, which takes
// any count of inputs in the range their row gives for the module reference,
// whatever the catalog offers for each key (polymixer's 2 .. 32 voices):
// both ends are made with that many inputs, one beyond either is refused.
TEST(Mixer, TakesTheCountsOfInputsItsRowGives) {
    const ModuleTypeRow* row = find_module_type_row("plus");
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->taken.size(), 1u) << "the row gives no range its word takes";
    const int least = static_cast<int>(row->taken[0].min), most = static_cast<int>(row->taken[0].max);
    EXPECT_GT(most, 32) << "the catalog's range, not the factory's";
    for (const int n : {least, 64, most}) {
        SCOPED_TRACE(n);
        // The deleter frees the record even when the assertion below leaves the test early.
        std::unique_ptr<t_module, void (*)(t_module*)> m(create_plus(("44100 512 " + std::to_string(n) + " mix").c_str()),
                                                        module_free);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->n_inputs, n);
    }
    for (const int n : {least - 1, most + 1}) {
        SCOPED_TRACE(n);
        testing::internal::CaptureStderr();
        EXPECT_EQ(create_plus(("44100 512 " + std::to_string(n) + " mix").c_str()), nullptr);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR create_plus"), std::string::npos);
    }
}

}  // namespace

}  // namespace analog_test
