// The guitar string loop in its stages: for every edition of the string
// ("guitar_string", "guitar_string_mx1", "electric_guitar_string") and a
// table of playing (plucks and hammers, fret steps, pitch modulation,
// velocities, the palm mute and the finger moving, each plectrum) the records
// play the samples they played before the loop's processing was split into
// stages. The table's digests were taken from the records as they stood then.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "modules/strings/electric_guitar_string.h"
#include "modules/strings/guitar_string.h"
#include "tests/support/module_rig.h"
#include "tests/support/sample_digest.h"

namespace strings_test {

using xj3test::Rig;

TEST(GuitarStringLoopStages, PlayTheSamplesTheyPlayedBeforeForATableOfPlaying) {
    struct Case {
        int edition;  // 0 guitar_string, 1 mx1, 2 electric
        float plectrum, velocity, pitch, pitch_mod, palm_mod;
        uint64_t digest;
    };
    const Case cases[] = {
        {0, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0xee78e31b1110f9ull},   {0, 1.0f, 0.9f, 0.31f, 0.02f, 0.3f, 0xfdda6b87729bffeull},
        {0, 2.0f, 0.2f, -0.4f, -0.01f, -0.5f, 0xa71f85d094b6d833ull}, {1, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0xa46812f5db46787full},
        {1, 2.0f, 0.8f, 0.5f, 0.03f, 0.0f, 0x9315bb5c579b752full},  {2, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0xc9de9e0804b3b1f1ull},
        {2, 1.0f, 0.7f, 0.25f, -0.02f, 0.4f, 0x961d1f7bcb743f6cull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "edition " << c.edition << " plectrum " << c.plectrum << " velocity "
                                          << c.velocity << " pitch " << c.pitch);
        t_module* m = c.edition == 0   ? create_guitar_string("44100 1024 0 gs")
                      : c.edition == 1 ? create_guitar_string_mx1("44100 1024 0 mx")
                                       : create_electric_guitar_string("44100 1024 0 eg");
        Rig rig(m);
        rig.Deliver(39, c.plectrum, PARAM_OLD_SCHOOL_FLOAT);
        rig.input_fn[1] = [](int64_t k) { return k < 30000 || k >= 45000 ? 1.0f : 0.0f; };  // palm mute lifted, then on
        rig.input_fn[2] = [](int64_t k) { return k < 38000 ? 1.0f : 0.0f; };                // the finger leaves
        rig.input_fn[3] = [](int64_t k) { return (k >= 1000 && k < 1100) || (k >= 25000 && k < 25100) ? 1.0f : 0.0f; };
        rig.input_fn[4] = [](int64_t k) { return k >= 15000 && k < 15100 ? 1.0f : 0.0f; };
        rig.input_fn[5] = [p = c.pitch](int64_t k) { return k < 15000 ? p : p + 0.1f; };
        rig.input_fn[6] = [d = c.pitch_mod](int64_t k) { return static_cast<float>(d * std::sin(k * 0.0005)); };
        rig.input_fn[7] = [v = c.velocity](int64_t) { return v; };
        if (rig.dut->n_inputs >= 8) rig.input_fn[8] = [d = c.palm_mod](int64_t) { return d; };
        rig.Play(52000);
        xj3test::SampleDigest digest;
        for (int o = 1; o <= rig.dut->n_outputs; ++o) digest.Add(rig.Played(o));
        EXPECT_EQ(digest.Value(), c.digest) << "0x" << std::hex << digest.Value();
    }
}

}  // namespace strings_test
