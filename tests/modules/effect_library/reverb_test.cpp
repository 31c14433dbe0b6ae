// The tube reverb: three tubes joined at one junction, built on the
// wave-guide network.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include "modular/module.h"
#include "modules/effect_library/reverb.h"
#include "modules/wave_guide/resonator.h"
#include "tests/support/module_rig.h"

namespace effect_library_test {

using qvn::wave_guide::Network;
using qvn::wave_guide::NetworkOf;
using xj3test::Rig;

namespace {

TEST(TubeReverb, TubesAreSizedByLengthAndJoinedEqually) {
    Rig r(create_reverb("44100 1024 0.01 3 0.01 5 0.01 7 tubes"));
    ASSERT_NE(r.dut, nullptr);
    Network& net = NetworkOf(r.dut);
    // A ring holds both directions plus two cells: 2 * 385 + 2 = 772, 2 * 641 + 2 = 1284 and 2 *
    // 898 + 2 = 1798. The frame counts grow with the lengths 3, 5 and 7 in the creation text.
    const int cells[3] = {772, 1284, 1798};  // 385, 641 and 898 frames each way
    for (int k = 0; k < 3; ++k) EXPECT_EQ(net.Cylinders()[static_cast<size_t>(k)].ring.Cells(), cells[k]);
    ASSERT_EQ(net.Nodes().size(), 1u);
    // The three tubes are equally wide, so each one's share at the junction is 2a / (a + a + a) =
    // 2/3, whatever the common size a is.
    for (const auto& b : net.Nodes()[0].branches) EXPECT_FLOAT_EQ(b.coefficient, 2.0f / 3.0f);
    EXPECT_EQ(net.Damping(), 0.0f);
}

TEST(TubeReverb, DecayZeroPassesTheInputAndFullDecayRings) {
    Rig r(create_reverb("44100 1024 0.01 3 0.01 5 0.01 7 tubes"));
    r.input_fn[1] = [](int64_t f) { return std::sin(0.03f * static_cast<float>(f)); };
    r.Play(8192);
    for (int64_t f = 0; f < 8192; ++f)
        ASSERT_NEAR(r.Played(1)[static_cast<size_t>(f)], std::sin(0.03f * static_cast<float>(f)), 1e-5f) << f;

    Rig ring(create_reverb("44100 1024 0.01 3 0.01 5 0.01 7 tubes"));
    ring.Deliver(1, 127, PARAM_OLD_SCHOOL_INT);
    EXPECT_FLOAT_EQ(NetworkOf(ring.dut).Damping(), std::sqrt(0.9998f));
    const float back = ring.Get(1);
    // The reading is the damping converted back to a knob position, so it need not be exactly the
    // 127 that was sent; the next check accepts anything from 125 up.
    EXPECT_EQ(back, static_cast<float>(Network::KnobFromDamping(std::sqrt(0.9998f))));
    EXPECT_GE(back, 125.0f);
    ring.input_fn[1] = [](int64_t f) { return f == 0 ? 1.0f : 0.0f; };
    ring.Play(44100);
    double tail = 0.0;
    // The only input is one impulse at frame 0, so whatever sounds in this second half second is
    // the tubes ringing. Magnitudes are summed because swings of opposite sign would cancel.
    for (size_t f = 22050; f < 44100; ++f) {
        ASSERT_TRUE(std::isfinite(ring.Played(1)[f]));
        tail += std::fabs(ring.Played(1)[f]);
    }
    EXPECT_GT(tail, 1e-3);  // still sounding half a second later
}

TEST(TubeReverb, StateKeepsTheDampingAndLoadsOnlyRealChanges) {
    Rig r(create_reverb("44100 1024 0.01 3 0.01 5 0.01 7 tubes"));
    r.dut->saved = 1;
    r.Deliver(1, 64, PARAM_OLD_SCHOOL_INT);
    const float d = NetworkOf(r.dut).Damping();
    std::ostringstream out;
    r.dut->save_state(r.dut, out, "");
    Rig b(create_reverb("44100 1024 0.01 3 0.01 5 0.01 7 b"));
    b.dut->saved = 1;
    std::istringstream in(out.str() + "}\n");
    b.dut->load_state(b.dut, in);
    // The damping has been through decimal text, so it is compared with a relative tolerance
    // instead of exactly.
    EXPECT_NEAR(NetworkOf(b.dut).Damping(), d, 1e-5f * d);
    EXPECT_TRUE(b.writer.Posted(1));
}

TEST(TubeReverb, LongNamesAreCutAndUnusableTubesGiveNoModule) {
    const std::string name(100, 'n');
    Rig r(create_reverb(("44100 1024 0.01 3 0.01 5 0.01 7 " + name).c_str()));
    ASSERT_NE(r.dut, nullptr);
    EXPECT_EQ(std::strlen(r.dut->instance_name), 63u);
    // A tube of size 0, a tube far too long to build, and a text that ends after one of the three
    // pairs must all yield a null module.
    EXPECT_EQ(create_reverb("44100 1024 0 3 0.01 5 0.01 7 t"), nullptr);
    EXPECT_EQ(create_reverb("44100 1024 0.01 1e12 0.01 5 0.01 7 t"), nullptr);
    EXPECT_EQ(create_reverb("44100 1024 0.01 3 t"), nullptr);
}

}  // namespace

}  // namespace effect_library_test
