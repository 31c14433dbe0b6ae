// The struck modal engine ("multi_mode") and the modal objects built on it:
// string, beam, marimba, membrane and plate, and the handle that carries
// their modal system into the engine.
#include "modules/modal/multi_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "modular/module.h"
#include "modules/modal/dsp/modal_builders.h"
#include "modules/modal/dsp/modal_projection.h"
#include "modules/modal/dsp/multi_mode_resonator.h"
#include "modules/modal/modal_factories.h"
#include "modules/modal/modal_system_handle.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"
#include "tests/support/sound_measures.h"

namespace modal_test {

namespace {

using namespace qvn::modal;
using xj3test::Rig;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr double kRate = 44100.0;
constexpr double kTwoPi = 6.283185307179586;
constexpr char kString[] = "44100 1024 1 261.62 10 0 11 0.2 0.2 s";  // the catalog's defaults

// The damping message: 1024 e^(-v/14) per second, and a recompute.
void SetDamping(const Rig& rig, float v) { rig.Deliver(3, v, PARAM_OLD_SCHOOL_FLOAT); }

// An impulse at frame 0 with the dampers off, `frames` long.
std::vector<float> Strike(Rig& rig, int64_t frames, float gate = 1.0f) {
    rig.input_fn[1] = [gate](int64_t) { return gate; };
    rig.input_fn[2] = [](int64_t f) { return f == 0 ? 1.0f : 0.0f; };
    rig.Play(frames);
    return rig.Played();
}

TEST(StringObject, AnImpulseRingsAtTheHarmonicsOfItsFrequencyExceptThoseItsPointsCancel) {
    Rig rig(create_string(kString));
    ASSERT_NE(rig.dut, nullptr);
    EXPECT_STREQ(rig.dut->type_key, "multi_mode");  // state blocks of every object are written as the engine's
    SetDamping(rig, 90.0f);                         // about 1.7 per second: long rings
    const std::vector<float> out = Strike(rig, 44100);
    const size_t start = 4410, len = 32768;
    // Excited and heard at point 1 of 11 (position 0.2 of 1.0): 1/6 of the
    // way along, where the sixth harmonic has a node.
    for (int k = 1; k <= 5; ++k) {
        const double f = 261.62 * k;
        EXPECT_NEAR(xj3test::PeakFrequency(out, start, len, kRate, f - 40.0, f + 40.0), f, 0.5) << k;
        EXPECT_GT(xj3test::ToneMagnitude(out, start, len, f, kRate),
                  20.0 * xj3test::ToneMagnitude(out, start, len, f + 130.81, kRate))
            << k;
    }
    EXPECT_LT(xj3test::ToneMagnitude(out, start, len, 6 * 261.62, kRate),
              1e-3 * xj3test::ToneMagnitude(out, start, len, 261.62, kRate));
}

// What the membrane and plate factories give their builders for 1.2 by 1 m.
constexpr float kAspect = 1.0f / 1.2f;
float Spread() { return 1.0f + 1.0f / (kAspect * kAspect); }
float Quad() { return 4.0f * 261.62f * 261.62f; }

// The engine's kept modes are the builder's system projected at the points
// the factory chose: a string at point 1, a 5-by-5 membrane or plate at
// x-index * 5 + y-index, a 13-mode membrane on a grid of side 3.
TEST(ModalObjects, ChoosePointsAndGeometryFromTheirWords) {
    struct Case {
        const char* what;
        t_module* (*create)(const char*);
        const char* words;
        t_modal_system* (*build)();
        int point;
        size_t requested;
    } cases[] = {
        {"string", create_string, kString,
         [] { return modal_string_new(11, 50.0f / 261.62f, 100.0f, 0.01f, 10.0f, 0.0f); }, 1, 11},
        // x 0.7 of 1.2 -> index 2, y 0.25 of 1 -> index 0.
        {"membrane", create_membrane, "44100 1024 1.2 1 261.62 10 25 0.7 0.25 0.7 0.25 m",
         [] { return modal_membrane_new(25, 1.0f, kAspect, 100.0f, 100.0f * Spread() / Quad(), 10.0f); }, 2 * 5 + 0, 25},
        {"plate", create_plate, "44100 1024 1.2 1 261.62 10 25 0.7 0.25 0.7 0.25 m",
         [] { return modal_plate_new(25, 1.0f, kAspect, 100.0f, 986.9605f * Spread() * Spread() / Quad(), 10.0f); },
         2 * 5 + 0, 25},
        // 13 modes: grid side 3 (the builder makes 16); x 0.7 -> 1, y 0.5 -> 1.
        {"membrane of 13", create_membrane, "44100 1024 1.2 1 261.62 10 13 0.7 0.5 0.7 0.5 m",
         [] { return modal_membrane_new(13, 1.0f, kAspect, 100.0f, 100.0f * Spread() / Quad(), 10.0f); }, 1 * 3 + 1, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<t_module, void (*)(t_module*)> m(c.create(c.words), module_free);
        ASSERT_NE(m, nullptr);
        std::unique_ptr<t_modal_system, void (*)(t_modal_system*)> system(c.build(), modal_system_free);
        ASSERT_NE(system, nullptr);
        ProjectedModes expected;
        ASSERT_TRUE(project_modal_system("test", *system, 44100.0f, c.point, c.point, 1000, expected));
        const ResonatorBank& bank = multi_mode_kernel(m.get()).bank();
        ASSERT_EQ(static_cast<size_t>(bank.kept()), std::min(expected.size(), c.requested));
        for (int i = 0; i < bank.kept(); ++i) {
            EXPECT_FLOAT_EQ(bank.gain(i), expected.gain[i]) << i;
            EXPECT_FLOAT_EQ(bank.omega(i), expected.omega[i]) << i;
        }
    }
    // The lowest mode of each object lies at the requested frequency,
    // whatever its length word says.
    const struct {
        t_module* (*create)(const char*);
        const char* words;
    } objects[] = {{create_string, "44100 1024 3 440 10 0 5 0.3 0.3 o"},
                   {create_beam, "44100 1024 3 440 10 5 0.3 0.3 o"},
                   {create_marimba, "44100 1024 3 440 10 5 0.3 0.3 o"},
                   {create_membrane, "44100 1024 1.2 1 440 10 9 0.3 0.25 0.3 0.25 o"},
                   {create_plate, "44100 1024 1.2 1 440 10 9 0.3 0.25 0.3 0.25 o"}};
    for (const auto& o : objects) {
        std::unique_ptr<t_module, void (*)(t_module*)> m(o.create(o.words), module_free);
        ASSERT_NE(m, nullptr) << o.words;
        EXPECT_NEAR(multi_mode_kernel(m.get()).bank().omega(0) * kRate / kTwoPi, 440.0, 0.5) << o.words;
    }
}

TEST(ModalObjects, RefuseWordsThatCannotMakeAnObject) {
    const struct {
        t_module* (*create)(const char*);
        const char* words;
        const char* message;
    } cases[] = {
        {create_string, "44100 1024 1 0 10 0 11 0.2 0.2 s", "ERROR create_string: the frequency 0 is not more than 0"},
        {create_string, "44100 1024 1 261.62 10 0 0 0.2 0.2 s",
         "ERROR create_string: the number of modes 0 is outside 1 .. 256"},
        {create_string, "44100 1024 1 261.62 10 0 257 0.2 0.2 s",
         "ERROR create_string: the number of modes 257 is outside 1 .. 256"},
        {create_beam, "44100 1024 1 261.62 10 100000 0.2 0.2 s",
         "ERROR create_beam: the number of modes 100000 is outside 1 .. 256"},
        {create_membrane, "44100 1024 1.2 0 261.62 10 25 0.3 0.25 0.3 0.25 s",
         "ERROR create_membrane: the width 0 is not more than 0"},
        {create_plate, "44100 1024 1.2 1 261.62 10 s", "ERROR create_plate: malformed"},
    };
    for (const auto& c : cases) {
        CaptureStderr();
        EXPECT_EQ(c.create(c.words), nullptr) << c.words;
        EXPECT_EQ(GetCapturedStderr().rfind(c.message, 0), 0u) << c.words;
    }
}

// A frequency above what the rate sounds is taken, with a message: the pitch
// input can bring the lowest mode down (a 20 kHz string at 44.1 kHz sounds
// an octave down, and at 48 kHz at once). One the modal system cannot hold
// leaves the object no mode, so it could only be silent: refused, with why.
TEST(ModalObjects, AFrequencyThatCouldOnlyBeSilentIsRefusedAndOneAboveTheRateIsSaid) {
    auto made = [](t_module* (*create)(const char*), const std::string& text, std::string& said) {
        CaptureStderr();
        t_module* m = create(text.c_str());
        said = GetCapturedStderr();
        return m;
    };
    // The loudest sample of a strike with the pitch input held.
    auto peak = [](const char* text, float pitch) {
        CaptureStderr();
        Rig rig(create_string(text));
        GetCapturedStderr();
        rig.input_fn[3] = [pitch](int64_t) { return pitch; };
        float p = 0.0f;
        for (float v : Strike(rig, 4096)) p = std::max(p, std::fabs(v));
        return p;
    };
    std::string said;
    const char* high = "44100 1024 1 20000 10 0 11 0.2 0.2 s";
    t_module* m = made(create_string, high, said);
    ASSERT_NE(m, nullptr);
    module_free(m);
    EXPECT_EQ(said, "create_string: at a sample rate of 44100 Hz a string sounds only below 19845 Hz: at 20000 Hz "
                    "it is silent unless its pitch input brings its lowest mode below\n");
    EXPECT_EQ(peak(high, 0.0f), 0.0f);
    EXPECT_GT(peak(high, -1.0f), 1e-3f);
    const char* fast = "48000 1024 1 20000 10 0 11 0.2 0.2 s";
    m = made(create_string, fast, said);
    ASSERT_NE(m, nullptr);
    module_free(m);
    EXPECT_EQ(said, "");
    EXPECT_GT(peak(fast, 0.0f), 1e-3f);
    const struct {
        t_module* (*create)(const char*);
        const char* text;
        const char* key;
    } silent[] = {
        {create_string, "44100 1024 1 1e18 10 0 11 0.2 0.2 s", "string"},
        {create_string, "44100 1024 1 261.62 10 1e20 11 0.2 0.2 s", "string"},
        {create_membrane, "44100 1024 1.2 1 1e20 10 25 0.3 0.25 0.3 0.25 s", "membrane"},
        {create_bowed_string, "44100 1024 1 1e18 10 0 11 0.2 0.2 s", "bowed_string"},
    };
    for (const auto& c : silent) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(made(c.create, c.text, said), nullptr);
        EXPECT_NE(said.find(std::string("the ") + c.key + " keeps no mode it can sound"), std::string::npos) << said;
        EXPECT_NE(said.find("so it could only be silent"), std::string::npos) << said;
    }
}

TEST(MultiModeEngine, TakesItsSystemOnlyThroughAHandleDepositedForIt) {
    char handle[kModalHandleSize];
    ASSERT_TRUE(modal_system_deposit(modal_string_new(3, 1.0f, 100.0f, 0.01f, 1.0f, 0.0f), handle));
    const std::string text = std::string("44100 1024 3 ") + handle + " 0 0 0 e string";
    std::unique_ptr<t_module, void (*)(t_module*)> m(create_multi_mode(text.c_str()), module_free);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(multi_mode_kernel(m.get()).bank().kept(), 3);
    // Claimed once: the same text, an address or a made-up handle build nothing.
    for (const std::string& forged : {text, std::string("44100 1024 3 0x55d0c0ffee00 0 0 0 e string"),
                                      std::string("44100 1024 3 modal_system:18446744073709551615 0 0 0 e string"),
                                      std::string("44100 1024 3 modal_system:99x 0 0 0 e string")}) {
        CaptureStderr();
        EXPECT_EQ(create_multi_mode(forged.c_str()), nullptr) << forged;
        EXPECT_NE(GetCapturedStderr().find("names no modal system"), std::string::npos) << forged;
    }
    // Points outside the system are refused, and the system is still released.
    ASSERT_TRUE(modal_system_deposit(modal_string_new(3, 1.0f, 100.0f, 0.01f, 1.0f, 0.0f), handle));
    CaptureStderr();
    EXPECT_EQ(create_multi_mode((std::string("44100 1024 3 ") + handle + " 3 0 0 e string").c_str()), nullptr);
    EXPECT_NE(GetCapturedStderr().find("outside the 3 points"), std::string::npos);
    EXPECT_EQ(modal_system_claim(handle), nullptr);
}

TEST(MultiModeEngine, BlockPathIsSilentUntilItsFirstRecomputeAndTheTickPathSoundsFromTheTwentySecondTick) {
    Rig block(create_string(kString));
    block.Fill(2, 1.0f);  // a steady push, gate and pitch at 0: nothing retunes
    for (int b = 0; b < 4; ++b) {
        block.Run();
        // Only the denormal guard of each mode, 1e-22, comes out.
        for (int k = 0; k < xj3test::kChunk; ++k) ASSERT_LT(std::fabs(block.Out()[k]), 1e-20f) << b << " " << k;
    }
    Rig tick(create_string(kString));
    tick.Fill(2, 1.0f);
    for (int t = 1; t <= 22; ++t) {
        tick.dut->tick(tick.dut);
        if (t < 22)
            ASSERT_EQ(tick.Out()[0], 0.0f) << t;
        else
            EXPECT_GT(std::fabs(tick.Out()[0]), 1e-6f);
    }
}

// Decay rate (per second) of a one-mode ring between two stretches.
double DecayRate(const std::vector<float>& x, double t1, double t2) {
    const size_t period = 200;
    const double a = xj3test::PeakOf(x, static_cast<size_t>(t1 * kRate), static_cast<size_t>(t1 * kRate) + period);
    const double b = xj3test::PeakOf(x, static_cast<size_t>(t2 * kRate), static_cast<size_t>(t2 * kRate) + period);
    return std::log(a / b) / (t2 - t1);
}

TEST(MultiModeEngine, DampersMultiplyTheDampingByFiveHundredWhileTheGateIsAtOrBelowATenth) {
    const char* one_mode = "44100 1024 1 261.62 10 0 1 0.5 0.5 s";
    Rig held(create_string(one_mode)), damped(create_string(one_mode));
    SetDamping(held, 100.0f);  // 1024 e^(-100/14) = 0.81 per second
    SetDamping(damped, 100.0f);
    const double slow = DecayRate(Strike(held, 88200), 0.2, 1.8);
    const double fast = DecayRate(Strike(damped, 4410, 0.1f), 0.002, 0.012);
    EXPECT_NEAR(slow, 1024.0 * std::exp(-100.0 / 14.0), 0.02);
    EXPECT_NEAR(fast / slow, 500.0, 15.0);
}

TEST(MultiModeEngine, ModesPushedAboveTheLimitFallSilentWithEveryLaterModeAndComeBack) {
    // 2 kHz: mode k at 0.285 k rad/sample, so modes from the tenth on are above 0.9 pi.
    Rig rig(create_string("44100 1024 1 2000 10 0 20 0.013 0.013 s"));
    ASSERT_NE(rig.dut, nullptr);
    const ResonatorBank& bank = multi_mode_kernel(rig.dut).bank();
    ASSERT_GE(bank.kept(), 12);
    rig.Fill(1, 1.0f);
    rig.Run();
    EXPECT_EQ(bank.active(), 9);
    rig.Fill(3, 1.0f);  // an octave up: from the fifth mode on
    rig.Run();
    EXPECT_EQ(bank.active(), 4);
    rig.Fill(3, 0.0f);
    rig.Run();
    EXPECT_EQ(bank.active(), 9);
}

TEST(RecomputeClock, LooksAtTheModulationEveryTwentyFirstFrameUntilItMovesPastTheThreshold) {
    RecomputeClock clock;
    EXPECT_TRUE(clock.Due(0.5f, true));
    for (int frame = 1; frame <= kModeRecomputePeriod + 1; ++frame) EXPECT_FALSE(clock.Due(0.7f, false)) << frame;
    EXPECT_FALSE(clock.Due(0.5f + 8e-6f, false));  // looked at, but within the threshold
    EXPECT_FALSE(clock.Due(0.5f, false));
    EXPECT_TRUE(clock.Due(0.5f + 2e-5f, false));
    EXPECT_FALSE(clock.Due(1.0f, false));  // the next look is 21 frames away
}

TEST(MultiModeEngine, ANonFiniteExcitationSilencesItsBlockAndTheResonatorRecovers) {
    Rig rig(create_string(kString));
    SetDamping(rig, 90.0f);
    rig.Fill(1, 1.0f);
    rig.Fill(2, 0.0f);
    rig.In(2)[3] = std::nanf("");
    rig.Run();
    for (int k = 0; k < xj3test::kChunk; ++k) ASSERT_EQ(rig.Out()[k], 0.0f) << k;
    rig.In(2)[3] = 0.0f;
    rig.In(2)[0] = 1.0f;
    const std::vector<float> after = rig.Render(2);
    for (float y : after) ASSERT_TRUE(std::isfinite(y));
    EXPECT_GT(xj3test::PeakOf(after), 1e-4);
}

TEST(MultiModeEngine, MessagesMapTheScaleBothWays) {
    Rig rig(create_string(kString));
    MultiModeResonator& k = multi_mode_kernel(rig.dut);
    struct Case {
        int id;
        float v;
        int answer;
    } cases[] = {{1, 90, 90}, {1, 45, 45}, {3, 28, 28}, {3, 127, 127}, {4, 64, 64}, {4, 0, 0},
                 {6, 64, 64}, {6, 0, 0},   {7, 100, 100}, {8, 64, 64},  {9, 64, 64}, {9, 0, 0}};
    for (const Case& c : cases) {
        rig.Deliver(c.id, c.v, PARAM_OLD_SCHOOL_FLOAT);
        bool found = false;
        EXPECT_NEAR(rig.Get(c.id, &found), c.answer, 1.0) << c.id << " " << c.v;
        EXPECT_TRUE(found);
    }
    rig.Deliver(1, 90, PARAM_OLD_SCHOOL_INT);
    EXPECT_FLOAT_EQ(k.amplitude(), 1.0f);
    // Any other kind counts as 0: damping 1024.
    rig.Deliver(3, 5.0f, PARAM_INTERNAL);
    EXPECT_FLOAT_EQ(k.bank().first_damping(), 1024.0f);
    bool found = true;
    EXPECT_EQ(rig.Get(2, &found), 0.0f);
    EXPECT_FALSE(found);
    // Values no message gives still answer inside the scale, without the log
    // of a value that is not positive.
    xj3test::LoadBody(rig.dut, " damping -5\n modulation -1\n");
    EXPECT_EQ(rig.Get(3), 127.0f);
    EXPECT_EQ(rig.Get(6), 0.0f);
}

TEST(MultiModeEngine, StateGivesEveryModeTheFirstModesDampingAndPostsItsParameters) {
    Rig rig(create_string(kString));
    module_set_saved(rig.dut, 1);
    rig.Deliver(4, 96, PARAM_OLD_SCHOOL_FLOAT);  // damp_freq 2
    rig.Deliver(8, 32, PARAM_OLD_SCHOOL_FLOAT);  // amp_freq -0.5
    const std::string body = xj3test::SaveBody(rig.dut);
    EXPECT_EQ(body,
              "   damping      40\n   damp_freq    2\n   amp_freq    -0.5\n   amplitude    1\n   modulation   1\n"
              "   freq_dev     0.2\n");
    xj3test::LoadBody(rig.dut, " damping 3.5\n amplitude 0.25\n unknown 7\n");
    const ResonatorBank& bank = multi_mode_kernel(rig.dut).bank();
    ASSERT_GT(bank.kept(), 1);
    for (int i = 0; i < bank.kept(); ++i) EXPECT_FLOAT_EQ(bank.damping(i), 3.5f) << i;
    EXPECT_FLOAT_EQ(multi_mode_kernel(rig.dut).amplitude(), 0.25f);
    EXPECT_NE(xj3test::SaveBody(rig.dut).find(" amp_freq    0\n"), std::string::npos);  // reset before reading
    std::vector<int> posted;
    for (const param_message& msg : rig.writer.messages) posted.push_back(msg.param_id);
    EXPECT_EQ(posted, (std::vector<int>{3, 4, 8, 1, 6}));
}

}  // namespace

}  // namespace modal_test
