/*
 * Checks a low-frequency oscillator through messages, loaded state text and its live state record.
 * A phase counted in cycles grows by an increment each sample; the increment comes either from a
 * free rate or, when a host transport is attached and sync is on, from a cycle length in beats and
 * the tempo. The tests choose rates that give round increments, so that single output samples can
 * be worked out by hand. Several steps within a test build on the phase and settings left by the
 * steps before.
 */
#include "modules/wave_guide/lfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "modular/module.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"

namespace wave_guide_test {

namespace {

using namespace qvn::wave_guide;
using xj3test::Rig;

constexpr float kRate = 44100.0f;

// Returns the live record, so a test can also set the phase or the held level between runs.
LfoState& State(t_module* m) { return *module_state_as<LfoState>(m); }

void Send(Rig& r, int id, float v) { r.Deliver(id, v, PARAM_OLD_SCHOOL_FLOAT); }

TEST(Lfo, FreeRateMappingReadsBackTruncated) {
    Rig r(create_lfo("44100 1024 lfo"));
    ASSERT_NE(r.dut, nullptr);
    struct Case {
        float v;
        float hz;
    };
    for (const Case c : {Case{0.0f, 0.15f}, Case{64.0f, 1.7284f}, Case{127.0f, 19.169f}}) {
        Send(r, LFO_RATE, c.v);
        EXPECT_NEAR(State(r.dut).frequency, c.hz, c.hz * 1e-3f) << c.v;
        // The increment is in cycles per sample, so the rate is divided by the sampling frequency.
        EXPECT_FLOAT_EQ(State(r.dut).increment, State(r.dut).frequency / kRate);
        const float back = r.Get(LFO_RATE);
        EXPECT_LE(back, c.v) << "never rounded up";
        EXPECT_GE(back, c.v - 1.0f);
        // The display holds fifteenths of a hertz, truncated: 0.15 Hz gives 2.25 and shows 2.
        EXPECT_EQ(r.Get(LFO_DISPLAY), std::trunc(State(r.dut).frequency * 15.0f));
    }
    bool found = true;
    r.Get(LFO_LAMP_FIRST_HALF, &found);
    EXPECT_FALSE(found) << "the lamps carry no parameter";
}

TEST(Lfo, WavesWrapAtOneOrOnlyAboveOne) {
    // Half a cycle per sample: the phase runs 0.5, 1.0, 1.5 ...
    Rig r(create_lfo("44100 1024 lfo"), 4);
    xj3test::LoadBody(r.dut, "frequency 22050");
    ASSERT_FLOAT_EQ(State(r.dut).increment, 0.5f);

    Send(r, LFO_WAVE_TYPE, 1);  // square wraps at 1: -1, then back to 1
    // From phase 0 the first sample reaches 0.5 and the low half; the second reaches 1.0, which
    // wraps to 0 and the high half.
    r.Run(2);
    EXPECT_EQ(r.OutFrames()[0], -1.0f);
    EXPECT_EQ(r.OutFrames()[1], 1.0f);
    EXPECT_EQ(State(r.dut).phase, 0.0f);

    State(r.dut).phase = 0.0f;
    Send(r, LFO_WAVE_TYPE, 2);  // the sine keeps a phase of exactly 1
    // The same two steps end on 1.0 without a wrap, and the sine of a whole turn is zero again.
    r.Run(2);
    EXPECT_EQ(State(r.dut).phase, 1.0f);
    EXPECT_NEAR(r.OutFrames()[1], 0.0f, 1e-5f);

    State(r.dut).phase = 0.0f;
    State(r.dut).value = 1.0f;
    // A fixed seed lets a second generator predict the draw, and the level set to 1 just before
    // shows how long the old one is held.
    lfo_seed(r.dut, 77);
    Send(r, LFO_WAVE_TYPE, 3);  // random: a new level only once the phase passes 1
    r.Run(3);
    qvn::Random reference(77);
    EXPECT_EQ(r.OutFrames()[1], 1.0f);
    // The phases are 0.5, 1.0 and 1.5, so only the third sample draws. The scale takes a draw of 0
    // to 1 and one of 32767 to about -1.
    EXPECT_FLOAT_EQ(r.OutFrames()[2], 1.0f - static_cast<float>(reference.Next()) * 0.000061037019f);

    Send(r, LFO_WAVE_TYPE, 9);  // any other value is the triangle
    EXPECT_EQ(r.Get(LFO_WAVE_TYPE), 0.0f);
}

TEST(Lfo, TriangleFallsThenRisesOncePerCycle) {
    Rig r(create_lfo("44100 1024 lfo"), 1000);
    xj3test::LoadBody(r.dut, "frequency 441");  // 100 samples per cycle
    r.Run(1000);
    const std::span<float> out = r.OutFrames();
    const auto [lo, hi] = std::minmax_element(out.begin(), out.end());
    EXPECT_NEAR(*lo, -1.0f, 0.05f);
    // The triangle moves by 4 times the increment per sample, here 4 × 0.01 = 0.04.
    EXPECT_LE(*hi, 1.0f + 4.0f * State(r.dut).increment + 1e-4f);  // at most one step past the top
    int cycles = 0;
    // Counts the low points. Being strict on one side only makes a bottom of two equal samples
    // count once.
    for (size_t i = 1; i + 1 < out.size(); ++i) cycles += out[i] < out[i - 1] && out[i] <= out[i + 1];
    EXPECT_EQ(cycles, 10);

}

TEST(Lfo, DamagedRatesHoldOrLimitTheWave) {
    Rig r(create_lfo("44100 1024 lfo"), 256);
    struct Case {
        const char* body;
        float increment;
    };
    // A negative or NaN rate stops the phase, and a huge one is held to half a cycle per sample.
    for (const Case c : {Case{"frequency -5", 0.0f}, Case{"frequency 1e9", 0.5f}, Case{"frequency nan", 0.0f}}) {
        xj3test::LoadBody(r.dut, c.body);
        EXPECT_EQ(State(r.dut).increment, c.increment) << c.body;
        r.Run(256);
        // The bound of 3 is the top plus one step at the fastest rate: 1 + 4 × 0.5.
        for (float v : r.OutFrames()) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 3.0f) << c.body;
    }
    // A synchronised cycle of no length holds the wave too.
    QvnSyncInputPort host;
    host.previous = t_sync_state{1, 120.0f, 0.0};
    r.dut->attach(r.dut, ATTACH_SYNC_INPUT, &host);
    xj3test::LoadBody(r.dut, "sync_on_off 1 sync_value 0");
    r.Run(16);
    EXPECT_EQ(State(r.dut).increment, 0.0f);
}

TEST(Lfo, LampsAreCheckedEvery2502Samples) {
    Rig r(create_lfo("44100 1024 lfo"), 1);  // 1 Hz: the phase passes 0.5 at sample 22050
    std::vector<std::pair<int, std::vector<int>>> seen;
    for (int i = 1; i <= 50000; ++i) {
        const size_t before = r.writer.messages.size();
        // Blocks of one sample make the loop counter the exact sample at which a message appears.
        r.Run(1);
        if (r.writer.messages.size() == before) continue;
        std::vector<int> posted;
        // Packs parameter and value into one number: 41 is parameter 4 set to 1.
        for (size_t k = before; k < r.writer.messages.size(); ++k)
            posted.push_back(r.writer.messages[k].param_id * 10 + r.writer.messages[k].value.as_int);
        seen.push_back({i, posted});
    }
    // The first checks find the first half already shown: nothing is posted.
    const std::vector<std::pair<int, std::vector<int>>> expected = {{2502 * 9, {30, 41}}, {2502 * 18, {31, 40}}};
    // The phase passes 0.5 at sample 22050, and the next check is the ninth, at 22518. The cycle
    // ends at 44100 and is seen by the eighteenth, at 45036.
    EXPECT_EQ(seen, expected);
}

TEST(Lfo, SyncNeedsAHostTransport) {
    Rig r(create_lfo("44100 1024 lfo"));
    CSyncInputPort free_port;
    EXPECT_EQ(r.dut->accepts(r.dut, ATTACH_SYNC_INPUT), 1);
    // The plain port is accepted as an attachment, yet it brings no host transport, so turning
    // sync on is still refused.
    EXPECT_EQ(r.dut->attach(r.dut, ATTACH_SYNC_INPUT, &free_port), 1);
    Send(r, LFO_SYNC, 1);  // refused, and shown off again although the record is not saved
    EXPECT_EQ(r.Get(LFO_SYNC), 0.0f);
    ASSERT_EQ(r.writer.messages.size(), 1u);
    EXPECT_EQ(r.writer.messages[0].param_id, LFO_SYNC);
    EXPECT_EQ(r.writer.Value(0), 0.0f);

    QvnSyncInputPort host;
    r.dut->attach(r.dut, ATTACH_SYNC_INPUT, &host);
    Send(r, LFO_SYNC, 1);
    EXPECT_EQ(r.Get(LFO_SYNC), 1.0f);
    struct Case {
        float v;
        float beats;
        float knob;
    };
    for (const Case c : {Case{0.0f, 24.0f, 3.0f}, Case{127.0f, 1.0f / 12.0f, 125.0f}}) {
        Send(r, LFO_RATE, c.v);
        EXPECT_FLOAT_EQ(State(r.dut).sync_beats, c.beats);
        // While synchronised the knob selects from steps of cycle length, so it reads back as the
        // step's own position: 127 returns 125.
        EXPECT_EQ(r.Get(LFO_RATE), c.knob);
    }
    Send(r, LFO_SYNC, 0);  // off restores the free rate at once
    // Still the 1 Hz from before, although the rate knob was moved twice: under sync it sets the
    // beats and leaves the free rate untouched.
    EXPECT_FLOAT_EQ(State(r.dut).increment, 1.0f / kRate);
}

TEST(Lfo, TransportStartAlignsThePhaseAndTempoChangesKeepIt) {
    Rig r(create_lfo("44100 1024 lfo"), 64);
    QvnSyncInputPort host;
    r.dut->attach(r.dut, ATTACH_SYNC_INPUT, &host);
    Send(r, LFO_SYNC, 1);
    Send(r, LFO_RATE, 55);  // a 2-beat cycle
    ASSERT_FLOAT_EQ(State(r.dut).sync_beats, 2.0f);
    // Position 5.5 in cycles of 2 beats is 2.75 cycles, which puts the phase at 0.75 before the
    // first sample's step.
    host.previous = t_sync_state{1, 120.0f, 5.5};
    r.Run(1);
    const float increment = 1.0f / kRate;  // 2 beats at 120 BPM: one second
    EXPECT_FLOAT_EQ(State(r.dut).increment, increment);
    EXPECT_NEAR(State(r.dut).phase, 0.75f + increment, 1e-6f);
    EXPECT_NEAR(r.OutFrames()[0], 4.0f * increment, 1e-5f);  // 4 x 0.75 - 3 = 0, then rising

    const float phase = State(r.dut).phase;
    // Half the tempo doubles the cycle to two seconds. Aligning again at beat 5.6 would jump to
    // phase 0.8; the phase has to run on from about 0.75 instead.
    host.previous = t_sync_state{1, 60.0f, 5.6};
    r.Run(1);
    EXPECT_FLOAT_EQ(State(r.dut).increment, increment / 2.0f);
    EXPECT_NEAR(State(r.dut).phase, phase + increment / 2.0f, 1e-6f);
}

TEST(Lfo, StateReadsBackAndKeepsAnOddSyncLength) {
    Rig a(create_lfo("44100 1024 lfo"));
    Send(a, LFO_RATE, 90);
    Send(a, LFO_WAVE_TYPE, 2);
    const std::string body = xj3test::SaveBody(a.dut);
    EXPECT_EQ(body.rfind("   frequency   ", 0), 0u) << body;  // the value starts in the sixteenth column
    EXPECT_NE(body[15], ' ');

    Rig b(create_lfo("44100 1024 lfo"));
    b.dut->saved = 1;
    // The extra keys follow the saved ones, so their values are the last ones read.
    xj3test::LoadBody(b.dut, body + " sync_value 2.5 srate 48000");
    EXPECT_EQ(b.Get(LFO_RATE), a.Get(LFO_RATE));
    EXPECT_EQ(b.Get(LFO_WAVE_TYPE), 2.0f);
    EXPECT_EQ(b.dut->process, a.dut->process) << "the wave's own process is installed";
    // 2.5 beats matches no division, so it is kept as loaded and only the displayed division is
    // rounded to a near one.
    EXPECT_EQ(State(b.dut).sync_beats, 2.5f);
    EXPECT_EQ(b.Get(LFO_DIVISION), 15.0f);  // the nearest division, 8/3 beats
    EXPECT_EQ(State(b.dut).sample_rate, 48000.0f);
    std::vector<int> posted;
    for (const param_message& m : b.writer.messages) posted.push_back(m.param_id);
    // The lamps, parameters 3 and 4, are absent: a load reports settings only.
    EXPECT_EQ(posted, (std::vector<int>{1, 2, 5, 7, 8}));
}

}  // namespace

}  // namespace wave_guide_test
