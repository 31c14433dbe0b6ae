#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "modular/param_message.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/analog_records.h"
#include "tests/support/module_rig.h"

namespace analog_test {

// The gate-driven record envelopes: adsr, vadsr, adar, vadar.
namespace {

using xj3test::Rig;

// The gate on input 1 as a function of the frame.
void Gate(Rig& r, std::function<float(int64_t)> gate) { r.input_fn[1] = std::move(gate); }

void SetOldSchool(Rig& r, int id, float v) { r.Deliver(id, v, PARAM_OLD_SCHOOL_FLOAT); }

TEST(Adsr, OldSchoolTimesAreSquaresOf32ths) {
    Rig r(create_vadsr("44100 512 0.1 0.1 1 0.1 env"));
    ASSERT_NE(r.dut, nullptr);
    struct Case {
        int id;
        float value;
        float reported;
        const char* key;
        float stored;
    };
    const Case cases[] = {
        {1, 32, 32, "attack", 1.0f},         {2, 127, 127, "decay", 15.7509765625f},
        {4, 1, 1, "release", 0.0009765625f}, {3, 127, 127, "sustain", 1.0f},
        {8, 127, 127, "sustain_mod", 3.96875f}, {9, 127, 127, "release_mod", 7.9375f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        SetOldSchool(r, c.id, c.value);
        EXPECT_EQ(r.Get(c.id), c.reported);
        std::ostringstream out;
        r.dut->save_state(r.dut, out, "");
        std::istringstream lines(out.str());
        std::string key;
        float value = -1.0f;
        while (lines >> key >> value && key != c.key) {
        }
        EXPECT_NEAR(value, c.stored, c.stored * 1e-5f);  // six digits in the text
    }
    bool found = true;
    r.Get(10, &found);
    EXPECT_FALSE(found);
}

// 44.1 kHz, attack 1 ms (44 frames), decay 2 ms, sustain 0.5, release 1 ms.
TEST(Adsr, RunsItsStagesFromTheGateAndPostsStagesAtBlockEnds) {
    Rig r(create_adsr("44100 512 0.001 0.002 0.5 0.001 env"), 64);
    ASSERT_NE(r.dut, nullptr);
    r.dut->saved = 1;
    Gate(r, [](int64_t k) { return k < 300 ? 1.0f : 0.0f; });
    r.Play(64);
    const auto& y = r.Played();
    EXPECT_EQ(y[0], 0.0f);   // the attack starts on frame 0 and first steps on frame 1
    EXPECT_LT(y[44], 1.0f);  // 44 steps of the exponential attack ...
    EXPECT_EQ(y[45], 1.0f);  // ... then it runs out onto its target
    // One block went 4 -> 1 -> 2: only the stage at its end is posted.
    ASSERT_EQ(r.writer.messages.size(), 2u);
    EXPECT_EQ(r.writer.messages[0].param_id, 14);
    EXPECT_EQ(r.writer.Value(0), 0.0f);
    EXPECT_EQ(r.writer.messages[1].param_id, 12);
    EXPECT_EQ(r.writer.Value(1), 1.0f);
    r.Play(256);
    EXPECT_EQ(r.Played()[200], 0.5f);  // sustain
    EXPECT_EQ(r.Played()[299], 0.5f);
    EXPECT_LT(r.Played()[319], 0.5f);  // released when the gate fell
}

TEST(Adsr, FollowsASustainChangeButVadsrHoldsItsValue) {
    for (bool modulated : {false, true}) {
        SCOPED_TRACE(modulated ? "vadsr" : "adsr");
        Rig r(modulated ? create_vadsr("44100 512 0.001 0.001 0.5 0.001 env")
                        : create_adsr("44100 512 0.001 0.001 0.5 0.001 env"));
        ASSERT_NE(r.dut, nullptr);
        for (int i = 2; i <= 5; ++i) r.Fill(i, 0.5f);
        Gate(r, [](int64_t) { return 1.0f; });
        r.Play(200);
        EXPECT_EQ(r.Played().back(), 0.5f);
        SetOldSchool(r, 3, 127);
        r.Play(2);
        EXPECT_FLOAT_EQ(r.Played().back(), modulated ? 0.5f : 1.0f);
    }
}

TEST(Adsr, ZeroTimesJumpAndGateAtThresholdAlternates) {
    Rig r(create_adsr("44100 512 0 0.1 1 0.1 env"));
    ASSERT_NE(r.dut, nullptr);
    Gate(r, [](int64_t) { return 1.0f; });
    r.Play(1);
    EXPECT_EQ(r.Played()[0], 1.0f);  // an attack of 0 outputs the peak on its first frame

    Rig edge(create_adsr("44100 512 0.1 0.1 1 0.1 env"));
    edge.Fill(1, 0.1f);
    edge.dut->saved = 1;
    for (int k = 0; k < 4; ++k) edge.dut->tick(edge.dut);
    // The tick posts every change: attack, release, attack, release.
    ASSERT_EQ(edge.writer.messages.size(), 8u);
    EXPECT_EQ(edge.writer.messages[1].param_id, 11);
    EXPECT_EQ(edge.writer.messages[3].param_id, 14);
    EXPECT_EQ(edge.writer.messages[5].param_id, 11);
}

TEST(Adsr, ReleaseStartsFromTheValueReached) {
    Rig r(create_adsr("44100 512 0.01 0.1 1 0.01 env"));
    ASSERT_NE(r.dut, nullptr);
    Gate(r, [](int64_t k) { return k < 100 ? 1.0f : 0.0f; });
    r.Play(102);
    const float reached = r.Played()[99];
    EXPECT_LT(reached, 0.9f);
    EXPECT_LT(r.Played()[101], reached);
    EXPECT_GT(r.Played()[101], reached * 0.9f);
}

TEST(Vadsr, ModulationScalesTheNoteAtItsAttackStart) {
    Rig r(create_vadsr("44100 512 0.01 0.01 0.5 0.01 env"));
    ASSERT_NE(r.dut, nullptr);
    SetOldSchool(r, 8, 64);  // sustain_mod 2
    SetOldSchool(r, 6, 16);  // attack_mod 1
    r.input_fn[2] = [](int64_t k) { return k == 0 ? 1.5f : 0.5f; };  // halves this attack only
    r.input_fn[4] = [](int64_t) { return 1.0f; };
    r.input_fn[3] = r.input_fn[5] = [](int64_t) { return 0.5f; };
    Gate(r, [](int64_t) { return 1.0f; });
    r.Play(2000);
    const auto& y = r.Played();
    EXPECT_EQ(y[221], 2.0f);  // the peak, after half of 441 frames
    EXPECT_EQ(y.back(), 1.0f);  // twice the sustain
}

TEST(Adsr, StateTextSwitchesTheCurve) {
    Rig r(create_adsr("44100 512 0.1 0.1 1 0.1 env"));
    ASSERT_NE(r.dut, nullptr);
    r.dut->saved = 1;
    std::istringstream in(" linear 1\n}\n");
    r.dut->load_state(r.dut, in);
    EXPECT_EQ(r.Get(5), 1.0f);
    ASSERT_EQ(r.writer.messages.size(), 5u);
    std::ostringstream out;
    r.dut->save_state(r.dut, out, "\t");
    EXPECT_EQ(out.str(), "\t attack     0.1\n\t decay      0.1\n\t sustain    1\n\t release    0.1\n\t linear     1\n");
    // A linear attack is a straight line.
    Gate(r, [](int64_t) { return 1.0f; });
    r.Play(100);
    EXPECT_NEAR(r.Played()[50], 50.0f / 4410.0f, 1e-6f);
}

TEST(Adar, AttackDecayNeedsTheGateToFallBeforeANewAttack) {
    struct Case {
        const char* what;
        float mode_message;
        float at_3000;  // the gate still up after twice the attack
    };
    for (const Case c : {Case{"AD", 1, 0.0f}, Case{"AR", 0, 1.0f}}) {
        SCOPED_TRACE(c.what);
        Rig r(create_adar("44100 512 0.01 0.01 env"));
        ASSERT_NE(r.dut, nullptr);
        SetOldSchool(r, 20, c.mode_message);
        EXPECT_EQ(r.Get(20), c.mode_message);
        // The first attack needs one frame with the gate down.
        Gate(r, [](int64_t k) { return k >= 1 && k < 3000 ? 1.0f : 0.0f; });
        r.Play(1);
        EXPECT_EQ(r.Played()[0], 0.0f);
        r.Play(3600);
        EXPECT_NEAR(r.Played()[2999], c.at_3000, 1e-3f);
        EXPECT_EQ(r.Played()[3599], 0.0f);
    }
    Rig stored(create_adar("44100 512 0.01 0.01 env"));
    SetOldSchool(stored, 20, 0);
    std::ostringstream out;
    stored.dut->save_state(stored.dut, out, "");
    EXPECT_NE(out.str().find(" mode       1\n"), std::string::npos);
}

TEST(Adar, AOneFrameGapReleasesWithoutRetriggering) {
    for (int gap : {1, 2}) {
        SCOPED_TRACE(gap);
        Rig r(create_adar("44100 512 0.001 0.01 env"));
        ASSERT_NE(r.dut, nullptr);
        SetOldSchool(r, 20, 0);  // AR
        Gate(r, [gap](int64_t k) { return k == 0 || (k >= 100 && k < 100 + gap) ? 0.0f : 1.0f; });
        r.Play(200);
        const float after = r.Played()[150];
        if (gap == 1) {
            EXPECT_LT(after, 0.9f);  // released, and the gate's return did not attack again
        } else {
            EXPECT_EQ(after, 1.0f);
        }
    }
}

TEST(Vadar, BlockCallbacksPostOneLampAndTimesComeFromTheAttackStart) {
    Rig r(create_vadar("44100 64 0.01 0.01 env"), 64);
    ASSERT_NE(r.dut, nullptr);
    r.dut->saved = 1;
    SetOldSchool(r, 6, 16);  // attack_mod 1
    r.input_fn[2] = [](int64_t k) { return k == 70 ? 1.5f : 0.5f; };  // halves the attack
    r.input_fn[3] = [](int64_t) { return 0.5f; };
    SetOldSchool(r, 20, 0);  // AR
    Gate(r, [](int64_t k) { return k >= 70 && k < 1000 ? 1.0f : 0.0f; });
    r.Play(1200);
    EXPECT_LT(r.Played()[290], 1.0f);
    EXPECT_EQ(r.Played()[291], 1.0f);  // held after 220 frames of attack
    // Stages 5 (re-armed), 1, 3 and, after 4 and 5 in one block, 5 again.
    ASSERT_EQ(r.writer.messages.size(), 4u);
    const float lamps[] = {0, 1, 1, 0};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(r.writer.messages[k].param_id, 11);
        EXPECT_EQ(r.writer.Value(k), lamps[k]);
    }
}

}  // namespace

// The hybrid record envelope zb_vadsr.
namespace {

using xj3test::Rig;

struct ZbEnv {
    explicit ZbEnv(const char* text, int32_t chunk = xj3test::kChunk) : r(create_zb_vadsr(text), chunk) {
        r.input_fn[1] = [this](int64_t k) { return gate(k); };
        r.input_fn[2] = [this](int64_t k) { return velocity(k); };
    }
    float At(int64_t k) const { return r.Played()[static_cast<size_t>(k)]; }
    Rig r;
    std::function<float(int64_t)> gate = [](int64_t) { return 1.0f; };
    std::function<float(int64_t)> velocity = [](int64_t) { return 0.5f; };
};

TEST(ZbVadsr, SegmentsArriveOnTheirTargetsOnTime) {
    ZbEnv e("44100 512 0.005 0.005 0.5 0.005 0 env");
    ASSERT_NE(e.r.dut, nullptr);
    e.r.Play(600);
    EXPECT_EQ(e.At(0), 0.0f);
    EXPECT_NEAR(e.At(220), 1.00058f, 1e-4f);  // the aim overshoots a little: c uses 220.5 frames
    EXPECT_EQ(e.At(221), 1.0f);
    EXPECT_EQ(e.At(442), 0.5f);
    EXPECT_NEAR(e.At(599), 0.5f, 1e-4f);  // the sustain sinks over 1000 s
}

TEST(ZbVadsr, VelocityScalesPeakAndAttack) {
    struct Case {
        int id;
        float peak;
        int64_t peak_frame;
    };
    for (const Case c : {Case{7, 2.0f, 221}, Case{8, 1.0f, 111}}) {
        SCOPED_TRACE(c.id);
        ZbEnv e("44100 512 0.005 0.005 0.5 0.005 0 env");
        e.r.Set(c.id, 2.0f);
        e.velocity = [](int64_t) { return 1.0f; };
        e.r.Play(1000);
        EXPECT_EQ(e.At(c.peak_frame), c.peak);
        EXPECT_NEAR(e.At(999), c.peak * 0.5f, 1e-3f) << "sustain";
    }
}

TEST(ZbVadsr, ANewGateFadesFirstUnlessLegato) {
    // Legato bridges gaps of up to 44 frames.
    for (int gap : {40, 50}) {
        SCOPED_TRACE(gap);
        ZbEnv e("44100 512 0.005 0.005 0.5 0.005 0 env");
        e.r.Set(15, 1.0f);
        e.gate = [gap](int64_t k) { return k < 1000 || k >= 1000 + gap ? 1.0f : 0.0f; };
        e.r.Play(1000 + gap);
        if (gap == 40) {
            EXPECT_NEAR(e.At(1000 + gap - 1), 0.5f, 1e-3f);
        } else {
            EXPECT_LT(e.At(1000 + gap - 1), 0.49f);
        }
    }
    // A gate that returns while the envelope sounds at 0.5.
    for (float legato : {0.0f, 1.0f}) {
        SCOPED_TRACE(legato);
        ZbEnv e("44100 512 0.005 0.005 0.5 0.1 0 env");
        e.r.Set(15, legato);
        e.gate = [](int64_t k) { return k < 1000 || k >= 1060 ? 1.0f : 0.0f; };
        e.r.Play(1060 + 50);
        const float before = e.At(1059);
        EXPECT_GT(before, 0.25f);
        if (legato == 0.0f) {
            EXPECT_LT(e.At(1060 + 1), before);     // fading to 0 ...
            EXPECT_LT(e.At(1060 + 44), 0.01f);     // ... within 1 ms
        } else {
            EXPECT_GT(e.At(1060 + 10), before);    // attacking from where it is
        }
    }
}

TEST(ZbVadsr, LoopOnceRisesAgainWhenTheGateFalls) {
    ZbEnv e("44100 512 0.005 0.005 0.5 0.005 0 env");
    e.r.Set(17, 3.0f);
    e.gate = [](int64_t k) { return k < 1000 ? 1.0f : 0.0f; };
    e.r.Play(2000);
    EXPECT_EQ(e.At(1000 + 221), 1.0f);  // back at the peak after the attack time
    EXPECT_EQ(e.At(1999), 0.0f);
    EXPECT_EQ(e.r.dut->accepts(e.r.dut, kIdleQuery), 1);
}

TEST(ZbVadsr, SwitchedOffClearsOnceOrPassesTheGate) {
    ZbEnv plain("44100 64 0.005 0.005 0.5 0.005 env", 64);  // the catalog's words: no pass-through
    ASSERT_NE(plain.r.dut, nullptr);
    plain.r.Set(65535, 0.0f);
    plain.r.Play(64);
    EXPECT_EQ(plain.At(63), 0.0f);
    plain.r.Out()[5] = 7.0f;
    plain.r.Run(64);
    EXPECT_EQ(plain.r.Out()[5], 7.0f);  // a second block of the same size is not cleared again

    ZbEnv through("44100 64 0.005 0.005 0.5 0.005 1 env", 64);
    through.r.Set(65535, 0.0f);
    through.gate = [](int64_t k) { return k < 64 ? 0.0f : 0.25f; };
    through.r.Play(64);
    EXPECT_EQ(through.r.dut->accepts(through.r.dut, kIdleQuery), 1);
    through.r.Play(64);
    EXPECT_EQ(through.At(100), 0.25f);
    EXPECT_EQ(through.r.dut->accepts(through.r.dut, kIdleQuery), 0);
}

}  // namespace

}  // namespace analog_test
