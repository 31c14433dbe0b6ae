/*
 * Feeds an arpeggiator timed key events and checks the exact frames, keys and velocities it emits.
 * The harness counts absolute frames in `now`, cuts each run into blocks, turns queued events into
 * block-relative notes and turns the output back into absolute frames. Settings, clock and key
 * events must be in place before the `Run` call that covers their frames, and a later `Run`
 * continues where the last one stopped. Tests at the arpeggiator's own rate use 5 steps a second,
 * which is 8820 frames at 44100.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "modules/keyboard/dsp/arpeggiator.h"

namespace keyboard_test {

using namespace qvn::keyboard;

namespace {

// Serves for queued input and for emitted events alike; velocity 0 marks a note-off in both.
struct Played {
    int64_t frame;  // absolute
    int key;
    int velocity;
};

// Drives an arpeggiator block by block with notes at absolute frames, as a
// keyboard would hand over its hold filter's output.
class ArpHarness {
public:
    explicit ArpHarness(float rate = 44100.0f) { arp.Init(rate); }

    // An event is delivered only by a run that covers its frame, so one queued behind `now` is
    // lost. Events that share a block are handed over in the order they were queued, not sorted by
    // frame.
    void Press(int64_t frame, int key, int velocity = 100) { input.push_back({frame, key, velocity}); }
    void Release(int64_t frame, int key) { input.push_back({frame, key, 0}); }

    // Runs until `until` frames; returns every emitted event.
    std::vector<Played> Run(int64_t until, int block = 512) {
        std::vector<Played> out;
        std::vector<float> clock_buf(block);
        while (now < until) {
            // The last block is cut short so that time stops exactly at `until`: 1000 frames give
            // blocks of 512 and 488.
            const int n = static_cast<int>(std::min<int64_t>(block, until - now));
            std::vector<NoteEvent> notes;
            for (const Played& p : input)
                if (p.frame >= now && p.frame < now + n)
                    notes.push_back({static_cast<uint32_t>(p.frame - now), p.key, p.velocity, 0});
            // The clock is asked for absolute frames, so its phase runs on across block borders;
            // without a clock the input stays at zero and has no edges.
            for (int i = 0; i < n; ++i) clock_buf[i] = clock ? clock(now + i) : 0.0f;
            int rp = 0;
            arp.Process(s, notes.data(), static_cast<int>(notes.size()), &rp, clock_buf.data(), 0, n, false);
            for (int i = 0; i < arp.Output().Count(); ++i) {
                const NoteEvent& e = arp.Output()[i];
                out.push_back({now + e.frame_offset, e.note, e.velocity});
            }
            now += n;
        }
        return out;
    }

    static std::vector<int> OnKeys(const std::vector<Played>& events) {
        std::vector<int> keys;
        for (const Played& p : events)
            if (p.velocity > 0) keys.push_back(p.key);
        return keys;
    }

    Arpeggiator arp;
    ArpeggiatorSettings s;
    std::vector<Played> input;
    std::function<float(int64_t)> clock;
    int64_t now = 0;
};

ArpeggiatorSettings OwnRate(int order) {
    ArpeggiatorSettings s;
    s.sync = 0;
    s.rate = 5.0f;
    s.note_order = order;
    return s;
}

}  // namespace

TEST(Arpeggiator, OwnRateStepsEveryFifthOfASecondAndReleasesTwoTicksEarly) {
    for (int long_step : {0, 1}) {
        SCOPED_TRACE(long_step);
        ArpHarness h;
        h.s = OwnRate(Arpeggiator::kUp);
        h.s.use_long_step = long_step;
        // The higher key is struck first, so an ascending result cannot come from the press order.
        h.Press(0, 64);
        h.Press(0, 60);
        auto events = h.Run(44100);
        std::vector<Played> ons, offs;
        for (const Played& p : events) (p.velocity > 0 ? ons : offs).push_back(p);
        // Steps fall near 0, 8820, 17640, 26460 and 35280; a sixth would come 44100 frames after
        // the first, past the end of the run.
        ASSERT_EQ(ons.size(), 5u);
        for (size_t i = 0; i < ons.size(); ++i) {
            EXPECT_EQ(ons[i].key, i % 2 ? 64 : 60);
            EXPECT_EQ(ons[i].frame - ons[0].frame, static_cast<int64_t>(8820 * i));
            EXPECT_EQ(ons[i].velocity, 100);
        }
        EXPECT_LT(ons[0].frame, 40);  // the first tick after the first key
        for (size_t i = 0; i + 1 < ons.size(); ++i) {
            const int64_t off = offs[i].frame;
            EXPECT_EQ(offs[i].key, ons[i].key);
            if (long_step) {
                EXPECT_EQ(off, ons[i + 1].frame);  // the note lasts the whole step
            } else {
                // Two ticks of 2 x 18.375 samples before the next step.
                EXPECT_GE(ons[i + 1].frame - off, 72);
                // The exact distance is 2 x 2 x 18.375 = 73.5 frames; the bounds leave room for
                // landing on whole frames.
                EXPECT_LE(ons[i + 1].frame - off, 75);
            }
        }
    }
}

TEST(Arpeggiator, NoteOrderSequences) {
    struct Case {
        const char* name;
        int order;
        std::vector<int> held;
        int octave_range;
        // Where the octave copies go: 0 below the held keys, 1 above, 2 both ways.
        int octave_span;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"up", Arpeggiator::kUp, {67, 60, 64}, 0, 1, {60, 64, 67, 60, 64}},
        {"down", Arpeggiator::kDown, {67, 60, 64}, 0, 1, {67, 64, 60, 67, 64}},
        {"up and down", Arpeggiator::kUpDown, {60, 64, 67}, 0, 1, {60, 64, 67, 64, 60, 64}},
        {"up and down repeating ends", Arpeggiator::kUpDownRepeat, {60, 64, 67}, 0, 1,
         {60, 64, 67, 67, 64, 60, 60, 64}},
        {"up and down, one key", Arpeggiator::kUpDown, {60}, 0, 1, {60, 60, 60}},
        {"octave copy above", Arpeggiator::kUp, {60}, 1, 1, {60, 72, 60, 72}},
        {"octave copy below", Arpeggiator::kUp, {60}, 1, 0, {48, 60, 48, 60}},
        {"octave copies both ways", Arpeggiator::kUp, {60}, 1, 2, {48, 60, 72, 48}},
        {"two octaves above, down", Arpeggiator::kDown, {60}, 2, 1, {84, 72, 60, 84}},
        {"no order plays nothing", Arpeggiator::kNone, {60, 64}, 0, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArpHarness h;
        h.s = OwnRate(c.order);
        h.s.octave_range = c.octave_range;
        h.s.octave_span = c.octave_span;
        for (int k : c.held) h.Press(0, k);
        const int64_t steps = static_cast<int64_t>(c.expected.empty() ? 4 : c.expected.size());
        // Five expected notes give 4 x 8820 + 100 = 35380 frames: the fifth step has started, the
        // sixth is far off. The extra 100 covers the short wait for the first tick. A case that
        // expects silence runs for four steps.
        auto keys = ArpHarness::OnKeys(h.Run(8820 * (steps - 1) + 100));
        EXPECT_EQ(keys, c.expected);
    }
}

TEST(Arpeggiator, PatternLengthAndRestingSteps) {
    ArpHarness h;
    h.s = OwnRate(Arpeggiator::kUp);
    // The length is the index of the last step, so 3 makes a pattern of four steps, 0 to 3.
    h.s.length = 3;
    h.s.steps[1] = 0;
    h.s.use_long_step = 1;
    h.Press(0, 60);
    std::vector<int> steps;
    std::vector<std::vector<Played>> per_step;
    for (int i = 0; i < 6; ++i) {
        // Each run ends 40 frames past a step's nominal start, so entry i holds what happened from
        // just after step i - 1 began until just after step i began.
        per_step.push_back(h.Run(40 + 8820 * static_cast<int64_t>(i)));
        steps.push_back(h.arp.CurrentStep());
    }
    EXPECT_EQ(steps, (std::vector<int>{0, 1, 2, 3, 0, 1}));
    // The resting step plays nothing and releases the previous note at its start.
    ASSERT_EQ(per_step[1].size(), 1u);
    EXPECT_EQ(per_step[1][0].velocity, 0);
    EXPECT_EQ(per_step[1][0].key, 60);
    EXPECT_EQ(ArpHarness::OnKeys(per_step[2]), (std::vector<int>{60}));
}

TEST(Arpeggiator, ChordModePlaysEveryHeldKeyTogether) {
    ArpHarness h;
    h.s = OwnRate(Arpeggiator::kChord);
    h.s.octave_range = 1;
    h.Press(0, 64, 90);
    h.Press(0, 60, 80);
    auto events = h.Run(8820 + 100);
    std::vector<Played> ons;
    for (const Played& p : events)
        if (p.velocity > 0) ons.push_back(p);
    ASSERT_EQ(ons.size(), 8u);  // two steps of 60, 64, 72, 76
    EXPECT_EQ(ons[0].frame, ons[3].frame);
    // Keys come out in ascending order with the octave copies after them, although 64 was struck
    // first.
    EXPECT_EQ(ons[0].key, 60);
    EXPECT_EQ(ons[2].key, 72);
    EXPECT_EQ(ons[2].velocity, 80);  // an octave copy takes its held key's velocity
    EXPECT_EQ(ons[3].velocity, 90);
    // Every chord note is released before the next step.
    int offs_before_second = 0;
    for (const Played& p : events)
        if (p.velocity == 0 && p.frame < ons[4].frame) ++offs_before_second;
    EXPECT_EQ(offs_before_second, 4);
}

TEST(Arpeggiator, LatchKeepsThePatternAndANewChordReplacesIt) {
    ArpHarness h;
    h.s = OwnRate(Arpeggiator::kUp);
    h.s.latch = 1;
    h.Press(0, 60);
    h.Press(0, 64);
    h.Release(1000, 60);
    h.Release(1000, 64);
    auto first = ArpHarness::OnKeys(h.Run(8820 * 3 + 100));
    EXPECT_EQ(first, (std::vector<int>{60, 64, 60, 64}));  // still running after the release
    const int step_before = h.arp.CurrentStep();
    // Both latched keys are already up, so this press starts a new chord. It lands between two
    // steps, and the next 8820 frames contain just one step, which plays 70 alone.
    h.Press(h.now + 10, 70);
    auto second = h.Run(h.now + 8820);
    EXPECT_EQ(ArpHarness::OnKeys(second), (std::vector<int>{70}));
    EXPECT_EQ(h.arp.CurrentStep(), (step_before + 1) % 16);  // the pattern did not restart
    h.arp.ClearLatched();
    // Key 70 was never released, so it stays after the latched keys are dropped.
    EXPECT_EQ(h.arp.HeldCount(), 1);
}

TEST(Arpeggiator, ClockInputStepLengthFollowsTheSyncValue) {
    // Sync value 20 is one beat; 240 rising edges per beat give 60 per step.
    ArpHarness h;
    h.s.sync = 20;
    h.s.note_order = Arpeggiator::kUp;
    h.clock = [](int64_t f) { return (f % 10) < 5 ? 1.0f : 0.0f; };  // a rising edge every 10 frames
    h.Press(0, 60);
    h.Press(0, 62);
    auto events = h.Run(2000);
    std::vector<int64_t> ons;
    for (const Played& p : events)
        if (p.velocity > 0) ons.push_back(p.frame);
    ASSERT_GE(ons.size(), 3u);
    // 60 edges at 10 frames each make a step of 600 frames.
    EXPECT_EQ(ons[1] - ons[0], 600);
    EXPECT_EQ(ons[2] - ons[1], 600);
}

TEST(Arpeggiator, ResetAndClearKeysForgetEverything) {
    ArpHarness h;
    h.s = OwnRate(Arpeggiator::kUp);
    h.Press(0, 60);
    h.Run(1000);
    EXPECT_TRUE(h.arp.HoldsAnyKey());
    h.arp.Reset();
    EXPECT_FALSE(h.arp.HoldsAnyKey());
    EXPECT_EQ(h.arp.HeldCount(), 0);
    // 9000 frames is longer than one step of 8820, so a key that survived the reset would be
    // heard. Note-offs are still allowed.
    auto after = h.Run(h.now + 9000);
    for (const Played& p : after) EXPECT_EQ(p.velocity, 0) << "nothing plays after a reset";
}

}  // namespace keyboard_test
