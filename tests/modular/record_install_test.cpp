/*
 * Checks how a record gets its callbacks and typed state from qvn::InstallRecord, NewRecord and
 * NewRecordFromText, and how module_free ends that state. Counted changes g_alive when it is built
 * and destroyed, so a leak or a double destruction shows as a count other than 0 once the record
 * is freed. The tests that use the counter set it to 0 first, and untouched records from
 * record_new serve as the reference for default slots.
 */
#include "modular/record_install.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

int g_alive = 0;

struct Counted {
    explicit Counted(int v = 7) : value(v) { ++g_alive; }
    // Throws before the increment: C++ runs no destructor for an object whose constructor threw,
    // so counting first would leave g_alive at 1 for good.
    Counted(int v, bool fail) : value(v) {
        if (fail) throw std::runtime_error("no");
        ++g_alive;
    }
    ~Counted() { --g_alive; }
    int value;
};

// Has no constructor and a trivial destructor, so it covers aggregate initialization and the case
// where no destroy callback is needed.
struct Plain {
    float rate;
    int frames;
};

void ProcessA(t_module*, int32_t) {}
void TickA(t_module*) {}
int32_t SetA(t_module*, param_message*) { return 0; }
void ResetA(t_module*) {}
// Ends the lifetime of the state in place, which lowers g_alive, and frees no memory itself.
void MyDestroy(t_module* m) { qvn::RecordState<Counted>(m).~Counted(); }

TEST(RecordInstall, PutsTheNamedSlotsAndKeepsTheDefaultsOfTheOthers) {
    // Left untouched as the reference: the default callbacks of m are compared with this record's,
    // so the test need not name them.
    t_module* plain = record_new("test", 0, 1, 1, "plain", "p");
    t_module* m = record_new("test", 0, 1, 1, "plain", "q");
    ASSERT_TRUE(plain && m);
    qvn::InstallRecord(m, {.process = ProcessA, .tick = TickA, .set_parameter = SetA, .reset = ResetA});
    EXPECT_EQ(m->process, &ProcessA);
    EXPECT_EQ(m->tick, &TickA);
    EXPECT_EQ(m->set_parameter, &SetA);
    EXPECT_EQ(m->reset, &ResetA);
    // every slot not named is what module_init left
    EXPECT_EQ(m->idle_process, plain->idle_process);
    EXPECT_EQ(m->destroy, plain->destroy);
    EXPECT_EQ(m->save_state, plain->save_state);
    EXPECT_EQ(m->load_state, plain->load_state);
    EXPECT_EQ(m->get_parameter, plain->get_parameter);
    EXPECT_EQ(m->attach, plain->attach);
    EXPECT_EQ(m->attach_midi, plain->attach_midi);
    EXPECT_EQ(m->accepts, plain->accepts);
    EXPECT_EQ(m->set_sample_rate, plain->set_sample_rate);
    EXPECT_EQ(m->parameter_changed, plain->parameter_changed);
    EXPECT_EQ(m->notify, plain->notify);
    module_free(m);
    module_free(plain);
}

TEST(RecordInstall, NewRecordBuildsTheStateAndDestroysItWithTheRecord) {
    g_alive = 0;
    t_module* m = qvn::NewRecord<Counted>({.factory = "test",
                                           .type_key = "counted",
                                           .inputs = 2,
                                           .outputs = 3,
                                           .name = "c1",
                                           .callbacks = {.process = ProcessA}},
                                          42);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(g_alive, 1);
    EXPECT_EQ(qvn::RecordState<Counted>(m).value, 42);
    EXPECT_EQ(m->n_inputs, 2);
    EXPECT_EQ(m->n_outputs, 3);
    EXPECT_EQ(std::string(m->type_key), "counted");
    EXPECT_EQ(std::string(m->instance_name), "c1");
    EXPECT_EQ(m->process, &ProcessA);
    EXPECT_EQ(m->destroy, &qvn::DestroyRecordState<Counted>);
    module_free(m);
    EXPECT_EQ(g_alive, 0);

    // a destroy the description names wins
    m = qvn::NewRecord<Counted>({.factory = "test", .type_key = "counted", .callbacks = {.destroy = MyDestroy}});
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->destroy, &MyDestroy);
    module_free(m);
    // Still 0 because MyDestroy replaces DestroyRecordState instead of running beside it; both
    // together would bring the count to -1.
    EXPECT_EQ(g_alive, 0);

    // a state with nothing to destroy keeps the default destroy and takes aggregate arguments
    t_module* plain = record_new("test", 0, 0, 0, "plain", "p");
    m = qvn::NewRecord<Plain>({.factory = "test", .type_key = "plain"}, 48000.0f, 7);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->destroy, plain->destroy);
    EXPECT_EQ(qvn::RecordState<Plain>(m).rate, 48000.0f);
    EXPECT_EQ(qvn::RecordState<Plain>(m).frames, 7);
    module_free(m);
    module_free(plain);
}

TEST(RecordInstall, AFailingStateOrTextGivesNoRecord) {
    g_alive = 0;
    // The trailing 1, true pick the throwing constructor; the exception has to end as a null
    // result and must not leave NewRecord.
    EXPECT_EQ(qvn::NewRecord<Counted>({.factory = "test", .type_key = "counted"}, 1, true), nullptr);
    EXPECT_EQ(g_alive, 0);

    // The text is rate, block and name: "48000 512" lacks the name, 0 and 2e7 are refused as
    // rates, and "abc" is no number.
    struct Case {
        const char* text;
        bool made;
        float rate;
    } cases[] = {{"48000 512 fx1", true, 48000.0f},
                 {"48000 512", false, 0.0f},
                 {"0 512 fx", false, 0.0f},
                 {"2e7 512 fx", false, 0.0f},
                 {"abc", false, 0.0f}};
    for (const Case& c : cases) {
        float rate = 0.0f;
        t_module* m = qvn::NewRecordFromText<Counted>(c.text, {.factory = "test", .type_key = "counted"}, rate);
        EXPECT_EQ(m != nullptr, c.made) << c.text;
        if (m) {
            EXPECT_EQ(rate, c.rate);
            EXPECT_EQ(std::string(m->instance_name), "fx1");
            module_free(m);
        }
    }
    EXPECT_EQ(g_alive, 0);
}

}  // namespace
