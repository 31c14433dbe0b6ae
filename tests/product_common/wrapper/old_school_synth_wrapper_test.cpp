// The converter wrapper in front of a small graph stand-in, with converter
// scripts written here against the contract the installed scripts follow.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lua/special_requests.h"
#include "modular/gui_queue.h"
#include "modular/param_message.h"
#include "product_common/old_school_synth_wrapper.h"
#include "product_common/parameter_controller.h"
#include "wrapper_test_support.h"

using wrappertest::LuaStateHolder;

namespace {

// A graph stand-in: modules by name, parameters by (module, name), values by
// (module, parameter), and a list of values "posted" in the last block.
class FakeGraph : public QvnDSPInterface {
public:
    // The rate is recorded before the result is returned, so a refused initialisation still counts
    // as a call in initializes.
    bool Initialize(float rate) override {
        initializes.push_back(rate);
        return initializeResult;
    }
    void Terminate() override { ++terminates; }
    size_t GetParameterCount() override { return 0; }
    float GetParameter(size_t) override { return 0; }
    void SetParameter(size_t, float) override {}
    size_t GetOutputFloatCount() override { return 0; }
    float GetOutputFloat(size_t) override { return 0; }
    void SetSamplingRate(float rate) override { rates.push_back(rate); }
    bool Process(MidiEventList&, MidiEventList*, float**, float**, size_t frames, size_t, size_t,
                 const TransportInfo&) override {
        lastFrames = frames;
        return true;
    }
    int SpecialRequest(int code, void* data, void* extra) override {
        // Every code is logged before the switch, including those without a case, so a test can
        // also prove that a request never reached the graph.
        codes.push_back(code);
        switch (code) {
            case kSpecialLoadState:
                loaded = static_cast<const char*>(data);
                return 0;
            case kSpecialSaveState: {
                // The capacity of the caller's buffer comes in through extra as a uint64_t; this
                // fake graph only reads it and writes no length back.
                const uint64_t size = *static_cast<uint64_t*>(extra);
                // The comparison is >= because the terminator needs a byte too: a state of 10
                // characters fits in a buffer of 11 but is refused for one of 10.
                if (saveFails || state.size() >= size) return 1;
                std::memcpy(data, state.c_str(), state.size() + 1);
                return 0;
            }
            case kSpecialSetModuleParameter: {
                auto* m = static_cast<param_message*>(data);
                // The message is copied by value, so tests can inspect it after the caller's own
                // message has gone.
                sent.push_back(*m);
                // The value is taken as a float whatever the message kind, so normal and direct
                // sets land in the same map entry.
                values[{static_cast<int>(m->module_id), m->param_id}] = m->value.as_float;
                return 0;
            }
            case kSpecialGetModuleParameter: {
                auto* m = static_cast<param_message*>(data);
                // Indexing the map creates a missing entry as 0, so a parameter that was never set
                // reads as 0 instead of failing.
                const float v = values[{static_cast<int>(m->module_id), m->param_id}];
                // Internal reads answer ten times the stored value, which makes the two getters
                // distinguishable: a stored 42 reads as 420 here and as 42 through the normal
                // path.
                if (m->kind == PARAM_INTERNAL) {
                    m->value.as_float = v * 10;
                } else if (intParameters) {
                    // The answer's kind is written back into the message to tell the caller which
                    // member of value holds the result. A caller that read as_float regardless
                    // would misread the integer.
                    m->kind = PARAM_OLD_SCHOOL_INT;
                    m->value.as_int = static_cast<int32_t>(v);
                } else {
                    m->kind = PARAM_OLD_SCHOOL_FLOAT;
                    m->value.as_float = v;
                }
                return 0;
            }
            case kSpecialReset:
                ++resets;
                return 0;
            case kSpecialFindModule: {
                auto it = modules.find(static_cast<const char*>(data));
                return it == modules.end() ? -1 : it->second;
            }
            case kSpecialFindParameter: {
                auto* q = static_cast<ParameterNameQuery*>(data);
                auto it = parameters.find({q->module_id, q->name});
                return it == parameters.end() ? -1 : it->second;
            }
            // The caller receives a pointer into posted, not a copy, and the entry count as the
            // return value. The pointer holds only until the test next changes the vector.
            case kSpecialPostedValues:
                *static_cast<const t_gui_queue_entry**>(data) = posted.data();
                return static_cast<int>(posted.size());
            default:
                // An answer no other case gives, so a caller that sees 77 knows that its request
                // was passed through to the graph.
                return 77;
        }
    }

    std::vector<float> initializes, rates;
    int terminates = 0, resets = 0;
    bool initializeResult = true, intParameters = false, saveFails = false;
    std::vector<int> codes;
    std::vector<param_message> sent;
    std::map<std::pair<int, int>, float> values;
    std::map<std::string, int> modules{{"gain", 3}, {"meter", 5}};
    // Module 0 has a "Peak" on purpose: a parameter lookup with module 0 succeeds, so an output
    // entry without a module has to be skipped because of the module, not because the lookup
    // failed.
    std::map<std::pair<int, std::string>, int> parameters{{{3, "Level"}, 1}, {{5, "Peak"}, 7}, {{0, "Peak"}, 9}};
    std::vector<t_gui_queue_entry> posted;
    std::string loaded, state = "main_synth ls\n{\n}\n";
    size_t lastFrames = 0;
};

// A converter over a gain module: host parameter 1 drives gain.Level (0..127),
// parameters 2 and 3 are kept in the script. Per-object data is keyed by the
// interface; nothing is created on the audio-thread paths.
const char* kConverter = R"(
local objects = {}
initCalls = 0
multiParameterConverter = {
    initOldSchoolParametersForObject = function(iface, access)
        initCalls = initCalls + 1
        accessTable = access
        local gain = access.getModuleIdFromName('gain')
        objects[iface] = {access = access, gain = gain,
                          level = access.getParameterIdFromName(gain, 'Level'), values = {0, 0, 0}}
    end,
    getRequiredOldSchoolOutputFloatForObject = function(iface)
        return outputList
    end,
    getParameterCountForObject = function(iface) return parameterCount or 3 end,
    getExportedParameterCountForObject = function(iface) return 2 end,
    getOldSchoolParameterForObject = function(iface, i) return objects[iface].values[i] end,
    setOldSchoolParameterForObject = function(iface, i, v)
        local o = objects[iface]
        o.values[i] = v
        if i == 1 then o.access.setParameter(o.gain, o.level, v * 127) end
    end,
}
)";

class Wrapper : public ::testing::Test {
protected:
    // The converter must be in the Lua state before Make(), because the wrapper's constructor
    // already calls it. Tests that need another script change the globals between this point and
    // Make().
    void SetUp() override { ASSERT_EQ(lua.Run(kConverter), ""); }
    // The wrapper is given plain pointers to two fixture members. They outlive it, since each test
    // holds its wrapper in a local variable.
    std::unique_ptr<OldSchoolSynthWrapper> Make() { return std::make_unique<OldSchoolSynthWrapper>(&graph, lua.L); }

    LuaStateHolder lua;
    FakeGraph graph;
};

class Controller : public QvnParameterControllerInterface {
public:
    // The index is not checked; only 0 to 3 are valid, so ranges pushed from this controller must
    // stay within four parameters.
    void SetParameter(size_t i, float v) override { values[i] = v; }
    float GetParameter(size_t i) override { return values[i]; }
    float values[4] = {};
};

}  // namespace

TEST_F(Wrapper, ConstructionInitialisesTheGraphAndExposesTheConvertersParameters) {
    auto w = Make();
    ASSERT_EQ(graph.initializes, std::vector<float>{44100.0f});
    EXPECT_EQ(lua.Number("initCalls"), 1);
    EXPECT_EQ(w->GetParameterCount(), 3u);
    EXPECT_EQ(w->GetExportedParameterCount(), 2u);
    EXPECT_EQ(w->GetWrappedInterface(), &graph);

    // Host index 0 is the script's parameter 1. The converter scales it by 127 and sends it to the
    // ids it looked up at initialisation: 0.5 becomes 63.5 for module 3, parameter 1.
    w->SetParameter(0, 0.5f);
    ASSERT_EQ(graph.sent.size(), 1u);
    EXPECT_EQ(graph.sent[0].kind, PARAM_OLD_SCHOOL_FLOAT);
    EXPECT_EQ(graph.sent[0].module_id, 3u);
    EXPECT_EQ(graph.sent[0].param_id, 1);
    EXPECT_FLOAT_EQ(graph.sent[0].value.as_float, 63.5f);
    // Host index 2 is the script's parameter 3, which is only kept in the script's table, so the
    // number of messages sent stays at one.
    w->SetParameter(2, 0.25f);
    EXPECT_FLOAT_EQ(w->GetParameter(0), 0.5f);
    EXPECT_FLOAT_EQ(w->GetParameter(2), 0.25f);
    EXPECT_EQ(graph.sent.size(), 1u);
}

TEST_F(Wrapper, CountsThatAreNotPositiveNumbersAreZero) {
    for (const char* count : {"-5", "'many'", "nil"}) {
        // The Lua state is shared by all rounds of the loop, so each round must overwrite the
        // global before it builds a new wrapper.
        ASSERT_EQ(lua.Run(std::string("parameterCount = ") + count), "");
        auto w = Make();
        // Assigning nil removes the global, and the script's "or 3" then supplies the count. The
        // other two values reach the wrapper as they are and must become 0.
        if (std::string(count) == "nil") EXPECT_EQ(w->GetParameterCount(), 3u);
        else EXPECT_EQ(w->GetParameterCount(), 0u) << count;
    }
}

TEST_F(Wrapper, AccessTableSpeaksToTheGraphByIds) {
    auto w = Make();
    // Written straight into the fake graph's map, so the read below has a value to find while sent
    // stays empty.
    graph.values[{3, 1}] = 42.0f;
    EXPECT_EQ(lua.Run(R"(
        local a = accessTable
        assert(a.getParameter(3, 1) == 42, 'float answer')
        assert(a.getDirectParameter(3, 1) == 420, 'internal answer')
        assert(a.getParameter(-1, 1) == 0 and a.getDirectParameter(3, -2) == 0, 'negative ids')
        a.setParameter(-1, 1, 5)
        a.setDirectParameter(5, 7, 0.5)
        assert(a.getModuleIdFromName('meter') == 5)
        assert(a.getModuleIdFromName('nothing') == nil)
        assert(a.getParameterIdFromName(5, 'Peak') == 7)
        assert(a.getParameterIdFromName(5, 'Nope') == nil)
        assert(not pcall(a.getParameter, 'x', 1), 'mistyped id')
        assert(not pcall(a.setParameter, 1, 2), 'missing value')
        assert(not pcall(a.getModuleIdFromName), 'missing name')
    )"),
              "");
    ASSERT_EQ(graph.sent.size(), 1u);  // only the direct set with valid ids went out
    EXPECT_EQ(graph.sent[0].kind, PARAM_INTERNAL);
    EXPECT_FLOAT_EQ(graph.sent[0].value.as_float, 0.5f);
    // With integer answers switched on, the stored 9 comes back as an int. The getter has to look
    // at the returned kind to hand 9 to the script.
    graph.intParameters = true;
    graph.values[{3, 1}] = 9.0f;
    EXPECT_EQ(lua.Number("accessTable.getParameter(3, 1)"), 9);
}

// An entry that can't be resolved still keeps its place in the list, so later entries don't shift
// and a host's output indices match the script's order.
TEST_F(Wrapper, OutputListResolvesNamesAndSkipsWhatItCannot) {
    ASSERT_EQ(lua.Run(R"(outputList = {
        {'meter', 'Peak', 0.5},   -- names resolved: (5, 7)
        {3, 7},                   -- ids as given, starts at 0
        'not a table',
        {'nosuch', 'Peak', 0.9},  -- unknown module: skipped
        {nil, 'Peak', 0.3},       -- parameter asked with module 0, but no module: skipped
        {3, 7, 0.1},              -- the same pair again
    })"),
              "");
    auto w = Make();
    ASSERT_EQ(w->GetOutputFloatCount(), 6u);
    const int32_t modules[] = {5, 3, 0, 0, 0, 3};
    const int32_t params[] = {7, 7, 0, 0, 0, 7};
    // Skipped entries lose their listed start value as well: 0.9 and 0.3 both become 0. Only
    // entries with valid ids keep theirs.
    const float initial[] = {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.1f};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(w->GetOutputModuleId(i), modules[i]) << i;
        EXPECT_EQ(w->GetOutputParameterId(i), params[i]) << i;
        EXPECT_FLOAT_EQ(w->GetOutputFloat(i), initial[i]) << i;
    }
    // Six entries have indices 0 to 5, so 6 is the first one past the end; it reads as 0.
    EXPECT_EQ(w->GetOutputFloat(6), 0.0f);

    // After a block: the first matching entry takes the last posting of a pair.
    graph.posted = {{3, 7, 0.7f}, {5, 7, 0.2f}, {3, 7, 0.8f}, {9, 9, 1.0f}, {0, 0, 0.4f}};
    MidiEventList midi;
    float left[8] = {}, right[8] = {};
    float* outs[2] = {left, right};
    // The posted values are collected as part of Process. Pair (3, 7) is posted as 0.7 and then
    // 0.8, so output 1 ends at 0.8, while output 5 names the same pair but keeps its start value
    // 0.1. Pair (9, 9) matches no entry and is dropped.
    EXPECT_TRUE(w->Process(midi, nullptr, nullptr, outs, 8, 0, 2, TransportInfo{0, 0.0, 120.0}));
    EXPECT_EQ(graph.lastFrames, 8u);
    EXPECT_FLOAT_EQ(w->GetOutputFloat(0), 0.2f);
    EXPECT_FLOAT_EQ(w->GetOutputFloat(1), 0.8f);
    EXPECT_FLOAT_EQ(w->GetOutputFloat(5), 0.1f);
    // Skipped entries sit at (0, 0): they collect its postings.
    EXPECT_FLOAT_EQ(w->GetOutputFloat(2), 0.4f);
}

TEST_F(Wrapper, NoOutputListMeansNoOutputValues) {
    // No list, an empty list and a value that isn't a table are treated alike; reading any index
    // then gives 0 instead of touching an empty array.
    for (const char* list : {"nil", "{}", "42"}) {
        ASSERT_EQ(lua.Run(std::string("outputList = ") + list), "");
        auto w = Make();
        EXPECT_EQ(w->GetOutputFloatCount(), 0u) << list;
        EXPECT_EQ(w->GetOutputFloat(0), 0.0f);
        EXPECT_EQ(w->GetOutputFloat(3), 0.0f);
    }
}

TEST_F(Wrapper, RateChangesInitialiseOrReset) {
    auto w = Make();
    // The constructor has already initialised at 44100, so asking for the same rate succeeds
    // without calling the graph or the converter again.
    EXPECT_TRUE(w->Initialize(44100.0f));
    EXPECT_EQ(graph.initializes.size(), 1u);
    EXPECT_EQ(lua.Number("initCalls"), 1);

    // Setting the rate already in use becomes a reset of the graph; only a different rate is
    // passed on as a rate change.
    w->SetSamplingRate(44100.0f);
    EXPECT_EQ(graph.resets, 1);
    EXPECT_TRUE(graph.rates.empty());
    w->SetSamplingRate(48000.0f);
    EXPECT_EQ(graph.rates, std::vector<float>{48000.0f});
    EXPECT_EQ(w->GetStoredSamplingRate(), 48000.0f);

    // The stored rate is 48000 by now, so 96000 counts as new and triggers a full initialisation
    // of both graph and converter.
    EXPECT_TRUE(w->Initialize(96000.0f));
    EXPECT_EQ(graph.initializes.back(), 96000.0f);
    EXPECT_EQ(lua.Number("initCalls"), 2);  // the converter is told again

    w->Terminate();
    // Terminating twice must reach the graph once. The stored rate falls to 0, so the 44100
    // requested below is not mistaken for the rate in use.
    w->Terminate();
    EXPECT_EQ(graph.terminates, 1);
    EXPECT_EQ(w->GetStoredSamplingRate(), 0.0f);
    // A failed re-initialisation is reported, not hidden.
    graph.initializeResult = false;
    EXPECT_FALSE(w->Initialize(44100.0f));
    // Destroying the wrapper terminates the graph even though the last initialisation failed,
    // which takes the count from 1 to 2.
    w.reset();
    EXPECT_EQ(graph.terminates, 2);
}

TEST_F(Wrapper, ControllerLibraryLoadsSavesAndResetsTheGraph) {
    auto w = Make();
    // The controller script has a Lua state of its own, separate from the converter's; the wrapper
    // installs its library there on request.
    LuaStateHolder controller;
    EXPECT_EQ(w->SpecialRequest(kSpecialRegisterLua, controller.L, nullptr), 0);
    // Request 10 stays with the wrapper; other codes go through.
    EXPECT_EQ(std::count(graph.codes.begin(), graph.codes.end(), kSpecialRegisterLua), 0);
    EXPECT_EQ(w->SpecialRequest(1234, nullptr, nullptr), 77);

    EXPECT_EQ(controller.Run(R"(
        oldSchoolSynthController.loadInternalPreset('preset text')
        saved = oldSchoolSynthController.saveInternalPreset()
        oldSchoolSynthController.softReset()
    )"),
              "");
    EXPECT_EQ(graph.loaded, "preset text");
    // The backslashes are doubled so that C++ leaves \n in the script text and Lua turns it into
    // the line breaks of the saved state.
    EXPECT_EQ(controller.Run("assert(saved == 'main_synth ls\\n{\\n}\\n')"), "");
    EXPECT_EQ(graph.resets, 1);

    graph.saveFails = true;
    // select('#') counts the returned values, so this tells returning nothing at all from
    // returning an explicit nil, which the comparison further down can't do.
    EXPECT_EQ(controller.Run("assert(select('#', oldSchoolSynthController.saveInternalPreset()) == 0)"), "");
    graph.saveFails = false;
    graph.state.assign(OldSchoolSynthWrapper::kSaveBufferSize, 'x');  // does not fit with its terminator
    EXPECT_EQ(controller.Run("assert(oldSchoolSynthController.saveInternalPreset() == nil)"), "");
    EXPECT_NE(controller.Run("oldSchoolSynthController.loadInternalPreset()"), "");
}

TEST_F(Wrapper, PushesOnlyWhatChanged) {
    auto w = Make();
    Controller c;
    float cache[4] = {0, 0, 0, 0};
    c.values[0] = 0.5f;
    c.values[2] = 0.75f;
    w->PushParameters(0, 3, &c, cache);
    // Only indices that differ from the cache are pushed. Index 1 is 0 on both sides and is left
    // out; index 2 is pushed but stays in the script, so one message reaches the graph.
    EXPECT_EQ(graph.sent.size(), 1u);  // parameter 1 reaches the gain module
    EXPECT_FLOAT_EQ(cache[0], 0.5f);
    EXPECT_FLOAT_EQ(cache[2], 0.75f);
    EXPECT_FLOAT_EQ(w->GetParameter(2), 0.75f);
    w->PushParameters(0, 3, &c, cache);
    EXPECT_EQ(graph.sent.size(), 1u);

    uint8_t changed[4] = {1, 0, 1, 1};
    cache[0] = 1.0f;
    cache[2] = 0.125f;
    // Here the flags decide, not a comparison: flagged entries in the range are sent from cache
    // and their flags cleared. Index 0 goes out as 1.0 * 127 = 127.
    w->PushChangedParameters(0, 3, cache, changed);
    EXPECT_EQ(changed[0] + changed[1] + changed[2], 0);
    EXPECT_EQ(changed[3], 1);  // outside the range
    ASSERT_EQ(graph.sent.size(), 2u);
    EXPECT_FLOAT_EQ(graph.sent[1].value.as_float, 127.0f);
    EXPECT_FLOAT_EQ(w->GetParameter(2), 0.125f);
    // The pushes must leave the Lua stack as they found it; a slot left behind per call would add
    // up over many blocks.
    EXPECT_EQ(lua_gettop(lua.L), 0);
}

// The audio-thread paths under a stopped collector, as in the graph's state:
// after the first call nothing more is allocated, however many calls follow.
TEST_F(Wrapper, AudioThreadCallsCreateNoLuaObjects) {
    auto w = Make();
    Controller c;
    float cache[4] = {};
    uint8_t changed[4] = {};
    // A full collection followed by a stop means that the byte count can only grow from here. With
    // the collector running, it could free garbage and hide an allocation.
    lua_gc(lua.L, LUA_GCCOLLECT, 0);
    lua_gc(lua.L, LUA_GCSTOP, 0);
    w->SetParameter(0, 0.1f);
    w->GetParameter(0);
    const long before = lua.Bytes();
    for (int block = 0; block < 2000; ++block) {
        // The values change from block to block so that the pushes really call the converter; with
        // constant values the cache comparison would skip them and the test would prove little.
        c.values[0] = static_cast<float>(block % 100) / 100.0f;
        c.values[1] = static_cast<float>(block % 7);
        w->PushParameters(0, 3, &c, cache);
        changed[2] = 1;
        // Overwriting the cached value also makes it differ from the controller's 0, so from block
        // 2 on the next PushParameters call sends index 2 as well.
        cache[2] = static_cast<float>(block);
        w->PushChangedParameters(0, 3, cache, changed);
        w->SetParameter(1, static_cast<float>(block));
        w->GetParameter(1);
    }
    EXPECT_EQ(lua.Bytes(), before);
}

TEST_F(Wrapper, ConverterErrorsAreContainedAndReportedLater) {
    ASSERT_EQ(lua.Run("multiParameterConverter.setOldSchoolParameterForObject = function() error('bad set') end;"
                      "multiParameterConverter.getParameterCountForObject = function() error('bad count') end"),
              "");
    testing::internal::CaptureStderr();
    auto w = Make();
    Controller c;
    float cache[4] = {};
    c.values[1] = 1.0f;
    c.values[2] = 2.0f;
    EXPECT_EQ(w->GetParameterCount(), 0u);
    // Indices 1 and 2 differ from the cache, so two sets fail here. With the failed count before
    // and the single set after, that makes four errors.
    w->PushParameters(0, 3, &c, cache);
    w->SetParameter(0, 1.0f);
    // The cache takes the new value even though the converter raised an error, so a failing
    // parameter isn't tried again in each block.
    EXPECT_FLOAT_EQ(cache[2], 2.0f);
    EXPECT_EQ(lua_gettop(lua.L), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // nothing printed on the calling thread

    testing::internal::CaptureStderr();
    w->ReportConverterErrors();
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("getParameterCountForObject failed"), std::string::npos) << report;
    EXPECT_NE(report.find("bad count"), std::string::npos);
    // Only the first error is printed in full, here the one from the count; the three failed sets
    // are summed up as a number.
    EXPECT_NE(report.find("and 3 more errors"), std::string::npos) << report;
}

TEST_F(Wrapper, WithoutAConverterEverythingIsZero) {
    ASSERT_EQ(lua.Run("multiParameterConverter = nil"), "");
    auto w = Make();
    Controller c;
    float cache[2] = {};
    c.values[0] = 1.0f;
    EXPECT_EQ(w->GetParameterCount(), 0u);
    EXPECT_EQ(w->GetExportedParameterCount(), 0u);
    EXPECT_EQ(w->GetParameter(0), 0.0f);
    w->SetParameter(0, 1.0f);
    w->PushParameters(0, 1, &c, cache);
    // Without a converter nothing is pushed and the cache stays at 0, unlike after a failed set,
    // where it takes the new value.
    EXPECT_EQ(cache[0], 0.0f);
    EXPECT_EQ(graph.initializes.size(), 1u);

    // A null Lua state is accepted as well and behaves like a state without a converter.
    OldSchoolSynthWrapper noState(&graph, nullptr);
    EXPECT_EQ(noState.GetParameterCount(), 0u);
}
