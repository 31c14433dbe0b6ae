/*
 * Covers the module record: its defaults, ports, parameters, messages, voice copies, child tree
 * and containers. Parameters are registered by address and found through an index by id or name,
 * which must agree with a walk of the registration list. A message sent to a master goes to its
 * voice copies before the master itself, which matters for strings the message owns. Most tests
 * use a recording module whose call log shows which parameters were reported as changed and why.
 * Voice copies are released and freed by the caller, while children go with their parent.
 */
#include "modular/module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "modular/wires.h"
#include "parameters/direct_parameter.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/string_parameter.h"
#include "test_modules.h"

using test_modules::CallsOf;
using test_modules::MakeModule;

namespace {

// Returns the parameter by value, but a module stores the address it is given. The caller's
// variable must therefore stay in place until the module is freed.
DirectParameter MakeDirect(int id, const char* name, float value, float min = 0.0f, float max = 127.0f) {
    DirectParameter p;
    p.id = id;
    p.name = name;
    p.value = value;
    p.min = min;
    p.max = max;
    return p;
}

// Only the old-school int kind stores the value as an integer; other kinds, the text kind
// included, get the float member. That lets a test send a plausible number under a kind that must
// not set anything.
param_message Message(int32_t kind, int32_t id, float value) {
    param_message m{};
    m.kind = kind;
    m.param_id = id;
    if (kind == PARAM_OLD_SCHOOL_INT) {
        m.value.as_int = static_cast<int32_t>(value);
    } else {
        m.value.as_float = value;
    }
    return m;
}

// Counts set_parameter calls per module in call order.
std::vector<std::string>* g_set_order = nullptr;
// Returns the module's own id, so the result of a dispatch tells whose return value came through.
int32_t RecordingSet(t_module* m, param_message* msg) {
    if (g_set_order) g_set_order->push_back(m->instance_name);
    ++CallsOf(m).set_parameter_calls;
    module_default_set_parameter(m, msg);
    return static_cast<int32_t>(m->module_id);
}

}  // namespace

TEST(ModuleRecord, InitFillsTheHeaderWithDefaults) {
    // Built with the bare allocator and initialiser instead of the test helper, so the callbacks
    // checked below are the defaults.
    t_module* m = module_alloc(0);
    module_init(m, 0, 0);
    EXPECT_EQ(m->inputs, nullptr);
    EXPECT_EQ(m->outputs, nullptr);
    EXPECT_EQ(m->n_inputs, 0);
    EXPECT_EQ(m->version, 1);
    EXPECT_EQ(m->loaded_version, 1);
    EXPECT_EQ(m->ordinary_load, 1);
    EXPECT_EQ(m->processable, 1);
    EXPECT_EQ(m->saved, 0);
    ASSERT_NE(m->params, nullptr);
    EXPECT_EQ(m->params->count, 0u);
    EXPECT_EQ(m->tick, nullptr);
    EXPECT_EQ(m->process, nullptr);
    EXPECT_EQ(m->notify, nullptr);
    EXPECT_EQ(m->aux_query_1(m, 5), 1);
    EXPECT_EQ(m->aux_query_2(m), 0);
    EXPECT_EQ(m->accepts(m, 0), 0);
    EXPECT_EQ(m->attach(m, ATTACH_POINTER, nullptr), 0);
    param_message out{};
    out.kind = 99;
    // A result of 1 means the parameter was not found, and in that case the output record must be
    // left as it was.
    for (int id : {0, 1, 65535, -1}) EXPECT_EQ(m->get_parameter(m, id, &out), 1);
    EXPECT_EQ(out.kind, 99);  // untouched
    param_message msg = Message(PARAM_OLD_SCHOOL_FLOAT, 0, 3.0f);
    EXPECT_EQ(m->set_parameter(m, &msg), 0);
    module_free(m);
}

TEST(ModuleRecord, PortsKnowTheirOwnerAndIndexAndCanBeReplaced) {
    t_module* m = MakeModule("gain", "g", 2, 3);
    ASSERT_EQ(m->n_inputs, 2);
    ASSERT_EQ(m->n_outputs, 3);
    // Port indices count from 1 while the arrays count from 0, so the second input carries index
    // 2.
    EXPECT_EQ(m->inputs[1]->owner, m);
    EXPECT_EQ(m->inputs[1]->index, 2);
    EXPECT_EQ(m->inputs[0]->state, PORT_FREE_INPUT);
    EXPECT_EQ(m->outputs[2]->state, PORT_FREE_OUTPUT);
    // New counts replace the ports already there, and a count of 0 leaves a null array rather than
    // an empty one.
    module_set_port_counts(m, 0, 1);
    EXPECT_EQ(m->inputs, nullptr);
    EXPECT_EQ(m->n_inputs, 0);
    ASSERT_EQ(m->n_outputs, 1);
    EXPECT_EQ(m->outputs[0]->index, 1);
    module_set_port_counts(nullptr, 1, 1);
    module_free(m);
}

TEST(ModuleRecord, RegisteringAnIdAgainReplacesTheParameterInPlace) {
    t_module* m = MakeModule("t", "m");
    DirectParameter a = MakeDirect(3, "a", 1.0f), b = MakeDirect(3, "b", 2.0f), c = MakeDirect(4, "c", 0.0f);
    module_register_parameter(m, &a, PARAM_NO_SAVE);
    module_register_parameter(m, &c, 0);
    // Id 3 is registered a second time after id 4. The new parameter takes over the first link and
    // its position, but the flags stay those of the first registration, PARAM_NO_SAVE.
    module_register_parameter(m, &b, PARAM_NO_LOAD);
    ASSERT_EQ(m->params->count, 2u);
    EXPECT_EQ(m->params->first->param, &b);
    EXPECT_EQ(m->params->first->flags, PARAM_NO_SAVE);
    EXPECT_EQ(m->params->last->param, &c);
    EXPECT_EQ(module_find_parameter_by_name(m, "b")->param, &b);
    // The name index must follow the replacement: the old name finds nothing, since no link holds
    // it any more.
    EXPECT_EQ(module_find_parameter_by_name(m, "a"), nullptr);
    EXPECT_EQ(module_find_parameter_by_name(m, nullptr), nullptr);
    EXPECT_EQ(module_find_parameter_by_id(m, 4)->param, &c);
    // Each registration reports its id once with reason 0, the replacement included.
    EXPECT_EQ(CallsOf(m).changed, (std::vector<std::pair<int, int>>{{3, 0}, {4, 0}, {3, 0}}));
    module_register_parameter(m, nullptr, 0);
    module_register_parameter(nullptr, &a, 0);
    module_free(m);
}

TEST(ModuleRecord, ModulatableParameterBringsItsAutoModulator) {
    t_module* m = MakeModule("filter", "f");
    ModulatableParameter<DirectSmoothParameter> cutoff;
    cutoff.id = 5;
    cutoff.name = "cutoff";
    cutoff.min = 0.0f;
    cutoff.max = 1.0f;
    cutoff.ramp.length = 32;
    // The count is read before registration as well, because registering adds the auto modulator's
    // ramp and takes it from 1 to 2.
    EXPECT_EQ(cutoff.GetSmoothVarCount(), 1);
    // One call creates two links: the parameter itself and, right behind it, its companion with
    // the same flags.
    module_register_parameter(m, &cutoff, PARAM_NO_SAVE | PARAM_NO_LOAD);
    ASSERT_EQ(m->params->count, 2u);
    const t_param_link* companion = m->params->last;
    EXPECT_EQ(m->params->first->param->GetId(), 5);
    EXPECT_EQ(companion->param->GetId(), 2748);
    EXPECT_STREQ(companion->param->GetName(), "cutoff_auto_modulator");
    EXPECT_EQ(companion->flags, PARAM_NO_SAVE | PARAM_NO_LOAD);
    // The companion takes over the ramp length of its parameter, 32, so both move at the same
    // rate.
    EXPECT_EQ(companion->param->GetSmoothVar(0)->length, 32);
    EXPECT_EQ(cutoff.GetSmoothVarCount(), 2);
    EXPECT_EQ(CallsOf(m).changed, (std::vector<std::pair<int, int>>{{5, 0}, {2748, 0}}));
    // Modulators reach the companion by its id like any parameter.
    param_message msg = Message(PARAM_INTERNAL, 2748, 0.25f);
    module_dispatch_message(m, &msg);
    // The target is compared, not the current value, because the companion ramps over its length
    // and would not have arrived yet.
    EXPECT_EQ(cutoff.AutoModulator().GetTargetValue(), 0.25f);
    module_free(m);
}

// What the lookups must answer, read straight off the list: the first link
// in registration order with the id, or with the name.
const t_param_link* WalkById(const t_module* m, int id) {
    for (const t_param_link* l = m->params->first; l; l = l->next)
        if (l->param->GetId() == id) return l;
    return nullptr;
}
const t_param_link* WalkByName(const t_module* m, const std::string& name) {
    for (const t_param_link* l = m->params->first; l; l = l->next)
        if (l->param->GetName() && name == l->param->GetName()) return l;
    return nullptr;
}

TEST(ModuleRecord, LookupsGiveTheLinkTheListWalkGives) {
    struct Registration {
        int id;
        std::string name;
        int flags;
    };
    struct Case {
        const char* what;
        std::vector<Registration> registrations;
    };
    // Each case stresses one way in which the index could drift from the list: replacement, shared
    // names, renames, and growth. When a shared name's first holder is renamed, the name must pass
    // to the next link that still has it. The two cases with no registrations are filled in below.
    std::vector<Case> cases = {
        {"distinct ids and names", {{1, "a", 0}, {2, "b", PARAM_NO_SET}, {-7, "c", 0}}},
        {"an id again under another name keeps its place and flags",
         {{3, "a", PARAM_NO_SAVE}, {4, "c", 0}, {3, "b", PARAM_NO_LOAD}}},
        {"a shared name finds the first holder, then the next when the first is renamed",
         {{1, "x", 0}, {2, "x", PARAM_NO_GET}, {3, "y", 0}, {1, "z", 0}}},
        {"an id again under its own name", {{9, "n", 0}, {8, "m", 0}, {9, "n", PARAM_NO_LOAD}}},
        {"an empty name", {{5, "", 0}, {6, "e", 0}}},
        {"ids alike in their low bits", {}},
        {"enough parameters to grow the index many times", {}},
    };
    // The ids are multiples of 65536, so their low 16 bits are all zero. An index that picked its
    // slot from the low bits alone would put all 64 into one.
    for (int i = 0; i < 64; ++i) cases[5].registrations.push_back({i << 16, "low" + std::to_string(i), 0});
    // Every fifth registration repeats the id from three steps earlier: i = 4 gives 1 * 7919 -
    // 400000 = -392081, the same as i = 1. Names repeat from i = 2000 on, where "p0" comes round
    // again. Many of the ids are negative.
    for (int i = 0; i < 3000; ++i) {
        // Some ids come again (replaced in place), some names are shared.
        const int id = (i % 5 == 4) ? (i - 3) * 7919 - 400000 : i * 7919 - 400000;
        cases[6].registrations.push_back({id, "p" + std::to_string(i % 2000), i % 3 ? 0 : PARAM_NO_SAVE});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        t_module* m = MakeModule("t", "m");
        std::deque<DirectParameter> params;  // addresses stay put
        // These ids are looked up whether or not the case registers them, so misses and the
        // extreme int values are tested too.
        std::vector<int> ids = {0, -1, 12345678, INT32_MIN, INT32_MAX};
        std::vector<std::string> names = {"", "absent", "a_auto_modulator"};
        std::vector<std::pair<int, int>> first_flags;  // (id, flags) as first registered
        for (const Registration& r : c.registrations) {
            params.push_back(MakeDirect(r.id, "", 0.0f));
            params.back().name = r.name;
            module_register_parameter(m, &params.back(), r.flags);
            ids.push_back(r.id);
            names.push_back(r.name);
            // Only the first registration of an id is noted, because a repeat must change neither
            // the position nor the flags.
            if (std::none_of(first_flags.begin(), first_flags.end(), [&](auto& f) { return f.first == r.id; }))
                first_flags.emplace_back(r.id, r.flags);
        }
        // One link per id, in the order the ids first came, with their first flags.
        ASSERT_EQ(m->params->count, first_flags.size());
        const t_param_link* link = m->params->first;
        for (const auto& [id, flags] : first_flags) {
            ASSERT_NE(link, nullptr);
            EXPECT_EQ(link->param->GetId(), id);
            EXPECT_EQ(link->flags, flags);
            link = link->next;
        }
        // Both sides return the link itself, so this checks identity, not just an equal id, and a
        // miss must be null on both.
        for (int id : ids) EXPECT_EQ(module_find_parameter_by_id(m, id), WalkById(m, id)) << "id " << id;
        for (const std::string& name : names)
            EXPECT_EQ(module_find_parameter_by_name(m, name.c_str()), WalkByName(m, name)) << "name " << name;
        // The last registration of an id is the parameter its link holds.
        for (const DirectParameter& p : params) {
            const t_param_link* found = module_find_parameter_by_id(m, p.id);
            ASSERT_NE(found, nullptr);
            // Searches from the back, since the parameter registered last under an id is the one
            // its link must point to.
            const auto last = std::find_if(params.rbegin(), params.rend(), [&](auto& q) { return q.id == p.id; });
            EXPECT_EQ(found->param, &*last);
        }
        module_free(m);
    }
}

// A parameter that counts how often its id and name are asked for: the cost of
// registering and finding, whatever the clock says.
struct CountedParameter : DirectParameter {
    // One counter serves all instances, so a test must reset it before the stretch it wants to
    // measure.
    inline static uint64_t asked = 0;
    int GetId() const override {
        ++asked;
        return DirectParameter::GetId();
    }
    const char* GetName() const override {
        ++asked;
        return DirectParameter::GetName();
    }
};

TEST(ModuleRecord, RegisteringAndFindingCostTheSameWhateverTheModuleHolds) {
    constexpr int kCount = 4000;
    t_module* m = MakeModule("t", "m");
    // Sized once and never grown, so the addresses handed to the module stay valid.
    std::vector<CountedParameter> params(kCount);
    for (int i = 0; i < kCount; ++i) params[i].Init(i, 0.0f, 1.0f, 0.0f, ("p" + std::to_string(i)).c_str());
    // Reset after the setup loop, so only calls made by registration are counted.
    CountedParameter::asked = 0;
    for (CountedParameter& p : params) module_register_parameter(m, &p, 0);
    // Four calls per parameter allow 16000 in total, while a walk per registration would need
    // about 8 million. Counting calls keeps the result independent of the machine's speed.
    EXPECT_LE(CountedParameter::asked, 4u * kCount);  // a walk per registration: kCount² / 2
    CountedParameter::asked = 0;
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(module_find_parameter_by_id(m, i)->param, &params[i]);
        ASSERT_EQ(module_find_parameter_by_name(m, params[i].name.c_str())->param, &params[i]);
        param_message msg = Message(PARAM_INTERNAL, i, 0.5f);
        m->set_parameter(m, &msg);
    }
    // Each round does two lookups and one set, and may ask at most eight times on average, however
    // many parameters the module holds.
    EXPECT_LE(CountedParameter::asked, 8u * kCount);
    EXPECT_EQ(params[kCount - 1].value, 0.5f);
    module_free(m);
}

TEST(ModuleRecord, MessagesChangeOnlyWhatTheyMayAndReportRealChanges) {
    struct Case {
        const char* what;
        param_message msg;
        int flags;
        float expected_value;
        bool expect_changed;
    };
    // Unless noted, the parameter starts at 10 with a range of 0 to 100. A change is reported only
    // if the stored value differs afterwards: 500 is clamped to 100, and as that case starts at
    // 100 nothing is reported.
    const Case cases[] = {
        {"old-school float", Message(PARAM_OLD_SCHOOL_FLOAT, 1, 50.0f), 0, 50.0f, true},
        {"old-school int", Message(PARAM_OLD_SCHOOL_INT, 1, 70.0f), 0, 70.0f, true},
        {"internal", Message(PARAM_INTERNAL, 1, 3.5f), 0, 3.5f, true},
        {"same value again", Message(PARAM_OLD_SCHOOL_FLOAT, 1, 10.0f), 0, 10.0f, false},
        {"clamped to the present value", Message(PARAM_INTERNAL, 1, 500.0f), 0, 100.0f, false},
        {"text kind never sets", Message(PARAM_TEXT, 1, 50.0f), 0, 10.0f, false},
        {"unknown kind", Message(5, 1, 50.0f), 0, 10.0f, false},
        {"flagged no-set", Message(PARAM_INTERNAL, 1, 50.0f), PARAM_NO_SET, 10.0f, false},
        {"unknown id", Message(PARAM_INTERNAL, 9, 50.0f), 0, 10.0f, false},
    };
    for (const Case& c : cases) {
        t_module* m = MakeModule("t", "m");
        // Wrapping the text in a std::string makes this compare characters; two plain literals
        // would compare addresses.
        DirectParameter p = MakeDirect(1, "p", c.what == std::string("clamped to the present value") ? 100.0f : 10.0f,
                                       0.0f, 100.0f);
        module_register_parameter(m, &p, c.flags);
        // Registration itself logs a change, so the log is emptied before the message under test.
        CallsOf(m).changed.clear();
        param_message msg = c.msg;
        // The return value is 0 in every case, so it does not tell whether the message was
        // accepted; only the value and the log do.
        EXPECT_EQ(m->set_parameter(m, &msg), 0) << c.what;
        EXPECT_EQ(p.value, c.expected_value) << c.what;
        EXPECT_EQ(!CallsOf(m).changed.empty(), c.expect_changed) << c.what;
        if (c.expect_changed) {
            EXPECT_EQ(CallsOf(m).changed[0], (std::pair<int, int>{1, PARAM_CHANGED_MESSAGE}));
        }
        module_free(m);
    }
}

TEST(ModuleRecord, StringMessagesSetDifferentStringsAndReleaseOwnedOnes) {
    t_module* m = MakeModule("t", "m");
    StringParameter s;
    s.Init(2, 16, "abc", "text");
    DirectParameter d = MakeDirect(3, "d", 1.0f);
    module_register_parameter(m, &s, 0);
    module_register_parameter(m, &d, 0);
    // Drops the entries written by the two registrations above.
    CallsOf(m).changed.clear();

    param_message msg{};
    msg.kind = PARAM_STRING;
    msg.param_id = 2;
    // Equal text in a separate allocation: the setter must compare contents, report no change, and
    // still delete the string it was given.
    msg.value.as_ptr = new std::string("abc");
    msg.owns = 1;
    m->set_parameter(m, &msg);
    EXPECT_EQ(msg.value.as_ptr, nullptr);  // deleted although nothing changed
    EXPECT_TRUE(CallsOf(m).changed.empty());

    std::string unowned("xyz");
    msg.value.as_ptr = &unowned;
    msg.owns = 0;
    m->set_parameter(m, &msg);
    EXPECT_EQ(*s.GetStringValue(), "xyz");
    // An unowned string is only read. The pointer must stay set, because the string lives on this
    // stack and must not be deleted.
    EXPECT_EQ(msg.value.as_ptr, &unowned);
    EXPECT_EQ(CallsOf(m).changed, (std::vector<std::pair<int, int>>{{2, PARAM_CHANGED_MESSAGE}}));

    // An owned string sent where nothing takes it is still released (no leak).
    for (int id : {3, 42}) {
        msg.param_id = id;
        msg.value.as_ptr = new std::string("lost");
        msg.owns = 1;
        m->set_parameter(m, &msg);
        EXPECT_EQ(msg.value.as_ptr, nullptr);
    }
    module_free(m);
}

TEST(ModuleRecord, GetParameterReportsOldSchoolInternalAndStringValues) {
    t_module* m = MakeModule("t", "m");
    m->module_id = 42;
    DirectSmoothParameter level;
    level.id = 1;
    level.name = "level";
    level.max = 100.0f;
    level.ramp.length = 10;
    level.SetInternalValue(80.0f);  // ramping: current 0, target 80
    DirectParameter hidden = MakeDirect(2, "hidden", 5.0f);
    StringParameter text;
    text.Init(3, 8, "hi", "text");
    module_register_parameter(m, &level, 0);
    module_register_parameter(m, &hidden, PARAM_NO_GET);
    module_register_parameter(m, &text, 0);

    param_message out{};
    // The ordinary getter reports the current value of the ramp, 0, while the internal one reports
    // its target, 80.
    ASSERT_EQ(m->get_parameter(m, 1, &out), 0);
    EXPECT_EQ(out.kind, PARAM_OLD_SCHOOL_FLOAT);
    EXPECT_EQ(out.value.as_float, 0.0f);
    EXPECT_EQ(out.module_id, 42u);
    EXPECT_EQ(out.param_id, 1);
    ASSERT_EQ(module_get_parameter_internal(m, 1, &out), 0);
    EXPECT_EQ(out.kind, PARAM_INTERNAL);
    EXPECT_EQ(out.value.as_float, 80.0f);
    // PARAM_NO_GET makes the parameter answer like one that does not exist.
    EXPECT_EQ(m->get_parameter(m, 2, &out), 1);
    ASSERT_EQ(m->get_parameter(m, 3, &out), 0);
    EXPECT_EQ(out.kind, PARAM_STRING);
    // The message lends the parameter's own string, hence owns is 0: the receiver must not delete
    // it, and it is valid only as long as the parameter.
    EXPECT_EQ(out.value.as_ptr, text.GetStringValue());
    EXPECT_EQ(out.owns, 0);
    EXPECT_EQ(module_get_parameter_internal(nullptr, 1, &out), 1);

    // Parameters the list lacks are asked of the module's own get_parameter,
    // which answers for the internal form only with kind 7.
    m->get_parameter = [](t_module*, int32_t id, param_message* o) -> int32_t {
        o->kind = id == 7 ? PARAM_INTERNAL : PARAM_OLD_SCHOOL_FLOAT;
        o->value.as_float = 1.5f;
        return 0;
    };
    // The wanted kind is already set before the calls. For id 8 the callback overwrites it with
    // the old-school kind, and the result must turn to 1.
    out.kind = PARAM_INTERNAL;
    EXPECT_EQ(module_get_parameter_internal(m, 7, &out), 0);
    EXPECT_EQ(module_get_parameter_internal(m, 8, &out), 1);
    module_free(m);
}

TEST(ModuleRecord, VoiceCopiesAreCountedInOrderAddedAndReceiveMessagesFirst) {
    t_module* master = MakeModule("osc", "osc");
    t_module* a = MakeModule("osc", "osc_a");
    t_module* b = MakeModule("osc", "osc_b");
    // Children of copies pair with the master's children by position.
    t_module* mc = MakeModule("env", "env");
    t_module* ac = MakeModule("env", "env_a");
    t_module* bc = MakeModule("env", "env_b");
    // Children are attached before the copies are enslaved, so that enslaving finds them and can
    // pair them too.
    module_add_child(master, mc);
    module_add_child(a, ac);
    module_add_child(b, bc);
    module_enslave(master, a);
    module_enslave(master, b);
    module_enslave(master, master);  // ignored: a module is never its own voice

    // Polyphony counts the master itself: one master and two copies make 3. Voice 0 is the master,
    // and the copies follow in the order they were added.
    EXPECT_EQ(module_polyphony(master), 3);
    EXPECT_EQ(module_polyphony(nullptr), 0);
    EXPECT_EQ(module_voice(master, 0), master);
    EXPECT_EQ(module_voice(master, 1), a);
    EXPECT_EQ(module_voice(master, 2), b);
    EXPECT_EQ(module_voice(master, 3), nullptr);
    t_module* listed[4] = {};
    // Unlike module_voice, this lists only the copies, newest first, and writes no more than the
    // given room. The result is the number written, so room for one gives 1, and a null array
    // gives 0.
    EXPECT_EQ(module_list_voices(master, listed, 4), 2);
    EXPECT_EQ(listed[0], b);
    EXPECT_EQ(module_list_voices(master, listed, 1), 1);
    EXPECT_EQ(module_list_voices(master, nullptr, 4), 0);
    EXPECT_EQ(a->master, master);
    EXPECT_EQ(module_voice(mc, 1), ac);
    EXPECT_EQ(module_voice(mc, 2), bc);

    std::vector<std::string> order;
    g_set_order = &order;
    // Replaced on all three, so each one logs its name when the message arrives.
    for (t_module* m : {master, a, b}) m->set_parameter = RecordingSet;
    master->module_id = 7;
    a->module_id = 8;
    b->module_id = 9;
    param_message msg = Message(PARAM_INTERNAL, 1, 1.0f);
    // The result is the master's id, 7, although both copies have handled the message before it.
    EXPECT_EQ(module_dispatch_message(master, &msg), 7);
    // Copies are served newest first and the master last.
    EXPECT_EQ(order, (std::vector<std::string>{"osc_b", "osc_a", "osc"}));
    g_set_order = nullptr;

    // Locking and the load flag are set through the master and must reach the copies as well.
    module_set_state_locked(master, 1);
    module_clear_ordinary_load(master);
    EXPECT_EQ(b->state_locked, 1);
    EXPECT_EQ(a->ordinary_load, 0);
    module_set_ordinary_load(master);
    EXPECT_EQ(a->ordinary_load, 1);

    // The flags are made to differ, so the check below can show that releasing a copy hands it the
    // master's saved flag.
    master->saved = 1;
    a->saved = b->saved = 0;
    module_free_slaves(master);
    EXPECT_EQ(master->voices, nullptr);
    // Releasing cuts the links from copy to master, but the polyphony and the numbered voice
    // lookup still answer as before.
    EXPECT_EQ(module_polyphony(master), 3);
    EXPECT_EQ(module_voice(master, 1), a);
    EXPECT_EQ(a->master, nullptr);
    EXPECT_EQ(a->saved, 1);
    EXPECT_EQ(module_polyphony(mc), 3);  // children released too
    EXPECT_EQ(ac->master, nullptr);
    module_free_slaves(master);  // nothing left to release
    EXPECT_EQ(module_polyphony(master), 3);

    module_free(master);
    // Copies are not children of the master and are not freed with it, so the test frees each one.
    module_free(a);
    module_free(b);
}

TEST(ModuleRecord, FreeTakesLaterSiblingsAndChildrenInOrder) {
    std::vector<std::string> destroyed;
    t_module* root = MakeModule("main_synth", "root", 0, 0, &destroyed);
    t_module* c1 = MakeModule("t", "c1", 1, 1, &destroyed);
    t_module* c2 = MakeModule("t", "c2", 1, 1, &destroyed);
    t_module* g1 = MakeModule("t", "g1", 0, 2, &destroyed);
    module_add_child(root, c1);
    module_add_child(root, c2);
    module_add_child(c1, g1);
    EXPECT_EQ(root->first_child, c1);
    EXPECT_EQ(root->last_child, c2);
    EXPECT_EQ(c2->parent, root);
    // Wires between the modules are released with them.
    ASSERT_EQ(connect_ports(g1, 1, c2, 1), 1);
    ASSERT_EQ(connect_ports(g1, 1, c1, 1), 1);
    ASSERT_EQ(connect_ports(c1, 1, c2, 1), -1);
    module_free(root);
    // Later siblings go first, then a module's children, then the module: c2 before c1, with g1
    // just ahead of its parent c1.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"c2", "g1", "c1", "root"}));
}

TEST(ModuleRecord, FreeingALongSiblingChainKeepsTheStackShallow) {
    t_module* root = container_new("44100 1024 0 0 main_synth root");
    // Freeing siblings by recursion would nest 200000 calls deep and could exhaust the stack; the
    // chain has to be freed in a loop.
    for (int i = 0; i < 200000; ++i) {
        t_module* m = module_alloc(0);
        module_init(m, 0, 0);
        module_add_child(root, m);
    }
    module_free(root);
}

TEST(ModuleRecord, ContainersAreBuiltFromTheirConstructionText) {
    // The third and fourth numbers are the input and output counts, followed by the type key and
    // the instance name.
    t_module* c = container_new("44100 1024 2 1 main_synth ls");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->type_key, "main_synth");
    EXPECT_STREQ(c->instance_name, "ls");
    EXPECT_EQ(c->n_inputs, 2);
    EXPECT_EQ(c->n_outputs, 1);
    EXPECT_EQ(c->tick, container_tick);
    // A container gets a tick that passes the call to its children, but no process function.
    EXPECT_EQ(c->process, nullptr);
    module_free(c);

    // Words longer than 63 characters are cut; malformed texts give no record.
    const std::string long_name(100, 'n');
    c = container_new(("44100 1024 0 0 k " + long_name).c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::string(c->instance_name), std::string(63, 'n'));
    module_free(c);
    // Among these are a missing name, a count that is not a number, a negative count and a text
    // that stops after the first word. None may yield a half-built record.
    for (const char* bad : {"", "44100 1024 0 0 k", "44100 1024 x 0 k n", "44100 1024 -1 0 k n", "44100"}) {
        EXPECT_EQ(container_new(bad), nullptr) << bad;
    }
    EXPECT_EQ(container_new(nullptr), nullptr);
}

TEST(ModuleRecord, ContainerTickReachesEveryLeaf) {
    // Static, because a lambda that captures a local could not convert to the plain function
    // pointer that tick needs.
    static int ticks;
    // A static keeps its value if the test is repeated in one run, so it is reset here.
    ticks = 0;
    auto tick = [](t_module*) { ++ticks; };
    t_module* root = container_new("44100 1024 0 0 main_synth root");
    t_module* inner = container_new("44100 1024 0 0 group inner");
    t_module* leaves[3];
    for (auto*& leaf : leaves) {
        leaf = MakeModule("t", "leaf");
        leaf->tick = tick;
    }
    // No tick is assigned to this module here, and the walk must get past it without counting it.
    t_module* silent = MakeModule("t", "no_tick");
    module_add_child(root, leaves[0]);
    module_add_child(root, inner);
    module_add_child(root, silent);
    module_add_child(inner, leaves[1]);
    module_add_child(inner, leaves[2]);
    root->tick(root);
    // One leaf sits directly under the root and two under the inner container, so all three are
    // reached only if the tick goes down through both levels.
    EXPECT_EQ(ticks, 3);
    module_free(root);
}

TEST(ModuleRecord, VersionsAndFlagsIgnoreNullRecords) {
    t_module* m = MakeModule("t", "m");
    module_set_version(m, 4);
    EXPECT_EQ(module_get_version(m), 4);
    // Setting the version sets the loaded version too.
    EXPECT_EQ(module_get_loaded_version(m), 4);
    module_set_saved(m, 0);
    // Zero is used because a new record from the helper may already be marked; the null calls that
    // follow must simply return.
    EXPECT_EQ(m->saved, 0);
    module_set_saved(nullptr, 1);
    module_set_version(nullptr, 1);
    module_set_state_locked(nullptr, 1);
    module_set_ordinary_load(nullptr);
    module_clear_ordinary_load(nullptr);
    module_enslave(nullptr, m);
    module_free_slaves(nullptr);
    module_add_child(m, nullptr);
    // A null module has no voice 0 either, although voice 0 is normally the module itself.
    EXPECT_EQ(module_voice(nullptr, 0), nullptr);
    module_free(m);
    module_free(nullptr);
}

TEST(ModuleRecord, AnOwnedStringReachesEveryVoiceAndIsFreedOnce) {
    t_module* master = MakeModule("t", "m");
    t_module* a = MakeModule("t", "m_2");
    t_module* b = MakeModule("t", "m_3");
    StringParameter ps[3];
    t_module* voices[3] = {master, a, b};
    for (int i = 0; i < 3; ++i) {
        ps[i].Init(2, 16, "abc", "text");
        // Every voice registers its own parameter object under the same id, so each has to copy
        // the text out of the message.
        module_register_parameter(voices[i], &ps[i], 0);
    }
    module_enslave(master, a);
    module_enslave(master, b);
    param_message msg{};
    msg.kind = PARAM_STRING;
    msg.param_id = 2;
    msg.value.as_ptr = new std::string("new text");
    msg.owns = 1;
    // The copies get the message before the master, so the string must outlive their turns. If a
    // copy deleted it, the next voice would read freed memory.
    module_dispatch_message(master, &msg);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(*ps[i].GetStringValue(), "new text") << i;
    EXPECT_EQ(msg.value.as_ptr, nullptr);  // freed by the master, once (the sanitizers catch a double free)
    // Ends the voice links first, so that no record still refers to one that has been freed.
    module_free_slaves(master);
    module_free(master);
    module_free(a);
    module_free(b);
}
