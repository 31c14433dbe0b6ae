// The oscillator kernel under "zb_vco": for a table of settings (every
// generator, sync, the sub-oscillator, pulse width and its modulation, the
// pitch envelope, the DC fix, modulations by parameter) the record plays the
// samples it played before the kernel was split out of it. The table's
// digests were taken from the record as it stood then.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "modular/module.h"
#include "modules/analog/zb_vco.h"
#include "tests/support/module_rig.h"
#include "tests/support/sample_digest.h"

namespace analog_test {

using namespace qvn::analog;
using xj3test::Rig;

namespace {

// The ids up to 16 go out through Send in this test, and those from 23 on through rig.Set.
enum {
    kOctave = 1,
    kSemitones = 2,
    kFine = 3,
    kWaveType = 4,
    kKeyTracking = 5,
    kMod2 = 6,
    kPulseWidth = 7,
    kPwm = 8,
    kEnvAmount = 10,
    kEnvTime = 11,
    kSubAndSync = 12,
    kSyncSwitch = 13,
    kEnvInvert = 16,
    kModPitch = 23,
    kKeyDetune = 25,
    kSubMod = 26,
    kSyncMod = 27,
    kPwMod = 32,
};

// Delivers the value as an old-school float, the kind of message in which the table's widths and
// amounts, such as 64 or 127, are written.
void Send(const Rig& rig, int id, float value) { rig.Deliver(id, value, PARAM_OLD_SCHOOL_FLOAT); }

}  // namespace

// Each row plays 24000 samples with its own settings, then 16000 more after the width has been
// mirrored and two further modulations set. A setting that only acts when it changes during play
// therefore shows in the digest as well.
TEST(ZbVcoKernel, PlaysTheSamplesItPlayedBeforeForATableOfSettings) {
    struct Case {
        int wave;
        bool sync, dc_fix;
        float sub_and_sync, width, pwm, env_amount, mod_pitch, sub_mod;
        uint64_t digest;
    };
    // The sub-and-sync amount is a single message, so rows with sync off and rows with sync on
    // both give it values above zero.
    const Case cases[] = {
        {0, false, false, 0.0f, 64.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0x5655ca186c141a45ull},
        {0, false, false, 90.0f, 64.0f, 0.0f, 40.0f, 0.3f, 0.5f, 0x96bcf3406716330eull},
        {0, true, false, 127.0f, 64.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0x2b14eb1fa764aaafull},
        {1, false, false, 40.0f, 64.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0xe2cbe9bbf5c4e324ull},
        {1, true, true, 70.0f, 64.0f, 0.0f, 60.0f, 0.2f, 0.0f, 0xb5ae478c217e691aull},
        {2, false, false, 0.0f, 20.0f, 80.0f, 0.0f, 0.0f, 0.0f, 0xcf737c7067af2b2dull},
        {2, false, true, 100.0f, 120.0f, 127.0f, 90.0f, -0.4f, 1.0f, 0x350c9b2579bfae11ull},
        {2, true, false, 60.0f, 64.0f, 50.0f, 30.0f, 0.0f, 0.0f, 0xfbfcad73d921da62ull},
        {3, false, false, 0.0f, 64.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0x15259ce47ed0c743ull},
        {4, false, true, 110.0f, 90.0f, 30.0f, 70.0f, 0.1f, 0.0f, 0xf2359d0bee1550a6ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "wave " << c.wave << " sync " << c.sync << " dc fix " << c.dc_fix
                                          << " sub and sync " << c.sub_and_sync);
        // The DC fix is no message: it belongs to a record of its own and has to be chosen at
        // creation.
        Rig rig(c.dc_fix ? create_zb_vco_dc_fix("44100 1024 vco") : create_zb_vco("44100 1024 vco"));
        // Without a fixed seed, anything the oscillator draws at random would change the digest
        // between runs.
        zb_vco_seed(rig.dut, 99);
        Send(rig, kOctave, 4.0f);
        Send(rig, kSemitones, 15.0f);
        Send(rig, kFine, 70.0f);
        Send(rig, kKeyTracking, 64.0f);
        Send(rig, kMod2, 30.0f);
        Send(rig, kSyncSwitch, c.sync ? 1.0f : 0.0f);
        Send(rig, kWaveType, static_cast<float>(c.wave));
        Send(rig, kSubAndSync, c.sub_and_sync);
        Send(rig, kPulseWidth, c.width);
        Send(rig, kPwm, c.pwm);
        Send(rig, kEnvAmount, c.env_amount);
        Send(rig, kEnvTime, 50.0f);
        // The inversion has no column of its own but follows from the amount: the rows with 60, 70
        // and 90 run inverted, those with 30 and 40 do not.
        Send(rig, kEnvInvert, c.env_amount > 50.0f ? 1.0f : 0.0f);
        rig.Set(kModPitch, c.mod_pitch);
        rig.Set(kSubMod, c.sub_mod);
        rig.Set(kKeyDetune, 0.3f);
        // High for k from 0 to 11999 and again from 20000 to 31999, so a row sees a falling and a
        // second rising edge.
        rig.input_fn[1] = [](int64_t k) { return k % 20000 < 12000 ? 1.0f : 0.0f; };
        // A slow swing within 0.5 either way; its period of about 62832 samples is longer than the
        // 40000 a row plays.
        rig.input_fn[2] = [](int64_t k) { return static_cast<float>(0.5 * std::sin(k * 0.0001)); };
        rig.input_fn[3] = [](int64_t k) { return static_cast<float>(std::sin(k * 0.0011)); };
        rig.input_fn[4] = [](int64_t k) { return static_cast<float>(std::cos(k * 0.0007)); };
        rig.Play(24000);
        // A width of 20 becomes 107 and 120 becomes 7, while 64 only moves to 63.
        Send(rig, kPulseWidth, 127.0f - c.width);
        // These two modulations stay unset until now, so the first 24000 samples of a row are
        // played without them.
        rig.Set(kSyncMod, 0.7f);
        rig.Set(kPwMod, 0.1f);
        rig.Play(16000);
        const uint64_t digest = xj3test::DigestOf(rig.Played(1));
        // On a mismatch the measured digest is printed in hex, the notation of the table.
        EXPECT_EQ(digest, c.digest) << "0x" << std::hex << digest;
    }
}

}  // namespace analog_test
