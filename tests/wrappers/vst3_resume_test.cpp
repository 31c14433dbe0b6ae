// What a deactivation and activation of the VST 3 plug-in keeps: every
// value set since a learned controller or bend last moved its knob, with no
// edit of the plug-in's told for it, and a bend held through it. The built
// wrapper and engine run scripts of the test's own (two parameters learned,
// a state, programs, a graph that plays the bend), so that the engine has
// each road that sets a knob.
#include <pluginterfaces/vst/ivstmidicontrollers.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/script_folder.h"
#include "tests/support/wait_until.h"
#include "tests/wrappers/vst3_test_support.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace xj3test;

namespace {

// The bend, as the graph's MIDI to control module makes it (in octaves), on
// both sides of the output.
constexpr const char* kGraph = R"(
local M = {}
function M.createLuaSynth(s)
  s.add('midi_in', 'midi_raw_input')
  s.add('bend', 'direct_midi_to_cv_basic')
  s.connect('midi_in', 1, 'bend', 1)
  s.add('out', 'stereo_audio_out')
  s.connect('bend', 5, 'out', 1)
  s.connect('bend', 5, 'out', 2)
end
return M
)";
// CC 20 and the pitch bend move the first parameter, the sustain pedal
// (CC 64) the second; the state holds the first; program 1 makes an edit of
// the engine's own, as the editor does (a gesture the host is told), any
// other program sets the first parameter to its number over 127, as a
// program's sound does.
constexpr const char* kController = R"(
callbacks = callbacks or {}
local curve = {}
for v = 0, 127 do curve[v + 1] = v / 127 end
function callbacks.initMultiParameterController(c) end
function callbacks.initialize()
  synth.enableMIDILinks()
  synth.midiMapController:Add(20, nil, 1, curve)
  synth.midiMapController:Add('Pitch Bend', nil, 1, curve)
  synth.midiMapController:Add(64, nil, 2, curve)
end
function callbacks.saveState() return string.format('test_state %.9g', synth.getParameter(1)) end
function callbacks.restoreState(text)
  local v = tonumber(text:match('^test_state (%S+)$') or '')
  if not v then error('not a test state') end
  synth.setParameter(1, v)
end
function callbacks.idle()
  local program = synth.getDSPAtomicSlot(128)
  if program < 0 then return end
  synth.setDSPAtomicSlot(128, -1)
  if program == 1 then
    synth.beginParameterChange(0)
    synth.setParameter(1, 87 / 127)
    synth.endParameterChange(0)
  else
    synth.setParameterWithoutAutomation(1, program / 127)
  end
end
)";

// The built wrapper and engine with the scripts above, in the folder.
std::string ScriptedBundle(const std::string& folder) {
    const std::string bundle = MakeBundle(folder, BuiltBundle() + "/Contents/Resources/" + kEngineName);
    WriteScriptFolder(bundle + "/Contents/Resources/Velmora XJ-3 Shared Data", kController, kGraph);
    return bundle;
}

// One instance of the plug-in, active at 44.1 kHz, its handler's run loop
// ticked once.
class Instance {
public:
    explicit Instance(const Vst3Module& module) {
        component = module.Create();
        if (!component) return;
        controller = Query<IEditController>(component);
        processor = Query<IAudioProcessor>(component);
        auto* mapping = Query<IMidiMapping>(component);
        if (!controller || !processor || !mapping || component->initialize(&application) != kResultOk) return;
        mapping->getMidiControllerAssignment(0, 0, 20, cc20);
        mapping->getMidiControllerAssignment(0, 0, 64, cc64);
        mapping->getMidiControllerAssignment(0, 0, ControllerNumbers::kPitchBend, bend);
        mapping->release();
        for (int32 i = 0; i < controller->getParameterCount(); ++i) {
            ParameterInfo info{};
            if (controller->getParameterInfo(i, info) == kResultOk && (info.flags & ParameterInfo::kIsProgramChange))
                programChange = info.id;
        }
        controller->setComponentHandler(&handler);
        handler.loop.Turn();  // the first tick: from it on, the plug-in's edits wait for the turns
        ready = Activate(44100.0) && programChange > 0;
    }
    ~Instance() {
        if (!component) return;
        component->setActive(false);
        if (controller) {
            controller->setComponentHandler(nullptr);
            controller->release();
        }
        component->terminate();
        if (processor) processor->release();
        component->release();
    }
    bool Activate(double rate) {
        ProcessSetup setup{kRealtime, kSample32, 512, rate};
        processor->setupProcessing(setup);
        return component->setActive(true) == kResultOk;
    }
    // One block on a thread of its own, as the host's audio thread renders
    // it, then a turn of the host's run loop; the block's reported changes
    // go to the handler, its last left sample to `played`.
    void Block(ParamChanges& changes) {
        std::thread([&] {
            ParamChanges out;
            std::vector<float> left(512), right(512);
            ProcessStereo(processor, left, right, nullptr, &changes, &out);
            played = left.back();
            for (auto& q : out.queues)
                for (auto& [offset, v] : q->points) handler.Note('r', q->id, v);
        }).join();
        handler.loop.Turn();
    }
    void Block() {
        ParamChanges none;
        Block(none);
    }
    // A block with controller `cc` (its mapped parameter) at `value`.
    void Controller(ParamID cc, int value) {
        ParamChanges changes;
        changes.Add(cc, 0, value / 127.0);
        Block(changes);
    }
    // A block with the bend's mapped parameter at `value` over 128 of the
    // bend's range: the bend's second byte at `value`, its first at 0.
    void Bend(int value) {
        ParamChanges changes;
        changes.Add(bend, 0, value / 128.0);
        Block(changes);
    }
    // A block with a program change.
    void Program(int number) {
        ParamChanges changes;
        changes.Add(programChange, 0, (number + 0.5) / 128.0);
        Block(changes);
    }
    std::string State() {
        MemoryStream stream;
        component->getState(&stream);
        return StreamText(stream);
    }
    // The host loads a state: into the component and into the controller.
    void LoadState(const std::string& bytes) {
        MemoryStream stream(const_cast<char*>(bytes.data()), static_cast<TSize>(bytes.size()));
        EXPECT_EQ(component->setState(&stream), kResultOk);
        stream.seek(0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState(&stream);
    }
    ParamValue Value(ParamID id) { return controller->getParamNormalized(id); }

    TestHostApplication application;
    RunLoopHandler handler;
    IComponent* component = nullptr;
    IEditController* controller = nullptr;
    IAudioProcessor* processor = nullptr;
    ParamID cc20 = 0, cc64 = 0, bend = 0, programChange = 0;
    bool ready = false;
    float played = 0.0f;
};

}  // namespace

// CC 64 held and CC 20 or the pitch bend (below or above the centre) move
// their learned knobs; then the host sets the second parameter, and the
// first is set by the host (setParamNormalized alone, and with a block's
// change), the editor, a state, or a program, before the deactivation or
// between it and the activation (a host that loads its presets into a
// deactivated plug-in); the activation comes at the same rate or another.
// Both knobs hold what was set, and from the deactivation on (which ends the
// controller's gesture with its value then) the plug-in tells the host no
// other value for them: no edit, no reported change. A bend held through it
// still bends what the graph plays. CC 20 or the bend at 100 sent while the
// plug-in is inactive is the host's own MIDI: it moves the knob, and the
// host is told.
TEST(Vst3Resume, AnActivationMovesNoLearnedKnobAndTellsTheHostNothingOfIt) {
    if (RanInAProcessOfItsOwn()) return;  // a bundle of its own with the built engine
    TempFolder folder;
    const Vst3Module module(ScriptedBundle(folder.path));
    const ParamValue value = 87.0 / 127.0;
    // The first parameter at the value, in a state of the host's.
    std::string preset;
    {
        Instance first(module);
        ASSERT_TRUE(first.ready);
        first.controller->setParamNormalized(0, value);
        preset = first.State();
    }
    // What moves the first parameter in a row, to which value (a bend below
    // the centre or above it), and whether it bends.
    struct Learned {
        const char* what;
        std::function<void(Instance&, int)> move;
        int at;
        bool bends;
    };
    const Learned learnedControls[] = {
        {"CC 20", [](Instance& p, int v) { p.Controller(p.cc20, v); }, 48, false},
        {"the pitch bend below the centre", [](Instance& p, int v) { p.Bend(v); }, 48, true},
        {"the pitch bend above the centre", [](Instance& p, int v) { p.Bend(v); }, 80, true},
    };
    struct Road {
        const char* what;
        std::function<void(Instance&)> set;
    };
    const Road roads[] = {
        {"the host's setParamNormalized", [&](Instance& p) { p.controller->setParamNormalized(0, value); }},
        {"the host's setParamNormalized and a block's change",
         [&](Instance& p) {
             p.controller->setParamNormalized(0, value);
             ParamChanges changes;
             changes.Add(0, 0, value);
             p.Block(changes);
         }},
        {"an edit of the engine's own, as the editor makes", [&](Instance& p) { p.Program(1); }},
        {"a program", [&](Instance& p) { p.Program(87); }},
        {"a state load", [&](Instance& p) { p.LoadState(preset); }},
    };
    // What the plug-in told the host of the two parameters since `from`
    // other than the values they hold.
    auto toldOtherwise = [&](Instance& p, size_t from) {
        std::string other;
        for (size_t i = from; i < p.handler.told.size(); ++i) {
            const RunLoopHandler::Told& t = p.handler.told[i];
            const double holds = t.id == 0 ? value : 0.25;
            if (t.id <= 1 && t.kind != 'b' && t.kind != 'e' && std::fabs(t.value - holds) > 1e-6)
                other += std::string(1, t.kind) + " " + std::to_string(t.id) + " " + std::to_string(t.value) + "; ";
        }
        return other;
    };
    for (const Learned& learned : learnedControls)
        for (const Road& road : roads)
            for (const bool whileInactive : {false, true})
                for (const double rate : {44100.0, 48000.0}) {
                    SCOPED_TRACE(std::string(learned.what) + ", then " + road.what +
                                 (whileInactive ? " while inactive" : " before the deactivation") + ", activated at " +
                                 std::to_string(static_cast<int>(rate)) + " Hz");
                    Instance p(module);
                    ASSERT_TRUE(p.ready);
                    p.Controller(p.cc64, 127);
                    learned.move(p, learned.at);
                    ASSERT_NEAR(p.Value(0), learned.at / 127.0, 1e-6) << "the control moves its knob";
                    ASSERT_EQ(p.Value(1), 1.0);
                    p.controller->setParamNormalized(1, 0.25);
                    auto taken = [&] {
                        return WaitUntil("the knob takes the value",
                                         [&] { return std::fabs(p.Value(0) - value) < 1e-6; }, [&] { p.Block(); });
                    };
                    if (!whileInactive) {
                        road.set(p);
                        ASSERT_TRUE(taken());
                    }
                    const float played = p.played;
                    ASSERT_EQ(std::fabs(played) > 0.05f, learned.bends) << "the graph plays the bend: " << played;
                    // The deactivation ends the controller's gesture with its value.
                    ASSERT_EQ(p.component->setActive(false), kResultOk);
                    const size_t from = p.handler.told.size();
                    if (whileInactive) road.set(p);
                    ASSERT_TRUE(p.Activate(rate));
                    if (whileInactive) {
                        ASSERT_TRUE(taken());
                    }
                    for (int b = 0; b < 8; ++b) p.Block();
                    EXPECT_NEAR(p.Value(0), value, 1e-6);
                    EXPECT_EQ(p.Value(1), 0.25);
                    EXPECT_EQ(toldOtherwise(p, from), "");
                    EXPECT_NEAR(p.played, played, 1e-6) << "the graph plays as it played before";
                }

    for (const Learned& learned : learnedControls)
        for (const double rate : {44100.0, 48000.0}) {
            SCOPED_TRACE(std::string(learned.what) + " at 100 sent while inactive, activated at " +
                         std::to_string(static_cast<int>(rate)) + " Hz");
            Instance p(module);
            ASSERT_TRUE(p.ready);
            p.Controller(p.cc64, 127);
            learned.move(p, learned.at);
            const size_t from = p.handler.told.size();
            ASSERT_EQ(p.component->setActive(false), kResultOk);
            learned.move(p, 100);
            ASSERT_TRUE(p.Activate(rate));
            for (int b = 0; b < 8; ++b) p.Block();
            EXPECT_NEAR(p.Value(0), 100 / 127.0, 1e-6);
            bool told = false;
            for (size_t i = from; i < p.handler.told.size(); ++i)
                told |= p.handler.told[i].id == 0 && std::fabs(p.handler.told[i].value - 100 / 127.0) < 1e-6;
            EXPECT_TRUE(told) << "the host was not told of the move";
        }
}
