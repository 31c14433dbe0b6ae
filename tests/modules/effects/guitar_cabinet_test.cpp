// The guitar cabinets (reflection and air taps in time, open and closed back,
// off as a copy) and the spring reverb (lengths, pass-through at mix 0, the
// first echoes at an even mix, off empties the springs).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "modules/effects/dsp/guitar_cabinet.h"
#include "modules/effects/dsp/spring_reverb.h"
#include "modules/effects/guitar_cabinet.h"
#include "modules/effects/guitar_cabinet_2.h"
#include "modules/effects/guitar_spring_reverb.h"
#include "modules/effects/velmora_xj3_guitar_cabinet_2.h"
#include "tests/support/sound_measures.h"
#include "tests/support/module_rig.h"

namespace effects_test {

using xj3test::Rig;

namespace {

using namespace qvn::effects;

constexpr float kTwoPi = 6.2831853f;
constexpr int kBlock = 512;

// Feeds x block by block; returns output `port`.
std::vector<float> Render(const Rig& r, const std::vector<float>& x, int port = 1) {
    std::vector<float> y;
    for (size_t done = 0; done < x.size(); done += kBlock) {
        for (int i = 0; i < kBlock; ++i) r.In(1)[i] = done + i < x.size() ? x[done + i] : 0.0f;
        r.Run(kBlock);
        y.insert(y.end(), r.Out(port), r.Out(port) + kBlock);
    }
    return y;
}

std::vector<float> Impulse(size_t n) {
    std::vector<float> x(n, 0.0f);
    x[0] = 1.0f;
    return x;
}

TEST(GuitarCabinet, TheReflectionComesBackInvertedAfterTwoMilliseconds) {
    // The module's sound minus the chain alone is the reflection through the
    // chain: nothing before 88 samples, then the chain's first response,
    // inverted and scaled by half the low-pass coefficient.
    auto with = std::make_unique<qvn::effects::GuitarCabinetKernel>();
    auto chain = std::make_unique<qvn::effects::GuitarCabinetKernel>();
    with->Init(44100);
    chain->Init(44100);
    EXPECT_EQ(with->ReflectionDelay(), 88);
    const float w = kTwoPi * 600.0f / 44100.0f;
    float h0 = 0.0f;
    for (int n = 0; n < 200; ++n) {
        const float x = n == 0 ? 1.0f : 0.0f;
        const float y = with->Tick(x);
        const float h = chain->Chain(x);
        if (n == 0) h0 = h;
        if (n < 88) {
            ASSERT_EQ(y, h) << n;
        } else if (n == 88) {
            EXPECT_NEAR(y - h, -0.5f * w * h0, 1e-6f * std::fabs(h0) + 1e-9f);
        }
    }
    EXPECT_GT(h0, 0.0f);
}

TEST(GuitarCabinet, AirTapsDifferBetweenTheSidesAtTheirDelaysOnly) {
    Rig r(create_guitar_cabinet("44100 512 cab"), kBlock);
    r.Set(GuitarCabinetModule::kAirMixId, 1.0f);
    r.Run(kBlock);  // the gains settle within a millisecond
    const std::vector<float> x = Impulse(2 * kBlock);
    std::vector<float> left, right;
    for (size_t done = 0; done < x.size(); done += kBlock) {
        std::copy(x.begin() + done, x.begin() + done + kBlock, r.In(1));
        r.Run(kBlock);
        left.insert(left.end(), r.Out(1), r.Out(1) + kBlock);
        right.insert(right.end(), r.Out(2), r.Out(2) + kBlock);
    }
    // Fully wet: left - right = wet * 0.5 * sum (wL - wR) * (-impulse at the tap).
    const float wet = ConstantPowerMixParameter::SecondGainOf(1.0f);
    const int taps[] = {308, 352, 396, 441};
    using K = qvn::effects::GuitarCabinetKernel;
    for (int n = 0; n < static_cast<int>(left.size()); ++n) {
        float expected = 0.0f;
        for (int k = 0; k < 4; ++k)
            if (n == taps[k]) expected = -0.5f * wet * (K::kAirLeft[k] - K::kAirRight[k]);
        ASSERT_NEAR(left[n] - right[n], expected, 1e-6f) << n;
    }
}

TEST(GuitarCabinet, WithoutAirBothSidesMatchAndOffCopiesTheInput) {
    Rig r(create_guitar_cabinet("44100 512 cab"), kBlock);
    const std::vector<float> x = xj3test::Noise(kBlock, 0.5f, 7);
    std::copy(x.begin(), x.end(), r.In(1));
    r.Run(kBlock);
    bool coloured = false;
    for (int i = 0; i < kBlock; ++i) {
        ASSERT_EQ(r.Out(1)[i], r.Out(2)[i]);
        coloured = coloured || r.Out(1)[i] != x[i];
    }
    EXPECT_TRUE(coloured);
    r.Set(GuitarCabinetModule::kOnOffId, 0.0f);
    r.Run(kBlock);
    for (int i = 0; i < kBlock; ++i) {
        ASSERT_EQ(r.Out(1)[i], x[i]);
        ASSERT_EQ(r.Out(2)[i], x[i]);
    }
}

TEST(GuitarCabinet2, AnOpenBackAddsTheReflectionAfter46Samples) {
    Rig open(create_guitar_cabinet_2("44100 512 cab"), kBlock);
    Rig closed(create_guitar_cabinet_2("44100 512 cab"), kBlock);
    closed.Set(GuitarCabinet2Module::kOpenClosedId, 0.0f);
    const std::vector<float> x = Impulse(kBlock);
    const std::vector<float> yo = Render(open, x);
    const std::vector<float> yc = Render(closed, x);
    const float w = kTwoPi * 887.0f / 44100.0f;
    for (int n = 0; n < 46; ++n) ASSERT_EQ(yo[n], yc[n]) << n;
    EXPECT_GT(yc[0], 0.0f);
    EXPECT_NEAR(yo[46] - yc[46], -0.5f * w * yc[0], 1e-6f * std::fabs(yc[0]));
}

// With a switch fade (the instrument's cabinet), switching the cabinet off
// and on by message crossfades with the input: after the fade it copies the
// input, or is the cabinet from rest alone.
TEST(GuitarCabinet2, ASwitchFadeCrossfadesWithTheInput) {
    Rig cab(create_velmora_xj3_guitar_cabinet_2("44100 512 0.02 cab"), kBlock),
        kept(create_velmora_xj3_guitar_cabinet_2("44100 512 0.02 cab"), kBlock);
    const std::vector<float> x = xj3test::Sine(300.0, 0.5, 2048, 44100.0);
    Render(cab, x);
    Render(kept, x);
    cab.Set(GuitarCabinet2Module::kOnOffId, 0.0f);
    const std::vector<float> off = Render(cab, x), on = Render(kept, x);
    for (size_t i = 0; i < 882; ++i) {
        const float share = 1.0f - static_cast<float>(i) / 882.0f;  // of the cabinet
        ASSERT_NEAR(off[i], on[i] * share + x[i] * (1.0f - share), 1e-5f) << i;
    }
    for (size_t i = 882; i < off.size(); ++i) ASSERT_EQ(off[i], x[i]) << i;
    cab.Set(GuitarCabinet2Module::kOnOffId, 1.0f);
    const std::vector<float> back = Render(cab, x);
    EXPECT_NEAR(back[0], x[0], 1e-5f) << "from the input";
    Rig fresh(create_guitar_cabinet_2("44100 512 cab"), kBlock);
    const std::vector<float> alone = Render(fresh, x);
    for (size_t i = 882; i < back.size(); ++i) ASSERT_EQ(back[i], alone[i]) << i;
}

TEST(GuitarSpringReverb, SpringLengthsFollowTheRate) {
    struct Case {
        int rate;
        int length[3];
        int junction[3];
        int allpass;
    };
    const Case cases[] = {
        {44100, {1543, 1675, 1808}, {698, 758, 819}, 89},
        {48000, {1680, 1824, 1968}, {761, 826, 891}, 97},
    };
    auto reverb = std::make_unique<qvn::effects::SpringReverb>();
    for (const Case& c : cases) {
        reverb->Init(c.rate);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(reverb->SpringAt(k).Length(), c.length[k]) << c.rate << " " << k;
            EXPECT_EQ(reverb->SpringAt(k).JunctionOffset(), c.junction[k]) << c.rate << " " << k;
            EXPECT_EQ(reverb->SpringAt(k).AllpassDelay(), c.allpass) << c.rate;
        }
    }
}

TEST(GuitarSpringReverb, EachSpringAnswersFirstWithTheAllpassThenItsDelayedTerm) {
    auto spring = std::make_unique<qvn::effects::Spring>();
    const float k = qvn::effects::Spring::kJunction, a = qvn::effects::Spring::kAllpass;
    for (float seconds : {0.035f, 0.038f, 0.041f}) {
        spring->Init(44100, seconds);
        const int first = spring->Length() - 1;
        std::vector<float> s;
        for (int n = 0; n < first + 100; ++n) s.push_back(spring->Tick(n == 0 ? 1.0f : 0.0f));
        for (int n = 0; n < first; ++n) ASSERT_EQ(s[n], 0.0f) << seconds << " " << n;
        // The impulse passed the junction once on the way out.
        EXPECT_NEAR(s[first], -a * (1.0f + k), 1e-6f);
        for (int n = first + 1; n < first + 89; ++n) ASSERT_EQ(s[n], 0.0f) << seconds << " " << n;
        EXPECT_NEAR(s[first + 89], (1.0f + k) * (1.0f - a * a), 1e-5f);
    }
}

TEST(GuitarSpringReverb, MixZeroPassesTheInputAndAnEvenMixEchoesAfterTheFirstSpring) {
    Rig r(create_guitar_spring_reverb("44100 512 spring"), kBlock);
    const std::vector<float> noise = xj3test::Noise(4 * kBlock, 0.7f, 11);
    const std::vector<float> dry = Render(r, noise);
    for (size_t i = 0; i < noise.size(); ++i) ASSERT_EQ(dry[i], noise[i]) << i;

    Rig e(create_guitar_spring_reverb("44100 512 spring"), kBlock);
    e.Set(GuitarSpringReverbModule::kMixId, 0.5f);
    auto& m = e.Object<GuitarSpringReverbModule>();
    EXPECT_NEAR(m.Mix().FirstGain().target, 0.8525f, 1e-4f);
    EXPECT_NEAR(m.Mix().SecondGain().target, 0.8525f, 1e-4f);
    e.Run(kBlock);  // gains settle; the springs take silence
    const std::vector<float> y = Render(e, Impulse(4 * kBlock));
    EXPECT_NEAR(y[0], 0.8525f, 1e-4f);
    // (The input filter's guard against denormals leaves traces far below 1e-12.)
    for (int n = 1; n < 1542; ++n) ASSERT_LT(std::fabs(y[n]), 1e-12f) << n;
    EXPECT_LT(y[1542], -0.01f);  // the allpass's direct term is inverted
    EXPECT_GT(std::fabs(y[1674]), 0.01f);
    EXPECT_GT(std::fabs(y[1807]), 0.01f);

    // Off empties the springs: on again, silence stays silent.
    e.Set(GuitarSpringReverbModule::kOnOffId, 0.0f);
    e.Set(GuitarSpringReverbModule::kOnOffId, 1.0f);
    for (float v : Render(e, std::vector<float>(4 * kBlock, 0.0f))) ASSERT_LT(std::fabs(v), 1e-12f);
}

}  // namespace

}  // namespace effects_test
