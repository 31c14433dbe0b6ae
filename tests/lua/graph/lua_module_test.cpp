// Modules written in Lua (addLua): audio through buffer objects, their
// parameters and state text, what a script error does, and the bounds of
// the buffer objects.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "graph_test_support.h"
#include "lua/lua_module.h"
#include "modular/wires.h"

using graphtest::Graph;

namespace {

// probe (Bias 0.5) -> lua module -> sink.
std::string Chain(const std::string& lua_module) {
    // The inserted text must add a module called "lm" with at least two inputs and two outputs, or
    // the connections after it have nothing to join. Nothing feeds src, so both its outputs carry
    // the bare Bias of 0.5.
    return R"(return function(s)
        s.add("src", "test_probe")
        s.setOldSchoolValue("Bias", 0.5)
        )" + lua_module + R"(
        s.connect("src", 1, "lm", 1)
        s.connect("src", 2, "lm", 2)
        s.add("out", "test_sink")
        s.connect("lm", 1, "out", 1)
        s.connect("lm", 2, "out", 2)
    end)";
}

TEST(LuaModule, ProcessPassesAudioThroughBufferObjects) {
    Graph g;
    // Channel 1 is written sample by sample, 0.5 * 2 = 1; channel 2 goes through the buffer
    // methods, 0.5 * -1 = -0.5. The globals calls and lastFrames let the test see how the function
    // was called.
    ASSERT_TRUE(g.Build(Chain(R"(
        s.addLua("lm", 2, 2, function(frames, inputs, outputs)
            calls = (calls or 0) + 1
            lastFrames = frames
            for i = 1, frames do outputs[1][i] = inputs[1][i] * 2 end
            outputs[2]:Copy(inputs[2])
            outputs[2]:Multiply(-1)
        end))")));
    g.Process(64);
    EXPECT_FLOAT_EQ(g.left[0], 1.0f);
    // The last frame is checked as well as the first, so a loop that stops early would show.
    EXPECT_FLOAT_EQ(g.left[63], 1.0f);
    EXPECT_FLOAT_EQ(g.right[10], -0.5f);
    EXPECT_EQ(g.Eval("calls"), "1");
    EXPECT_EQ(g.Eval("lastFrames"), "64");
    EXPECT_STREQ(g.Module("lm")->type_key, "lua_module");
}

// Each row: the body of a process function with one output, and the
// expected sample at index 1 and 512 of that output afterwards.
struct MethodCase {
    // Lua statements that work on a, the input buffer, and b, the output buffer.
    const char* body;
    float first;
    float last;
};

class BufferMethods : public ::testing::TestWithParam<MethodCase> {};

TEST_P(BufferMethods, WorkOnAllSamples) {
    Graph g;
    // No sink is needed, because the output buffer is read directly; a sink would pass on only the
    // frames processed.
    ASSERT_TRUE(g.Build(std::string(R"(return function(s)
        s.add("src", "test_probe")
        s.setOldSchoolValue("Bias", 2)
        s.addLua("lm", 1, 1, function(frames, i, o) local a, b = i[1], o[1] )") +
                        GetParam().body + R"( end)
        s.connect("src", 1, "lm", 1)
    end)"));
    g.Process(64);  // a short chunk: the methods still cover all 512 samples
    const float* out = module_output_buffer(g.Module("lm"), 1);
    ASSERT_NE(out, nullptr);
    EXPECT_FLOAT_EQ(out[0], GetParam().first) << GetParam().body;
    EXPECT_FLOAT_EQ(out[511], GetParam().last) << GetParam().body;
}

// Only 64 frames are processed, so a holds 2 at index 1 and 0 at index 512, which is why first and
// last differ wherever a is used. Init(1) then Add(a) gives 1 + 2 = 3 and 1 + 0 = 1; Add(a, 0.5)
// scales first, 1 + 2 * 0.5 = 2. Multiply(a) on 3 gives 6 and 0. Init without a number clears the
// buffer.
INSTANTIATE_TEST_SUITE_P(Table, BufferMethods,
                         ::testing::Values(MethodCase{"b:Init(7) b:Init()", 0.0f, 0.0f},
                                           MethodCase{"b:Init(7)", 7.0f, 7.0f},
                                           MethodCase{"b:Init(1) b:Add(a)", 3.0f, 1.0f},
                                           MethodCase{"b:Init(1) b:Add(a, 0.5)", 2.0f, 1.0f},
                                           MethodCase{"b:Init(1) b:Add(4)", 5.0f, 5.0f},
                                           MethodCase{"b:Init(3) b:Multiply(a)", 6.0f, 0.0f},
                                           MethodCase{"b:Init(3) b:Multiply(0.5)", 1.5f, 1.5f},
                                           MethodCase{"b:Copy(a) b[512] = 9", 2.0f, 9.0f}));

TEST(LuaModule, ScriptErrorsMuteTheModuleAndAreReportedOnce) {
    struct Case {
        const char* body;
        const char* message;
    };
    // Each body fills the output with 5 before it fails, so a 0 found later shows that muting
    // cleared the buffer and not that nothing was ever written. Indices 513 and 0 lie just outside
    // the two bounds.
    for (const Case c : {Case{"o[1]:Init(5) o[1]:Fill(1)", "Unknown buffer method: Fill"},
                         Case{"o[1]:Init(5) o[1][513] = 1", "outside 1 to 512"},
                         Case{"o[1]:Init(5) local x = o[1][0]", "outside 1 to 512"},
                         Case{"o[1]:Init(5) o[1]:Copy(3)", "LUA_SYNTH_BUFFER_TYPE expected"},
                         Case{"o[1]:Init(5) error('boom')", "boom"}}) {
        // Each case needs a new graph, since both the calls counter and the muting would carry
        // over.
        Graph g;
        ASSERT_TRUE(g.Build(std::string(R"(return function(s)
            s.addLua("lm", 0, 1, function(frames, i, o) calls = (calls or 0) + 1 )") +
                            c.body + R"( end)
            s.add("out", "test_sink")
            s.connect("lm", 1, "out", 1)
        end)"));
        g.Process(32);
        // The first block raises the error and mutes the module; the second shows that the script
        // is left alone from then on.
        g.Process(32);
        t_module* lm = g.Module("lm");
        EXPECT_TRUE(lua_module_muted(lm)) << c.body;
        EXPECT_NE(std::string(lua_module_error(lm)).find(c.message), std::string::npos) << lua_module_error(lm);
        EXPECT_EQ(g.Eval("calls"), "1") << c.body;  // never called again
        EXPECT_FLOAT_EQ(module_output_buffer(lm, 1)[0], 0.0f) << c.body;  // silent once muted
        testing::internal::CaptureStderr();
        // Both reports fall into one capture, so a repeated message would show up in the same
        // text.
        g.graph.ReportLuaModuleErrors();
        g.graph.ReportLuaModuleErrors();
        const std::string report = testing::internal::GetCapturedStderr();
        EXPECT_EQ(report.find("ERROR lua_module 'lm'"), 0u) << report;
        // The search starts at 1 to step over the "ERROR" at position 0; any further hit is a
        // second report.
        EXPECT_EQ(report.find("ERROR", 1), std::string::npos) << "reported twice: " << report;
    }
}

TEST(LuaModule, BufferMetatableStaysOffLightUserdataAndOutOfReach) {
    Graph g;
    // The script keeps a buffer object and its visible metatable in globals, so that both can be
    // examined after the process call has ended.
    ASSERT_TRUE(g.Build(R"(return function(s)
        s.addLua("lm", 0, 1, function(frames, i, o)
            mt = getmetatable(o[1])
            kept = o[1]
        end)
    end)"));
    g.Process(16);
    // getmetatable answers false instead of the real table, so a script cannot get hold of the
    // buffer methods and change them.
    EXPECT_EQ(g.Eval("mt"), "false");
    // All light userdata in a Lua state share one metatable. If the buffers' table were set there,
    // any bare pointer could be indexed like a buffer; debug.getmetatable looks past the false
    // above.
    EXPECT_EQ(g.Eval("debug.getmetatable(stringToPtr('0x1000'))"), "<nil>");
    EXPECT_NE(g.Eval("stringToPtr('0x1000')[1]").find("<error"), std::string::npos);
    // A kept buffer stays bounded outside its process call.
    EXPECT_NE(g.Eval("kept[600]").find("outside 1 to 512"), std::string::npos);
}

TEST(LuaModule, SetterGetterAndStateText) {
    Graph g;
    // sets counts the setter calls, and the getter answers id 9 with a text to test a result that
    // is not a number.
    ASSERT_TRUE(g.Build(R"(return function(s)
        values = {}
        sets = 0
        s.addLua("lm", 0, 0, function() end,
            function(id, value) values[id] = value; sets = sets + 1 end,
            function(id) if id == 9 then return "text" end return values[id] end)
    end)"));
    t_module* lm = g.Module("lm");
    param_message set{PARAM_OLD_SCHOOL_FLOAT, 3, lm->module_id, {}, 0};
    set.value.as_float = 0.75f;
    EXPECT_EQ(g.graph.SpecialRequest(kSpecialSetModuleParameter, &set, nullptr), 0);
    param_message set_int{PARAM_OLD_SCHOOL_INT, 1, lm->module_id, {}, 0};
    set_int.value.as_int = 42;
    EXPECT_EQ(g.graph.SpecialRequest(kSpecialSetModuleParameter, &set_int, nullptr), 0);
    EXPECT_EQ(g.Eval("values[3]"), "0.75");
    EXPECT_EQ(g.Eval("values[1]"), "42");

    // Asked for as an integer, but the getter returns 0.75, so the message's kind must change
    // along with its value.
    param_message get{PARAM_OLD_SCHOOL_INT, 3, lm->module_id, {}, 0};
    EXPECT_EQ(g.graph.SpecialRequest(kSpecialGetModuleParameter, &get, nullptr), 0);
    EXPECT_EQ(get.kind, PARAM_OLD_SCHOOL_FLOAT);
    EXPECT_FLOAT_EQ(get.value.as_float, 0.75f);
    // A getter answering with a text leaves the message alone and fails.
    param_message text{PARAM_INTERNAL, 9, lm->module_id, {}, 0};
    // A recognisable value, so that a write to the message would be noticed.
    text.value.as_float = 1.5f;
    EXPECT_EQ(lm->get_parameter(lm, 9, &text), 1);
    EXPECT_EQ(text.kind, PARAM_INTERNAL);
    EXPECT_FLOAT_EQ(text.value.as_float, 1.5f);

    std::ostringstream saved;
    ASSERT_EQ(lm->save_state(lm, saved, "  "), 0);
    // The lines come in order of id although 3 was set before 1. Each starts with the given
    // two-space indent and one more space.
    EXPECT_EQ(saved.str(), "   1 42\n   3 0.75\n");
    // Emptied so that what follows can come only from load_state.
    ASSERT_EQ(luatest::RunLua(g.L, "values = {} sets = 0"), "");
    // Reading ends at the closing brace; the two pairs before it make two setter calls.
    std::istringstream in("1 5\n2 0.5\n}\n");
    lm->load_state(lm, in);
    EXPECT_EQ(g.Eval("sets"), "2");
    EXPECT_EQ(g.Eval("values[2]"), "0.5");
    // "x" is not a number, so loading has to report an error.
    std::istringstream broken("1 x\n}\n");
    testing::internal::CaptureStderr();
    lm->load_state(lm, broken);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR lua_module::LoadState"), std::string::npos);
}

TEST(LuaModule, StateTextOfTheGraphCarriesItsValuesAcrossARebuild) {
    Graph g;
    // The creation function starts with an empty values table and the module has no getter. After
    // the rebuild, 0.25 can therefore only have come back through the setter, from a value kept
    // outside the script.
    ASSERT_TRUE(g.Build(R"(return function(s)
        values = {}
        s.addLua("lm", 0, 0, function() end, function(id, value) values[id] = value end)
    end)"));
    param_message set{PARAM_OLD_SCHOOL_FLOAT, 4, g.Module("lm")->module_id, {}, 0};
    set.value.as_float = 0.25f;
    g.graph.SpecialRequest(kSpecialSetModuleParameter, &set, nullptr);
    g.graph.SetSamplingRate(96000.0f);
    EXPECT_EQ(g.Eval("values[4]"), "0.25");
}

TEST(LuaModule, AddLuaErrors) {
    Graph g;
    // The errors are caught inside the creation function, so the build still succeeds and the
    // graph can be searched for leftovers.
    ASSERT_TRUE(g.Build(R"(return function(s)
        ok1, err1 = pcall(s.addLua, "lm", 1, 1, "not a function")
        ok2, err2 = pcall(s.addLua, "lm", -1, 1, function() end)
    end)"));
    EXPECT_EQ(g.Eval("err1"), "Expected 'process', function for module lm");
    EXPECT_NE(g.Eval("err2").find("must not be negative"), std::string::npos);
    // A failed addLua must leave no half-made module under its name.
    EXPECT_EQ(g.Module("lm"), nullptr);
}

// A nested graph built in the same state while the outer creation function
// runs empties the registry tables; the outer Lua modules keep working.
std::unique_ptr<LuaSynthInterface>* g_nested = nullptr;

// Called from Lua as a plain C function, which cannot capture anything, so it reaches the test's
// pointer through g_nested.
int BuildNested(lua_State* L) {
    auto& nested = *g_nested;
    nested = std::make_unique<LuaSynthInterface>(nullptr);
    luaL_loadstring(L, "return function(s) s.addLua('inner', 0, 1, function(f, i, o) o[1]:Init(1) end) end");
    // Running the chunk leaves the creation function on top of the stack, where the bind request
    // expects it; it is popped only after the binding.
    lua_call(L, 0, 1);
    nested->SpecialRequest(kSpecialBindCreationFunction, L, nullptr);
    lua_pop(L, 1);
    lua_pushboolean(L, nested->Initialize(44100.0f));
    return 1;
}

TEST(LuaModule, NestedBuildDoesNotDisconnectTheOuterModules) {
    Graph g;
    // Declared after g so that it is destroyed first, while the Lua state it was built in is still
    // open.
    std::unique_ptr<LuaSynthInterface> nested;
    g_nested = &nested;
    lua_register(g.L, "buildNested", BuildNested);
    // One module is added before the nested build and one after it. The constants 2 and 3, and 1
    // for the inner module, tell the process functions apart: a mix-up would show as a wrong
    // level.
    ASSERT_TRUE(g.Build(R"(return function(s)
        s.addLua("early", 0, 1, function(f, i, o) o[1]:Init(2) end)
        nestedBuilt = buildNested()
        s.addLua("late", 0, 1, function(f, i, o) o[1]:Init(3) end)
        s.add("out", "test_sink")
        s.connect("early", 1, "out", 1)
        s.connect("late", 1, "out", 2)
    end)"));
    EXPECT_EQ(g.Eval("nestedBuilt"), "true");
    g.Process(8);
    EXPECT_FLOAT_EQ(g.left[0], 2.0f);
    EXPECT_FLOAT_EQ(g.right[0], 3.0f);
    nested->Terminate();
    // The pointer refers to a local of this test, so it is cleared before that local goes away.
    g_nested = nullptr;
}

}  // namespace
