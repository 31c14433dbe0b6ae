// Post-polyphony mixers, the two stereo volumes and the stereo amplifier
// (the voice mix and the voice bank have their own file, voice_sum_test.cpp).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "helper_rig.h"
#include "modular/wires.h"

namespace electric_piano_test {

namespace {

// One noise setting for one mixer type, with the gain that must come out.
struct MixerCase {
    t_module_factory factory;
    float noise, noise_mod;  // NoiseGain and its auto-modulator (id 2746)
    float expected_noise_gain;
};

TEST(PostPolyphonyMixer, NoiseGainLawPerVariant) {
    // The first type takes the modulator in octaves: 0.5 * 2^1 = 1 and 0.8 * 2^-1 = 0.4. The other
    // two add it and clamp the sum to 0..1: 0.8 + 0.5 gives 1, 0.8 - 1 gives 0, and 0.3 + 0.2
    // gives 0.5.
    const MixerCase cases[] = {
        {create_mallet_post_polyphony_mixer, 0.5f, 1.0f, 1.0f},
        {create_mallet_post_polyphony_mixer, 0.8f, -1.0f, 0.4f},
        {create_norvale_q_mallet_post_polyphony_mixer, 0.8f, 0.5f, 1.0f},
        {create_norvale_q_mallet_post_polyphony_mixer, 0.8f, -1.0f, 0.0f},
        {create_lyrofane_post_polyphony_mixer, 0.8f, 0.5f, 1.0f},
        {create_lyrofane_post_polyphony_mixer, 0.3f, 0.2f, 0.5f},
    };
    for (const MixerCase& c : cases) {
        Rig rig(c.factory(Text(44100).c_str()));
        SCOPED_TRACE(rig.dut->type_key);
        rig.Set(3, c.noise);
        // A parameter's auto-modulator has the parameter's id plus 2743, here 3 + 2743 = 2746.
        rig.Set(3 + 2743, c.noise_mod);
        rig.dut->reset(rig.dut);  // no glide
        rig.Fill(1, 0.0f, 64);
        rig.Fill(2, 0.0f, 64);
        rig.Fill(3, 0.0f, 64);
        // Noise is the only input that is not silent, and it is 1, so both outputs read as the
        // noise gain itself.
        rig.Fill(4, 1.0f, 64);
        rig.Run(64);
        EXPECT_NEAR(rig.Out(1)[10], c.expected_noise_gain, 1e-6f);
        EXPECT_NEAR(rig.Out(2)[10], c.expected_noise_gain, 1e-6f);
    }
}

TEST(PostPolyphonyMixer, DefaultsPassResonatorAndMalletGainInOctaves) {
    Rig rig(create_mallet_post_polyphony_mixer(Text(44100).c_str()));
    for (int j = 0; j < 64; ++j) {
        rig.In(1)[j] = 0.25f;
        rig.In(2)[j] = -0.5f;
        rig.In(3)[j] = 1.0f;
        rig.In(4)[j] = 1.0f;
    }
    rig.Run(64);
    EXPECT_FLOAT_EQ(rig.Out(1)[5], 0.25f);  // mallet and noise silent
    EXPECT_FLOAT_EQ(rig.Out(2)[5], -0.5f);

    // Modulator and resulting mallet gain for a base of 0.5: 0.5 * 2^1 = 1 and 0.5 * 2^-1 = 0.25.
    // The mallet input is 1, so that gain simply adds to the resonator's 0.25, while the noise
    // input stays at 1 and must remain unheard.
    const float mods[][2] = {{1.0f, 1.0f}, {-1.0f, 0.25f}};
    for (const auto& m : mods) {
        rig.Set(2, 0.5f);
        rig.Set(2 + 2743, m[0]);
        rig.dut->reset(rig.dut);
        rig.Run(64);
        EXPECT_NEAR(rig.Out(1)[5], 0.25f + m[1], 1e-6f);
    }
}

TEST(PostPolyphonyMixer, GainChangeGlidesOverAHundredthOfTheRate) {
    Rig rig(create_lyrofane_post_polyphony_mixer(Text(44100).c_str()));
    rig.Fill(1, 1.0f, 512);
    rig.Fill(2, 1.0f, 512);
    rig.Fill(3, 0.0f, 512);
    rig.Fill(4, 0.0f, 512);
    // No reset follows, unlike in the tests above, so the gain glides from 1 to 0 over 44100 / 100
    // = 441 frames. Frame 440 still holds about 1/441, and frame 441 must be exactly 0.
    rig.Set(1, 0.0f);
    rig.Run(512);
    EXPECT_NEAR(rig.Out(1)[0], 1.0f, 1e-6f);
    EXPECT_NEAR(rig.Out(1)[220], 1.0f - 220.0f / 441.0f, 1e-4f);
    EXPECT_GT(rig.Out(1)[440], 0.0f);
    EXPECT_EQ(rig.Out(1)[441], 0.0f);
}

TEST(StereoVolumeWithSideChain, AddsSideChainAndClampsGainAtZero) {
    Rig rig(create_stereo_volume_with_side_chain(Text(44100).c_str()));
    const float in[4] = {0.5f, -0.25f, 0.1f, 0.2f};
    for (int i = 0; i < 4; ++i) rig.Fill(i + 1, in[i], 64);
    // Each output is max(0, gain + mod) * (main + side * side chain). In the second case the left
    // is 2.5 * (0.5 + 0.5 * 0.1) = 2.5 * 0.55, so the gain has no ceiling at 1. In the third, 0.2
    // - 0.5 is negative and both sides fall silent.
    struct {
        float gain, mod, side;
        float left, right;
    } cases[] = {
        {1.0f, 0.0f, 1.0f, 0.6f, -0.05f},
        {2.0f, 0.5f, 0.5f, 2.5f * 0.55f, 2.5f * -0.15f},
        {0.2f, -0.5f, 1.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        rig.Set(1, c.gain);
        rig.Set(1 + 2743, c.mod);
        rig.Set(2, c.side);
        // Puts the gains at their new values at once; otherwise frame 3 could still lie within a
        // glide from the previous case.
        rig.dut->reset(rig.dut);
        rig.Run(64);
        EXPECT_NEAR(rig.Out(1)[3], c.left, 1e-6f);
        EXPECT_NEAR(rig.Out(2)[3], c.right, 1e-6f);
    }
}

TEST(DunmereStereoVolume, GainIsSampledAtTheBlockStartWhileItsRampRuns) {
    Rig rig(create_dunmere_stereo_volume(Text(44100).c_str()));
    rig.Fill(1, 1.0f, 64);
    rig.Fill(2, -1.0f, 64);
    rig.Set(1, 2.0f);  // a 44-sample ramp from 1
    rig.Run(20);
    for (int j = 0; j < 20; ++j) {
        EXPECT_EQ(rig.Out(1)[j], 1.0f);
        EXPECT_EQ(rig.Out(2)[j], -1.0f);
    }
    rig.Run(20);
    // The second block starts 20 samples into the ramp and holds 1 + 20/44, about 1.4545, from its
    // first frame to its last.
    const float mid = 1.0f + 20.0f / 44.0f;
    EXPECT_NEAR(rig.Out(1)[0], mid, 1e-5f);
    EXPECT_NEAR(rig.Out(1)[19], mid, 1e-5f);
    // This block starts at sample 40 and is still inside the 44-sample ramp. Only the next one,
    // starting at 60, takes the final gain of 2.
    rig.Run(20);
    rig.Run(8);
    EXPECT_FLOAT_EQ(rig.Out(1)[7], 2.0f);
}

// Gains of the stereo amplifier after a settled run with input 3 constant.
TEST(DunmereStereoAmp, BalanceLaw) {
    // The balance is pan + mod, clamped to -1..1. A positive balance b scales the left by 1 - b
    // and a negative one scales the right by 1 + b, while the other side keeps the full gain. So
    // 1.5 at a pan of 0.25 gives 1.125 on the left, and 0.5 + 1 counts as 1 and silences the left.
    struct {
        float gain, pan, mod;
        float left, right;
    } cases[] = {
        {1.0f, 0.0f, 0.0f, 1.0f, 1.0f},
        {1.0f, -0.5f, 0.0f, 1.0f, 0.5f},
        {2.0f, 0.5f, 1.0f, 0.0f, 2.0f},
        {1.5f, 0.25f, 0.0f, 1.125f, 1.5f},
        {1.0f, -1.0f, -1.0f, 1.0f, 0.0f},
    };
    for (const auto& c : cases) {
        Rig rig(create_dunmere_stereo_amp(Text(48000).c_str()));
        Load(rig.dut, 1, c.gain);
        Load(rig.dut, 2, c.pan);
        rig.Fill(1, 1.0f, 512);
        rig.Fill(2, 1.0f, 512);
        rig.Fill(3, c.mod, 512);
        // The balance input is followed by a ramp, so only the last frame, long after its end, is
        // compared.
        rig.Run(512);
        EXPECT_NEAR(rig.Out(1)[511], c.left, 1e-5f);
        EXPECT_NEAR(rig.Out(2)[511], c.right, 1e-5f);
    }
}

TEST(DunmereStereoAmp, BalanceFollowsInTwoMillisecondSegments) {
    Rig rig(create_dunmere_stereo_amp(Text(48000).c_str()));
    rig.Fill(1, 1.0f, 512);
    rig.Fill(2, 1.0f, 512);
    // A segment is 0.002 * 48000 = 96 frames. The one towards -1 starts at frame 0 and runs to 96
    // although the input is back at 0 from frame 50. The way back then takes frames 96 to 192, so
    // frame 300 is settled.
    for (int j = 0; j < 512; ++j) rig.In(3)[j] = j < 50 ? -1.0f : 0.0f;  // changes back mid-ramp
    rig.Run(512);
    EXPECT_EQ(rig.Out(2)[0], 1.0f);
    EXPECT_NEAR(rig.Out(2)[48], 0.5f, 1e-5f);
    EXPECT_NEAR(rig.Out(2)[95], 1.0f / 96.0f, 1e-5f);
    EXPECT_NEAR(rig.Out(2)[96], 0.0f, 1e-6f);  // the return to 0 waits for the arrival
    EXPECT_NEAR(rig.Out(2)[97], 1.0f / 96.0f, 1e-5f);
    EXPECT_NEAR(rig.Out(2)[300], 1.0f, 1e-6f);
    EXPECT_EQ(rig.Out(1)[60], 1.0f);
}

TEST(DunmereStereoAmp, MessageGlidesLoadJumps) {
    Rig rig(create_dunmere_stereo_amp(Text(48000).c_str()));
    rig.Fill(1, 1.0f, 512);
    rig.Fill(2, 1.0f, 512);
    rig.Fill(3, 0.0f, 512);
    rig.Set(1, 2.0f);
    rig.Run(512);
    EXPECT_NEAR(rig.Out(1)[0], 1.0f, 1e-6f);
    // Half way through the 96-frame glide from 1 to 2.
    EXPECT_NEAR(rig.Out(1)[48], 1.5f, 1e-5f);
    EXPECT_NEAR(rig.Out(1)[96], 2.0f, 1e-6f);
    Load(rig.dut, 1, 0.5f);
    rig.Run(4);
    EXPECT_EQ(rig.Out(1)[0], 0.5f);
}

// The balance input may move at any frame, held for runs of any length,
// between ramps or during one: the output is the same however the frames are
// grouped into blocks.
TEST(DunmereStereoAmp, OutputDoesNotDependOnTheBlockSizes) {
    // Depends on the absolute frame number alone, so every block size is fed the same input.
    const auto balance = [](int64_t j) {
        // Runs of 1..13 frames on a few values, some repeated.
        static const float kValues[] = {0.0f, 0.25f, 0.25f, -0.5f, 1.0f, 0.0f, -1.0f};
        return kValues[(j / (1 + j % 13)) % 7];
    };
    // Indexed by output number, 1 and 2.
    std::vector<float> reference[3];
    // Size 1 has to come first: its output becomes the reference and covers all 3000 frames. Other
    // sizes may stop earlier, as 512 does after 5 blocks, or 2560 frames, and are compared over
    // their own length.
    for (int32_t block : {1, 512, 3, 29}) {
        SCOPED_TRACE(block);
        Rig rig(create_dunmere_stereo_amp(Text(48000).c_str()));
        Load(rig.dut, 1, 1.5f);
        rig.input_fn[1] = [](int64_t j) { return std::sin(0.01f * static_cast<float>(j)); };
        rig.input_fn[2] = [](int64_t j) { return j % 5 ? 0.5f : -0.25f; };
        rig.input_fn[3] = balance;
        for (int32_t done = 0; done + block <= 3000; done += block) rig.Chunk(block);
        for (int o : {1, 2}) {
            const std::vector<float>& out = rig.Played(o);
            if (reference[o].empty()) reference[o] = out;
            for (size_t j = 0; j < out.size(); ++j) ASSERT_EQ(out[j], reference[o][j]) << o << " " << j;
        }
    }
}

}  // namespace

}  // namespace electric_piano_test
