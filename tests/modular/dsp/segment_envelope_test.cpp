/*
 * Drives a SegmentEnvelope one sample at a time and compares what it returns with sequences worked
 * out by hand. A test adds segments, sets options such as a loop or a retrigger time, then raises
 * and lowers the gate. State carries over from call to call, so the order and number of calls
 * decide where in a segment the next check starts. SetGate returns the value from before its own
 * step, so expected sequences begin with the level the envelope already had, and value() read
 * after a call is one step ahead of the last output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "modular/dsp/segment_envelope.h"

namespace {

constexpr int kLinear = 0;
constexpr int kExp = SegmentEnvelope::kExponentialCurve;

// Durations of whole samples at a power-of-two rate, so every count is exact.
constexpr float kRate = 1024.0f;
// Dividing a small integer by 1024 is exact in float, so converting the time back at the same rate
// gives n again without rounding.
float samples(int n) { return static_cast<float>(n) / kRate; }

class SegmentEnvelopeTest : public ::testing::Test {
protected:
    // Both rates get the same value, so segment times convert to the sample counts the tests are
    // written in. Tests that build their own envelope must set both as well.
    SegmentEnvelopeTest() { env.sample_rate = env.test_sample_rate = kRate; }

    // One call per sample, as owners do; the returned values.
    std::vector<float> Run(bool gate, int n, float level_mod = 0.0f, float time_mod = 0.0f) {
        // The envelope is not reset here: a second Run goes on from where the last one stopped,
        // which is how the tests change the gate in the middle of a segment.
        std::vector<float> out;
        for (int i = 0; i < n; ++i) out.push_back(env.SetGate(gate, level_mod, time_mod, 1));
        return out;
    }

    // Compares only the first want.size() values, so a caller may run longer and check the state
    // afterwards. A failed size check leaves this helper, not the test that called it.
    void ExpectSequence(const std::vector<float>& got, const std::vector<float>& want) {
        ASSERT_GE(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << "sample " << i;
    }

    SegmentEnvelope env;
};

}  // namespace

TEST_F(SegmentEnvelopeTest, ExponentialSegmentArrivesExactlyOneSampleAfterItsLength) {
    env.AddSegment(1.0f, samples(100), kExp, true);
    const std::vector<float> out = Run(true, 103);
    EXPECT_EQ(out[0], 0.0f);  // the start level: the output lags by one sample
    for (int i = 1; i <= 100; ++i) ASSERT_GT(out[i], out[i - 1]) << i;
    // The exponential ramp aims slightly past its target: after 100 steps it stands near 1.0019,
    // and the next call replaces that with the exact level.
    EXPECT_NEAR(out[100], 1.0019f, 5e-5f);
    EXPECT_EQ(out[101], 1.0f);
    EXPECT_EQ(out[102], 1.0f);
}

TEST_F(SegmentEnvelopeTest, HoldsAtSustainThenReleases) {
    env.AddSegment(1.0f, samples(4), kLinear, false);
    env.AddSegment(0.5f, samples(4), kLinear, true);
    env.AddSegment(0.0f, samples(4), kLinear, false);
    // Each segment boundary takes one sample, in which the next segment starts.
    ExpectSequence(Run(true, 20), {0, .25f, .5f, .75f, 1, 1, .875f, .75f, .625f, .5f, .5f, .5f, .5f});
    // While holding, the index stays on the sustain segment; it becomes -1 only once the release
    // has played out.
    EXPECT_EQ(env.current_index(), 1);
    EXPECT_EQ(env.value(), 0.5f);
    // The first call with the gate off still returns 0.5 and starts segment 2, which then falls by
    // 0.5 / 4 = 0.125 a sample.
    ExpectSequence(Run(false, 8), {.5f, .375f, .25f, .125f, 0, 0, 0, 0});
    EXPECT_EQ(env.current_index(), -1);
}

// With no segment after the sustain point there is nothing to play on release. The envelope then
// ends at once, either on the last segment's level (0.3) or, with hold_at_end, on the value it has
// (0.75).
TEST_F(SegmentEnvelopeTest, ReleaseWithSustainAsLastSegmentJumpsOrFreezes) {
    for (bool hold : {false, true}) {
        SCOPED_TRACE(hold ? "hold at end" : "jump to last level");
        SegmentEnvelope e;
        e.sample_rate = e.test_sample_rate = kRate;
        e.hold_at_end = hold;
        e.AddSegment(1.0f, samples(4), kLinear, false);
        e.AddSegment(0.3f, samples(4), kLinear, true);
        for (int i = 0; i < 3; ++i) e.SetGate(true, 0, 0, 1);  // value now 0.75, mid-attack
        const float expected = hold ? 0.75f : 0.3f;
        EXPECT_FLOAT_EQ(e.SetGate(false, 0, 0, 1), expected);
        for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(e.SetGate(false, 0, 0, 1), expected);
        EXPECT_EQ(e.current_index(), -1);
    }
}

TEST_F(SegmentEnvelopeTest, LoopRepeatsWhileGateIsOnAndReleasesToLoopEnd) {
    env.AddSegment(1.0f, samples(2), kLinear, false);
    env.AddSegment(0.0f, samples(2), kLinear, false);
    env.AddSegment(0.5f, samples(2), kLinear, false);
    env.SetLoop(0, 2);
    // Two looped segments of two samples each, plus one sample for each boundary, make a period of
    // six. 24 calls are therefore four whole periods.
    const std::vector<float> period = {0, .5f, 1, 1, .5f, 0};
    const std::vector<float> out = Run(true, 24);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], period[i % 6], 1e-6f) << i;
    // The last call ended a period at 0 and started segment 0 again.
    ExpectSequence(Run(false, 6), {0, .25f, .5f, .5f, .5f});
    EXPECT_EQ(env.current_index(), -1);

    // A loop end equal to the segment count releases into the last segment.
    env.Reset();
    env.SetLoop(0, 3);
    Run(true, 3);  // value 1 at the end of segment 0
    EXPECT_EQ(env.SetGate(false, 0, 0, 1), 1.0f);
    EXPECT_EQ(env.current_index(), 2);
}

TEST_F(SegmentEnvelopeTest, SetLoopValidation) {
    for (int i = 0; i < 4; ++i) env.AddSegment(0.25f * i, samples(2), kLinear, false);
    struct Case {
        int start, end, want_start, want_end;
    } cases[] = {{-1, 3, -1, -1}, {0, 5, -1, -1}, {-1, -1, -1, -1}, {0, 4, 0, 4},
                 {3, 1, 3, 1},    {1, -2, 1, -2}, {1, 2, 1, 2}};
    for (const Case& c : cases) {
        // A valid loop is set first so that a refused pair can be seen to clear it: -1, -1
        // afterwards means the old loop is gone, not kept. An end of 4, equal to the segment
        // count, is accepted, while 5 is not.
        env.SetLoop(0, 2);
        env.SetLoop(c.start, c.end);
        EXPECT_EQ(env.loop_start(), c.want_start) << c.start << "," << c.end;
        EXPECT_EQ(env.loop_end(), c.want_end) << c.start << "," << c.end;
    }
}

TEST_F(SegmentEnvelopeTest, BackwardLoopJumpsOnceThenPlaysOut) {
    env.AddSegment(1.0f, samples(2), kLinear, false);
    env.AddSegment(0.0f, samples(2), kLinear, false);
    env.AddSegment(0.2f, samples(2), kLinear, false);
    env.AddSegment(0.7f, samples(2), kLinear, false);
    // The end lies before the start: on reaching index 1 the envelope jumps to segment 3, so
    // segments 1 and 2 are never heard.
    env.SetLoop(3, 1);
    // Segment 0 leads to segment 3, which then finishes: no second loop-back.
    ExpectSequence(Run(true, 9), {0, .5f, 1, 1, .85f, .7f, .7f, .7f, .7f});
    EXPECT_EQ(env.current_index(), -1);
}

TEST_F(SegmentEnvelopeTest, FreeRunIgnoresGateAndSustain) {
    env.AddSegment(1.0f, samples(2), kLinear, false);
    env.AddSegment(0.5f, samples(2), kLinear, true);
    env.AddSegment(0.0f, samples(2), kLinear, false);
    env.free_run = true;
    // The gate is up for a single call, just enough to start; everything after that runs with it
    // down.
    std::vector<float> out = Run(true, 1);
    for (float v : Run(false, 10)) out.push_back(v);
    ExpectSequence(out, {0, .5f, 1, 1, .75f, .5f, .5f, .25f, 0, 0, 0});
    EXPECT_EQ(env.current_index(), -1);

    // With a loop it keeps cycling after the gate has gone.
    env.Reset();
    env.SetLoop(0, 2);
    Run(true, 1);
    const std::vector<float> late = Run(false, 60);
    // The cycle is six samples long. These two outputs are calls 51 and 53 counted from the start,
    // places 3 and 5 in the cycle, where the level is 1 and 0.5; an envelope held at sustain would
    // give equal values.
    EXPECT_NE(late[50], late[52]);
    EXPECT_GE(env.current_index(), 0);
}

TEST_F(SegmentEnvelopeTest, RetriggerGlidesToStartLevelOrPlaysLegato) {
    for (bool retrigger : {true, false}) {
        SCOPED_TRACE(retrigger ? "retrigger" : "legato");
        SegmentEnvelope e;
        e.sample_rate = e.test_sample_rate = kRate;
        e.retrigger = retrigger;
        e.retrigger_time = samples(4);
        e.AddSegment(1.0f, samples(4), kLinear, false);
        e.AddSegment(0.5f, samples(4), kLinear, true);
        // The long release keeps the level near 0.5 when the gate returns, so both modes start
        // from 0.495. Retrigger first falls to 0 in four steps of 0.12375 and then plays segment
        // 0; legato starts segment 0 right there, in steps of (1 - 0.495) / 4 = 0.12625.
        e.AddSegment(0.0f, samples(100), kLinear, false);
        for (int i = 0; i < 12; ++i) e.SetGate(true, 0, 0, 1);
        e.SetGate(false, 0, 0, 1);  // release starts: 0.5 -> 0.495
        std::vector<float> out;
        for (int i = 0; i < 8; ++i) out.push_back(e.SetGate(true, 0, 0, 1));
        const std::vector<float> want =
            retrigger ? std::vector<float>{.495f, .37125f, .2475f, .12375f, 0, 0, .25f, .5f}
                      : std::vector<float>{.495f, .62125f, .7475f, .87375f, 1, 1, .875f, .75f};
        for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(out[i], want[i], 1e-5f) << i;
    }
}

TEST_F(SegmentEnvelopeTest, RetriggerFromSilenceJumpsToStartLevel) {
    env.retrigger = true;
    env.retrigger_time = samples(4);
    env.start_level = 0.2f;
    env.AddSegment(1.0f, samples(4), kLinear, true);
    // No glide is heard from the idle state: the first output is already 0.2, followed by steps of
    // (1 - 0.2) / 4 = 0.2.
    ExpectSequence(Run(true, 3), {.2f, .4f, .6f});
}

TEST_F(SegmentEnvelopeTest, ReleaseOrResetDuringRetriggerGlideDoesNotStartTheAttack) {
    env.retrigger = true;
    env.retrigger_time = samples(4);
    env.AddSegment(1.0f, samples(4), kLinear, false);
    env.AddSegment(0.5f, samples(4), kLinear, true);
    Run(true, 12);
    Run(false, 1);  // nothing to release to: takes 0.5 at once
    Run(true, 2);   // glide 0.5 -> 0 begins
    // The first segment is still waiting for the glide to end. Releasing now must drop that
    // waiting start, or the attack would play with the gate off.
    ASSERT_TRUE(env.start_pending());
    for (float v : Run(false, 20)) ASSERT_FLOAT_EQ(v, 0.5f);
    EXPECT_EQ(env.current_index(), -1);

    Run(true, 2);
    ASSERT_TRUE(env.start_pending());
    env.Reset();
    // If Reset left the start pending, the attack would show up as values above 0 within these 20
    // calls.
    for (float v : Run(false, 20)) ASSERT_EQ(v, 0.0f);
}

TEST_F(SegmentEnvelopeTest, RetriggerGlideWithoutSustainGoesOnToTheFirstSegment) {
    env.retrigger = true;
    env.retrigger_time = samples(4);
    env.AddSegment(1.0f, samples(4), kLinear, false);
    env.AddSegment(0.5f, samples(4), kLinear, false);
    // Twelve calls are enough to play both segments to the end, so the envelope rests at 0.5 when
    // the gate rises again and the glide has a level to fall from.
    Run(true, 12);
    Run(false, 1);
    ExpectSequence(Run(true, 8), {.5f, .375f, .25f, .125f, 0, 0, .25f, .5f});
}

// A skipped segment may still hand on its level as the starting point of the next one. In the
// first case 0.3 is passed on, so the last segment climbs by 0.2 / 4 = 0.05; in the second the
// value stays 1 and falls by 0.125.
TEST_F(SegmentEnvelopeTest, TooShortSegmentsAreSkipped) {
    struct Case {
        const char* name;
        std::vector<std::pair<float, int>> segments;  // level, samples
        int disabled;                                 // index, or -1
        int sustain;                                  // index, or -1
        std::vector<float> want;
    } cases[] = {
        {"enabled passes its level", {{1, 4}, {.3f, 0}, {.5f, 4}}, -1, -1, {0, .25f, .5f, .75f, 1, .3f, .35f, .4f}},
        {"disabled leaves the value", {{1, 4}, {.3f, 0}, {.5f, 4}}, 1, -1, {0, .25f, .5f, .75f, 1, 1, .875f, .75f}},
        {"rising gate passes levels even if disabled", {{.7f, 0}, {1, 4}}, 0, -1, {.7f, .775f, .85f}},
        {"no segment long enough", {{.2f, 0}, {.6f, 0}}, -1, -1, {.2f, .6f, .6f, .6f}},
        {"final zero-time segment is reached", {{1, 2}, {0, 0}}, -1, -1, {0, .5f, 1, 0, 0}},
        {"sustain stops the skipping", {{1, 2}, {.4f, 0}, {0, 2}}, -1, 1, {0, .5f, 1, .4f, .4f, .4f, .4f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentEnvelope e;
        e.sample_rate = e.test_sample_rate = kRate;
        for (size_t i = 0; i < c.segments.size(); ++i)
            e.AddSegment(c.segments[i].first, samples(c.segments[i].second), kLinear, static_cast<int>(i) == c.sustain);
        // In the cases that use this, the disabled segment also has zero length, so what differs
        // is whether its level is passed on, not whether it is skipped.
        if (c.disabled >= 0) e.SetSegmentEnabled(c.disabled, false);
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_NEAR(e.SetGate(true, 0, 0, 1), c.want[i], 1e-5f) << i;
    }
}

// Without a loop the search for a playable release segment goes forward: segment 2 has no length,
// so segment 3 falls from 0.5 by 0.125. With loop end 3 having no length it goes back to segment
// 2, which falls by 0.3 / 4 = 0.075.
TEST_F(SegmentEnvelopeTest, ReleaseLooksPastATooShortReleaseSegment) {
    struct Case {
        const char* name;
        std::vector<std::pair<float, int>> segments;  // level, samples; segment 1 is the sustain point
        int loop_end;                                 // loop (0, loop_end), or -1
        std::vector<float> want;                      // from the falling gate on
    } cases[] = {
        {"forward", {{1, 2}, {.5f, 2}, {.1f, 0}, {0, 4}}, -1, {.5f, .375f, .25f}},
        {"backward", {{1, 2}, {.5f, 2}, {.2f, 4}, {0, 0}}, 3, {.5f, .425f, .35f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentEnvelope e;
        e.sample_rate = e.test_sample_rate = kRate;
        for (size_t i = 0; i < c.segments.size(); ++i)
            e.AddSegment(c.segments[i].first, samples(c.segments[i].second), kLinear, i == 1);
        if (c.loop_end >= 0) e.SetLoop(0, c.loop_end);
        for (int i = 0; i < 6; ++i) e.SetGate(true, 0, 0, 1);  // at the sustain level
        ASSERT_EQ(e.value(), 0.5f);
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_NEAR(e.SetGate(false, 0, 0, 1), c.want[i], 1e-6f) << i;
    }
}

TEST_F(SegmentEnvelopeTest, ChangingTheRunningSegmentRetargetsItsRamp) {
    // A ramp of `length` samples to 1 with half of it run.
    auto start = [this](int curve, int length = 10) {
        // Reset comes before the setters so that they prepare a resting envelope; on a running
        // segment they would bend its ramp, which is what the checks below do on purpose.
        env.Reset();
        env.SetSegmentCurve(0, curve);
        env.SetSegmentLevel(0, 1.0f);
        env.SetSegmentTime(0, samples(length));
        Run(true, length / 2);
        ASSERT_EQ(env.remaining(), length / 2);
    };
    // Must come before the first start(), since setters ignore an index that has no segment.
    env.AddSegment(1.0f, samples(10), kLinear, true);

    start(kLinear);
    // Five samples have gone and the new length is two, so the setter itself finishes the ramp,
    // with no further SetGate call.
    env.SetSegmentTime(0, samples(2));  // shorter than the time already gone: ends now
    EXPECT_EQ(env.value(), 1.0f);
    EXPECT_EQ(env.remaining(), 0);

    start(kLinear);
    env.SetSegmentTime(0, samples(15));  // five more samples
    EXPECT_EQ(env.remaining(), 10);
    ExpectSequence(Run(true, 12), {.5f, .55f, .6f, .65f, .7f, .75f, .8f, .85f, .9f, .95f, 1, 1});

    start(kLinear);
    // Five samples remain for the distance from 0.5 to 2, which gives steps of 1.5 / 5 = 0.3.
    env.SetSegmentLevel(0, 2.0f);  // same arrival time, new level
    ExpectSequence(Run(true, 7), {.5f, .8f, 1.1f, 1.4f, 1.7f, 2, 2});

    start(kExp, 100);
    // Read before the level changes, because the allowed overshoot is 1% of the distance from here
    // to the new target.
    const float from = env.value();
    env.SetSegmentLevel(0, 2.0f);
    const std::vector<float> out = Run(true, 52);
    EXPECT_GT(out[50], 2.0f);
    EXPECT_LT(out[50] - 2.0f, 0.01f * (2.0f - from));  // arrives close, slightly beyond
    EXPECT_EQ(out[51], 2.0f);
}

TEST_F(SegmentEnvelopeTest, SensitivitiesScaleLevelAndTime) {
    env.AddSegment(0.5f, samples(8), kLinear, true);
    env.SetSegmentLevelSensitivity(0, 1.0f);
    env.SetSegmentTimeSensitivity(0, 1.0f);
    // Level modulation 1 doubles the level, time modulation 1 halves the time.
    ExpectSequence(Run(true, 6, 1.0f, 1.0f), {0, .25f, .5f, .75f, 1, 1});
}

TEST_F(SegmentEnvelopeTest, SetUpValidationAndIgnoredIndexes) {
    EXPECT_FALSE(env.AddSegment(1.0f, -0.1f, kLinear, false));
    EXPECT_FALSE(env.AddSegment(1.0f, std::numeric_limits<float>::quiet_NaN(), kLinear, false));
    EXPECT_EQ(env.segment_count(), 0);
    // Without segments a gate changes nothing.
    EXPECT_EQ(env.SetGate(true, 0, 0, 1), 0.0f);
    EXPECT_EQ(env.SetGate(false, 0, 0, 1), 0.0f);
    EXPECT_EQ(env.current_index(), -1);

    EXPECT_TRUE(env.AddSegment(1.0f, 0.0f, kLinear, false));
    EXPECT_TRUE(env.AddSegment(0.5f, samples(3), kLinear, true));
    // A second sustain request does not fail: the segment is added, but its flag is dropped and
    // the first sustain point stays.
    EXPECT_TRUE(env.AddSegment(0.2f, samples(3), kLinear, true));
    EXPECT_EQ(env.sustain_index(), 1);
    EXPECT_TRUE(env.segment(1).sustain);
    EXPECT_FALSE(env.segment(2).sustain);

    // Just below the range, exactly the segment count, and far beyond it. The value 9 appears
    // nowhere in the set-up, so a stray write would be noticed below.
    for (int bad : {-1, 3, 1 << 30}) {
        env.SetSegmentLevel(bad, 9.0f);
        env.SetSegmentTime(bad, 9.0f);
        env.SetSegmentLevelSensitivity(bad, 9.0f);
        env.SetSegmentTimeSensitivity(bad, 9.0f);
        env.SetSegmentCurve(bad, 9);
        env.SetSegmentEnabled(bad, false);
    }
    for (int i = 0; i < 3; ++i) {
        const SegmentEnvelope::Segment& s = env.segment(i);
        EXPECT_NE(s.level, 9.0f);
        EXPECT_NE(s.time, 9.0f);
        EXPECT_EQ(s.level_sensitivity, 0.0f);
        EXPECT_EQ(s.time_sensitivity, 0.0f);
        EXPECT_EQ(s.curve, kLinear);
        EXPECT_TRUE(s.enabled);
    }
}
