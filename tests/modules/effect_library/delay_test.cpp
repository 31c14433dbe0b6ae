// The library's delays, choruses and flangers, and the soundboard.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modular/module.h"
#include "modular/sync_input.h"
#include "modules/effect_library/delay.h"
#include "modules/effect_library/dsp/glide_delay.h"
#include "modules/effect_library/static_delay.h"
#include "modules/effect_library/sync_delay.h"
#include "modules/effect_library/sync_ping_pong_delay.h"
#include "modules/effect_library/zb_sync_chorus.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"

namespace effect_library_test {

using namespace qvn::effect_library;
using xj3test::LoadBody;
using xj3test::Rig;
using xj3test::SaveBody;

namespace {

// Output 1 for an impulse at frame 0 on `input`, over `frames` frames.
std::vector<float> ImpulseResponse(Rig& r, int64_t frames, int input = 1) {
    // The rig hands the function frames counted from its start, so the impulse falls inside this
    // run only if the rig has not played before. A rig already at frame 2000 would get plain
    // silence.
    r.input_fn[static_cast<size_t>(input)] = [](int64_t f) { return f == 0 ? 1.0f : 0.0f; };
    r.Play(frames);
    return r.Played(1);
}

// ---- delay ----

TEST(Delay, NewInstancePassesItsInputUntilSwitchedOn) {
    Rig r(create_delay("44100 1024 0.01 0.5 d"));
    ASSERT_NE(r.dut, nullptr);
    r.input_fn[1] = [](int64_t f) { return std::sin(0.01f * static_cast<float>(f)); };
    r.Play(2000);
    // Equality is exact because a delay that is switched off has to copy its input: even a
    // multiplication by one followed by a mix could round.
    for (int64_t f = 0; f < 2000; ++f) ASSERT_EQ(r.Played(1)[f], std::sin(0.01f * static_cast<float>(f))) << f;

    Rig on(create_delay("44100 1024 0.01 0.5 d"));
    LoadBody(on.dut, " on 1");
    EXPECT_EQ(on.Get(3), 1.0f);
    const std::vector<float> y = ImpulseResponse(on, 2000);
    const int32_t d = DelayDistance(on.dut);
    EXPECT_EQ(d, 442);  // 0.01 s at 44.1 kHz, plus one
    // The dry signal passes at full level and each echo is scaled by the feedback of 0.5, the
    // first one included: 1 at frame 0, 0.5 at 442, 0.25 at 884.
    EXPECT_EQ(y[0], 1.0f);
    EXPECT_FLOAT_EQ(y[d], 0.5f);
    EXPECT_FLOAT_EQ(y[2 * d], 0.25f);
    // Silence one frame before the echo shows that the line reads whole samples; an interpolated
    // read would smear the impulse over its neighbours.
    EXPECT_EQ(y[d - 1], 0.0f);
}

TEST(Delay, SecondsKnobAndReadBack) {
    Rig r(create_delay("44100 1024 1 0.3 d"));
    // The seconds knob follows a square law: (64 / 128)² = 0.25 s.
    r.Deliver(1, 64, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(r.Get(1), 64.0f);
    EXPECT_EQ(DelayDistance(r.dut), 11026);  // 0.25 s is 11025 samples, plus one
    r.Deliver(2, 64, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(r.Get(2), 64.0f);
    // The flag starts true so that the check below passes only if the rig itself clears it for a
    // parameter the module does not answer.
    bool found = true;
    r.Get(6, &found);
    EXPECT_FALSE(found);
}

TEST(Delay, SyncHalvesALongNoteUntilItFitsAndSurvivesAZeroTempo) {
    QvnSyncInputPort port;
    port.current.tempo = 60.0f;
    Rig r(create_delay("44100 1024 1 0.3 d"));
    r.dut->saved = 1;
    ASSERT_TRUE(r.dut->accepts(r.dut, ATTACH_SYNC_INPUT));
    r.dut->attach(r.dut, ATTACH_SYNC_INPUT, reinterpret_cast<intptr_t>(&port));
    r.Deliver(4, 1, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(r.Get(4), 1.0f);
    r.Deliver(1, 127, PARAM_OLD_SCHOOL_INT);  // the longest note: 24 quarter notes
    EXPECT_EQ(DelaySyncValue(r.dut), 24.0f);
    // Emptying the record here means that the post to parameter 5 checked below can come only from
    // the block that shortened the note, not from the knob message.
    r.writer.messages.clear();
    r.Run();
    EXPECT_EQ(DelaySyncValue(r.dut), 1.5f);  // halved four times
    // At tempo 60 a quarter note lasts one second, so the note goes 24, 12, 6, 3, 1.5 and ends at
    // 1.5 × 44100 = 66150 samples. The extra sample of the unsynced setting is not added here. The
    // halving happens while processing: straight after the message the value was still 24.
    EXPECT_EQ(DelayDistance(r.dut), 66150);
    EXPECT_TRUE(r.writer.Posted(5));

    // No tempo: the delay stays as it is, and processing goes on.
    port.current.tempo = 0.0f;
    // A quarter note lasts 60 / tempo seconds, which has no usable value at zero and is negative
    // below it. Both blocks must therefore leave the last distance alone.
    r.Run();
    port.current.tempo = -20.0f;
    r.Run();
    EXPECT_EQ(DelayDistance(r.dut), 66150);
}

TEST(Delay, SyncWithoutAHostDrivenSourceStaysOff) {
    CSyncInputPort free_running;
    Rig r(create_delay("44100 1024 1 0.3 d"));
    r.dut->attach(r.dut, ATTACH_SYNC_INPUT, reinterpret_cast<intptr_t>(&free_running));
    r.Deliver(4, 1, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(r.Get(4), 0.0f);
    // The refusal is posted back on the same parameter, so a switch that was just turned on learns
    // that sync is still off.
    EXPECT_TRUE(r.writer.Posted(4));
    // The state text takes another way in than the message, and it must not turn sync on either
    // while the attached source is free running.
    LoadBody(r.dut, " sync_on_off 1");
    EXPECT_EQ(r.Get(4), 0.0f);
}

TEST(Delay, StateRoundTrip) {
    Rig a(create_delay("44100 1024 0.5 0.25 a"));
    a.Deliver(3, 1, PARAM_OLD_SCHOOL_INT);
    a.Deliver(1, 40, PARAM_OLD_SCHOOL_INT);
    const std::string text = SaveBody(a.dut);
    // Knob 40 gives (40 / 128)² = 0.09765625 s, which the text shows rounded to six significant
    // digits.
    EXPECT_NE(text.find("delay        0.0976562"), std::string::npos) << text;
    // The second instance starts from another delay and feedback, so equal text afterwards proves
    // that the load replaced both.
    Rig b(create_delay("44100 1024 1 0.3 b"));
    LoadBody(b.dut, text);
    EXPECT_EQ(SaveBody(b.dut), text);
    EXPECT_EQ(DelayDistance(b.dut), DelayDistance(a.dut));
}

// ---- static_delay ----

TEST(StaticDelay, LongestSettingGlidesToFiveSecondsInOneSecond) {
    Rig r(create_static_delay("48000 1024 s"));
    ASSERT_NE(r.dut, nullptr);
    GlideDelay& line = StaticDelayLineOf(r.dut);
    // The length is 2 to the 18th, the next power of two above the 240000 samples that five
    // seconds take at 48 kHz.
    EXPECT_EQ(line.Length(), 262144);
    r.Play(48000);  // the start-up glide at delay 0
    r.Deliver(1, 127, PARAM_OLD_SCHOOL_INT);
    // The knob is squared and scaled to seconds: 127 × 127 × 0.00031 is about 5, times 48000 gives
    // 240000 samples.
    EXPECT_EQ(line.Target(), 240000.0f);
    r.Play(24000);
    EXPECT_TRUE(line.Gliding());
    EXPECT_GT(line.Current(), 0.9f * 240000.0f);  // a one-pole path: most of the way at half time
    r.Play(24000);
    EXPECT_FALSE(line.Gliding());
    EXPECT_NEAR(line.ReadDistance(), 240000, 0.002 * 240000);
    EXPECT_EQ(r.Get(1), 127.0f);
    r.Deliver(1, 300, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(r.Get(1), 127.0f);  // answered within the knob's range
}

TEST(StaticDelay, SettledDelayIsExactAndAboveTheTopRateNoModule) {
    Rig r(create_static_delay("44100 1024 s"));
    r.Deliver(1, 10, PARAM_OLD_SCHOOL_INT);  // 100 × 0.00031 × 44100 = 1367 samples
    // A glide takes one second, 44100 frames at this rate, so 50000 frames bring it to its end
    // before the distance is read.
    r.Play(50000);
    const int32_t d = StaticDelayLineOf(r.dut).ReadDistance();
    EXPECT_NEAR(d, 1367, 4);  // the glide ends within 0.2 % of its jump
    // Input functions see frames counted from the rig's start, so the impulse has to be placed at
    // the present frame rather than at 0.
    const int64_t start = r.now;
    r.input_fn[1] = [start](int64_t f) { return f == start ? 1.0f : 0.0f; };
    r.Play(2000);
    EXPECT_EQ(r.Played(1)[static_cast<size_t>(start + d)], 1.0f);

    EXPECT_EQ(create_static_delay("192001 1024 s"), nullptr);
}

TEST(StaticDelay, StateBodyOfBareNumbersOrKeys) {
    // A bare number is taken by position, a known key by name, and an unknown key is skipped
    // together with its value.
    for (const char* body : {" 64", " time_param 64", " other 3 time_param 64"}) {
        Rig r(create_static_delay("44100 1024 s"));
        LoadBody(r.dut, body);
        EXPECT_EQ(r.Get(1), 64.0f) << body;
        // The target is cut to whole samples: 64 × 64 × 0.00031 s is about 1.2698 s, or 55996.5
        // samples, which becomes 55996.
        EXPECT_EQ(StaticDelayLineOf(r.dut).Target(), std::trunc(64.0f * 64.0f * 0.0003100006f * 44100.0f)) << body;
    }
    Rig r(create_static_delay("44100 1024 s"));
    r.Deliver(1, 64, PARAM_OLD_SCHOOL_INT);
    EXPECT_NE(SaveBody(r.dut).find("time_param   64"), std::string::npos) << SaveBody(r.dut);
}

// ---- sync_delay ----

TEST(SyncDelay, DelayIsSixtyTwoClockIntervalsTimesTheDivision) {
    struct Case {
        int steps;       // sync value
        int period;      // samples between clock edges
        float expected;  // target after the second measurement
        int fits;
    } cases[] = {
        {20, 8, 62 * 8, 1},             // "1/4": one beat of pulses
        {7, 10, 62 * 10 * 24, 1},       // the default "4d": 24
        {7, 200, 5 * 44100, 0},         // too long: held at five seconds
        {30, 10, 62 * 10 * 0.1666667f, 1},  // held to the last division
    };
    for (const Case& c : cases) {
        Rig r(create_sync_delay("44100 1024 s"));
        r.dut->saved = 1;
        r.Deliver(1, static_cast<float>(c.steps), PARAM_OLD_SCHOOL_INT);
        const int p = c.period;
        r.input_fn[1] = [p](int64_t f) { return (f % p) < p / 2 ? 1.0f : 0.0f; };
        // With a period of 8 the rising edges that close the two measurements come at frames 496
        // and 992. The one extra frame is what lets the second of them be seen.
        r.Play(static_cast<int64_t>(p) * 62 * 2 + 1);
        // The held cases work out as follows: 62 × 200 × 24 = 297600 exceeds five seconds and
        // stops at 220500, while step 30 acts as step 24 and gives 62 × 10 / 6 = 103.3, cut to
        // 103.
        EXPECT_EQ(SyncDelayLineOf(r.dut).Target(), std::trunc(c.expected)) << c.steps << " " << p;
        EXPECT_EQ(SyncDelayFits(r.dut), c.fits);
        EXPECT_EQ(r.Get(1), static_cast<float>(c.steps > 24 ? 24 : c.steps));
        ASSERT_FALSE(r.writer.messages.empty());
        EXPECT_EQ(r.writer.messages.back().param_id, 2);
    }
}

TEST(SyncDelay, StoppedClockKeepsTheLastDelay) {
    Rig r(create_sync_delay("44100 1024 s"));
    r.Deliver(1, 20, PARAM_OLD_SCHOOL_INT);
    r.input_fn[1] = [](int64_t f) { return f < 62 * 16 * 2 && (f % 16) < 8 ? 1.0f : 0.0f; };
    // The pulses end at frame 1984. The two silent seconds after them let the glide settle and
    // would expose a measurement that kept growing while no edge arrives; the target must remain
    // 62 × 16 = 992.
    r.Play(62 * 16 * 2 + 44100 * 2);
    EXPECT_EQ(SyncDelayLineOf(r.dut).Target(), 62.0f * 16.0f);
    EXPECT_NEAR(SyncDelayLineOf(r.dut).ReadDistance(), 62 * 16, 3);
    LoadBody(r.dut, " steps_param 5");
    EXPECT_EQ(r.Get(1), 5.0f);
    EXPECT_NE(SaveBody(r.dut).find("steps_param 5"), std::string::npos) << SaveBody(r.dut);
}

// ---- state lines ----

// The delays and the tempo-synced chorus start each state line's key at the
// indent, padded with blanks to their width (13, 12 for the sync delay's
// one key, 21 for the chorus), and follow it with the value.
TEST(SyncedTimeEffects, StateLinesStartTheirKeysAtTheIndent) {
    struct Case {
        t_module* (*factory)(const char*);
        const char* text;
        const char* body;  // SaveBody's indent is two blanks
    };
    const Case cases[] = {
        {create_delay, "44100 1024 0.01 0.5 d",
         "  delay        0.01\n"
         "  feedback     0.5\n"
         "  on           0\n"
         "  sync_on_off  0\n"
         "  sync_value   1\n"},
        {create_static_delay, "44100 1024 d", "  time_param   0\n"},
        {create_sync_delay, "44100 1024 d", "  steps_param 7\n"},
        {create_sync_ping_pong_delay, "44100 1024 d",
         "  steps_param  14\n"
         "  delay        22050\n"
         "  feedback     0.33\n"
         "  cutoff       4000\n"
         "  angle        0.5\n"
         "  dry          1\n"
         "  wet          0.5\n"
         "  sync         1\n"
         "  bypass       0\n"},
        {create_zb_sync_chorus, "44100 1024 c",
         "  clock_source_param   1\n"
         "  tempo_coarse_param   120\n"
         "  tempo_fine_param     0\n"
         "  steps_param          7\n"
         "  delay                0.04\n"
         "  mix                  0\n"
         "  spread               0.5\n"
         "  depth                0.0005\n"
         "  feedback             0.01\n"
         "  mode                 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Rig r(c.factory(c.text));
        // The instances are saved as created, and the whole body is compared, so this also fixes
        // the default values and the order of the keys.
        EXPECT_EQ(SaveBody(r.dut), c.body);
    }
}

}  // namespace

}  // namespace effect_library_test
