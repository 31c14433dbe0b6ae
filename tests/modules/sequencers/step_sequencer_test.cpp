// The step sequencer engine shared by the sequencer types: clock and step
// timing, play modes, gates, the type outputs, songs and bounded messages.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "modules/sequencers/dsp/step_sequencer.h"

namespace sequencers_test {

using namespace qvn::sequencers;

namespace {

// Runs an engine frame by frame and keeps what the tests look at.
struct SeqRun {
    std::unique_ptr<StepSequencer> seq = std::make_unique<StepSequencer>();
    std::vector<std::vector<float>> out;
    std::vector<int32_t> steps;        // the step at each step's first tick
    std::vector<int64_t> step_frames;  // the frames of those ticks
    std::vector<int32_t> step_patterns;  // the pattern playing then
    int64_t frame = 0;

    SeqRun(StepFamily family, bool songs, float rate = 48000.0f) {
        seq->Init(rate, family, songs);
        seq->Seed(7);
        out.resize(static_cast<size_t>(seq->outputs()));
    }
    void Frames(int64_t n, float run_in = 0.0f, float reset_in = 0.0f, float sync_in = 0.0f) {
        float values[7] = {};
        float* ptrs[7];
        for (int k = 0; k < 7; ++k) ptrs[k] = &values[k];
        for (int64_t i = 0; i < n; ++i, ++frame) {
            const int32_t before = seq->tick_count();
            seq->Process(&sync_in, &run_in, &reset_in, ptrs, 1);
            for (size_t o = 0; o < out.size(); ++o) out[o].push_back(values[o]);
            if (seq->tick_count() == 1 && before != 1) {
                steps.push_back(seq->step());
                step_frames.push_back(frame);
                step_patterns.push_back(seq->current_pattern);
            }
        }
    }
    // Frames until `count` steps have been recorded (bounded).
    void Steps(size_t count) {
        for (int guard = 0; steps.size() < count && guard < 200; ++guard) Frames(6000);
    }
    void Start() { seq->SetMessage(kMsgPlay, 1.0f); }
    // Starts, then rewinds in the middle of the first step: the pattern (or
    // song) then begins at its first step and plays it whole.
    void StartByRewind() {
        Start();
        Frames(3000);
        Frames(1, 0.0f, 1.0f);
        steps.clear();
        step_frames.clear();
        step_patterns.clear();
    }
    // Rising edges of output `o` (0-based).
    std::vector<int64_t> Rises(size_t o) const {
        std::vector<int64_t> r;
        for (size_t i = 1; i < out[o].size(); ++i)
            if (out[o][i - 1] < 0.5f && out[o][i] >= 0.5f) r.push_back(static_cast<int64_t>(i));
        return r;
    }
};

std::vector<int32_t> First(const std::vector<int32_t>& v, size_t n) {
    return std::vector<int32_t>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size())));
}

}  // namespace

TEST(StepSequencer, ClockTickAndStepLengthsAt120BeatsPerMinute) {
    SeqRun r(StepFamily::kSingleGate, false);
    EXPECT_FLOAT_EQ(r.seq->half_period(), 50.0f);
    for (int s = 0; s < 16; ++s) r.seq->SetMessage(96 + s, 1.0f);
    r.Frames(1000);  // stopped: the clock still runs
    const auto toggles = [&] {
        std::vector<int64_t> t;
        for (size_t i = 1; i < r.out[0].size(); ++i)
            if (r.out[0][i] != r.out[0][i - 1]) t.push_back(static_cast<int64_t>(i));
        return t;
    }();
    ASSERT_GE(toggles.size(), 10u);
    for (size_t i = 1; i < toggles.size(); ++i) EXPECT_EQ(toggles[i] - toggles[i - 1], 50);
    EXPECT_EQ(r.out[1].back(), 0.0f);

    r.Start();
    r.Frames(6000 * 5);
    const auto gates = r.Rises(3);
    ASSERT_GE(gates.size(), 4u);
    for (size_t i = 1; i < gates.size(); ++i) EXPECT_EQ(gates[i] - gates[i - 1], 6000);
    // A gate stays up for 30 ticks of 100 frames.
    size_t high = 0;
    for (int64_t i = gates[1]; i < gates[2]; ++i) high += r.out[3][static_cast<size_t>(i)] > 0.5f;
    EXPECT_EQ(high, 3000u);
    EXPECT_EQ(r.out[1].back(), 1.0f);
    // The start waits for a rising clock edge and ticks in that frame.
    EXPECT_EQ(r.out[0][static_cast<size_t>(r.step_frames[0])], 1.0f);
    EXPECT_EQ(r.out[0][static_cast<size_t>(r.step_frames[0]) - 1], 0.0f);
}

TEST(StepSequencer, PlayModesOrderTheSteps) {
    struct Case {
        int32_t mode;
        bool rewind_first;
        std::vector<int32_t> expect;
    };
    const Case cases[] = {
        {kForward, false, {1, 2, 3, 0, 1, 2, 3, 0}},
        {kBackward, false, {2, 1, 0, 3, 2, 1, 0, 3}},
        {kPingPong, true, {0, 1, 2, 3, 3, 2, 1, 0, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        SeqRun r(StepFamily::kSingleGate, false);
        r.seq->patterns[0].active_last = r.seq->patterns[0].selected_last = 3;
        r.seq->SetMessage(kMsgPlayMode, static_cast<float>(c.mode));
        r.Start();
        if (c.rewind_first) {
            r.StartByRewind();
            EXPECT_EQ(r.out[2].back(), 1.0f);
            r.Frames(1);
            EXPECT_EQ(r.out[2].back(), 0.0f);
            EXPECT_EQ(r.out[1].back(), 1.0f) << "a rewind keeps the run state";
        }
        r.Steps(c.expect.size());
        EXPECT_EQ(First(r.steps, c.expect.size()), c.expect) << "mode " << c.mode;
    }
}

TEST(StepSequencer, ShuffleAndRandomStayWithinTheLastStep) {
    for (int32_t mode : {kShuffle, kRandom}) {
        SeqRun r(StepFamily::kSingleGate, false);
        r.seq->patterns[0].active_last = r.seq->patterns[0].selected_last = 4;
        r.seq->SetMessage(kMsgPlayMode, static_cast<float>(mode));
        r.Start();
        r.Steps(40);
        for (int32_t s : r.steps) EXPECT_LE(s, 4) << "mode " << mode;
    }
}

TEST(StepSequencer, OnceStopsAfterOnePassAndRewinds) {
    SeqRun r(StepFamily::kSingleGate, false);
    r.seq->patterns[0].active_last = r.seq->patterns[0].selected_last = 3;
    r.seq->SetMessage(kMsgOnce, 1.0f);
    r.Start();
    r.Frames(6000 * 8);
    EXPECT_EQ(r.steps, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(r.seq->current_state, 0);
    EXPECT_EQ(r.seq->step(), 0);
    EXPECT_EQ(r.Rises(2).size(), 1u);
}

TEST(StepSequencer, StopMessageOnlyForOne) {
    SeqRun r(StepFamily::kSingleGate, false);
    r.Start();
    r.Frames(1000);
    r.seq->SetMessage(kMsgStop, 0.5f);
    r.Frames(1000);
    EXPECT_EQ(r.seq->current_state, 1);
    r.seq->SetMessage(kMsgStop, 1.0f);
    r.Frames(1);
    EXPECT_EQ(r.out[2].back(), 1.0f);
    r.Frames(200);
    EXPECT_EQ(r.seq->current_state, 0);
}

TEST(StepSequencer, LastStepAndPatternSwitchWaitForThePatternEnd) {
    SeqRun r(StepFamily::kSingleGate, false);
    r.seq->SetMessage(kMsgPlayMode, kForward);
    r.Start();
    r.Steps(2);
    r.seq->SetMessage(kMsgPattern, 5.0f);  // running: only the next pattern changes
    r.seq->patterns[0].selected_last = 7;
    r.Steps(17);
    EXPECT_EQ(r.steps[14], 15) << "the old last step plays through";
    EXPECT_EQ(r.step_patterns[14], 0);
    EXPECT_EQ(r.steps[15], 0);
    EXPECT_EQ(r.step_patterns[15], 5);
    EXPECT_EQ(r.seq->patterns[0].active_last, 7);
}

TEST(StepSequencer, GateTimingWithDelaysAndSwing) {
    // The tick inside its step at which output `o` rises, for each rise.
    auto fire_ticks = [](SeqRun& r, size_t o) {
        std::vector<int64_t> ticks;
        for (int64_t f : r.Rises(o)) {
            int64_t start = 0;
            for (int64_t s : r.step_frames)
                if (s <= f) start = s;
            ticks.push_back((f - start) / 100);
        }
        return ticks;
    };
    {
        // Dual gate: delay 0.5 on even steps; swing 0.25 moves odd steps to 45.
        SeqRun r(StepFamily::kDualGate, false);
        for (int s = 0; s < 16; ++s) {
            r.seq->SetMessage(176 + s, 1.0f);
            r.seq->SetMessage(192 + s, 1.0f);
            r.seq->SetMessage(208 + s, 64.0f);
        }
        r.seq->swing = 0.25f;
        r.Start();
        r.Frames(6000 * 4 + 100);
        const auto t1 = fire_ticks(r, 3), t2 = fire_ticks(r, 4);
        ASSERT_GE(t1.size(), 3u);
        EXPECT_EQ(t1[0], 45);  // step 1
        EXPECT_EQ(t1[1], 30);  // step 2
        EXPECT_EQ(t2[0], 15);  // gate 2, no delay, swung
        EXPECT_EQ(t2[1], 0);
    }
    {
        // Single gate, swing value 127: odd steps at tick 30.
        SeqRun r(StepFamily::kSingleGate, false);
        r.seq->SetMessage(96 + 1, 1.0f);
        r.seq->SetMessage(96 + 4, 1.0f);
        r.seq->SetMessage(kMsgSwing, 127.0f);
        r.Start();
        r.Frames(6000 * 4 + 100);
        const auto t = fire_ticks(r, 3);
        ASSERT_GE(t.size(), 2u);
        EXPECT_EQ(t[0], 30);
        EXPECT_EQ(t[1], 0);
    }
}

TEST(StepSequencer, MultiPitchVelocityAndSlide) {
    SeqRun r(StepFamily::kMulti, true);
    r.seq->SetMessage(16 + 1, 72 + 63 * 128);
    r.seq->SetMessage(16 + 2, 60);
    r.seq->SetMessage(80 + 2, 1.0f);  // step 2 slides into step 3
    for (int s = 1; s <= 4; ++s) r.seq->SetMessage(96 + s, 1.0f);
    int32_t answer = 0;
    ASSERT_TRUE(r.seq->Answer(16 + 1, answer));
    EXPECT_EQ(answer, 72 + 63 * 128);
    r.Start();
    r.Steps(4);
    ASSERT_EQ(First(r.steps, 3), (std::vector<int32_t>{1, 2, 3}));
    const size_t s1 = static_cast<size_t>(r.step_frames[0]);
    EXPECT_FLOAT_EQ(r.out[4][s1], 1.0f);
    EXPECT_NEAR(r.out[5][s1], 100.0f / 127.0f, 1e-6);
    const size_t s2 = static_cast<size_t>(r.step_frames[1]);
    EXPECT_NEAR(r.out[4][s2], -0.0525f, 1e-6);
    EXPECT_EQ(r.out[6][s2], 1.0f);
    // Step 2's gate joins step 3's; step 3's falls at tick 30.
    for (size_t f = s2; f < s2 + 6000 + 2000; ++f) ASSERT_EQ(r.out[3][f], 1.0f) << f - s2;
    const size_t s3 = static_cast<size_t>(r.step_frames[2]);
    EXPECT_EQ(r.out[3][s3 + 2999], 1.0f);
    EXPECT_EQ(r.out[3][s3 + 3000], 0.0f);
    // Message 16 + s with 60 + 63 * 128 clears the pitch display flag.
    r.seq->pitch_display = 1;
    r.seq->SetMessage(16, 60 + 63 * 128);
    EXPECT_EQ(r.seq->pitch_display, 0);
}

TEST(StepSequencer, ControlVoltageValuesAndGlide) {
    SeqRun r(StepFamily::kVoltage, false);
    const int32_t values[] = {0, 64, 127, 64};
    for (int s = 0; s < 4; ++s) r.seq->SetMessage(160 + s, static_cast<float>(values[s]));
    r.seq->patterns[0].active_last = r.seq->patterns[0].selected_last = 3;
    r.Start();
    r.Steps(4);
    r.Frames(10);
    const float expect[] = {-1.0f, 0.0f, 0.984375f, 0.0f};
    // Steps play 1, 2, 3, 0: sample each just after its first tick.
    for (size_t i = 0; i < 4; ++i) {
        const size_t f = static_cast<size_t>(r.step_frames[i]) + 1;
        EXPECT_FLOAT_EQ(r.out[3][f], expect[r.steps[i]]) << "step " << r.steps[i];
    }
    // Glide: from step 1 (0) towards step 2 (0.984375) over one step (6000
    // frames); step 3 of a pattern ending at 3 still glides to step 4's 64.
    r.seq->SetMessage(kMsgGlide, 1.0f);
    r.steps.clear();
    r.step_frames.clear();
    r.Steps(4);
    size_t i1 = 0;
    while (r.steps[i1] != 1) ++i1;
    const size_t f = static_cast<size_t>(r.step_frames[i1]);
    EXPECT_NEAR(r.out[3][f + 3000], 0.984375f / 2.0f, 1e-3);
    EXPECT_NEAR(r.out[3][f + 5999], 0.984375f, 1e-3);
}

TEST(StepSequencer, SongLoopsAndOnce) {
    for (bool once : {false, true}) {
        SeqRun r(StepFamily::kSingleGate, true);
        Song& g = r.seq->songs[0];
        g.entries[0] = SongEntry{1, 1, 2, 1, 0};  // A: loop start, two passes
        g.entries[1] = SongEntry{2, 2, 0, 1, 0};  // B: loop end
        g.entries[2] = SongEntry{3, 0, 0, 1, 0};  // C
        g.last_used = 2;
        for (Pattern& p : r.seq->patterns) p.active_last = p.selected_last = 0;
        r.seq->SetMessage(kMsgSongMode, 1.0f);
        r.seq->SetMessage(kMsgOnce, once ? 1.0f : 0.0f);
        r.StartByRewind();
        r.Frames(6000 * 12);
        const std::vector<int32_t>& played = r.step_patterns;
        if (once) {
            EXPECT_EQ(played.size(), 5u);
            EXPECT_EQ(First(played, 5), (std::vector<int32_t>{0, 1, 0, 1, 2}));
            EXPECT_EQ(r.seq->current_state, 0);
        } else {
            EXPECT_EQ(First(played, 10), (std::vector<int32_t>{0, 1, 0, 1, 2, 0, 1, 0, 1, 2}));
        }
    }
}

TEST(StepSequencer, SongRepeatCountAndEmptyStart) {
    SeqRun r(StepFamily::kSingleGate, true);
    Song& g = r.seq->songs[0];
    g.entries[0] = SongEntry{4, 0, 0, 3, 0};
    g.entries[1] = SongEntry{5, 0, 0, 1, 0};
    for (Pattern& p : r.seq->patterns) p.active_last = p.selected_last = 0;
    r.seq->SetMessage(kMsgSongMode, 1.0f);
    r.StartByRewind();
    r.Steps(5);
    EXPECT_EQ(First(r.step_patterns, 5), (std::vector<int32_t>{3, 3, 3, 4, 3}));

    // A song whose start entry is empty plays the silent pattern.
    SeqRun e(StepFamily::kSingleGate, true);
    e.seq->SetMessage(kMsgSongMode, 1.0f);
    e.Frames(1, 0.0f, 1.0f);
    e.Start();
    e.Frames(6000);
    EXPECT_EQ(e.seq->current_pattern, kSilentPattern);
}

TEST(StepSequencer, SongEditingMessages) {
    SeqRun r(StepFamily::kMulti, true);
    Song& g = r.seq->songs[0];
    r.seq->SetMessage(320, 3.0f);
    r.seq->SetMessage(320 + 1, 4.0f);
    EXPECT_EQ(g.last_used, 1);
    r.seq->SetMessage(1008, 1.0f);  // insert at 0
    EXPECT_EQ(g.entries[0].pattern, 0);
    EXPECT_EQ(g.entries[1].pattern, 3);
    EXPECT_EQ(g.last_used, 2);
    r.seq->SetMessage(1009, 1.0f);  // delete at 0
    EXPECT_EQ(g.entries[0].pattern, 3);
    // Loop count only on a loop-start entry.
    r.seq->SetMessage(352, 5.0f);
    EXPECT_EQ(g.entries[0].loop_count, 0);
    r.seq->SetMessage(336, 1.0f);
    EXPECT_EQ(g.entries[0].loop_count, 1);
    r.seq->SetMessage(352, 5.0f);
    EXPECT_EQ(g.entries[0].loop_count, 5);
    r.seq->SetMessage(1010, 990.0f);
    r.seq->SetMessage(1007, 1.0f);
    EXPECT_EQ(g.edit_position, 990);
    // Song select only while stopped.
    r.Start();
    r.Frames(200);
    r.seq->SetMessage(kMsgSong, 3.0f);
    EXPECT_EQ(r.seq->current_song, 0);
}

TEST(StepSequencer, OutOfRangeMessagesStayWithinTheData) {
    SeqRun r(StepFamily::kMulti, true);
    const struct {
        int32_t id;
        float value;
    } bad[] = {
        {kMsgPattern, 50.0f}, {kMsgPattern, -3.0f}, {kMsgPlayMode, 9.0f}, {kMsgPlayMode, -1.0f},
        {kMsgTempoCoarse, -1.0f}, {kMsgTempoFine, NAN}, {kMsgSong, 12.0f}, {kMsgSong, -1.0f},
        {1010, 5000.0f}, {1010, -5.0f}, {320 + 8, 99.0f}, {384 + 15, 3.0f}, {kMsgTempoCoarse, 1e30f},
    };
    for (const auto& m : bad) r.seq->SetMessage(m.id, m.value);
    EXPECT_LT(r.seq->current_pattern, kPatterns);
    EXPECT_LE(r.seq->play_mode, kRandom);
    EXPECT_LT(r.seq->current_song, kSongs);
    EXPECT_LE(r.seq->songs[0].edit_position, kSongEntries - 10);
    EXPECT_GE(r.seq->songs[0].edit_position, 0);
    EXPECT_LE(r.seq->songs[0].entries[r.seq->songs[0].edit_position + 8].pattern, kPatterns);
    EXPECT_TRUE(std::isfinite(r.seq->half_period()));
    EXPECT_GT(r.seq->half_period(), 0.0f);
    // Rows past the end of the song at the last edit position change nothing.
    r.seq->SetMessage(1010, 990.0f);
    r.seq->SetMessage(320 + 15, 7.0f);
    r.seq->SetMessage(1008, 1.0f);
    r.Start();
    r.Frames(20000);
    for (const auto& o : r.out)
        for (float x : o) ASSERT_TRUE(std::isfinite(x));
    EXPECT_FALSE(r.seq->SetMessage(9999, 1.0f));
}

}  // namespace sequencers_test
