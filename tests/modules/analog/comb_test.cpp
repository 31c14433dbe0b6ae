#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modular/param_message.h"
#include "modules/analog/analog_factories.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"
#include "tests/support/sound_measures.h"

namespace analog_test {

namespace {

using xj3test::Rig;

using xj3test::LoadBody;
using xj3test::SaveBody;

// An impulse into the comb, then `frames` of its ringing (inputs 2 and 3 held at `mod`).
std::vector<float> Ring(Rig& r, int64_t frames, float mod = 0.0f) {
    r.input_fn[1] = [](int64_t n) { return n == 0 ? 1.0f : 0.0f; };
    r.input_fn[2] = r.input_fn[3] = [mod](int64_t) { return mod; };
    r.Play(frames);
    return r.Played();
}

TEST(Comb, TuningSetsTheLoopPeriod) {
    struct Case {
        std::vector<std::pair<int, int>> messages;
        float mod;
        double hz;
    };
    const Case cases[] = {
        {{}, 0.0f, 256.0},                                   // a new comb: 44100/256 - 0.5 samples plus the half sample
        {{{1, 64}, {2, 64}, {3, 2}}, 0.0f, 261.62},          // middle C
        {{{1, 64}, {2, 64}, {3, 4}}, 0.0f, 4 * 261.62},      // two octaves up
        // Modulation in octaves scales the delay (the half sample stays).
        {{{5, 64}}, 1.0f, 44100.0 / (171.765625 / 2 + 0.5)},
        {{{5, 64}, {6, 32}}, -1.0f, 44100.0 / (171.765625 * std::sqrt(8.0) + 0.5)},
    };
    for (const Case& c : cases) {
        Rig r(create_comb("44100 1024 c"));
        r.Deliver(7, 127, PARAM_OLD_SCHOOL_INT);
        for (auto [id, v] : c.messages) r.Deliver(id, static_cast<float>(v), PARAM_OLD_SCHOOL_INT);
        const std::vector<float> y = Ring(r, 32768, c.mod);
        EXPECT_NEAR(xj3test::FundamentalHz(y, 4096, 16384, 44100.0), c.hz, c.hz * 0.003) << c.hz;
    }
}

TEST(Comb, WithoutFeedbackTheOutputIsTheDelayedInput) {
    Rig r(create_comb("44100 1024 c"));
    const std::vector<float> y = Ring(r, 1024);
    // 171.765625 + 0.5 samples: quadratic weights for a point 49/64 + 0.5
    // behind tap 171, spread over taps 171..173.
    const float x = 49.0f / 64.0f;
    EXPECT_FLOAT_EQ(y[171], 0.5f * (x - 0.5f) * (x - 1.5f));
    EXPECT_FLOAT_EQ(y[172], -(x + 0.5f) * (x - 1.5f));
    EXPECT_FLOAT_EQ(y[173], 0.5f * (x - 0.5f) * (x + 0.5f));
    double rest = 0.0;
    for (size_t n = 0; n < y.size(); ++n)
        if (n < 171 || n > 173) rest += std::fabs(y[n]);
    EXPECT_EQ(rest, 0.0);
}

TEST(Comb, MessagesReadBackAndState) {
    Rig r(create_comb("44100 1024 c"));
    bool found = false;
    EXPECT_EQ(r.Get(1, &found), 63.0f);
    EXPECT_TRUE(found);
    EXPECT_EQ(r.Get(9), 256.0f);
    EXPECT_EQ(r.Get(4, &found), 0.0f);
    EXPECT_FALSE(found);
    EXPECT_EQ(r.Deliver(4, 50, PARAM_OLD_SCHOOL_INT), 0);

    // A float message is taken as its value, never as the bits of an integer.
    r.Deliver(7, 64.0f, PARAM_OLD_SCHOOL_FLOAT);
    EXPECT_NE(SaveBody(r.dut).find(" feedback     0.9179"), std::string::npos);  // about 0.918
    EXPECT_EQ(r.Get(7), 64.0f);
    r.Deliver(7, 127, PARAM_OLD_SCHOOL_INT);
    r.Deliver(3, 4, PARAM_OLD_SCHOOL_INT);
    r.Deliver(5, 32, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(SaveBody(r.dut), "   coarse       8\n   fine         0\n   range        2\n   feedback     1\n"
                               "   modulation1  0.5\n   modulation2  0\n");
    for (int id : {3, 5, 7}) EXPECT_EQ(r.Get(id), id == 3 ? 4.0f : id == 5 ? 32.0f : 127.0f) << id;

    // A body without "range" keeps the current one; the ring is left alone.
    LoadBody(r.dut, "coarse 9 unknown 1 fine 0.5");
    EXPECT_NEAR(r.Get(9), std::exp2(11.5), 1.0);
    EXPECT_EQ(r.Get(3), 4.0f);
}

TEST(Comb, DelaysBeyondTheRingAreHeld) {
    // 192 kHz from the state text and a base of 2 Hz want 96000 samples.
    Rig r(create_comb("44100 1024 c"));
    LoadBody(r.dut, "srate 192000 coarse 1");
    r.Deliver(7, 127, PARAM_OLD_SCHOOL_INT);
    r.Deliver(5, 64, PARAM_OLD_SCHOOL_INT);
    const std::vector<float> y = Ring(r, 3 * 8192 + 512, -40.0f);
    size_t first = 0;
    while (first < y.size() && y[first] == 0.0f) ++first;
    EXPECT_GE(first, 8188u);
    EXPECT_LE(first, 8190u);
    for (float v : y) ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(xj3test::PeakOf(y, 2 * 8192), 0.5);
    // A rate of 0 in the text is refused, the delay stays defined.
    LoadBody(r.dut, "srate 0");
    EXPECT_EQ(r.Get(9), 2.0f);
}

}  // namespace

}  // namespace analog_test
