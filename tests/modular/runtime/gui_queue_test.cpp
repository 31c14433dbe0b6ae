/*
 * Covers two receivers of parameter messages: a writer that flattens numeric ones into an array of
 * entries, and a ring queue that returns them in order. A message may carry a heap string it owns,
 * and pushing it hands that string over. The receiver must then free it even when it drops or
 * refuses the message, which a leak checker can confirm.
 */
#include "modular/gui_queue.h"

#include <gtest/gtest.h>

#include <string>

#include "modular/module.h"
#include "runtime_test_support.h"

using runtime_test::create_probe;
using runtime_test::Probe;
using runtime_test::ProbeModule;

namespace {

param_message Message(int32_t kind, int32_t param_id, uint32_t module_id) {
    param_message m{};
    m.kind = kind;
    m.param_id = param_id;
    m.module_id = module_id;
    return m;
}

// Setting owns makes the receiver responsible for the string, so the tests never delete it
// themselves.
param_message OwnedString(const char* text) {
    param_message m = Message(PARAM_STRING, 1, 600);
    m.value.as_ptr = new std::string(text);
    m.owns = 1;
    return m;
}

}  // namespace

TEST(BufferedGuiQueueWriter, KeepsNumericValuesAndFreesTheRest) {
    BufferedGuiQueueWriter writer;
    t_module* m = create_probe("44100 1024 p");
    m->module_id = 605;
    // PostParameter takes an id and no value, so the 42 expected below has to come from the
    // module's own field.
    Probe(m).level.value = 42.0f;

    param_message i = Message(PARAM_OLD_SCHOOL_INT, 3, 601);
    i.value.as_int = 9;
    param_message f = Message(PARAM_OLD_SCHOOL_FLOAT, 4, 602);
    f.value.as_float = 2.5f;
    param_message internal = Message(PARAM_INTERNAL, 5, 603);
    param_message text = OwnedString("dropped and freed");
    writer.Push(&i);
    writer.Push(&f);
    writer.Push(&internal);
    writer.Push(&text);
    writer.PostString(m, 6, "a text copy the writer must free");
    writer.PostParameter(m, ProbeModule::kLevelId);
    writer.PostParameter(m, 99);  // unknown: nothing
    writer.PostInt(m, 7, -3);

    // Eight calls leave four entries: the internal message, both strings and the unknown parameter
    // are dropped. Integers are stored as floats, so 9 becomes 9.0.
    ASSERT_EQ(writer.Count(), 4u);
    const t_gui_queue_entry* e = writer.Entries();
    EXPECT_EQ(e[0].module_id, 601);
    EXPECT_EQ(e[0].param_id, 3);
    EXPECT_EQ(e[0].value, 9.0f);
    EXPECT_EQ(e[1].value, 2.5f);
    EXPECT_EQ(e[2].module_id, 605);
    EXPECT_EQ(e[2].param_id, ProbeModule::kLevelId);
    EXPECT_EQ(e[2].value, 42.0f);
    EXPECT_EQ(e[3].value, -3.0f);
    module_free(m);
}

TEST(BufferedGuiQueueWriter, HoldsOneBlockOf1024Entries) {
    BufferedGuiQueueWriter writer;
    t_module* m = create_probe("44100 1024 p");
    // The loop posts one entry more than fits. The post with id 1024 is dropped and earlier
    // entries stay as they were.
    for (int k = 0; k < 1025; ++k) writer.PostFloat(m, k, static_cast<float>(k));
    EXPECT_EQ(writer.Count(), 1024u);
    EXPECT_EQ(writer.Entries()[1023].param_id, 1023);
    writer.Clear();
    EXPECT_EQ(writer.Count(), 0u);
    module_free(m);
}

TEST(DummySynthQueue, FifoWithOneSlotFree) {
    DummySynthQueue queue;
    param_message out{};
    EXPECT_FALSE(queue.Pop(&out));
    // The ring accepts one message fewer than it has slots.
    for (uint32_t k = 0; k < DummySynthQueue::kSlots - 1; ++k) {
        param_message m = Message(PARAM_OLD_SCHOOL_FLOAT, static_cast<int32_t>(k), 600);
        queue.Push(&m);
    }
    param_message refused = OwnedString("refused and freed");
    queue.Push(&refused);
    for (uint32_t k = 0; k < DummySynthQueue::kSlots - 1; ++k) {
        ASSERT_TRUE(queue.Pop(&out));
        ASSERT_EQ(out.param_id, static_cast<int32_t>(k));
    }
    EXPECT_FALSE(queue.Pop(&out));

    // Wrapping around keeps the order.
    for (int k = 0; k < 3; ++k) {
        param_message m = Message(PARAM_OLD_SCHOOL_INT, 100 + k, 601);
        queue.Push(&m);
    }
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(queue.Pop(&out));
        EXPECT_EQ(out.param_id, 100 + k);
    }
}

TEST(DummySynthQueue, PendingStringsAreFreedWithTheQueue) {
    // Allocated by hand so that the queue is destroyed at a chosen point, with both strings still
    // pending.
    auto* queue = new DummySynthQueue;
    param_message a = OwnedString("left behind");
    param_message b = OwnedString("also left behind");
    queue->Push(&a);
    queue->Push(&b);
    delete queue;  // the sanitizer build reports a leak otherwise
    SUCCEED();
}
