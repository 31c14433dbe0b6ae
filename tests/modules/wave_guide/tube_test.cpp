// "tube" and "tube4": one tube, or four in series, on the wave-guide network.
#include "modules/wave_guide/tube.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modular/module.h"
#include "modules/wave_guide/resonator.h"
#include "tests/support/module_rig.h"
#include "tests/support/sound_measures.h"

namespace wave_guide_test {

using qvn::wave_guide::Network;
using qvn::wave_guide::NetworkOf;
using xj3test::Rig;

namespace {

std::vector<float> ImpulseResponse(t_module* m, int64_t frames, int decay = -1) {
    if (!m) {
        ADD_FAILURE() << "no module";
        return std::vector<float>(static_cast<size_t>(frames), 0.0f);
    }
    Rig r(m);
    if (decay >= 0) r.Deliver(1, decay, PARAM_OLD_SCHOOL_INT);
    r.input_fn[1] = [](int64_t f) { return f == 0 ? 1.0f : 0.0f; };
    r.Play(frames);
    return r.Played(1);
}

TEST(Tube, UndampedImpulseComesOutOnceAfterOneTravel) {
    // 0.3 m at 44.1 kHz: M = 38. Without "decay" the returning wave dies at the source.
    struct Case {
        const char* text;
        float first;  // the reflection at the far end, per unit arriving
    } cases[] = {
        {"44100 1024 0.02 0.3 0 closed", 0.99f},
        {"44100 1024 0.02 0.3 1 open", -1.0f},
        {"44100 1024 0.02 0.3 2 open", -1.0f},  // any ending but 0 is open
    };
    for (const Case& c : cases) {
        t_module* m = create_tube(c.text);
        ASSERT_NE(m, nullptr) << c.text;
        EXPECT_EQ(NetworkOf(m).Cylinders()[0].ring.Cells(), 78);
        EXPECT_EQ(NetworkOf(m).Damping(), 0.0f);
        const std::vector<float> y = ImpulseResponse(m, 400);
        // (the open end's filter adds 1e-7 to keep denormals away)
        for (int s = 0; s < 38; ++s) ASSERT_NEAR(y[static_cast<size_t>(s)], 0.0f, 1e-6f) << c.text << " " << s;
        if (c.first > 0.0f) {
            EXPECT_NEAR(y[38], 0.99f, 1e-6f);
            EXPECT_NEAR(xj3test::PeakOf(y, 39), 0.0, 1e-9) << c.text;
        } else {
            // The radiation filter: inverted low-pass, whose whole response sums to −1.
            double sum = 0.0;
            for (float v : y) sum += v;
            EXPECT_LT(y[38], -0.1f) << c.text;
            EXPECT_NEAR(sum, -1.0, 1e-3) << c.text;
        }
    }
}

TEST(Tube, FullDecayRingsAtAllOrOddHarmonics) {
    // Ends 1 m apart at 44.1 kHz: M = 128, a round trip of 256 samples.
    const double rate = 44100.0, base = rate / 512.0;  // the closed tube's fundamental
    for (int ending : {0, 1}) {
        const std::string text = "44100 1024 0.01 1.0 " + std::to_string(ending) + " t";
        const std::vector<float> y = ImpulseResponse(create_tube(text.c_str()), 32768, 127);
        const double h1 = xj3test::ToneMagnitude(y, 0, 32768, base, rate);
        const double h2 = xj3test::ToneMagnitude(y, 0, 32768, 2.0 * base, rate);
        const double h3 = xj3test::ToneMagnitude(y, 0, 32768, 3.0 * base, rate);
        if (ending == 0) {
            // Closed: odd multiples of rate/(4M).
            EXPECT_GT(h1, 10.0 * h2);
            EXPECT_GT(h3, 10.0 * h2);
        } else {
            // Open: every multiple of rate/(2M), none between.
            EXPECT_GT(h2, 10.0 * h1);
            EXPECT_GT(h2, 10.0 * h3);
        }
    }
}

TEST(Tube4, EqualSectionsDelayLikeOneTubeOfTheSummedLength) {
    // Four 0.3 m sections (M = 38 each) against one tube of M = 152 (1.185 m), both closed.
    const char* four_text = "44100 1024 0.02 0.3 0.02 0.3 0.02 0.3 0.02 0.3 0 four";
    const std::vector<float> four = ImpulseResponse(create_tube4(four_text), 1400);
    const std::vector<float> one = ImpulseResponse(create_tube("44100 1024 0.02 1.185 0 one"), 1400);
    ASSERT_EQ(four.size(), one.size());
    for (size_t s = 0; s < four.size(); ++s) ASSERT_NEAR(four[s], 3.0f * one[s], 1e-6f) << s;
    EXPECT_NEAR(four[152], 3.0f * 0.99f, 1e-6f);

    // The returning wave is damped at the left end of every section: four times per round trip.
    const std::vector<float> rung = ImpulseResponse(create_tube4(four_text), 1400, 127);
    const float d = Network::DampingFromKnob(127.0f);
    EXPECT_NEAR(rung[152 + 304], -3.0f * 0.99f * 0.99f * std::pow(d, 4.0f), 1e-5f);
    for (size_t s = 153; s < 152 + 304; ++s) ASSERT_EQ(rung[s], 0.0f) << s;  // nothing scattered inside
}

TEST(Tube4, NarrowerSectionsScatterAndUnusableTubesGiveNoModule) {
    const char* text = "44100 1024 0.02 0.3 0.01 0.3 0.01 0.3 0.01 0.3 0 narrow";
    t_module* m = create_tube4(text);
    ASSERT_NE(m, nullptr);
    EXPECT_FLOAT_EQ(NetworkOf(m).Nodes()[0].k, 0.6f);  // areas 4 : 1
    EXPECT_FLOAT_EQ(NetworkOf(m).Nodes()[1].k, 0.0f);
    const std::vector<float> y = ImpulseResponse(m, 200);
    EXPECT_NEAR(y[152], 3.0f * 0.99f * 1.6f, 1e-5f);  // pressure into the narrower pipe: 1 + k
    for (const char* bad : {"44100 1024 0 0.3 0 t", "44100 1024 0.01 1e12 1 t", "44100 1024 0.01 t", "0 1024 0.01 1 1 t"})
        EXPECT_EQ(create_tube(bad), nullptr) << bad;
    EXPECT_EQ(create_tube4("44100 1024 0.02 0.3 0.01 0.3 0.01 0.3 t"), nullptr);
}

}  // namespace

}  // namespace wave_guide_test
