// "dunmere_pitch_module", "scaler_module", "dunmere_midi_modulation_source",
// "one_sample_pitch_wheel_source" and "repeating_gate_signal".
#include <cmath>

#include "helper_rig.h"

namespace electric_piano_test {

namespace {

// Parameters 5 and 4 are both in semitones and add up: 7 - 0.5 gives 6.5/12 of an octave. Inputs 2
// and 3 contribute 0.25 - 0.125 = 0.125 on top.
TEST(DunmerePitchModule, TransposeAndFineTuneInOctaves) {
    const float cases[][3] = {{12.0f, 0.0f, 1.0f}, {-24.0f, 0.0f, -2.0f}, {0.0f, 0.5f, 0.5f / 12.0f},
                              {7.0f, -0.5f, 6.5f / 12.0f}};
    for (const auto& c : cases) {
        Rig rig(create_dunmere_pitch_module(Text(44100).c_str()));
        rig.Set(5, c[0]);
        rig.Set(4, c[1]);
        rig.Fill(1, 1.0f, 8);
        rig.Fill(2, 0.25f, 8);
        rig.Fill(3, -0.125f, 8);
        rig.Fill(4, 0.0f, 8);
        rig.Run(8);
        EXPECT_NEAR(rig.Out(1)[7], 0.125f + c[2], 1e-6f);
    }
}

TEST(DunmerePitchModule, EnvelopeDirectionFollowsTheAmountSign) {
    for (float amount : {-0.5f, 0.5f}) {
        SCOPED_TRACE(amount);
        Rig rig(create_dunmere_pitch_module(Text(1000).c_str()));
        rig.Set(1, amount);
        rig.Set(3, 0.2f);  // 200 frames
        rig.Fill(1, 0.0f, 512);
        rig.Fill(2, 1.0f, 512);
        rig.Fill(3, 0.0f, 512);
        rig.Fill(4, 0.0f, 512);
        // The gate rises inside the block, so the envelope has to start on frame 10 itself: frame
        // 9 is still the plain pitch of 1, and frame 10 already carries the full amount.
        for (int j = 10; j < 512; ++j) rig.In(1)[j] = 1.0f;
        rig.Run(512);
        EXPECT_EQ(rig.Out(1)[9], 1.0f);
        EXPECT_FLOAT_EQ(rig.Out(1)[10], 1.0f + amount);
        const float early = rig.Out(1)[60] - 1.0f;  // an exponential fall: fast, then slow
        const float late = rig.Out(1)[160] - 1.0f;
        // Frame 60 is 50 frames into the 200. A straight line would still hold 0.75 of the amount
        // there, so a bound of half the amount tells the curve from a linear fall.
        EXPECT_LT(std::fabs(early), 0.5f * std::fabs(amount));
        EXPECT_GT(std::fabs(early), std::fabs(late));
        EXPECT_EQ(std::signbit(early), std::signbit(amount));
        EXPECT_NEAR(rig.Out(1)[300], 1.0f, 1e-4f);
    }
}

// The first case fixes the order: (1 + 1) * 0.5 = 1, whereas scaling first would give 1.5.
TEST(ScalerModule, OffsetThenScaleFromTheWords) {
    const struct {
        const char* words;
        float in, out;
    } cases[] = {{"1 0.5", 1.0f, 1.0f}, {"-0.25 4", 0.0f, -1.0f}, {"0 -2", 0.5f, -1.0f}};
    for (const auto& c : cases) {
        Rig rig(create_scaler_module(Text(44100, c.words).c_str()));
        ASSERT_NE(rig.dut, nullptr);
        rig.Fill(1, c.in, 4);
        rig.Run(4);
        EXPECT_FLOAT_EQ(rig.Out(1)[3], c.out);
    }
}

TEST(ScalerModule, MissingWordsFailTheConstruction) {
    for (const char* words : {"", "1", "x y"}) {
        // Capture brackets only the construction, so the message checked below comes from the
        // factory.
        testing::internal::CaptureStderr();
        t_module* m = create_scaler_module(Text(44100, words).c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(m, nullptr) << words;
        EXPECT_NE(err.find("ERROR"), std::string::npos) << err;
        // The EXPECTs do not end the test, so a module built against expectation is still released
        // here; in the expected case the pointer is null.
        module_free(m);
    }
}

TEST(DunmereMidiModulationSource, BendWheelAndPressureAreSampleAccurate) {
    Rig rig(create_dunmere_midi_modulation_source(Text(44100).c_str()), 512, {1});
    // The low nibble of a status byte is the channel, so 0xE3 and 0xD5 arrive on other channels
    // than 0xB0. Data bytes 127, 127 are the highest 14-bit bend and give exactly 1.
    rig.Events(1)->Add(0, 0xE3, 127, 127);   // full up, any channel
    rig.Events(1)->Add(100, 0xB0, 1, 127);   // wheel at frame 100
    rig.Events(1)->Add(200, 0xD5, 64, 0);    // pressure
    rig.Events(1)->Add(256, 0xB0, 1, 0);     // beyond this block: not taken
    rig.Run(256);
    EXPECT_EQ(rig.Out(1)[0], 1.0f);
    EXPECT_EQ(rig.Out(1)[255], 1.0f);
    EXPECT_EQ(rig.Out(2)[99], 0.0f);
    EXPECT_FLOAT_EQ(rig.Out(2)[100], 1.0f);
    EXPECT_FLOAT_EQ(rig.Out(2)[255], 1.0f);
    EXPECT_EQ(rig.Out(3)[199], 0.0f);
    EXPECT_FLOAT_EQ(rig.Out(3)[200], 64.0f / 127.0f);

    // With no events left, the next block has to hold the last values: wheel 1 and pressure
    // 64/127.
    rig.Events(1)->Clear();
    rig.Out(2)[3] = -9.0f;  // a block without events refills a partly written output
    rig.Run(256);
    EXPECT_FLOAT_EQ(rig.Out(2)[3], 1.0f);
    EXPECT_FLOAT_EQ(rig.Out(3)[0], 64.0f / 127.0f);

    rig.Events(1)->Add(0, 0xE0, 0, 0);  // full down
    rig.Events(1)->Add(10, 0xE0, 0, 0);  // the same value again: nothing
    rig.Run(256);
    EXPECT_EQ(rig.Out(1)[0], -1.0f);
    EXPECT_EQ(rig.Out(1)[255], -1.0f);
}

TEST(OneSamplePitchWheelSource, FirstSampleCarriesTheBendInOctaves) {
    Rig rig(create_one_sample_pitch_wheel_source(Text(44100).c_str()), 64, {1});
    // A bend range of 12 semitones makes a full bend exactly one octave, so the outputs below read
    // 1 and -1.
    rig.Set(1, 12.0f);
    rig.Events(1)->Add(10, 0xE0, 127, 127);
    rig.Run(64);
    EXPECT_EQ(rig.Out(1)[0], 0.0f);  // the bend at frame 10 waits for the next block
    rig.Events(1)->Clear();
    rig.Run(64);
    EXPECT_NEAR(rig.Out(1)[0], 1.0f, 1e-6f);
    rig.Events(1)->Add(0, 0xE0, 0, 0);
    rig.Idle(64);
    EXPECT_NEAR(rig.Out(1)[0], -1.0f, 1e-6f);  // at frame 0 it counts at once, idle too
    // Reset must forget the held bend of -1. The event list is emptied as well, because an event
    // at frame 0 would count at once in the next block.
    rig.dut->reset(rig.dut);
    rig.Events(1)->Clear();
    rig.Run(64);
    EXPECT_EQ(rig.Out(1)[0], 0.0f);
}

TEST(RepeatingGateSignal, EveryBlockStartsWithOneTrigger) {
    Rig rig(create_repeating_gate_signal(Text(44100).c_str()));
    // Sizes repeat, grow and shrink, so frames written for one block length must also be right for
    // the next.
    const int blocks[] = {64, 64, 128, 32, 64};
    for (int n : blocks) {
        rig.Run(n);
        EXPECT_EQ(rig.Out(1)[0], 1.0f);
        for (int j = 1; j < n; ++j) ASSERT_EQ(rig.Out(1)[j], 0.0f) << n << " " << j;
    }
    rig.Out(1)[0] = 0.3f;
    rig.Out(1)[5] = 0.3f;  // a disturbed buffer is written whole again
    rig.Idle(16);
    EXPECT_EQ(rig.Out(1)[0], 1.0f);
    EXPECT_EQ(rig.Out(1)[5], 0.0f);
}

}  // namespace

}  // namespace electric_piano_test
