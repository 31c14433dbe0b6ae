// setCapability: what each capability name hands the module's attach
// callback, and the errors of its arguments.
#include <gtest/gtest.h>

#include <string>

#include "graph_test_support.h"
#include "lua/synth_graph_capabilities.h"

using graphtest::AttachCalls;
using graphtest::Graph;

namespace {

// Modules: r (receiver), t and t_2, f and f_2 (two-voice modules), u.
const char* kGraph = R"(return function(s)
    s.add("r", "test_probe")
    s.setPolyphony(2)
    s.addPoly("t", "test_probe")
    s.addPoly("f", "test_probe")
    s.add("u", "test_probe")
    lib = s
end)";

// One row of the attach table. The call text is pasted into Lua source, so it carries its own
// quotes and tables; the other fields are what the probe must have recorded and what the script
// must get back.
struct AttachCase {
    const char* call;  // arguments after the receiver's name
    int kind;
    const char* text;  // what the receiver noted ("" for none)
    // The return value as Eval prints it: "false" when the module turns the capability down.
    const char* result;
};

class CapabilityAttach : public ::testing::TestWithParam<AttachCase> {};

TEST_P(CapabilityAttach, HandsTheModuleItsRecord) {
    Graph g;
    ASSERT_TRUE(g.Build(kGraph));
    // The answer goes into a global because Eval reads it in a second step. RunLua gives an empty
    // string when the script ran without error.
    ASSERT_EQ(luatest::RunLua(g.L, std::string("result = lib.setCapability('r', ") + GetParam().call + ")"), "");
    EXPECT_EQ(g.Eval("result"), GetParam().result);
    // A refused capability is recorded as well, so exactly one call is expected in every row. The
    // Graph constructor empties the log, and the assertion protects the [0] below.
    ASSERT_EQ(AttachCalls().size(), 1u) << GetParam().call;
    EXPECT_EQ(AttachCalls()[0].module, "r");
    EXPECT_EQ(AttachCalls()[0].kind, GetParam().kind);
    EXPECT_EQ(AttachCalls()[0].text, GetParam().text);
}

// Parameter names are resolved before the module sees them: 'Bias' is 1 and 'Label' is 2. In the
// multi modulator row the probe notes the first entry's parameter, so 'Label' on t_2 gives
// "parameter 2". In the mixed row nPoly 2 on t collects two voices and nPoly 1 on u one, hence "2
// entries, 2, 1". The probe adds a space after each name, which explains the trailing one in "u
// t_2 ".
INSTANTIATE_TEST_SUITE_P(
    Table, CapabilityAttach,
    ::testing::Values(
        AttachCase{"'module_mode', 'silent_bypass'", ATTACH_MODULE_MODE, "silent_bypass", "true"},
        AttachCase{"'module_mode', 'refuse'", ATTACH_MODULE_MODE, "refuse", "false"},
        AttachCase{"'data_buffer', 'abc'", ATTACH_TEXT, "abc", "true"},
        AttachCase{"'proxy_poly_modulator', 2, 't', 'Bias', 0.5", ATTACH_POLY_MODULATOR, "2 voices, parameter 1",
                   "true"},
        AttachCase{"'proxy_multi_modulator', {{moduleName = 't_2', paramRange = 1, paramIndexOrName = 'Label'}, "
                   "{moduleName = 'u', paramRange = 2, paramIndexOrName = 1}}",
                   ATTACH_MULTI_MODULATOR, "2 modules, parameter 2", "true"},
        AttachCase{"'proxy_mixed_modulator', {{nPoly = 2, moduleName = 't', paramRange = 1, paramIndexOrName = 1}, "
                   "{nPoly = 1, moduleName = 'u', paramRange = 1, paramIndexOrName = 'Bias'}}",
                   ATTACH_MULTI_MIXED_MODULATOR, "2 entries, 2, 1", "true"},
        AttachCase{"'multi_pointer', {'u', 't_2'}", ATTACH_MULTI_POINTER, "u t_2 ", "true"},
        AttachCase{"'generic_data', {type = 'path', path = '/p'}", ATTACH_PATH_DATA, "/p", "true"}));

TEST(Capabilities, ArgumentsReachTheAttachCallback) {
    Graph g;
    ASSERT_TRUE(g.Build(kGraph));
    // The two calls that name ghost as target return false without raising an error, so the script
    // runs on to its end.
    ASSERT_EQ(luatest::RunLua(g.L, R"(
        lib.setCapability('r', 'proxy_modulator', 'u', 'Label', 0.25)
        lib.setCapability('r', 'module_proxy_declaration', 't', 7)
        lib.setCapability('r', 'pointer', 'u')
        missing = lib.setCapability('r', 'pointer', 'ghost')
        data = {type = 'path', path = '/p'}
        lib.setCapability('u', 'generic_data', data)
        noFilter = lib.setCapability('t', 'master_filter', 'ghost')
        lib.setCapability('t', 'master_filter', 'f')
        lib.setCapability('r', 'master_filter', 'f')
    )"), "");
    // Eight calls make seven records: the two with ghost add none, and the master filter on t adds
    // two, one for each voice. Records 0 to 2 belong to r, 3 to u, 4 and 5 to t and t_2, and 6 to
    // r.
    ASSERT_EQ(AttachCalls().size(), 7u);
    EXPECT_EQ(AttachCalls()[0].kind, ATTACH_SINGLE_MODULATOR);
    // Attach arguments travel as integers, so the module pointer is compared as an address.
    EXPECT_EQ(AttachCalls()[0].a, reinterpret_cast<intptr_t>(g.Module("u")));
    EXPECT_EQ(AttachCalls()[0].b, 2);
    // The range 0.25 is packed into an integer argument and has to be unpacked before it is
    // compared.
    EXPECT_EQ(AttachNumberValue(AttachCalls()[0].c), 0.25);
    EXPECT_EQ(AttachCalls()[1].kind, ATTACH_MODULE_PROXY_DECLARATION);
    EXPECT_EQ(AttachCalls()[1].b, 7);
    EXPECT_EQ(AttachCalls()[2].a, reinterpret_cast<intptr_t>(g.Module("u")));
    EXPECT_EQ(g.Eval("missing"), "false");
    // The probe writes errorMessage into the record it was given; the text must come back in the
    // same Lua table the script passed.
    EXPECT_EQ(g.Eval("data.errorMessage"), "seen /p");
    EXPECT_EQ(g.Eval("noFilter"), "false");
    EXPECT_EQ(AttachCalls()[3].module, "u");
    // Voice by voice: t gets f's object, t_2 gets f_2's.
    EXPECT_EQ(AttachCalls()[4].module, "t");
    EXPECT_EQ(AttachCalls()[4].kind, ATTACH_MASTER_FILTER);
    // A master filter is handed over as the module's state, unlike 'pointer' above, which hands
    // over the t_module itself.
    EXPECT_EQ(AttachCalls()[4].a, reinterpret_cast<intptr_t>(module_state(g.Module("f"))));
    EXPECT_EQ(AttachCalls()[5].module, "t_2");
    EXPECT_EQ(AttachCalls()[5].a, reinterpret_cast<intptr_t>(module_state(g.Module("f_2"))));
    // r has no voices: the pairing stops after r itself.
    EXPECT_EQ(AttachCalls()[6].module, "r");
}

// One failing call. Here the text starts with the receiver, so that a missing receiver can be
// tested as well.
struct ErrorCase {
    const char* call;
    const char* message;
};

class CapabilityErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CapabilityErrors, RaiseTheWordedError) {
    Graph g;
    ASSERT_TRUE(g.Build(kGraph));
    // pcall catches the error, so the script itself succeeds and leaves the outcome in ok and err.
    ASSERT_EQ(luatest::RunLua(g.L, std::string("ok, err = pcall(lib.setCapability, ") + GetParam().call + ")"), "");
    EXPECT_EQ(g.Eval("ok"), "false");
    EXPECT_NE(g.Eval("err").find(GetParam().message), std::string::npos) << g.Eval("err");
    // Arguments are checked in full before the module is called: {'u', 'ghost'} starts with a good
    // name and still attaches nothing.
    EXPECT_TRUE(AttachCalls().empty());
}

// Polyphony is 2, so t has the voices t and t_2, and asking for 3 fails. 'midi_in' is a known name
// that scripts may not set, so its error differs from that of a name which is not in the list at
// all.
INSTANTIATE_TEST_SUITE_P(
    Table, CapabilityErrors,
    ::testing::Values(
        ErrorCase{"'ghost', 'pointer', 'u'", "Module ghost does not exist."},
        ErrorCase{"'r', 'midi_in'", "Unknown capability: midi_in"},
        ErrorCase{"'r', 'no_such_capability'", "invalid option 'no_such_capability'"},
        ErrorCase{"'r', 'proxy_poly_modulator', 3, 't', 'Bias', 1", "Could not find all modules"},
        ErrorCase{"'r', 'proxy_poly_modulator', 'two', 't', 'Bias', 1", "Wrong nPoly parameter"},
        ErrorCase{"'r', 'proxy_poly_modulator', 2, 5, 'Bias', 1", "Wrong module name parameter"},
        ErrorCase{"'r', 'proxy_modulator', 'ghost', 1, 1", "Could not find module ghost"},
        ErrorCase{"'r', 'proxy_modulator', 'u', 'Nope', 1", "Could not find parameter Nope in module u."},
        ErrorCase{"'r', 'proxy_multi_modulator', 5", "proxy_multi_modulator wrong modules info table parameter."},
        ErrorCase{"'r', 'proxy_multi_modulator', {}", "proxy_multi_modulator empty table."},
        ErrorCase{"'r', 'proxy_mixed_modulator', {5}", "proxy_mixed_modulator module info is not a table."},
        ErrorCase{"'r', 'proxy_multi_modulator', {{moduleName = 'ghost', paramIndexOrName = 1}}",
                  "Could not find module ghost"},
        ErrorCase{"'r', 'proxy_multi_modulator', {{moduleName = 'u', paramIndexOrName = true}}",
                  "Error paramIndexOrName wrong type."},
        ErrorCase{"'r', 'proxy_mixed_modulator', {{nPoly = 3, moduleName = 't', paramIndexOrName = 1}}",
                  "Could not find all modules"},
        ErrorCase{"'r', 'multi_pointer', {1}", "Error module name should be string."},
        ErrorCase{"'r', 'multi_pointer', {'u', 'ghost'}", "Error module ghostdoesn't exist."},
        ErrorCase{"'r', 'multi_pointer', {}", "multi_pointer empty table."},
        ErrorCase{"'r', 'multi_pointer', 'u'", "multi_pointer first argument should be a table."},
        ErrorCase{"'r', 'generic_data', 'x'", "generic_data no table."},
        ErrorCase{"'r', 'generic_data', {type = 'file', path = '/'}", "generic_data wrong type."},
        // An address made up from a string is never handed on.
        ErrorCase{"'r', 'pointer', stringToPtr('0x1000')", "pointer expects an object or a module name"}));

TEST(Capabilities, NamesFollowTheAttachKinds) {
    EXPECT_STREQ(capability_name(0), "midi_in");
    EXPECT_STREQ(capability_name(17), "pointer");
    EXPECT_STREQ(capability_name(24), "multi_pointer");
    // Kind 25 has no name although 24 and 26 do, so code that walks the kinds must expect a null
    // in between.
    EXPECT_EQ(capability_name(25), nullptr);
    EXPECT_STREQ(capability_name(26), "generic_data");
    EXPECT_EQ(capability_kind("generic_data"), 26);
    EXPECT_EQ(capability_kind("master_filter"), 10);
    // Unknown names give -1 because 0 is already a real kind, midi_in.
    EXPECT_EQ(capability_kind("nope"), -1);
}

}  // namespace
