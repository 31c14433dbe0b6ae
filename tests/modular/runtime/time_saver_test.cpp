/*
 * Checks how groups of synth modules fall asleep in silence and wake on sound. The first tests
 * feed samples straight into a group and read back its smoothed level, hold counter and active
 * flag. The synth tests build a small graph, run blocks and read the probes' records to see which
 * modules ran, idled or were passed over. The last tests cover the modules that drive a group from
 * a signal. Module order matters in several graphs: a switch made inside a chunk reaches later
 * modules in that chunk, but earlier ones only in the next.
 */
#include "modular/time_saver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "modular/wires.h"
#include "runtime_test_support.h"

using runtime_test::Block;
using runtime_test::create_probe;
using runtime_test::Probe;
using runtime_test::ProbeModule;
using runtime_test::TestSynth;

namespace {

// A record whose input `input` is fed by a plain source, in a bound tree.
struct Rig {
    // Takes over `module`: it becomes a child of `root` and is freed with it, so a test must not
    // free it too. The source has no inputs and one output, and ports count from 1, so its signal
    // is port 1. Buffers are bound last, once the tree and its wire exist, because `signal()` and
    // the module's input read what that binding set up.
    Rig(t_module* module, int32_t input) : module(module) {
        root = container_new("44100 1024 0 0 main_synth root");
        source = module_alloc(0);
        module_init(source, 0, 1);
        module_add_child(root, source);
        module_add_child(root, module);
        connect_ports(source, 1, module, input);
        pool = buffer_pool_new(512);
        module_tree_bind_buffers(pool, root);
    }
    // The tree goes before the pool, since its ports still refer to buffers that the pool owns.
    ~Rig() {
        module_free(root);
        buffer_pool_free(pool);
    }
    // The module under test reads this same buffer as its input, so writing here sets the input
    // and reading here shows whether the module changed it.
    float* signal() { return module_output_buffer(source, 1); }

    t_module* module;
    t_module* root;
    t_module* source;
    t_buffer_pool* pool;
};

// Gives a group that stands alone, outside a set, so no active count follows it. The init call
// comes first so that the two settings are not overwritten by its defaults.
time_saver_group Group(int32_t hold, float threshold) {
    time_saver_group g;
    time_saver_group_init(&g);
    g.hold_samples = hold;
    g.threshold = threshold;
    return g;
}

}  // namespace

TEST(TimeSaverFollow, HoldsForHoldSamplesThenSleeps) {
    time_saver_set set;
    // Two groups, a hold of 3 samples and a threshold of 0.05. The level is 0.05 * sample + 0.95 *
    // old level, so one sample of 1.0 on a level of 0 gives exactly 0.05. That must count as loud:
    // the comparison includes the threshold itself.
    ASSERT_TRUE(time_saver_set_init(&set, 2, 3, 0.05f));
    time_saver_group& g = set.groups[0];
    const float loud = 1.0f;  // level 0.05: exactly the threshold
    const float quiet = 0.0f;
    EXPECT_TRUE(time_saver_follow(&g, &loud, 1));
    EXPECT_EQ(g.active, 1);
    EXPECT_EQ(set.active_count, 1);
    // The first zero already drops the level to 0.0475, below the threshold, so each quiet sample
    // takes one off the hold: 3, 2, 1, 0. A group whose counter has just reached 0 is still awake.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_FALSE(time_saver_follow(&g, &quiet, 1));
        EXPECT_EQ(g.active, 1) << "quiet sample " << i;
    }
    // The fourth quiet sample finds the counter at 0 and puts the group to sleep, which also takes
    // it out of the set's count.
    EXPECT_FALSE(time_saver_follow(&g, &quiet, 1));
    EXPECT_EQ(g.active, 0);
    EXPECT_EQ(set.active_count, 0);
    // With a count of 0 there is no loud sample to find, so the answer is false.
    EXPECT_FALSE(time_saver_follow(&g, &quiet, 0));
    time_saver_set_free(&set);
}

TEST(TimeSaverFollow, StopsAtTheFirstLoudSampleAndObeysForce) {
    // The level after 0.001 is 0.00005, which already reaches the default threshold, so the two
    // samples of 0.5 must stay unread. Had they been fed, the level would be far above the value
    // checked below.
    time_saver_group g = Group(4000, kTimeSaverDefaultThreshold);
    const float input[] = {0.001f, 0.5f, 0.5f};
    EXPECT_TRUE(time_saver_follow(&g, input, 3));
    EXPECT_EQ(g.smoothed_level, 0.001f * 0.05f);  // only the first sample was fed
    EXPECT_EQ(g.counter, 4000);

    // A group whose `force` set has an active member reports loud without reading its input. Level
    // and counter must come out unchanged, so the counter gets an odd value, 17, that a reload to
    // 4000 or a countdown would alter.
    time_saver_set forcing{};
    forcing.active_count = 1;
    g.force = &forcing;
    g.counter = 17;
    const float silence[] = {0.0f, 0.0f};
    const float level = g.smoothed_level;
    EXPECT_TRUE(time_saver_follow(&g, silence, 2));
    EXPECT_EQ(g.smoothed_level, level);
    EXPECT_EQ(g.counter, 17);
}

// An awake group (a sounding voice's) follows as a sleeping one does: the
// smoothed level carries over, the first loud sample ends the feed and
// reloads the hold, quiet samples count it down and then put it to sleep.
TEST(TimeSaverFollow, AwakeGroupFollowsFromItsLevel) {
    struct Case {
        const char* name;
        float samples[3];
        int32_t count;
        int32_t counter_before;
        bool loud;
        int fed;  // samples fed into the level
        int32_t counter_after;
        uint8_t active_after;
    };
    // The threshold is 0.001 and the old level 0.0005. A first sample of 0.5 gives 0.025475, and
    // -0.5 gives -0.024525, which is loud only because the magnitude is compared. In the third row
    // -0.004 gives 0.000275, still quiet, and the next 0.5 is loud, so two samples are fed and the
    // hold is back at 100. Three quiet samples take 7 down to 4. From 1, the first reaches 0, the
    // second puts the group to sleep and the third still feeds the level.
    const Case cases[] = {
        {"loud first", {0.5f, 0.0f, 0.0f}, 3, 7, true, 1, 100, 1},
        {"negative loud first", {-0.5f, 0.0f, 0.0f}, 3, 7, true, 1, 100, 1},
        {"quiet then loud", {-0.004f, 0.5f, 0.0f}, 3, 7, true, 2, 100, 1},
        {"quiet, hold left", {0.0f, 0.0f, 0.0f}, 3, 7, false, 3, 4, 1},
        {"quiet, hold runs out", {0.0f, 0.0f, 0.0f}, 3, 1, false, 3, 0, 0},
    };
    for (const Case& c : cases) {
        time_saver_set set;
        ASSERT_TRUE(time_saver_set_init(&set, 1, 100, 0.001f));
        time_saver_group& g = set.groups[0];
        // Waking comes before the state is set by hand, because a wake loads the counter with the
        // full hold and would overwrite the value of the case.
        time_saver_wake(&g);
        g.smoothed_level = 0.0005f;
        g.counter = c.counter_before;
        float level = 0.0005f;
        // Repeats the smoothing in the same order of operations, since the result is compared for
        // exact float equality. Only the `fed` samples are used; one more or one less would show
        // up in the level.
        for (int i = 0; i < c.fed; ++i) level = c.samples[i] * 0.05f + level * 0.95f;
        EXPECT_EQ(time_saver_follow(&g, c.samples, c.count), c.loud) << c.name;
        EXPECT_EQ(g.smoothed_level, level) << c.name;
        EXPECT_EQ(g.counter, c.counter_after) << c.name;
        EXPECT_EQ(g.active, c.active_after) << c.name;
        EXPECT_EQ(set.active_count, c.active_after) << c.name;
        time_saver_set_free(&set);
    }
}

TEST(TimeSaverSynth, WakingAVoiceGroupWakesTheMonoGroup) {
    TestSynth synth;
    ASSERT_TRUE(synth.Start());
    time_saver_set* poly = synth.GetPolySavers();
    time_saver_group* mono = synth.GetMonoSaver();
    ASSERT_EQ(poly->group_count, 128);
    EXPECT_EQ(poly->groups[5].hold_samples, 2000);
    EXPECT_EQ(mono->hold_samples, 4000);
    EXPECT_EQ(mono->active, 0);

    time_saver_wake(&poly->groups[3]);
    EXPECT_EQ(poly->active_count, 1);
    EXPECT_EQ(mono->active, 1);
    EXPECT_EQ(mono->counter, mono->hold_samples);
    // A second count for the same group would leave `active_count` at 1 after it slept, and the
    // mono group would be held awake with no voice sounding.
    time_saver_wake(&poly->groups[3]);  // already awake: no second count
    EXPECT_EQ(poly->active_count, 1);

    // While a voice is awake the mono group follows nothing.
    mono->counter = 5;
    const float silence = 0.0f;
    // One voice is awake, so the answer is true although the sample is silent, and neither the
    // countdown nor the level moves. The mono group therefore cannot run out its hold under a
    // sounding voice.
    EXPECT_TRUE(time_saver_follow(mono, &silence, 1));
    EXPECT_EQ(mono->counter, 5);
    EXPECT_EQ(mono->smoothed_level, 0.0f);
}

TEST(TimeSaverSynth, DelaysAndThresholds) {
    TestSynth synth;
    ASSERT_TRUE(synth.Start(nullptr, nullptr, nullptr, 48000));
    time_saver_set* poly = synth.GetPolySavers();
    time_saver_group* mono = synth.GetMonoSaver();
    // A marker value, used after the loop to show that changing the delay does not reload a
    // running countdown.
    poly->groups[0].counter = 9;
    struct Case {
        double seconds;
        int32_t set_hold;
        int32_t group_hold;
        int32_t mono_hold;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // At 48000 Hz, 0.05 s is 2400 samples. The set stores the plain conversion, even 0 or -48000,
    // while the groups fall back to 4000 whenever the result is not positive. NaN converts to 0
    // and so takes the same fallback, and 1e30 s is clamped to INT32_MAX instead of overflowing
    // the conversion. The mono group follows the rule of the voice groups.
    for (const Case& c : {Case{0.05, 2400, 2400, 2400}, Case{0.0, 0, 4000, 4000}, Case{-1.0, -48000, 4000, 4000},
                          Case{nan, 0, 4000, 4000}, Case{1e30, INT32_MAX, INT32_MAX, INT32_MAX}}) {
        synth.SetPolyTimeSaverDelay(c.seconds);
        synth.SetTimeSaverDelay(c.seconds);
        EXPECT_EQ(poly->hold_samples, c.set_hold) << c.seconds;
        EXPECT_EQ(poly->groups[0].hold_samples, c.group_hold) << c.seconds;
        EXPECT_EQ(poly->groups[127].hold_samples, c.group_hold) << c.seconds;
        EXPECT_EQ(mono->hold_samples, c.mono_hold) << c.seconds;
    }
    EXPECT_EQ(poly->groups[0].counter, 9);  // settings leave the state alone
    synth.SetPolyTimeSaverThreshold(0.25);
    synth.SetTimeSaverThreshold(0.5);
    EXPECT_EQ(poly->threshold, 0.25f);
    EXPECT_EQ(poly->groups[64].threshold, 0.25f);
    EXPECT_EQ(mono->threshold, 0.5f);
}

TEST(TimeSaverSynth, SleepingModulesRunIdleProcessingOrNothing) {
    TestSynth synth;
    t_module *idle = nullptr, *plain = nullptr, *outside = nullptr;
    // The callback runs within `Start()` and fills the pointers through its reference captures, so
    // they are null until then. Modules added between the begin and end calls get the mono group;
    // `outside` gets none and runs in every block.
    synth.graph = [&](TestSynth& s) {
        s.BeginTimeSaver();
        idle = s.AddModule("idle", create_probe, true, nullptr);
        Probe(idle).EnableIdleProcessing(true);
        plain = s.AddModule("plain", create_probe, true, nullptr);
        s.EndTimeSaver();
        outside = s.AddModule("outside", create_probe, true, nullptr);
        return true;
    };
    ASSERT_TRUE(synth.Start());
    ASSERT_EQ(synth.time_savers_on, 1);
    EXPECT_EQ(plain->time_saver, synth.GetMonoSaver());
    EXPECT_EQ(outside->time_saver, nullptr);

    // Asleep, `idle` gets its idle step in place of normal processing, while `plain` gets neither.
    Block(synth, nullptr, 64);  // the group starts asleep
    EXPECT_EQ(Probe(idle).idle_calls.size(), 1u);
    EXPECT_TRUE(Probe(idle).calls.empty());
    EXPECT_TRUE(Probe(plain).calls.empty());
    EXPECT_EQ(Probe(outside).calls.size(), 1u);

    time_saver_wake(synth.GetMonoSaver());
    Block(synth, nullptr, 64);
    EXPECT_EQ(Probe(idle).calls.size(), 1u);
    EXPECT_EQ(Probe(plain).calls.size(), 1u);

    time_saver_sleep(synth.GetMonoSaver());
    // The group is still asleep here, yet with the flag at 0 both modules run normally. That is
    // why `plain` reaches two calls and the idle count of `idle` stays at 1.
    synth.time_savers_on = 0;  // without time savers groups are ignored
    Block(synth, nullptr, 64);
    EXPECT_EQ(Probe(plain).calls.size(), 2u);
    EXPECT_EQ(Probe(idle).idle_calls.size(), 1u);

    // An idle step turned on while asleep (and its output already silenced)
    // runs from the next block on, and off again leaves it be.
    synth.time_savers_on = 1;
    // Two blocks, so that `plain` is first silenced and then passed over before its idle step is
    // turned on.
    Block(synth, nullptr, 64);
    Block(synth, nullptr, 64);
    EXPECT_TRUE(Probe(plain).idle_calls.empty());
    Probe(plain).EnableIdleProcessing(true);
    Block(synth, nullptr, 64);
    EXPECT_EQ(Probe(plain).idle_calls.size(), 1u);
    Probe(plain).EnableIdleProcessing(false);
    Block(synth, nullptr, 64);
    Block(synth, nullptr, 64);
    EXPECT_EQ(Probe(plain).idle_calls.size(), 1u);
    EXPECT_EQ(Probe(plain).calls.size(), 2u);
}

namespace {
// On its n-th call (counted over all its calls) wakes its group, switches a
// leaf on or turns a module's idle step on: from inside the chunk loop.
class Waker : public StandardModule {
public:
    static constexpr const char* kTypeKey = "waker";
    static constexpr int32_t kInputs = 0;
    static constexpr int32_t kOutputs = 0;
    void Process(uint32_t) override {
        // `calls` counts up from 1, so a `wake_on` of 0 never matches and a Waker does nothing
        // until armed. Tests arm it with `calls + n` for the n-th call from now. Only equality
        // triggers, so the action happens once until it is armed again.
        if (++calls != wake_on) return;
        if (group) time_saver_wake(group);
        if (switch_on) module_set_processable(switch_on, true);
        if (ask_idle) ask_idle->EnableIdleProcessing(true);
    }
    // The targets are independent: a null one is skipped, and those that are set all act in the
    // same call. The Waker does not own them.
    time_saver_group* group = nullptr;
    t_module* switch_on = nullptr;
    ProbeModule* ask_idle = nullptr;
    int calls = 0;
    int wake_on = 0;
};
t_module* create_waker(const char* construction) noexcept { return create_standard_module<Waker>(construction); }
// The cast is unchecked, so `m` must come from `create_waker`.
Waker& WakerOf(t_module* m) { return *static_cast<Waker*>(standard_module_of(m)); }
}  // namespace

// The synth stops looking at a sleeping group's silenced modules once their
// idle requests were served; a request made during a chunk after the module
// was passed, or one a module out of the chunk loop could not take yet, is
// still served later.
TEST(TimeSaverSynth, IdleRequestsMadeDuringAChunkOrWhileOutOfTheLoopAreServedLater) {
    TestSynth synth;
    t_module *first = nullptr, *late = nullptr, *off = nullptr, *asker = nullptr;
    synth.graph = [&](TestSynth& s) {
        s.BeginTimeSaver();
        first = s.AddModule("first", create_probe, true, nullptr);
        late = s.AddModule("late", create_probe, true, nullptr);
        off = s.AddModule("off", create_probe, true, nullptr);
        s.EndTimeSaver();
        // Added after the group's modules, so within a chunk it runs once they have been passed,
        // and outside the group, so that it still runs while they sleep.
        asker = s.AddModule("asker", create_waker, true, nullptr);
        return true;
    };
    ASSERT_TRUE(synth.Start());
    Block(synth, nullptr, 64);  // asleep from the start: all three silenced
    EXPECT_TRUE(Probe(late).calls.empty());

    Probe(first).EnableIdleProcessing(true);
    WakerOf(asker).ask_idle = &Probe(late);
    // A block of 64 frames is a single chunk, so the next call of `asker` falls in the next block.
    WakerOf(asker).wake_on = WakerOf(asker).calls + 1;
    Block(synth, nullptr, 64);  // `late` asks after it was passed
    EXPECT_EQ(Probe(first).idle_calls.size(), 1u);
    EXPECT_TRUE(Probe(late).idle_calls.empty());
    Block(synth, nullptr, 64);
    Block(synth, nullptr, 64);
    EXPECT_EQ(Probe(late).idle_calls.size(), 2u);

    // `off` leaves the loop before it asks, so its request stays pending over three blocks and is
    // served in the first block after it returns.
    module_set_processable(off, false);
    Probe(off).EnableIdleProcessing(true);
    for (int block = 0; block < 3; ++block) Block(synth, nullptr, 64);
    EXPECT_TRUE(Probe(off).idle_calls.empty());
    module_set_processable(off, true);
    Block(synth, nullptr, 64);
    EXPECT_EQ(Probe(off).idle_calls.size(), 1u);
    // `first` asked before the second block and idles in each one since: 1 + 2 + 3 + 1 = 7. The
    // requests of the other two must not cost it a turn.
    EXPECT_EQ(Probe(first).idle_calls.size(), 7u);
    EXPECT_TRUE(Probe(first).calls.empty());
}

TEST(TimeSaverSynth, ASleepingSourceLeavesSilenceUntilItWakes) {
    TestSynth synth;
    t_module *voice = nullptr, *idle = nullptr, *reader = nullptr;
    synth.graph = [&](TestSynth& s) {
        s.BeginTimeSaver();
        voice = s.AddModule("voice", create_probe, true, nullptr);
        idle = s.AddModule("idle", create_probe, true, nullptr);
        Probe(idle).EnableIdleProcessing(true);
        s.EndTimeSaver();
        reader = s.AddModule("reader", create_probe, true, nullptr);
        s.ConnectModules(voice, 1, reader, 1, false);
        s.ConnectModules(idle, 1, reader, 2, false);
        return true;
    };
    ASSERT_TRUE(synth.Start());
    Probe(voice).output_value = 0.5f;
    Probe(idle).output_value = 0.25f;
    // Fetched after `Start()`, when the buffers are bound. The input buffer of `reader` is the
    // output buffer of its source, so these pointers show directly what the sources leave behind.
    const float* wire = module_input_buffer(reader, 1);
    const float* idle_wire = module_input_buffer(reader, 2);

    time_saver_wake(synth.GetMonoSaver());
    Block(synth, nullptr, 64);
    EXPECT_EQ(wire[63], 0.5f);

    // Asleep: not its last block repeated, but zeros over the whole buffer.
    time_saver_sleep(synth.GetMonoSaver());
    // The first block silences the output and the second passes the module over, and the wire must
    // read zero after both. All 512 samples are checked though a block has only 64 frames, because
    // a later, longer chunk would read the rest.
    for (int block = 0; block < 2; ++block) {
        Block(synth, nullptr, 64);
        for (int i = 0; i < 512; ++i) ASSERT_EQ(wire[i], 0.0f) << i;
    }
    // A module with idle processing keeps writing its outputs itself.
    EXPECT_EQ(idle_wire[0], 0.25f);

    time_saver_wake(synth.GetMonoSaver());
    Block(synth, nullptr, 64);
    EXPECT_EQ(wire[0], 0.5f);
}


// Voices laid out module by module (a1 a2 b1 b2): once silenced, a sleeping
// voice's modules are passed over without a look, yet they run from the
// very chunk in which their group wakes, whoever wakes it and when.
TEST(TimeSaverSynth, PassedOverSleepersRunFromTheChunkTheirGroupWakes) {
    TestSynth synth;
    t_module *early = nullptr, *late = nullptr, *reader = nullptr;
    t_module *a[2] = {}, *b[2] = {};
    synth.graph = [&](TestSynth& s) {
        early = s.AddModule("early", create_waker, true, nullptr);
        s.SetPolyphony(2);
        s.BeginPolyTimeSaver();
        s.AddPolyModules(a, "a", create_probe, true, nullptr);
        s.AddPolyModules(b, "b", create_probe, true, nullptr);
        s.EndPolyTimeSaver();
        late = s.AddModule("late", create_waker, true, nullptr);
        reader = s.AddModule("reader", create_probe, true, nullptr);
        // `b[1]` is the last module of the second voice. Its group's modules are not neighbours,
        // so a wake has to reach two separate places in the order.
        s.ConnectModules(b[1], 1, reader, 1, true);
        return true;
    };
    ASSERT_TRUE(synth.Start());
    time_saver_group* first = &synth.GetPolySavers()->groups[0];
    time_saver_group* second = &synth.GetPolySavers()->groups[1];
    Probe(b[1]).output_value = 0.5f;
    const float* wire = module_input_buffer(reader, 1);
    // No time saver check is added to this graph, so no analyzer follows the groups: they sleep
    // and wake only when the test or a Waker says so.
    for (int block = 0; block < 3; ++block) Block(synth, nullptr, 64);
    for (t_module* m : {a[0], a[1], b[0], b[1]}) EXPECT_TRUE(Probe(m).calls.empty());
    EXPECT_EQ(wire[0], 0.0f);

    // Woken by an earlier module in the second chunk of a block.
    WakerOf(early).group = second;
    // A block of 1024 frames is cut into two chunks of 512, and `early` is called once in each, so
    // `calls + 2` is the second chunk. The second voice then records one call of 512 frames, not
    // two.
    WakerOf(early).wake_on = WakerOf(early).calls + 2;
    Block(synth, nullptr, 1024);
    const std::vector<ProbeModule::Call> second_chunk = {{512, 0}};
    EXPECT_EQ(Probe(a[1]).calls, second_chunk);
    EXPECT_EQ(Probe(b[1]).calls, second_chunk);
    EXPECT_TRUE(Probe(a[0]).calls.empty());
    EXPECT_EQ(wire[0], 0.5f);

    // Woken by a later module: from the next chunk on.
    WakerOf(late).group = first;
    // `late` runs after the voices, so the first voice has already been passed in this chunk. It
    // must be awake after the block but without a call until the next one.
    WakerOf(late).wake_on = WakerOf(late).calls + 1;
    Block(synth, nullptr, 64);
    EXPECT_EQ(first->active, 1);
    EXPECT_TRUE(Probe(a[0]).calls.empty());
    Block(synth, nullptr, 64);
    EXPECT_EQ(Probe(a[0]).calls.size(), 1u);
    EXPECT_EQ(Probe(b[0]).calls.size(), 1u);

    // Asleep again: silenced once, then passed over; woken between blocks.
    time_saver_sleep(second);
    // `b[1]` has three calls by now: one chunk of the 1024-frame block and the two blocks of 64
    // after it. Sleeping must add none, however many blocks pass.
    for (int block = 0; block < 3; ++block) {
        Block(synth, nullptr, 64);
        EXPECT_EQ(Probe(b[1]).calls.size(), 3u);
        ASSERT_EQ(wire[0], 0.0f);
    }
    time_saver_wake(second);
    Block(synth, nullptr, 64);
    EXPECT_EQ(Probe(b[1]).calls.size(), 4u);
    EXPECT_EQ(wire[0], 0.5f);
}

// A switched-off leaf is passed over; switched on between blocks it runs
// from the next block, switched on during a chunk by an earlier module from
// that chunk, by a later module from the next chunk.
TEST(TimeSaverSynth, SwitchedOffLeavesRunFromTheChunkTheyAreSwitchedOn) {
    TestSynth synth;
    t_module *early = nullptr, *leaf = nullptr, *late = nullptr;
    synth.graph = [&](TestSynth& s) {
        s.BeginTimeSaver();  // time savers on
        s.AddModule("sleeper", create_probe, true, nullptr);
        s.EndTimeSaver();
        early = s.AddModule("early", create_waker, true, nullptr);
        leaf = s.AddModule("leaf", create_probe, true, nullptr);
        late = s.AddModule("late", create_waker, true, nullptr);
        return true;
    };
    ASSERT_TRUE(synth.Start());
    Block(synth, nullptr, 64);
    ASSERT_EQ(Probe(leaf).calls.size(), 1u);

    module_set_processable(leaf, false);
    for (int block = 0; block < 3; ++block) Block(synth, nullptr, 64);
    EXPECT_EQ(Probe(leaf).calls.size(), 1u);
    module_set_processable(leaf, true);
    Block(synth, nullptr, 64);
    EXPECT_EQ(Probe(leaf).calls.size(), 2u);

    using Calls = std::vector<ProbeModule::Call>;
    struct Row {
        const char* what;
        t_module* waker;
        int on_call;  // counted from the block's first chunk
        Calls calls;  // of the 1024-frame block
    };
    // The 1024-frame block has two chunks of 512. `early` runs before the leaf, so the leaf runs
    // in the switching chunk too: two calls when switched in the first, one in the second. `late`
    // runs after it, so the leaf starts one chunk later: one call, or none until the next block.
    const Row rows[] = {
        {"earlier module, first chunk", early, 1, {{512, 0}, {512, 0}}},
        {"earlier module, second chunk", early, 2, {{512, 0}}},
        {"later module, first chunk", late, 1, {{512, 0}}},
        {"later module, second chunk", late, 2, {}},
    };
    for (const Row& row : rows) {
        module_set_processable(leaf, false);
        // This block lets the synth settle into passing over the leaf, so each row starts from the
        // same state. It comes before the Waker is armed, because its chunk would use up one of
        // the counted calls.
        Block(synth, nullptr, 64);
        Probe(leaf).calls.clear();
        WakerOf(row.waker).switch_on = leaf;
        WakerOf(row.waker).wake_on = WakerOf(row.waker).calls + row.on_call;
        Block(synth, nullptr, 1024);
        EXPECT_EQ(Probe(leaf).calls, row.calls) << row.what;
        EXPECT_EQ(leaf->processable, 1) << row.what;
        // The switch must last: the leaf runs once more here in every row, even in the last one,
        // where the large block gave it no call.
        Block(synth, nullptr, 64);
        EXPECT_EQ(Probe(leaf).calls.size(), row.calls.size() + 1) << row.what;
        WakerOf(row.waker).switch_on = nullptr;
    }
}

// A group whose modules two synths run: a wake seen by one of them only
// must not leave the other passing over its modules.
TEST(TimeSaverSynth, AGroupSharedByTwoSynthsWakesTheModulesOfBoth) {
    // Belongs to neither synth and is declared before both, so it outlives the modules that point
    // to it.
    time_saver_group shared;
    time_saver_group_init(&shared);
    TestSynth one, two;
    t_module *in_one = nullptr, *in_two = nullptr;
    auto graph = [&](t_module*& module) {
        // The returned callback runs later, in `Start()`, and writes through `module` into
        // `in_one` or `in_two`, which are still alive then.
        return [&](TestSynth& s) {
            s.BeginTimeSaver();  // time savers on
            s.EndTimeSaver();
            module = s.AddModule("m", create_probe, true, nullptr);
            module->time_saver = &shared;
            return true;
        };
    };
    one.graph = graph(in_one);
    two.graph = graph(in_two);
    ASSERT_TRUE(one.Start());
    ASSERT_TRUE(two.Start());
    // After three blocks each synth has silenced its module and is passing over it, the state from
    // which the wake must be noticed.
    for (int block = 0; block < 3; ++block) {
        Block(one, nullptr, 64);
        Block(two, nullptr, 64);
    }
    time_saver_wake(&shared);
    Block(one, nullptr, 64);
    // The first synth has already reacted to the wake by now. If that used the wake up, this block
    // would leave `in_two` without a call.
    Block(two, nullptr, 64);
    EXPECT_EQ(Probe(in_one).calls.size(), 1u);
    EXPECT_EQ(Probe(in_two).calls.size(), 1u);
}

TEST(TimeSaverSynth, ChangedSleepingModulesAreResetOnePerBlock) {
    TestSynth synth;
    t_module *a = nullptr, *b = nullptr, *idle = nullptr, *voice = nullptr;
    synth.graph = [&](TestSynth& s) {
        s.BeginTimeSaver();
        a = s.AddModule("a", create_probe, true, nullptr);
        b = s.AddModule("b", create_probe, true, nullptr);
        idle = s.AddModule("idle", create_probe, true, nullptr);
        Probe(idle).EnableIdleProcessing(true);
        s.EndTimeSaver();
        s.BeginPolyTimeSaver();
        s.SetPolyphony(2);
        voice = s.AddPolyModule("voice", create_probe, true, nullptr);
        s.EndPolyTimeSaver();
        return true;
    };
    ASSERT_TRUE(synth.Start());
    // The interface may mark ids with bit 31: the module is touched all the same.
    synth.SetParameterOldSchool(a->module_id | 0x80000000u, ProbeModule::kLevelId, 5.0f);
    synth.SetParameterInternal(b->module_id, ProbeModule::kLevelId, 6.0f);
    synth.SetParameterOldSchoolInt(idle->module_id, ProbeModule::kLevelId, 7);  // idles itself: not touched
    synth.SetParameterOldSchool(a->module_id, ProbeModule::kLevelId, 8.0f);     // already there
    EXPECT_EQ(Probe(a).level.value, 8.0f);
    // Only `a` and `b` are counted. The module that idles by itself is left out, and the second
    // change to `a` adds no second entry.
    EXPECT_EQ(synth.TouchedCount(), 2u);

    Block(synth, nullptr, 32);
    EXPECT_EQ(Probe(b).resets, 1);  // touched last, reset first
    EXPECT_EQ(Probe(a).resets, 0);
    Block(synth, nullptr, 32);
    EXPECT_EQ(Probe(a).resets, 1);
    // Nothing is left to reset, so a third block must leave the total at 2.
    Block(synth, nullptr, 32);
    EXPECT_EQ(Probe(a).resets + Probe(b).resets, 2);

    // A voice brings its copies; awake modules are dropped without a reset.
    synth.SetParameterOldSchool(voice->module_id, ProbeModule::kLevelId, 1.0f);
    EXPECT_EQ(synth.TouchedCount(), 2u);
    time_saver_wake(&synth.GetPolySavers()->groups[0]);
    time_saver_wake(&synth.GetPolySavers()->groups[1]);
    Block(synth, nullptr, 32);
    EXPECT_EQ(synth.TouchedCount(), 0u);
    EXPECT_EQ(Probe(voice).resets, 0);
}

TEST(TimeSaverSynth, ResetPutsEveryUsedGroupToSleep) {
    TestSynth synth;
    synth.graph = [&](TestSynth& s) {
        s.BeginPolyTimeSaver();
        s.BeginTimeSaver();
        s.AddModule("a", create_probe, true, nullptr);
        return true;
    };
    ASSERT_TRUE(synth.Start());
    time_saver_set* poly = synth.GetPolySavers();
    const float level = 0.3f;
    // Set to a value other than 0 so that the checks can tell it was kept. `Reset()` clears the
    // flag, the counter and the active count but leaves the level, so the next sample is smoothed
    // from 0.3 on.
    poly->groups[2].smoothed_level = level;
    time_saver_wake(&poly->groups[2]);
    time_saver_wake(&poly->groups[7]);
    ASSERT_EQ(poly->active_count, 2);
    synth.SetParameterOldSchool(600, ProbeModule::kLevelId, 1.0f);
    synth.Reset();
    EXPECT_EQ(poly->active_count, 0);
    EXPECT_EQ(poly->groups[2].active, 0);
    EXPECT_EQ(poly->groups[2].counter, 0);
    EXPECT_EQ(poly->groups[2].smoothed_level, level);
    EXPECT_EQ(synth.GetMonoSaver()->active, 0);
    EXPECT_EQ(synth.TouchedCount(), 0u);
}

TEST(TimeSaverAnalyzers, PolyChecksGetOneAnalyzerPerVoice) {
    TestSynth synth;
    t_module *voice = nullptr, *src = nullptr;
    synth.graph = [&](TestSynth& s) {
        s.SetPolyphony(4);
        s.BeginPolyTimeSaver();
        voice = s.AddPolyModule("voice", create_probe, true, nullptr);
        s.EndPolyTimeSaver();
        s.PolyTimeSaverCheck("voice", 1);
        s.PolyTimeSaverCheck("unknown", 1);  // nothing
        src = s.AddModule("src", create_probe, true, nullptr);
        s.TimeSaverCheck(nullptr, 1);  // the last module
        // The voices are counted from the first check, so a polyphony lowered afterwards does not
        // reduce the four analyzers to one.
        s.SetPolyphony(1);             // the build takes the voices of the first check
        return true;
    };
    ASSERT_TRUE(synth.Start());
    EXPECT_EQ(synth.GetPolyphony(), 4);
    EXPECT_EQ(synth.time_savers_on, 1);
    const char* names[] = {"PolyTimeSaverAnalyzer", "PolyTimeSaverAnalyzer_2", "PolyTimeSaverAnalyzer_3",
                           "PolyTimeSaverAnalyzer_4"};
    for (uint32_t i = 0; i < 4; ++i) {
        t_module* analyzer = synth.FindModule(names[i]);
        ASSERT_NE(analyzer, nullptr) << names[i];
        EXPECT_EQ(analyzer->n_inputs, 1);
        EXPECT_EQ(cpu_time_saver_analyzer_group(analyzer), &synth.GetPolySavers()->groups[i]);
        // The same pointer on both sides: the analyzer is wired to its own voice without a copy,
        // so it follows that voice alone and zeros it writes on sleeping land in that voice's
        // output.
        EXPECT_EQ(module_input_buffer(analyzer, 1), module_output_buffer(module_voice(voice, i), 1));
        EXPECT_EQ(module_voice(voice, i)->time_saver, &synth.GetPolySavers()->groups[i]);
    }
    t_module* mono = synth.FindModule("MonoTimeSaverAnalyzer");
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(cpu_time_saver_analyzer_group(mono), synth.GetMonoSaver());
    EXPECT_EQ(module_input_buffer(mono, 1), module_output_buffer(src, 1));
}

TEST(TimeSaverAnalyzers, SingleVoiceCheckIsNotHandedToTheLastModule) {
    TestSynth synth;
    t_module *solo = nullptr, *later = nullptr;
    synth.graph = [&](TestSynth& s) {
        s.BeginPolyTimeSaver();
        solo = s.AddPolyModule("solo", create_probe, true, nullptr);
        s.EndPolyTimeSaver();
        s.PolyTimeSaverCheck("solo", 1);
        // Carries the ATTACH_TIME_SAVER bit in its construction string and is the last module
        // added. A check of a single voice must still go to `solo` by name, so `later` ends up
        // with neither an attached group nor a wire.
        later = s.AddModule("later", create_probe, true, std::to_string(1 << ATTACH_TIME_SAVER).c_str());
        return true;
    };
    ASSERT_TRUE(synth.Start());
    t_module* analyzer = synth.FindModule("PolyTimeSaverAnalyzer");
    ASSERT_NE(analyzer, nullptr);
    EXPECT_EQ(module_polyphony(analyzer), 1);
    EXPECT_EQ(cpu_time_saver_analyzer_group(analyzer), &synth.GetPolySavers()->groups[0]);
    EXPECT_EQ(module_input_buffer(analyzer, 1), module_output_buffer(solo, 1));
    EXPECT_TRUE(Probe(later).attaches.empty());
    EXPECT_FALSE(module_input_connected(later, 1));
}

TEST(TimeSaverAnalyzers, AnalyzerSilencesItsInputsWhenItsGroupSleeps) {
    t_module* analyzer = cpu_time_saver_analyzer_new("44100 1024 1 an");
    ASSERT_NE(analyzer, nullptr);
    EXPECT_STREQ(analyzer->type_key, "cpu_time_saver_analyzer");
    EXPECT_STREQ(analyzer->instance_name, "an");
    EXPECT_EQ(analyzer->accepts(analyzer, ATTACH_TIME_SAVER), 1);
    EXPECT_EQ(analyzer->accepts(analyzer, ATTACH_POLY_TIME_SAVERS), 0);
    time_saver_group g = Group(10, kTimeSaverDefaultThreshold);
    // A kind that `accepts` turns down is also refused by `attach`, which returns 0.
    EXPECT_EQ(analyzer->attach(analyzer, ATTACH_POLY_TIME_SAVERS, reinterpret_cast<intptr_t>(&g)), 0);
    EXPECT_EQ(analyzer->attach(analyzer, ATTACH_TIME_SAVER, reinterpret_cast<intptr_t>(&g)), 1);

    Rig rig(analyzer, 1);
    float* wire = rig.signal();
    for (int i = 0; i < 512; ++i) wire[i] = 1e-7f;  // below the threshold throughout
    analyzer->process(analyzer, 64);                 // asleep: nothing happens
    EXPECT_EQ(wire[0], 1e-7f);

    time_saver_wake(&g);
    // The level stays at or below 1e-7, so the hold of 10 runs out after ten frames and the
    // eleventh puts the group to sleep, well within the 64. The analyzer then clears the whole
    // 512-sample buffer, not just the frames it was given, so no old signal is left for readers.
    analyzer->process(analyzer, 64);
    EXPECT_EQ(g.active, 0);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(wire[i], 0.0f) << i;

    // The refused constructions may print errors. Ending the capture drops that text and is needed
    // even so, since GoogleTest allows only one stderr capture at a time.
    testing::internal::CaptureStderr();
    EXPECT_EQ(cpu_time_saver_analyzer_new("44100 1024 x an"), nullptr);
    EXPECT_EQ(cpu_time_saver_analyzer_new("44100 1024 -2 an"), nullptr);
    testing::internal::GetCapturedStderr();
}

TEST(TimeSaverMono, WakesItsGroupAtTheFirstLoudFrame) {
    t_module* m = create_mono_time_saver("44100 1024 mts");
    ASSERT_NE(m, nullptr);
    auto& saver = *static_cast<MonoTimeSaver*>(standard_module_of(m));
    EXPECT_EQ(saver.GetThreshold(), MonoTimeSaver::kInitialThreshold);
    EXPECT_EQ(m->accepts(m, ATTACH_TIME_SAVER), 1);
    EXPECT_EQ(m->accepts(m, ATTACH_POLY_TIME_SAVERS), 0);

    Rig rig(m, 3);
    float* input = rig.signal();
    input[5] = -0.2f;
    // The loud sample is already in place, so this call shows that processing without an attached
    // group is harmless.
    m->process(m, 16);  // no group: nothing

    time_saver_group g = Group(100, 0.1f);
    EXPECT_EQ(m->attach(m, ATTACH_POINTER, intptr_t{0}), 0);
    EXPECT_EQ(m->attach(m, ATTACH_TIME_SAVER, reinterpret_cast<intptr_t>(&g)), 1);
    // Attaching replaces the module's initial threshold with that of the group, so the sample of
    // -0.2 is measured against 0.1 from here on.
    EXPECT_EQ(saver.GetThreshold(), 0.1f);
    EXPECT_EQ(g.active, 1);  // attaching wakes the group

    time_saver_sleep(&g);
    m->process(m, 5);  // frames 0..4 are quiet
    EXPECT_EQ(g.active, 0);
    // Now frame 5 is included. Its magnitude of 0.2 exceeds 0.1 as it stands; smoothed from 0 it
    // would give only 0.01 and not wake the group. The wake also loads the full hold of 100.
    m->process(m, 16);
    EXPECT_EQ(g.active, 1);
    EXPECT_EQ(g.counter, 100);
}
