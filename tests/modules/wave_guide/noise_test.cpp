#include "modules/wave_guide/noise.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "modular/state_text.h"
#include "platform/random.h"
#include "record_fixture.h"

namespace {

using wave_guide_test::BoundRecord;

TEST(Noise, EveryGeneratorValueStaysWithinNinetyPercent) {
    for (int r = 0; r <= qvn::Random::kMax; ++r) {
        const float s = wave_guide::noise_sample(r);
        ASSERT_LE(s, 0.9f) << r;
        ASSERT_GE(s, -0.9f) << r;
    }
    EXPECT_EQ(wave_guide::noise_sample(0), 0.9f);
    EXPECT_NEAR(wave_guide::noise_sample(qvn::Random::kMax), -0.9f, 1e-6f);
}

TEST(Noise, DrawsFromItsOwnSeededGenerator) {
    BoundRecord a(create_noise("44100 1024 n1"), 256);
    BoundRecord b(create_noise("44100 1024 n2"), 256);
    ASSERT_NE(a.get(), nullptr);
    ASSERT_NE(b.get(), nullptr);
    a.Process(256);
    b.Process(256);
    EXPECT_NE(a.output(1), b.output(1));  // two records are not copies of each other

    wave_guide::noise_seed(a.get(), 1234);
    a.Process(255);
    a->tick(a.get());  // the tick continues the same sequence at sample 0
    qvn::Random reference(1234);
    float expected[256];
    for (float& e : expected) e = wave_guide::noise_sample(reference.Next());
    for (int i = 1; i < 255; ++i) ASSERT_EQ(a.output(1)[i], expected[i]) << i;
    EXPECT_EQ(a.output(1)[0], expected[255]);
}

TEST(Noise, NoParametersAndAnEmptyStateBlock) {
    BoundRecord r(create_noise("44100 1024 n"));
    r->saved = 1;
    param_message msg{};
    msg.kind = PARAM_OLD_SCHOOL_INT;
    msg.param_id = 1;
    EXPECT_EQ(r->set_parameter(r.get(), &msg), 0);
    EXPECT_EQ(r->get_parameter(r.get(), 1, &msg), 1);

    std::ostringstream out;
    module_save_state(r.get(), &out);
    EXPECT_EQ(out.str().substr(out.str().find('{')), "{\n}\n");

    // Reading a body consumes its closing brace, so what follows stays intact.
    std::istringstream body("\n}\nnoise m version 1");
    EXPECT_EQ(r->load_state(r.get(), body), 0);
    std::string next;
    body >> next;
    EXPECT_EQ(next, "noise");
}

TEST(Noise, RefusesMalformedConstructionTexts) {
    for (const char* text : {"", "44100", "44100 1024", "x 1024 n"}) EXPECT_EQ(create_noise(text), nullptr) << text;
}

}  // namespace
