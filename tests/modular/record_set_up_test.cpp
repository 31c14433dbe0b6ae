// The set-up NewRecord runs on a new state: what it leaves, and a record
// that is not handed out (nothing leaked) when it throws or refuses.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "modular/record_install.h"

namespace {

int g_alive = 0;

struct Held {
    Held() { ++g_alive; }
    ~Held() { --g_alive; }
    float rate = 0.0f;
    int steps = 0;
};

void ProcessHeld(t_module*, int32_t) {}

enum class Outcome { kDone, kThrows, kRefuses };

TEST(RecordSetUp, RunsOnTheStateAndAFailureFreesIt) {
    const struct Case {
        Outcome outcome;
        bool made;
        const char* message;  // in stderr, or null for none
    } cases[] = {{Outcome::kDone, true, nullptr},
                 {Outcome::kThrows, false, "ERROR create_held: out of memory"},
                 {Outcome::kRefuses, false, nullptr}};
    for (const Case& c : cases) {
        g_alive = 0;
        bool state_built = false;
        testing::internal::CaptureStderr();
        t_module* m = qvn::NewRecord<Held>(
            {.factory = "create_held", .type_key = "held", .outputs = 1, .callbacks = {.process = ProcessHeld}},
            qvn::SetUp{[&](Held& s) {
                s.steps = 3;
                state_built = g_alive == 1;
                if (c.outcome == Outcome::kThrows) throw std::bad_alloc();
                return c.outcome == Outcome::kDone;
            }});
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(state_built);
        EXPECT_EQ(m != nullptr, c.made);
        if (c.message) {
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
        if (m) {
            EXPECT_EQ(qvn::RecordState<Held>(m).steps, 3);
            EXPECT_EQ(m->process, &ProcessHeld);
            EXPECT_EQ(m->destroy, &qvn::DestroyRecordState<Held>);
            module_free(m);
        }
        EXPECT_EQ(g_alive, 0);  // the state built and destroyed once, whatever the outcome
    }
}

TEST(RecordSetUp, SeesTheRateOfTheConstructionText) {
    float rate = 0.0f;
    t_module* m = qvn::NewRecordFromText<Held>("48000 512 h1", {.factory = "create_held", .type_key = "held"}, rate,
                                               qvn::SetUp{[&](Held& s) { s.rate = rate; }});
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(qvn::RecordState<Held>(m).rate, 48000.0f);
    EXPECT_EQ(std::string(m->instance_name), "h1");
    module_free(m);

    // a text that fails never reaches the set-up
    bool ran = false;
    EXPECT_EQ(qvn::NewRecordFromText<Held>("0 512 h1", {.factory = "create_held", .type_key = "held"}, rate,
                                           qvn::SetUp{[&](Held&) { ran = true; }}),
              nullptr);
    EXPECT_FALSE(ran);
    EXPECT_EQ(g_alive, 0);
}

}  // namespace
