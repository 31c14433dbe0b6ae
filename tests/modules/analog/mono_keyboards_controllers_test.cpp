// The monophonic MIDI keyboards (keyboard, vkeyboard) and the MIDI
// controller sources (damper, mod_wheel, breath_ctrl, pitch_wheel, after_touch).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "modular/param_message.h"
#include "modular/state_text.h"
#include "modular/wires.h"
#include "modules/analog/analog_factories.h"
#include "tests/modules/analog/midi_rig.h"
#include "tests/support/record_state.h"

namespace analog_test {

namespace {

// Message kind for knob moves in these tests. The values are knob positions from 0 to 127, which
// the record turns into its own units.
constexpr int kFloat = PARAM_OLD_SCHOOL_FLOAT;

// ---- monophonic keyboards -------------------------------------------------------------------

TEST(MonoKeyboard, TheHighestHeldKeyPlaysWithAGapForEachNewKey) {
    MidiRig r(create_vkeyboard("44100 1024 1 0 vk"));
    // Position 127 stands for an error of 0.02, as the state text test shows, hence the pitch
    // tolerance of 0.021 below.
    r.rig.Deliver(3, 127, kFloat);  // random error: each new note draws one
    r.Note(0, 60, 100);
    r.Note(100, 64, 50);
    r.Off(300, 64);     // back to C: a new gap and a new error
    r.Note(400, 55, 20);  // lower than the sounding key: nothing changes
    r.Off(500, 60);
    r.Off(500, 55);
    r.Note(600, 60, 100);  // the last key again: gate at once, the earlier pitch
    r.Play(1024);
    const auto& gate = r.Out(1);
    const auto& pitch = r.Out(2);
    EXPECT_EQ(gate[115], 0.0f);
    // A new key moves the pitch at once but holds the gate down for 16 samples: the note at 100
    // opens it at 116, and the return to key 60 at 300 opens it at 316.
    EXPECT_EQ(gate[116], 1.0f);
    // Pitch counts octaves from key 60, so key 64 lies at 4/12.
    EXPECT_NEAR(pitch[100], 4.0f / 12.0f, 0.021f);
    EXPECT_FLOAT_EQ(r.Out(3)[100], 50.0f / 128.0f);
    EXPECT_EQ(gate[315], 0.0f);
    EXPECT_EQ(gate[316], 1.0f);
    EXPECT_NEAR(pitch[300], 0.0f, 0.021f);
    // Both samples belong to key 60, but the return at 300 drew a fresh error.
    EXPECT_NE(pitch[300], pitch[50]);
    EXPECT_EQ(pitch[450], pitch[350]);
    EXPECT_EQ(gate[450], 1.0f);
    EXPECT_EQ(gate[550], 0.0f);
    EXPECT_EQ(gate[600], 1.0f);
    // Pressing the key that sounded last, after silence, neither draws an error nor opens a gap,
    // so the pitch matches the one before the release.
    EXPECT_EQ(pitch[600], pitch[350]);
}

TEST(MonoKeyboard, AFifthKeyAndKeyZeroAreNotPlayed) {
    MidiRig r(create_keyboard("44100 1024 1 0 k"));
    // Four held keys fill the keyboard; key 65 is higher and would take over if it were accepted.
    for (int k = 61; k <= 64; ++k) r.Note(0, k, 100);
    r.Note(50, 65, 100);
    r.Off(60, 65);
    for (int k = 61; k <= 63; ++k) r.Off(100, k);
    r.Off(200, 64);
    r.Note(300, 0, 100);
    r.Play(512);
    EXPECT_NEAR(r.Out(2)[80], 4.0f / 12.0f, 1e-6f);
    EXPECT_EQ(r.Out(1)[150], 1.0f);  // 64 still held: the fifth key's note-off was ignored too
    EXPECT_EQ(r.Out(1)[250], 0.0f);
    // By sample 400 the 16-sample gap after key 0 at 300 would be long over, so a low gate means
    // the key was refused.
    EXPECT_EQ(r.Out(1)[400], 0.0f);
}

TEST(MonoKeyboard, PitchFollowsStretchAndAFreeWheelGlidesOver500Samples) {
    struct Case {
        float stretch_x;
        int key;
        int bend;
        float pitch;  // after the glide
    };
    // Key 72 is 12 semitones above 60, so pitch 1, and stretch position 0 scales that by 0.98. The
    // bend range is the 0.5 in the construction text: bend 0 gives (0 - 8192) / 8192 * 0.5 = -0.5,
    // and 8192 is the centre.
    const Case cases[] = {
        {64, 72, 8192, 1.0f},
        {64, 48, 8192, -1.0f},
        {0, 72, 8192, 0.98f},
        {64, 60, 0, -0.5f},
        {64, 60, 16383, 0.5f * 8191.0f / 8192.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        MidiRig r(create_keyboard("44100 1024 0.5 0 k"));
        r.rig.Deliver(2, c.stretch_x, kFloat);
        r.Note(0, c.key, 100);
        r.Bend(0, c.bend);
        r.Play(600);
        // What the glide still has to cover after sample 0. A straight line has done half of it at
        // sample 250; for a centred wheel it is about zero and the pitch simply stays.
        const float bent = c.pitch - r.Out(2)[0];
        EXPECT_NEAR(r.Out(2)[250], r.Out(2)[0] + 0.5f * bent, 1e-5f);
        EXPECT_NEAR(r.Out(2)[500], c.pitch, 1e-6f);
        EXPECT_EQ(r.Out(1)[500], 1.0f);  // the gate carries no bend
    }
}

TEST(MonoKeyboard, AllNotesOffOutlastsANoteOfTheSameBlockAndResetActsAtTheNextBlock) {
    MidiRig r(create_keyboard("44100 1024 1 0 k"));
    r.Note(10, 60, 100);
    r.Control(300, 123, 0);
    r.Note(600, 62, 100);
    r.Play(1024);
    const auto& gate = r.Out(1);
    // The note at 10 would open the gate at 26, but controller 123 at 300 silences it for the
    // block as a whole, including the samples before 300. The note at 600 comes in a later block
    // and plays.
    EXPECT_EQ(*std::max_element(gate.begin(), gate.begin() + 512), 0.0f);
    EXPECT_EQ(gate[700], 1.0f);
    // Key 62 is still held here, so only the reset can explain the closed gate in the next block.
    r.dut()->reset(r.dut());
    r.Play(4);
    EXPECT_EQ(r.Out(1).back(), 0.0f);
}

TEST(MonoKeyboard, TickRunsOneSampleAtElementZero) {
    MidiRig r(create_keyboard("44100 1024 1 0 k"));
    midi_input_clear(r.midi);
    // Filled by hand, without Play, because Play runs chunks. The event lies at frame 3, so the
    // fourth tick is the first to see it, and the gate follows 16 samples later, at 19.
    midi_input_add_event(r.midi, MidiEvent{3, 0x90, 72, 100, 0, 0.0f}, nullptr);
    t_module* m = r.dut();
    m->attach(m, ATTACH_MIDI_INPUT, reinterpret_cast<intptr_t>(r.midi), intptr_t{0});
    float gate[24], pitch[24];
    for (int j = 0; j < 24; ++j) {
        m->tick(m);
        gate[j] = module_output_buffer(m, 1)[0];
        pitch[j] = module_output_buffer(m, 2)[0];
    }
    EXPECT_EQ(pitch[2], 0.0f);
    EXPECT_NEAR(pitch[3], 1.0f, 1e-6f);
    EXPECT_EQ(gate[18], 0.0f);
    EXPECT_EQ(gate[19], 1.0f);
}

TEST(MonoKeyboard, ParametersAndStateText) {
    MidiRig r(create_vkeyboard("44100 1024 1 0 vk"));
    r.rig.Deliver(2, 127, kFloat);
    r.rig.Deliver(4, 32, kFloat);
    EXPECT_EQ(r.rig.Get(2), 127);
    EXPECT_EQ(r.rig.Get(4), 32);
    bool found = true;
    r.rig.Get(1, &found);
    EXPECT_FALSE(found);
    // Position 127 of stretch reads 1.01969. With 0 at 0.98 and 64 at 1, that fits a step of
    // 0.0003125 per position.
    EXPECT_EQ(xj3test::SaveBody(r.dut()),
              "   stretch           1.01969\n"
              "   error             0\n"
              "   velocity_curve    0.5\n");
    r.dut()->saved = 1;
    // Loading goes the other way, from units to positions: stretch 1 becomes 64 and error 0.02
    // becomes 127. The text leaves out velocity_curve, yet a post for parameter 4 is expected.
    xj3test::LoadBody(r.dut(), "stretch 1 error 0.02");
    EXPECT_EQ(r.rig.Get(2), 64);
    EXPECT_EQ(r.rig.Get(3), 127);
    EXPECT_TRUE(r.rig.writer.Posted(4));
    MidiRig plain(create_keyboard("44100 1024 1 0 k"));
    // The plain keyboard has gate and pitch but no velocity output, and no parameter 4.
    EXPECT_EQ(plain.dut()->n_outputs, 2);
    plain.rig.Get(4, &found);
    EXPECT_FALSE(found);
}

// ---- controller sources ---------------------------------------------------------------------

TEST(ControllerSources, TheModulationWheelGlidesOver1000SamplesAndRestartsWhenMoved) {
    MidiRig r(create_mod_wheel("44100 1024 0 w"));
    r.Control(0, 1, 127);
    r.Play(1024);
    const auto& out = r.Out(1);
    // The ramp is j / 1000 from sample 0, so full value is reached at sample 1000 exactly.
    EXPECT_EQ(out[0], 0.0f);  // the sample that sees the change keeps the old value
    EXPECT_NEAR(out[500], 0.5f, 1e-5f);
    EXPECT_NEAR(out[999], 0.999f, 1e-5f);
    EXPECT_EQ(out[1000], 1.0f);
    MidiRig moved(create_mod_wheel("44100 1024 0 w"));
    moved.Control(0, 1, 127);
    moved.Control(512, 1, 0);
    moved.Play(2048);
    // The move is seen at sample 512, which keeps the 0.511 reached at 511. A new ramp of the full
    // 1000 samples starts from there, so it is halved at 1012 and zero at 1512.
    EXPECT_NEAR(moved.Out(1)[512], 0.511f, 1e-5f);
    EXPECT_NEAR(moved.Out(1)[1012], 0.2555f, 1e-5f);
    EXPECT_EQ(moved.Out(1)[1512], 0.0f);
}

TEST(ControllerSources, ValuesAndRampsOfEachSource) {
    struct Case {
        t_module* (*create)(const char*);
        const char* words;
        void (*move)(MidiRig&);
        int ramp;      // samples until the value is reached
        float value;
    };
    // The pitch wheel's ramp follows the sample rate, 44100 / 50 = 882 and 96000 / 50 = 1920, and
    // arrives one sample early. Breath and after-touch take 1000 samples at 96000 too. Bend 8193
    // is one step above centre, 1/8192, while 16383 must reach the full 1.0.
    const Case cases[] = {
        {create_pitch_wheel, "44100 1024 0 p", [](MidiRig& r) { r.Bend(0, 16383); }, 882 - 1, 1.0f},
        {create_pitch_wheel, "44100 1024 0 p", [](MidiRig& r) { r.Bend(0, 0); }, 882 - 1, -1.0f},
        {create_pitch_wheel, "44100 1024 0 p", [](MidiRig& r) { r.Bend(0, 8193); }, 882 - 1, 0.000122070f},
        {create_pitch_wheel, "96000 1024 0 p", [](MidiRig& r) { r.Bend(0, 16383); }, 1920 - 1, 1.0f},
        {create_breath_ctrl, "96000 1024 0 b", [](MidiRig& r) { r.Control(0, 2, 127); }, 1000, 1.0f},
        {create_after_touch, "96000 1024 0 a", [](MidiRig& r) { r.Pressure(0, 64); }, 1000, 64.0f / 127.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        MidiRig r(c.create(c.words));
        c.move(r);
        r.Play(2048);
        const auto& out = r.Out(1);
        EXPECT_NEAR(out[c.ramp], c.value, 1e-6f);
        // A change into the ramp's last sample and none after it pins the exact length. The
        // tolerance above could not do so for bend 8193, whose steps are smaller than it.
        EXPECT_NE(out[c.ramp - 1], out[c.ramp]);
        EXPECT_EQ(out[2047], out[c.ramp]);
    }
}

TEST(ControllerSources, TheDamperFollowsTheSustainPedalAtItsThreshold) {
    struct Case {
        int value;
        float level;
    };
    for (const Case& c : {Case{0, 0.0f}, Case{63, 0.0f}, Case{64, 1.0f}, Case{127, 1.0f}}) {
        MidiRig r(create_damper("44100 1024 0 d"));
        r.Control(0, 64, c.value);
        r.Play(16);
        // Sample 0 already has the final level: the damper switches at 64 without a ramp.
        EXPECT_EQ(r.Out(1)[0], c.level) << c.value;
        EXPECT_STREQ(r.dut()->type_key, "damper");
    }
}

TEST(ControllerSources, ContinuousSourcesWriteTheirStateBlockAsModWheelWithAnEmptyBody) {
    MidiRig r(create_after_touch("44100 1024 0 at"));
    module_set_saved(r.dut(), 1);
    std::ostringstream out;
    module_write_state(r.dut(), out, "");
    const std::string text = out.str();
    // The after-touch source writes the word mod_wheel, followed by its own name.
    EXPECT_EQ(text.rfind("mod_wheel at", 0), 0u) << text;
    const size_t open = text.find('{');
    ASSERT_NE(open, std::string::npos) << text;
    EXPECT_EQ(text.find_first_not_of(" \n", open + 1), text.find('}')) << text;
}

}  // namespace

}  // namespace analog_test
