/*
 * Checks a white-noise source at three levels: the mapping from a raw generator value to a sample,
 * the sequence that block and tick processing draw from one generator per module, and the module
 * interface around it. Seeding a module and a reference generator alike lets the output be
 * compared exactly.
 */
#include "modules/wave_guide/noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "modular/state_text.h"
#include "platform/random.h"
#include "tests/support/module_rig.h"

namespace wave_guide_test {

namespace {

using xj3test::Rig;

TEST(Noise, EveryGeneratorValueStaysWithinNinetyPercent) {
    // Goes through the generator's whole range, so the bound is proved rather than sampled. The
    // mapping falls as the value rises: 0 gives 0.9 and kMax gives about -0.9.
    for (int r = 0; r <= qvn::Random::kMax; ++r) {
        const float s = qvn::wave_guide::noise_sample(r);
        ASSERT_LE(s, 0.9f) << r;
        ASSERT_GE(s, -0.9f) << r;
    }
    EXPECT_EQ(qvn::wave_guide::noise_sample(0), 0.9f);
    EXPECT_NEAR(qvn::wave_guide::noise_sample(qvn::Random::kMax), -0.9f, 1e-6f);
}

TEST(Noise, DrawsFromItsOwnSeededGenerator) {
    Rig a(create_noise("44100 1024 n1"), 256);
    Rig b(create_noise("44100 1024 n2"), 256);
    ASSERT_NE(a.dut, nullptr);
    ASSERT_NE(b.dut, nullptr);
    a.Run(256);
    b.Run(256);
    EXPECT_FALSE(std::ranges::equal(a.OutFrames(1), b.OutFrames(1)));  // two records are not copies of each other

    qvn::wave_guide::noise_seed(a.dut, 1234);
    // Stops one short of 256 so that the tick supplies the last expected value. The tick
    // overwrites frame 0, which is why the loop below starts at 1.
    a.Run(255);
    a.dut->tick(a.dut);  // the tick continues the same sequence at sample 0
    qvn::Random reference(1234);
    float expected[256];
    for (float& e : expected) e = qvn::wave_guide::noise_sample(reference.Next());
    for (int i = 1; i < 255; ++i) ASSERT_EQ(a.OutFrames(1)[i], expected[i]) << i;
    EXPECT_EQ(a.OutFrames(1)[0], expected[255]);
}

TEST(Noise, NoParametersAndAnEmptyStateBlock) {
    Rig r(create_noise("44100 1024 n"));
    r.dut->saved = 1;
    param_message msg{};
    msg.kind = PARAM_OLD_SCHOOL_INT;
    msg.param_id = 1;
    EXPECT_EQ(r.dut->set_parameter(r.dut, &msg), 0);
    EXPECT_EQ(r.dut->get_parameter(r.dut, 1, &msg), 1);

    std::ostringstream out;
    module_save_state(r.dut, &out);
    // Compares from the brace on, leaving the header line out of the check.
    EXPECT_EQ(out.str().substr(out.str().find('{')), "{\n}\n");

    // Reading a body consumes its closing brace, so what follows stays intact.
    std::istringstream body("\n}\nnoise m version 1");
    EXPECT_EQ(r.dut->load_state(r.dut, body), 0);
    std::string next;
    body >> next;
    EXPECT_EQ(next, "noise");
}

TEST(Noise, RefusesMalformedConstructionTexts) {
    for (const char* text : {"", "44100", "44100 1024", "x 1024 n"}) EXPECT_EQ(create_noise(text), nullptr) << text;
}

}  // namespace

}  // namespace wave_guide_test
