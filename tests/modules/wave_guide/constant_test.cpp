/*
 * Checks a module that fills its output with one value and writes only the samples it cannot
 * assume still hold it. Each test builds the module from a text of rate, block length, value and
 * name, runs it in a rig and reads the output buffer directly. The buffer must outlive a block for
 * this to work: the module's count of filled samples describes what earlier blocks left there, and
 * sample 0 shows whether another writer has been in between.
 */
#include "modules/wave_guide/constant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "modular/state_text.h"
#include "tests/support/module_rig.h"

namespace wave_guide_test {

namespace {

using xj3test::Rig;

constexpr float kMark = -12345.0f;  // a sample the constant did not write keeps it

struct BlockCase {
    const char* what;
    float value;
    int first_block;
    int second_block;
    bool clobber_first_sample;  // another writer changed sample 0 between the blocks
    int first_rewritten;        // first sample the second block writes; -1: none
    int filled_after;
};

TEST(Constant, WritesOnlyWhatItDoesNotKnowToHoldTheValue) {
    const BlockCase cases[] = {
        {"same length twice writes once", 0.75f, 32, 32, false, -1, 32},
        {"longer block writes only the tail", 0.75f, 16, 40, false, 16, 40},
        {"shorter block writes nothing", 0.75f, 40, 16, false, -1, 40},
        {"changed first sample rewrites all", 0.75f, 32, 32, true, 0, 32},
        {"changed first sample, shorter block", 0.75f, 40, 16, true, 0, 16},
        {"zero value", 0.0f, 32, 32, false, -1, 32},
        {"negative value", -3.5f, 16, 40, false, 16, 40},
    };
    for (const BlockCase& c : cases) {
        std::ostringstream text;
        text << "44100 1024 " << c.value << " const1";
        Rig r(create_constant(text.str().c_str()));
        ASSERT_NE(r.dut, nullptr) << c.what;
        std::span<float> out = r.OutFrames(1);
        // Marking the whole buffer before the first run makes a sample the module skipped or
        // overran visible; the longest block is 40, so samples 40 to 63 must keep the mark.
        std::fill(out.begin(), out.end(), kMark);
        r.Run(c.first_block);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], i < c.first_block ? c.value : kMark) << c.what << " at " << i;

        // Sample 0 is spared because a changed sample 0 is what triggers a full rewrite. The
        // others are marked although the module still counts them as filled, so a needless write
        // shows up.
        std::fill(out.begin() + 1, out.end(), kMark);
        if (c.clobber_first_sample) out[0] = 99.0f;
        r.Run(c.second_block);
        for (int i = 1; i < 64; ++i) {
            // For blocks of 16 then 40, samples 16 to 39 are written, while 1 to 15 and 40 to 63
            // keep the mark.
            const bool written = c.first_rewritten >= 0 && i >= c.first_rewritten && i < c.second_block;
            ASSERT_EQ(out[i], written ? c.value : kMark) << c.what << " at " << i;
        }
        EXPECT_EQ(out[0], c.value) << c.what;
        EXPECT_EQ(module_state_as<qvn::wave_guide::ConstantState>(r.dut)->filled_count, c.filled_after)
            << c.what;
    }
}

TEST(Constant, TickWritesSampleZero) {
    Rig r(create_constant("44100 1024 2.5 c"));
    r.OutFrames(1)[0] = 0.0f;
    r.dut->tick(r.dut);
    EXPECT_EQ(r.OutFrames(1)[0], 2.5f);
    EXPECT_EQ(r.OutFrames(1)[1], 0.0f);
}

TEST(Constant, MessagesAndStateLeaveItUnchanged) {
    Rig r(create_constant("1 1024 4 c"));  // the catalog's "Number of Const" lands in the rate word
    ASSERT_NE(r.dut, nullptr);
    r.dut->saved = 1;
    for (int kind : {PARAM_OLD_SCHOOL_INT, PARAM_OLD_SCHOOL_FLOAT, PARAM_INTERNAL}) {
        param_message msg{};
        msg.kind = kind;
        msg.param_id = 1;
        msg.value.as_float = 64.0f;
        EXPECT_EQ(r.dut->set_parameter(r.dut, &msg), 0);
        param_message answer{};
        EXPECT_EQ(r.dut->get_parameter(r.dut, 1, &answer), 1);
    }
    std::ostringstream saved;
    module_save_state(r.dut, &saved);
    const std::string text = saved.str();
    // The text before the brace is the record's header, so the comparison starts at the body.
    EXPECT_EQ(text.substr(text.find('{')), "{\n}\n");  // empty body

    std::istringstream in("constant c version 1\n{\n}\n");
    module_load_state(r.dut, &in);
    r.Run(8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r.OutFrames(1)[i], 4.0f);
}

}  // namespace

}  // namespace wave_guide_test
