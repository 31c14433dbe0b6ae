/*
 * Plays notes on a resonator module, in a plain and a Kez voice, and checks pitch, decay, control
 * timing, saved state and posted messages. Inputs are filled and parameters delivered first, and
 * the module then picks up many of them at its next internal update, which is why the tests render
 * some samples before reading the kernel. Objects sound either through a bank of modes or through
 * a tube made of delay lines, and the type buttons or a loaded state text choose between them.
 * Gate edges start notes, and several values are taken only at that moment.
 */
#include "modules/modal/ob_resonator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modules/modal/dsp/ob_resonator_core.h"
#include "modules/modal/modal_factories.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"
#include "tests/support/sound_measures.h"

namespace modal_test {

namespace {

using namespace qvn::modal;
using xj3test::Rig;
constexpr double kRate = 44100.0;

// The type buttons have consecutive ids in the order of the types, so a type serves as the offset
// from the first button.
int Button(int type) { return static_cast<int>(kObTypeButton) + type; }

struct ObRig : Rig {
    // The flag selects the factory, so the same helpers serve both voices. The damper input has to
    // be raised here, because a value of 0.1 or below damps the object.
    explicit ObRig(const char* text = "44100 1024 0 ob", bool kez = false)
        : Rig(kez ? create_ob_reso_kez(text) : create_ob_resonator(text)) {
        Fill(1, 1.0f);  // the damper lifted: the object rings freely
    }
    ObResonatorCore& K() const { return ObResonatorKernel(dut); }
    void Old(int id, int v) const { Deliver(id, static_cast<float>(v), PARAM_OLD_SCHOOL_INT); }
    // `frames` samples of the current inputs, one-sample events cleared after the first chunk.
    std::vector<float> Render(int frames, int output = 1) {
        // The inputs keep their contents between runs. Without clearing the first force sample
        // after each run, the strike written by Note would be repeated at the start of the next
        // chunk.
        std::vector<float> out;
        for (int done = 0; done < frames;) {
            const int n = std::min(frames - done, xj3test::kChunk);
            Run(n);
            out.insert(out.end(), Out(output), Out(output) + n);
            In(2)[0] = 0.0f;
            done += n;
        }
        return out;
    }
    // A note: the gate rises and one sample of force at the first frame.
    void Note(float force = 1.0f) const {
        // The gate is low for one processed sample first, so that the module sees a rising edge
        // even if the last note left it high. The force only sits in the buffer on return; the
        // note sounds once the caller runs the rig. That one sample also counts towards the
        // module's update timing.
        Fill(6, 0.0f);
        Run(1);
        Fill(6, 1.0f);
        Fill(2, 0.0f);
        In(2)[0] = force;
    }
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The expected pitch is 261.626 * 2^p, for example 130.8 Hz at p = -1 and 523.3 Hz at p = 1. The
// peak is searched within 20 percent of it, so neighbouring partials cannot be picked up.
TEST(ObResonatorModal, ImpulsePeaksAtTheNoteFrequency) {
    for (float p : {-1.0f, 0.0f, 0.5f, 1.0f}) {
        ObRig rig;
        rig.Old(kObFrequencyMod, 64);  // 1: the pitch input in octaves
        rig.Fill(3, p);
        rig.Note();
        const std::vector<float> out = rig.Render(16384);
        const double expected = 261.626 * std::exp2(p);
        EXPECT_NEAR(xj3test::PeakFrequency(out, 0, out.size(), kRate, 0.8 * expected, 1.2 * expected), expected,
                    0.003 * expected)
            << p;
        // The centre strike and the centre listening point miss the second partial.
        EXPECT_GT(xj3test::ToneMagnitude(out, 0, out.size(), expected, kRate),
                  30.0 * xj3test::ToneMagnitude(out, 0, out.size(), 2.0 * expected, kRate));
    }
}

// Five sixths of Nyquist is 18375 Hz. At 5.583333 octaves the first partial lies near 12544 Hz and
// the second near 25088 Hz, so one mode remains. At pitch 0 the 70th partial is at about 18314 Hz
// and just fits, so all 70 return.
TEST(ObResonatorModal, ModesAboveFiveSixthsOfNyquistAreDropped) {
    ObRig rig;
    rig.Old(kObQuality, 3);
    rig.Old(kObFrequencyMod, 64);
    rig.Fill(3, 6.0f);  // clamped to 5.583333 octaves
    rig.Note();
    rig.Render(400);
    // The table keeps its full size; only the number of modes in use shrinks, which lets them come
    // back when the pitch falls.
    EXPECT_EQ(rig.K().Modes().mode_count, 70);
    EXPECT_EQ(rig.K().ActiveModes(), 1);
    EXPECT_FALSE(rig.K().ResidualOn());
    for (float v : rig.Render(512)) ASSERT_TRUE(std::isfinite(v));

    rig.Fill(3, 0.0f);
    rig.Render(400);
    EXPECT_EQ(rig.K().ActiveModes(), 70);
    EXPECT_TRUE(rig.K().ResidualOn());
}

// The message alone does not rebuild the modes. The old count still holds after 160 samples in
// total and the new one is in place after 260, so the tick lies between them.
TEST(ObResonatorModal, QualityWaitsForTheNextTick) {
    ObRig rig;
    rig.Render(10);
    rig.Old(kObQuality, 3);
    EXPECT_EQ(rig.K().Modes().mode_count, 30);
    rig.Render(150);
    EXPECT_EQ(rig.K().Modes().mode_count, 30);
    rig.Render(100);
    EXPECT_EQ(rig.K().Modes().mode_count, 70);
}

// The move takes 200 * 20 = 4000 samples. After exactly 4000 it is still short of the target, and
// the next sample brings the final step.
TEST(ObResonatorModal, ListeningMovesCompleteAfterTwoHundredTicksOfTwenty) {
    ObRig rig;
    rig.Old(kObListLX, 0);  // 0.01
    const float target = 0.01f;
    rig.Render(4000);
    EXPECT_GT(rig.K().ListeningRampX(0), target + 1e-4f);
    // The other side must not move when only one listening point is changed.
    EXPECT_FLOAT_EQ(rig.K().ListeningRampX(1), 0.5f);
    rig.Render(1);
    EXPECT_FLOAT_EQ(rig.K().ListeningRampX(0), target);
    // Once the ramp is done, the gain has to equal a direct lookup at the target, so no error from
    // the many small steps is left behind.
    EXPECT_FLOAT_EQ(rig.K().ListeningGain(0, 0), rig.K().Modes().Lookup(0, target, 0.0f));
}

// With the third creation value at 1, the left id writes the right listening point. Reading
// through the same id gives back 127, so the swap applies both ways, while the saved text names
// the side that really holds 0.99.
TEST(ObResonatorModal, InvertedListeningSwapsTheMessageIdsButNotTheState) {
    ObRig rig("44100 1024 1 inv");
    rig.Old(kObListLX, 127);
    EXPECT_FLOAT_EQ(rig.K().values.list_x[1], 0.99f);
    EXPECT_FLOAT_EQ(rig.K().values.list_x[0], 0.5f);
    EXPECT_EQ(rig.Get(kObListLX), 127.0f);
    EXPECT_EQ(rig.Get(kObListRX), 64.0f);
    const std::string body = xj3test::SaveBody(rig.dut);
    EXPECT_NE(body.find("list_r_x                    0.99"), std::string::npos) << body;
}

// Random excitation serves as a detector here: an update of the point draws a new value, so an
// unchanged value means that no update took place. Setting the position forces one update, and
// after that only a new gate edge may cause another.
TEST(ObResonatorModal, GateHeldHighStartsOneNote) {
    ObRig rig;
    rig.Old(kObExciError, 127);  // every excitation update draws a new point
    rig.Note();
    rig.Render(100);
    const float first = rig.K().ExcitationX();
    rig.Old(kObExciX, 100);  // marks the excitation: the next tick takes it without a draw-free path
    rig.Render(1000);
    const float held = rig.K().ExcitationX();
    rig.Render(1000);
    EXPECT_EQ(rig.K().ExcitationX(), held);  // no note start while the gate stays high
    rig.Note();
    rig.Render(10);
    EXPECT_NE(rig.K().ExcitationX(), held);
    EXPECT_NE(first, held);
}

TEST(ObResonatorModal, MonoSendsTheLeftPointToBothOutputs) {
    for (int stereo : {0, 1}) {
        ObRig rig;
        rig.Old(kObMonoStereo, stereo);
        // The right point is moved away from the left one; if both stayed at the same place, the
        // stereo case would give equal outputs too.
        rig.Old(kObListRX, 20);
        rig.Note();
        rig.Run();
        double difference = 0.0;
        for (int i = 0; i < xj3test::kChunk; ++i) difference += std::fabs(rig.Out(1)[i] - rig.Out(2)[i]);
        if (stereo)
            EXPECT_GT(difference, 1e-3) << stereo;
        else
            EXPECT_EQ(difference, 0.0) << stereo;
    }
}

// The threshold itself counts as damped. The two cases next to it differ by only 1e-7, so changing
// the comparison from above to at-or-above would fail.
TEST(ObResonatorModal, DamperAtThresholdDampsAndJustAboveRingsFreely) {
    const struct {
        float damper;
        bool rings;
    } cases[] = {{0.1f, false}, {0.1000001f, true}, {0.0f, false}, {1.0f, true}};
    for (const auto& c : cases) {
        ObRig rig;
        rig.Old(kObDecay, 127);  // 35 s free; damped 0.05 + 34.95 * 0.2^... of decay_muted
        rig.Old(kObDecayMuted, 0);
        rig.Fill(1, c.damper);
        rig.Note();
        const std::vector<float> out = rig.Render(22050);
        // The level is compared between two windows of 2000 samples that start 19000 samples, or
        // about 0.43 s, apart. The first begins 1000 samples in, which keeps the onset out of the
        // measurement.
        const double fall = xj3test::Db(xj3test::Rms(out, 20000, 2000) / xj3test::Rms(out, 1000, 2000));
        if (c.rings)
            EXPECT_GT(fall, -6.0) << c.damper;
        else
            EXPECT_LT(fall, -60.0) << c.damper;
    }
}

TEST(ObResonatorTube, LengthsAndLagrangeWeights) {
    // The figures agree with half a period for the open tube and a quarter for the closed one,
    // each less 0.75. One period is 44100 / 261.626 = 168.56 samples, giving 84.28 - 0.75 = 83.53
    // and 42.14 - 0.75 = 41.39.
    EXPECT_NEAR(ObResonatorCore::TubeLength(44100.0f, 0.0f, true), 83.53f, 0.005f);
    EXPECT_NEAR(ObResonatorCore::TubeLength(44100.0f, 0.0f, false), 41.39f, 0.005f);
    EXPECT_NEAR(ObResonatorCore::TubeLength(44100.0f, -5.0f, true), 2696.3f, 0.5f);
    // The weights interpolate at position 1.5 + m among taps 0 to 4. For m = 0.5 that is exactly
    // tap 2, so it takes all the weight; for m = 0 the first weight is 0.5 * -0.5 * -1.5 * -2.5 /
    // 24 = -0.0390625.
    const struct {
        float m;
        float h[5];
    } cases[] = {{0.5f, {0.0f, 0.0f, 1.0f, 0.0f, 0.0f}},
                 {0.0f, {-0.0390625f, 0.46875f, 0.703125f, -0.15625f, 0.0234375f}}};
    for (const auto& c : cases) {
        float h[5];
        ObResonatorCore::LagrangeWeights(c.m, h);
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(h[k], c.h[k], 1e-6) << c.m << " " << k;
    }
    // Any fraction: the weights sum to 1.
    float h[5];
    // A sum of 1 lets a constant signal pass with its level unchanged, so the interpolation adds
    // no gain of its own to the tube's loop at that frequency.
    ObResonatorCore::LagrangeWeights(0.53f, h);
    EXPECT_NEAR(h[0] + h[1] + h[2] + h[3] + h[4], 1.0f, 1e-6);
}

// At pitch 0 the length 83.53 gives a whole delay of 83. Five octaves down the tube would need
// about 2696 samples but is held at 2046, and at the top the length of about 1.01 is raised to 2.
TEST(ObResonatorTube, LoopDelayIsLimitedToTheLines) {
    const struct {
        float pitch;
        int open_delay;
    } cases[] = {{0.0f, 83}, {-5.0f, 2046}, {5.583333f, 2}};
    for (const auto& c : cases) {
        ObRig rig;
        rig.Old(Button(kOpenTube), 1);
        rig.Old(kObFrequencyMod, 64);
        rig.Fill(3, c.pitch);
        rig.Render(20);
        EXPECT_EQ(rig.K().LineDelay(), c.open_delay) << c.pitch;
    }
}

// A tube closed at one end supports only odd multiples of its lowest frequency, so its second
// partial should almost vanish, while the open tube keeps it.
TEST(ObResonatorTube, TubesSoundAtTheNotePitchAndTheClosedOneKeepsOddPartials) {
    double second[2] = {};
    for (int closed = 0; closed < 2; ++closed) {
        ObRig rig;
        rig.Old(Button((closed ? kClosedTube : kOpenTube)), 1);
        rig.Old(kObDecay, 100);
        rig.Render(20);
        rig.Note();
        const std::vector<float> out = rig.Render(32768);
        const double f0 = xj3test::PeakFrequency(out, 0, out.size(), kRate, 200.0, 320.0);
        // Both loops repeat once per period of the note, lengthened a little
        // by the end filter and the interpolation.
        EXPECT_NEAR(f0, 261.62, 0.06 * 261.62) << closed;
        EXPECT_LT(f0, 261.62) << closed;
        // The second partial is taken relative to the fundamental, which makes the two tubes
        // comparable although their loudness may differ.
        second[closed] = xj3test::ToneMagnitude(out, 0, out.size(), 2.0 * f0, kRate) /
                         xj3test::ToneMagnitude(out, 0, out.size(), f0, kRate);
    }
    EXPECT_GT(second[0], 0.1);
    EXPECT_LT(second[1], 0.05);
    EXPECT_GT(second[0], 5.0 * second[1]);
}

TEST(ObResonatorState, TwentyEightKeysAtWidthTwentySeven) {
    ObRig rig;
    const std::vector<std::string> lines = Lines(xj3test::SaveBody(rig.dut));
    // The order of the keys is part of the check, because each saved line is compared with the key
    // at the same index.
    const char* keys[] = {"frequency",  "inharmonicity", "frequency_mod", "amp",         "amp_freq",
                          "amp_mod",    "amp_hp",        "decay0",        "gamma",       "decay0_mod",
                          "decay0_damped", "list_l_x",   "exci_x",        "ratio",       "exci_x_mod",
                          "exci_error", "list_r_x",      "mono_stereo",   "quality",     "type",
                          "tube_radius", "tube_opening", "manual_f1",     "manual_f2",   "manual_f3",
                          "manual_f4",  "inharm_opening_mod", "module_on_off"};
    ASSERT_EQ(lines.size(), 28u);
    for (size_t i = 0; i < 28; ++i) {
        const std::string& line = lines[i];
        // The blank after the key is compared as well, so that decay0 cannot be mistaken for
        // decay0_mod or decay0_damped.
        EXPECT_EQ(line.substr(0, 3 + std::strlen(keys[i]) + 1), "   " + std::string(keys[i]) + " ") << line;
        // One key is padded to 28 instead of 27, so its value begins at column 32 while the others
        // begin at column 31.
        const size_t value_at = std::string(keys[i]) == "decay0_damped" ? 3 + 28 + 1 : 3 + 27 + 1;
        EXPECT_NE(line[value_at], ' ') << line;
        EXPECT_EQ(line[value_at - 1], ' ') << line;
    }
    EXPECT_EQ(lines[18], "   quality                     2");
    EXPECT_EQ(lines[27], "   module_on_off               1");
}

// Type 6 is the closed tube. The y keys are accepted in the text but change nothing: the
// coordinates keep 0.44375, and the quality key after them is still read.
TEST(ObResonatorState, LoadingBuildsTheTypeAndSkipsTheYKeys) {
    ObRig rig;
    rig.dut->saved = 1;
    xj3test::LoadBody(rig.dut, "  type 6\n  list_l_y 0.9\n  exci_y 0.1\n  list_r_y 0.2\n  exci_y_mod 1\n  quality 3\n");
    EXPECT_FALSE(rig.K().Modes().modal);
    EXPECT_FALSE(rig.K().TubeOpen());
    EXPECT_FLOAT_EQ(rig.K().values.list_y[0], 0.44375f);
    EXPECT_FLOAT_EQ(rig.K().values.exci_y, 0.44375f);
    EXPECT_EQ(rig.Get(Button(kClosedTube)), 1.0f);
    EXPECT_EQ(rig.Get(kObQuality), 3.0f);
    // Posts: 19 parameters, the nine lamps, then 8 more.
    ASSERT_EQ(rig.writer.messages.size(), 36u);
    // The lamps follow the first 19 messages in type order, so the lamp of a type is found at 19
    // plus that type.
    EXPECT_EQ(rig.writer.messages[19 + kClosedTube].param_id, Button(kClosedTube));
    EXPECT_EQ(rig.writer.Value(19 + kClosedTube), 1.0f);
    EXPECT_EQ(rig.writer.messages.back().param_id, kObOnOff);
    // A reset must keep the loaded type rather than go back to an open tube.
    rig.dut->reset(rig.dut);
    EXPECT_FALSE(rig.K().TubeOpen());
}

// Switching off through a loaded text has to behave like the on/off message: one run clears the
// outputs and later runs do not touch them. The value written into the buffer by hand shows
// whether a run wrote there, and it disappears once the module is on again.
TEST(ObResonatorState, ModuleOffInAStateTextSilencesTheOutputsOnce) {
    ObRig rig;
    rig.Note();
    rig.Render(512);
    xj3test::LoadBody(rig.dut, "  module_on_off 0\n");
    EXPECT_EQ(rig.Get(kObOnOff), 0.0f);
    rig.Fill(2, 1.0f);
    rig.Run();
    for (int i = 0; i < xj3test::kChunk; ++i) ASSERT_EQ(rig.Out(1)[i], 0.0f);
    rig.Out(1)[7] = 0.25f;
    rig.Run();
    EXPECT_EQ(rig.Out(1)[7], 0.25f);  // untouched after the one clearing
    rig.Old(kObOnOff, 1);
    rig.Run();
    EXPECT_NE(rig.Out(1)[7], 0.25f);
}

// A newly pressed button posts a single message, which turns off the lamp of the former type.
// Pressing the lit one posts its own lamp with 1 even though the value sent was 0, so the selected
// type cannot be switched off by its own button.
TEST(ObResonatorMessages, TypeButtonsPostTheirLampsAndRebuild) {
    ObRig rig;
    rig.Old(Button(kBeam), 1);
    ASSERT_EQ(rig.writer.messages.size(), 1u);
    EXPECT_EQ(rig.writer.messages[0].param_id, kObTypeButton);
    EXPECT_EQ(rig.writer.Value(0), 0.0f);
    EXPECT_EQ(rig.Get(kObType), 1.0f);
    EXPECT_NEAR(rig.K().Modes().ratio[1], std::pow(7.853 / 4.73, 2), 1e-4);
    // Pressing the lit button again relights it and still rebuilds with state reset.
    rig.Note();
    rig.Render(300);
    EXPECT_NE(rig.K().ModeState(0), 0.0f);
    rig.Old(Button(kBeam), 0);
    ASSERT_EQ(rig.writer.messages.size(), 2u);
    EXPECT_EQ(rig.writer.messages[1].param_id, Button(kBeam));
    EXPECT_EQ(rig.writer.Value(1), 1.0f);
    // The mode state was nonzero just before, so a zero here shows that the rebuild cleared the
    // ringing even though the type stayed the same.
    EXPECT_EQ(rig.K().ModeState(0), 0.0f);
    // Another button's release changes nothing but the rebuild.
    rig.Old(Button(kRectangularPlate), 0);
    EXPECT_EQ(rig.writer.messages.size(), 2u);
    EXPECT_EQ(rig.Get(Button(kBeam)), 1.0f);
}

// Both sound paths feed back into themselves, so an infinite sample would stay in their state. The
// chunk that receives it must already be finite, and the next ordinary note must be heard.
TEST(ObResonatorModal, NonFiniteForceRestartsFromSilence) {
    for (int type : {static_cast<int>(kString), static_cast<int>(kOpenTube)}) {
        ObRig rig;
        rig.Old(Button(type), 1);
        rig.Note(std::numeric_limits<float>::infinity());
        rig.Run();
        for (int i = 0; i < xj3test::kChunk; ++i) ASSERT_TRUE(std::isfinite(rig.Out(1)[i])) << type;
        rig.Note();
        const std::vector<float> out = rig.Render(4096);
        for (float v : out) ASSERT_TRUE(std::isfinite(v)) << type;
        EXPECT_GT(xj3test::PeakOf(out), 1e-4) << type;
    }
}

// An unknown id is reported as not found on reading and returns 0 on delivery, and the y
// coordinate stays at its value.
TEST(ObResonatorMessages, UnknownIdsAreIgnored) {
    ObRig rig;
    bool found = true;
    rig.Get(31, &found);  // the y coordinates have no messages
    EXPECT_FALSE(found);
    EXPECT_EQ(rig.Deliver(31, 100.0f, PARAM_OLD_SCHOOL_INT), 0);
    EXPECT_FLOAT_EQ(rig.K().values.list_y[0], 0.44375f);
}

// ---- Kez ------------------------------------------------------------------

struct KezRig : ObRig {
    KezRig() : ObRig("44100 1024 0 kez", true) {}
};

TEST(ObResoKez, ANoteAtANewPitchStartsFromSilence) {
    // Second note without force: the plain voice glides its ringing modes to
    // the new pitch, the Kez voice starts it from silent modes.
    for (bool kez : {false, true}) {
        for (float second_pitch : {0.0f, 0.5f}) {
            ObRig rig("44100 1024 0 r", kez);
            rig.Old(kObFrequencyMod, 64);
            rig.Old(kObDecayMod, 64);  // the Kez default is 1; keep both at the same law
            rig.Note();
            rig.Render(4000);
            rig.Fill(3, second_pitch);
            // The gate rises without any force, so whatever is heard afterwards is left over from
            // the first note.
            rig.Note(0.0f);
            const std::vector<float> out = rig.Render(2000);
            const bool silent = xj3test::Rms(out, 1000, 1000) < 1e-6;
            // Only the Kez voice at a changed pitch may fall silent. A repeated note at the same
            // pitch keeps ringing in both voices.
            EXPECT_EQ(silent, kez && second_pitch != 0.0f) << kez << " " << second_pitch;
        }
    }
}

// The Kez voice limits the excitation point to 0.5 to 0.72323. The lowest setting means 0.05, as
// the plain voice shows at the end, and is raised to 0.5 here.
TEST(ObResoKez, ExcitationIsConfinedToItsBand) {
    const struct {
        int old_school;
        float expected;
    } cases[] = {{0, 0.5f}, {127, 0.72323f}, {64, 0.5f}};
    for (const auto& c : cases) {
        KezRig rig;
        rig.Old(kObExciX, c.old_school);
        rig.Note();
        rig.Render(10);
        EXPECT_FLOAT_EQ(rig.K().ExcitationX(), c.expected) << c.old_school;
    }
    ObRig plain;
    plain.Old(kObExciX, 0);
    plain.Note();
    plain.Render(10);
    EXPECT_FLOAT_EQ(plain.K().ExcitationX(), 0.05f);
}

// The input is added to the tone setting at the gate edge. Dropping it to 0 while the gate stays
// high must leave the latched sum alone for the rest of the note.
TEST(ObResoKez, ToneInputIsLatchedAtNoteStarts) {
    KezRig rig;
    rig.Old(kObTone, 114);  // about 0.8
    const float tone = rig.K().values.tone;
    rig.Fill(10, 0.5f);
    rig.Note();
    rig.Render(10);
    EXPECT_FLOAT_EQ(rig.K().ToneLatched(), tone + 0.5f);
    rig.Fill(10, 0.0f);
    rig.Render(1000);
    EXPECT_FLOAT_EQ(rig.K().ToneLatched(), tone + 0.5f);
}

// Both inputs change while no note starts. The opening follows within 20 samples, but the radius
// waits for the next gate edge, where an input of 1 halves it.
TEST(ObResoKez, RadiusTakenAtNoteStartsAndOpeningAtEveryUpdate) {
    KezRig rig;
    rig.Old(Button(kOpenTube), 1);
    rig.Render(20);
    const float radius = rig.K().values.tube_radius;
    EXPECT_FLOAT_EQ(rig.K().RadiusInUse(), radius);
    rig.Fill(7, 1.0f);
    rig.Fill(8, -4.0f);
    rig.Render(20);
    EXPECT_FLOAT_EQ(rig.K().RadiusInUse(), radius);
    EXPECT_FLOAT_EQ(rig.K().EndOpening(), 0.1f);
    rig.Note();
    rig.Render(20);
    EXPECT_FLOAT_EQ(rig.K().RadiusInUse(), radius / 2.0f);
}

// The type must survive a reset, or the tube would come back open and sound with a different loop
// length.
TEST(ObResoKez, ResetKeepsTheClosedTubeClosed) {
    KezRig rig;
    rig.Old(Button(kClosedTube), 1);
    rig.Render(20);
    rig.dut->reset(rig.dut);
    EXPECT_FALSE(rig.K().TubeOpen());
    EXPECT_EQ(rig.K().EndOpening(), 1.0f);
    EXPECT_EQ(rig.dut->n_inputs, 10);
    EXPECT_FLOAT_EQ(rig.K().values.decay_mod, 1.0f);
}

}  // namespace

}  // namespace modal_test
