// The one file of this program that counts heap allocations.
#include "tests/support/allocation_counter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "modules/effects/auto_wah.h"
#include "modules/effects/guitar_amplifier.h"
#include "modules/effects/guitar_amplifier_zr3.h"
#include "modules/effects/distortion.h"
#include "modules/effects/harpell_equalizer.h"
#include "modules/effects/mpe_tremolo.h"
#include "modules/effects/phaser.h"
#include "modules/effects/qvn_eq_comp.h"
#include "modules/effects/qvn_st_compressor.h"
#include "modules/effects/qvn_stst_chorus.h"
#include "modules/effects/tremolo.h"
#include "tests/modules/effects/amp_rig.h"
#include "tests/support/sound_measures.h"
#include "tests/support/module_rig.h"

namespace effects_test {

namespace {

using namespace qvn::effects;

TEST(EffectsRealtime, AmplifierProcessingMessagesAndResetsDoNotAllocate) {
    for (auto factory : {create_guitar_amplifier_zr3, create_guitar_amplifier}) {
        AmpRig amp(factory("44100 1024 amp"));
        const std::vector<float> x = xj3test::Noise(512, 0.7f, 9);
        std::copy(x.begin(), x.end(), amp.rig.In(1));
        // The decibel parameters have consecutive ids from this one, which lets the loop below
        // reach them by adding i.
        const int first_db = amp.Amp().DecibelId(GuitarAmplifierModuleBase::kDrive1);

        xj3test::g_allocations = 0;
        // Counting starts only now, because building the module and the noise may allocate.
        xj3test::g_counting = true;
        // Channels repeat every 3 rounds and the off state every 4, so 12 rounds switch off once
        // on each channel: round 3 on channel 0, round 7 on 1 and round 11 on 2.
        for (int round = 0; round < 12; ++round) {
            amp.Set(1, static_cast<float>(round % 3));            // channel: resets
            amp.Set(65535, round % 4 == 3 ? 0.0f : 1.0f);         // on/off: resets
            for (int i = 0; i < GuitarAmplifierModuleBase::kDecibelCount; ++i) {
                amp.Set(first_db + i, static_cast<float>(round * 2 - 10));
                amp.Set(first_db + i + 2743, static_cast<float>(round - 6));
            }
            amp.rig.Run(512);
            // Besides a full block, each round renders an odd length and, after the reset, an
            // empty block.
            amp.rig.Run(37);
            amp.rig.dut->reset(amp.rig.dut);
            amp.rig.Run(0);
        }
        // Counting ends before the check, since the test library may allocate when it reports.
        xj3test::g_counting = false;
        EXPECT_EQ(xj3test::g_allocations.load(), 0);
    }
}

// Every factory here accepts a text without settings, which is why the clocked phaser is used:
// create_phaser requires them.
TEST(EffectsRealtime, EffectRecordsRunSwitchAndResetWithoutAllocating) {
    t_module* (*factories[])(const char*) = {
        create_tremolo,     create_velmora_tremolo,   create_tremolo_with_wave_mix, create_mpe_tremolo,
        create_mpe_tremolo_phase_source, create_sync_phaser, create_distortion, create_auto_wah,
        create_harpell_equalizer, create_qvn_stst_chorus, create_qvn_st_compressor, create_qvn_eq_comp};
    for (auto factory : factories) {
        xj3test::Rig r(factory("44100 1024 fx"));
        ASSERT_NE(r.dut, nullptr);
        const std::vector<float> x = xj3test::Noise(512, 0.7f, 4);
        // Every input gets the noise, so control inputs such as gates and modulation are driven as
        // well as the audio.
        for (int i = 1; i <= r.dut->n_inputs; ++i) std::copy(x.begin(), x.end(), r.In(i));
        r.writer.messages.reserve(4096);  // the test's own record of posts
        xj3test::g_allocations = 0;
        xj3test::g_counting = true;
        for (int round = 0; round < 8; ++round) {
            // Even rounds switch on and odd rounds off, so both directions of the switch are taken
            // while counting.
            r.Set(65535, round % 2 ? 0.0f : 1.0f);
            // The same ids go to every record, with values cycling through 0, 0.3 and 0.6.
            for (int id = 1; id <= 19; ++id) r.Set(id, static_cast<float>(round % 3) * 0.3f);
            r.Set(2745, 0.5f);
            r.Run(512);
            r.Run(37);
            r.dut->reset(r.dut);
        }
        xj3test::g_counting = false;
        EXPECT_EQ(xj3test::g_allocations.load(), 0) << r.dut->type_key;
    }
}

}  // namespace

}  // namespace effects_test
