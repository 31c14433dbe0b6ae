/*
 * Checks the table that maps module ids to modules, and the writer that posts parameter values as
 * queued messages. Dispatch looks up the message's module id and hands the message to that module,
 * which passes it on to its voice copies. Ids outside the table and null arguments must be
 * ignored. The writer stamps each message with the id of the module it was posted for.
 */
#include "modular/module_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "modular/module.h"
#include "parameters/direct_parameter.h"
#include "test_modules.h"

using test_modules::CallsOf;
using test_modules::MakeModule;
using test_modules::RecordingWriter;

TEST(ModuleTable, HandsOutIdsAndBoundsThemAt4096) {
    t_module_table* table = module_table_new();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(module_table_next_id(table), 1);
    EXPECT_EQ(module_table_next_id(table), 2);
    t_module* m = MakeModule("t", "m");
    // The last valid id is 4095. Storing at 4096 is ignored, and reading there or at an empty slot
    // gives null.
    module_table_set(table, m, 4095);
    EXPECT_EQ(module_table_get(table, 4095), m);
    module_table_set(table, m, 4096);
    EXPECT_EQ(module_table_get(table, 4096), nullptr);
    EXPECT_EQ(module_table_get(table, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(module_table_get(table, 7), nullptr);
    EXPECT_EQ(module_table_get(nullptr, 1), nullptr);
    module_table_set(nullptr, m, 1);
    // The test frees the module itself and before the table, so the table must not free its
    // entries.
    module_free(m);
    module_table_free(table);
    module_table_free(nullptr);
}

TEST(ModuleTable, DispatchReachesTheModuleAndItsVoices) {
    t_module_table* table = module_table_new();
    t_module* m = MakeModule("t", "m");
    t_module* copy = MakeModule("t", "copy");
    m->module_id = 5;
    DirectParameter p, q;
    p.id = q.id = 1;
    p.name = q.name = "p";
    p.max = q.max = 10.0f;
    module_register_parameter(m, &p, 0);
    module_register_parameter(copy, &q, 0);
    // Only the master is entered in the table; the copy gets the value 4 through it.
    module_enslave(m, copy);
    module_table_set(table, m, 5);

    param_message msg{};
    msg.kind = PARAM_INTERNAL;
    msg.param_id = 1;
    msg.module_id = 5;
    msg.value.as_float = 4.0f;
    module_table_dispatch(table, &msg);
    EXPECT_EQ(p.value, 4.0f);
    EXPECT_EQ(q.value, 4.0f);
    // An empty slot, the first id past the end and the largest id: none may reach a module.
    for (uint32_t id : {6u, 4096u, 0xFFFFFFFFu}) {
        msg.module_id = id;
        msg.value.as_float = 9.0f;
        module_table_dispatch(table, &msg);
    }
    EXPECT_EQ(p.value, 4.0f);

    // Links left in the learn lists are freed with the table.
    table->learn_lists[module_table_learn_index(17, 129)] = new t_midi_learn_link{m, 5, 1, 1.0f, 0.0f, nullptr};
    module_free(m);
    module_free(copy);
    module_table_free(table);
}

TEST(GuiQueueWriter, PostsCarryTheModuleIdAndKind) {
    RecordingWriter writer;
    t_module* m = MakeModule("t", "m");
    m->module_id = 12;
    DirectParameter p;
    p.id = 3;
    p.name = "p";
    p.max = 127.0f;
    p.value = 64.0f;
    module_register_parameter(m, &p, 0);

    // Six posts give four messages: the unknown parameter id and the null module queue nothing.
    writer.PostParameter(m, 3);
    writer.PostParameter(m, 4);  // unknown: nothing
    writer.PostInt(m, 3, 70);
    writer.PostFloat(m, 3, 1.5f);
    writer.PostString(m, 3, "hello");
    writer.PostParameter(nullptr, 3);
    ASSERT_EQ(writer.messages.size(), 4u);
    EXPECT_EQ(writer.messages[0].kind, PARAM_OLD_SCHOOL_FLOAT);
    EXPECT_EQ(writer.messages[0].value.as_float, 64.0f);
    EXPECT_EQ(writer.messages[1].kind, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(writer.messages[1].value.as_int, 70);
    EXPECT_EQ(writer.messages[2].value.as_float, 1.5f);
    EXPECT_EQ(writer.messages[3].kind, PARAM_TEXT);
    // The text message owns its characters, so whoever consumes it has to release them.
    EXPECT_EQ(writer.messages[3].owns, 1);
    EXPECT_STREQ(static_cast<const char*>(writer.messages[3].value.as_ptr), "hello");
    for (const param_message& msg : writer.messages) {
        EXPECT_EQ(msg.module_id, 12u);
        EXPECT_EQ(msg.param_id, 3);
    }
    module_free(m);
}
