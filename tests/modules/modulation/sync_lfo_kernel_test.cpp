// The clocked LFO kernel under "sync_lfo": for a table of settings (every
// wave, free and synced cycles, both polarities, the width's ends, the
// internal and an external clock, resets by message and by input) the record
// plays the samples it played before the kernel was split out of it. The
// table's digests were taken from the record as it stood then.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "modular/module.h"
#include "modules/modulation/sync_lfo.h"
#include "tests/modules/modulation/sync_lfo_ids.h"
#include "tests/support/module_rig.h"
#include "tests/support/sample_digest.h"

namespace modulation_test {

using namespace qvn::modulation;
using xj3test::Rig;

TEST(SyncLfoKernel, PlaysTheSamplesItPlayedBeforeForATableOfSettings) {
    struct Case {
        int wave, steps, polarity, width, source, coarse, fine;
        bool reset_input;
        uint64_t digest;
    };
    const Case cases[] = {
        {0, 20, 0, 64, 0, 119, 0, false, 0x8111a92f0aa6edfull},  {1, 20, 0, 64, 0, 119, 0, false, 0xa3d45ce7741b9dcaull},
        {2, 20, 0, 64, 0, 119, 0, false, 0x41911ad99539814ull},  {3, 20, 0, 64, 0, 119, 0, false, 0xe132345cbbf67080ull},
        {0, 23, 1, 0, 0, 89, 5, false, 0x11a1aec2b6e87d8ull},    {1, 23, 1, 127, 0, 89, 5, false, 0x88efe82e75c3e373ull},
        {0, 0, 0, 127, 0, 199, 9, true, 0x2b1ff554c5c830c9ull},   {2, 14, 1, 30, 0, 59, 3, true, 0x10f5d5d5a914326dull},
        {0, 22, 0, 100, 1, 119, 0, false, 0x74d4cd37e84da7c3ull}, {3, 24, 0, 64, 1, 119, 0, true, 0xd46650b307f2205cull},
        {1, 21, 0, 10, 1, 150, 0, true, 0xbeb815569ec6f2daull},   {2, 0, 1, 64, 1, 119, 0, false, 0xef4c3dd969b7fef3ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "wave " << c.wave << " steps " << c.steps << " polarity " << c.polarity
                                          << " width " << c.width << " source " << c.source);
        Rig rig(create_sync_lfo("44100 1024 lfo"));
        rig.DeliverInt(kSource, c.source);
        rig.DeliverInt(kCoarse, c.coarse);
        rig.DeliverInt(kFine, c.fine);
        rig.DeliverInt(kSteps, c.steps);
        rig.DeliverInt(kWave, c.wave);
        rig.DeliverInt(kPolarity, c.polarity);
        rig.DeliverInt(kWidth, c.width);
        // An external clock of 0 and 1 whose period drifts; a reset every 9000 samples.
        rig.input_fn[1] = [](int64_t k) { return std::fmod(static_cast<double>(k), 70.0 + k / 4000) < 35.0 ? 1.0f : 0.0f; };
        if (c.reset_input) rig.input_fn[2] = [](int64_t k) { return k % 9000 < 100 ? 1.0f : 0.0f; };
        rig.Play(20000);
        rig.DeliverInt(kResetMsg, 1);
        rig.Play(3000);
        rig.DeliverInt(kResetMsg, 0);
        rig.DeliverInt(kWidth, 127 - c.width);
        rig.Play(17000);
        xj3test::SampleDigest digest;
        for (int o = 1; o <= 3; ++o) digest.Add(rig.Played(o));
        EXPECT_EQ(digest.Value(), c.digest) << "0x" << std::hex << digest.Value();
    }
}

}  // namespace modulation_test
