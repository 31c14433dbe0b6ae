// The clocked LFO record "sync_lfo": its internal clock, the cycle spread over
// a sync value's pulses, resets, its messages and its state text.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module.h"
#include "modular/state_text.h"
#include "modules/modulation/sync_lfo.h"
#include "tests/modules/modulation/sync_lfo_ids.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"

namespace modulation_test {

using namespace qvn::modulation;
using xj3test::Rig;

namespace {

enum { kSyncOut = 1, kResetOut = 2, kSignalOut = 3 };

t_module* NewLfo(const char* text = "44100 1024 lfo") { return create_sync_lfo(text); }

// Frames at which the signal steps from -1 up to +1 (the square's cycle starts).
std::vector<int64_t> CycleStarts(const std::vector<float>& x) {
    std::vector<int64_t> starts;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] > 0.0f) starts.push_back(static_cast<int64_t>(i));
    return starts;
}

std::string Saved(t_module* m) { return xj3test::SaveBody(m); }
void Load(t_module* m, const std::string& body) { xj3test::LoadBody(m, body); }

}  // namespace

TEST(SyncLfo, InternalClockMakesTwoHundredFortyPulsesPerBeatAndACycleSpansSixtyPulsesPerBeatOfTheSyncValue) {
    Rig rig(NewLfo());
    EXPECT_FLOAT_EQ(sync_lfo_half_period(rig.dut), 45.9375f);  // 44100 * 30 / (240 * 120)
    rig.Play(44100);
    int edges = 0;
    const std::vector<float>& clock = rig.Played(kSyncOut);
    for (size_t i = 1; i < clock.size(); ++i) edges += clock[i - 1] < 0.5f && clock[i] > 0.5f;
    EXPECT_NEAR(edges, 480, 1);  // 240 per beat, two beats a second

    struct Case {
        int steps;
        double samples_per_cycle;  // pulses per cycle x 91.875 samples per pulse
    };
    for (const Case c : {Case{20, 60 * 91.875}, Case{23, 30 * 91.875}, Case{14, 240 * 91.875}}) {
        SCOPED_TRACE(c.steps);
        Rig lfo(NewLfo());
        lfo.DeliverInt(kWave, 1);  // square: +1 on each cycle start
        lfo.DeliverInt(kSteps, c.steps);
        lfo.Play(static_cast<int64_t>(c.samples_per_cycle * 4 + 2000));
        const std::vector<int64_t> starts = CycleStarts(lfo.Played(kSignalOut));
        ASSERT_GE(starts.size(), 3u);
        for (size_t k = 2; k < starts.size(); ++k)  // the first cycle waits for the second pulse
            EXPECT_NEAR(static_cast<double>(starts[k] - starts[k - 1]), c.samples_per_cycle, 1.0);
    }
}

TEST(SyncLfo, MessagesAreLimitedToWhatTheClockAndTheTableCanTake) {
    Rig rig(NewLfo());
    struct Case {
        int id, sent, stored;
    };
    for (const Case c : {Case{kCoarse, 998, 998}, Case{kCoarse, 5000, 998}, Case{kCoarse, -7, 0},
                         Case{kFine, 12, 9}, Case{kSteps, 30, 24}, Case{kSteps, -3, 0}, Case{kWidth, 200, 127}}) {
        SCOPED_TRACE(::testing::Message() << c.id << " " << c.sent);
        rig.DeliverInt(c.id, c.sent);
        bool found = false;
        EXPECT_EQ(rig.Get(c.id, &found), c.stored);
        EXPECT_TRUE(found);
    }
    bool found = true;
    rig.Get(8, &found);
    EXPECT_FALSE(found);
    // Whole tempo 999 and tenths 9 still give a finite clock.
    rig.DeliverInt(kCoarse, 998);
    rig.DeliverInt(kFine, 9);
    EXPECT_NEAR(sync_lfo_half_period(rig.dut), 44100.0 * 30 / (240 * 999.9), 1e-4);
    // The steps of the table's ends keep the cycle within the table.
    rig.DeliverInt(kCoarse, 119);
    rig.DeliverInt(kSteps, 1000);
    rig.Play(20000);
    for (float v : rig.Played(kSignalOut)) ASSERT_TRUE(std::isfinite(v));
}

TEST(SyncLfo, AResetRestartsTheCycleAndPulsesOutputTwoForOneSampleOnly) {
    Rig rig(NewLfo());
    rig.DeliverInt(kWave, 0);
    rig.DeliverInt(kWidth, 0);  // a rising ramp: -1 at phase 0
    rig.DeliverInt(kSteps, 20);
    rig.input_fn[2] = [](int64_t f) { return (f >= 8000 && f < 9000) ? 1.0f : 0.0f; };
    rig.Play(12000);
    const std::vector<float>& reset = rig.Played(kResetOut);
    const std::vector<float>& signal = rig.Played(kSignalOut);
    for (int64_t f = 0; f < 12000; ++f) ASSERT_EQ(reset[f], f == 8000 ? 1.0f : 0.0f) << f;
    EXPECT_GT(signal[7999], -0.9f);
    EXPECT_FLOAT_EQ(signal[8000], -1.0f);

    // The message resets once per rise from 0 to 1, on the next sample.
    rig.input_fn[2] = nullptr;
    rig.Fill(2, 0.0f);
    rig.ClearHeard();
    const int64_t at = rig.now;
    rig.DeliverInt(kResetMsg, 1);
    rig.Play(100);
    rig.DeliverInt(kResetMsg, 1);  // no rise: nothing
    rig.Play(100);
    rig.DeliverInt(kResetMsg, 0);
    rig.DeliverInt(kResetMsg, 1);
    rig.Play(100);
    std::vector<int64_t> pulses;
    for (int64_t f = at; f < rig.now; ++f)
        if (rig.Played(kResetOut)[f] == 1.0f) pulses.push_back(f - at);
    EXPECT_EQ(pulses, (std::vector<int64_t>{0, 200}));
}

TEST(SyncLfo, AStoppedExternalClockLeavesTheSignalHoldingItsLastValue) {
    Rig rig(NewLfo());
    rig.DeliverInt(kSource, 1);
    rig.DeliverInt(kWave, 2);
    rig.DeliverInt(kSteps, 23);  // 30 pulses a cycle
    rig.input_fn[1] = [](int64_t f) { return (f < 3000 && f % 100 < 50) ? 1.0f : 0.0f; };
    rig.Play(10000);
    const std::vector<float>& signal = rig.Played(kSignalOut);
    const std::vector<float>& clock = rig.Played(kSyncOut);
    EXPECT_EQ(clock[50], 0.0f);
    EXPECT_EQ(clock[120], 1.0f);  // the external clock passes through
    // The cycle (3000 samples at one pulse per 100) ends near the end of the
    // pulses; from there on the value stands still.
    for (int64_t f = 3200; f < 10000; ++f) ASSERT_EQ(signal[f], signal[3200]);
    EXPECT_NEAR(signal[3200], signal[99], 0.05);  // the sine is back near its start value
}

TEST(SyncLfo, PulseWidthShapesTheTriangleAndTheSquare) {
    struct Case {
        int wave, width;
        float first, last;        // the signal at the start and just before the end of a cycle
        double positive_share;    // of the cycle
    };
    for (const Case c : {Case{0, 0, -1.0f, 1.0f, 0.5}, Case{0, 127, 1.0f, -1.0f, 0.5}, Case{1, 0, 1.0f, -1.0f, 0.05},
                         Case{1, 127, 1.0f, -1.0f, 0.95}}) {
        SCOPED_TRACE(::testing::Message() << c.wave << " " << c.width);
        Rig rig(NewLfo());
        rig.DeliverInt(kWave, c.wave);
        rig.DeliverInt(kWidth, c.width);
        rig.DeliverInt(kSteps, 20);
        rig.Play(20000);
        const std::vector<float>& s = rig.Played(kSignalOut);
        // The third cycle, from its restart at the 121st clock pulse to the 181st.
        std::vector<int64_t> pulses;
        const std::vector<float>& clock = rig.Played(kSyncOut);
        for (size_t i = 1; i < clock.size(); ++i)
            if (clock[i - 1] < 0.5f && clock[i] > 0.5f) pulses.push_back(static_cast<int64_t>(i));
        ASSERT_GT(pulses.size(), 181u);
        const int64_t begin = pulses[120], end = pulses[180];
        EXPECT_NEAR(s[begin], c.first, 0.02);
        EXPECT_NEAR(s[end - 2], c.last, 0.02);
        int64_t positive = 0;
        for (int64_t f = begin; f < end; ++f) positive += s[f] > 0.0f;
        EXPECT_NEAR(static_cast<double>(positive) / static_cast<double>(end - begin), c.positive_share, 0.02);
    }
}

TEST(SyncLfo, SampleAndHoldDrawsAtEachCycleFromItsSeed) {
    auto render = [](uint32_t seed) {
        Rig rig(NewLfo());
        sync_lfo_seed(rig.dut, seed);
        rig.DeliverInt(kWave, 3);
        rig.DeliverInt(kSteps, 23);
        rig.Play(30000);
        return rig.Played(kSignalOut);
    };
    const std::vector<float> a = render(7), b = render(7), c = render(8);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    int changes = 0;
    for (size_t i = 1; i < a.size(); ++i) {
        ASSERT_GE(a[i], -1.0f);
        ASSERT_LE(a[i], 1.0f);
        changes += a[i] != a[i - 1];
    }
    EXPECT_NEAR(changes, 30000 / 2756, 1);  // one new value per cycle of 30 pulses
}

TEST(SyncLfo, StateTextKeepsTheSevenSettingsInKeyedOrPositionalForm) {
    Rig rig(NewLfo());
    rig.dut->saved = 1;
    rig.DeliverInt(kCoarse, 89);
    rig.DeliverInt(kSteps, 20);
    rig.DeliverInt(kWave, 2);
    EXPECT_EQ(Saved(rig.dut),
              "  clock_source_param   0\n"
              "  tempo_coarse_param   90\n"
              "  tempo_fine_param     0\n"
              "  steps_param          20\n"
              "  wave_type_param      2\n"
              "  wave_polarity_param  0\n"
              "  pulse_width_param    64\n");

    Rig keyed(NewLfo()), positional(NewLfo());
    Load(keyed.dut, Saved(rig.dut));
    EXPECT_EQ(Saved(keyed.dut), Saved(rig.dut));
    Load(positional.dut, "0 120 0 7 0 0 64");
    Load(keyed.dut, "clock_source_param 0 tempo_coarse_param 120 tempo_fine_param 0 steps_param 7 "
                    "wave_type_param 0 wave_polarity_param 0 pulse_width_param 64 unknown_key 5");
    EXPECT_EQ(Saved(positional.dut), Saved(keyed.dut));
    Rig fresh(NewLfo());
    EXPECT_EQ(Saved(positional.dut), Saved(fresh.dut));

    // A load posts the seven settings of a saved record; a second positional
    // group overrides the first.
    Load(rig.dut, "0 120 0 7 0 0 64 1 130");
    EXPECT_EQ(rig.Get(kSource), 1);
    EXPECT_EQ(rig.Get(kCoarse), 129);
    for (int id = kSource; id <= kWidth; ++id) EXPECT_TRUE(rig.writer.Posted(id)) << id;
}

}  // namespace modulation_test
