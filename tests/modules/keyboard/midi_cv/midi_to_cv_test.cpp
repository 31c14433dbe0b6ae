/*
 * Drives two builds of a MIDI-to-CV module, the direct one and the front end, through a Rig and
 * compares recorded output frames with hand-computed values. A test schedules MIDI messages at
 * absolute frames, sets parameters with Deliver, then calls Play, since Played holds just the
 * frames already run. Output 1 is the gate, 2 the pitch with bend, tuning and vibrato, 3 the
 * velocity, 4 the bare pitch and 5 the bend. Pitches are in octaves with key 60 at 0.
 */
#include "modules/keyboard/midi_to_cv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "tests/support/module_rig.h"

namespace keyboard_test {

using xj3test::Rig;
using namespace qvn::keyboard;

namespace {

constexpr float kTol = 1e-5f;

t_module* Direct() { return create_direct_midi_to_cv_basic("44100 1024 m"); }
t_module* FrontEnd() { return create_midi_to_cv_basic("44100 1024 m"); }

// Maps velocity 1 to -1, 64 to 0 and 127 to 1, so 100 gives about 0.571.
float Velocity(int v) { return static_cast<float>(v) * 0.015873017f - 1.0158731f; }

TEST(MidiToCv, KeyGivesPitchOnOutputsTwoAndFour) {
    struct Case {
        int key;
        float pitch;
    };
    // One octave is 1.0, so a key's pitch is (key - 60) / 12: key 61 gives 0.0833.
    for (const Case c : {Case{72, 1.0f}, Case{60, 0.0f}, Case{48, -1.0f}, Case{61, 1.0f / 12.0f}}) {
        for (auto factory : {Direct, FrontEnd}) {
            Rig h(factory());
            h.SendAt(5, 0x90, static_cast<uint8_t>(c.key), 100);
            h.Play(64);
            EXPECT_NEAR(h.Played(2)[20], c.pitch, kTol) << c.key;
            EXPECT_NEAR(h.Played(4)[20], c.pitch, kTol) << c.key;
            EXPECT_NEAR(h.Played(5)[20], 0.0f, kTol);
            // From silence the gate opens on the note's own frame, with no gap: frame 4 is still 0
            // and frame 5 is 1.
            EXPECT_EQ(h.Played(1)[4], 0.0f);
            EXPECT_EQ(h.Played(1)[5], 1.0f);
            EXPECT_NEAR(h.Played(3)[5], Velocity(100), kTol);
        }
    }
}

TEST(MidiToCv, LegatoAndSameFrameRestrikeOpenASixteenSampleGap) {
    struct Case {
        const char* name;
        bool release_first;  // note-off of key 60 at the note-on frame of key 64
    };
    for (const Case c : {Case{"legato", false}, Case{"off and on at one frame", true}}) {
        Rig h(Direct());
        h.SendAt(10, 0x90, 60, 100);
        if (c.release_first) h.SendAt(600, 0x80, 60, 0);
        h.SendAt(600, 0x90, 64, 30);
        h.Play(1024);
        const float old_velocity = Velocity(100);
        // For 16 frames the gate is low while pitch and velocity keep the old note's values; both
        // switch at 616, when the gate reopens.
        for (int i = 600; i < 616; ++i) {
            EXPECT_EQ(h.Played(1)[i], 0.0f) << c.name << " " << i;
            EXPECT_NEAR(h.Played(2)[i], 0.0f, kTol) << c.name << " " << i;
            EXPECT_NEAR(h.Played(4)[i], 0.0f, kTol) << c.name;
            EXPECT_NEAR(h.Played(3)[i], old_velocity, kTol) << c.name;
        }
        EXPECT_EQ(h.Played(1)[599], 1.0f) << c.name;
        EXPECT_EQ(h.Played(1)[616], 1.0f) << c.name;
        EXPECT_NEAR(h.Played(2)[616], 4.0f / 12.0f, kTol) << c.name;
        EXPECT_NEAR(h.Played(3)[616], Velocity(30), kTol) << c.name;
    }
}

TEST(MidiToCv, NoteOffOfAnotherKeyChangesNothingAndOwnKeyClosesGate) {
    Rig h(Direct());
    h.SendAt(0, 0x90, 60, 100);
    h.SendAt(100, 0x80, 62, 0);
    h.SendAt(200, 0x90, 60, 0);  // note-on with velocity 0 is a note-off
    h.Play(300);
    EXPECT_EQ(h.Played(1)[150], 1.0f);
    EXPECT_EQ(h.Played(1)[199], 1.0f);
    EXPECT_EQ(h.Played(1)[200], 0.0f);
    EXPECT_NEAR(h.Played(3)[250], Velocity(100), kTol);  // velocity is kept after release
}

TEST(MidiToCv, FullBendWithRangeTwelveRisesOneOctaveWithinOneMillisecond) {
    Rig h(Direct());
    h.Deliver(DirectMidiToCvBasicModule::kPitchBendRange, 12.0f);
    h.SendAt(0, 0x90, 60, 100);
    // Both data bytes at 0x7F give 16383, the top of the 14-bit range; 12 semitones of range make
    // that one octave.
    h.SendAt(100, 0xE0, 0x7F, 0x7F);
    h.Play(400);
    EXPECT_NEAR(h.Played(2)[100], 0.0f, kTol);
    EXPECT_GT(h.Played(2)[120], 0.1f);
    EXPECT_LT(h.Played(2)[120], 0.9f);  // a ramp, not a jump
    // One millisecond is 44.1 frames at 44100 Hz, so the ramp begun at frame 100 has to be done by
    // 144.
    EXPECT_NEAR(h.Played(2)[100 + 44], 1.0f, kTol);
    EXPECT_NEAR(h.Played(5)[300], 1.0f, kTol);
    EXPECT_NEAR(h.Played(4)[300], 0.0f, kTol);  // bare pitch ignores the bend
}

TEST(MidiToCv, FrontEndBendRangeDrivesThePlainParameter) {
    Rig h(FrontEnd());
    h.Deliver(DirectMidiToCvBasicModule::kPitchBendRange, 12, PARAM_OLD_SCHOOL_INT);
    h.SendAt(0, 0x90, 60, 100);
    h.SendAt(10, 0xE0, 0x00, 0x00);  // full bend down
    h.Play(200);
    EXPECT_NEAR(h.Played(2)[150], -1.0f, kTol);
}

TEST(MidiToCv, FrontEndWritesNoParameterValuesIntoTheStateText) {
    Rig h(FrontEnd());
    std::ostringstream out;
    h.dut->save_state(h.dut, out, "  ");
    EXPECT_EQ(out.str(), "");
    Rig d(Direct());
    std::ostringstream direct_out;
    d.dut->save_state(d.dut, direct_out, "  ");
    EXPECT_NE(direct_out.str().find("PitchBendRange"), std::string::npos);
    EXPECT_NE(direct_out.str().find("VibratoMidiCtrl"), std::string::npos);  // not loaded, but saved
}

TEST(MidiToCv, TuningEventMovesCurrentKeyAtOnceAndOtherKeysAtTheirNextNote) {
    Rig h(Direct());
    h.SendAt(0, 0x90, 60, 100);
    h.SendAt(50, 0xF0, 0x80, 60, 1, 0.5f);   // current key
    h.SendAt(60, 0xF0, 0x80, 64, 1, 0.25f);  // another key
    h.SendAt(300, 0x80, 60, 0);
    h.SendAt(400, 0x90, 64, 100);
    h.Play(600);
    EXPECT_NEAR(h.Played(2)[49], 0.0f, kTol);
    EXPECT_NEAR(h.Played(2)[50], 0.5f, kTol);
    EXPECT_NEAR(h.Played(2)[299], 0.5f, kTol);
    // Key 64 combines its own pitch 0.3333 with the stored offset 0.25, giving 0.5833; the event
    // at frame 60 had left the sounding key alone.
    EXPECT_NEAR(h.Played(2)[450], 4.0f / 12.0f + 0.25f, kTol);
    EXPECT_FLOAT_EQ(h.Object<DirectMidiToCvBasicModule>().Tuning(64), 0.25f);
}

TEST(MidiToCv, ControllerVibratoModulatesPitchAroundTheNote) {
    Rig h(Direct());
    h.Deliver(DirectMidiToCvBasicModule::kVibratoRate, 100.0f);
    h.SendAt(0, 0x90, 60, 100);
    h.SendAt(0, 0xB0, 1, 127);  // controller 1 at full: depth "VibratoMidiCCDepth" = 0.05
    h.Play(2048);
    // Start far outside the expected pitches so the first measured frame replaces both; frames
    // before 1000 are left out of the measurement.
    float lo = 1e9f, hi = -1e9f;
    for (int i = 1000; i < 2048; ++i) {
        lo = std::min(lo, h.Played(2)[i]);
        hi = std::max(hi, h.Played(2)[i]);
        EXPECT_NEAR(h.Played(4)[i], 0.0f, kTol);
    }
    EXPECT_NEAR(hi, 0.05f, 0.002f);
    EXPECT_NEAR(lo, -0.05f, 0.002f);
}

TEST(MidiToCv, IdleBlocksTakeEventsButWriteNothing) {
    Rig h(Direct());
    h.SendAt(10, 0x90, 72, 100);
    h.Play(64, /*idle=*/true);
    for (float v : h.Played(2)) EXPECT_EQ(v, 0.0f);
    h.Play(64);
    // Frame 100 is absolute, 36 frames into the second block: the key struck during the idle block
    // sounds without being sent again.
    EXPECT_NEAR(h.Played(2)[100], 1.0f, kTol);
    EXPECT_EQ(h.Played(1)[100], 1.0f);
}

}  // namespace

}  // namespace keyboard_test
