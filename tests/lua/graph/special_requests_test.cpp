// Special requests of the graph interface: state text, parameters, names,
// the building requests and the data scripts send to single modules.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "graph_test_support.h"

using graphtest::Graph;

namespace {

// Two modules of one type, so that a request which picked its target by type or by position, and
// not by name or id, would be noticed.
const char* kProbeGraph = R"(return function(s)
    s.add("p", "test_probe")
    s.add("q", "test_probe")
end)";

// Takes const pointers so that literals can be passed directly. The interface itself takes
// writable ones and some requests do write through them, as saving the state does, so those need
// real buffers behind the pointer.
int Request(Graph& g, int code, const void* data = nullptr, const void* extra = nullptr) {
    return g.graph.SpecialRequest(code, const_cast<void*>(data), const_cast<void*>(extra));
}

TEST(SpecialRequests, StateTextSavesOnlyIntoABufferWithRoomForIt) {
    Graph g;
    ASSERT_TRUE(g.Build(kProbeGraph));
    // Filled with a visible character, so that the zero found in the last byte must have been
    // written by the request.
    std::string text(4096, 'x');
    uint64_t size = text.size();
    ASSERT_EQ(Request(g, kSpecialSaveState, text.data(), &size), 0);
    const size_t length = std::strlen(text.c_str());
    EXPECT_NE(text.find("Bias"), std::string::npos);
    EXPECT_EQ(text[size - 1], '\0');  // the rest of the buffer is cleared

    // This buffer holds the characters of the text but not the terminating zero. The request has
    // to refuse it as a whole, which the unchanged '#' characters prove.
    std::string exact(length, '#');
    uint64_t exact_size = length;
    EXPECT_EQ(Request(g, kSpecialSaveState, exact.data(), &exact_size), -1);
    EXPECT_EQ(exact, std::string(length, '#'));  // untouched, never truncated
    // One byte more is the smallest size that works: the text and its terminator.
    std::string roomy(length + 1, '#');
    uint64_t roomy_size = length + 1;
    EXPECT_EQ(Request(g, kSpecialSaveState, roomy.data(), &roomy_size), 0);
    EXPECT_EQ(std::string(roomy.c_str()), std::string(text.c_str()));
    uint64_t zero = 0;
    EXPECT_EQ(Request(g, kSpecialSaveState, roomy.data(), &zero), -1);
    EXPECT_EQ(Request(g, kSpecialSaveState, roomy.data(), nullptr), -1);

    // Loading a changed text sets the value back into the module.
    std::string changed(text.c_str());
    // The state text lists a value after its parameter's name. The first match has to be the one
    // of p, since p is the module checked after loading.
    const size_t at = changed.find("Bias 0");
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, 6, "Bias 12.5");
    // No length is passed when loading, so the text must end with a zero.
    EXPECT_EQ(Request(g, kSpecialLoadState, changed.c_str()), 0);
    EXPECT_FLOAT_EQ(graphtest::Probe(g.Module("p"))->bias.value, 12.5f);
    EXPECT_EQ(Request(g, kSpecialLoadState, nullptr), -1);
}

// A gain set by message glides (over 100 ms for stereo_gain); asked to
// settle, every smoothed parameter stands at its target at once, as the
// first block after a start needs.
TEST(SpecialRequests, SettlingPutsEveryGlideAtItsTarget) {
    // The run without settling is the counter-check: it shows that the gain really glides, without
    // which the other run would prove nothing.
    for (const bool settle : {false, true}) {
        Graph g;
        ASSERT_TRUE(g.Build("return function(s) s.add('in', 'test_audio_in') s.add('g', 'stereo_gain') "
                            "s.add('out', 'test_sink') s.connect('in', 1, 'g', 1) s.connect('in', 2, 'g', 2) "
                            "s.connect('g', 1, 'out', 1) s.connect('g', 2, 'out', 2) end"));
        param_message set{PARAM_INTERNAL, 1, g.Module("g")->module_id, {}, 0};
        set.value.as_float = 0.25f;
        ASSERT_EQ(Request(g, kSpecialSetModuleParameter, &set), 0);
        if (settle) {
            g.graph.SettleParameters();
        }
        // With a constant input of 1 the output is the gain itself. The first frame is therefore
        // 0.25 when settled and still close to 1 when not, as 100 ms are 4410 frames at 44100 Hz.
        for (int i = 0; i < 64; ++i) g.left[i] = g.right[i] = 1.0f;
        float* in_place[2] = {g.left, g.right};
        g.Process(64, in_place, 2);
        if (settle) {
            EXPECT_FLOAT_EQ(g.left[0], 0.25f);
        } else {
            EXPECT_GT(g.left[0], 0.99f);  // still gliding down from 1
        }
    }
}

TEST(SpecialRequests, ParametersBySetAndGet) {
    Graph g;
    ASSERT_TRUE(g.Build(kProbeGraph));
    const uint32_t p = g.Module("p")->module_id;
    struct Case {
        int32_t kind;
        float value;
    };
    // The three values differ, so a set that was ignored would leave the previous one behind and
    // fail the check.
    for (const Case c : {Case{PARAM_OLD_SCHOOL_INT, 5.0f}, Case{PARAM_OLD_SCHOOL_FLOAT, 6.5f}, Case{PARAM_INTERNAL, -2.0f}}) {
        param_message set{c.kind, 1, p, {}, 0};
        // The integer kind carries its number in the integer member: 5 is sent as a whole number
        // and has to read back as 5.0.
        if (c.kind == PARAM_OLD_SCHOOL_INT) set.value.as_int = static_cast<int32_t>(c.value);
        else set.value.as_float = c.value;
        EXPECT_EQ(Request(g, kSpecialSetModuleParameter, &set), 0);
        // The value is always read as an internal one, whichever kind set it, so all three ways
        // must end in the same parameter.
        param_message get{PARAM_INTERNAL, 1, p, {}, 0};
        EXPECT_EQ(Request(g, kSpecialGetModuleParameter, &get), 0);
        EXPECT_EQ(get.kind, PARAM_INTERNAL);
        EXPECT_FLOAT_EQ(get.value.as_float, c.value) << "kind " << c.kind;
    }
    // Setting from a null message is accepted and answers 0, unlike reading into one, which
    // answers -1 at the end of this test.
    EXPECT_EQ(Request(g, kSpecialSetModuleParameter, nullptr), 0);

    // A text parameter read as an internal value answers with its text.
    param_message text{PARAM_INTERNAL, 2, p, {}, 0};
    EXPECT_EQ(Request(g, kSpecialGetModuleParameter, &text), 0);
    // The request rewrites the kind in the caller's message, so a caller must look at the kind
    // before it picks a member of the value.
    ASSERT_EQ(text.kind, PARAM_STRING);
    ASSERT_NE(text.value.as_ptr, nullptr);
    EXPECT_EQ(*static_cast<std::string*>(text.value.as_ptr), "hello");
    // The text that came with the answer is released through the message once it has been read;
    // the pointer must not be used afterwards.
    param_message_release(&text);

    param_message unknown{PARAM_OLD_SCHOOL_FLOAT, 1, 4000, {}, 0};
    unknown.value.as_float = 3.0f;
    EXPECT_EQ(Request(g, kSpecialGetModuleParameter, &unknown), -1);
    // A failed read also overwrites the message. The 3.0 put in beforehand is replaced by an
    // integer 0, so a caller who ignores the result finds no leftover value.
    EXPECT_EQ(unknown.kind, PARAM_OLD_SCHOOL_INT);
    EXPECT_EQ(unknown.value.as_int, 0);
    EXPECT_EQ(Request(g, kSpecialGetModuleParameter, nullptr), -1);
}

TEST(SpecialRequests, NamesResolveToIds) {
    Graph g;
    ASSERT_TRUE(g.Build(kProbeGraph));
    const int32_t q = static_cast<int32_t>(g.Module("q")->module_id);
    // The result is the module's id itself, with -1 for an unknown name. A null name answers 0,
    // which must not be mistaken for an id that was found.
    EXPECT_EQ(Request(g, kSpecialFindModule, "q"), q);
    EXPECT_EQ(Request(g, kSpecialFindModule, "nobody"), -1);
    EXPECT_EQ(Request(g, kSpecialFindModule, nullptr), 0);

    ParameterNameQuery label{q, "Label"};
    EXPECT_EQ(Request(g, kSpecialFindParameter, &label), 2);
    // No module has this id, so the lookup ends before the parameter name matters, although
    // "Label" does exist in the probes.
    ParameterNameQuery unknown_module{3999, "Label"};
    EXPECT_EQ(Request(g, kSpecialFindParameter, &unknown_module), -1);
    ParameterNameQuery missing{q, "Volume"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(Request(g, kSpecialFindParameter, &missing), -1);
    // The message names the parameter, the module and its type, and is compared in full, so a
    // change of its wording has to be made here too.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Parameter 'Volume' wasn't found in the 'q' module type 'test_probe'\n");
    EXPECT_EQ(Request(g, kSpecialFindParameter, nullptr), -1);
}

// The test compares only the addresses of these two functions, to see that the registration hands
// back exactly what it was given.
QvnDSPInterface* MakeNothing(const char*, lua_State*, CTypeRepository*) { return nullptr; }
void DropNothing(QvnDSPInterface*) {}

TEST(SpecialRequests, BuildingRequestsAndUnknownCodes) {
    Graph g;
    // The type is registered on a graph that has not been built, so the registration must not
    // depend on a synth being there.
    SubSynthTypeRegistration registration{"LuaSynthModule", MakeNothing, DropNothing};
    EXPECT_EQ(Request(g, kSpecialRegisterSubSynth, &registration), 0);
    SubSynthCreateFunction create = nullptr;
    SubSynthDestroyFunction destroy = nullptr;
    EXPECT_TRUE(g.graph.FindSubSynthType("LuaSynthModule", &create, &destroy));
    EXPECT_EQ(create, &MakeNothing);
    EXPECT_EQ(destroy, &DropNothing);
    EXPECT_EQ(Request(g, kSpecialRegisterSubSynth, nullptr), -1);
    EXPECT_EQ(Request(g, kSpecialBindCreationFunction, nullptr), -1);
    // Codes without a meaning here answer 0 and not -1, so a result of 0 does not tell a caller
    // that its request was understood.
    for (int code : {7, 8, 11, 999, 1005}) EXPECT_EQ(Request(g, code), 0) << code;
    // A null state is accepted as well, and afterwards the graph has no Lua state.
    EXPECT_EQ(Request(g, kSpecialRegisterLua, nullptr), 0);
    EXPECT_EQ(g.graph.GetLuaState(), nullptr);
}

TEST(SpecialRequests, TextReachesTheNamedModuleByteForByte) {
    Graph g;
    ASSERT_TRUE(g.Build(kProbeGraph));
    const char message[] = "q\nab\0de";  // five payload bytes, one of them zero
    // The size of the array counts the literal's own terminator, which is taken off: 7 bytes
    // remain, two for the name and its line break and five for the payload.
    uint64_t length = sizeof message - 1;
    EXPECT_EQ(Request(g, kSpecialTextForModule, message, &length), 1);
    ASSERT_EQ(graphtest::AttachCalls().size(), 1u);
    EXPECT_EQ(graphtest::AttachCalls()[0].module, "q");
    EXPECT_EQ(graphtest::AttachCalls()[0].kind, ATTACH_TEXT);
    // The expected text is given with its length, because built from the literal alone it would
    // stop at the zero after "ab".
    EXPECT_EQ(graphtest::AttachCalls()[0].text, std::string("ab\0de", 5));

    // A single byte leaves no room for the line break that separates the name from the payload, so
    // the name alone is refused although q exists.
    uint64_t name_only = 1;
    EXPECT_EQ(Request(g, kSpecialTextForModule, "q", &name_only), -1);
    // The name part is "q" followed by a zero byte. Compared as a C string it would match q; it
    // must be compared by its full length and refused.
    const char nul_first[] = "q\0\npayload";
    uint64_t nul_length = sizeof nul_first - 1;
    EXPECT_EQ(Request(g, kSpecialTextForModule, nul_first, &nul_length), -1);
    uint64_t unknown_length = 8;
    EXPECT_EQ(Request(g, kSpecialTextForModule, "zz\nabcde", &unknown_length), -1);
    // A length of zero, or none at all, means there is nothing to send. That answers 0 and is not
    // treated as an error.
    uint64_t zero = 0;
    EXPECT_EQ(Request(g, kSpecialTextForModule, "q\nx", &zero), 0);
    EXPECT_EQ(Request(g, kSpecialTextForModule, "q\nx", nullptr), 0);
}

// A nested graph reached through a sub-synth module named "nest".
class NestedFixture {
public:
    // The nested graph borrows the repository and the Lua state of the outer one. The fixture must
    // therefore be declared after the outer graph, so that it is destroyed first.
    explicit NestedFixture(Graph& outer) : nested(outer.graph.GetRepository()) {
        lua_State* L = outer.L.L;
        const int top = lua_gettop(L);
        EXPECT_TRUE(RunLuaString(L, "return function(s) s.add('inner', 'test_probe') end", 1));
        // The creation function was left on top of the Lua stack by the line before, and this
        // request binds it from there. The stack may only be restored afterwards.
        nested.SpecialRequest(kSpecialBindCreationFunction, L, nullptr);
        lua_settop(L, top);
        EXPECT_TRUE(nested.Initialize(44100.0f));
        instance = this;
        // The lambda captures nothing and reaches the fixture through the static pointer, so only
        // one fixture can be in use at a time. The module "nest" is an ordinary probe; this
        // accessor alone gives it a graph inside.
        SetNestedInterfaceAccessor([](t_module* m) -> QvnDSPInterface* {
            return std::strcmp(m->instance_name, "nest") == 0 ? &instance->nested : nullptr;
        });
    }
    ~NestedFixture() {
        // The accessor is removed first, so that no request can be led into the nested graph while
        // it is being taken down.
        SetNestedInterfaceAccessor(nullptr);
        nested.Terminate();
    }

    LuaSynthInterface nested;
    static inline NestedFixture* instance = nullptr;
};

// Runs `setup` (Lua that leaves a table in global `t`) and sends `code`
// with a reference to it.
int SendTable(Graph& g, int code, const std::string& setup) {
    EXPECT_EQ(luatest::RunLua(g.L, setup), "");
    lua_getglobal(g.L, "t");
    // Taking the reference pops the value from the stack and keeps it alive in the registry for
    // the length of the call. The setup may leave something other than a table in the global,
    // which the failing cases make use of.
    LuaRef ref{g.L, luaL_ref(g.L, LUA_REGISTRYINDEX)};
    const int result = g.graph.SpecialRequest(code, &ref, nullptr);
    luaL_unref(g.L, LUA_REGISTRYINDEX, ref.ref);
    return result;
}

TEST(SpecialRequests, GenericDataFollowsThePathIntoNestedGraphs) {
    Graph g;
    ASSERT_TRUE(g.Build("return function(s) s.add('p', 'test_probe') s.add('nest', 'test_probe') end"));
    NestedFixture nested(g);

    EXPECT_EQ(SendTable(g, kSpecialGenericData, "t = {module = 'p', data = {type = 'path', path = '/a'}}"), 1);
    // The module's reply is written back into the data table that the script sent, so the script
    // reads it there after the call.
    EXPECT_EQ(g.Eval("t.data.errorMessage"), "seen /a");
    EXPECT_EQ(SendTable(g, kSpecialGenericData, "t = {module = {'nest', 'inner'}, data = {type = 'path', path = '/b'}}"),
              1);
    EXPECT_EQ(g.Eval("t.data.errorMessage"), "seen /b");
    ASSERT_EQ(graphtest::AttachCalls().size(), 2u);
    EXPECT_EQ(graphtest::AttachCalls()[1].module, "inner");
    // A path with one name stops at that module in the outer graph. Although "nest" has a graph
    // inside, the data goes to the module itself.
    EXPECT_EQ(SendTable(g, kSpecialGenericData, "t = {module = {'nest'}, data = {type = 'path', path = '/c'}}"), 1);
    EXPECT_EQ(graphtest::AttachCalls().back().module, "nest");

    struct Case {
        const char* table;
        int result;
    };
    // The result tells two failures apart: -1 when the path leads to no module, which includes
    // going on through p with no graph inside, and -2 when the table itself is malformed.
    for (const Case c : {Case{"t = {module = 'ghost', data = {type = 'path', path = '/'}}", -1},
                         Case{"t = {module = {'p', 'inner'}, data = {type = 'path', path = '/'}}", -1},
                         Case{"t = {module = {'nest', 'ghost'}, data = {type = 'path', path = '/'}}", -1},
                         Case{"t = {module = 'p', data = {type = 'file', path = '/'}}", -2},
                         Case{"t = {module = 'p', data = {type = 'path', path = 5}}", -2},
                         Case{"t = {module = {}, data = {type = 'path', path = '/'}}", -2},
                         Case{"t = {module = 3, data = {type = 'path', path = '/'}}", -2},
                         Case{"t = {data = {type = 'path', path = '/'}}", -2},
                         Case{"t = 'not a table'", -2}}) {
        EXPECT_EQ(SendTable(g, kSpecialGenericData, c.table), c.result) << c.table;
    }
}

TEST(SpecialRequests, WaveformBufferMustBeARealSharedBuffer) {
    Graph g;
    ASSERT_TRUE(g.Build("return function(s) s.add('p', 'test_probe') s.add('nest', 'test_probe') end"));
    NestedFixture nested(g);
    float wave[4] = {};
    // A SharedBuffer object as the interface library makes it.
    luaL_newmetatable(g.L, kSharedBufferMetatable);
    // Popping the metatable does not lose it, since the registry holds it under its name; it is
    // fetched from there again for the new object.
    lua_pop(g.L, 1);
    auto* handle = static_cast<SharedBufferHandle*>(lua_newuserdata(g.L, sizeof(SharedBufferHandle)));
    // The handle stores only the address, so the array has to outlive each request that passes it
    // on.
    handle->object = wave;
    luaL_getmetatable(g.L, kSharedBufferMetatable);
    lua_setmetatable(g.L, -2);
    lua_setglobal(g.L, "wave");

    EXPECT_EQ(SendTable(g, kSpecialWaveformBuffer, "t = {module = 'p', index = 3, buffer = wave}"), 1);
    ASSERT_EQ(graphtest::AttachCalls().size(), 1u);
    EXPECT_EQ(graphtest::AttachCalls()[0].kind, ATTACH_WAVEFORM_BUFFER);
    // The module gets the address stored in the handle, not the address of the Lua object around
    // it.
    EXPECT_EQ(graphtest::AttachCalls()[0].a, reinterpret_cast<intptr_t>(wave));
    EXPECT_EQ(graphtest::AttachCalls()[0].b, 3);
    EXPECT_EQ(SendTable(g, kSpecialWaveformBuffer, "t = {module = 'nest', subModule = 'inner', buffer = wave}"), 1);
    EXPECT_EQ(graphtest::AttachCalls().back().module, "inner");
    // The request carried no index, and a missing one counts as 0. An index of the wrong type is
    // refused, as one of the cases below shows.
    EXPECT_EQ(graphtest::AttachCalls().back().b, 0);

    testing::internal::CaptureStderr();
    // The object from newproxy is a userdata with a metatable, but not the metatable of a shared
    // buffer, so being a userdata is not enough. Unlike generic data, malformed tables and unknown
    // modules alike answer -1 here.
    for (const char* table : {"t = {module = 'p', buffer = stringToPtr('0x1000')}",  // a forged address
                              "t = {module = 'p', buffer = newproxy(true)}", "t = {module = 'p', buffer = 'x'}",
                              "t = {module = 'ghost', buffer = wave}", "t = {module = 'p', subModule = 'inner', buffer = wave}",
                              "t = {module = 'nest', subModule = 'ghost', buffer = wave}",
                              "t = {module = 'p', index = 'one', buffer = wave}", "t = 5"}) {
        EXPECT_EQ(SendTable(g, kSpecialWaveformBuffer, table), -1) << table;
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("'buffer' is not a SharedBuffer"), std::string::npos);
    // The count still stands at the two accepted requests, so none of the refused ones got as far
    // as a module.
    EXPECT_EQ(graphtest::AttachCalls().size(), 2u);
}

}  // namespace
