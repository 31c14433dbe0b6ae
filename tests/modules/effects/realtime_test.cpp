// The one file of this program that counts heap allocations.
#include "tests/support/allocation_counter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "modules/effects/guitar_amplifier.h"
#include "modules/effects/guitar_amplifier_zr3.h"
#include "tests/modules/effects/amp_rig.h"

namespace {

TEST(EffectsRealtime, AmplifierProcessingMessagesAndResetsDoNotAllocate) {
    for (auto factory : {create_guitar_amplifier_zr3, create_guitar_amplifier}) {
        effects_test::AmpRig amp(factory("44100 1024 amp"));
        const std::vector<float> x = effects_test::Noise(512, 0.7f, 9);
        std::copy(x.begin(), x.end(), amp.rig.In(1));
        const int first_db = amp.Amp().DecibelId(GuitarAmplifierModuleBase::kDrive1);

        xj3test::g_allocations = 0;
        xj3test::g_counting = true;
        for (int round = 0; round < 12; ++round) {
            amp.Set(1, static_cast<float>(round % 3));            // channel: resets
            amp.Set(65535, round % 4 == 3 ? 0.0f : 1.0f);         // on/off: resets
            for (int i = 0; i < GuitarAmplifierModuleBase::kDecibelCount; ++i) {
                amp.Set(first_db + i, static_cast<float>(round * 2 - 10));
                amp.Set(first_db + i + 2743, static_cast<float>(round - 6));
            }
            amp.rig.Run(512);
            amp.rig.Run(37);
            amp.rig.dut->reset(amp.rig.dut);
            amp.rig.Run(0);
        }
        xj3test::g_counting = false;
        EXPECT_EQ(xj3test::g_allocations.load(), 0);
    }
}

}  // namespace
