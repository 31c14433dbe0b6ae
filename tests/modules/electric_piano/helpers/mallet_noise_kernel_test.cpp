// The noise kernel under "mallet_noise_source": for a table of settings
// (every filter type and the bank, both event kinds, the envelope types,
// modulations by pitch, velocity and LFO, the mixed input) the module plays
// the samples it played before the kernel was split out of it. The table's
// digests were taken from the module as it stood then.
#include <cmath>
#include <cstdint>

#include "helper_rig.h"
#include "mallet_noise_ids.h"
#include "modules/electric_piano/mallet_noise_source.h"
#include "tests/support/sample_digest.h"

namespace electric_piano_test {

namespace {

using qvn::electric_piano::MalletNoiseSource;

}  // namespace

// Each row is played for 70000 frames on a fresh module, and its whole output is reduced to one
// digest. A mismatch tells that some sample changed, not which one, and a change meant to alter
// the sound needs new digests.
TEST(MalletNoiseKernel, PlaysTheSamplesItPlayedBeforeForATableOfSettings) {
    struct Case {
        int rate;
        // The one value "mod" feeds all the modulation amounts of a row, some with the sign
        // turned; at 0, as in the first row, they are all off.
        float filter_type, env_type, dirac, density, cutoff, q, width, mod;
        uint64_t digest;
    };
    const Case cases[] = {
        {44100, 0.0f, 0.0f, 0.0f, 3000.0f, 1500.0f, 0.7f, 1.0f, 0.0f, 0x98fca05ab8797e9full},
        {48000, 1.0f, 1.0f, 1.0f, 8000.0f, 900.0f, 2.0f, 1.0f, 0.3f, 0x6318442f38f2626ull},
        {44100, 2.0f, 0.0f, 0.0f, 20000.0f, 3000.0f, 4.0f, 0.5f, -0.2f, 0x8d14312a5626f1b4ull},
        {96000, 3.0f, 1.0f, 1.0f, 500.0f, 6000.0f, 1.0f, 2.0f, 0.5f, 0xa37b46277e782d95ull},
        {44100, 4.0f, 0.0f, 0.0f, 12000.0f, 2000.0f, 0.9f, 1.5f, 0.1f, 0x8a49b58f45c1dd1cull},
        {48000, 5.0f, 1.0f, 0.0f, 40000.0f, 2000.0f, 0.9f, 1.0f, 0.2f, 0x6330a8fc2336f1d1ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, filter " << c.filter_type << ", envelope " << c.env_type);
        Rig rig(create_mallet_noise_source(Text(c.rate).c_str()));
        // The events come from the module's random generator, so without a fixed seed no two runs
        // would share a digest.
        rig.Object<MalletNoiseSource>().Seed(4242);
        const struct {
            int id;
            float value;
        } settings[] = {
            {kFilterType, c.filter_type}, {kEnvType, c.env_type},        {kDirac, c.dirac},
            {kDensity, c.density},        {kFilterCutoff, c.cutoff},     {kFilterQ, c.q},
            {kFilterWidth, c.width},      {kVolumePitchMod, c.mod},      {kVolumeVelMod, -c.mod},
            {kVolumeLfoMod, c.mod},       {kDensityEnvMod, c.mod},       {kDensityPitchMod, c.mod},
            {kDensityVelMod, c.mod},      {kDensityLfoMod, -c.mod},      {kFilterEnvMod, c.mod},
            {kFilterPitchMod, -c.mod},    {kFilterVelMod, c.mod},        {kFilterLfoMod, c.mod},
            {kMixVolume, 0.5f},           {kDelay, 0.01f},               {kAttack, 0.02f},
            {kHold, 0.05f},               {kDecay, 0.1f},                {kSustain, 0.6f},
            {kRelease, 0.08f},            {kFilterBankAmp1 + 3, 0.7f},   {kVolume, 0.8f},
        };
        for (const auto& s : settings) rig.Set(s.id, s.value);
        // The gate is open for 18000 of every 30000 frames, so notes start at 0, 30000 and 60000.
        // The pitch changes at 30000, which makes the second note a retrigger at another pitch and
        // the third one at the same pitch. The velocity changes at 45000, while the second note is
        // held.
        rig.input_fn[1] = [](int64_t k) { return k % 30000 < 18000 ? 1.0f : 0.0f; };
        rig.input_fn[2] = [](int64_t k) { return k < 30000 ? 0.2f : -0.3f; };
        rig.input_fn[3] = [](int64_t k) { return k < 45000 ? 0.5f : 0.9f; };
        rig.input_fn[4] = [](int64_t k) { return static_cast<float>(0.5 * std::sin(k * 0.0004)); };
        rig.input_fn[5] = [](int64_t k) { return static_cast<float>(0.1 * std::sin(k * 0.03)); };
        rig.Play(40000);
        // These changes arrive at frame 40000, 10000 frames into the second note, so the filter is
        // redesigned while it sounds.
        rig.Set(kFilterCutoff, 0.5f * c.cutoff);
        rig.Set(kFilterQ, 2.0f * c.q);
        rig.Play(30000);
        const uint64_t digest = xj3test::DigestOf(rig.Played(1));
        // On failure the digest is printed in hexadecimal, the form the table uses.
        EXPECT_EQ(digest, c.digest) << "0x" << std::hex << digest;
    }
}

}  // namespace electric_piano_test
