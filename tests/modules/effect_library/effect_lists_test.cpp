/*
 * Runs a reorderer and a list proxy over small module graphs whose steps double their input and
 * add their own number, so that a single output sample tells which steps ran and in what order.
 * Each graph is put under a root, wired, and only then bound to a buffer pool, since the buffers
 * are read and written directly afterwards. The source is never processed: its output buffers are
 * filled by hand and keep their constant. The tests process just the module under test, which has
 * taken over its attached steps, cleared their own processing flag and runs them inside its own
 * call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modular/module.h"
#include "modular/standard_module.h"
#include "modular/wires.h"
#include "modules/effect_library/effect_lists.h"

namespace effect_library_test {

namespace {

// out = 2 * in + step on both channels: the result tells the order of a chain.
class Step final : public StandardModule {
public:
    void Process(uint32_t frames) override {
        for (int c = 1; c <= 2; ++c)
            for (uint32_t i = 0; i < frames; ++i) GetOutput(c)[i] = 2.0f * GetInput(c)[i] + step;
        // Counting the calls lets a test tell a step that ran once per block from one that ran
        // twice or not at all.
        ++runs;
    }
    float step = 0.0f;
    int runs = 0;
};

constexpr int32_t kFrames = 64;

// A reorderer with `attached` steps (step k + 1 at list position k), each
// returning into the reorderer's inputs 3 + 2k, 4 + 2k.
struct Chain {
    explicit Chain(int attached = 5, bool announce = true) {
        root = container_new("44100 1024 0 0 main_synth root");
        source = module_alloc(0);
        module_init(source, 0, 2);
        module_add_child(root, source);
        reorderer = create_module_reorderer("44100 1024 reorderer");
        module_add_child(root, reorderer);
        connect_ports(source, 1, reorderer, 1);
        connect_ports(source, 2, reorderer, 2);
        // All five steps are created and have their outputs wired, step 1 to inputs 3 and 4, step
        // 5 to inputs 11 and 12, but just the first `attached` are handed over. Their inputs stay
        // unconnected here, because the reorderer points them at whatever comes before them in the
        // chosen order.
        for (int k = 0; k < 5; ++k) {
            steps[k] = create_standard_module<Step>("44100 1024 step", "test_step", 2, 2);
            static_cast<Step*>(standard_module_of(steps[k]))->step = float(k + 1);
            module_add_child(root, steps[k]);
            connect_ports(steps[k], 1, reorderer, 3 + 2 * k);
            connect_ports(steps[k], 2, reorderer, 4 + 2 * k);
            if (k < attached) reorderer->attach(reorderer, ATTACH_POINTER, steps[k]);
        }
        pool = buffer_pool_new(kFrames);
        module_tree_bind_buffers(pool, root);
        // This has to follow the binding of the buffers. Without the notice the reorderer has not
        // taken its inputs and passes the signal through, which the incomplete-chain test relies
        // on.
        if (announce) reorderer->notify(reorderer, "synth_created", 0);
        for (int c = 1; c <= 2; ++c)
            for (int i = 0; i < kFrames; ++i) module_output_buffer(source, c)[i] = 0.5f;
    }
    ~Chain() {
        // The children are released through the root they were added to, and the pool goes last
        // because the modules' buffers come from it.
        module_free(root);
        buffer_pool_free(pool);
    }
    float Run(float topology) {
        SetTopology(topology);
        reorderer->process(reorderer, kFrames);
        return module_output_buffer(reorderer, 2)[kFrames - 1];
    }
    void SetTopology(float topology) {
        param_message m{};
        m.kind = PARAM_INTERNAL;
        m.param_id = 0;
        m.value.as_float = topology;
        module_dispatch_message(reorderer, &m);
    }
    t_module *root, *source, *reorderer, *steps[5];
    t_buffer_pool* pool;
};

// From 0.5 the order 1 to 5 gives 2, 6, 15, 34, 73 and the reverse gives 6, 16, 35, 72, 145, so
// the two cannot be confused.
float Expected(std::vector<int> order) {
    float x = 0.5f;
    for (int step : order) x = 2.0f * x + float(step);
    return x;
}

TEST(ModuleReorderer, RunsTheChainInTheTopologyOrder) {
    struct Case {
        float topology;
        std::vector<int> order;
    };
    const Case cases[] = {
        {22737, {1, 2, 3, 4, 5}},         {5349, {5, 4, 3, 2, 1}},          {22737, {1, 2, 3, 4, 5}},
        {22736, {1, 2, 3, 4, 5}},         {5349, {5, 4, 3, 2, 1}},          {22673, {1, 2, 3, 4, 5}},
        {5349, {5, 4, 3, 2, 1}},          {22743, {1, 2, 3, 4, 5}},         {5349 + 32768, {5, 4, 3, 2, 1}},
        {22737 + 65536, {1, 2, 3, 4, 5}}, {NAN, {1, 2, 3, 4, 5}},           {-1.0f, {1, 2, 3, 4, 5}},
        {1.0e38f, {1, 2, 3, 4, 5}},
    };
    Chain chain;
    // One chain serves the whole table, so the order of the rows matters: 22673 and 22743 come
    // straight after the reversed order and must bring back 1 to 5 instead of keeping what was set
    // before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topology);
        EXPECT_EQ(chain.Run(c.topology), Expected(c.order));
    }
    for (t_module* step : chain.steps) {
        EXPECT_EQ(step->processable, 0);
        // Every row, including those with an unusable topology, must run each step exactly once.
        EXPECT_EQ(static_cast<Step*>(standard_module_of(step))->runs, int(std::size(cases)));
    }
}

TEST(ModuleReorderer, ResetDecodesTheSameTopologyAgain) {
    Chain chain;
    EXPECT_EQ(chain.Run(5349), Expected({5, 4, 3, 2, 1}));
    // Miswire input 1 of the first module by hand: only a new decode mends it.
    chain.steps[4]->buffer_table[0].buffer = module_output_buffer(chain.steps[0], 1);
    // The topology sent next equals the last one, so without the reset there would be no reason to
    // decode it again and step 5 would go on reading step 1's output.
    chain.reorderer->reset(chain.reorderer);
    EXPECT_EQ(chain.Run(5349), Expected({5, 4, 3, 2, 1}));
}

TEST(ModuleReorderer, IncompleteChainsPassTheInputThrough) {
    struct Case {
        const char* what;
        int attached;
        bool announce;
    };
    for (const Case& c : {Case{"four modules", 4, true}, Case{"none", 0, true}, Case{"inputs never taken", 5, false}}) {
        SCOPED_TRACE(c.what);
        Chain chain(c.attached, c.announce);
        EXPECT_EQ(chain.Run(22737), 0.5f);
        // Run() looks at the last frame of output 2; this adds the first frame of output 1, so
        // both channels are seen to pass through.
        EXPECT_EQ(module_output_buffer(chain.reorderer, 1)[0], 0.5f);
    }
}

TEST(MultiModuleProxy, RunsItsListBetweenSendAndReturn) {
    t_module* root = container_new("44100 1024 0 0 main_synth root");
    t_module* source = module_alloc(0);
    module_init(source, 0, 2);
    module_add_child(root, source);
    t_module* proxy = create_multi_module_proxy("44100 1024 proxy");
    ASSERT_NE(proxy, nullptr);
    module_add_child(root, proxy);
    connect_ports(source, 1, proxy, 1);
    connect_ports(source, 2, proxy, 2);
    t_module* step = create_standard_module<Step>("44100 1024 step", "test_step", 2, 2);
    static_cast<Step*>(standard_module_of(step))->step = 1.0f;
    module_add_child(root, step);
    // Outputs 3 and 4 are the send and inputs 3 and 4 the return, while ports 1 and 2 carry the
    // signal in and out of the proxy.
    connect_ports(proxy, 3, step, 1);
    connect_ports(proxy, 4, step, 2);
    connect_ports(step, 1, proxy, 3);
    connect_ports(step, 2, proxy, 4);
    t_buffer_pool* pool = buffer_pool_new(kFrames);
    module_tree_bind_buffers(pool, root);
    for (int c = 1; c <= 2; ++c)
        for (int i = 0; i < kFrames; ++i) module_output_buffer(source, c)[i] = 3.0f;

    EXPECT_FALSE(proxy->accepts(proxy, ATTACH_POINTER));
    EXPECT_TRUE(proxy->accepts(proxy, ATTACH_MULTI_POINTER));
    proxy->process(proxy, kFrames);  // empty list: send and return are plain copies
    EXPECT_EQ(module_output_buffer(proxy, 3)[0], 3.0f);

    // The list is allocated with new because the attach call takes ownership of it; deleting it
    // here would free it twice.
    auto* list = new std::vector<t_module*>{step};
    EXPECT_EQ(proxy->attach(proxy, ATTACH_MULTI_POINTER, list), 1);  // takes the list over
    EXPECT_EQ(step->processable, 0);
    proxy->process(proxy, kFrames);
    // The value 2 × 3 + 1 = 7 appears in the same call, so send, step and return all happen within
    // one block.
    EXPECT_EQ(module_output_buffer(proxy, 1)[kFrames - 1], 7.0f);
    EXPECT_EQ(module_output_buffer(proxy, 2)[0], 7.0f);
    EXPECT_EQ(static_cast<Step*>(standard_module_of(step))->runs, 1);
    module_free(root);
    buffer_pool_free(pool);
}

}  // namespace

}  // namespace effect_library_test
