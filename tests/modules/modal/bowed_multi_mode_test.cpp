// The bowed modal engine ("bowed_multi_mode") and the bowed objects.
#include "modules/modal/bowed_multi_mode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "modular/module.h"
#include "modules/modal/dsp/bowed_mode_resonator.h"
#include "modules/modal/dsp/modal_builders.h"
#include "modules/modal/dsp/modal_projection.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"
#include "tests/support/sound_measures.h"

namespace modal_test {

namespace {

using namespace qvn::modal;
using xj3test::Rig;

// The fourth number, 261.62, is the pitch the bowed sound is later measured against. The text for
// the beam and the marimba has one number fewer after the pitch, so the loop below pairs each
// creator with its own text.
constexpr char kBowedString[] = "44100 1024 1 261.62 10 0 11 0.2 0.2 b";

// A bow drawn steadily: velocity and force inputs at 1; damping and damp_freq
// messages (the first design), then the bow settings.
void Bow(Rig& rig, float force, float noise, float amplitude = 90.0f) {
    rig.Deliver(3, 60.0f, PARAM_OLD_SCHOOL_FLOAT);
    rig.Deliver(7, force, PARAM_OLD_SCHOOL_FLOAT);
    rig.Deliver(8, 90.0f, PARAM_OLD_SCHOOL_FLOAT);  // velocity 0.5
    rig.Deliver(9, noise, PARAM_OLD_SCHOOL_FLOAT);
    rig.Deliver(1, amplitude, PARAM_OLD_SCHOOL_FLOAT);
    // The input buffers hold these values across chunks, so one call keeps the bow moving through
    // a long Render.
    rig.Fill(1, 1.0f);
    rig.Fill(2, 1.0f);
}

TEST(BowedObjects, AreSilentWithoutForceOrNoiseAndSingWithThem) {
    for (auto* create : {create_bowed_string, create_bowed_beam, create_bowed_marimba}) {
        Rig quiet(create(create == create_bowed_string ? kBowedString : "44100 1024 1 261.62 10 11 0.2 0.2 b"));
        ASSERT_NE(quiet.dut, nullptr);
        EXPECT_STREQ(quiet.dut->type_key, "bowed_multi_mode");
        // The velocity is still 0.5 and both inputs are 1: only the force and noise settings are
        // 0, so silence shows that a moving bow adds nothing without them.
        Bow(quiet, 0.0f, 0.0f);
        const std::vector<float> silent = quiet.Render(8);
        EXPECT_LT(xj3test::PeakOf(silent), 1e-18);
    }
    Rig bowed(create_bowed_string(kBowedString));
    Bow(bowed, 40.0f, 0.0f);
    const std::vector<float> sound = bowed.Render(40);
    // Skipping the first 10000 samples, about 0.23 s, keeps the start of the oscillation out of
    // both the level and the pitch measurement.
    EXPECT_GT(xj3test::Rms(sound, 10000, 8192), 1e-4);
    // It sings at the string's pitch.
    EXPECT_NEAR(xj3test::PeakFrequency(sound, 10000, 8192, 44100.0, 200.0, 330.0), 261.62, 3.0);
}

TEST(BowedObjects, FrictionVanishesWithoutSlipOrForceAndPeaksAtASlipOfFourHundredths) {
    std::unique_ptr<t_module, void (*)(t_module*)> m(create_bowed_string(kBowedString), module_free);
    BowedModeResonator& k = bowed_multi_mode_kernel(m.get());
    // Both settings and the third argument are nonzero, so an exact 0 below means that the noise
    // vanishes too, not just the steady friction.
    k.SetForce(2.0f);
    k.SetNoise(3.0f);
    EXPECT_EQ(k.Friction(0.0f, 1.0f, 0.7f), 0.0f);
    EXPECT_EQ(k.Friction(0.3f, 0.0f, 0.7f), 0.0f);
    // With the noise off, the value at the top is 2 * 1. Half and twice the slip must both fall
    // below it, which brackets the peak between 0.02 and 0.08.
    k.SetNoise(0.0f);
    EXPECT_FLOAT_EQ(k.Friction(0.04f, 1.0f, 0.0f), 2.0f);  // force times the bow force input
    EXPECT_LT(k.Friction(0.02f, 1.0f, 0.0f), 2.0f);
    EXPECT_LT(k.Friction(0.08f, 1.0f, 0.0f), 2.0f);
}

// The output feeds the friction before the amplitude: the amplitude scales
// the sound without changing the oscillation.
TEST(BowedObjects, AmplitudeScalesTheOutputWithoutChangingTheOscillation) {
    Rig loud(create_bowed_string(kBowedString)), soft(create_bowed_string(kBowedString));
    Bow(loud, 40.0f, 0.0f, 90.0f);  // amplitude 1
    Bow(soft, 40.0f, 0.0f, 45.0f);  // amplitude 0.25
    const std::vector<float> a = loud.Render(10), b = soft.Render(10);
    // A gain inside the friction loop would alter the waveform and not just its size. The absolute
    // 1e-6 covers samples near zero, where the relative 1e-4 leaves almost no room.
    for (size_t i = 0; i < a.size(); i += 97) EXPECT_NEAR(b[i], 0.25f * a[i], 1e-6f + 1e-4f * std::fabs(a[i])) << i;
}

TEST(BowedObjects, MembranePointsAreTransposedAgainstTheStruckMembrane) {
    // x 0.7 of 1.2 -> index 2, y 0.25 of 1 -> index 0: point 0 * 5 + 2.
    std::unique_ptr<t_module, void (*)(t_module*)> m(
        create_bowed_membrane("44100 1024 1.2 1 261.62 10 25 0.7 0.25 0.7 0.25 b"), module_free);
    ASSERT_NE(m, nullptr);
    // Here spread is 1 + 1.44 = 2.44. An ideal 1 by 0.833 membrane has its lowest frequency at
    // half the square root of 100 * 2.44 over the fifth argument below, so that argument, about
    // 8.9e-4, puts it at 261.62 Hz.
    const float aspect = 1.0f / 1.2f, spread = 1.0f + 1.0f / (aspect * aspect);
    std::unique_ptr<t_modal_system, void (*)(t_modal_system*)> system(
        modal_membrane_new(25, 1.0f, aspect, 100.0f, 100.0f * spread / (4.0f * 261.62f * 261.62f), 10.0f),
        modal_system_free);
    ProjectedModes expected;
    ASSERT_TRUE(project_modal_system("test", *system, 44100.0f, 2, 2, 25, expected));
    const ResonatorBank& bank = bowed_multi_mode_kernel(m.get()).bank();
    // A mismatch has to stop the test here, because the loop reads expected.gain up to bank.kept()
    // and could run past its end.
    ASSERT_EQ(static_cast<size_t>(bank.kept()), expected.size());
    for (int i = 0; i < bank.kept(); ++i) EXPECT_FLOAT_EQ(bank.gain(i), expected.gain[i]) << i;
}

TEST(BowedMultiModeEngine, MessagesStateAndTheSamplePath) {
    Rig rig(create_bowed_string(kBowedString));
    module_set_saved(rig.dut, 1);
    struct Case {
        int id;
        float v;
        int answer;
    } cases[] = {{7, 64, 64}, {8, 90, 90}, {9, 127, 127}, {10, 32, 32}, {32, 64, 64}, {3, 14, 14}, {4, 96, 96}};
    for (const Case& c : cases) {
        rig.Deliver(c.id, c.v, PARAM_OLD_SCHOOL_FLOAT);
        EXPECT_NEAR(rig.Get(c.id), c.answer, 1.0) << c.id;
    }
    // Starting from true, found ends up false only if Get clears it for an id it does not know.
    bool found = true;
    rig.Get(11, &found);
    EXPECT_FALSE(found);
    // The text reflects the messages sent in the loop above, such as velocity 0.5 from the 90 sent
    // to id 8.
    EXPECT_EQ(xj3test::SaveBody(rig.dut),
              "   damping      376.709\n   damp_freq    2\n   amp_freq     -0.5\n   amplitude    1\n   modulation   1\n"
              "   freq_dev     1\n   force        300\n   velocity     0.5\n   noise        595.312\n");
    rig.writer.messages.clear();
    xj3test::LoadBody(rig.dut, " force 3\n velocity 0.25\n noise 0\n");
    const BowedModeResonator& k = bowed_multi_mode_kernel(rig.dut);
    EXPECT_FLOAT_EQ(k.force(), 3.0f);
    EXPECT_FLOAT_EQ(k.velocity(), 0.25f);
    std::vector<int> posted;
    for (const param_message& msg : rig.writer.messages) posted.push_back(msg.param_id);
    // The text sets three keys, yet eight settings are posted, in a fixed order: a load also
    // reports settings it was not given.
    EXPECT_EQ(posted, (std::vector<int>{3, 4, 10, 1, 6, 7, 8, 9}));
    // The per-sample path writes nothing.
    rig.Out()[0] = 7.0f;
    // The 7 is a marker: a write by tick, even of silence, would replace it.
    rig.dut->tick(rig.dut);
    EXPECT_EQ(rig.Out()[0], 7.0f);
}

}  // namespace

}  // namespace modal_test
