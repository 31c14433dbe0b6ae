// The library's signal utilities and instrument models: hold, holder,
// inverter, repeater, pick_up, guitar_pickup, zb_voltage_vibrato and shifter.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modular/dsp/delayed_vibrato.h"
#include "modular/midi_event.h"
#include "modular/module.h"
#include "modules/effect_library/dsp/guitar_pickup.h"
#include "modules/effect_library/dsp/pick_up.h"
#include "modules/effect_library/dsp/pitch_shifter.h"
#include "modules/effect_library/dsp/sample_hold.h"
#include "modules/effect_library/guitar_pickup.h"
#include "modules/effect_library/hold.h"
#include "modules/effect_library/holder.h"
#include "modules/effect_library/inverter.h"
#include "modules/effect_library/pick_up.h"
#include "modules/effect_library/repeater.h"
#include "modules/effect_library/shifter.h"
#include "modules/effect_library/zb_voltage_vibrato.h"
#include "tests/support/module_rig.h"
#include "tests/support/sound_measures.h"
#include "tests/support/record_state.h"

namespace effect_library_test {

using namespace qvn::effect_library;
using xj3test::Rig;

namespace {

// The creation texts give the same rate as their first number. Delays, periods and frequencies
// computed from kRate match the modules only while the two agree, so change them together.
constexpr double kRate = 44100.0;

// Sends an integer control value the old-school way and hands back the result of Deliver, which
// the hold test expects to be 0 for an accepted message.
int32_t Old(const Rig& r, int id, int value) { return r.Deliver(id, static_cast<float>(value), PARAM_OLD_SCHOOL_INT); }

void Load(t_module* m, const std::string& body) { xj3test::LoadBody(m, body); }

std::string Save(t_module* m) { return xj3test::SaveBody(m); }

// The values posted under `id`, in order.
std::vector<float> Posts(const Rig& r, int id) {
    // Walks the writer's whole message list, so the result covers everything posted since the rig
    // was made, not just since the last call.
    std::vector<float> v;
    for (size_t k = 0; k < r.writer.messages.size(); ++k)
        if (r.writer.messages[k].param_id == id) v.push_back(r.writer.Value(k));
    return v;
}

// ---- hold, holder, inverter ----

TEST(Hold, SamplesOnceWhenTheGateRisesAboveATenthOrOnTheHoldMessage) {
    struct Case {
        float gate;
        float held;  // after the gate rose at frame 100 and stayed
    };
    // The threshold is exclusive: a gate of exactly 0.1 takes no sample and the output stays 0,
    // while 0.11 samples at frame 100. Input 2 is a ramp equal to the frame number, so the held
    // value tells which frame was sampled.
    for (const Case& c : {Case{0.1f, 0.0f}, Case{0.11f, 100.0f}, Case{1.0f, 100.0f}}) {
        Rig r(create_hold("44100 1024 h"));
        r.input_fn[1] = [&c](int64_t f) { return f >= 100 ? c.gate : 0.0f; };
        r.input_fn[2] = [](int64_t f) { return static_cast<float>(f); };
        r.Play(1024);
        EXPECT_EQ(r.Played(1)[99], 0.0f);
        EXPECT_EQ(r.Played(1)[1023], c.held) << c.gate;  // a gate staying high takes no further sample
    }
    // "Hold" samples at the next frame without a gate, and holds the gate shut while on.
    Rig r(create_hold("44100 1024 h"));
    r.input_fn[1] = [](int64_t f) { return f >= 600 && f < 700 ? 1.0f : 0.0f; };
    r.input_fn[2] = [](int64_t f) { return static_cast<float>(f); };
    r.Play(512);
    EXPECT_EQ(Old(r, 1, 1), 0);
    EXPECT_EQ(r.Get(1), 1.0f);
    // Frame numbers run on across Play calls, so this block covers frames 512 to 1023. The hold
    // message arrived after frame 511, hence the sample is taken at 512 and has the value 512.
    r.Play(512);
    EXPECT_EQ(r.Played(1)[512], 512.0f);
    EXPECT_EQ(r.Played(1)[1023], 512.0f);  // the gate at 600 did not sample
    // Starts out true so that Get has to clear it: id 7 is not a parameter this module answers.
    bool found = true;
    r.Get(7, &found);
    EXPECT_FALSE(found);
}

TEST(Holder, TriggerModesReadBackAndTheDefaultLoopSpans512To953) {
    Rig r(create_holder("44100 1024 hd"));
    // The answer is 2 minus the value sent, so reading a mode and sending the reading back would
    // swap modes 0 and 2. The last pair sends 0, which is why the copy loaded below reads 2.
    for (const auto& [sent, answer] : {std::pair{2, 0}, std::pair{1, 1}, std::pair{0, 2}}) {
        Old(r, 1, sent);
        EXPECT_EQ(r.Get(1), static_cast<float>(answer)) << sent;
    }
    EXPECT_EQ(HolderOf(r.dut).loop_start(), 512);
    // The default loop is 441 samples beyond its start, which is 10 ms at 44100 Hz.
    EXPECT_EQ(HolderOf(r.dut).loop_end(), 953);
    EXPECT_EQ(Posts(r, 2), (std::vector<float>{0.0f, 0.0f, 0.0f}));  // every mode message clears the arm lamp
    Old(r, 4, 127);
    Old(r, 5, 127);
    EXPECT_EQ(r.Get(4), 127.0f);
    EXPECT_EQ(r.Get(5), 127.0f);
    Rig copy(create_holder("44100 1024 hd2"));
    Load(copy.dut, Save(r.dut));
    EXPECT_EQ(copy.Get(1), 2.0f);
    EXPECT_FLOAT_EQ(HolderOf(copy.dut).length(), HolderOf(r.dut).length());
    EXPECT_EQ(HolderOf(copy.dut).loop_start(), HolderOf(r.dut).loop_start());
    // Loop bounds from a state text far out of range stay inside the recording.
    for (const char* body : {"  offset 10\n  length 5\n", "  offset -10\n  length -1\n"}) {
        // The recording has 4096 samples, so 4095 is the last index a loop may reach. Both texts,
        // one far too large and one negative, must still give 0 <= start <= end <= 4095 after
        // playing.
        Load(copy.dut, body);
        copy.Play(2048);
        EXPECT_LE(HolderOf(copy.dut).loop_end(), 4095) << body;
        EXPECT_GE(HolderOf(copy.dut).loop_end(), HolderOf(copy.dut).loop_start()) << body;
        EXPECT_GE(HolderOf(copy.dut).loop_start(), 0) << body;
    }
}

TEST(Holder, RecordsWithPreRollIsSilentWhileRecordingAndLoopsWithMarkers) {
    Rig r(create_holder("44100 1024 hd"));
    r.dut->saved = 1;
    Old(r, 1, 2);  // rising
    // The arm is sent after the mode because a mode message posts 0 under id 2; in the other order
    // the arm lamp would be cleared again.
    Old(r, 2, 1);  // arm
    EXPECT_EQ(r.Get(2), 1.0f);
    constexpr int64_t kTrigger = 1000;
    r.input_fn[1] = [](int64_t f) { return f >= kTrigger ? 1.0f : 0.0f; };
    // A ramp equal to the frame number, so a played-back value names the input frame it was
    // recorded from.
    r.input_fn[2] = [](int64_t f) { return static_cast<float>(f); };
    r.Play(7000);
    const std::vector<float>& out = r.Played(1);
    // Silence from the trigger to the end of the 4096 recorded samples.
    for (int64_t f = kTrigger; f <= kTrigger + 4096; ++f) ASSERT_EQ(out[static_cast<size_t>(f)], 0.0f) << f;
    // The recording starts 511 samples before the frame after the trigger;
    // playback starts at position 512 and runs to 953.
    const size_t first = kTrigger + 4097;
    // With the trigger at 1000, playback begins at frame 5097 with the value 1001 - 511 + 512 =
    // 1002 and ends the pass at 1443. Both loop ends are played, which makes 442 samples and not
    // 441.
    for (size_t k = 0; k <= 441; ++k) ASSERT_EQ(out[first + k], static_cast<float>(kTrigger + 1 - 511 + 512 + k)) << k;
    // Between two passes come 32 frames of marker: zeros with a pulse of ones at frames 8 to 15. A
    // full cycle is therefore 442 + 32 = 474 frames, and the next check finds the loop's first
    // sample again at that distance.
    for (size_t k = 0; k < 32; ++k) ASSERT_EQ(out[first + 442 + k], k >= 8 && k < 16 ? 1.0f : 0.0f) << k;
    EXPECT_EQ(out[first + 474], out[first]);
    EXPECT_EQ(r.Get(2), 0.0f);
    // Exactly one on and one off are posted, although the loop goes on repeating until frame 7000.
    EXPECT_EQ(Posts(r, 3), (std::vector<float>{1.0f, 0.0f}));
}

TEST(Inverter, NegatesExactly) {
    Rig r(create_inverter("44100 1024 inv"));
    std::vector<float> x = xj3test::Noise(512, 1.0f, 5);
    x[7] = 0.0f;
    std::copy(x.begin(), x.end(), r.In(1));
    r.Run();
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(r.Out(1)[i], -x[i]);
    // Negating 0.0 gives -0.0, which compares equal to 0.0, so the loop above cannot tell them
    // apart. The sign bit can: an inverter written as 0 - x would give +0.0 and fail here.
    EXPECT_TRUE(std::signbit(r.Out(1)[7]));
}

// ---- repeater ----

TEST(Repeater, SourceNoneCapturesAtOnceMarksEachRepetitionAndTakesTheArm) {
    Rig r(create_repeater("44100 1024 rep"));
    // The inputs stay below 0.1 and at 0.25, so a 2.0 in the output can only be the module's
    // marker.
    r.input_fn[1] = [](int64_t f) { return 0.001f * static_cast<float>(f % 100); };
    r.input_fn[2] = [](int64_t) { return 0.25f; };
    r.Play(1024);
    EXPECT_EQ(r.Played(1)[1000], 0.0f);  // passes through
    r.Set(2, 0.0f);  // source none
    r.Set(1, 1.0f);  // arm
    r.Play(6000);
    const std::vector<float>& a = r.Played(1);
    const std::vector<float>& b = r.Played(2);
    EXPECT_EQ(a[1024], 2.0f);
    EXPECT_EQ(b[1024], 2.0f);
    // The repetition length is 0.05 s, or 2205 frames. Counted from the capture at frame 1024,
    // marks can fall at 1024, 3229 and 5434 within the 7024 frames played; the loop checks the
    // spacing and asks for at least two.
    const size_t period = static_cast<size_t>(0.05 * kRate);
    size_t marks = 0;
    for (size_t f = 1024; f < a.size(); ++f)
        if (a[f] == 2.0f) {
            EXPECT_EQ((f - 1024) % period, 0u) << f;
            ++marks;
        }
    EXPECT_GE(marks, 2u);
    // The capture uses up the arm: it reads 0 again and that is posted once, so a new capture
    // needs a new arm message.
    EXPECT_EQ(r.Get(1), 0.0f);
    EXPECT_EQ(Posts(r, 1), (std::vector<float>{0.0f}));
    EXPECT_EQ(Posts(r, 8), (std::vector<float>{1.0f}));
}

TEST(Repeater, TriggersOnTheChosenInputSlopeAndLevelSign) {
    // Input 1 rises from -1 through +0.5 at frame 151; input 2 falls through -0.5 at 201.
    struct Case {
        int source, slope, inverted;
        int64_t frame;  // -1: never
    };
    // Source 2 selects input 1 and source 1 selects input 2. The level is exclusive: input 1 is
    // exactly 0.5 at frame 150 and fires at 151, input 2 is -0.5 at 200 and fires at 201. In the
    // third case input 2 only falls from 0.5, so a rising trigger never comes. In the last, input
    // 1 begins at -1, already under -0.5, and that counts as a fall at frame 0.
    for (const Case& c : {Case{2, 1, 0, 151}, Case{1, 0, 1, 201}, Case{1, 1, 0, -1}, Case{2, 0, 1, 0}}) {
        Rig r(create_repeater("44100 1024 rep"));
        r.Set(2, static_cast<float>(c.source));
        r.Set(5, static_cast<float>(c.slope));
        r.Set(4, static_cast<float>(c.inverted));
        r.Set(1, 1.0f);
        r.input_fn[1] = [](int64_t f) { return (static_cast<float>(f) - 100.0f) / 100.0f; };
        r.input_fn[2] = [](int64_t f) { return (100.0f - static_cast<float>(f)) / 200.0f; };
        r.Play(512);
        // Both outputs must show the 2.0 marker in the same frame. Input 1 itself reaches 2.0 at
        // frame 300, so looking at output 1 alone could take passed-through signal for a trigger.
        // The value stays -1 if nothing fired.
        int64_t fired = -1;
        for (size_t f = 0; f < 512 && fired < 0; ++f)
            if (r.Played(1)[f] == 2.0f && r.Played(2)[f] == 2.0f) fired = static_cast<int64_t>(f);
        EXPECT_EQ(fired, c.frame) << c.source << " " << c.slope << " " << c.inverted;
        EXPECT_EQ(r.Get(1), c.frame < 0 ? 1.0f : 0.0f);
    }
}

// ---- pick_up ----

TEST(PickUp, SilenceStaysSilentAndACentredCoilGivesEvenHarmonicsOnly) {
    for (int model : {0, 1}) {
        Rig r(create_pick_up("44100 1024 0.5 1 1 1 pu"));
        Old(r, 20, model);
        EXPECT_EQ(r.Get(20), static_cast<float>(model));
        r.Play(1024);
        for (float y : r.Played(1)) ASSERT_EQ(y, 0.0f) << model;
        Old(r, 1, 64);  // symmetry 0: the coil faces the object
        EXPECT_EQ(PickUpOf(r.dut).symmetry(), 0.0f);
        // The 441 Hz sine has a period of 100 frames and the table holds 441 whole periods, so
        // repeating it by modulo leaves no jump that would add harmonics of its own.
        const std::vector<float> sine = xj3test::Sine(441.0, 0.5, 44100, kRate);
        r.input_fn[1] = [&sine](int64_t f) { return sine[static_cast<size_t>(f) % sine.size()]; };
        r.Play(8820);
        const std::vector<float>& y = r.Played(1);
        // With the coil centred, a swing to either side has the same effect, so the output repeats
        // twice per period and its lowest tone is 882 Hz. The window of 4400 frames spans 44 whole
        // periods and starts well after the tone does, which keeps leakage and the onset out of
        // the readings.
        const double second = xj3test::ToneAmplitude(y, 4400, 4400, 882.0, kRate);
        EXPECT_GT(second, 1e-3) << model;
        for (double odd : {441.0, 1323.0, 2205.0})
            EXPECT_LT(xj3test::ToneAmplitude(y, 4400, 4400, odd, kRate), second * 1e-4) << model << " " << odd;
    }
}

TEST(PickUp, MessagesAnswerOnTheirCurvesAndDegenerateDistancesStayFinite) {
    Rig r(create_pick_up("44100 1024 0 1 1 1 pu"));
    Old(r, 2, 0);
    // The distance knob runs backwards: 0 is the farthest position, 1.5, and a distance of 0 reads
    // as 127 further down.
    EXPECT_FLOAT_EQ(PickUpOf(r.dut).distance(), 1.5f);
    EXPECT_EQ(r.Get(2), 0.0f);
    for (int v : {0, 64, 127}) {
        for (int id : {1, 3, 7, 9}) {
            Old(r, id, v);
            // A tolerance of one step allows for rounding on the way from the knob value through
            // the parameter's curve and back.
            EXPECT_NEAR(r.Get(id), v, 1.0f) << id << " " << v;
        }
    }
    bool found = true;
    r.Get(5, &found);
    EXPECT_FALSE(found);
    // A coil at the object (distance and symmetry 0, as a construction or
    // state text can give) and model 1 near its pole: finite output.
    for (const char* text : {"44100 1024 0 0 1 1 pu", "44100 1024 0 0.3 1 1 pu"}) {
        for (int model : {0, 1}) {
            Rig d(create_pick_up(text));
            EXPECT_EQ(d.Get(2), 127.0f);
            Old(d, 20, model);
            d.input_fn[1] = [](int64_t f) { return 0.4f * std::sin(0.01f * static_cast<float>(f)); };
            d.Play(4096);
            for (float y : d.Played(1)) ASSERT_TRUE(std::isfinite(y)) << text << " " << model;
        }
    }
    Load(r.dut, "  b 0\n  srate 48000\n  model 5\n");
    // An out-of-range model 5 in a state text ends up as model 1, while the sample rate in the
    // text replaces the one given at creation. The distance must not drop below kMinDistance
    // whatever was loaded.
    EXPECT_EQ(r.Get(20), 1.0f);
    EXPECT_EQ(PickUpOf(r.dut).sample_rate(), 48000.0f);
    EXPECT_GE(PickUpOf(r.dut).distance(), PickUpCoil::kMinDistance);
}

// ---- guitar_pickup ----

TEST(GuitarPickup, OffPassesInputThreeAndTheNeckCoilDelaysByPositionOverTheFundamental) {
    Rig off(create_guitar_pickup("44100 1024 0 gp"));
    off.Set(65535, 0.0f);
    const std::vector<float> noise = xj3test::Noise(512, 0.5f, 9);
    std::copy(noise.begin(), noise.end(), off.In(3));
    // A constant on input 1 would show up as an offset if the switched-off module still mixed in
    // its pickup path; the output must equal input 3 exactly.
    off.Fill(1, 1.0f);
    off.Run();
    for (size_t i = 0; i < 512; ++i) ASSERT_EQ(off.Out(1)[i], noise[i]);

    for (const auto& [semitones, position] : {std::pair{0.0f, 0.063f}, std::pair{0.0f, 0.2f}, std::pair{-12.0f, 0.1f}}) {
        const std::string text = "44100 1024 " + std::to_string(semitones) + " gp";
        Rig r(create_guitar_pickup(text.c_str()));
        r.Set(16, position);
        r.input_fn[1] = [](int64_t f) { return f == 0 ? 1.0f : 0.0f; };
        r.Play(512);
        const double f_ref = 261.625 * std::exp2(semitones / 12.0);
        // The delay is the position times the period of the fundamental, cut to whole frames.
        // Position 0.063 gives 0.063 * 44100 / 261.625 = 10.6, so 10 frames, and 0.2 gives 33. An
        // octave lower the period doubles, so position 0.1 gives 33 as well.
        const size_t delay = static_cast<size_t>(position * kRate / f_ref);
        const std::vector<float>& y = r.Played(1);
        for (size_t i = 0; i < delay; ++i) ASSERT_EQ(y[i], 0.0f) << position;
        // The first output sample of the low-pass is its gain g.
        const double w = 2.0 * M_PI * 5000.0 / kRate, alpha = std::sin(w) / (2.0 * 0.9);
        // The filter has no history when the impulse arrives, so its first output is the leading
        // coefficient alone, about 0.089 for a cutoff of 5000 Hz and a Q of 0.9.
        EXPECT_NEAR(y[delay], (1.0 - std::cos(w)) / (2.0 * (1.0 + alpha)), 1e-5) << position;
    }
}

TEST(GuitarPickup, FrequencyGlidesOnMessagesJumpsOnLoadAndMessagesFourAndTenDoNothing) {
    Rig r(create_guitar_pickup("44100 1024 0 gp"));
    r.Run(64);
    const GuitarPickup& k = GuitarPickupOf(r.dut);
    EXPECT_EQ(k.frequency(0), 5000.0f);
    // The saved text serves as a snapshot of the settings, so comparing it before and after shows
    // that messages 4 and 10 changed none of the saved values.
    const std::string before = Save(r.dut);
    r.Deliver(4, 100.0f, PARAM_OLD_SCHOOL_INT);
    r.Deliver(10, 100.0f, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(Save(r.dut), before);
    r.Set(17, 3000.0f);
    r.Run(10);
    EXPECT_GT(k.frequency(0), 4990.0f);
    // The glide is linear over 4000 frames, here 0.5 Hz per frame. These runs bring the total to
    // 2000 frames and 4000 Hz; the 201 after that reach 4010 frames, past the end, where the
    // target must be hit exactly.
    for (int i = 0; i < 199; ++i) r.Run(10);
    EXPECT_NEAR(k.frequency(0), 4000.0f, 10.0f);  // half way after 2000 frames
    for (int i = 0; i < 201; ++i) r.Run(10);
    EXPECT_EQ(k.frequency(0), 3000.0f);
    Load(r.dut, "  frequency1 2000\n");
    // Sixteen frames would move a glide only slightly, so reading exactly 2000 shows that loading
    // sets the frequency at once.
    r.Run(16);
    EXPECT_EQ(k.frequency(0), 2000.0f);
    // The semitone offset is saved but never loaded.
    EXPECT_NE(Save(r.dut).find("semitone_offset"), std::string::npos);
    Load(r.dut, "  semitone_offset 12\n");
    // Had the 12 semitones been loaded, the reference would have doubled to 523.25.
    EXPECT_FLOAT_EQ(k.reference(), 261.625f);
    // A fundamental sent out of any string's range keeps the taps in the ring.
    for (float semitones : {-4000.0f, 4000.0f}) {
        r.Set(50, semitones);
        r.Set(16, 0.2f);
        r.Fill(1, 0.5f);
        r.Run();
        // At -4000 semitones the fundamental is close to zero and position / fundamental grows
        // enormous. The tap delay has to be limited below kRing, or reads would leave the ring.
        EXPECT_LT(k.TapDelay(0, 1), GuitarPickup::kRing) << semitones;
        for (int i = 0; i < 512; ++i) ASSERT_TRUE(std::isfinite(r.Out(1)[i])) << semitones;
    }
}

// ---- zb_voltage_vibrato ----

// Rate 5 Hz, delay and fade at old-school 0, amount at its top; a gate from frame 0.
Rig& StartVibrato(Rig& r) {
    // Old-school 0 only reaches a parameter that is not already at old-school 0.
    for (int id : {3, 4}) {
        Old(r, id, 1);
        Old(r, id, 0);
    }
    r.Set(5, 5.0f);
    Old(r, 7, 127);
    r.input_fn[1] = [](int64_t) { return 1.0f; };
    r.input_fn[2] = [](int64_t) { return 2.0f; };
    return r;
}

TEST(ZbVoltageVibrato, NoErrorKeepsRateAndDepth) {
    Rig r(create_zb_voltage_vibrato("44100 1024 0 vib"));
    StartVibrato(r).Play(44100);
    EXPECT_EQ(ZbVoltageVibratoOf(r.dut).rate_factor(), 1.0f);
    std::vector<float> v = r.Played(1);
    for (float& x : v) x -= 2.0f;
    // The constant 2 V pitch has been subtracted, so only the vibrato is left. Its peak of 1/6 V
    // is two semitones at one volt per octave.
    EXPECT_NEAR(xj3test::PeakOf(v), 0.1666667, 2e-3);
    EXPECT_NEAR(xj3test::CrossingFrequency(v, 0, v.size(), kRate), 5.0, 0.05);

}

// The detune each of four notes draws with "error" at its top.
std::vector<float> NoteFactors(const std::string& name) {
    Rig r(create_zb_voltage_vibrato(("44100 1024 0 " + name).c_str()));
    StartVibrato(r).Set(2, 0.2f);
    std::vector<float> factors;
    // The gate falls for 512 frames before it rises again, because a note, and with it a new
    // detune, begins at the rising edge; a gate left high would be a single long note.
    for (int note = 0; note < 4; ++note) {
        r.input_fn[1] = [](int64_t) { return 0.0f; };
        r.Play(512);
        r.input_fn[1] = [](int64_t) { return 1.0f; };
        r.Play(512);
        factors.push_back(ZbVoltageVibratoOf(r.dut).rate_factor());
    }
    return factors;
}

TEST(ZbVoltageVibrato, EachNoteDrawsItsDetuneFromTheRecordsOwnGenerator) {
    const std::vector<float> factors = NoteFactors("vib");
    // An error setting of 0.2 bounds the factor to 1 - 0.2 and 1 + 0.2.
    for (float m : factors) {
        EXPECT_GE(m, 0.8f);
        EXPECT_LE(m, 1.2f);
    }
    EXPECT_NE(factors[0], factors[1]);
    EXPECT_EQ(NoteFactors("vib"), factors);    // the same name draws the same detunes
    EXPECT_NE(NoteFactors("vib_2"), factors);  // a voice copy draws its own
}

TEST(ZbVoltageVibrato, DelaysThenFadesAndReadsTheWheelOnlyFromAnAttachedInput) {
    Rig r(create_zb_voltage_vibrato("44100 1024 0 vib"));
    Old(r, 3, 127);  // 5 s delay: nothing but the wheel term for now
    r.Set(5, 5.0f);
    Old(r, 7, 127);
    Old(r, 6, 127);  // wheel depth at its top, but no MIDI input
    r.input_fn[1] = [](int64_t) { return 1.0f; };
    r.input_fn[2] = [](int64_t) { return 1.0f; };
    r.Play(22050);
    // Half a second is well inside the 5 s delay, so the pitch must pass through unchanged even
    // though the wheel depth is up: without an attached input there is no wheel to read.
    for (float y : r.Played(1)) ASSERT_EQ(y, 1.0f);
    EXPECT_EQ(ZbVoltageVibratoOf(r.dut).stage(), DelayedVibrato::kDelay);

    t_midi_input* midi = midi_input_new();
    ASSERT_NE(midi, nullptr);
    midi->trackers[0]->values[1] = 127;
    EXPECT_EQ(r.dut->accepts(r.dut, ATTACH_MIDI_INPUT), 1);
    EXPECT_EQ(r.dut->attach(r.dut, ATTACH_MIDI_INPUT, midi, 0), 1);
    r.Play(22050);
    // Skips the half second played before the input was attached. The total is now one second,
    // still within the delay, so the full depth of 1/6 V found here comes from the wheel, which
    // does not wait for the delay.
    std::vector<float> v(r.Played(1).begin() + 22050, r.Played(1).end());
    for (float& x : v) x -= 1.0f;
    EXPECT_NEAR(xj3test::PeakOf(v), 0.1666667, 2e-3);
    // Detach before freeing, so that the module is not left with a pointer to a freed input.
    r.dut->attach(r.dut, ATTACH_MIDI_INPUT, nullptr, 0);
    midi_input_free(midi);
}

// ---- shifter ----

TEST(Shifter, RangeFiveIsThreeOctavesUpAndZeroVoltsSpansAPeriodOfMiddleC) {
    Rig r(create_shifter("44100 1024 sh"));
    Old(r, 1, 64);
    Old(r, 2, 64);
    Old(r, 3, 5);
    // The range counts octaves from 2, which is no transposition: 5 means 5 - 2 = 3 octaves and a
    // ratio of 2^3 = 8. The period at 0 V is 44100 / 261.626 = 168.56 samples, and the read-out is
    // 261.626 * 8 = 2093 Hz.
    EXPECT_NEAR(ShifterOf(r.dut).Ratio(0.0f, 0.0f), 8.0f, 1e-4f);
    EXPECT_NEAR(ShifterOf(r.dut).Period(0.0f), 168.56f, 0.01f);
    EXPECT_GT(r.Get(9), 127.0f);  // the read-out in Hz: about 2093
    for (int v : {0, 30, 64, 100, 127}) {
        Old(r, 1, v);
        Old(r, 2, v);
        EXPECT_NEAR(r.Get(1), v, 1.0f) << v;
        EXPECT_NEAR(r.Get(2), v, 1.0f) << v;
    }
    Rig copy(create_shifter("44100 1024 sh2"));
    Load(copy.dut, Save(r.dut));
    EXPECT_EQ(copy.Get(9), r.Get(9));
}

TEST(Shifter, UntransposedItDelaysByAPeriodAndAHalfAndShiftedItMovesThePitch) {
    // No transposition: the input comes back one period (from the pitch input) and half a sample late.
    for (float volts : {0.0f, 1.0f}) {
        Rig r(create_shifter("44100 1024 sh"));
        Old(r, 1, 64);
        Old(r, 2, 64);
        Old(r, 3, 2);
        const std::vector<float> sine = xj3test::Sine(50.0, 0.5, 4096, kRate);
        r.input_fn[1] = [&sine](int64_t f) { return sine[static_cast<size_t>(f)]; };
        r.input_fn[2] = [volts](int64_t) { return volts; };
        r.Play(4096);
        // For 0 V this is 168.56 + 0.5 = 169.06 samples; 1 V halves the period and gives 84.78.
        // The delay is fractional, so the check compares with a computed sine instead of with
        // earlier input samples.
        const double delay = kRate / (261.626 * std::exp2(volts)) + 0.5;
        // The first 1024 frames are left out because the delayed signal has yet to arrive there. A
        // step of 97 frames lands on many different phases of the 882-frame sine period.
        for (size_t f = 1024; f < 4096; f += 97) {
            const double expected = 0.5 * std::sin(2.0 * M_PI * 50.0 * (static_cast<double>(f) - delay) / kRate);
            ASSERT_NEAR(r.Played(1)[f], expected, 2e-3) << volts << " " << f;
        }
    }
    Rig up(create_shifter("44100 1024 sh"));
    Old(up, 1, 64);
    Old(up, 2, 64);
    Old(up, 3, 3);  // one octave up
    const std::vector<float> sine = xj3test::Sine(200.0, 0.5, 16384, kRate);
    up.input_fn[1] = [&sine](int64_t f) { return sine[static_cast<size_t>(f)]; };
    // About -0.39 V, the pitch voltage of 200 Hz when 0 V is 261.626 Hz. It makes the shifter's
    // period 220.5 samples, equal to that of the tone it is given.
    up.input_fn[2] = [](int64_t) { return static_cast<float>(std::log2(200.0 / 261.626)); };
    up.Play(16384);
    EXPECT_NEAR(xj3test::PeakFrequency(up.Played(1), 4096, 8192, kRate, 100.0, 1000.0), 400.0, 10.0);
}

}  // namespace

}  // namespace effect_library_test
