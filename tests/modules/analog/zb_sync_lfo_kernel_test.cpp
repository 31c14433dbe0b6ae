// The clocked LFO kernel under "zb_sync_lfo": for a table of settings (every
// wave, free and synced cycles, one-shot, reset on gate, a phase offset, the
// delay-and-fade envelope, rate and amplitude modulation, the internal and an
// external clock) the record plays the samples it played before the kernel
// was split out of it. The table's digests were taken from the record as it
// stood then.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "modular/module.h"
#include "modules/analog/zb_sync_lfo.h"
#include "tests/modules/analog/zb_sync_lfo_ids.h"
#include "tests/support/module_rig.h"
#include "tests/support/sample_digest.h"

namespace analog_test {

using namespace qvn::analog;
using xj3test::Rig;

// Each row gets a fresh rig, so no state carries over from one row to the next. The reset and the
// new width and phase come partway through playing, so the digest also covers changes made to a
// running kernel.
TEST(ZbSyncLfoKernel, PlaysTheSamplesItPlayedBeforeForATableOfSettings) {
    struct Case {
        // Steps 0 runs free at the tempo, and the other values pick a synced cycle.
        int wave, steps, polarity, width, source;
        bool reset_on_gate, once;
        float phase, delay, fade;
        int rate_mod, amp_mod;
        uint64_t digest;
    };
    const Case cases[] = {
        {0, 0, 0, 64, 0, false, false, 0.0f, 0.0f, 0.0f, 0, 0, 0xc99e509fce033d74ull},
        {1, 0, 0, 64, 0, false, false, 0.0f, 0.0f, 0.0f, 0, 0, 0xb85d24bcb932ced6ull},
        {2, 0, 1, 20, 0, false, false, 0.0f, 0.0f, 0.0f, 0, 0, 0x87bc63c78bc0d843ull},
        {3, 0, 0, 64, 0, false, false, 0.4f, 0.0f, 0.0f, 0, 0, 0xd9bef1f891ae0bc3ull},
        {4, 0, 0, 64, 0, false, false, 0.0f, 0.0f, 0.0f, 0, 0, 0x2351ae9864a928aaull},
        {0, 20, 0, 64, 0, true, false, 0.25f, 0.05f, 0.1f, 0, 0, 0x95381c706489a548ull},
        {1, 20, 1, 127, 0, true, true, 0.0f, 0.0f, 0.2f, 0, 0, 0xfc44602f5fe349e7ull},
        {2, 23, 0, 0, 1, false, false, 0.0f, 0.0f, 0.0f, 0, 1, 0xe8ea4fbf4aeec17ull},
        {0, 0, 0, 100, 0, true, false, 0.6f, 0.0f, 0.0f, 4, 1, 0xd612948bcd8ac2f8ull},
        {4, 21, 0, 64, 1, true, false, 0.0f, 0.02f, 0.02f, 0, 2, 0x1384373a25365213ull},
        {3, 22, 1, 64, 0, false, true, 0.3f, 0.0f, 0.0f, 0, 0, 0x565796954fd86989ull},
        {1, 0, 0, 30, 0, false, true, 0.0f, 0.0f, 0.0f, 6, 0, 0xc3c9cc93bba95796ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "wave " << c.wave << " steps " << c.steps << " once " << c.once
                                          << " reset on gate " << c.reset_on_gate << " phase " << c.phase);
        Rig rig(create_zb_sync_lfo("48000 1024 lfo"));
        // A fixed seed keeps whatever is drawn at random the same from run to run, which a digest
        // comparison needs.
        zb_sync_lfo_seed(rig.dut, 77);
        // The coarse setting holds the tempo minus one, so 139 is 140 beats per minute. A free
        // cycle then lasts 48000 * 60 / 140, about 20571 samples, and the first stretch of 21000
        // covers just over one when the rate is not modulated.
        rig.DeliverInt(kCoarse, 139);
        rig.DeliverInt(kSteps, c.steps);
        // Sent after the steps, because a steps message sets the source too: 14 turns it to 1 and
        // 0 turns it to 0. The other way round, the row with steps 20 and source 0 would lose its
        // 0.
        rig.DeliverInt(kSource, c.source);
        rig.DeliverInt(kWave, c.wave);
        rig.DeliverInt(kPolarity, c.polarity);
        rig.DeliverInt(kWidth, c.width);
        rig.DeliverInt(kResetOnGate, c.reset_on_gate ? 1 : 0);
        // Must follow the reset-on-gate message, since clearing that flag also clears one-shot.
        // One-shot in turn switches reset on gate on, so the two rows with false and true here
        // play with both on.
        rig.DeliverInt(kOnce, c.once ? 1 : 0);
        rig.Deliver(kPhase, c.phase);
        rig.Deliver(kDelay, c.delay);
        rig.Deliver(kFade, c.fade);
        rig.DeliverInt(kRateMod, c.rate_mod);
        rig.DeliverInt(kRateModInv, c.rate_mod > 4 ? 1 : 0);
        rig.DeliverInt(kAmpMod, c.amp_mod);
        // The clock's period grows by one sample every 5000, because k / 5000 is an integer
        // division: at k = 12000 it is 82, the remainder is 28, and the clock is high.
        rig.input_fn[1] = [](int64_t k) { return std::fmod(static_cast<double>(k), 80.0 + k / 5000) < 40.0 ? 1.0f : 0.0f; };
        rig.input_fn[2] = [](int64_t k) { return k % 15000 < 11000 ? 1.0f : 0.0f; };
        rig.input_fn[3] = [](int64_t k) { return static_cast<float>(std::sin(k * 0.0007)); };
        rig.input_fn[4] = [](int64_t k) { return static_cast<float>(std::cos(k * 0.0003)); };
        rig.Play(21000);
        rig.DeliverInt(kReset, 1);
        rig.Play(4000);
        rig.DeliverInt(kReset, 0);
        // Mirrors the width and, below, halves the phase: 20 becomes 107, and 0.6 becomes 0.3.
        rig.DeliverInt(kWidth, 127 - c.width);
        rig.Deliver(kPhase, 0.5f * c.phase);
        rig.Play(20000);
        const uint64_t digest = xj3test::DigestOf(rig.Played(1));
        EXPECT_EQ(digest, c.digest) << "0x" << std::hex << digest;
    }
}

}  // namespace analog_test
