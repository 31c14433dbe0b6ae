/*
 * Exercises the polyphonic keyboard core in its four variants by scheduling notes, pedal moves and
 * controls, running the harness and reading the recorded gate, pitch and velocity of single
 * voices. Run takes an absolute end frame, so settings changed between two runs apply from where
 * the first stopped. Many tests are tables of cases with a trace naming the case. Pitch is in
 * octaves with key 60 at 0, and a new voice usually opens its gate 16 frames after the note. The
 * last tests check static tuning conversions without a harness.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "keyboard_harness.h"

namespace keyboard_test {

using namespace keyboard_test;

namespace {

const char* VariantName(const PolyKeyboardVariant& v) {
    // Order matters: the more specific flags are tested first, and the output count tells zb from
    // poly only when neither flag is set.
    if (v.keep_ringing) return "velmora";
    if (v.honest_gate) return "honest";
    return v.outputs_per_voice == 3 ? "zb" : "poly";
}

}  // namespace

TEST(PolyKeyboard, NoteOnGivesGapThenGateWithPitchAndVelocity) {
    // The honest variant is left out because its gate has no gap on a free voice.
    for (const auto& variant : {PolyKeyboard(), ZbPolyvkey(), VelmoraPolyvkey()}) {
        SCOPED_TRACE(VariantName(variant));
        KeyboardHarness h(variant, 4);
        h.Note(10, 69, 100);
        h.Run(512);
        const auto& gate = h.Gate(0);
        // The note is at frame 10 and the gate opens 16 frames later, at 26, but pitch and
        // velocity already change at 10.
        for (int i = 0; i < 26; ++i) ASSERT_EQ(gate[i], 0.0f) << i;
        for (int i = 26; i < 512; ++i) ASSERT_EQ(gate[i], 1.0f) << i;
        EXPECT_EQ(h.Pitch(0)[9], 0.0f);
        EXPECT_FLOAT_EQ(h.Pitch(0)[10], 0.75f);
        EXPECT_FLOAT_EQ(h.Pitch(0)[511], 0.75f);
        // 100 / 128 is 0.78125; variants with velocity memory spread this over -1 to 1, giving
        // 0.5625.
        const float expected_velocity = variant.velocity_memory ? 2.0f * 0.78125f - 1.0f : 0.78125f;
        EXPECT_FLOAT_EQ(h.Velocity(0)[10], expected_velocity);
        EXPECT_EQ(h.GateRise(1, 0), -1);  // other voices stay silent
        EXPECT_GT(h.wakes[0], 0);
    }
}

TEST(PolyKeyboard, VelocityCurves) {
    struct Case {
        PolyKeyboardVariant variant;
        int velocity;
        float curve;
        float expected;
    };
    // The value is (velocity / 128) raised to the curve: 64 with curve 2 gives 0.25, and a curve
    // of 0 gives 1 whatever the velocity. Velmora then maps x to 2x - 1, so 64 gives 0.
    const Case cases[] = {
        {PolyKeyboard(), 100, 1.0f, 0.78125f},   {PolyKeyboard(), 64, 2.0f, 0.25f},
        {ZbPolyvkey(), 127, 0.0f, 1.0f},         {ZbPolyvkey(), 32, 0.5f, 0.5f},
        {VelmoraPolyvkey(), 127, 1.0f, 0.984375f}, {VelmoraPolyvkey(), 1, 1.0f, -0.984375f},
        {VelmoraPolyvkey(), 64, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(VariantName(c.variant));
        KeyboardHarness h(c.variant, 2);
        h.core.Settings().velocity_curve = c.curve;
        h.Note(0, 60, c.velocity);
        h.Run(64);
        EXPECT_FLOAT_EQ(h.Velocity(0)[63], c.expected);
    }
}

TEST(PolyKeyboard, RetriggerGaps) {
    // Two voices held, a third key steals a gated voice (poly) or re-triggers
    // voice 0 (mono); the gap is the time from the note to the gate's return.
    struct Case {
        PolyKeyboardVariant variant;
        int mono_poly;
        bool pedal;
        float rate;
        int expected_gap;
    };
    // A steal in poly play needs a 400-frame gap, except that honest takes 16 and velmora with the
    // pedal down about 50. That last gap scales with the sample rate: 50 x 48000 / 44100 is 54.4,
    // cut to 54.
    const Case cases[] = {
        {PolyKeyboard(), 1, false, 44100.0f, 400},  {PolyKeyboard(), 0, false, 44100.0f, 16},
        {ZbPolyvkey(), 1, false, 44100.0f, 400},    {HonestPolyvkey(), 1, false, 44100.0f, 16},
        {VelmoraPolyvkey(), 1, false, 44100.0f, 400}, {VelmoraPolyvkey(), 1, true, 44100.0f, 50},
        {VelmoraPolyvkey(), 1, true, 48000.0f, 54}, {VelmoraPolyvkey(), 1, true, 88200.0f, 100},
        {VelmoraPolyvkey(), 0, true, 44100.0f, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << VariantName(c.variant) << " mono_poly " << c.mono_poly << " pedal "
                                        << c.pedal << " rate " << c.rate);
        KeyboardHarness h(c.variant, 2, c.rate);
        h.core.Settings().mono_poly = c.mono_poly;
        if (c.pedal) h.Pedal(0, true);
        h.Note(0, 60, 100);
        h.Note(100, 62, 100);
        h.Note(2000, 64, 100);
        h.Run(4096);
        const int64_t rise = h.GateRise(0, 2000);
        EXPECT_EQ(h.Gate(0)[1999], 1.0f);  // the stolen voice was sounding
        EXPECT_EQ(rise - 2000, c.expected_gap);
        // The new pitch is already present at the note's frame, while the gate is still low.
        const float pitch = h.Pitch(0)[2000];
        const float usual = 4.0f / 12.0f;
        // The velocity_memory flag singles out velmora here; just its pedalled poly steals carry
        // the offset.
        if (c.pedal && c.mono_poly == 1 && c.variant.velocity_memory) {
            EXPECT_GT(pitch, usual - 1e-7f);  // a tiny upward offset
            EXPECT_LT(pitch - usual, 1e-6f);
        } else {
            EXPECT_FLOAT_EQ(pitch, usual);
        }
    }
}

TEST(PolyKeyboard, HonestGateRisesAtTheNoteOnAFreeVoice) {
    KeyboardHarness h(HonestPolyvkey(), 2);
    h.Note(37, 69, 90);
    h.Run(512);
    EXPECT_EQ(h.GateRise(0, 0), 37);
    EXPECT_FLOAT_EQ(h.Pitch(0)[37], 0.75f);  // the note's pitch from its first frame
    EXPECT_FLOAT_EQ(h.Velocity(0)[37], 90.0f / 128.0f);
}

TEST(PolyKeyboard, ReStrikingASustainedKey) {
    // Pedal down, key 60 struck, released and struck again at frame 1000.
    struct Case {
        PolyKeyboardVariant variant;
        bool pedal;
        int new_voice;
        int64_t old_voice_gate_zero_at;  // -1: the old voice is the new one
    };
    const Case cases[] = {
        {VelmoraPolyvkey(), true, 1, 1000},  // moves to a fresh voice, old voice released at the frame
        {VelmoraPolyvkey(), false, 0, -1},   // without the pedal the released voice is reused
        {ZbPolyvkey(), true, 0, -1},         // note-off and note-on on the same voice
        {PolyKeyboard(), true, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << VariantName(c.variant) << " pedal " << c.pedal);
        KeyboardHarness h(c.variant, 4);
        if (c.pedal) h.Pedal(0, true);
        // With the pedal down, the note-off at 500 leaves the gate open, so the key is still
        // sounding when struck again.
        h.Note(0, 60, 100);
        h.Note(500, 60, 0);
        h.Note(1000, 60, 40);
        h.Run(2048);
        EXPECT_EQ(h.GateRise(c.new_voice, 1000), 1016);
        // The old voice must drop exactly at the re-strike and stay down, so it has no later rise.
        if (c.old_voice_gate_zero_at >= 0) {
            EXPECT_EQ(h.Gate(0)[999], 1.0f);
            EXPECT_EQ(h.Gate(0)[1000], 0.0f);
            EXPECT_EQ(h.GateRise(0, 1000), -1);
        } else if (c.pedal) {
            EXPECT_EQ(h.Gate(0)[999], 1.0f);  // sustained until the re-strike
            EXPECT_EQ(h.Gate(0)[1000], 0.0f);
        }
        // The zb keyboards keep the new velocity.
        if (!c.variant.velocity_memory) {
            EXPECT_FLOAT_EQ(h.Velocity(c.new_voice)[1000], 40.0f / 128.0f);
        }
    }
}

TEST(PolyKeyboard, VelocityMemoryBlendsASustainedReStrike) {
    KeyboardHarness h(VelmoraPolyvkey(), 4);
    h.Pedal(0, true);
    h.Note(0, 60, 100);
    h.Note(10, 60, 0);
    h.Note(88200, 60, 40);  // two seconds later
    h.Run(88200 + 64, 441);
    const int voice = 1;  // keep ringing moved it
    // The strikes of 100 and 40 weigh equally after two seconds: their mean 70 gives 2 x 70 / 128
    // - 1 = 0.09375.
    EXPECT_FLOAT_EQ(h.Velocity(voice)[88200], 2.0f * 70.0f / 128.0f - 1.0f);
}

TEST(PolyKeyboard, StretchAroundTheReferenceKey) {
    struct Case {
        int tuning_type;
        int key;
        float expected;
    };
    // Key 81 is an octave above the reference 69, so a stretch of 1.008 adds 0.008 to 1.75; key 57
    // is an octave below and loses 0.008. The reference itself does not move, and tuning type 1
    // ignores the stretch.
    const Case cases[] = {
        {0, 81, 1.75f + 0.008f}, {0, 57, -0.25f - 0.008f}, {0, 69, 0.75f}, {1, 81, 1.75f},
    };
    for (const Case& c : cases) {
        KeyboardHarness h(PolyKeyboard(), 2);
        h.core.Settings().tuning_type = c.tuning_type;
        h.core.Settings().stretch = 1.008f;
        h.core.Settings().tuning_note_ref = 69;
        h.Note(0, c.key, 100);
        h.Run(64);
        EXPECT_NEAR(h.Pitch(0)[10], c.expected, 1e-5f) << c.key;
    }
}

TEST(PolyKeyboard, RandomErrorIsAnUpwardOffsetBelowTheScale) {
    KeyboardHarness h(ZbPolyvkey(), 8);
    h.core.Settings().error = 0.02f;
    // Eight keys on eight voices: voice v plays key 60 + v, so its plain pitch is v / 12.
    for (int k = 0; k < 8; ++k) h.Note(k, 60 + k, 100);
    h.Run(64);
    bool any_offset = false;
    for (int v = 0; v < 8; ++v) {
        const float e = h.Pitch(v)[63] - static_cast<float>(v) / 12.0f;
        // The small negative margin allows for rounding in the subtraction.
        EXPECT_GE(e, -1e-6f);
        EXPECT_LT(e, 0.02f);
        any_offset |= e > 1e-4f;
    }
    // Guards against passing when no offset was applied at all.
    EXPECT_TRUE(any_offset);
}

TEST(PolyKeyboard, TuningOffsetMovesSoundingVoices) {
    KeyboardHarness h(PolyKeyboard(), 2);
    h.Note(0, 60, 100);
    h.Run(512);
    // +12 semitones and -1 octave cancel, leaving the fine values. master_tuning_ref is
    // subtracted: 0.01 + 0.02 - 0.005 = 0.025.
    h.core.Settings().semitone_detune = 12;
    h.core.Settings().octave_detune = -1;
    h.core.Settings().tuning_fine = 0.01f;
    h.core.Settings().master_tuning_fine = 0.02f;
    h.core.Settings().master_tuning_ref = 0.005f;
    h.Run(1024);
    EXPECT_NEAR(h.Pitch(0)[1023], 0.025f, 1e-6f);
    // Key pitches can be moved one at a time; keys outside the range and a value that is not a
    // number leave the tuning unchanged.
    h.core.RetuneKey(64, 0.01f);
    h.core.RetuneKey(200, 1.0f);  // ignored
    h.core.RetuneKey(-1, 1.0f);
    h.core.RetuneKey(62, std::nanf(""));
    EXPECT_FLOAT_EQ(h.core.KeyPitch(64), 4.0f / 12.0f + 0.01f);
    EXPECT_FLOAT_EQ(h.core.KeyPitch(62), 2.0f / 12.0f);
    h.Note(1100, 64, 100);
    h.Run(1536);
    // Voice 1 gets both the key's own retuning and the global offset from above.
    EXPECT_NEAR(h.Pitch(1)[1535], 4.0f / 12.0f + 0.01f + 0.025f, 1e-6f);
}

TEST(PolyKeyboard, PitchBendRampsOver800Samples) {
    struct Case {
        PolyKeyboardVariant variant;
        float range;
        float wheel_source;
        float direction;
        int pitch_bend;
        int pressure;
        float active;
        int expected_w;
    };
    // expected_w is on the wheel's 14-bit scale, where 8192 is rest. A pressure of 127 becomes
    // 16383 upward and 0 downward; in the bipolar direction 64 is rest and 0 the bottom.
    const Case cases[] = {
        {PolyKeyboard(), 1.0f / 6.0f, 1, 1, 16383, 0, 1, 16383},  // the wheel at its maximum
        {ZbPolyvkey(), 0.5f, 1, 1, 16383, 0, 1, 16383},
        {ZbPolyvkey(), 0.5f, 2, 2, 0, 127, 0, 0},        // zb keyboards always read the wheel
        {PolyKeyboard(), 1.0f, 2, 0, 8192, 127, 1, 16383},  // pressure, upward
        {PolyKeyboard(), 1.0f, 2, 1, 8192, 127, 1, 0},      // pressure, downward
        {PolyKeyboard(), 1.0f, 2, 2, 8192, 0, 1, 0},        // bipolar around 64
        {PolyKeyboard(), 1.0f, 1, 1, 16383, 0, 0, 8192},    // source inactive
        {PolyKeyboard(), 1.0f, 1e30f, 1e30f, 16383, 0, 1, 8192},  // no such controller
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << VariantName(c.variant) << " W " << c.expected_w);
        KeyboardHarness h(c.variant, 2, 44100.0f, c.range);
        auto& s = h.core.Settings();
        s.pitch_wheel_midi_source = c.wheel_source;
        s.pitch_wheel_midi_source_direction = c.direction;
        s.pitch_bend_active = c.active;
        // The harness refers to this array rather than to a copy, so writing slot 128 between the
        // runs changes the pressure the core sees.
        int32_t controls[130] = {};
        controls[128] = c.direction == 2 ? 64 : 0;  // the source at rest
        h.controls = controls;
        h.Note(0, 60, 100);
        h.Run(512);
        h.pitch_bend = c.pitch_bend;
        controls[128] = c.pressure;
        h.Run(2048);
        // With a range of 1 and W = 0 the target is -1, so frame 912 has to show -0.5 and frame
        // 1312 the full -1.
        const float full = static_cast<float>(c.expected_w - 8192) / 8192.0f * c.range;
        EXPECT_FLOAT_EQ(h.Pitch(0)[512], 0.0f);  // the ramp starts from its current value
        EXPECT_NEAR(h.Pitch(0)[512 + 400], full / 2.0f, 1e-5f);
        EXPECT_NEAR(h.Pitch(0)[512 + 800], full, 1e-6f);
        EXPECT_NEAR(h.Pitch(0)[2047], full, 1e-6f);
    }
}

TEST(PolyKeyboard, UnisonCopiesAreDelayedAndDetuned) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        KeyboardHarness h(PolyKeyboard(), 8);
        h.core.Settings().unisson_mode = mode;
        h.core.Settings().unisson_detune = 0.01f;
        // One run first, so that the new mode has been applied before PrimaryVoices is read.
        h.Run(512);
        // Four-fold unison splits 8 voices into groups of 2, two-fold into groups of 4; copy n of
        // voice 0 is voice n x g.
        const int g = mode == 1 ? 4 : 2;
        EXPECT_EQ(h.core.PrimaryVoices(), g);
        h.Note(600, 60, 100);
        h.Run(4096);
        // 0.005 x 44100 is 220.5, cut to 220; the copies rise at 836, 1056 and 1276.
        const int d = static_cast<int>(0.005f * 44100.0f);
        const int rise = static_cast<int>(h.GateRise(0, 512));
        ASSERT_EQ(rise, 616);
        EXPECT_EQ(h.GateRise(g, 512), rise + d);
        EXPECT_NEAR(h.Pitch(g)[rise + d + 10], 0.01f, 1e-6f);
        EXPECT_FLOAT_EQ(h.Velocity(g)[rise + d + 10], 100.0f / 128.0f);
        if (mode == 2) {
            EXPECT_EQ(h.GateRise(2 * g, 512), rise + 2 * d);
            EXPECT_NEAR(h.Pitch(2 * g)[rise + 2 * d + 10], -0.01f, 1e-6f);
            EXPECT_EQ(h.GateRise(3 * g, 512), rise + 3 * d);
            EXPECT_NEAR(h.Pitch(3 * g)[rise + 3 * d + 10], 0.02f, 1e-6f);
        }
        EXPECT_GT(h.wakes[g], 0);
    }
}

TEST(PolyKeyboard, UnisonRingsStartSilentAfterAReset) {
    // Run long enough for the rings to wrap, so that stale samples sit where
    // the copies read right after the reset.
    KeyboardHarness h(ZbPolyvkey(), 4);
    h.core.Settings().unisson_mode = 1;
    h.Note(0, 60, 100);
    h.Run(140288);
    // Voice 2 is the copy of voice 0; it must be sounding here, or the silence checked afterwards
    // would prove nothing.
    ASSERT_EQ(h.Gate(2)[140287], 1.0f);
    h.core.Reset();
    h.Run(140288 + 1024);
    for (int i = 140288; i < 140288 + 1024; ++i) ASSERT_EQ(h.Gate(2)[i], 0.0f) << i;
}

TEST(PolyKeyboard, MonoNotePriority) {
    KeyboardHarness h(PolyKeyboard(), 4);
    h.core.Settings().mono_poly = 0;
    h.core.Settings().voice_mode = 0;  // highest key
    h.Note(0, 60, 90);
    // 64 outranks the held 60; its release falls back to 60 with that key's first velocity 90 and
    // a fresh 16-frame gap.
    h.Note(1000, 64, 100);
    h.Note(2000, 64, 0);
    h.Run(3072);
    EXPECT_NEAR(h.Pitch(0)[1500], 4.0f / 12.0f, 1e-6f);
    EXPECT_NEAR(h.Pitch(0)[2000], 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(h.Velocity(0)[2000], 90.0f / 128.0f);
    EXPECT_EQ(h.GateRise(0, 2000), 2016);
    EXPECT_EQ(h.GateRise(1, 0), -1);
    const std::vector<NoteOutEvent> expected{{0, 0, 60, 90}, {0, 1000, 64, 100}, {0, 2000, 60, 90}};
    EXPECT_EQ(h.note_outs, expected);  // no note-off in between
}

TEST(PolyKeyboard, MonoRulesChooseTheSoundingKey) {
    struct Case {
        int voice_mode;
        float expected_pitch;
    };
    // Keys struck 64, 60, 67; all held.
    const Case cases[] = {{0, 7.0f / 12.0f}, {1, 0.0f}, {2, 0.0f}};  // recency: 60, struck last
    for (const Case& c : cases) {
        KeyboardHarness h(ZbPolyvkey(), 2);
        h.core.Settings().mono_poly = 0;
        h.core.Settings().voice_mode = c.voice_mode;
        h.Note(0, 64, 100);
        h.Note(10, 67, 100);
        h.Note(20, 60, 100);
        // If this repeat counted as a new strike, the recency rule would sound 64 (4/12) rather
        // than 60.
        h.Note(30, 64, 100);  // a repeat of a held key (absorbed)
        h.Run(512);
        EXPECT_NEAR(h.Pitch(0)[511], c.expected_pitch, 1e-6f) << c.voice_mode;
    }
}

TEST(PolyKeyboard, SustainPedalHoldsAndLiftReleasesAtTheBlockStart) {
    KeyboardHarness h(PolyKeyboard(), 4);
    h.Pedal(0, true);
    h.Note(0, 60, 100);
    h.Note(5, 64, 100);
    // The keys go up in the opposite order to how they were struck; the note-offs sent at the lift
    // still follow the strike order.
    h.Note(100, 64, 0);
    h.Note(120, 60, 0);
    h.Pedal(1024, false);
    h.Run(2048);
    EXPECT_EQ(h.Gate(0)[1023], 1.0f);
    EXPECT_EQ(h.Gate(1)[1023], 1.0f);
    EXPECT_EQ(h.Gate(0)[1024], 0.0f);
    EXPECT_EQ(h.Gate(1)[1024], 0.0f);
    // Note-offs at the block start, the most recent key last.
    ASSERT_GE(h.note_outs.size(), 4u);
    EXPECT_EQ(h.note_outs[2], (NoteOutEvent{0, 1024, 60, 0}));
    EXPECT_EQ(h.note_outs[3], (NoteOutEvent{1, 1024, 64, 0}));
}

TEST(PolyKeyboard, AllNotesOffControllerReleasesEveryVoice) {
    KeyboardHarness h(ZbPolyvkey(), 4);
    h.Note(0, 60, 100);
    h.Note(0, 64, 100);
    h.Run(512);
    // Takes effect at frame 512, the start of the next block, ahead of the note at 600.
    h.all_notes_off_next = true;
    h.Note(600, 62, 100);
    h.Run(1024);
    EXPECT_EQ(h.Gate(0)[512], 0.0f);
    EXPECT_EQ(h.Gate(1)[512], 0.0f);
    EXPECT_EQ(h.GateRise(2, 512), 616);  // a later note of the same block still plays
}

TEST(PolyKeyboard, ANoteStruckInTheBlockThatClearsAllNotesStillEnds) {
    // The clearing (controller 123, a polyphony change) forgets the keys that
    // were down, but a key struck in that very block is sounding afterwards:
    // its note-off, or the pedal lift after it, must still end it.
    struct Case {
        const char* what;
        bool controller;
        bool pedal;
    };
    const Case cases[] = {{"controller 123", true, false},
                          {"polyphony change", false, false},
                          {"polyphony change under the pedal", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyboardHarness h(VelmoraPolyvkey(), 8);
        h.Run(512);
        if (c.controller) h.all_notes_off_next = true;
        else h.core.SetPolyphony(4);
        if (c.pedal) h.Pedal(512, true);
        h.Note(522, 60, 100);
        h.Note(1512, 60, 0);
        if (c.pedal) h.Pedal(2000, false);
        h.Run(3072);
        ASSERT_GE(h.GateRise(0, 512), 0) << "the note does not play";
        // The note-off at 1512 is held by the pedal, and the lift at 2000 shows at 2048, where the
        // next block starts.
        const int end = c.pedal ? 2048 : 1512;  // a pedal lift acts at its block's start
        EXPECT_EQ(h.Gate(0)[end - 1], 1.0f);
        EXPECT_EQ(h.Gate(0)[end], 0.0f) << "the note hangs";
        EXPECT_EQ(h.Gate(0)[3071], 0.0f);
    }
}

TEST(PolyKeyboard, PolyphonyRules) {
    struct Case {
        PolyKeyboardVariant variant;
        int capacity;
        int unison;
        int polyphony;
        int voices_in_use;
        int unison_after;
    };
    // The polyphony setting is two less than the voice count: 1 gives 3 voices and 126 gives 128.
    // Unison and the capacity can change the result: 62 would give 64 but stops at 8, and 0 under
    // four-voice unison gives 4, not 2.
    const Case cases[] = {
        {PolyKeyboard(), 8, 2, 0, 4, 2},     // four-voice unison keeps 4 voices
        {PolyKeyboard(), 3, 2, 0, 2, 1},     // too small for four: two-voice unison
        {PolyKeyboard(), 8, 0, 62, 8, 0},    // never more voices than records
        {VelmoraPolyvkey(), 128, 0, 126, 128, 0},
        {ZbPolyvkey(), 8, 0, 1, 3, 0},
        {ZbPolyvkey(), 1, 1, 0, 1, 0},       // one voice cannot play unison
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " polyphony " << c.polyphony);
        KeyboardHarness h(c.variant, c.capacity);
        h.core.Settings().unisson_mode = c.unison;
        h.Run(64);
        h.core.SetPolyphony(c.polyphony);
        h.Run(128);
        EXPECT_EQ(h.core.VoicesInUse(), c.voices_in_use);
        EXPECT_EQ(h.core.Settings().unisson_mode, c.unison_after);
        EXPECT_EQ(h.core.TakeUnisonModeChanged(), c.unison_after != c.unison);
        // Every voice in use can sound.
        for (int k = 0; k < h.core.PrimaryVoices(); ++k) h.Note(200 + k, k, 100);
        h.Run(1024);
        // Notes with different keys were sent, one per primary voice, so a voice without a rise
        // was never given a note.
        for (int v = 0; v < h.core.PrimaryVoices(); ++v) EXPECT_GE(h.GateRise(v, 200), 0) << v;
    }
}

TEST(PolyKeyboard, CapacityIsClampedToTheVoiceRecords) {
    // Requests of 200 are cut to the variant's limit, 64 or 128, and 0 is raised to 1.
    EXPECT_EQ(PolyKeyboardCore(PolyKeyboard(), 44100.0f, 200, 1.0f).Capacity(), 64);
    EXPECT_EQ(PolyKeyboardCore(VelmoraPolyvkey(), 44100.0f, 200, 1.0f).Capacity(), 128);
    EXPECT_EQ(PolyKeyboardCore(ZbPolyvkey(), 44100.0f, 0, 1.0f).Capacity(), 1);
}

TEST(PolyKeyboard, VoiceModeSwitchesTheStealingRule) {
    struct Case {
        int voice_mode;
        int stolen_voice;
    };
    // Keys 64, 60, 67, 62 on voices 0..3, then 72.
    const Case cases[] = {{0, 1}, {1, 2}, {2, 0}};
    // Mode 0 gives up the lowest key (60, voice 1), mode 1 the highest (67, voice 2) and mode 2
    // the one struck first (64, voice 0).
    for (const Case& c : cases) {
        KeyboardHarness h(ZbPolyvkey(), 4);
        h.core.Settings().voice_mode = c.voice_mode;
        h.Note(0, 64, 100);
        h.Note(1, 60, 100);
        h.Note(2, 67, 100);
        h.Note(3, 62, 100);
        h.Note(1000, 72, 100);
        h.Run(2048);
        EXPECT_NEAR(h.Pitch(c.stolen_voice)[1500], 1.0f, 1e-6f) << c.voice_mode;
    }
}

TEST(PolyKeyboard, ArpeggiatorDrivesTheVoices) {
    KeyboardHarness h(ZbPolyvkey(), 4);
    auto& s = h.core.Settings();
    s.arp_active = 1;
    s.arp.sync = 0;
    // 5 steps a second last 44100 / 5 = 8820 frames each.
    s.arp.rate = 5.0f;
    h.Run(512);  // switching it on releases everything first
    h.Note(1000, 64, 100);
    h.Note(1000, 60, 100);
    h.Run(1000 + 8820 + 400);
    // One note at a time: 60 at the first tick, 64 one step later.
    const int64_t t0 = 1000 + 200, t1 = t0 + 8820;
    int sounding_60 = 0, sounding_64 = 0, sounding_at_t0 = 0;
    // The voice chosen for a step is not fixed by this test, so the four are scanned and counted.
    for (int v = 0; v < 4; ++v) {
        if (h.Gate(v)[t0] > 0.5f) ++sounding_at_t0;
        if (h.Gate(v)[t0] > 0.5f && std::fabs(h.Pitch(v)[t0]) < 1e-6f) ++sounding_60;
        if (h.Gate(v)[t1] > 0.5f && std::fabs(h.Pitch(v)[t1] - 1.0f / 3.0f) < 1e-6f) ++sounding_64;
    }
    EXPECT_EQ(sounding_at_t0, 1);
    EXPECT_EQ(sounding_60, 1);
    EXPECT_EQ(sounding_64, 1);
    EXPECT_EQ(h.core.ArpDisplayStep(), 1);
    s.arp_active = 0;
    h.Run(h.now + 512);
    // The step is 1 while the second note sounds and 16 once the arpeggiator is off.
    EXPECT_EQ(h.core.ArpDisplayStep(), 16);
    for (int v = 0; v < 4; ++v) EXPECT_EQ(h.Gate(v).back(), 0.0f) << "switching the arpeggiator releases all";
}

TEST(PolyKeyboard, WithoutMidiInputTheVoicesAreSilent) {
    KeyboardHarness h(PolyKeyboard(), 2);
    h.Note(0, 60, 100);
    h.Run(512);
    h.has_midi = false;
    h.Run(1024);
    EXPECT_EQ(h.Gate(0)[600], 0.0f);
    EXPECT_EQ(h.Pitch(0)[600], 0.0f);
}

// A voice's buffers zeroed under it (the MIDI input gone for a while, or a
// reset, before which the synth clears every buffer) are written again from
// the next chunk, though the voice itself did not change: a held note keeps
// its gate and pitch, a released one (still ringing) its pitch.
TEST(PolyKeyboard, AVoiceIsWrittenAgainAfterItsBuffersWereZeroed) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset after the note ended" : "MIDI input gone and back under a held note");
        KeyboardHarness h(VelmoraPolyvkey(), 2);
        h.Note(0, 69, 100);
        // In the reset case the key is up, so the expected gate is 0, but the pitch 0.75 has to
        // remain.
        if (reset) h.Note(1024, 69, 0);
        h.Run(2048);
        const float gate = h.Gate(0)[2047];
        const float pitch = h.Pitch(0)[2047];
        // These establish the starting point: a gate in the expected state and a pitch that zeroed
        // buffers could not show.
        ASSERT_EQ(gate, reset ? 0.0f : 1.0f);
        ASSERT_NE(pitch, 0.0f);
        if (reset) {
            for (auto& b : h.buffers) std::fill(b.begin(), b.end(), 0.0f);
            h.core.Reset();
        } else {
            h.has_midi = false;
            h.Run(2560);
            h.has_midi = true;
        }
        h.Run(4096);
        EXPECT_EQ(h.Gate(0)[4095], gate);
        EXPECT_EQ(h.Pitch(0)[4095], pitch);
    }
}

TEST(PolyKeyboard, ChunkSizeDoesNotChangeTheOutput) {
    for (const auto& variant : {PolyKeyboard(), ZbPolyvkey(), HonestPolyvkey(), VelmoraPolyvkey()}) {
        SCOPED_TRACE(VariantName(variant));
        // Without unison or arpeggiator the chunks between events have
        // nothing to do and leave the buffers as they are.
        const std::pair<bool, int> modes[] = {{false, 1}, {true, 0}, {false, 0}};
        for (const auto& [arp, unison] : modes) {
            // Plays one fixed score with the given chunk lengths and returns what was recorded, so
            // that two calls differ in nothing but the chunking.
            auto play = [&](const std::vector<int>& chunks) {
                KeyboardHarness h(variant, 8);
                auto& s = h.core.Settings();
                s.unisson_mode = unison;
                s.error = 0.01f;
                s.arp_active = arp ? 1 : 0;
                s.arp.sync = 0;
                s.arp.rate = 20.0f;
                h.Pedal(3000, true);
                h.Pedal(6000, false);
                const int keys[] = {60, 64, 67, 71, 60, 62, 74, 64};
                for (int i = 0; i < 8; ++i) {
                    // Notes start 700 frames apart and last 900, so neighbours overlap by 200;
                    // keys 60 and 64 come twice.
                    h.Note(37 + 700 * i, keys[i], 40 + 10 * i);
                    h.Note(37 + 700 * i + 900, keys[i], 0);
                }
                h.Run(6144, 1024, chunks);  // constant voices are left alone until the bend moves
                h.pitch_bend = 12000;
                h.Run(9216, 1024, chunks);
                return h.recorded;
            };
            const auto reference = play({512});
            // Exact equality, with no tolerance: the chunk length must not change a single sample.
            EXPECT_TRUE(play({64}) == reference) << "arp " << arp << " unison " << unison;
            EXPECT_TRUE(play({64, 448, 1, 511}) == reference) << "arp " << arp << " unison " << unison;
            // (The arpeggiator's steps are not yet the same for these.)
            if (!arp) {
                EXPECT_TRUE(play({1, 32, 512}) == reference) << "unison " << unison;
            }
        }
    }
}

TEST(PolyKeyboardTuning, ReferenceDisplayDigits) {
    struct Case {
        float fine;
        int ref_key;
        int digits[5];
    };
    // The digits are the reference frequency in thousands, hundreds, tens, units and tenths of a
    // hertz: key 60 reads 0261.6 and key 117, four octaves above 440, reads 7040.0. A fine value
    // of 0.006544 octave raises 440 to 442. The first digit may exceed 9, up to 15.
    const Case cases[] = {
        {0.0f, 69, {0, 4, 4, 0, 0}},
        {0.0f, 60, {0, 2, 6, 1, 6}},
        {0.006544f, 69, {0, 4, 4, 2, 0}},
        {0.0f, 117, {7, 0, 4, 0, 0}},
        {0.0f, 60 + 12 * 100, {15, 9, 9, 9, 0}},  // a retuned key far out: the display's limit
    };
    for (const Case& c : cases) {
        int d[5];
        PolyKeyboardCore::ReferenceDigits(c.fine, static_cast<float>(c.ref_key - 60) / 12.0f, d);
        EXPECT_EQ(std::vector<int>(d, d + 5), std::vector<int>(c.digits, c.digits + 5)) << c.ref_key;
    }
}

TEST(PolyKeyboardTuning, Version1ReferenceConversion) {
    struct Case {
        int hz;
        int hundredths;
        int semitone;
        int octave;
        float fine;
        int semitone_after;
        int octave_after;
    };
    // The frequency is turned into octaves against 440: 442 gives log2(442 / 440) = 0.00654. Whole
    // semitones are moved out of it, so 466.16 adds one semitone. Past 12 they carry: 12 + 1
    // becomes 1 semitone and 1 octave, and -12 - 1 becomes -1 and -1.
    const Case cases[] = {
        {442, 0, 0, 0, 0.00654f, 0, 0},
        {430, 0, -5, 0, -0.0332f, -5, 0},
        {440, 0, 3, 1, 0.0f, 3, 1},
        {466, 16, 0, 0, 0.0f, 1, 0},   // a semitone up
        {466, 16, 12, 0, 0.0f, 1, 1},  // 13 semitones wrap into an octave
        {415, 30, -12, 0, 0.0f, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        const auto t = PolyKeyboardCore::ConvertVersion1Tuning(c.hz, c.hundredths, c.semitone, c.octave);
        EXPECT_NEAR(t.tuning_fine, c.fine, 1e-4f);
        EXPECT_EQ(t.semitone_detune, c.semitone_after);
        EXPECT_EQ(t.octave_detune, c.octave_after);
    }
}

}  // namespace keyboard_test
