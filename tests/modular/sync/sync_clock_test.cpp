#include "modular/sync/sync_clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr float kRate = 44100.0f;

TEST(SyncValues, TableNamesAndDisplayString) {
    EXPECT_EQ(get_sync_value_count(), 25.0f);

    std::vector<std::string> names{"stale", "entries", "x", "y", "z", "a", "b", "c", "d", "e", "f", "g",
                                   "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t", "u", "v"};
    fill_sync_value_names(names);
    ASSERT_EQ(names.size(), 25u);
    EXPECT_EQ(names.front(), "Off");
    EXPECT_EQ(names[20], "1/4");
    EXPECT_EQ(names.back(), "1/8t");

    const std::string display = get_sync_value_names();
    EXPECT_EQ(display,
              "\"Off 16d 16  16t 8d  8   8t  4d  4   4t  2d  2   2t  1d  1   1t  1/2d1/2 1/2t1/4d1/4 1/4t1/8d1/8 1/8t\"");
    EXPECT_EQ(display.size(), 102u);
    std::string rebuilt = "\"";
    for (const std::string& n : names) rebuilt += n + std::string(4 - n.size(), ' ');
    EXPECT_EQ(display, rebuilt + "\"");
}

TEST(SyncValues, LengthsFollowTheNames) {
    const float* beats = get_sync_value_beats();
    EXPECT_EQ(beats[0], 4.0f);  // "Off": one bar
    std::vector<std::string> names;
    fill_sync_value_names(names);
    // Every plain name n bars (or 1/k bar) lasts 4n beats; its dotted form
    // 1.5 times, its triplet form two thirds, except "1/8t", one third of "1/8".
    for (int i = 1; i < 25; ++i) {
        std::string name = names[i];
        float factor = 1.0f;
        if (name.back() == 'd') factor = 1.5f;
        if (name.back() == 't') factor = name == "1/8t" ? 1.0f / 3.0f : 2.0f / 3.0f;
        if (factor != 1.0f) name.pop_back();
        const float bars = name.rfind("1/", 0) == 0 ? 1.0f / std::stof(name.substr(2)) : std::stof(name);
        EXPECT_NEAR(beats[i], 4.0f * bars * factor, 1e-5f * beats[i]) << names[i];
    }
    EXPECT_EQ(beats[24], 0.1666667f);
}

// A clock ready for stepping: the initial pending reset already consumed.
t_sync_clock StartedClock() {
    t_sync_clock c;
    std::memset(&c, 0xA5, sizeof c);  // init must set every field
    sync_clock_init(&c, kRate);
    sync_clock_step(&c, 0.0f, 0.0f, 1.0f);
    return c;
}

TEST(SyncClock, InitStartsAtTheResetPhaseOneCyclePerBeatAt120) {
    t_sync_clock c;
    sync_clock_init(&c, kRate);
    EXPECT_FLOAT_EQ(c.increment, 2.0f / kRate);
    EXPECT_EQ(c.tempo, 120.0f);
    EXPECT_EQ(c.length_bars, 1.0f);
    EXPECT_FALSE(c.external);
    c.reset_phase = 0.3f;
    sync_clock_step(&c, 0.0f, 0.0f, 1.0f);
    EXPECT_EQ(c.phase, 0.3f);
    sync_clock_step(&c, 0.0f, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(c.phase, 0.3f + 2.0f / kRate);
}

TEST(SyncClock, InternalTempo) {
    struct Case {
        float tempo;
        float stored_tempo;
        float increment;
    } cases[] = {
        {120.0f, 120.0f, 2.0f / kRate},
        {60.0f, 60.0f, 1.0f / kRate},
        {0.0f, 0.0f, 0.0f},
        {-30.0f, 0.0f, 0.0f},                     // a negative tempo stops the clock
        {30.0f * kRate + 1000.0f, 30.0f * kRate + 1000.0f, 0.5f},  // limited to half a cycle per sample
    };
    for (const Case& k : cases) {
        t_sync_clock c = StartedClock();
        sync_clock_set_tempo(&c, k.tempo);
        EXPECT_EQ(c.tempo, k.stored_tempo) << k.tempo;
        EXPECT_FLOAT_EQ(c.increment, k.increment) << k.tempo;
        const float before = c.phase;
        for (int i = 0; i < 10; ++i) sync_clock_step(&c, 0.0f, 0.0f, 1.0f);
        if (k.increment == 0.0f) {
            EXPECT_EQ(c.phase, before) << k.tempo;
        }
    }

    t_sync_clock c = StartedClock();
    sync_clock_set_external(&c, 1);
    const float increment = c.increment;
    sync_clock_set_tempo(&c, 240.0f);  // external: only the tempo is kept
    EXPECT_EQ(c.tempo, 240.0f);
    EXPECT_EQ(c.increment, increment);
}

// Steps `n` samples with the clock input low, then one with it high.
void PulseAfter(t_sync_clock& c, int n) {
    for (int i = 0; i < n - 1; ++i) sync_clock_step(&c, 0.0f, 0.0f, 1.0f);
    sync_clock_step(&c, 1.0f, 0.0f, 1.0f);
}

TEST(SyncClock, ExternalPulsesSetTheIncrementAfterTheFirst) {
    t_sync_clock c = StartedClock();
    c.length_bars = 0.25f;
    const float internal = c.increment;
    sync_clock_set_external(&c, 1);
    PulseAfter(c, 37);  // only starts the measurement
    EXPECT_EQ(c.increment, internal);
    PulseAfter(c, 100);
    EXPECT_FLOAT_EQ(c.increment, 1.0f / 6000.0f);
    // A held clock input is one pulse, not one per sample.
    for (int i = 0; i < 50; ++i) sync_clock_step(&c, 1.0f, 0.0f, 1.0f);
    PulseAfter(c, 150);  // the interval counts from the last rising edge: 200 samples
    EXPECT_FLOAT_EQ(c.increment, 1.0f / (200.0f * 240.0f * 0.25f));

    // Leaving the external mode keeps the pulses' increment until a tempo comes.
    sync_clock_set_external(&c, 0);
    EXPECT_FLOAT_EQ(c.increment, 1.0f / (200.0f * 240.0f * 0.25f));
    sync_clock_set_tempo(&c, 120.0f);
    EXPECT_FLOAT_EQ(c.increment, 2.0f / kRate);
    PulseAfter(c, 10);  // pulses are ignored in internal mode
    EXPECT_FLOAT_EQ(c.increment, 2.0f / kRate);
}

TEST(SyncClock, SwitchingExternalOnTwiceRestartsTheMeasurementOnce) {
    t_sync_clock c = StartedClock();
    sync_clock_set_external(&c, 1);
    PulseAfter(c, 10);  // first pulse: measurement starts
    for (int i = 0; i < 60; ++i) sync_clock_step(&c, 0.0f, 0.0f, 1.0f);
    sync_clock_set_external(&c, 1);  // already external: nothing restarts
    PulseAfter(c, 40);
    EXPECT_FLOAT_EQ(c.increment, 1.0f / (100.0f * 240.0f));

    sync_clock_set_external(&c, 0);
    sync_clock_set_external(&c, 1);  // off and on again: the next pulse is a first one
    const float increment = c.increment;
    PulseAfter(c, 30);
    EXPECT_EQ(c.increment, increment);
}

TEST(SyncClock, ResetEdgeLandsOnTheResetPhaseExactly) {
    t_sync_clock c = StartedClock();
    sync_clock_set_tempo(&c, 30.0f * kRate);  // half a cycle per sample
    c.reset_phase = 0.7f;
    for (int i = 0; i < 3; ++i) sync_clock_step(&c, 0.0f, 1.0f, 1.0f);
    EXPECT_NE(c.phase, 0.7f);  // the reset input is not switched on

    c.reset_input_on = 1;
    sync_clock_step(&c, 0.0f, 0.0f, 1.0f);
    sync_clock_step(&c, 0.0f, 0.6f, 3.0f);  // rising edge, whatever the advance
    EXPECT_EQ(c.phase, 0.7f);
    sync_clock_step(&c, 0.0f, 0.9f, 1.0f);  // still high: no second reset
    EXPECT_NE(c.phase, 0.7f);
    sync_clock_step(&c, 0.0f, 0.5f, 1.0f);  // 0.5 is not above 0.5: low
    sync_clock_step(&c, 0.0f, 0.51f, 1.0f);
    EXPECT_EQ(c.phase, 0.7f);
}

TEST(SyncClock, AdvanceIsLimitedAndWraps) {
    struct Case {
        float increment;
        float rate_factor;
        float start;
        float expected;
    } cases[] = {
        {0.1f, 1.0f, 0.2f, 0.3f},
        {0.1f, 100.0f, 0.2f, 0.2f + 0.49999f},  // at most 0.49999 per sample
        {0.1f, -2.0f, 0.2f, 0.2f},              // never backwards
        {0.1f, std::numeric_limits<float>::quiet_NaN(), 0.2f, 0.2f},
        {0.3f, 1.0f, 0.9f, 0.9f + 0.3f - 1.0f},  // wraps above 1
        {0.1f, 1.0f, 0.9f, 1.0f},                // exactly 1 stays
    };
    for (const Case& k : cases) {
        t_sync_clock c = StartedClock();
        c.increment = k.increment;
        c.phase = k.start;
        sync_clock_step(&c, 0.0f, 0.0f, k.rate_factor);
        EXPECT_FLOAT_EQ(c.phase, k.expected) << k.increment << " x " << k.rate_factor << " from " << k.start;
    }
}

TEST(SyncClock, PulseCounterSaturatesWithoutPulses) {
    t_sync_clock c = StartedClock();
    sync_clock_set_external(&c, 1);
    c.pulse_counter = std::numeric_limits<int32_t>::max() - 1;
    for (int i = 0; i < 3; ++i) sync_clock_step(&c, 0.0f, 0.0f, 1.0f);
    EXPECT_EQ(c.pulse_counter, std::numeric_limits<int32_t>::max());
}

}  // namespace
