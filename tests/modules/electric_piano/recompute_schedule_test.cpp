/*
 * Steps the schedule that tells a voice when to compute its coefficients anew, and checks which
 * action comes out and on which sample. The schedule compares pitch and noise frequency with the
 * values last handed to Done, so a caller must report back after acting; the helper below does
 * this. Between gate edges, changes are looked for at intervals of 21 samples, counted by the
 * counter that the last test moves in two ways.
 */
#include "modules/electric_piano/dsp/recompute_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace electric_piano_test {

namespace {

using Action = qvn::electric_piano::RecomputeSchedule::Action;

// Steps the schedule like a voice does: every action is followed by Done.
Action Step(qvn::electric_piano::RecomputeSchedule& s, bool held, float pitch, float velocity = 0.5f, bool sustain = false,
            float noise = 500.0f) {
    const Action a = s.Step(held, pitch, velocity, sustain, noise);
    // Done is left out when nothing was recomputed, so the schedule goes on comparing with the
    // values last acted on.
    if (a != Action::kNone) s.Done(pitch, noise);
    return a;
}

TEST(RecomputeSchedule, GlideRecomputesEvery21SamplesNeverMoreOften) {
    qvn::electric_piano::RecomputeSchedule s;
    // Pitch 0 is already known here, yet the gate's rise must still give kNoteOn.
    s.Done(0.0f, 500.0f);
    EXPECT_EQ(Step(s, true, 0.0f), Action::kNoteOn);
    std::vector<int> at;
    for (int t = 1; t <= 210; ++t)
        if (Step(s, true, 0.001f * t) != Action::kNone) at.push_back(t);
    // 210 samples of steady glide hold ten intervals of 21.
    ASSERT_EQ(at.size(), 10u);
    for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], 21);
    // A steady pitch: nothing more while held.
    const float p = 0.001f * 210;
    // Takes up a change that may still be waiting; its result is not checked.
    Step(s, true, p);
    for (int t = 0; t < 100; ++t) EXPECT_EQ(Step(s, true, p), Action::kNone);
}

TEST(RecomputeSchedule, GateFallReleasesOrCuts) {
    const struct {
        const char* what;
        float pitch_at_fall;
        float velocity;
        bool sustain;
        Action expected;
    } cases[] = {
        {"same pitch", 0.5f, 0.5f, false, Action::kRelease},
        {"pitch moved", 0.6f, 0.5f, false, Action::kCut},
        {"pedal down", 0.5f, 0.5f, true, Action::kCut},
        {"velocity 0", 0.5f, 0.0f, false, Action::kCut},
    };
    for (const auto& c : cases) {
        qvn::electric_piano::RecomputeSchedule s;
        EXPECT_EQ(Step(s, true, 0.5f), Action::kNoteOn);
        EXPECT_TRUE(s.note());
        // Longer than one interval, at the pitch already reported: the fall below is judged
        // against 0.5.
        for (int t = 0; t < 30; ++t) Step(s, true, 0.5f);
        EXPECT_EQ(Step(s, false, c.pitch_at_fall, c.velocity, c.sustain), c.expected) << c.what;
        EXPECT_FALSE(s.note());
    }
}

TEST(RecomputeSchedule, NoiseFrequencyChangeIsTakenAtTheNextCheck) {
    qvn::electric_piano::RecomputeSchedule s;
    s.Done(0.0f, 500.0f);
    for (int t = 0; t < 5; ++t) Step(s, false, 0.0f);
    int waited = 0;
    while (Step(s, false, 0.0f, 0.5f, false, 700.0f) == Action::kNone) ++waited;
    // At most 20 samples pass without action, so the change is taken by the 21st.
    EXPECT_LE(waited, 20);
    s.Reset();  // the counter is 0 again: a change is seen on the next sample
    EXPECT_EQ(Step(s, false, 0.3f), Action::kRelease);
}

TEST(RecomputeSchedule, AdvanceMovesTheCounterAsQuietSamplesDo) {
    for (int start : {0, 1, 7, 20})
        for (int n : {0, 1, 5, 20, 21, 22, 63, 512}) {
            qvn::electric_piano::RecomputeSchedule stepped, advanced;
            stepped.Done(0.0f, 500.0f);
            advanced.Done(0.0f, 500.0f);
            // Brings both schedules to the same point of the interval: start 20 takes no steps,
            // start 0 takes twenty. The values of n then lie below, at and beyond 21.
            for (int t = 0; t < 20 - start; ++t) {
                Step(stepped, false, 0.0f);
                Step(advanced, false, 0.0f);
            }
            ASSERT_EQ(stepped.counter(), advanced.counter());
            for (int t = 0; t < n; ++t) ASSERT_EQ(Step(stepped, false, 0.0f), Action::kNone);
            advanced.Advance(n);
            EXPECT_EQ(stepped.counter(), advanced.counter()) << start << " " << n;
        }
}

}  // namespace

}  // namespace electric_piano_test
