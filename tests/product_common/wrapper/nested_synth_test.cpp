// A whole synth inside a graph: a real parent graph interface whose script
// adds a "LuaSynthModule" sub-synth, with the converter wrapper in front of
// the nested graph as the product builds it.
#include <gtest/gtest.h>

#include <string>

#include "lua/lua_synth_interface.h"
#include "lua/lua_synth_module.h"
#include "lua/special_requests.h"
#include "modular/module.h"
#include "modular/standard_module.h"
#include "modular/type_repository.h"
#include "parameters/direct_parameter.h"
#include "product_common/old_school_synth_wrapper.h"
#include "wrapper_test_support.h"

using wrappertest::LuaStateHolder;

namespace {

// 0 in, 2 out: a constant "Level" (id 1) on both outputs, posted to the
// interface every block as a meter would.
class ToneModule : public StandardModule {
public:
    void Declare(std::istream&) override {
        level.id = 1;
        level.name = "Level";
        level.min = -10.0f;
        level.max = 10.0f;
        level.value = 0.5f;
        RegisterParameter(&level, 0);
    }
    void Process(uint32_t frames) override {
        for (int k = 1; k <= 2; ++k) {
            float* out = GetOutput(k);
            for (uint32_t i = 0; i < frames; ++i) out[i] = level.value;
        }
        // The parent test finds this value again as parameter 10000 of the sub-synth, by way of
        // the converter's output list.
        PostFloat(1, level.value);
    }
    DirectParameter level;
};

// 2 in, 0 out: writes its inputs into the block's output buffers.
class SinkModule : public StandardModule {
public:
    void Process(uint32_t frames) override {
        if (!outputs) return;
        for (int k = 0; k < 2; ++k) {
            const float* in = GetInput(k + 1);
            for (uint32_t i = 0; i < frames; ++i) outputs[k][position + i] = in[i];
        }
        // Lets a block arrive in pieces: after 256 frames the next call writes from frame 256 of
        // the same buffers.
        position += frames;
    }
    int Accepts(int kind) override { return kind == ATTACH_AUDIO_OUTPUTS ? 1 : 0; }
    bool Attach(int kind, AttachArguments& args) override {
        if (kind != ATTACH_AUDIO_OUTPUTS) return false;
        outputs = args.Next<float*>();
        // Starts the new block at frame 0; without this, a second 512-frame block would be written
        // from 512, past the end of the fixture's arrays.
        position = 0;
        return true;
    }
    float** outputs = nullptr;
    uint32_t position = 0;
};

t_module* CreateTone(const char* text) { return create_standard_module<ToneModule>(text, "test_tone", 0, 2); }
t_module* CreateSink(const char* text) { return create_standard_module<SinkModule>(text, "test_sink", 2, 0); }

void RegisterTestTypes(CTypeRepository* repository) {
    CCategory* category = repository->GetCategory("Test");
    category->CreateType("test_tone")->SetFactory(CreateTone);
    category->CreateType("test_sink")->SetFactory(CreateSink);
}

// The converter the nested graphs load: the description names the module
// parameters that become host parameters, in order; one output value
// follows the tone's level.
const char* kConverterModule = R"(
package.preload['multi_parameter_converter'] = function()
    local objects = {}
    local descriptions = {}
    return {
        createConverterForObject = function(iface, description) descriptions[iface] = description end,
        initOldSchoolParametersForObject = function(iface, access)
            local o = {access = access, ids = {}}
            local tone = access.getModuleIdFromName('tone')
            for i, name in ipairs(descriptions[iface] or {}) do
                o.ids[i] = {tone, access.getParameterIdFromName(tone, name)}
            end
            objects[iface] = o
        end,
        getRequiredOldSchoolOutputFloatForObject = function(iface) return {{'tone', 'Level', 0}} end,
        getParameterCountForObject = function(iface) return #objects[iface].ids end,
        getExportedParameterCountForObject = function(iface) return #objects[iface].ids end,
        getOldSchoolParameterForObject = function(iface, i)
            local id = objects[iface].ids[i]
            return objects[iface].access.getDirectParameter(id[1], id[2])
        end,
        setOldSchoolParameterForObject = function(iface, i, v)
            local o = objects[iface]
            local id = o.ids[i]
            o.access.setDirectParameter(id[1], id[2], v)
        end,
    }
end
)";

// Returns two values: the names the converter is to export, in host order, and the function that
// builds the graph. 'Level' thus becomes the first exported parameter, seen from the parent as
// Param1.
const char* kNestedChunk = R"(return {'Level'}, function(s)
    s.add('tone', 'test_tone')
    s.add('out', 'test_sink')
    s.connect('tone', 1, 'out', 1)
    s.connect('tone', 2, 'out', 2)
end)";

// Holds a parent graph whose module types and Lua converter are ready, but builds nothing until
// Build is called with a script. Tests then render 512-frame blocks into left and right.
class NestedSynth : public ::testing::Test {
protected:
    void SetUp() override {
        // The wrapper and the module types must be registered before Build, because the graph
        // scripts name them.
        RegisterOldSchoolSynthWrapperForSubSynths();
        RegisterTestTypes(parent.GetRepository());
        RegisterLuaSynthModuleType(&parent);
        ASSERT_EQ(lua.Run(kConverterModule), "");
    }
    void TearDown() override { parent.Terminate(); }

    bool Build(const std::string& script) {
        const int top = lua_gettop(lua.L);
        // Leaves the script's one result, the creation function, on top of the stack, where the
        // bind request picks it up; restoring the old top afterwards keeps the stack level.
        if (!RunLuaString(lua.L, script.c_str(), 1)) return false;
        parent.SpecialRequest(kSpecialBindCreationFunction, lua.L, nullptr);
        lua_settop(lua.L, top);
        return parent.Initialize(44100.0f);
    }
    void Process() {
        float* outs[2] = {left, right};
        parent.Process(midi, nullptr, nullptr, outs, 512, 0, 2, TransportInfo{0, 0.0, 120.0});
    }
    void Set(const char* module, int param, float value) {
        param_message m{};
        m.kind = PARAM_INTERNAL;
        m.module_id = static_cast<uint32_t>(parent.SpecialRequest(kSpecialFindModule, const_cast<char*>(module), nullptr));
        m.param_id = param;
        m.value.as_float = value;
        parent.SpecialRequest(kSpecialSetModuleParameter, &m, nullptr);
    }

    LuaStateHolder lua;  // outlives the graph
    LuaSynthInterface parent;
    MidiEventList midi;
    float left[512] = {};
    float right[512] = {};
};

// The nested chunk is pasted into a Lua long string, so it must not contain two closing square
// brackets in a row, which would end the string early.
const std::string kParentScript = std::string(R"(
multiParameterConverter = require 'multi_parameter_converter'
return function(g)
    g.addSubSynth('sub', 'LuaSynthModule', [[)") + kNestedChunk + R"(]])
    g.add('out', 'test_sink')
    g.connect('sub', 1, 'out', 1)
    g.connect('sub', 2, 'out', 2)
end)";

}  // namespace

// Follows a value in both directions: Param1 of the sub-synth goes through the converter to the
// nested tone's Level, and the level the tone posts returns to the parent's queue.
TEST_F(NestedSynth, ParentGraphPlaysTheNestedSynthAndMirrorsItsParameters) {
    ASSERT_TRUE(Build(kParentScript));
    t_module* sub = parent.GetSynth()->FindModule("sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(sub->type_key, "qvn_dsp_interface_module");
    t_param_link* mirrored = module_find_parameter_by_name(sub, "Param1");
    ASSERT_NE(mirrored, nullptr);
    // 0.5 is the default set in ToneModule, so the mirror starts from the nested module's own
    // value.
    EXPECT_FLOAT_EQ(mirrored->param->GetInternalValue(), 0.5f);

    Process();
    EXPECT_FLOAT_EQ(left[0], 0.5f);
    EXPECT_FLOAT_EQ(right[511], 0.5f);

    // The mirrored parameter drives the nested module through the converter.
    Set("sub", 1, 0.25f);
    Process();
    EXPECT_FLOAT_EQ(left[100], 0.25f);
    // The nested output value comes back as parameter 10000 of the module.
    const t_gui_queue_entry* posted = nullptr;
    const int count = parent.SpecialRequest(kSpecialPostedValues, &posted, nullptr);
    bool found = false;
    for (int i = 0; i < count; ++i)
        if (posted[i].module_id == static_cast<int32_t>(sub->module_id) && posted[i].param_id == 10000) {
            found = true;
            EXPECT_FLOAT_EQ(posted[i].value, 0.25f);
        }
    // Needed because an empty queue would otherwise pass the loop without checking anything.
    EXPECT_TRUE(found);
}

TEST_F(NestedSynth, VolumeZeroFadesOverATenthOfASecond) {
    ASSERT_TRUE(Build(kParentScript));
    Process();
    // Parameter 0 is the volume, ahead of the mirrored ones, which start at 1.
    Set("sub", 0, 0.0f);
    // 4410 samples of ramp: eight full blocks still sound, the ninth ends it.
    for (int block = 0; block < 8; ++block) {
        Process();
        // Eight blocks make 4096 frames, fewer than the ramp's 4410, so even the last frame of the
        // eighth is above zero.
        ASSERT_GT(left[511], 0.0f) << block;
    }
    Process();
    EXPECT_GT(left[0], 0.0f);
    // 4410 - 4096 = 314: the ramp ends inside the ninth block, and its frame 314 is already at
    // zero.
    EXPECT_EQ(left[4410 - 8 * 512], 0.0f);
    Process();
    for (float v : left) ASSERT_EQ(v, 0.0f);
}

// Contrasts two failures: an unknown type raises in the script, where pcall catches it, while a
// chunk that does not compile is logged and leaves a module with nothing in it.
TEST_F(NestedSynth, UnknownSubSynthTypeRaisesAndBrokenChunkLeavesAnEmptyGraph) {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Build(R"(
        multiParameterConverter = require 'multi_parameter_converter'
        return function(g)
            ok, message = pcall(g.addSubSynth, 'x', 'NoSuchType', '')
            g.addSubSynth('broken', 'LuaSynthModule', 'this is not lua')
        end)"));
    const std::string err = testing::internal::GetCapturedStderr();
    // ok and message are globals of the script, so they can still be read after Build. The %
    // escapes the hyphen, which is a repetition sign in Lua patterns.
    EXPECT_EQ(lua.Run("assert(not ok and message:find('Unknown sub%-synth type: NoSuchType'))"), "");
    EXPECT_NE(err.find("ERROR CreateLuaSynthModule"), std::string::npos) << err;
    t_module* broken = parent.GetSynth()->FindModule("broken");
    ASSERT_NE(broken, nullptr);
    // The graph has no sink, so left keeps its initial zeros; the step shows that an empty nested
    // graph can be processed.
    Process();
    EXPECT_EQ(left[0], 0.0f);
}

TEST(NestedSynthOwnState, OwnStateIsBootedUsedAndClosed) {
    RegisterOldSchoolSynthWrapperForSubSynths();
    LuaSynthInterface parent;
    RegisterTestTypes(parent.GetRepository());
    // No installed scripts here: the boot complains, and the own state has no
    // converter, so the nested graph runs without host parameters.
    testing::internal::CaptureStderr();
    // A null Lua state makes the module open one of its own; the parent's repository lets the
    // chunk find the test types.
    QvnDSPInterface* nested = CreateLuaSynthModule(kNestedChunk, nullptr, parent.GetRepository());
    testing::internal::GetCapturedStderr();
    ASSERT_NE(nested, nullptr);
    auto* graph = dynamic_cast<LuaSynthInterface*>(nested->GetWrappedInterface());
    ASSERT_NE(graph, nullptr);
    lua_State* L = graph->GetLuaState();
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(GetLuaStateOwner(L), static_cast<void*>(graph));
    float left[512] = {}, right[512] = {};
    float* outs[2] = {left, right};
    MidiEventList midi;
    nested->Process(midi, nullptr, nullptr, outs, 512, 0, 2, TransportInfo{0, 0.0, 120.0});
    EXPECT_FLOAT_EQ(left[7], 0.5f);

    // The controller's scripts save, load and reset the real graph.
    {
        // Scoped so that the controller's state closes while the nested synth still exists: the
        // functions registered in it act on that synth.
        LuaStateHolder controller;
        EXPECT_EQ(nested->SpecialRequest(kSpecialRegisterLua, controller.L, nullptr), 0);
        // The extra parentheses around gsub keep only its first result, since it also returns the
        // number of replacements. A level of 0.125 in the next block shows that the soft reset
        // kept the loaded preset instead of going back to 0.5.
        ASSERT_EQ(controller.Run(R"(
            local saved = oldSchoolSynthController.saveInternalPreset()
            assert(saved:find('Level 0.5', 1, true), saved)
            oldSchoolSynthController.loadInternalPreset((saved:gsub('Level 0.5', 'Level 0.125')))
            oldSchoolSynthController.softReset()
        )"),
                  "");
        nested->Process(midi, nullptr, nullptr, outs, 512, 0, 2, TransportInfo{0, 0.0, 120.0});
        EXPECT_FLOAT_EQ(left[7], 0.125f);
    }
    DestroyLuaSynthModule(nested);  // closes the state: the sanitiser build sees no leak
    DestroyLuaSynthModule(nullptr);
}
