// The string output modules: equaliser, low cut, string mixer (with and
// without the voices' time savers), side-chain mixer and slow level follower.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "modular/time_saver.h"
#include "parameters/parameter.h"
#include "modules/chords/plektor2_low_cut.h"
#include "modules/chords/plektor_eq.h"
#include "modules/chords/plektor_side_chain_mixer.h"
#include "modules/chords/plektor_slow_rms.h"
#include "modules/chords/plektor_string_mixer.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"
#include "tests/support/sound_measures.h"

namespace chords_test {

using namespace qvn::chords;
using namespace xj3test;

namespace {

constexpr double kRate = 44100.0;

float SineAt(int64_t f, double hz) { return static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * f / kRate)); }

TEST(PlektorEq, NeutralSettingsPassAToneAndOffPassesEverySample) {
    Rig r(create_plektor_eq("44100 1024 eq"));
    ASSERT_NE(r.dut, nullptr);
    r.input_fn[1] = [](int64_t f) { return SineAt(f, 1000.0); };
    r.Play(8192);
    const std::vector<float> in = Sine(1000.0, 0.5, 8192, kRate);
    EXPECT_NEAR(RmsDb(r.Played(), 4096, 4096) - RmsDb(in, 4096, 4096), 0.0, 0.1);

    r.Set(PlektorEq::kOnOff, 0);
    r.Play(512);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(r.Played()[8192 + i], SineAt(8192 + i, 1000.0));
}

TEST(PlektorEq, AMessageGlidesWhereALoadedStateJumps) {
    // Three equal equalisers fed a 200 Hz tone; one gets the low boost by a
    // message, one from a state text, one keeps its settings.
    Rig a(create_plektor_eq("44100 1024 eq"));
    Rig b(create_plektor_eq("44100 1024 eq"));
    Rig c(create_plektor_eq("44100 1024 eq"));
    for (Rig* r : {&a, &b, &c}) {
        r->input_fn[1] = [](int64_t f) { return SineAt(f, 200.0); };
        r->Play(4096);
    }
    a.Set(PlektorEq::kLowGain, 4.0f);
    LoadBody(b.dut, "  low_gain 4\n");
    for (Rig* r : {&a, &b, &c}) r->Play(4096);
    // The message's first sample still has the old coefficients, then it
    // departs; the load starts the new filter at once from an empty history.
    EXPECT_EQ(a.Played()[4096], c.Played()[4096]);
    EXPECT_NE(a.Played()[4096 + 29], c.Played()[4096 + 29]);
    EXPECT_NE(b.Played()[4096], c.Played()[4096]);
    // Both reach the same boosted tone.
    EXPECT_NEAR(RmsDb(a.Played(), 6144, 2048), RmsDb(b.Played(), 6144, 2048), 0.05);
    EXPECT_GT(RmsDb(a.Played(), 6144, 2048), RmsDb(a.Played(), 2048, 2048) + 6.0);
    // The glide has no step: neighbouring samples stay as close as the tone's own.
    double largest = 0.0;
    for (int i = 4090; i < 4160; ++i) largest = std::max(largest, std::fabs(double(a.Played()[i + 1] - a.Played()[i])));
    EXPECT_LT(largest, 0.2);
}

TEST(Plektor2LowCut, RemovesTheLowsAndKeepsTheHighs) {
    Rig r(create_plektor2_low_cut("44100 1024 lc"));
    ASSERT_NE(r.dut, nullptr);
    r.Set(Plektor2LowCut::kLowCut, 200.0f);
    r.input_fn[1] = [](int64_t f) { return SineAt(f, 50.0) + SineAt(f, 2000.0); };
    r.Play(16384);
    EXPECT_LT(ToneMagnitude(r.Played(), 8192, 8192, 50.0, kRate), 0.5 * 1e-4);  // eighth order: two octaves down, far below
    EXPECT_NEAR(ToneMagnitude(r.Played(), 8192, 8192, 2000.0, kRate), 0.5, 0.02);
}

struct Mixer {
    Mixer() : rig(create_plektor_string_mixer("44100 1024 mix")) {
        for (int k = 1; k <= 6; ++k) rig.input_fn[k] = [k](int64_t) { return 0.01f * static_cast<float>(k); };
    }
    bool Attach(time_saver_set* set) {
        const intptr_t args[] = {reinterpret_cast<intptr_t>(set)};
        AttachArguments a(args, 1);
        return rig.Object<PlektorStringMixer>().Attach(ATTACH_POLY_TIME_SAVERS, a);
    }
    Rig rig;
};

TEST(PlektorStringMixer, SumsTheStringsAndAppliesTheOutputVolume) {
    Mixer m;
    m.rig.Play(512);
    EXPECT_FLOAT_EQ(m.rig.Played()[511], 0.21f);
    m.rig.Set(PlektorStringMixer::kOutputVolume, 20.0f);
    m.rig.Set(PlektorStringMixer::kString1Volume + 1, 0.0f);  // string 2 off
    m.rig.Play(512);
    EXPECT_NEAR(m.rig.Played()[1023], 10.0f * 0.19f, 10.0f * 0.19f * 1e-3);
    // The change glides over one millisecond.
    EXPECT_GT(m.rig.Played()[512 + 10], 0.21f);
    EXPECT_LT(m.rig.Played()[512 + 10], 1.0f);
}

TEST(PlektorStringMixer, SkipsSleepingStringsOfItsTimeSavers) {
    Mixer m;
    EXPECT_EQ(m.rig.dut->accepts(m.rig.dut, ATTACH_POLY_TIME_SAVERS), 1);
    time_saver_set set{};
    ASSERT_TRUE(time_saver_set_init(&set, 6, kTimeSaverDefaultHold, kTimeSaverDefaultThreshold));
    ASSERT_TRUE(m.Attach(&set));
    m.rig.Play(512);
    for (float x : m.rig.Played()) ASSERT_EQ(x, 0.0f);  // every voice idle: silence whatever comes in

    time_saver_wake(&set.groups[2]);
    m.rig.Play(512);
    EXPECT_FLOAT_EQ(m.rig.Played()[1023], 0.03f);  // only string 3 sounds
    time_saver_set_free(&set);
}

TEST(PlektorSideChainMixer, TheConstructionNumberBoundsTheGain) {
    Rig r(create_plektor_side_chain_mixer("44100 1024 2 sc"));
    ASSERT_NE(r.dut, nullptr);
    for (int k = 1; k <= 4; ++k) r.input_fn[k] = [k](int64_t) { return static_cast<float>(k); };
    r.Play(512);
    EXPECT_EQ(r.Played(1)[511], 1.0f);  // gain 0: the main pair as it is
    EXPECT_EQ(r.Played(2)[511], 2.0f);
    // The top of the knob is the construction number.
    Parameter* gain = module_find_parameter_by_id(r.dut, PlektorStereoSideChainMixer::kSideChainGain)->param;
    gain->SetOldSchoolValue(127.0f);
    EXPECT_FLOAT_EQ(gain->GetTargetValue(), 2.0f);
    r.Set(PlektorStereoSideChainMixer::kSideChainGain, 2.0f);
    r.Play(512);
    EXPECT_FLOAT_EQ(r.Played(1)[1023], 1.0f + 2.0f * 3.0f);
    EXPECT_FLOAT_EQ(r.Played(2)[1023], 2.0f + 2.0f * 4.0f);

    for (const auto& [text, said] : std::vector<std::pair<const char*, const char*>>{
             {"44100 1024 sc", "the largest gain (a number, 0 or more) is missing"},
             {"44100 1024 -1 sc", "the largest gain -1 is not 0 or more"},
             {"44100 1024", "the largest gain (a number, 0 or more) is missing"}}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(create_plektor_side_chain_mixer(text), nullptr) << text;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind(std::string("ERROR create_plektor_side_chain_mixer: ") + said + "\n", 0), 0u) << err;
    }
}

TEST(PlektorSlowRms, HoldsTheHighestSlowLevelUntilReset) {
    Rig r(create_plektor_slow_rms("44100 1024 rms"));
    ASSERT_NE(r.dut, nullptr);
    auto& rms = r.Object<PlektorSlowRms>();
    r.input_fn[1] = [](int64_t) { return -1.0f; };
    r.Play(44100);
    const float a = 0.31415927f / 44100.0f;
    EXPECT_NEAR(rms.Level(), 1.0 - std::pow(1.0 - a, 44100.0), 1e-3);
    r.input_fn[1] = [](int64_t) { return 0.0f; };
    const float held = rms.Level();
    r.Play(4096);
    EXPECT_EQ(rms.Level(), held);
    r.dut->reset(r.dut);
    EXPECT_EQ(rms.Level(), 0.0f);
}

}  // namespace

}  // namespace chords_test
