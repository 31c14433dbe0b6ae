// "flute_resonator" and "organ": wind pipes blown by the jet-drive mouth.
#include "modules/wave_guide/flute_resonator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module.h"
#include "modules/wave_guide/organ.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"
#include "tests/support/sound_measures.h"

namespace wave_guide_test {

using namespace qvn::wave_guide;
using xj3test::Rig;

namespace {

constexpr double kRate = 44100.0;
using Factory = t_module* (*)(const char*);

double NoteHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }
// Pitch input in octaves with zero at note 60: note 72 gives 1.0 and note 48 gives -1.0.
float PitchOf(int note) { return static_cast<float>((note - 60) / 12.0); }

// A gated note blown at the voicing's pressure (1).
void Gate(Rig& r, std::function<int(int64_t)> note, float pressure = 1.0f) {
    // Input 1 is the gate, input 2 the blowing pressure and input 3 the pitch. The note is asked
    // for by frame, so a test can change it at a set frame or, by capturing a variable by
    // reference, between two calls of Play.
    r.input_fn[1] = [](int64_t) { return 1.0f; };
    r.input_fn[2] = [pressure](int64_t) { return pressure; };
    r.input_fn[3] = [note](int64_t f) { return PitchOf(note(f)); };
}

TEST(WindInstruments, GatedNotesSoundAtTheirPitch) {
    struct Case {
        Factory create;
        int note;
        double cents;  // allowed distance from equal temperament
    } cases[] = {
        {create_flute_resonator, 60, 10}, {create_flute_resonator, 67, 10}, {create_flute_resonator, 72, 10},
        {create_flute_resonator, 79, 10}, {create_flute_resonator, 87, 10},  // a cross fingering
        {create_flute_resonator, 91, 10},
        // The organ's pipes as voiced sound up to a quarter tone flat in the top octaves.
        {create_organ, 48, 10}, {create_organ, 60, 10}, {create_organ, 72, 25}, {create_organ, 84, 30},
    };
    for (const Case& c : cases) {
        Rig r(c.create("44100 1024 wind"));
        ASSERT_NE(r.dut, nullptr);
        Gate(r, [&](int64_t) { return c.note; });
        // Half a second is played and measured from frame 11025 on, which leaves a quarter of a
        // second for the attack; the window ends at frame 19217, inside what was played.
        r.Play(22050);
        const std::vector<float>& y = r.Played();
        const double hz = xj3test::FundamentalHz(y, 11025, 8192, kRate);
        // The ratio of the frequencies is turned into cents, so one tolerance means the same at
        // any pitch: 10 cents at note 60 (261.6 Hz) is about 1.5 Hz.
        EXPECT_NEAR(1200.0 * std::log2(hz / NoteHz(c.note)), 0.0, c.cents) << c.note << " " << hz << " Hz";
        EXPECT_GT(xj3test::Rms(y, 11025, 8192), 0.1) << c.note;
        // The first block still blows with the gain before the note (none):
        // only the open end's anti-denormal offset comes back.
        EXPECT_LT(xj3test::PeakOf(y, 0, 512), 1e-8) << c.note;
    }
}

// Pairs of notes on both sides of each range's edge pin where the gain becomes zero: the flute is
// voiced from 60 to 91, the organ from 36 to 96. Outside its range the organ still binds a note to
// the nearest end pipe, so 35 gets tube_36 and 97 gets tube_96, with no gain to sound it.
TEST(WindInstruments, VoicingBelongsToItsNotesOnly) {
    struct Case {
        Factory create;
        int note;
        float gain;
        const char* pipe;  // organ: the pipe the note plays
    } cases[] = {
        {create_flute_resonator, 59, 0.0f, nullptr}, {create_flute_resonator, 60, 20.99997f, nullptr},
        {create_flute_resonator, 91, 491.0f, nullptr}, {create_flute_resonator, 92, 0.0f, nullptr},
        {create_organ, 1, 0.0f, "tube_36"},          {create_organ, 35, 0.0f, "tube_36"},
        {create_organ, 36, 5.0f, "tube_36"},         {create_organ, 60, 34.66999f, "tube_60"},
        {create_organ, 96, 1613.0f, "tube_96"},      {create_organ, 97, 0.0f, "tube_96"},
        {create_organ, 128, 0.0f, "tube_96"},
    };
    for (const Case& c : cases) {
        t_module* m = c.create("44100 1024 w");
        ASSERT_NE(m, nullptr);
        WindState& s = WindOf(m);
        // The voice and note tables start at note 1, so note n is entry n − 1.
        EXPECT_EQ(s.voices[static_cast<size_t>(c.note - 1)].gain, c.gain) << c.note;
        if (c.pipe) {
            EXPECT_EQ(s.net.Notes()[static_cast<size_t>(c.note - 1)].pipe->name, c.pipe) << c.note;
        }
        // No rig owns this module, so the test frees it itself.
        module_free(m);
    }
}

// The covered holes: bit k − 1 for chimney k covered, -1 while any hole is
// part-way. (A transition ends when its first hole arrives; the others may
// stay a rounding error short.)
int CoveredHoles(t_module* m) {
    // Relies on the first twelve nodes being the flute's tone holes in order. A hole counts as
    // covered or open only when both weights agree; with all covered the result is 0xFFF, and with
    // hole 12 open it is 0x7FF.
    int bits = 0;
    for (int k = 0; k < 12; ++k) {
        const ChimneyJoint& h = WindOf(m).net.Nodes()[static_cast<size_t>(k)].hole;
        if (std::fabs(h.w_closed - 1.0f) < 1e-5f && std::fabs(h.w_open) < 1e-5f)
            bits |= 1 << k;
        else if (!(std::fabs(h.w_open - 1.0f) < 1e-5f && std::fabs(h.w_closed) < 1e-5f))
            return -1;
    }
    return bits;
}

// The masks include cross fingerings, where an open hole lies above covered ones: 0x2F for note 87
// covers holes 1 to 4 and 6 but leaves 5 open. Note 100 lies beyond the voiced range and covers
// nothing.
TEST(WindInstruments, FluteFingeringCoversTheNotesHoles) {
    struct Case {
        int note;
        int covered;
    } cases[] = {
        {60, 0xFFF}, {61, 0x7FF}, {71, 0x1}, {72, 0}, {84, 0}, {87, 0x2F}, {90, 0x6FD}, {91, 0x6F8}, {100, 0},
    };
    for (const Case& c : cases) {
        Rig r(create_flute_resonator("44100 1024 f"));
        // With no pressure the pipe stays unblown, which shows that the holes follow the pitch
        // input alone.
        Gate(r, [&](int64_t) { return c.note; }, 0.0f);
        // Must exceed the 512 frames a hole takes to move, or CoveredHoles would return -1.
        r.Play(600);
        EXPECT_EQ(CoveredHoles(r.dut), c.covered) << c.note;
    }
}

TEST(WindInstruments, FluteHoleOpensOverFiveHundredTwelveFramesAndTurnsBack) {
    Rig r(create_flute_resonator("44100 1024 f"));
    int note = 60;
    Gate(r, [&](int64_t) { return note; }, 0.0f);
    // Twice the length of a transition, so every hole has settled before the first note change is
    // timed.
    r.Play(1024);
    ASSERT_EQ(CoveredHoles(r.dut), 0xFFF);
    const ChimneyJoint& hole12 = WindOf(r.dut).net.Nodes()[11].hole;
    note = 61;  // uncovers hole 12
    r.Play(256);
    // 256 of 512 frames is half the way, and the two weights add up to one while the hole moves.
    EXPECT_NEAR(hole12.w_open, 0.5f, 0.01f);
    EXPECT_NEAR(hole12.w_open + hole12.w_closed, 1.0f, 1e-5f);
    note = 60;  // back before it is open: it closes again from where it stands
    r.Play(128);
    // 128 frames back from 0.5 take off 128 / 512 = 0.25. A transition that restarted from fully
    // open would stand at 0.75 here.
    EXPECT_NEAR(hole12.w_open, 0.25f, 0.01f);
    r.Play(128);
    EXPECT_EQ(CoveredHoles(r.dut), 0xFFF);
    note = 61;
    // Stops just short of the end, where a hole is still part-way; the next 8 frames pass frame
    // 512 and complete it.
    r.Play(508);
    EXPECT_EQ(CoveredHoles(r.dut), -1);
    r.Play(8);
    EXPECT_EQ(CoveredHoles(r.dut), 0x7FF);
}

TEST(WindInstruments, NotesWithoutGainFallSilent) {
    struct Case {
        Factory create;
        int playing, silent;
    } cases[] = {{create_flute_resonator, 72, 95}, {create_flute_resonator, 60, 59}, {create_organ, 60, 100}};
    for (const Case& c : cases) {
        Rig r(c.create("44100 1024 wind"));
        // Gate and pressure stay at 1 after the change at frame 22050, so the silence must come
        // from the new note's missing gain and not from the breath stopping.
        Gate(r, [&](int64_t f) { return f < 22050 ? c.playing : c.silent; });
        // Leaves a full second after the change for the pipe to ring out before the last 4096
        // frames are measured.
        r.Play(66150);
        const std::vector<float>& y = r.Played();
        const double playing = xj3test::Rms(y, 11025, 8192);
        EXPECT_GT(playing, 0.1) << c.playing;
        // A factor of 1e-3 is 60 dB below the level of the playing note.
        EXPECT_LT(xj3test::Rms(y, 66150 - 4096, 4096), 1e-3 * playing) << c.silent;
    }
}

TEST(WindInstruments, OrganNoteChangeRestartsThePipeFromSilence) {
    Rig r(create_organ("44100 1024 o"));
    int note = 60;
    float pressure = 1.0f;
    r.input_fn[1] = [](int64_t) { return 1.0f; };
    r.input_fn[2] = [&](int64_t) { return pressure; };
    r.input_fn[3] = [&](int64_t) { return PitchOf(note); };
    r.Play(8192);
    // Proves that the pipe was really ringing, without which the silence checked at the end would
    // mean nothing.
    EXPECT_GT(xj3test::PeakOf(r.Played(), 4096), 0.3);
    // Stop blowing and leave for another pipe, then come back: the pipe that
    // was ringing starts from silence, and no jet drives it.
    pressure = 0.0f;
    // Pressure and note change together. With the pressure left on, a new jet would sound on the
    // return to note 60 and hide whether the old wave had been cleared.
    note = 61;
    r.Play(512);
    note = 60;
    r.Play(1024);
    // Measures only from the return to note 60, after the 8192 frames of sound and the 512 spent
    // on the other pipe.
    EXPECT_LT(xj3test::PeakOf(r.Played(), 8192 + 512), 1e-5);
}

TEST(WindInstruments, MessageZeroLeavesTheSampleRateAlone) {
    // A 0..127 control value taken as the sample rate would retune the mouth
    // at the next recomputation.
    std::vector<float> played[2];
    for (int k = 0; k < 2; ++k) {
        Rig r(create_flute_resonator("44100 1024 f"));
        // Only the second run gets message 0; all else is the same in both, so any difference in
        // sound comes from it.
        if (k == 1) r.Deliver(0, 64, PARAM_OLD_SCHOOL_INT);
        // These two messages follow message 0 on purpose: they change the mouth's geometry, and a
        // wrong sample rate would only be heard once the mouth is recomputed.
        r.Deliver(12, 40, PARAM_OLD_SCHOOL_INT);
        r.Deliver(9, 20, PARAM_OLD_SCHOOL_INT);
        Gate(r, [](int64_t) { return 69; });
        r.Play(8192);
        played[k] = r.Played();
    }
    EXPECT_GT(xj3test::Rms(played[0], 4096, 4096), 0.1);
    // Compares sample by sample with no tolerance; the level check before it rules out two equal
    // but silent runs.
    EXPECT_EQ(played[0], played[1]);
}

TEST(WindInstruments, MessagesReadBackOnTheirScale) {
    struct Case {
        Factory create;
        int id, value, reported;
    } cases[] = {
        {create_flute_resonator, 1, 100, 99},  {create_flute_resonator, 2, 100, 99},
        {create_flute_resonator, 3, 64, 73},   {create_flute_resonator, 4, 127, 125},
        {create_flute_resonator, 4, 0, -1},    {create_flute_resonator, 7, 100, 100},
        {create_flute_resonator, 9, 100, 99},  {create_flute_resonator, 11, 100, 100},
        {create_flute_resonator, 12, 100, 99}, {create_organ, 2, 100, 99},
        {create_organ, 4, 96, 95},             {create_organ, 11, 30, 30},
    };
    for (const Case& c : cases) {
        Rig r(c.create("44100 1024 w"));
        r.Deliver(c.id, static_cast<float>(c.value), PARAM_OLD_SCHOOL_FLOAT);
        bool found = false;
        // Reading back can lose a step or more, since the value is stored in the mouth's own
        // units: 100 may return as 99, and parameter 4 set to 0 returns as -1.
        EXPECT_EQ(r.Get(c.id, &found), static_cast<float>(c.reported)) << c.id << " " << c.value;
        EXPECT_TRUE(found);
    }
    Rig r(create_flute_resonator("44100 1024 w"));
    const float width = r.Get(9);
    r.Deliver(9, 0, PARAM_OLD_SCHOOL_INT);  // 0 leaves the jet width as it is
    EXPECT_EQ(r.Get(9), width);
    bool found = true;
    // Parameter 13 exists and reads zero, while 5 is unknown. The flag is needed to tell these
    // apart, as the value alone could not.
    EXPECT_EQ(r.Get(13, &found), 0.0f);
    EXPECT_TRUE(found);
    r.Get(5, &found);
    EXPECT_FALSE(found);
}

TEST(WindInstruments, StateKeepsTheMouthGeometry) {
    Rig a(create_flute_resonator("44100 1024 a"));
    // Moves two values away from their defaults, so that a load which did nothing would not pass
    // the comparison with the saved text.
    a.Deliver(12, 90, PARAM_OLD_SCHOOL_INT);
    a.Deliver(1, 30, PARAM_OLD_SCHOOL_INT);
    const std::string body = xj3test::SaveBody(a.dut);
    std::istringstream lines(body);
    std::vector<std::string> keys;
    for (std::string key, value; lines >> key >> value;) keys.push_back(key);
    // Pins the names and also their order, as the saved text is compared whole further down.
    EXPECT_EQ(keys, (std::vector<std::string>{"canal_length", "canal_height", "delta_d", "flue_labium_dist",
                                              "jet_width", "constriction_end_correction", "mouth_end_correction",
                                              "labium_position", "convection_factor", "jet_ampli_cst", "b_constant",
                                              "vortex_ampli", "noise_ampli", "St_max_noise", "delta_jet_filter"}));

    Rig b(create_flute_resonator("44100 1024 a"));
    b.dut->saved = 1;
    xj3test::LoadBody(b.dut, body);
    EXPECT_EQ(xj3test::SaveBody(b.dut), body);
    std::vector<int> posted;
    for (const param_message& m : b.writer.messages) posted.push_back(m.param_id);
    // A load reports the parameters in this fixed order, which is neither numeric nor that of the
    // saved keys.
    EXPECT_EQ(posted, (std::vector<int>{1, 2, 3, 4, 7, 11, 13, 14, 12, 9}));
    for (Rig* r : {&a, &b}) {
        Gate(*r, [](int64_t) { return 67; });
        r->Play(4096);
    }
    // Equal samples show that the load rebuilt the coefficients too, and not just the values that
    // are saved.
    EXPECT_EQ(a.Played(), b.Played());

    // The mouth end correction alone changes no coefficient; with a key that
    // recomputes the mouth it does.
    JetDrive& jet = WindOf(b.dut).jet;
    const float g0 = jet.Coefficients().g0;
    xj3test::LoadBody(b.dut, "  mouth_end_correction 0.01");
    EXPECT_EQ(jet.Shape().mouth_end_correction, 0.01f);
    EXPECT_EQ(jet.Coefficients().g0, g0);
    xj3test::LoadBody(b.dut, "  constriction_end_correction 0.009");
    EXPECT_NE(jet.Coefficients().g0, g0);

    // A geometry the model cannot use is refused as a whole.
    const std::string kept = xj3test::SaveBody(b.dut);
    // The labium position comes first and is not itself the unusable value, so applying keys one
    // at a time would leave it changed. Saving the same text as before shows that nothing was
    // taken over.
    xj3test::LoadBody(b.dut, "  labium_position 0.0002\n  canal_height 0\n");
    EXPECT_EQ(xj3test::SaveBody(b.dut), kept);
    b.Play(1024);
    EXPECT_TRUE(std::isfinite(xj3test::PeakOf(b.Played())));
}

TEST(WindInstruments, UnusableInputsGiveFiniteOutputAndPlayingResumes) {
    const float kInf = std::numeric_limits<float>::infinity(), kNan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float pressure, pitch;
    } cases[] = {{1e30f, 0.0f}, {kInf, 0.0f}, {kNan, 0.0f}, {-1e30f, 0.0f}, {1.0f, kNan}, {1.0f, 1e30f}, {1.0f, -1e30f}};
    for (Factory create : {create_flute_resonator, create_organ})
        for (const Case& c : cases) {
            Rig r(create("44100 1024 w"));
            // Captured by reference, so clearing it between the two Play calls turns the same
            // running module back to usable inputs.
            bool hostile = true;
            r.input_fn[1] = [](int64_t) { return 1.0f; };
            r.input_fn[2] = [&](int64_t) { return hostile ? c.pressure : 1.0f; };
            r.input_fn[3] = [&](int64_t) { return hostile ? c.pitch : 0.0f; };
            r.Play(4096);
            hostile = false;
            r.Play(22050);
            const std::vector<float>& y = r.Played();
            // Covers the frames with bad input as well as those after it. One NaN in a pipe's
            // feedback loop would circulate for good, so it has to be stopped before it enters.
            for (float v : y) ASSERT_TRUE(std::isfinite(v)) << c.pressure << " " << c.pitch;
            // Finite output could still be silence; the last 8192 frames must sound again, well
            // after the inputs recovered.
            EXPECT_GT(xj3test::Rms(y, y.size() - 8192, 8192), 0.1) << c.pressure << " " << c.pitch;
        }
}

TEST(WindInstruments, ConstructionTextNeedsRateBlockAndName) {
    for (Factory create : {create_flute_resonator, create_organ}) {
        t_module* m = create("44100 1024 ok");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->n_inputs, 3);
        EXPECT_EQ(m->n_outputs, 1);
        module_free(m);
        // The first text lacks the block length and name, the second has a zero rate; both must
        // yield null, not a half-built module.
        EXPECT_EQ(create("44100"), nullptr);
        EXPECT_EQ(create("0 1024 x"), nullptr);
    }
}

}  // namespace

}  // namespace wave_guide_test
