/*
 * Drives a two-body resonator module through parameter messages, filled input buffers and short
 * runs, then checks its output and the kernel's internal state. A rig is built afresh for each
 * case, so no state passes between them. A case sets its parameters, may run once so that they
 * take effect, strikes a note, and then renders audio or reads the mode tables. Input 1 holds the
 * note open and input 2 carries the force; both keep their contents from one run to the next until
 * a test refills them.
 */
#include "modules/modal/qvn_resonator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modules/modal/dsp/two_body_resonator.h"
#include "modules/modal/modal_factories.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"
#include "tests/support/sound_measures.h"

namespace modal_test {

namespace {

using qvn::modal::QvnResonatorKernel;
using qvn::modal::QvnResonatorParameterId;
using qvn::modal::TwoBodyResonator;
using xj3test::Rig;
// Must agree with the rate in the creation string of QvnRig, since the frequency measurements
// convert samples to hertz with it.
constexpr double kRate = 44100.0;
// Added to a parameter id of body A to address the same parameter of body B. It does not work for
// exci_error, low_cut_mode and low_cut_slope, whose B ids are 239, 322 and 323.
constexpr int B = 200;

struct QvnRig : Rig {
    QvnRig() : Rig(create_qvn_resonator("44100 1024 qvn")) {}
    // Gives the tests the kernel inside the running module, so they can read tables, ramps and
    // gains that no output shows.
    TwoBodyResonator& K() const { return QvnResonatorKernel(dut); }
    // A note: the damper up for a chunk with one sample of force at its start.
    void Strike(float force = 1.0f) const {
        // Input 1 stays at one after the call, so the note is still held during a following
        // Render. A second note needs input 1 filled with zero and a run in between, otherwise
        // there is no new note-on.
        Fill(1, 1.0f);
        Fill(2, 0.0f);
        In(2)[0] = force;
        Run();
        // Without this the same buffer would strike the body again at the start of the next run.
        In(2)[0] = 0.0f;
    }
    // Leaves the inputs alone and starts with the chunk after the last run, so the chunk that
    // Strike itself produced is not part of the result.
    std::vector<float> Render(int chunks) const {
        std::vector<float> out;
        for (int c = 0; c < chunks; ++c) {
            Run();
            out.insert(out.end(), Out(1), Out(1) + xj3test::kChunk);
        }
        return out;
    }
    // Empties the list as it reads it, so a call returns just the messages posted since the
    // previous one.
    std::vector<param_message> TakePosts() {
        std::vector<param_message> posted = writer.messages;
        writer.messages.clear();
        return posted;
    }
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    // getline yields no extra empty line for a final newline, so the line count equals the
    // parameter count.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The text holds the topology, then 22 lines for A from index 1 and 22 for B from index 23. The
// type is the fifteenth line of either group: 1 + 14 = 15 for A and 23 + 14 = 37 for B.
TEST(QvnResonator, FreshStateTextListsTheFortyFiveParametersInOrder) {
    QvnRig rig;
    const std::vector<std::string> lines = Lines(xj3test::SaveBody(rig.dut));
    ASSERT_EQ(lines.size(), 45u);
    EXPECT_EQ(lines[0], "   topologie 310");
    EXPECT_EQ(lines[1].rfind("   frequency_a ", 0), 0u);
    EXPECT_EQ(lines[15].rfind("   type_a 50", 0), 0u);
    EXPECT_EQ(lines[23].rfind("   frequency_b ", 0), 0u);
    EXPECT_EQ(lines[37].rfind("   type_b 250", 0), 0u);
    EXPECT_EQ(lines[44].rfind("   low_cut_slope_b ", 0), 0u);
    // The ids of B that do not follow the plus-200 rule.
    EXPECT_EQ(QvnResonatorParameterId(qvn::modal::kQvnExciError, 1), 239);
    EXPECT_STREQ(module_find_parameter_by_id(rig.dut, 239)->param->GetName(), "exci_error_b");
    EXPECT_STREQ(module_find_parameter_by_id(rig.dut, 322)->param->GetName(), "low_cut_mode_b");
    EXPECT_STREQ(module_find_parameter_by_id(rig.dut, 323)->param->GetName(), "low_cut_slope_b");
    EXPECT_FLOAT_EQ(module_find_parameter_by_name(rig.dut, "decay_b")->param->GetInternalValue(), 1.0f);
}

TEST(QvnResonator, SelectionSwitchesPostTheirLampsAndTakeEffectAtTheNextTick) {
    QvnRig rig;
    rig.Run();
    ASSERT_EQ(rig.K().CurrentTopology(), 310);

    // Released switch: relit, nothing changes.
    EXPECT_EQ(rig.Deliver(312, 0.0f, PARAM_OLD_SCHOOL_INT), 0);
    std::vector<param_message> posts = rig.TakePosts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].param_id, 312);
    EXPECT_EQ(posts[0].value.as_int, 1);
    rig.Run();
    EXPECT_EQ(rig.K().CurrentTopology(), 310);

    // Pressed: the old one goes dark, the topology follows at the next block.
    rig.Deliver(312, 1.0f, PARAM_OLD_SCHOOL_INT);
    // Just one message is expected, for the lamp that goes out; the pressed switch gets none back.
    posts = rig.TakePosts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].param_id, 310);
    EXPECT_EQ(posts[0].value.as_int, 0);
    EXPECT_EQ(rig.K().CurrentTopology(), 310);
    rig.Run(10);  // a control tick comes within ten samples
    EXPECT_EQ(rig.K().CurrentTopology(), 312);

    // Pressing the kind already selected posts and changes nothing.
    rig.Deliver(53, 1.0f, PARAM_OLD_SCHOOL_INT);
    // The first press may change the kind and post a lamp, so its messages are thrown away before
    // the repeated press is judged.
    rig.TakePosts();
    rig.Deliver(53, 1.0f, PARAM_OLD_SCHOOL_INT);
    EXPECT_TRUE(rig.TakePosts().empty());
    rig.Run();
    EXPECT_EQ(rig.K().BuiltKind(0), 53);
    rig.Deliver(257, 1.0f, PARAM_OLD_SCHOOL_INT);
    rig.Run();
    // B reports its kind with its own ids, 250 to 258, and not with those of A.
    EXPECT_EQ(rig.K().BuiltKind(1), 257);
}

// Reading a selection parameter has a side effect: it posts one message for every switch in its
// group, 1 for the selected switch and 0 for the rest. The topology group has 4 switches and a
// kind group has 9. The value returned is 127 for ids 300 and 260, but the selected kind itself
// for id 60.
TEST(QvnResonator, SelectionReadsLightOneLampEach) {
    const struct {
        int id, first, last, lit;
        float value;
    } cases[] = {{300, 310, 313, 310, 127.0f}, {260, 250, 258, 250, 127.0f}, {60, 50, 58, 50, 50.0f}};
    for (const auto& c : cases) {
        QvnRig rig;
        bool found = false;
        EXPECT_EQ(rig.Get(c.id, &found), c.value) << c.id;
        EXPECT_TRUE(found);
        const std::vector<param_message> posts = rig.TakePosts();
        ASSERT_EQ(posts.size(), static_cast<size_t>(c.last - c.first + 1)) << c.id;
        for (const param_message& m : posts) EXPECT_EQ(m.value.as_int, m.param_id == c.lit ? 1 : 0) << m.param_id;
    }
    // An id of no parameter is not answered.
    QvnRig rig;
    // Starts as true so that the read has to clear it; a flag left untouched would fail the test.
    bool found = true;
    rig.Get(9999, &found);
    EXPECT_FALSE(found);
}

// Qualities 0 to 3 give 4, 17, 31 and 71 modes, and the other quality tried, 7, gives 31. Kind 58
// counts its manual partials instead: quality 2 gives 3 and quality 4 falls back to 1. Kind 60 is
// outside the nine and is counted as a string.
TEST(QvnResonator, ModeCountsFollowKindAndQuality) {
    const struct {
        int kind, quality, modes;
    } cases[] = {{50, 0, 4}, {51, 1, 17}, {53, 2, 31}, {55, 3, 71}, {54, 7, 31}, {52, 2, 31},
                 {58, 0, 1}, {58, 2, 3},  {58, 4, 1},  {60, 1, 17}};
    for (const auto& c : cases) {
        QvnRig rig;
        rig.Set(qvn::modal::kQvnType, static_cast<float>(c.kind));
        rig.Set(qvn::modal::kQvnQuality, static_cast<float>(c.quality));
        rig.Run();
        EXPECT_EQ(rig.K().ModeCountOf(0), c.modes) << c.kind << "/" << c.quality;
    }
}

// Ratios are relative to the first mode, and mode indices start at 0. For kind 54, mode 1 is
// sqrt(4 + 1.69) / sqrt(1 + 1.69) = 1.4544; kind 55 uses the same sums without the root, 5.69 /
// 2.69 = 2.1152. The constants in the table are the reciprocals of those first-mode terms.
TEST(QvnResonator, RatiosOfTheObjectKinds) {
    const struct {
        int kind, quality, mode;
        double ratio;
    } cases[] = {
        {51, 0, 1, 2.7564},
        {51, 0, 3, std::pow((3.0 * M_PI + 4.712389) / 4.73, 2.0)},
        {52, 0, 1, 3.9604},
        {54, 0, 1, std::sqrt(4.0 + 1.69) * 0.6097107645},
        {55, 0, 1, (4.0 + 1.69) * 0.371747229},
        {60, 0, 2, 3.0},  // outside the nine: a string
    };
    for (const auto& c : cases) {
        QvnRig rig;
        rig.Set(qvn::modal::kQvnType, static_cast<float>(c.kind));
        rig.Run();
        EXPECT_NEAR(rig.K().Table(0).ratio[c.mode], c.ratio, 2e-4) << c.kind << " mode " << c.mode;
    }
    QvnRig rig;
    rig.Set(qvn::modal::kQvnType, 54.0f);
    rig.Run();
    EXPECT_EQ(rig.K().Table(0).points, 9);
    EXPECT_TRUE(rig.K().Table(0).two_dimensional);
}

TEST(QvnResonator, NoteOnPlacesTheExcitationWithTheSmallGainFloor) {
    QvnRig rig;
    rig.Set(qvn::modal::kQvnExciX, 0.5f);
    rig.Run();
    rig.Strike();
    const qvn::modal::ModeTable& t = rig.K().Table(0);
    // The string shape has 6 points, so x = 0.5 lands at 2.5, halfway between points 2 and 3. The
    // gain is half the mean of the two shape values, 0.5 * 0.9511 = 0.4755.
    EXPECT_NEAR(t.gain[0], 0.5 * (0.5 * std::sin(2.0 * M_PI / 5.0) + 0.5 * std::sin(3.0 * M_PI / 5.0)), 1e-6);
    EXPECT_NEAR(t.gain[0], 0.4755, 1e-4);
    // The centre is a node of mode 2: the gain floor.
    EXPECT_DOUBLE_EQ(std::fabs(t.gain[1]), 1e-5);
}

TEST(QvnResonator, PositionSpreadDrawsOnlyAboveItsThreshold) {
    for (float error : {0.01f, 0.5f}) {
        QvnRig rig;
        rig.Set(qvn::modal::kQvnExciError, error);
        std::vector<double> gains;
        for (int note = 0; note < 3; ++note) {
            rig.Strike();
            gains.push_back(rig.K().Table(0).gain[0]);
            // Closing the note lets the next Strike count as a new note-on, which is where the
            // position is drawn again.
            rig.Fill(1, 0.0f);
            rig.Run();
        }
        const bool moved = gains[0] != gains[1] || gains[1] != gains[2];
        EXPECT_EQ(moved, error > 0.02f) << error;
    }
}

// A damped factor of 0.5 takes the decay from 2.0 to 2.0 * 0.5 = 1.0 in 88 steps. At 11 samples a
// step that is roughly 960 samples, well inside the 2000 watched. With a factor of 0.9 the decay
// does not move at all.
TEST(QvnResonator, ReleaseGlidesTheDecayInStepsEveryElevenSamples) {
    const struct {
        float damped;
        bool glides;
    } cases[] = {{0.5f, true}, {0.9f, false}};
    for (const auto& c : cases) {
        QvnRig rig;
        rig.Set(qvn::modal::kQvnDecay, 2.0f);
        rig.Set(qvn::modal::kQvnDecay0Damped, c.damped);
        rig.Strike();
        rig.Run();
        EXPECT_EQ(rig.K().DecaySteps(), 88);
        ASSERT_FLOAT_EQ(rig.K().DecayRamp(0).current, 2.0f);
        rig.Fill(1, 0.0f);
        std::vector<int> steps;
        float previous = rig.K().DecayRamp(0).current;
        for (int i = 0; i < 2000; ++i) {
            // Running one sample at a time makes the loop index the exact sample on which the ramp
            // moved.
            rig.Run(1);
            const float now = rig.K().DecayRamp(0).current;
            if (now != previous) steps.push_back(i);
            previous = now;
        }
        if (!c.glides) {
            EXPECT_TRUE(steps.empty()) << c.damped;
            continue;
        }
        ASSERT_EQ(steps.size(), 88u);
        EXPECT_EQ(steps[0], 0);  // the release sample
        // Starts at the third step because the gap between the first two is left open: the first
        // comes on the release sample and need not fall on the regular grid.
        for (size_t k = 2; k < steps.size(); ++k) ASSERT_EQ(steps[k] - steps[k - 1], 11) << k;
        EXPECT_FLOAT_EQ(rig.K().DecayRamp(0).current, 1.0f);
    }
}

// One unit of impedance is a factor of two in B's output gain. In topology 313 A's impedance
// raises it from 2^-12 to 2^-11; in 312 B's own impedance raises it to 2. In 311 a pitch of 1 on
// input 6 with full impedance modulation has the same effect as one unit. A's gain stays at 1
// throughout.
TEST(QvnResonator, OutputGainOfBFollowsTheImpedances) {
    const struct {
        int topology;
        float impedance_a, impedance_b, imp_mod_b, pitch_b;
        double gain;
    } cases[] = {
        {313, 0.0f, 0.0f, 0.0f, 0.0f, std::ldexp(1.0, -12)},
        {313, 1.0f, 0.0f, 0.0f, 0.0f, std::ldexp(1.0, -11)},
        {312, 0.0f, 1.0f, 0.0f, 0.0f, 2.0},
        {311, 0.0f, 0.0f, 1.0f, 1.0f, 2.0},  // B's pitch moves its impedance
        {310, 0.0f, 0.0f, 0.0f, 0.0f, 1.0},  // B still computed while silent
    };
    for (const auto& c : cases) {
        QvnRig rig;
        rig.Set(qvn::modal::kQvnTopology, static_cast<float>(c.topology));
        rig.Set(qvn::modal::kQvnImpedance, c.impedance_a);
        rig.Set(qvn::modal::kQvnImpedance + B, c.impedance_b);
        rig.Set(qvn::modal::kQvnImpMod + B, c.imp_mod_b);
        rig.Fill(6, c.pitch_b);
        rig.Strike();
        EXPECT_DOUBLE_EQ(rig.K().OutputGain(1), c.gain) << c.topology;
        EXPECT_DOUBLE_EQ(rig.K().OutputGain(0), 1.0);
    }
}

TEST(QvnResonator, EveryTopologySoundsAndOthersAreSilent) {
    const struct {
        int topology;
        bool sounds;
    } cases[] = {{310, true}, {311, true}, {312, true}, {313, true}, {314, false}, {0, false}};
    for (const auto& c : cases) {
        QvnRig rig;
        rig.Set(qvn::modal::kQvnTopology, static_cast<float>(c.topology));
        rig.Strike();
        const std::vector<float> out = rig.Render(8);
        for (float v : out) ASSERT_TRUE(std::isfinite(v)) << c.topology;
        EXPECT_EQ(xj3test::Rms(out, 0, out.size()) > 1e-6, c.sounds) << c.topology;
        // Output 2 must carry the same samples as output 1; the buffers compared are those of the
        // last rendered chunk.
        for (int i = 0; i < xj3test::kChunk; ++i) ASSERT_EQ(rig.Out(2)[i], rig.Out(1)[i]) << c.topology;
        // A body that does not run keeps its states at rest.
        const bool a_runs = c.topology == 310 || c.topology == 312 || c.topology == 313;
        const bool b_runs = c.topology >= 311 && c.topology <= 313;
        // A filter state that is exactly zero shows that the body was not run, because a struck
        // body still rings after eight chunks.
        EXPECT_EQ(rig.K().Table(0).mode[0].s1 != 0.0, a_runs) << c.topology;
        EXPECT_EQ(rig.K().Table(1).mode[0].s1 != 0.0, b_runs) << c.topology;
    }
}

TEST(QvnResonator, DefaultStringRingsAtMiddleC) {
    QvnRig rig;
    // With one decay rate for all modes, the level difference between the two windows measures the
    // decay time. Faster upper modes would add to the early window and make the drop look larger.
    rig.Set(qvn::modal::kQvnTone, 0.0f);  // upper modes decay like the fundamental
    rig.Strike();
    const std::vector<float> out = rig.Render(60);
    EXPECT_NEAR(xj3test::FundamentalHz(out, 4410, 16384, kRate), 261.62, 1.0);
    // Decay time 1 s to -60 dB: about 30 dB between 0.1 s and 0.6 s.
    const double early = xj3test::Rms(out, 4410, 2205);
    const double late = xj3test::Rms(out, 4410 + 22050, 2205);
    EXPECT_NEAR(20.0 * std::log10(early / late), 30.0, 3.0);
}

TEST(QvnResonator, TubesRingAtTheFundamentalAndTheClosedOneHasOddHarmonics) {
    for (int kind : {56, 57}) {
        QvnRig rig;
        rig.Set(qvn::modal::kQvnType, static_cast<float>(kind));
        rig.Set(qvn::modal::kQvnTone, 1.0f);  // a high loss-filter corner keeps the harmonics
        rig.Set(qvn::modal::kQvnDecay, 4.0f);
        rig.Run();
        rig.Strike();
        const std::vector<float> out = rig.Render(20);
        // The loss filter's delay lowers the pitch by a couple of per cent.
        const double f = xj3test::PeakFrequency(out, 2048, 8192, kRate, 150.0, 400.0);
        EXPECT_NEAR(f, 261.62, 0.03 * 261.62) << kind;
        // The search band is placed around three times the measured pitch, not the nominal one,
        // because the loss filter has shifted the whole series.
        EXPECT_NEAR(xj3test::PeakFrequency(out, 2048, 8192, kRate, 2.5 * f, 3.5 * f), 3.0 * f, 0.01 * f) << kind;
        const double first = xj3test::ToneMagnitude(out, 2048, 8192, f, kRate);
        const double second = xj3test::ToneMagnitude(out, 2048, 8192, 2.0 * f, kRate);
        // A closed tube lacks the even harmonics, so its second must be under a thousandth of the
        // first; the open tube keeps it.
        if (kind == 56) {
            EXPECT_LT(second, 1e-3 * first);
        } else {
            EXPECT_GT(second, 0.1 * first);
        }
    }
}

TEST(QvnResonator, ModesAboveTheLimitAreDroppedAndAManualPartialSitsAtIt) {
    QvnRig rig;
    rig.Set(qvn::modal::kQvnQuality, 3.0f);  // 71 string modes
    rig.Set(qvn::modal::kQvnFrequency, 3.0f);
    rig.Strike();
    // Three octaves up the fundamental is 261.62 * 8 = 2093 Hz. Mode 10 lies at 20930 Hz, under
    // the limit of 0.95 * 22050 = 20947.5 Hz, and mode 11 at 23023 Hz is over it.
    EXPECT_EQ(rig.K().Table(0).active, 10);  // ratio 10 is just below 0.95 pi

    QvnRig manual;
    manual.Set(qvn::modal::kQvnType, 58.0f);
    manual.Set(qvn::modal::kQvnQuality, 3.0f);
    manual.Set(qvn::modal::kQvnFrequency, 1.0f);
    const float ratios[] = {50.0f, 2.0f, 3.0f, 4.0f};
    for (int k = 0; k < 4; ++k) manual.Set(qvn::modal::kQvnManualF1 + k, ratios[k]);
    manual.Strike();
    const qvn::modal::ModeTable& t = manual.K().Table(0);
    // The first partial is at 523.24 * 50 = 26162 Hz, over the limit. It is kept and placed at the
    // limit, but the count ends there, so the lower partials 2, 3 and 4 are dropped too.
    EXPECT_EQ(t.active, 1);
    // This reduces to (1 + a2) / 2, which takes the decay out of a1 and leaves the cosine of the
    // mode's angle, 0.95 pi.
    const double rho = 1.0 / (1.0 + (1.0 - t.mode[0].a2) / (1.0 + t.mode[0].a2));
    EXPECT_NEAR(t.mode[0].a1, -2.0 * rho * std::cos(2.9845131039619446), 1e-9);
}

TEST(QvnResonator, UnreadInputsChangeNothingAndRatioIsSilent) {
    const auto render = [](bool noise, float ratio) {
        QvnRig rig;
        // Both bodies run in this topology, so an input or ratio read by either one would show in
        // the output.
        rig.Set(qvn::modal::kQvnTopology, 312.0f);
        rig.Set(qvn::modal::kQvnRatio, ratio);
        rig.Set(qvn::modal::kQvnRatio + B, ratio);
        if (noise) {
            const std::vector<float> n = xj3test::Noise(xj3test::kChunk, 1.0f, 7);
            for (int input : {7, 9, 10}) std::copy(n.begin(), n.end(), rig.In(input));
        }
        rig.Strike();
        return rig.Render(4);
    };
    const std::vector<float> plain = render(false, 1.5f);
    // Exact equality is possible because every render starts from a new rig and plays the same
    // sequence.
    EXPECT_EQ(render(true, 1.5f), plain);
    EXPECT_EQ(render(false, 12.0f), plain);
}

// A message moves the frequency over 25 control ticks of ten samples. After 20 samples it has made
// two, 2 / 25 = 0.08, and after 270 it has arrived exactly. A loaded value is in use at once.
TEST(QvnResonator, LoadedValuesJumpWhileMessagesGlide) {
    for (bool loaded : {true, false}) {
        QvnRig rig;
        rig.Run();
        if (loaded) {
            xj3test::LoadBody(rig.dut, "frequency_a 1");
        } else {
            rig.Set(qvn::modal::kQvnFrequency, 1.0f);
        }
        rig.Run(20);
        const double value = rig.K().LastUsed(0, TwoBodyResonator::sFrequency);
        if (loaded) {
            EXPECT_EQ(value, 1.0);
        } else {
            EXPECT_GT(value, 0.0);  // two ticks of twenty-five
            EXPECT_LT(value, 0.1);
            rig.Run(250);
            EXPECT_EQ(rig.K().LastUsed(0, TwoBodyResonator::sFrequency), 1.0);
        }
    }
}

TEST(QvnResonator, SampleRateChangeKeepsTheForceFilterDesign) {
    QvnRig rig;
    const double b0 = rig.K().ForceFilter().b0;
    rig.dut->set_sample_rate(rig.dut, 96000);
    rig.Run();
    // The step count follows the rate, 88 at 44100 Hz and 192 at 96000 Hz, whereas the force
    // filter keeps its coefficient to the last bit.
    EXPECT_EQ(rig.K().DecaySteps(), 192);
    EXPECT_EQ(rig.K().ForceFilter().b0, b0);
}

TEST(QvnResonator, ANonFiniteForceSilencesTheBlockAndStartsAgain) {
    QvnRig rig;
    rig.Strike(std::numeric_limits<float>::quiet_NaN());
    for (int i = 0; i < xj3test::kChunk; ++i) ASSERT_EQ(rig.Out(1)[i], 0.0f);
    rig.Fill(1, 0.0f);
    rig.Run();
    // No reset is called in between: closing the note and striking again has to be enough to bring
    // the sound back.
    rig.Strike();
    const std::vector<float> out = rig.Render(2);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(xj3test::Rms(out, 0, out.size()), 1e-6);
}

TEST(QvnResonator, BCoefficientsFollowItsNewGainsOnTheNoteOnSample) {
    QvnRig rig;
    rig.Set(qvn::modal::kQvnTopology, 311.0f);
    rig.Set(qvn::modal::kQvnTone + B, 0.0f);  // every mode decays alike, so g / gain is one number
    rig.Set(qvn::modal::kQvnExciX + B, 0.3f);
    rig.Run();
    rig.Fill(1, 1.0f);
    // A single sample is run, so coefficients computed from the gains before the note-on would
    // still be visible here as unequal quotients.
    rig.Run(1);
    const qvn::modal::ModeTable& t = rig.K().Table(1);
    ASSERT_EQ(t.active, 4);
    ASSERT_NE(t.gain[0], 1.0);
    for (int i = 1; i < 4; ++i) EXPECT_NEAR(t.mode[i].g / t.gain[i], t.mode[0].g / t.gain[0], 1e-12 * t.mode[0].g / t.gain[0]);
}

TEST(QvnResonator, PitchInputIsReadOnlyWhenCoefficientsAreDue) {
    QvnRig rig;
    rig.Strike();
    const double held = rig.K().Table(0).mode[0].a1;
    rig.Fill(3, 1.0f);
    rig.Run();
    EXPECT_EQ(rig.K().Table(0).mode[0].a1, held);  // nothing else moved
    // While the note is held the pitch input is ignored, so the note must end before a new one can
    // pick the pitch up.
    rig.Fill(1, 0.0f);
    rig.Run();
    rig.Strike();  // the note-on sees the new pitch
    EXPECT_NE(rig.K().Table(0).mode[0].a1, held);
}

TEST(QvnResonator, PitchModulationMovesAsModesPerSample) {
    // Input 4 bends A's modes without recomputing them: a steady modulation
    // of 0.3 octave raises the ring (by the first-order term, about a
    // quarter less than the full 0.3 octave).
    QvnRig rig;
    rig.Set(qvn::modal::kQvnTone, 0.0f);
    rig.Strike();
    rig.Fill(4, 0.3f);
    const std::vector<float> out = rig.Render(20);
    const double hz = xj3test::FundamentalHz(out, 2048, 8192, kRate);
    // The full 0.3 octave would give 261.62 * 2^0.3 = 322 Hz and a quarter less about 306 Hz. Both
    // lie inside the bounds, while the unmodulated 261.62 Hz does not.
    EXPECT_GT(hz, 290.0);
    EXPECT_LT(hz, 330.0);
}

}  // namespace

}  // namespace modal_test
