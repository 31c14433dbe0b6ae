// "mallet_pitch_modulator": base pitches, envelope restarts and the clamps of the A side.
#include <cmath>

#include "helper_rig.h"

namespace electric_piano_test {

namespace {

// Entries after each explicit value count on from it: kEnvAmountA is 4, kEnvTimeA 5 and
// kEnvVelModA 6, then kEnvAmountB is 10 and kEnvTimeB 11. They go to Rig::Set as parameter ids, so
// an entry inserted in the middle would shift those behind it.
enum Param { kLfoA = 3, kEnvAmountA, kEnvTimeA, kEnvVelModA, kLfoB = 9, kEnvAmountB, kEnvTimeB };

// Fills all five inputs with constants. n has to cover the frames of the next Run.
void Inputs(Rig& rig, float gate, float key, float mod, float vel, float lfo, int n = 512) {
    rig.Fill(1, gate, n);
    rig.Fill(2, key, n);
    rig.Fill(3, mod, n);
    rig.Fill(4, vel, n);
    rig.Fill(5, lfo, n);
}

TEST(MalletPitchModulator, DefaultsFollowKeyAndPassModulation) {
    Rig rig(create_mallet_pitch_modulator(Text(48000).c_str()));
    Inputs(rig, 1.0f, 0.75f, -0.125f, 1.0f, 1.0f);
    rig.Run(512);
    // First, middle and last frame, compared exactly: with the parameters untouched, a velocity
    // and an LFO input of 1 must add nothing at all.
    for (int j : {0, 100, 511}) {
        EXPECT_EQ(rig.Out(1)[j], 0.75f);
        EXPECT_EQ(rig.Out(3)[j], 0.75f);
        EXPECT_EQ(rig.Out(2)[j], -0.125f);
        EXPECT_EQ(rig.Out(4)[j], -0.125f);
    }
}

TEST(MalletPitchModulator, EnvelopeAFallsFromItsVelocityScaledAmount) {
    Rig rig(create_mallet_pitch_modulator(Text(48000).c_str()));
    rig.Set(kEnvAmountA, 0.5f);
    rig.Set(kEnvVelModA, 1.0f);
    rig.Set(kEnvTimeA, 0.1f);
    Inputs(rig, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f);
    // The time of 0.1 s is 4800 frames at 48 kHz, and the start level is 0.5 * (1 + 1 * 1) = 1.
    // Frame 2400 is therefore half way, and 4801 lies just past the end. at_4801 starts at -1 so
    // that a frame never reached fails the check for 0.
    float first = 0.0f, at_2400 = 0.0f, at_4801 = -1.0f;
    for (int frame = 0; frame < 5120; frame += 512) {
        rig.Run(512);
        if (frame == 0) first = rig.Out(2)[0];
        // Picks the block that holds the frame: 2400 falls in the block starting at 2048, at index
        // 352.
        if (frame <= 2400 && 2400 < frame + 512) at_2400 = rig.Out(2)[2400 - frame];
        if (frame <= 4801 && 4801 < frame + 512) at_4801 = rig.Out(2)[4801 - frame];
    }
    EXPECT_FLOAT_EQ(first, 1.0f);
    EXPECT_NEAR(at_2400, 0.5f, 1e-4f);
    EXPECT_NEAR(at_4801, 0.0f, 1e-6f);
}

// One note-on with the given settings; the value of output 2 or 4 on the note-on frame.
struct ClampCase {
    int param;
    float value;
    float velocity;
    int output;
    float expected;
};

TEST(MalletPitchModulator, SideAClampsSideBDoesNot) {
    const ClampCase cases[] = {
        {kEnvAmountA, 3.0f, 0.0f, 2, 1.0f},    {kEnvAmountB, 3.0f, 0.0f, 4, 3.0f},
        {kEnvAmountA, -3.0f, 0.0f, 2, -1.0f},  {kLfoA, 1.0f, 0.0f, 2, 0.16666667f},
        {kLfoA, -1.0f, 0.0f, 2, 0.0f},         {kLfoB, 1.0f, 0.0f, 4, 1.0f},
        {kEnvVelModA, 1.0f, 2.0f, 2, 1.0f},  // velocity 2 counts as 1: 0.5 * (1 + 1)
    };
    for (const ClampCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "param " << c.param << " = " << c.value);
        Rig rig(create_mallet_pitch_modulator(Text(48000).c_str()));
        rig.Set(c.param, c.value);
        // Velocity only scales the envelope amount, so this case needs one that is not 0.
        if (c.param == kEnvVelModA) rig.Set(kEnvAmountA, 0.5f);
        // Both times must be above 0, because an envelope of zero time is already 0 on the note-on
        // frame read below.
        rig.Set(kEnvTimeA, 1.0f);
        rig.Set(kEnvTimeB, 1.0f);
        const float lfo = (c.param == kLfoA || c.param == kLfoB) ? 1.0f : 0.0f;
        Inputs(rig, 1.0f, 0.0f, 0.0f, c.velocity, lfo, 8);
        rig.Run(8);
        EXPECT_NEAR(rig.Out(c.output)[0], c.expected, 1e-6f);
    }
}

TEST(MalletPitchModulator, OnlyANewGateRestartsTheEnvelopes) {
    Rig rig(create_mallet_pitch_modulator(Text(1000).c_str()));
    rig.Set(kEnvAmountB, 1.0f);
    rig.Set(kEnvTimeB, 0.1f);  // 100 frames
    Inputs(rig, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 50);
    rig.Run(50);
    EXPECT_FLOAT_EQ(rig.Out(4)[0], 1.0f);
    // This block begins at frame 50 of 100, hence 0.5; a restart at the block border would give 1
    // again.
    rig.Run(50);  // gate still on: the fall goes on
    EXPECT_NEAR(rig.Out(4)[0], 0.5f, 1e-5f);
    rig.Fill(1, 0.0f, 10);
    rig.Run(10);  // gate-off leaves the fall alone
    EXPECT_NEAR(rig.Out(4)[0], 0.0f, 1e-5f);
    rig.Fill(1, 1.0f, 10);
    rig.Run(10);
    EXPECT_FLOAT_EQ(rig.Out(4)[0], 1.0f);
}

// The times keep their defaults here, and even the note-on frame shows nothing of the two amounts.
TEST(MalletPitchModulator, ZeroTimeEnvelopeIsZeroAtOnce) {
    Rig rig(create_mallet_pitch_modulator(Text(48000).c_str()));
    rig.Set(kEnvAmountA, 1.0f);
    rig.Set(kEnvAmountB, 1.0f);
    Inputs(rig, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 8);
    rig.Run(8);
    EXPECT_EQ(rig.Out(2)[0], 0.0f);
    EXPECT_EQ(rig.Out(4)[0], 0.0f);
}

}  // namespace

}  // namespace electric_piano_test
