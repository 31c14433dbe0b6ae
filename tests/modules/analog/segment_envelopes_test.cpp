/*
 * Plays gate and velocity signals into the two envelope modules and checks their outputs frame by
 * frame, along with the segment settings behind them. Env joins a Rig to two functions of the
 * frame number, which feed input 1 (gate) and input 2 (velocity). A test creates the module from
 * text, sets parameters by id, replaces the signal functions where needed, calls Play and only
 * then reads frames with At. Tests of pure configuration skip Play and read the SegmentEnvelope
 * directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "modules/analog/analog_records.h"
#include "modules/analog/zb_vadsr2.h"
#include "modules/analog/zv2_filter_env.h"
#include "tests/support/module_rig.h"

namespace analog_test {

// The envelopes on the shared segment envelope: zb_vadsr2 and zv2_filter_env.
namespace {

using qvn::analog::ZbVadsr2Module;
using xj3test::Rig;

// Added to a parameter's own id: 3 + 2743 = 2746 modulates the sustain, parameter 3.
constexpr int kCompanion = 2743;  // the id offset of a modulation companion

struct Env {
    // The lambdas keep a pointer to this Env and look up gate and velocity at each call. A test
    // can therefore replace either function after construction, but an Env must not be copied or
    // moved.
    explicit Env(t_module* m) : r(m) {
        r.input_fn[1] = [this](int64_t k) { return gate(k); };
        r.input_fn[2] = [this](int64_t k) { return velocity(k); };
    }
    // Frame k must already have been played; the index is not checked here.
    float At(int64_t k, int output = 1) const { return r.Played(output)[static_cast<size_t>(k)]; }
    Rig r;
    std::function<float(int64_t)> gate = [](int64_t) { return 1.0f; };
    // 0.5 is the neutral velocity: the modulation depths act on its distance from 0.5, so the
    // default leaves peak and attack unscaled.
    std::function<float(int64_t)> velocity = [](int64_t) { return 0.5f; };
};

TEST(ZbVadsr2, DefaultsAttackHoldAndSinkOverTheSustainTime) {
    Env e(qvn::analog::create_zb_vadsr2("44100 512 env"));
    ASSERT_NE(e.r.dut, nullptr);
    EXPECT_EQ(e.r.dut->accepts(e.r.dut, kIdleQuery), 1);  // at rest before the first gate
    // 0.1 s of attack, 1 s of decay and 10 s of sustain at 44100 Hz: the gate falls at frame
    // 489510.
    const int64_t up = 4410 + 44100 + 441000;
    e.gate = [up](int64_t k) { return k < up ? 1.0f : 0.0f; };
    e.r.Play(up + 4410 + 64);
    EXPECT_LT(e.At(2000), 0.99f);
    EXPECT_NEAR(e.At(4420), 1.0f, 1e-3f);
    EXPECT_NEAR(e.At(4410 + 44100), 1.0f, 1e-3f);  // the decay to a sustain of 1
    // A straight fall to 0 would still be at 0.99 here, outside the tolerance, so this also pins
    // the curve of the segment.
    EXPECT_NEAR(e.At(up - 1), 0.965f, 0.01f);       // 10 s into the 1000-s sustain segment
    EXPECT_EQ(e.At(up + 4410 + 10), 0.0f);          // released within 0.1 s
    // While the module is on, outputs 2 and 3 carry the envelope too; switched off, each of the
    // three behaves differently.
    EXPECT_EQ(e.At(100, 2), e.At(100, 1));
    EXPECT_EQ(e.At(100, 3), e.At(100, 1));
    EXPECT_EQ(e.r.dut->accepts(e.r.dut, kIdleQuery), 1);
    EXPECT_EQ(e.r.dut->accepts(e.r.dut, 0), 0);
}

TEST(ZbVadsr2, VelocityScalesThePeakAndTheAttack) {
    struct Case {
        const char* what;
        int id;  // amp_mod 6 or attack_mod 7
        float velocity;
        float peak;
        int64_t peak_frame;
    };
    // The factor is 2^(depth * (velocity - 0.5)). With depth 2, velocity 1 gives 2 and velocity 0
    // gives 0.5; for the attack, velocity 1 halves the time, from 4410 to 2205 frames.
    const Case cases[] = {
        {"amp_mod, loud", 6, 1.0f, 2.0f, 4410},
        {"amp_mod, soft", 6, 0.0f, 0.5f, 4410},
        {"attack_mod, loud", 7, 1.0f, 1.0f, 2205},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Env e(qvn::analog::create_zb_vadsr2("44100 512 env"));
        e.r.Set(c.id, 2.0f);
        e.r.Set(3, 0.5f);  // sustain
        e.velocity = [&c](int64_t) { return c.velocity; };
        e.r.Play(c.peak_frame + 8);
        EXPECT_LT(e.At(c.peak_frame - 200), c.peak * 0.999f);
        EXPECT_NEAR(e.At(c.peak_frame + 4), c.peak, c.peak * 2e-3f);
        if (c.id == 6) {
            // The peak is scaled, but the sustain level stays at the 0.5 that was set.
            EXPECT_FLOAT_EQ(e.r.Object<ZbVadsr2Module>().Envelope().segment(1).level, 0.5f);
        }
    }
}

TEST(ZbVadsr2, SustainModulationIsAnAddendFloorAtZero) {
    Env e(qvn::analog::create_zb_vadsr2("44100 512 env"));
    e.r.Set(3, 0.9f);
    const SegmentEnvelope& env = e.r.Object<ZbVadsr2Module>().Envelope();
    // 0.9 + 0.2 = 1.1, so the sum is not capped at 1.
    e.r.Set(3 + kCompanion, 0.2f);
    EXPECT_FLOAT_EQ(env.segment(1).level, 1.1f);
    // A new companion value replaces the last one: 0.9 - 1.0 is below 0 and is held at 0, whereas
    // adding to the former 1.1 would leave 0.1.
    e.r.Set(3 + kCompanion, -1.0f);
    EXPECT_EQ(env.segment(1).level, 0.0f);
    e.r.Set(1 + kCompanion, 1.0f);  // an octave longer attack
    EXPECT_NEAR(env.segment(0).time, 0.2f, 1e-4f);
}

TEST(ZbVadsr2, SwitchedOffPassesTheGateAndKeepsTheEnvelope) {
    Env e(qvn::analog::create_zb_vadsr2("44100 512 env"));
    e.r.Set(65535, 0.0f);
    e.gate = [](int64_t k) { return k % 4 < 2 ? 1.0f : 0.0f; };
    e.r.Play(8);
    for (int64_t k = 0; k < 8; ++k) {
        EXPECT_EQ(e.At(k, 1), 0.0f);
        EXPECT_EQ(e.At(k, 2), k % 4 < 2 ? 1.0f : 0.0f);
        EXPECT_EQ(e.At(k, 3), 1.0f);
    }
    EXPECT_EQ(e.r.dut->accepts(e.r.dut, kIdleQuery), 1);
}

TEST(ZbVadsr2, OneCurveSwitchSetsAllAndIsNeverSaved) {
    Env e(qvn::analog::create_zb_vadsr2("44100 512 env"));
    e.r.dut->saved = 1;
    // Id 12 writes through to the four separate curve switches, ids 8 to 11, and each of them must
    // also post its new value.
    e.r.Set(12, 0.0f);
    const SegmentEnvelope& env = e.r.Object<ZbVadsr2Module>().Envelope();
    for (int32_t s = 0; s < env.segment_count(); ++s) EXPECT_EQ(env.segment(s).curve, 0) << s;
    for (int id : {8, 9, 10, 11}) {
        EXPECT_TRUE(e.r.writer.Posted(id)) << id;
        EXPECT_EQ(e.r.Get(id), 0.0f) << id;
    }
    std::ostringstream out;
    e.r.dut->save_state(e.r.dut, out, "");
    const std::string text = out.str();
    EXPECT_EQ(text.find("lin_exp_not_saved"), std::string::npos);
    EXPECT_NE(text.find("lin_expR 0"), std::string::npos) << text;
    EXPECT_LT(text.find(" release "), text.find(" loop "));  // the loop is rebuilt last on loading
}

// One module goes through the modes in turn, so a setting left over from the mode before would
// show up in the next check.
TEST(ZbVadsr2, LoopModesConfigureTheSegments) {
    Env e(qvn::analog::create_zb_vadsr2("44100 512 env"));
    const SegmentEnvelope& env = e.r.Object<ZbVadsr2Module>().Envelope();
    e.r.Set(15, 3.0f);  // "Once": segment 3 is a second attack
    // Id 5 is the release time. It lands in segment 4 here because segment 3 repeats the attack's
    // level and time.
    e.r.Set(5, 0.5f);
    EXPECT_EQ(env.segment(3).level, 1.0f);
    EXPECT_FLOAT_EQ(env.segment(3).time, 0.1f);
    EXPECT_FLOAT_EQ(env.segment(4).time, 0.5f);
    EXPECT_EQ(env.loop_start(), -1);

    e.r.Set(15, 2.0f);  // "ADR": two releases with one curve
    EXPECT_EQ(env.loop_start(), 0);
    EXPECT_EQ(env.loop_end(), 4);
    e.r.Set(11, 0.0f);
    EXPECT_EQ(env.segment(3).curve, 0);
    EXPECT_EQ(env.segment(4).curve, 0);
    EXPECT_EQ(env.segment(2).time, 0.0f);
    EXPECT_EQ(env.segment(3).level, 0.0f);

    // Segment 4, which "ADR" used as its second release, must drop back to time 0.
    e.r.Set(15, 1.0f);  // "AD"
    EXPECT_EQ(env.loop_end(), 2);
    EXPECT_EQ(env.segment(4).time, 0.0f);
    e.r.Set(15, 0.0f);  // "Off": the sustain segment is back
    EXPECT_EQ(env.loop_start(), -1);
    EXPECT_FLOAT_EQ(env.segment(2).time, 1000.0f);
    e.r.Set(14, 1.0f);  // free run drops it
    EXPECT_EQ(env.segment(2).time, 0.0f);
}

TEST(FilterEnv, JumpsToAVelocityPeakAndDecays) {
    Env e(qvn::analog::create_zv2_filter_env("44100 512 fenv"));
    ASSERT_NE(e.r.dut, nullptr);
    e.r.Set(3, 1.0f);  // amp_mod
    e.gate = [](int64_t k) { return k >= 10 ? 1.0f : 0.0f; };
    e.velocity = [](int64_t) { return 1.0f; };
    e.r.Play(10 + 44100 * 2);
    EXPECT_EQ(e.At(0), 1.0f);  // at rest before any note
    EXPECT_EQ(e.At(0, 2), 0.0f);
    // Close to 2^(1 * (1 - 0.5)) = 1.41421; the tight tolerance pins the module's slightly higher
    // value.
    EXPECT_NEAR(e.At(10), 1.41496f, 1e-5f);
    EXPECT_EQ(e.At(10, 2), 1.0f);
    EXPECT_LT(e.At(10 + 22050), 1.0f);
    EXPECT_LT(e.At(10 + 44100 + 10), 1e-3f);
    EXPECT_EQ(e.r.dut->accepts(e.r.dut, kIdleQuery), 0);  // still held
}

TEST(FilterEnv, DecayShorterThanAFrameOutputsNoPeak) {
    Env e(qvn::analog::create_zv2_filter_env("44100 512 fenv"));
    // 1e-6 s is about 0.04 of a frame, so the decay is over before the first frame of the note.
    e.r.Set(1, 1e-6f);
    e.gate = [](int64_t k) { return k >= 4 ? 1.0f : 0.0f; };
    e.r.Play(16);
    for (int64_t k = 4; k < 16; ++k) EXPECT_EQ(e.At(k), 0.0f) << k;
}

TEST(FilterEnv, GapsRestartOrBridgeTheNote) {
    struct Case {
        float legato;
        int gap;
        bool restarts;
        bool gate_stays_on;
    };
    // With legato on, 40 frames (0.91 ms) are bridged and 50 frames (1.13 ms) restart the note, so
    // the limit lies between them. With legato off a single frame is enough.
    const Case cases[] = {{0, 1, true, false}, {1, 40, false, true}, {1, 50, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "legato " << c.legato << " gap " << c.gap);
        Env e(qvn::analog::create_zv2_filter_env("44100 512 fenv"));
        // A decay of 441 frames has ended long before the gap at frame 1000, so a level above 0.9
        // after it can only come from a restart.
        e.r.Set(1, 0.01f);
        e.r.Set(4, c.legato);
        e.gate = [&c](int64_t k) { return k >= 1000 && k < 1000 + c.gap ? 0.0f : 1.0f; };
        e.r.Play(1000 + c.gap + 2);
        const int64_t back = 1000 + c.gap;
        EXPECT_EQ(e.At(back) > 0.9f, c.restarts);
        bool on = true;
        for (int64_t k = 1000; k < back; ++k) on = on && e.At(k, 2) == 1.0f;
        EXPECT_EQ(on, c.gate_stays_on);
    }
}

TEST(FilterEnv, IdleOnlyAfterAFinishedNote) {
    Env e(qvn::analog::create_zv2_filter_env("44100 512 fenv"));
    // Decay and release last 441 frames each, so a note of at most 1000 frames and its release fit
    // into the second Play.
    e.r.Set(1, 0.01f);
    e.r.Set(2, 0.01f);
    e.gate = [](int64_t) { return 0.0f; };
    e.r.Play(512);
    EXPECT_EQ(e.r.dut->accepts(e.r.dut, kIdleQuery), 0);  // output 1 is the peak
    e.gate = [](int64_t k) { return k < 1000 ? 1.0f : 0.0f; };
    e.r.Play(2048);
    EXPECT_EQ(e.r.dut->accepts(e.r.dut, kIdleQuery), 1);
    // A reset brings back the state before the first note, which rests at the peak and so is not
    // idle.
    e.r.dut->reset(e.r.dut);
    EXPECT_EQ(e.r.dut->accepts(e.r.dut, kIdleQuery), 0);
}

}  // namespace

}  // namespace analog_test
