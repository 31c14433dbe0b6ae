/*
 * Checks how ports join into groups that share one buffer or event list, and how wires are
 * repeated across the voices of polyphonic modules. Most tests build a small module tree, connect
 * ports by numbers that start at 1, and read back port states, messages or buffers. Buffers come
 * from a pool that is bound to the whole tree, so tests that compare them make their wires first
 * and bind afterwards. The connect functions answer 1 on success and -1 on refusal.
 */
#include "modular/wires.h"

#include <gtest/gtest.h>

#include <string>

#include "modular/module.h"
#include "test_modules.h"

using test_modules::MakeModule;

namespace {

// A root container with the given modules as children, freed with it.
struct Graph {
    t_module* root = container_new("44100 512 0 0 main_synth root");
    t_buffer_pool* pool = nullptr;
    // Modules go before the pool, so the buffers they were bound to still exist while they are
    // destroyed. A graph that never called Bind passes a null pool here.
    ~Graph() {
        module_free(root);
        buffer_pool_free(pool);
    }
    // The root takes ownership, so tests keep the returned pointer but must not free it. The name
    // is what connection messages print.
    t_module* Add(const char* name, int inputs, int outputs) {
        t_module* m = MakeModule("t", name, inputs, outputs);
        module_add_child(root, m);
        return m;
    }
    // Call it once per graph, after the wires under test are made: the destructor frees just the
    // one pool stored here.
    void Bind() {
        pool = buffer_pool_new(512);
        module_tree_bind_buffers(pool, root);
    }
};

bool EndsWith(const std::string& s, const std::string& tail) {
    // The size check must come first: sizes are unsigned, so the subtraction would wrap for a tail
    // longer than the string.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(Wires, FanOutSharesOneBufferAndUnconnectedPortsShareThePoolSignals) {
    Graph g;
    t_module* src = g.Add("src", 0, 2);
    t_module* a = g.Add("a", 2, 1);
    t_module* b = g.Add("b", 1, 0);
    ASSERT_EQ(connect_ports(src, 1, a, 1), 1);
    ASSERT_EQ(connect_ports(src, 1, b, 1), 1);
    EXPECT_EQ(src->outputs[0]->state, PORT_SOURCE);
    EXPECT_EQ(a->inputs[0]->state, PORT_FED);
    EXPECT_EQ(b->inputs[0]->state, PORT_FED);
    g.Bind();

    float* wire = module_output_buffer(src, 1);
    ASSERT_NE(wire, nullptr);
    EXPECT_EQ(module_input_buffer(a, 1), wire);
    EXPECT_EQ(module_input_buffer(b, 1), wire);
    // Unwired ports still get a usable pointer: inputs read the pool's silent buffer, outputs
    // write into its scratch buffer. Equal output pointers therefore don't prove that two outputs
    // are wired together.
    EXPECT_EQ(module_input_buffer(a, 2), g.pool->silent.buffer);
    EXPECT_EQ(module_output_buffer(src, 2), g.pool->scratch.buffer);
    EXPECT_EQ(module_output_buffer(a, 1), g.pool->scratch.buffer);
    EXPECT_TRUE(module_input_connected(a, 1));
    EXPECT_FALSE(module_input_connected(a, 2));
    EXPECT_TRUE(module_output_connected(src, 1));
    EXPECT_FALSE(module_output_connected(src, 2));
    // Only what an unconnected output writes is known to be read by nobody;
    // unbound, out-of-range or redirected ports count as read.
    EXPECT_TRUE(module_output_read(src, 1));
    EXPECT_FALSE(module_output_read(src, 2));
    EXPECT_FALSE(module_output_read(a, 1));
    EXPECT_TRUE(module_output_read(src, 3));
    // The table lists inputs first, so index n_inputs is the entry of output 1. Redirecting it
    // changes the answer although the port itself was never connected.
    a->buffer_table[a->n_inputs].buffer = wire;
    EXPECT_TRUE(module_output_read(a, 1));
    // Out-of-range port numbers answer null / false.
    EXPECT_EQ(module_input_buffer(a, 0), nullptr);
    EXPECT_EQ(module_input_buffer(a, 3), nullptr);
    EXPECT_EQ(module_output_buffer(nullptr, 1), nullptr);
    EXPECT_FALSE(module_input_connected(a, 3));

    wire[5] = 0.5f;
    buffer_pool_clear(g.pool);
    EXPECT_EQ(wire[5], 0.0f);
}

TEST(Wires, AnInputReceivesOneWireOnly) {
    Graph g;
    t_module* s1 = g.Add("s1", 0, 1);
    t_module* s2 = g.Add("s2", 0, 1);
    t_module* d = g.Add("d", 1, 0);
    ASSERT_EQ(connect_ports(s1, 1, d, 1), 1);
    EXPECT_EQ(connect_ports(s2, 1, d, 1), -1);  // from a free output
    // A refusal must leave the free output untouched, so that it can still be wired elsewhere.
    EXPECT_EQ(s2->outputs[0]->state, PORT_FREE_OUTPUT);
    // This wire turns s2's output into a source, so the next attempt on d covers the other state
    // an output can be in.
    ASSERT_EQ(connect_ports(s2, 1, g.Add("e", 1, 0), 1), 1);
    EXPECT_EQ(connect_ports(s2, 1, d, 1), -1);  // from a source
    EXPECT_EQ(connect_ports(s1, 1, d, 1), -1);  // the same wire again
    g.Bind();
    // After three refusals d still reads the buffer of its first wire.
    EXPECT_EQ(module_input_buffer(d, 1), module_output_buffer(s1, 1));
    EXPECT_NE(module_input_buffer(d, 1), module_output_buffer(s2, 1));
}

TEST(Wires, PortNumbersBeyondTheCountsAreRefusedWithAMessage) {
    Graph g;
    t_module* two = g.Add("two", 0, 2);
    t_module* one = g.Add("one", 1, 0);
    EXPECT_EQ(connect_ports(two, 3, one, 1), -1);
    // The message holds the attempted wire and then the reason, naming the module whose count was
    // exceeded.
    EXPECT_STREQ(last_connection_message(), "can't connect two output 3 to one input 1\ntwo has only 2 outputs\n");
    EXPECT_EQ(connect_ports(two, 1, one, 2), -1);
    EXPECT_TRUE(EndsWith(last_connection_message(), "one has only 1 input\n"));
    // Port numbers start at 1, so 0 is refused as well.
    EXPECT_EQ(connect_ports(two, 0, one, 1), -1);
    EXPECT_EQ(connect_ports(two, 1, one, 1), 1);
    EXPECT_STREQ(last_connection_message(), "connect two output 1 to one input 1 \n");
}

TEST(Wires, PortJoinTableForEveryStatePair) {
    // States of `from` and `to` before, the answer and the states after.
    struct Case {
        int from, to, result, from_after, to_after;
    };
    // In every accepted row `to` is free. A free `to` is refused in one row alone, when `from` is
    // a fed port and `to` a free output. Roles don't follow argument order: a free input joined to
    // a free output becomes the fed side.
    const Case cases[] = {
        {PORT_FREE_OUTPUT, PORT_FREE_INPUT, 1, PORT_SOURCE, PORT_FED},
        {PORT_FREE_OUTPUT, PORT_FREE_OUTPUT, 1, PORT_SOURCE, PORT_SOURCE},
        {PORT_SOURCE, PORT_FREE_INPUT, 1, PORT_SOURCE, PORT_FED},
        {PORT_SOURCE, PORT_FREE_OUTPUT, 1, PORT_SOURCE, PORT_SOURCE},
        {PORT_FREE_INPUT, PORT_FREE_INPUT, 1, PORT_FREE_INPUT, PORT_FED},
        {PORT_FREE_INPUT, PORT_FREE_OUTPUT, 1, PORT_FED, PORT_SOURCE},
        {PORT_FED, PORT_FREE_INPUT, 1, PORT_FED, PORT_FED},
        {PORT_FED, PORT_FREE_OUTPUT, -1, PORT_FED, PORT_FREE_OUTPUT},
        {PORT_FREE_OUTPUT, PORT_FED, -1, PORT_FREE_OUTPUT, PORT_FED},
        {PORT_SOURCE, PORT_SOURCE, -1, PORT_SOURCE, PORT_SOURCE},
        {PORT_FREE_INPUT, PORT_SOURCE, -1, PORT_FREE_INPUT, PORT_SOURCE},
        {PORT_FED, PORT_FED, -1, PORT_FED, PORT_FED},
    };
    for (const Case& c : cases) {
        t_port* from = output_port_new(nullptr, 1);
        t_port* to = input_port_new(nullptr, 2);
        // Overwriting the states lets one pair of constructors produce every row, whichever kind
        // of port was created.
        from->state = c.from;
        to->state = c.to;
        EXPECT_EQ(port_connect(from, to), c.result) << c.from << "->" << c.to;
        EXPECT_EQ(from->state, c.from_after) << c.from << "->" << c.to;
        EXPECT_EQ(to->state, c.to_after) << c.from << "->" << c.to;
        if (c.result == 1) {
            // A successful join leaves both ports on one list, with the new member linked directly
            // behind the head.
            EXPECT_EQ(to->joined, from->joined);
            EXPECT_EQ(from->joined->next->port, to);
        }
        // Free as the owners would: the head of the list takes the nodes.
        t_port* ports[] = {to};
        t_port* heads[] = {from};
        // After a join one list serves both ports, so `to` is deleted alone and freeing `from`
        // releases the nodes. After a refusal each port still has its own list and needs its own
        // full free.
        if (c.result == 1) {
            delete to;
        } else {
            output_ports_free(ports, 1);
        }
        output_ports_free(heads, 1);
    }
    // A port never joins its own group.
    t_port* p = output_port_new(nullptr, 1);
    // Two free outputs would be accepted by the table above, so this refusal comes from the ports
    // being the same, not from their states.
    EXPECT_EQ(port_connect(p, p), -1);
    EXPECT_EQ(port_connect(p, nullptr), -1);
    t_port* ports[] = {p};
    output_ports_free(ports, 1);
}

TEST(Wires, PolyphonicConnectionsPairVoices) {
    Graph g;
    t_module* src = g.Add("src", 0, 1);
    t_module* dst = g.Add("dst", 1, 0);
    t_module* src_copies[2] = {g.Add("src1", 0, 1), g.Add("src2", 0, 1)};
    t_module* dst_copy = g.Add("dst1", 1, 0);
    for (t_module* c : src_copies) module_enslave(src, c);
    module_enslave(dst, dst_copy);

    // Three source voices (master and two copies) meet two destination voices. The -1 does not
    // mean that nothing changed: wires made before the counts ran apart stay in place.
    EXPECT_EQ(connect_poly(src, 1, dst, 1), -1);
    EXPECT_STREQ(last_connection_message(), "Module connection failed: polyphony of source differs from destination.\n");
    // The masters and one pair (the most recent copies) were connected.
    EXPECT_TRUE(module_input_connected(dst, 1));
    EXPECT_TRUE(module_output_connected(src_copies[1], 1));
    EXPECT_FALSE(module_output_connected(src_copies[0], 1));

    // A mono source feeds every voice of a polyphonic destination.
    t_module* mono = g.Add("mono", 0, 1);
    t_module* pdst = g.Add("pdst", 1, 0);
    t_module* pdst_copy = g.Add("pdst1", 1, 0);
    module_enslave(pdst, pdst_copy);
    EXPECT_EQ(connect_poly(mono, 1, pdst, 1), 1);
    EXPECT_TRUE(module_input_connected(pdst_copy, 1));
    // A polyphonic source into a mono destination connects the masters only.
    t_module* mdst = g.Add("mdst", 1, 0);
    t_module* psrc = g.Add("psrc", 0, 1);
    t_module* psrc_copy = g.Add("psrc1", 0, 1);
    module_enslave(psrc, psrc_copy);
    // The answer is 1 although the voice counts differ, because a destination without copies is
    // not treated as a mismatch.
    EXPECT_EQ(connect_poly(psrc, 1, mdst, 1), 1);
    EXPECT_FALSE(module_output_connected(psrc_copy, 1));
}

TEST(Wires, PolyToMonoAndMonoToPolyStrideThroughThePorts) {
    Graph g;
    t_module* voice = g.Add("v", 0, 4);
    t_module* copies[2] = {g.Add("v1", 0, 4), g.Add("v2", 0, 4)};
    for (t_module* c : copies) module_enslave(voice, c);
    t_module* mixer = g.Add("mix", 6, 0);
    // Output 2 of each voice goes to inputs 1, 1 + 2 = 3 and 3 + 2 = 5, the last argument being
    // the stride. The master comes first, then the copies in the order they were enslaved.
    ASSERT_EQ(connect_poly_to_mono(voice, 2, mixer, 1, 2), 1);
    g.Bind();
    EXPECT_EQ(module_input_buffer(mixer, 1), module_output_buffer(voice, 2));
    EXPECT_EQ(module_input_buffer(mixer, 3), module_output_buffer(copies[0], 2));
    EXPECT_EQ(module_input_buffer(mixer, 5), module_output_buffer(copies[1], 2));
    EXPECT_FALSE(module_input_connected(mixer, 2));
    // Each input knows the voice that feeds it; a free input or a port out of range, none.
    EXPECT_EQ(module_input_source(mixer, 1), voice);
    EXPECT_EQ(module_input_source(mixer, 3), copies[0]);
    EXPECT_EQ(module_input_source(mixer, 5), copies[1]);
    EXPECT_EQ(module_input_source(mixer, 2), nullptr);
    EXPECT_EQ(module_input_source(mixer, 7), nullptr);

    Graph h;
    t_module* split = h.Add("split", 0, 6);
    t_module* dst = h.Add("d", 1, 0);
    t_module* dst_copies[2] = {h.Add("d1", 1, 0), h.Add("d2", 1, 0)};
    for (t_module* c : dst_copies) module_enslave(dst, c);
    // Here the stride applies to the source: outputs 1, 3 and 5 feed the master and its two copies
    // in turn.
    ASSERT_EQ(connect_mono_to_poly(split, 1, 2, dst, 1), 1);
    h.Bind();
    EXPECT_EQ(module_input_buffer(dst, 1), module_output_buffer(split, 1));
    EXPECT_EQ(module_input_buffer(dst_copies[0], 1), module_output_buffer(split, 3));
    EXPECT_EQ(module_input_buffer(dst_copies[1], 1), module_output_buffer(split, 5));

    // A stride past the last port ends the walk with its refusal.
    t_module* small = h.Add("small", 3, 0);
    // Inputs 1 and 3 exist, but the third voice would need input 5 of a module with three. Output
    // 1 is still unused in every voice, so the port number is what causes the refusal.
    EXPECT_EQ(connect_poly_to_mono(voice, 1, small, 1, 2), -1);
}

TEST(Wires, EventWiresCarryMidiListsThatAdvanceAfterEachChunk) {
    Graph g;
    t_module* src = g.Add("keys", 0, 1);
    t_module* dst = g.Add("synth", 2, 0);
    // Both ends are marked as event ports before they are joined and bound, so binding gives them
    // a MIDI list. The unwired event input gets the pool's shared silent list.
    module_set_output_events(src, 1);
    module_set_input_events(dst, 2);
    ASSERT_EQ(connect_ports(src, 1, dst, 1), 1);
    g.Bind();
    MidiEventList* events = module_output_events(src, 1);
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(module_input_events(dst, 1), events);
    EXPECT_EQ(module_input_events(dst, 2), g.pool->silent.events);
    EXPECT_GE(events->Capacity(), 1024u);

    events->Add(100, 0x90, 60, 100);
    events->Add(600, 0x90, 62, 100);
    // Advancing by 512 frames drops the event at 100, which lies inside the finished chunk, and
    // moves the one at 600 to 600 - 512 = 88 in the next.
    buffer_pool_advance_events(g.pool, 512);
    ASSERT_EQ(events->Count(), 1u);
    EXPECT_EQ(events->GetConst(0).frame_offset, 88u);
    buffer_pool_clear(g.pool);
    EXPECT_EQ(events->Count(), 0u);
}

TEST(Wires, ContainersWithPortsAreBoundAndFreedLikeLeaves) {
    Graph g;
    t_module* group = container_new("44100 512 1 1 group grp");
    module_add_child(g.root, group);
    t_module* inner = MakeModule("t", "inner", 1, 1);
    module_add_child(group, inner);
    t_module* outer = g.Add("outer", 0, 1);
    ASSERT_EQ(connect_ports(outer, 1, group, 1), 1);
    // The group's input is already fed by outer, so inner's output can't join it.
    ASSERT_EQ(connect_ports(inner, 1, group, 1), -1);
    g.Bind();
    EXPECT_EQ(module_input_buffer(group, 1), module_output_buffer(outer, 1));
    // Binding reaches modules nested below the root's own children: inner gets the silent buffer,
    // not null. It does not inherit the signal wired to its group's input.
    EXPECT_EQ(module_input_buffer(inner, 1), g.pool->silent.buffer);
}
