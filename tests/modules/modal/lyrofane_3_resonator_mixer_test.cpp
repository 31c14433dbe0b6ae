/*
 * Feeds a three-input mixer constant levels, so that each output sample shows directly which gains
 * are in force. The rig holds the inputs at 0.25, 0.5 and 0.75; a test then sets a gain and
 * renders, or resets first to skip the glide. By default just the first input passes, which is why
 * 0.25 is part of each expected value.
 */
#include "modules/modal/lyrofane_3_resonator_mixer.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/module_rig.h"
#include "parameters/modulatable_parameter.h"

namespace modal_test {

namespace {

using qvn::modal::ResonatorMixer;

struct MixerRig : xj3test::Rig {
    MixerRig() : Rig(create_lyrofane_3_resonator_mixer("44100 1024 mix")) {
        for (int i = 1; i <= 3; ++i)
            for (int j = 0; j < xj3test::kChunk; ++j) In(i)[j] = static_cast<float>(i) * 0.25f;
    }
};

TEST(ResonatorMixer, DefaultsPassTheResonatorAlone) {
    MixerRig rig;
    ASSERT_NE(rig.dut, nullptr);
    EXPECT_EQ(rig.dut->n_inputs, 3);
    EXPECT_EQ(rig.dut->n_outputs, 1);
    EXPECT_NE(module_find_parameter_by_name(rig.dut, "MalletGain"), nullptr);
    EXPECT_NE(module_find_parameter_by_name(rig.dut, "NoiseGain_auto_modulator"), nullptr);
    for (float v : rig.Render(1)) ASSERT_EQ(v, 0.25f);
}

TEST(ResonatorMixer, GainsGlideLinearlyOverTenMillisecondsAcrossBlocks) {
    MixerRig rig;
    rig.Set(ResonatorMixer::kMalletGain, 1.0f);
    // 441 samples at 44100 Hz, rendered in blocks of 128: the ramp runs on.
    const std::vector<float> out = rig.Render(4, 128);
    EXPECT_EQ(out[0], 0.25f);
    // Sample 220 lies in the second block: 220 steps of 0.5 / 441 add 0.2494. A ramp restarted at
    // each block would miss this value.
    EXPECT_NEAR(out[220], 0.25f + 0.5f * 220.0f / 441.0f, 1e-5f);
    EXPECT_NEAR(out[300], 0.25f + 0.5f * 300.0f / 441.0f, 1e-5f);
    EXPECT_FLOAT_EQ(out[441], 0.75f);
    EXPECT_FLOAT_EQ(out.back(), 0.75f);
}

TEST(ResonatorMixer, ModulationAmountScalesInOctaves) {
    // The noise alone gives 0.75 * 0.5 = 0.375; the amounts 1, -1 and 2 turn that into 0.75,
    // 0.1875 and 1.5.
    const struct {
        float amount;
        float expected;  // noise at 0.75 times gain 0.5 times 2^amount, plus 0.25
    } cases[] = {{1.0f, 0.25f + 0.75f}, {-1.0f, 0.25f + 0.1875f}, {2.0f, 0.25f + 1.5f}};
    for (const auto& c : cases) {
        MixerRig rig;
        rig.Set(ResonatorMixer::kNoiseGain, 0.5f);
        rig.Set(ResonatorMixer::kNoiseGain + ModulatableParameterInterface::kAutoModulatorIdOffset, c.amount);
        rig.dut->reset(rig.dut);  // the ramps jump to their targets
        for (float v : rig.Render(1)) ASSERT_FLOAT_EQ(v, c.expected) << c.amount;
    }
}

}  // namespace

}  // namespace modal_test
