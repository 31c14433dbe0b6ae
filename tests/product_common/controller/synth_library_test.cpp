#include "tests/product_common/controller/controller_fixture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <sstream>
#include <thread>

#include "product_common/gui_message_channel.h"
#include "product_common/old_school_synth_wrapper.h"
#include "tests/lua/graph/graph_test_support.h"
#include "tests/lua/graph/keyboard_into_bank.h"

using ctltest::ControllerTest;

TEST_F(ControllerTest, LibraryReadsParametersSlotsAndOutputs) {
    Start("");
    struct Case {
        const char* expression;
        const char* result;
    };
    const Case cases[] = {
        {"synth.getParameter(0) == synth.getParameter(1)", "true"},
        {"synth.getParameter(5)", "<nil>"},
        // -inf and NaN arrive as the smallest integer, which has no predecessor.
        {"synth.getParameter(-1/0)", "<nil>"},
        {"synth.getParameter(0/0)", "<nil>"},
        {"select('#', synth.setParameter(-1/0, 1))", "0"},
        {"#synth.getAllParameters()", "4"},
        {"synth.getDSPAtomicSlot(159)", "0"},
        {"synth.getDSPAtomicSlot()", "0"},
        {"synth.getDSPAtomicSlot(0)", "-1"},
        {"synth.getDSPAtomicSlot(137)", "120"},
        {"synth.getDSPAtomicSlot(137, 1)", "0"},
        {"select('#', pcall(synth.getParameter))", "2"},
        {"synth.getSamplingRate()", "44100"},
        {"synth.isSynthRunning()", "false"},
        {"synth.wasLastProcessRealtime()", "true"},
        {"synth.outputFloatsChanged()", "false"},
        {"#synth.getAllOutputFloats()", "2"},
        {"select(2, pcall(synth.getSynthOutputFloat, 3))", "Bad synth state index: 3, should be between 1 and 2"},
        {"select(2, synth.getLuaState()) ~= nil", "true"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.result) << c.expression;
    EXPECT_EQ(Eval("synth.getParameter(1, 3) == synth.getParameter(3)"), "true");  // the last argument counts

    Lua("synth.setDSPAtomicSlot(135, 2.5); synth.setDSPAtomicSlot(200, 1); synth.setDSPAtomicSlot(135)");
    EXPECT_EQ(Slot(135), 2.5f);

    synth->outputValues[1] = 0.75f;
    Resume();
    ASSERT_TRUE(Block(16));
    EXPECT_EQ(Eval("synth.outputFloatsChanged()"), "true");
    EXPECT_EQ(Eval("synth.getSynthOutputFloat(2)"), "0.75");
    EXPECT_EQ(Eval("synth.outputFloatsChanged()"), "false");
    EXPECT_EQ(Eval("(function() local t = {9, 9, 9}; synth.getAllOutputFloats(t); return t[2] + t[3] end)()"),
              "9.75");
}

TEST_F(ControllerTest, NoOutputValuesGiveAnEmptyTable) {
    Start("", false, 4, 2, 0);
    EXPECT_EQ(Eval("next(synth.getAllOutputFloats()) == nil"), "true");
}

TEST_F(ControllerTest, SetParameterReachesTheSynthByBlockOrAtOnce) {
    Start("callbacks.safe = function() synth.setParameter(4, 0.7, true) end");
    // Not running: straight to the synth.
    Lua("synth.setParameter(4, 0.3)");
    EXPECT_FLOAT_EQ(synth->values[3], 0.3f);
    Resume();
    Lua("synth.setParameter(4, 0.5)");
    EXPECT_FLOAT_EQ(synth->values[3], 0.3f);
    EXPECT_EQ(Eval("synth.getParameter(4)"), "0.5");
    ASSERT_TRUE(Block(16));
    EXPECT_FLOAT_EQ(synth->values[3], 0.5f);

    // Forced inside the safe callback: at once.
    Lua("synth.setDSPAtomicSlot(134, 1)");
    ASSERT_TRUE(Block(16));
    const size_t before = synth->sets.size();
    controller->Idle();
    ASSERT_GT(synth->sets.size(), before);
    EXPECT_EQ(synth->sets[before], std::make_pair(size_t{3}, 0.7f));

    // Exported parameters go through the parameter controller.
    Lua("synth.setParameter(2, 0.9)");
    EXPECT_FLOAT_EQ(params->values[1], 0.9f);
    EXPECT_EQ(params->reported, 1);
    Lua("synth.setParameterWithoutAutomation(2, 0.8)");
    EXPECT_EQ(params->reported, 1);
    ASSERT_TRUE(Block(16));
    EXPECT_FLOAT_EQ(synth->values[1], 0.8f);
}

// A value that is no finite number would reach the host, which reads the
// parameter back (and may write it back): refused, one line on stderr, for an
// exported and a synth-only parameter, while the synth is stopped and running.
TEST_F(ControllerTest, SetParameterRefusesValuesThatAreNoFiniteNumber) {
    Start("");
    Lua("synth.setParameter(2, 0.25); synth.setParameter(4, 0.5)");
    const size_t sets = synth->sets.size();
    const int reported = params->reported;
    auto refuseAll = [&] {
        for (const char* function : {"setParameter", "setParameterWithoutAutomation"})
            for (const char* index : {"2", "4"})
                for (const char* value : {"0/0", "1/0", "-1/0", "1e300"}) {
                    const std::string call = std::string("synth.") + function + "(" + index + ", " + value + ", true)";
                    testing::internal::CaptureStderr();
                    EXPECT_EQ(Lua(call), "") << call;
                    const std::string said = testing::internal::GetCapturedStderr();
                    EXPECT_EQ(said.rfind(std::string("ERROR SynthLibrary::") + function + ": parameter " + index +
                                             "'s value ",
                                         0),
                              0u)
                        << call << ": " << said;
                    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << call << ": " << said;
                }
        EXPECT_EQ(Eval("synth.getParameter(2)"), "0.25");
        EXPECT_EQ(Eval("synth.getParameter(4)"), "0.5");
        EXPECT_FLOAT_EQ(params->values[1], 0.25f);
        EXPECT_EQ(params->reported, reported);
    };
    refuseAll();
    EXPECT_EQ(synth->sets.size(), sets);
    Resume();
    ASSERT_TRUE(Block(16));
    refuseAll();
    ASSERT_TRUE(Block(16));
    EXPECT_FLOAT_EQ(synth->values[1], 0.25f);
    EXPECT_FLOAT_EQ(synth->values[3], 0.5f);
}

TEST_F(ControllerTest, RefreshParametersReadsBackTheChosenRange) {
    Start("");
    synth->values[2] = 5.0f;
    synth->values[3] = 6.0f;
    Lua("synth.refreshParameters(3, 3)");
    EXPECT_EQ(Eval("synth.getParameter(3)"), "5");
    EXPECT_NE(Eval("synth.getParameter(4)"), "6");
    synth->values[0] = 7.0f;
    Lua("synth.refreshParameters()");
    EXPECT_EQ(Eval("synth.getParameter(4)"), "6");
    EXPECT_FLOAT_EQ(params->values[0], 7.0f);
    EXPECT_EQ(params->reported, 0);
}

TEST_F(ControllerTest, SpecialRequestsPassDataAndSurviveExceptions) {
    Start("");
    struct Case {
        const char* expression;
        const char* result;
        const char* error;
    };
    const Case cases[] = {
        {"synth.specialRequest(12, nil, 41)", "41", nullptr},
        {"synth.specialRequest(12)", "-1", nullptr},
        {"synth.specialRequest(14, {x = 6})", "6", nullptr},
        {"synth.specialRequest(15, 'four')", "4", nullptr},
        {"synth.specialRequest(15, 12345)", "5", nullptr},
        {"select(2, pcall(synth.specialRequest, 15, true))", nullptr, nullptr},
        {"synth.specialRequestWithPtrAndString(15, 'abc', 5)", "3", nullptr},
        {"table.concat({synth.specialRequestReturningString(13, 'hi')}, ',')", "echo:hi,5", nullptr},
        {"table.concat({synth.specialRequestReturningString(13)}, ',')", "echo:-,5", nullptr},
        {"synth.specialRequest(99)", "0", "Exception in QvnSynthController - DoSpecialRequest: boom\n"},
        {"synth.specialRequest(98)", "0", "Unknown exception in QvnSynthController - DoSpecialRequest.\n"},
        // A code no int holds would be wrapped to another code; an extra
        // number no int64 holds has no conversion.
        {"synth.specialRequest(2^32 + 12, nil, 41)", "0",
         "ERROR SynthLibrary::specialRequest: request code 4294967308 is outside the range of int; nothing done\n"},
        {"synth.specialRequest(2^40)", "0",
         "ERROR SynthLibrary::specialRequest: request code 1099511627776 is outside the range of int; nothing done\n"},
        {"synth.specialRequest(-2^31 - 1)", "0",
         "ERROR SynthLibrary::specialRequest: request code -2147483649 is outside the range of int; nothing done\n"},
        {"synth.specialRequest(0/0)", "0",
         "ERROR SynthLibrary::specialRequest: request code nan is outside the range of int; nothing done\n"},
        {"table.concat({synth.specialRequestReturningString(2^32 + 13, 'hi')}, ',')", ",0",
         "ERROR SynthLibrary::specialRequestReturningString: request code 4294967309 is outside the range of int; "
         "nothing done\n"},
        {"synth.specialRequestWithPtrAndString(2^32 + 15, 'abc', 5)", "0",
         "ERROR SynthLibrary::specialRequestWithPtrAndString: request code 4294967311 is outside the range of int; "
         "nothing done\n"},
        {"synth.specialRequest(2^31 - 1)", "0", ""},
        {"synth.specialRequest(12, nil, -2^63)", "0", ""},
        {"synth.specialRequest(12, nil, 2^63)", "0",
         "ERROR SynthLibrary::specialRequest: request 12's extra argument 9.2233720368547758e+18 is outside the range "
         "of int64; nothing done\n"},
        {"synth.specialRequest(12, nil, 0/0)", "0",
         "ERROR SynthLibrary::specialRequest: request 12's extra argument nan is outside the range of int64; nothing "
         "done\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const std::string got = Eval(c.expression);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.result) {
            EXPECT_EQ(got, c.result) << c.expression;
        } else {
            EXPECT_NE(got.find("bad argument #2"), std::string::npos) << got;
        }
        if (c.error) {
            EXPECT_EQ(err, c.error);
        }
    }
    // Table references are released after each call (the free list may keep two entries).
    EXPECT_EQ(Eval("(function() local n = 0; for _ in pairs(debug.getregistry()) do n = n + 1 end; "
                   "for i = 1, 20 do synth.specialRequest(14, {x = i}) end; "
                   "local m = 0; for _ in pairs(debug.getregistry()) do m = m + 1 end; return m - n <= 2 end)()"),
              "true");
}

TEST_F(ControllerTest, ResetOutsideASafeContextWaitsForTheNextSafeSection) {
    Start("");
    Resume();
    const int resets = synth->resetCount;
    Lua("synth.reset()");
    EXPECT_EQ(synth->resetCount, resets);  // a block may be rendering
    EXPECT_EQ(Slot(134), 1.0f);
    ASSERT_TRUE(Block(16));  // fades out and hands the synth over
    controller->Idle();
    EXPECT_EQ(synth->resetCount, resets + 1);
    EXPECT_EQ(controller->SafeWord(), 0);
}

TEST_F(ControllerTest, NonRealtimeBlocksRunIdleOnTheAudioThread) {
    Start("callbacks.idle = function() idles = (idles or 0) + 1 end");
    Resume();
    const std::string before = Eval("idles");
    ASSERT_TRUE(Block(16, false, false));
    EXPECT_EQ(Eval("synth.wasLastProcessRealtime()"), "false");
    EXPECT_EQ(std::stoi(Eval("idles")), std::stoi(before) + 1);
    ASSERT_TRUE(Block(16, false, true));
    EXPECT_EQ(std::stoi(Eval("idles")), std::stoi(before) + 1);
}

// A controller over the chain the plug-in builds, the wrapper in front of a
// real graph interface: what a script's special request makes them read or
// write. The graph holds a probe and a gain between the block's input and
// output.
class ControllerOverAGraph : public ::testing::Test {
protected:
    // A probe, and the host's input through a gain to the output.
    static constexpr const char* kProbeGraph =
        "return function(s) s.add('p', 'test_probe') "
        "s.add('in', 'test_audio_in') s.add('g', 'stereo_gain') s.add('out', 'test_sink') "
        "s.connect('in', 1, 'g', 1) s.connect('in', 2, 'g', 2) "
        "s.connect('g', 1, 'out', 1) s.connect('g', 2, 'out', 2) end";
    void SetUp() override {
        graph.Bind(std::string("multiParameterConverter = {}; ") + kProbeGraph);
        wrapper = std::make_unique<OldSchoolSynthWrapper>(&graph.graph, graph.L);
        ASSERT_NE(graph.Module("p"), nullptr);
        Open("");
    }
    // script: the body of the synth_controller module; `callbacks` exists.
    void Open(const std::string& script, QvnGUICommunicationInterface* gui = nullptr) {
        controller.reset();
        controller = std::make_unique<QvnSynthController>(
            "", "package.preload['synth_controller'] = function() callbacks = {}; "
                "synth.disableAutomaticSynthMonitor()\n" + script + "\nend");
        controller->Initialize(wrapper.get(), &params, gui);
    }
    void TearDown() override {
        controller.reset();
        wrapper.reset();
    }
    std::string Eval(const std::string& expression) {
        ScopedMutexLock hold(controller->ControllerMutex());
        return luatest::Eval(controller->GetLuaState(), expression);
    }
    std::string Lua(const std::string& chunk) {
        ScopedMutexLock hold(controller->ControllerMutex());
        return luatest::RunLua(controller->GetLuaState(), chunk);
    }
    // The graph's state text, as the wrapper's own callers read it.
    std::string GraphState() {
        std::string text(1 << 16, '\0');
        uint64_t size = text.size();
        if (graph.graph.SpecialRequest(kSpecialSaveState, text.data(), &size) != 0) return "(not saved)";
        return text.c_str();
    }
    // One block through the controller, as the host's audio thread makes it.
    bool Block() {
        float left[64], right[64];
        float* outputs[2] = {left, right};
        MidiEventList host;
        return controller->Process(host, nullptr, nullptr, outputs, 64, true, 0, 2, nullptr);
    }
    // The gain's first output sample for an input of 1, one block after a
    // glide from 1 to 0.25 began.
    void StartGlide() {
        param_message set{PARAM_INTERNAL, 1, graph.Module("g")->module_id, {}, 0};
        set.value.as_float = 0.25f;
        ASSERT_EQ(graph.graph.SpecialRequest(kSpecialSetModuleParameter, &set, nullptr), 0);
    }
    float FirstSample() {
        float in[2][64];
        for (auto& channel : in)
            for (float& x : channel) x = 1.0f;
        float* inputs[2] = {in[0], in[1]};
        graph.Process(64, inputs, 2);
        return graph.left[0];
    }

    graphtest::Graph graph;
    std::unique_ptr<OldSchoolSynthWrapper> wrapper;
    ctltest::PlainParameters params{0};
    std::unique_ptr<QvnSynthController> controller;
};

// Every code a script can send, with a text, a number and nothing. A code
// that reads or writes a record, a buffer or a pointer through its data
// refuses a text or a number: 0, nothing done, a line on stderr, and the
// text is still what it was. Nothing reaches every code but 10 as null.
TEST_F(ControllerOverAGraph, ScriptsCannotPassATextWhereACodeReadsARecord) {
    struct Code {
        int code;
        bool readsRecord;   // through its data: a record, a buffer, a pointer or a table
        const char* alone;  // the answer with nothing
    };
    const Code codes[] = {
        {0, false, "-1"},   {1, true, "-1"},     {2, true, "0"},      {3, true, "-1"},     {4, false, "0"},
        {5, false, "0"},    {6, true, "-1"},     {9, true, "0"},      {10, true, "0"},     {1000, true, "-1"},
        {1001, true, "-1"}, {1002, false, "0"},  {1003, true, "-1"},  {1004, true, "-2"},  {1005, false, "0"},
        {1006, false, "0"},
    };
    // The size is the text's own, so a code that wrote the text would fit.
    Eval("(function() text = string.rep('x', 4096); number = 4096 end)()");
    for (const Code& c : codes) {
        for (const std::string argument : {"text", "number", "nil"}) {
            const std::string call =
                "synth.specialRequest(" + std::to_string(c.code) + ", " + argument + ", #tostring(" + argument + "))";
            testing::internal::CaptureStderr();
            const std::string got = Eval(call);
            const std::string said = testing::internal::GetCapturedStderr();
            // Request 10 takes nothing from a script but the controller's own state.
            const bool refused = (c.readsRecord && argument != "nil") || c.code == kSpecialRegisterLua;
            EXPECT_EQ(said.find("ERROR SynthLibrary::specialRequest: request " + std::to_string(c.code)) !=
                          std::string::npos,
                      refused)
                << call << ": " << said;
            if (refused) {
                EXPECT_EQ(got, "0") << call;
            }
            if (argument == "nil") {
                EXPECT_EQ(got, c.alone) << call;
            }
            EXPECT_EQ(Eval("text == string.rep('x', 4096) and number == 4096"), "true") << call;
        }
    }
    // A length no int64 holds is refused before it is converted.
    for (const char* length : {"2^64", "2^63", "0/0", "-2^64"}) {
        const std::string call = std::string("synth.specialRequest(1002, 'p\\nab', ") + length + ")";
        testing::internal::CaptureStderr();
        EXPECT_EQ(Eval(call), "0") << call;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.rfind("ERROR SynthLibrary::specialRequest: request 1002's extra argument ", 0), 0u) << said;
        EXPECT_NE(said.find(" is outside the range of int64; nothing done\n"), std::string::npos) << said;
    }
    // A length past the text, and the other two script functions.
    const std::pair<const char*, const char*> refusals[] = {
        {"synth.specialRequest(1002, 'p\\nab', 100)", "0"},
        {"synth.specialRequest(1002, 'p\\nab', -1)", "0"},
        {"synth.specialRequest(3, {})", "0"},
        {"table.concat({synth.specialRequestReturningString(3, text)}, ',')", ",0"},
        {"table.concat({synth.specialRequestReturningString(1)}, ',')", ",0"},
        {"table.concat({synth.specialRequestReturningString(1002, 'p\\nab')}, ',')", ",0"},
        {"synth.specialRequestWithPtrAndString(9, text)", "0"},
        {"synth.specialRequestWithPtrAndString(1002, 'p\\nab', text)", "0"},
    };
    for (const auto& [call, answer] : refusals) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(Eval(call), answer) << call;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR SynthLibrary::"), std::string::npos) << call;
    }
    EXPECT_EQ(Eval("text == string.rep('x', 4096)"), "true");
}

// What the shipped scripts send still arrives: text for a module with its
// length, a table for a waveform, and a pointer the engine handed out.
TEST_F(ControllerOverAGraph, TheScriptsOwnCallsStillArrive) {
    graphtest::AttachCalls().clear();
    EXPECT_EQ(Eval("synth.specialRequest(1002, 'p\\nab', 4)"), "1");
    ASSERT_EQ(graphtest::AttachCalls().size(), 1u);
    EXPECT_EQ(graphtest::AttachCalls()[0].text, "ab");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Eval("synth.specialRequest(1003, {module = 'p', buffer = {}})"), "-1");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR LuaSynthInterface::SpecialRequest: 'buffer' is not a SharedBuffer\n");
    EXPECT_EQ(Eval("synth.specialRequest(10, (synth.getLuaState()))"), "0");
    EXPECT_EQ(Eval("type(oldSchoolSynthController)"), "table");
}

// What kept the graph from being built reaches the controller through the
// graph's own report, not through a special request.
TEST_F(ControllerOverAGraph, TheGraphsBuildProblemReachesTheController) {
    graph.graph.NoteScriptProblem("the graph script 'x' could not be loaded");
    EXPECT_NE(controller->InstallProblem().find("the graph script 'x' could not be loaded"), std::string::npos);
}

// Settling every glide and the control side's tick are the engine's own
// operations: a script asking for them is answered 0 and nothing happens,
// while the controller still reaches both.
TEST_F(ControllerOverAGraph, ScriptsCannotSettleGlidesOrRunTheControlTick) {
    StartGlide();
    EXPECT_EQ(Eval("synth.specialRequest(12)"), "0");
    EXPECT_EQ(Eval("synth.specialRequestWithPtrAndString(12)"), "0");
    EXPECT_GT(FirstSample(), 0.99f);  // still gliding down from 1

    graphtest::ControlTicks() = 0;
    EXPECT_EQ(Eval("synth.specialRequest(16)"), "0");
    EXPECT_EQ(Eval("synth.specialRequestWithPtrAndString(16)"), "0");
    EXPECT_EQ(Eval("select(2, synth.specialRequestReturningString(16))"), "0");
    EXPECT_EQ(graphtest::ControlTicks(), 0);
    controller->Idle();
    EXPECT_GT(graphtest::ControlTicks(), 0);

    // The first block after a start plays at the targets.
    controller->SamplingRateChanged(44100.0f);
    StartGlide();
    float in[2][64], out[2][64];
    for (auto& channel : in)
        for (float& x : channel) x = 1.0f;
    float* inputs[2] = {in[0], in[1]};
    float* outputs[2] = {out[0], out[1]};
    MidiEventList host;
    ASSERT_TRUE(controller->Process(host, nullptr, inputs, outputs, 64, true, 2, 2, nullptr));
    EXPECT_FLOAT_EQ(out[0][0], 0.25f);
}

namespace {

// Every code a script can name, each given pointers no code takes from a
// script: both of getLuaState's, made-up addresses and a live table's, as
// data and as extra, through each of the three request functions. Each call
// is noted with its answer unless it answers 0.
const char* kHostileCalls = R"(
victim = {'a', 'b', 'c'}
notAnswered0 = {}
hostileCalls = 0
function hostile(where)
  local state, mutex = synth.getLuaState()
  local pointers = {state, mutex, stringToPtr('0x10'), stringToPtr('0x41414141'),
                    stringToPtr(tostring(victim):match('0x%x+'))}
  local codes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 1000, 1001, 1002, 1003, 1004, 1005, 1006}
  local function try(name, code, ...)
    hostileCalls = hostileCalls + 1
    local ok, a, b = pcall(synth[name], code, ...)
    local answer = name == 'specialRequestReturningString' and b or a
    if not ok or answer ~= 0 then
      notAnswered0[#notAnswered0 + 1] = where .. ': ' .. name .. '(' .. code .. ') ' .. tostring(a)
    end
  end
  for _, code in ipairs(codes) do
    for i, p in ipairs(pointers) do
      -- The controller's own state is what request 10 takes from a script.
      if code ~= 10 or i ~= 1 then
        try('specialRequest', code, p)
        try('specialRequestWithPtrAndString', code, p)
      end
      try('specialRequest', code, nil, p)
      try('specialRequestWithPtrAndString', code, nil, p)
      try('specialRequestWithPtrAndString', code, p, p)
      try('specialRequestWithPtrAndString', code, 'p\nab', p)
      try('specialRequestReturningString', code, p)
    end
  end
end
callbacks.initialize = function() hostile('initialize') end
callbacks.idle = function() if not idled then idled = true; hostile('idle') end end
callbacks.dispatchGUIMessage = function() hostile('dispatchGUIMessage'); dispatched = true end
)";

size_t Lines(const std::string& text, const std::string& start) {
    std::istringstream in(text);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind(start, 0) == 0 ? 1 : 0;
    return n;
}

}  // namespace

// A script can make a pointer of any text that reads as an address and holds
// two of the engine's own; no code takes one from a script but request 10,
// and that only the controller's own state. Refused calls answer 0, leave
// the graph, the controller's state and their memory as they were, and say
// so in one line each.
TEST_F(ControllerOverAGraph, NoCodeTakesAPointerAScriptMadeOrWasNotGivenForIt) {
    const std::string graphBefore = GraphState();
    GUIMessageChannel channel;
    QvnSimpleGUICommunicationForSynth synthEnd(channel);
    QvnSimpleGUICommunicationForGUI guiEnd(channel);
    testing::internal::CaptureStderr();
    Open(kHostileCalls, &synthEnd);
    controller->Idle();
    guiEnd.Send("m", 1);
    const bool dispatched = ctltest::WaitFor([&] { return Eval("dispatched") == "true"; });
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(dispatched);

    EXPECT_EQ(Eval("table.concat(notAnswered0, '\\n')"), "");
    const std::string calls = Eval("hostileCalls");
    EXPECT_EQ(calls, std::to_string(3 * (21 * 5 * 7 - 2)));
    EXPECT_EQ(std::to_string(Lines(said, "ERROR SynthLibrary::")), calls);
    EXPECT_EQ(Lines(said, ""), Lines(said, "ERROR SynthLibrary::")) << said.substr(0, 2000);

    EXPECT_EQ(GraphState(), graphBefore);
    EXPECT_EQ(graph.graph.GetLuaState(), graph.L.L);
    EXPECT_EQ(Eval("(function() collectgarbage('collect') return table.concat(victim) end)()"), "abc");
    EXPECT_EQ(Eval("type(oldSchoolSynthController) .. ' ' .. type(synthGraph)"), "nil nil");
    controller->InstanceWillClose();
}

// Request 10 takes the controller's own state however the script came by it;
// the state of a coroutine that asks is not the controller's.
TEST_F(ControllerOverAGraph, RequestTenTakesTheControllersOwnStateOnly) {
    for (const std::string call :
         {"synth.specialRequest(10, luaStatePointer)", "synth.specialRequest(10, (synth.getLuaState()))",
          "synth.specialRequest(10, stringToPtr(ptrToString(luaStatePointer)))",
          "synth.specialRequestWithPtrAndString(10, luaStatePointer)",
          "coroutine.wrap(function() return synth.specialRequest(10, luaStatePointer) end)()"}) {
        Lua("oldSchoolSynthController = nil");
        EXPECT_EQ(Eval(call), "0") << call;
        EXPECT_EQ(Eval("type(oldSchoolSynthController)"), "table") << call;
    }
    Lua("oldSchoolSynthController = nil");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Eval("coroutine.wrap(function() return synth.specialRequest(10, "
                   "stringToPtr(tostring(coroutine.running()):match('0x%x+'))) end)()"),
              "0");
    EXPECT_EQ(Lines(testing::internal::GetCapturedStderr(), "ERROR SynthLibrary::specialRequest: request 10"), 1u);
    EXPECT_EQ(Eval("type(oldSchoolSynthController)"), "nil");
}

// Request 10 with nothing would leave the graph without its Lua state, so
// that the next rebuild (a rate change) made no graph and the instrument
// fell silent: from a script it is refused.
TEST_F(ControllerOverAGraph, RequestTenWithNothingKeepsTheGraphsState) {
    for (const std::string call : {"synth.specialRequest(10)", "synth.specialRequestWithPtrAndString(10)",
                                   "select(2, synth.specialRequestReturningString(10))"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(Eval(call), "0") << call;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Lines(said, "ERROR SynthLibrary::"), 1u) << call << ": " << said;
        EXPECT_EQ(Lines(said, ""), 1u) << call << ": " << said;
    }
    EXPECT_EQ(graph.graph.GetLuaState(), graph.L.L);
    controller->SamplingRateChanged(48000.0f);
    ASSERT_NE(graph.Module("g"), nullptr);
    StartGlide();
    EXPECT_GT(FirstSample(), 0.99f);
}

namespace {

// The graph's state text with the probe's bias at `bias`; the graph keeps
// its own bias.
std::string StateWithBias(graphtest::Graph& graph, float bias) {
    auto set = [&](float value) {
        param_message message{PARAM_INTERNAL, 1, graph.Module("p")->module_id, {}, 0};
        message.value.as_float = value;
        graph.graph.SpecialRequest(kSpecialSetModuleParameter, &message, nullptr);
    };
    param_message read{PARAM_INTERNAL, 1, graph.Module("p")->module_id, {}, 0};
    graph.graph.SpecialRequest(kSpecialGetModuleParameter, &read, nullptr);
    set(bias);
    std::string text(1 << 16, '\0');
    uint64_t size = text.size();
    graph.graph.SpecialRequest(kSpecialSaveState, text.data(), &size);
    set(read.value.as_float);
    return text.c_str();
}

}  // namespace

// A load or a reset a script asks for where a block may be rendering (the
// synth runs and no safe context is open: `idle`, the editor's scripts)
// waits for the next safe section, whichever way it is asked for: until
// then the graph is untouched and the synth is asked for; the answer says
// the graph has not read the text yet. At the safe section the load and the
// reset are carried out.
TEST_F(ControllerOverAGraph, GraphLoadsAndResetsOutsideASafeContextWaitForTheNextSafeSection) {
    struct Case {
        const char* call;
        const char* answer;
        bool load;
    };
    const Case cases[] = {
        {"select('#', oldSchoolSynthController.loadInternalPreset(T))", "0", true},
        {"synth.specialRequest(0, T)", "1", true},
        {"synth.specialRequestWithPtrAndString(0, T)", "1", true},
        {"select('#', oldSchoolSynthController.softReset())", "0", false},
        {"synth.specialRequest(4)", "0", false},
        {"synth.specialRequestWithPtrAndString(4)", "0", false},
    };
    const std::string before = GraphState();
    const std::string loaded = StateWithBias(graph, 0.5f);
    ASSERT_NE(loaded, before);
    ASSERT_EQ(GraphState(), before);
    ASSERT_EQ(wrapper->SpecialRequest(kSpecialRegisterLua, controller->GetLuaState(), nullptr), 0);
    Lua("T = [=====[" + loaded + "]=====]");
    controller->SamplingRateChanged(44100.0f);
    ASSERT_TRUE(Block());  // the first block after a start settles every glide
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        StartGlide();
        const std::string gliding = GraphState();
        EXPECT_EQ(Eval(c.call), c.answer);
        EXPECT_EQ(GraphState(), gliding);
        EXPECT_EQ(controller->Slots().Get(DSPAtomicSlots::kSafeRequest), 1.0f);
        EXPECT_GT(FirstSample(), 0.99f);  // still gliding down from 1: not reset
        ASSERT_TRUE(Block());             // fades out and hands the synth over
        controller->Idle();
        EXPECT_EQ(controller->SafeWord(), 0);
        EXPECT_EQ(GraphState(), c.load ? loaded : gliding);
        // Reset, a load included: the gain stands at its target, the
        // loaded text's 1 or the glide's 0.25.
        EXPECT_FLOAT_EQ(FirstSample(), c.load ? 1.0f : 0.25f);
        ASSERT_EQ(graph.graph.SpecialRequest(kSpecialLoadState, const_cast<char*>(before.c_str()), nullptr), 0);
    }
}

// Where the synth may be touched (the `safe` callback, a suspended synth) a
// load runs at once and answers as it always did; one a script queued
// before is carried out first, so the later request wins.
TEST_F(ControllerOverAGraph, InASafeContextGraphLoadsRunAtOnceAfterTheQueuedOnes) {
    const std::string before = GraphState();
    const std::string queued = StateWithBias(graph, 0.5f);
    const std::string later = StateWithBias(graph, 0.25f);
    Open("callbacks.safe = function() if U then took = oldSchoolSynthController.loadInternalPreset(U); U = nil end end");
    ASSERT_EQ(wrapper->SpecialRequest(kSpecialRegisterLua, controller->GetLuaState(), nullptr), 0);
    Lua("T = [=====[" + queued + "]=====]; U = [=====[" + later + "]=====]; V = U");
    controller->SamplingRateChanged(44100.0f);
    ASSERT_TRUE(Block());
    EXPECT_EQ(Eval("select('#', oldSchoolSynthController.loadInternalPreset(T))"), "0");
    EXPECT_EQ(GraphState(), before);
    ASSERT_TRUE(Block());
    controller->Idle();
    EXPECT_EQ(Eval("took"), "true");
    EXPECT_EQ(GraphState(), later);

    EXPECT_EQ(Eval("synth.specialRequest(0, T)"), "1");
    EXPECT_EQ(GraphState(), later);
    controller->Suspend();
    EXPECT_EQ(Eval("synth.specialRequest(4)"), "0");
    EXPECT_EQ(GraphState(), queued);
    EXPECT_EQ(Eval("oldSchoolSynthController.loadInternalPreset(V)"), "true");
    EXPECT_EQ(GraphState(), later);
    EXPECT_EQ(Eval("oldSchoolSynthController.loadInternalPreset('damaged {')"), "false");
}

// The instrument's own keyboard and voices play while the controller
// thread's `idle` loads the graph's state and resets it, every way a script
// can, tick after tick: every load and reset waits for a safe section, so
// none meets a block (the ThreadSanitizer build reports none), and the
// blocks stay finite.
class ControllerOverThePiano : public ControllerOverAGraph {
protected:
    void SetUp() override {
        graph.Bind("multiParameterConverter = {}\n" + graphtest::KeyboardIntoBankScript(8));
        wrapper = std::make_unique<OldSchoolSynthWrapper>(&graph.graph, graph.L);
        ASSERT_NE(graph.Module("bank"), nullptr);
    }
    // The host's audio thread until `stop`: blocks of 256 frames, notes on
    // and off, the host's tempo changing every block; `finite` falls when a
    // block leaves a sample that is not.
    std::thread Play(std::atomic<bool>& stop, std::atomic<bool>& finite, std::atomic<int>& blocks) {
        return std::thread([this, &stop, &finite, &blocks] {
            MidiEventList midi;
            float left[256], right[256];
            float* outs[2] = {left, right};
            for (int k = 0; !stop.load(); ++k) {
                midi.Clear();
                if (k % 8 == 0) midi.Add(0, 0x90, static_cast<uint8_t>(48 + (k / 8) % 24), 100);
                if (k % 8 == 6) midi.Add(0, 0x80, static_cast<uint8_t>(48 + (k / 8) % 24), 0);
                const TransportInfo transport{1, 0.01 * k, 90.0 + k % 60};
                controller->Process(midi, nullptr, nullptr, outs, 256, true, 0, 2, &transport);
                for (size_t i = 0; i < 256; ++i)
                    if (!std::isfinite(left[i]) || !std::isfinite(right[i])) finite = false;
                ++blocks;
            }
        });
    }
};

TEST_F(ControllerOverThePiano, IdleLoadsAndResetsWhileBlocksRenderStayApartFromThem) {
    Open(R"(
        synth.enableAutomaticSynthMonitor()
        callbacks.idle = function()
          if not T then return end
          calls = (calls or 0) + 1
          local k = calls % 4
          if k == 0 then oldSchoolSynthController.loadInternalPreset(T)
          elseif k == 1 then oldSchoolSynthController.softReset()
          elseif k == 2 then synth.specialRequest(0, T)
          else synth.specialRequest(4) end
        end
        callbacks.safe = function() safes = (safes or 0) + 1 end)");
    ASSERT_EQ(wrapper->SpecialRequest(kSpecialRegisterLua, controller->GetLuaState(), nullptr), 0);
    controller->SamplingRateChanged(44100.0f);
    std::atomic<bool> stop{false}, finite{true};
    std::atomic<int> blocks{0};
    std::thread audio = Play(stop, finite, blocks);
    Lua("T = [=====[" + GraphState() + "]=====]");
    const bool done = ctltest::WaitFor([&] {
        return Eval("(calls or 0) >= 24 and (safes or 0) >= 12") == "true";
    });
    stop = true;
    audio.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(finite.load());
    EXPECT_GT(blocks.load(), 0);
    Lua("synth.disableAutomaticSynthMonitor()");
    controller->InstanceWillClose();
}

namespace {

// The graph as the wrapper sees it, counting the loads and resets that reach it.
class CountingGraph : public QvnDSPInterface {
public:
    explicit CountingGraph(QvnDSPInterface& graph) : graph_(graph) {}
    bool Initialize(float rate) override { return graph_.Initialize(rate); }
    void Terminate() override { graph_.Terminate(); }
    size_t GetParameterCount() override { return graph_.GetParameterCount(); }
    float GetParameter(size_t i) override { return graph_.GetParameter(i); }
    void SetParameter(size_t i, float v) override { graph_.SetParameter(i, v); }
    size_t GetOutputFloatCount() override { return graph_.GetOutputFloatCount(); }
    float GetOutputFloat(size_t i) override { return graph_.GetOutputFloat(i); }
    void SetSamplingRate(float rate) override { graph_.SetSamplingRate(rate); }
    bool Process(MidiEventList& midi, MidiEventList* out, float** in, float** outs, size_t frames, size_t ins,
                 size_t outCount, const TransportInfo& t) override {
        return graph_.Process(midi, out, in, outs, frames, ins, outCount, t);
    }
    int SpecialRequest(int code, void* data, void* extra) override {
        if (code == kSpecialLoadState) ++loads;
        if (code == kSpecialReset) ++resets;
        return graph_.SpecialRequest(code, data, extra);
    }
    int loads = 0, resets = 0;

private:
    QvnDSPInterface& graph_;
};

}  // namespace

// The probe's graph behind a counter: what the requests that reach it cost.
// `answer(call)` gives what a call answers, "none" for nothing.
class ControllerOverACountedGraph : public ControllerOverAGraph {
protected:
    virtual std::string Script() const { return std::string("multiParameterConverter = {}; ") + kProbeGraph; }
    virtual const char* AModule() const { return "p"; }
    void SetUp() override {
        graph.Bind(Script());
        wrapper = std::make_unique<OldSchoolSynthWrapper>(&counted, graph.L);
        ASSERT_NE(graph.Module(AModule()), nullptr);
        Open("function answer(...) if select('#', ...) == 0 then return 'none' end return tostring((...)) end");
        ASSERT_EQ(wrapper->SpecialRequest(kSpecialRegisterLua, controller->GetLuaState(), nullptr), 0);
    }
    CountingGraph counted{graph.graph};
};

// The piano's graph behind a counter: what a flood of requests costs.
class ControllerOverACountedPiano : public ControllerOverACountedGraph {
protected:
    std::string Script() const override {
        return "multiParameterConverter = {}\n" + graphtest::KeyboardIntoBankScript(8);
    }
    const char* AModule() const override { return "bank"; }
};

// A script that asks for graph changes in a loop, in one tick, while the
// synth runs: the queue holds what running them in order would leave, one
// text, however many were asked for (each still answered as queued), and
// the next safe section runs one load. A later load takes the place of the
// one waiting (the reset between them with it), a reset after it is kept,
// resets in a row are one; asked through the synth library or the
// wrapper's, it is one graph.
TEST_F(ControllerOverACountedPiano, AFloodOfGraphChangesKeepsOneTextAndRunsOneLoad) {
    const std::string saved = GraphState();
    ASSERT_GT(saved.size(), 1000u);
    // Read where the synth may be touched: a save while blocks run answers it.
    ASSERT_EQ(Eval("#oldSchoolSynthController.saveInternalPreset()"), std::to_string(saved.size()));
    Lua("S = oldSchoolSynthController.saveInternalPreset()");
    controller->SamplingRateChanged(44100.0f);
    ASSERT_TRUE(Block());
    struct Case {
        const char* loop;
        int loads, resets;
    };
    const Case cases[] = {
        {"for i = 1, 100000 do "
         "  queued = queued + synth.specialRequest(0, oldSchoolSynthController.saveInternalPreset()) end",
         1, 0},
        {"for i = 1, 1000 do synth.specialRequest(4); oldSchoolSynthController.loadInternalPreset(S); "
         "  queued = queued + synth.specialRequest(0, S); oldSchoolSynthController.softReset() end "
         "synth.specialRequest(0, oldSchoolSynthController.saveInternalPreset()); synth.specialRequest(4)",
         1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loop);
        counted.loads = counted.resets = 0;
        ASSERT_EQ(Lua(std::string("queued = 0 ") + c.loop), "");
        // Each load answers as queued (1).
        EXPECT_EQ(Eval("queued"), c.resets ? "1000" : "100000");
        EXPECT_LT(controller->QueuedGraphChangeBytes(), 1u << 20);
        EXPECT_EQ(counted.loads + counted.resets, 0);
        ASSERT_TRUE(Block());  // fades out and hands the synth over
        controller->Idle();
        EXPECT_EQ(counted.loads, c.loads);
        EXPECT_EQ(counted.resets, c.resets);
        EXPECT_EQ(GraphState(), saved);
        EXPECT_EQ(controller->QueuedGraphChangeBytes(), 0u);
    }
}

// A load of a text that is no state (garbage, a text cut short, an empty
// one) is refused when it is asked for, with its line on stderr, and takes
// the place of nothing: what waits for the graph (a load B, the reset after
// it) is carried out as running the requests in order would leave it.
// Where the synth may be touched the same texts are refused the same way.
TEST_F(ControllerOverACountedGraph, ALoadOfATextThatIsNoStateTakesThePlaceOfNothing) {
    const std::string before = GraphState();
    const std::string b = StateWithBias(graph, 0.5f);
    ASSERT_NE(b, before);
    Lua("B = [=====[" + b + "]=====]; CUT = B:sub(1, #B - 3)");
    controller->SamplingRateChanged(44100.0f);
    ASSERT_TRUE(Block());
    struct Case {
        std::vector<std::string> calls;  // the script's requests, in order
        std::string answers;             // what they answer, in order
        bool endsWithB;                  // else the graph stays as it was
        int loads, resets;               // what reaches the graph at the safe section
        const char* refusal;             // the line on stderr says so
    };
    const std::string garbage = "'garbage\\n{{{'";
    const Case cases[] = {
        {{"synth.specialRequest(0, B)", "oldSchoolSynthController.loadInternalPreset(" + garbage + ")"},
         "1 false", true, 1, 0, "it ends inside the header of its first block"},
        {{"oldSchoolSynthController.loadInternalPreset(B)", "synth.specialRequest(4)",
          "synth.specialRequest(0, " + garbage + ")"},
         "none 0 -1", true, 1, 1, "it ends inside the header of its first block"},
        {{"synth.specialRequest(0, B)", "oldSchoolSynthController.loadInternalPreset(CUT)"}, "1 false", true, 1, 0,
         "its '{' and '}' do not pair up"},
        {{"synth.specialRequest(0, B)", "synth.specialRequest(0, '')"}, "1 -1", true, 1, 0, "it is empty"},
        {{"oldSchoolSynthController.loadInternalPreset('')"}, "false", false, 0, 0, "it is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls.back());
        counted.loads = counted.resets = 0;
        std::string answers;
        testing::internal::CaptureStderr();
        for (const std::string& call : c.calls) answers += (answers.empty() ? "" : " ") + Eval("answer(" + call + ")");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(Lines(said, "ERROR QvnSynthController::ChangeGraph: a graph state text is refused, since "), 1u)
            << said;
        EXPECT_NE(said.find(c.refusal), std::string::npos) << said;
        EXPECT_EQ(controller->Slots().Get(DSPAtomicSlots::kSafeRequest), c.loads + c.resets > 0 ? 1.0f : 0.0f);
        ASSERT_TRUE(Block());
        controller->Idle();
        EXPECT_EQ(counted.loads, c.loads);
        EXPECT_EQ(counted.resets, c.resets);
        EXPECT_EQ(GraphState(), c.endsWithB ? b : before);
        ASSERT_EQ(graph.graph.SpecialRequest(kSpecialLoadState, const_cast<char*>(before.c_str()), nullptr), 0);
    }

    controller->Suspend();
    counted.loads = 0;
    for (const std::string& text : {garbage, std::string("CUT"), std::string("''")})
        EXPECT_EQ(Eval("answer(oldSchoolSynthController.loadInternalPreset(" + text + "))"), "false") << text;
    EXPECT_EQ(counted.loads, 0);
    EXPECT_EQ(GraphState(), before);
}

// A text whose damage only the graph's modules find (a value that is no
// number) passes the look when it is asked for and is refused when the graph
// reads it at the safe section: what the requests before it left is carried
// out in its place, the load B and the reset after it, as running the
// requests in order leaves the graph.
TEST_F(ControllerOverACountedGraph, ALoadTheGraphRefusesAtTheSafeSectionLeavesWhatCameBefore) {
    const std::string before = GraphState();
    const std::string b = StateWithBias(graph, 0.5f);
    ASSERT_NE(b, before);
    // B with the probe's bias made no number.
    std::string bad = b;
    const size_t bias = bad.find("Bias 0.5\n");
    ASSERT_NE(bias, std::string::npos) << b;
    bad.replace(bias, 8, "Bias x");
    Lua("B = [=====[" + b + "]=====]; BAD = [=====[" + bad + "]=====]");
    controller->SamplingRateChanged(44100.0f);
    ASSERT_TRUE(Block());
    struct Case {
        std::vector<std::string> calls;
        bool endsWithB;
        int loads, resets;
    } cases[] = {
        {{"synth.specialRequest(0, B)", "synth.specialRequest(0, BAD)"}, true, 2, 0},
        {{"synth.specialRequest(0, B)", "synth.specialRequest(4)", "oldSchoolSynthController.loadInternalPreset(BAD)"},
         true, 2, 1},
        {{"synth.specialRequest(0, B)", "synth.specialRequest(0, BAD)", "synth.specialRequest(4)"}, true, 2, 1},
        {{"synth.specialRequest(0, BAD)"}, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls.back());
        counted.loads = counted.resets = 0;
        for (const std::string& call : c.calls) Eval("answer(" + call + ")");
        testing::internal::CaptureStderr();
        ASSERT_TRUE(Block());
        controller->Idle();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("the graph state text is damaged"), std::string::npos) << said;
        EXPECT_EQ(counted.loads, c.loads);
        EXPECT_EQ(counted.resets, c.resets);
        EXPECT_EQ(GraphState(), c.endsWithB ? b : before);
        ASSERT_EQ(graph.graph.SpecialRequest(kSpecialLoadState, const_cast<char*>(before.c_str()), nullptr), 0);
    }
}

// The probe's graph with its gain driven by the one host parameter, as the
// instrument's converter drives its modules.
class ControllerOverADrivenGain : public ControllerOverAGraph {
protected:
    void SetUp() override {
        graph.Bind(std::string(R"(
            value = 0.5
            multiParameterConverter = {
              initOldSchoolParametersForObject = function(iface, access)
                gain = {access = access, id = access.getModuleIdFromName('g')}
                access.setDirectParameter(gain.id, 1, value)
              end,
              getRequiredOldSchoolOutputFloatForObject = function() return {} end,
              getParameterCountForObject = function() return 1 end,
              getExportedParameterCountForObject = function() return 1 end,
              getOldSchoolParameterForObject = function() return value end,
              setOldSchoolParameterForObject = function(iface, i, v)
                value = v
                gain.access.setDirectParameter(gain.id, 1, v)
              end,
            }
            )") + kProbeGraph);
        wrapper = std::make_unique<OldSchoolSynthWrapper>(&graph.graph, graph.L);
        params.values.assign(1, 0.0f);
    }
    // A block of input 1 through the controller: the gain's output.
    std::vector<float> Hear() {
        std::vector<float> in(64, 1.0f), left(64), right(64);
        float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {left.data(), right.data()};
        MidiEventList host;
        controller->Process(host, nullptr, inputs, outputs, 64, true, 2, 2, nullptr);
        return left;
    }
    float Settled() {
        for (int k = 0; k < 400; ++k) Hear();
        return Hear().back();
    }
};

// The host moves the gain while blocks run; then `idle` saves the graph and
// loads the text back. The save answers the text of the last safe section,
// from before the move; the load keeps the move: the sound stays at the
// moved value from the first block on, as the host and the script read it.
TEST_F(ControllerOverADrivenGain, AScriptsSaveLoadedBackKeepsTheUsersMove) {
    Open(R"(
        synth.enableAutomaticSynthMonitor()
        callbacks.idle = function()
          if not again then return end
          again = false
          answered = synth.specialRequest(0, oldSchoolSynthController.saveInternalPreset())
        end)");
    ASSERT_EQ(wrapper->SpecialRequest(kSpecialRegisterLua, controller->GetLuaState(), nullptr), 0);
    // Read where the synth may be touched, as the controller script's `initialize` does.
    ASSERT_NE(Eval("oldSchoolSynthController.saveInternalPreset()"), "<nil>");
    controller->SamplingRateChanged(44100.0f);
    EXPECT_FLOAT_EQ(Settled(), 0.5f);

    params.SetParameter(0, 0.125f);  // the host's automation
    EXPECT_FLOAT_EQ(Settled(), 0.125f);

    Lua("again = true");
    ASSERT_TRUE(ctltest::WaitFor([&] { return Eval("answered") == "1"; }));
    Hear();  // fades out and hands the synth over
    controller->Idle();
    EXPECT_EQ(controller->SafeWord(), 0);
    for (float sample : Hear()) ASSERT_FLOAT_EQ(sample, 0.125f);
    EXPECT_FLOAT_EQ(Settled(), 0.125f);
    EXPECT_EQ(Eval("synth.getParameter(1)"), "0.125");
    Lua("synth.disableAutomaticSynthMonitor()");
    controller->InstanceWillClose();
}

namespace {

// A graph whose block writes its number at its start and again at its end,
// and whose state text holds both: a text read while a block is under way
// holds two blocks' numbers.
class TwoStepSynth : public ctltest::FakeSynth {
public:
    TwoStepSynth() : FakeSynth(0, 0, 0) {}
    bool Process(MidiEventList& midi, MidiEventList* out, float** in, float** outs, size_t frames, size_t ins,
                 size_t outCount, const TransportInfo& t) override {
        started.store(started.load() + 1);
        inBlock = true;
        while (hang.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ended.store(started.load());
        inBlock = false;
        return FakeSynth::Process(midi, out, in, outs, frames, ins, outCount, t);
    }
    int SpecialRequest(int code, void* data, void* extra) override {
        if (code != kSpecialSaveState || !data || !extra) return FakeSynth::SpecialRequest(code, data, extra);
        std::snprintf(static_cast<char*>(data), *static_cast<uint64_t*>(extra), "%d %d", started.load(), ended.load());
        return 0;
    }
    std::atomic<int> started{0}, ended{0};
    std::atomic<bool> inBlock{false};
};

}  // namespace

// A script's save of the graph (the editor's, `idle`'s) made while a block
// is under way does not read the graph, which would give a text of two
// blocks: it answers the text read last where no block could run, as the
// host's save does. Where the synth may be touched (not running, the `safe`
// callback) the graph is read.
TEST(ScriptSaves, ASaveBesideABlockReadsNoHalfRenderedGraph) {
    TwoStepSynth synth;
    OldSchoolSynthWrapper wrapper(&synth, nullptr);
    ctltest::PlainParameters params(0);
    QvnSynthController controller("", "package.preload['synth_controller'] = function() callbacks = {} "
                                      "synth.disableAutomaticSynthMonitor() "
                                      "callbacks.safe = function() safeText = oldSchoolSynthController.saveInternalPreset() end "
                                      "end");
    controller.Initialize(&wrapper, &params, nullptr);
    ASSERT_EQ(wrapper.SpecialRequest(kSpecialRegisterLua, controller.GetLuaState(), nullptr), 0);
    auto save = [&] {
        ScopedMutexLock hold(controller.ControllerMutex());
        return luatest::Eval(controller.GetLuaState(), "oldSchoolSynthController.saveInternalPreset()");
    };
    float left[64], right[64];
    float* outputs[2] = {left, right};
    MidiEventList midi;
    auto block = [&] { controller.Process(midi, nullptr, nullptr, outputs, 64, true, 0, 2, nullptr); };

    EXPECT_EQ(save(), "0 0");
    controller.SamplingRateChanged(44100.0f);
    block();
    synth.hang = true;
    std::thread audio(block);
    ASSERT_TRUE(ctltest::WaitFor([&] { return synth.inBlock.load(); }));
    EXPECT_EQ(save(), "0 0");  // not "2 1"
    synth.hang = false;
    audio.join();

    // A safe section reads the graph; the saves after it answer that text.
    controller.Slots().Set(DSPAtomicSlots::kSafeRequest, 1.0f);
    block();
    controller.Idle();
    {
        ScopedMutexLock hold(controller.ControllerMutex());
        EXPECT_EQ(luatest::Eval(controller.GetLuaState(), "safeText"), "3 3");
    }
    block();
    EXPECT_EQ(save(), "3 3");
    controller.InstanceWillClose();
}

// The piano with a clock that follows the host's tempo, which every block
// changes: the editor's scripts save the graph on every tick of theirs (on
// a thread of their own, under the controller's lock as the editor calls
// them) and `idle` on every tick of the controller thread, while blocks
// render and safe sections come and go. No save reads a block in progress
// (the ThreadSanitizer build reports none), and every save gives a text.
class ControllerOverThePianoWithAClock : public ControllerOverThePiano {
protected:
    void SetUp() override {
        graph.Bind("multiParameterConverter = {}\nlocal piano = (function() " + graphtest::KeyboardIntoBankScript(8) +
                   " end)()\nreturn function(g) piano(g) g.add('tempo', 'transport') "
                   "g.setInternalValue('tempo', 4, 1) end");
        wrapper = std::make_unique<OldSchoolSynthWrapper>(&graph.graph, graph.L);
        ASSERT_NE(graph.Module("tempo"), nullptr);
    }
};

TEST_F(ControllerOverThePianoWithAClock, ScriptSavesOnEveryTickWhileBlocksRenderStayApartFromThem) {
    Open(R"(
        synth.enableAutomaticSynthMonitor()
        saves, texts, safes = 0, 0, 0
        function save()
          saves = saves + 1
          local text = oldSchoolSynthController.saveInternalPreset()
          if type(text) == 'string' and text:find('tempo', 1, true) then texts = texts + 1 end
        end
        callbacks.idle = save
        callbacks.safe = function() safes = safes + 1 save() end)");
    ASSERT_EQ(wrapper->SpecialRequest(kSpecialRegisterLua, controller->GetLuaState(), nullptr), 0);
    Lua("save()");
    controller->SamplingRateChanged(44100.0f);
    std::atomic<bool> stop{false}, finite{true};
    std::atomic<int> blocks{0};
    std::thread audio = Play(stop, finite, blocks);
    std::thread editor([&] {
        for (int tick = 0; !stop.load(); ++tick) {
            // Now and then the editor asks for a safe section, as its reset does.
            Lua(tick % 50 == 49 ? "save() synth.reset()" : "save()");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const bool done = ctltest::WaitFor([&] {
        return Eval("saves >= 400 and safes >= 4") == "true" && blocks.load() >= 100;
    });
    stop = true;
    editor.join();
    audio.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(finite.load());
    EXPECT_EQ(Eval("texts == saves"), "true");
    Lua("synth.disableAutomaticSynthMonitor()");
    controller->InstanceWillClose();
}
