/*
 * Checks three pitch controllers by scheduling events, running blocks and reading output frames:
 * an MPE source, a pitch wheel fed from an attached MIDI input, and a handler that splits pitch
 * offsets by direction. MpeHarness sets a common starting state and supplies a voice's channel and
 * gate as input signals. WheelHarness instead refills and attaches its MIDI input before a block.
 * Expected values follow from 14-bit bend data, octave pitch units and ramp times at 44100 Hz.
 */
#include "modules/keyboard/mpe_source.h"

#include <gtest/gtest.h>

#include "modular/midi_event.h"
#include "tests/support/module_rig.h"
#include "modules/keyboard/pitch_wheel.h"

namespace keyboard_test {

using xj3test::Rig;
using namespace qvn::keyboard;

namespace {

constexpr int kThirtyMs = 1323;  // 44100 x 0.03

struct MpeHarness : Rig {
    MpeHarness() : Rig(create_mpe_source("44100 1024 m")) {
        // Bend starts active with depth 0.5; tests override these through later Deliver calls.
        Deliver(MPESource::kBendActive, 1.0f);
        Deliver(MPESource::kPitchBendDepth, 0.5f);
        Deliver(MPESource::kSource, 1.0f);
    }
    void Voice(int channel, int64_t gate_on) {
        // Index 2 feeds the voice's channel and index 3 its gate, which stays high from frame
        // gate_on onwards.
        input_fn[2] = [channel](int64_t) { return static_cast<float>(channel); };
        input_fn[3] = [gate_on](int64_t f) { return f >= gate_on ? 1.0f : 0.0f; };
    }
};

TEST(MpeSource, MpeOffFullBendOnAnyChannelReachesDepthWithinThirtyMs) {
    for (uint8_t channel : {0, 5, 15}) {
        MpeHarness h;
        h.Voice(0, 0);
        h.SendAt(100, static_cast<uint8_t>(0xE0 | channel), 0x7F, 0x7F);
        h.Play(100 + kThirtyMs + 200);
        EXPECT_EQ(h.Played(1)[99], 0.0f);
        // Halfway through the ramp the value has to lie between the ends, which rules out a jump.
        EXPECT_GT(h.Played(1)[100 + kThirtyMs / 2], 0.1f);
        EXPECT_LT(h.Played(1)[100 + kThirtyMs / 2], 0.4f);
        EXPECT_NEAR(h.Played(1)[101 + kThirtyMs], 0.5f, 1e-5f) << int(channel);
        EXPECT_EQ(h.Played(2)[500], 0.0f);
        EXPECT_EQ(h.Played(3)[500], 0.0f);
    }
}

TEST(MpeSource, MpeOnNoteChannelBendIsTakenAtTheGateRiseNotByTheWheel) {
    MpeHarness h;
    h.Deliver(MPESource::kMpeOnOff, 1.0f);
    h.Voice(2, 200);
    h.SendAt(50, 0xE2, 0x00, 0x50);  // channel index 2: (0x50 x 128 - 8192) / 8191
    h.Play(400);
    // 0x50 x 128 is 10240, so the bend is 2048 / 8191, about 0.25, and the output expected at the
    // gate rise is about 1.0.
    const float bend = (0x50 * 128 - 8192) / 8191.0f;
    EXPECT_EQ(h.Played(1)[150], 0.0f);  // the wheel ignores channels other than the first
    EXPECT_NEAR(h.Played(1)[200], bend * 4.0f, 1e-5f);
    EXPECT_NEAR(h.Object<MPESource>().Wheel().current, 0.0f, 1e-6f);
}

TEST(MpeSource, MpeOnExpressionOutputsFollowModeAndChannel) {
    for (float mode : {0.0f, 1.0f}) {
        MpeHarness h;
        h.Deliver(MPESource::kMpeOnOff, 1.0f);
        h.Deliver(MPESource::kMpeMode, mode);
        h.Voice(3, 10);
        h.SendAt(0, 0xD3, 127, 0);  // pressure on channel index 3
        h.SendAt(0, 0xB3, 74, 0);   // controller 74 at 0
        h.SendAt(0, 0xD4, 20, 0);   // another channel: not this voice's
        h.Play(100);
        // Mode 1 swaps outputs 2 and 3: pressure moves from 2 to 3 and controller 74 from 3 to 2.
        const float pressure = mode == 1.0f ? h.Played(3)[50] : h.Played(2)[50];
        const float timbre = mode == 1.0f ? h.Played(2)[50] : h.Played(3)[50];
        EXPECT_NEAR(pressure, 1.0f, 1e-5f) << mode;
        EXPECT_NEAR(timbre, 0.0f, 1e-5f) << mode;
    }
}

TEST(MpeSource, ControllerSourceMovesWheelAndOtherControllersReturnItToRest) {
    MpeHarness h;
    h.Deliver(MPESource::kSource, 4.0f);  // controller 1
    h.Deliver(MPESource::kSourceDirection, 0.0f);
    h.Voice(0, 0);
    h.SendAt(0, 0xB0, 1, 127);
    h.SendAt(3000, 0xB0, 7, 100);
    h.Play(3000 + kThirtyMs + 100);
    // (16383 - 8192) / 8192 is just under 1, so the output stops a little short of the depth 0.5.
    EXPECT_NEAR(h.Played(1)[2000], 0.5f * 8191.0f / 8192.0f, 1e-5f);  // 127 maps to 16383
    EXPECT_NEAR(h.Played(1)[3001 + kThirtyMs], 0.0f, 1e-5f);
}

TEST(MpeSource, InactiveBendTakesNoWheelEvents) {
    MpeHarness h;
    h.Deliver(MPESource::kBendActive, 0.0f);
    h.Voice(0, 0);
    h.SendAt(0, 0xE0, 0x7F, 0x7F);
    h.Play(2000);
    EXPECT_EQ(h.Played(1)[1999], 0.0f);
}

TEST(MpeSource, IdleBlocksStoreChannelStateForTheNextNote) {
    MpeHarness h;
    h.Deliver(MPESource::kMpeOnOff, 1.0f);
    // The gate rises at 600, in the second block, so the pressure taken at frame 10 of the idle
    // block has to survive until then.
    h.Voice(1, 600);
    h.SendAt(10, 0xD1, 127, 0);
    h.Play(512, /*idle=*/true);
    h.Play(512);
    EXPECT_NEAR(h.Played(2)[700], 1.0f, 1e-5f);
}

// ---- lyrofane_3_pitch_wheel --------------------------------------------------------------

struct WheelHarness : Rig {
    WheelHarness() : Rig(create_lyrofane_3_pitch_wheel("44100 1024 m")) {
        input = midi_input_new();
    }
    ~WheelHarness() { midi_input_free(input); }
    // One block: the synth's events, then a Process of the whole block.
    float Block(std::initializer_list<MidiEvent> events, int frames = 64) {
        midi_input_clear(input);
        for (const MidiEvent& e : events) midi_input_add_event(input, e, nullptr);
        // Attached before the block is played, so the events added above are there when it runs.
        dut->attach(dut, ATTACH_MIDI_INPUT, input, intptr_t{0});
        Play(frames);
        // `now` has already moved past the block, so now - frames is its first frame.
        return Played(1)[now - frames];
    }
    t_midi_input* input;
};

TEST(PitchWheel, SourceFiveFollowsOnlyControllerTwo) {
    WheelHarness h;
    h.Deliver(qvn::keyboard::PitchWheel::kSource, 5.0f);
    h.Deliver(qvn::keyboard::PitchWheel::kDirection, 0.0f);
    h.Deliver(qvn::keyboard::PitchWheel::kRange, 12.0f);
    EXPECT_EQ(h.Block({{0, 0xB0, 1, 127, 0, 0.0f}, {5, 0xE0, 0x7F, 0x7F, 0, 0.0f}}), 0.0f);
    EXPECT_EQ(h.Block({}), 0.0f);
    // Frame 0 takes effect at once, later frames in the next block.
    EXPECT_NEAR(h.Block({{0, 0xB0, 2, 127, 0, 0.0f}}), 1.0f, 1e-3f);
    EXPECT_NEAR(h.Block({{10, 0xB0, 2, 0, 0, 0.0f}}), 1.0f, 1e-3f);
    EXPECT_NEAR(h.Block({}), 0.0f, 1e-3f);
}

TEST(PitchWheel, PitchBendSourceAndSwitches) {
    WheelHarness h;
    h.Deliver(qvn::keyboard::PitchWheel::kRange, 2.0f);
    // Data 0, 0 is full bend down: 2 semitones of 12 give -0.1667.
    EXPECT_NEAR(h.Block({{0, 0xE0, 0x00, 0x00, 0, 0.0f}}), -2.0f / 12.0f, 1e-6f);
    h.Deliver(qvn::keyboard::PitchWheel::kActive, 0.0f);
    EXPECT_EQ(h.Block({}), 0.0f);
    h.Deliver(qvn::keyboard::PitchWheel::kActive, 1.0f);
    EXPECT_EQ(h.Block({}), 0.0f);  // switching off cleared the value
}

// ---- harpell_pitch_wheel_handler -----------------------------------------------------------

TEST(HarpellPitchWheel, UpwardOffsetGoesToItsOwnOutputAndCrossfadesOver100Ms) {
    Rig h(create_harpell_pitch_wheel_handler("44100 1024 m"));
    h.Deliver(HarpellPitchWheelHandler::kPitchId, 1.0f);
    h.dut->reset(h.dut);  // snap the 50 ms glide
    h.input_fn[1] = [](int64_t) { return 0.25f; };
    h.Play(6000);
    EXPECT_EQ(h.Played(1)[10], 0.25f);
    EXPECT_EQ(h.Played(2)[10], 1.0f);
    EXPECT_EQ(h.Played(3)[0], 1.0f);
    // 100 ms is 4410 frames: halfway, at 2205, output 3 is at 0.5, and at 4411 it has given way to
    // output 4.
    EXPECT_NEAR(h.Played(3)[2205], 0.5f, 1e-3f);
    EXPECT_NEAR(h.Played(3)[4411], 0.0f, 1e-6f);
    EXPECT_NEAR(h.Played(4)[4411], 1.0f, 1e-6f);
}

TEST(HarpellPitchWheel, DownwardOffsetBendsThePitch) {
    Rig h(create_harpell_pitch_wheel_handler("44100 1024 m"));
    h.input_fn[1] = [](int64_t) { return 0.25f; };
    h.input_fn[2] = [](int64_t) { return -0.5f; };
    h.Play(64);
    // 0.25 - 0.5 = -0.25: a downward offset is added to the pitch, while output 2 stays at 0 and
    // no crossfade starts.
    EXPECT_FLOAT_EQ(h.Played(1)[10], -0.25f);
    EXPECT_EQ(h.Played(2)[10], 0.0f);
    EXPECT_EQ(h.Played(3)[10], 1.0f);
}

}  // namespace

}  // namespace keyboard_test
