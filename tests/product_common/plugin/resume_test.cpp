// What a suspend and resume of the plug-in keeps: every value set since a
// learned controller or bend last moved its knob, while the synth, rebuilt
// for the resume, hears the remembered controllers and bends again.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "plugin_test_support.h"
#include "product_common/midi_link_map.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_until.h"

using namespace plugintest;
using namespace vst2;

namespace {

// Parameter 1 follows CC 20 and the pitch bend, parameter 2 the sustain
// pedal (CC 64); the state holds parameter 1; a program change sets
// parameter 1 to the program's number over 127, as a program's sound would.
constexpr const char* kController = R"(
callbacks = callbacks or {}
function callbacks.initMultiParameterController(c) end
function callbacks.saveState() return string.format('%.9g', synth.getParameter(1)) end
function callbacks.restoreState(text) synth.setParameter(1, tonumber(text)) end
function callbacks.idle()
  local program = synth.getDSPAtomicSlot(128)
  if program >= 0 then
    synth.setDSPAtomicSlot(128, -1)
    synth.setParameter(1, program / 127)
  end
end
)";

class PluginResume : public PluginTest {
protected:
    // The editor's interface side without a display, also where one is set.
    xj3test::ScopedEnv noDisplay_{"DISPLAY", std::nullopt};

    void Start() {
        WriteScript("synth_controller", kController);
        Open();
        ASSERT_EQ(Lua("local curve = {}; for v = 0, 127 do curve[v + 1] = v / 127 end\n"
                      "synth.enableMIDILinks()\n"
                      "synth.midiMapController:Add(20, nil, 1, curve)\n"
                      "synth.midiMapController:Add('Pitch Bend', nil, 1, curve)\n"
                      "synth.midiMapController:Add(64, nil, 2, curve)"),
                  "");
        Dispatch(effOpen);
        Dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        Dispatch(effMainsChanged, 0, 1);
    }
    // One block of 256 frames with the events; the slices the synth got.
    std::vector<Slice> Block(std::vector<VstMidiEvent> events = {}) {
        std::vector<VstEvent*> pointers;
        for (VstMidiEvent& m : events) pointers.push_back(reinterpret_cast<VstEvent*>(&m));
        std::vector<char> list(sizeof(VstEvents) + pointers.size() * sizeof(VstEvent*));
        auto* e = reinterpret_cast<VstEvents*>(list.data());
        e->numEvents = static_cast<VstInt32>(pointers.size());
        for (size_t i = 0; i < pointers.size(); ++i) e->events[i] = pointers[i];
        if (!pointers.empty()) Dispatch(effProcessEvents, 0, 0, e);
        const size_t before = g_probe->slices.size();
        std::vector<float> left(256), right(256);
        float* outs[2] = {left.data(), right.data()};
        AEffect* effect = plugin->getAeffect();
        effect->processReplacing(effect, nullptr, outs, 256);
        return std::vector<Slice>(g_probe->slices.begin() + static_cast<long>(before), g_probe->slices.end());
    }
    float Value(int index) { return plugin->getAeffect()->getParameter(plugin->getAeffect(), index); }
    float Descriptor() { return plugin->Controller()->Slots().Get(DSPAtomicSlots::kControllerDescriptor); }
    // Until the script has taken the program change a block published and
    // set parameter 1 to `value` from it: its idle clears the program's slot
    // a line before it sets the value.
    testing::AssertionResult ProgramSet(float value) {
        return xj3test::WaitUntil("the script sets parameter 1 from the program", [&] {
            return plugin->Controller()->Slots().Get(DSPAtomicSlots::kProgramChange) < 0.0f &&
                   std::abs(Value(0) - value) <= 1e-6f;
        });
    }
};

// The controllers (number, value) and bends (steps from the centre) the
// synth got, in order.
std::vector<std::string> Controllers(const std::vector<Slice>& slices) {
    std::vector<std::string> heard;
    for (const Slice& s : slices)
        for (const MidiEvent& e : s.midi)
            if ((e.status & 0xF0) == 0xB0)
                heard.push_back("CC " + std::to_string(e.data1) + " = " + std::to_string(e.data2));
            else if ((e.status & 0xF0) == 0xE0)
                heard.push_back("bend " + std::to_string(e.data2 * 128 + e.data1 - 8192));
    return heard;
}

// What moves parameter 1 in a row: CC 20 or the pitch bend (its MIDI
// status and first byte, the second being the value), its control number in
// the learn descriptor, the value the control moves to (a bend below the
// centre or above it), what the synth, rebuilt, hears first once the control
// moved there with the pedal held, and what it hears of the control at 100.
struct Learned {
    const char* what;
    uint8_t status, first;
    int control;
    uint8_t at;
    std::vector<std::string> replay;
    std::string at100;
};
const Learned kLearned[] = {
    {"CC 20", 0xB0, 20, 20, 48, {"CC 20 = 48", "CC 64 = 127"}, "CC 20 = 100"},
    {"the pitch bend below the centre", 0xE0, 0, MidiLinkMap::kPitchBend, 48, {"CC 64 = 127", "bend -2048"},
     "bend 4608"},
    {"the pitch bend above the centre", 0xE0, 0, MidiLinkMap::kPitchBend, 80, {"CC 64 = 127", "bend 2048"},
     "bend 4608"},
};

}  // namespace

// CC 64 held and CC 20 or the pitch bend (below or above the centre) move
// their learned knobs; then the host sets parameter 2, and parameter 1 is
// set by the host, the editor, a state, a program change or a script, before
// the suspend or between the suspend and the resume (a host that loads its
// presets into a deactivated plug-in); the resume comes at the same rate or
// another. Both knobs hold what was set, the learn descriptor the last
// controller the host sent, and the synth, rebuilt, still hears the held
// pedal and CC 20 or the held bend in the first block. Controllers the host
// sends while the plug-in is suspended are no replay: CC 20 or the bend at
// 100 then moves its knob, and comes after the replay.
TEST_F(PluginResume, AResumeReplaysTheControllersToTheSynthAndMovesNoLearnedKnob) {
    const float value = 87.0f / 127.0f;  // program 87
    struct Road {
        const char* what;
        std::function<void()> set;
        bool program = false;  // set by the script, in its idle after a block
    };
    const Road roads[] = {
        {"the host's setParameter", [&] { plugin->getAeffect()->setParameter(plugin->getAeffect(), 0, value); }},
        {"the editor",
         [&] {
             int window = 0;
             ASSERT_EQ(Dispatch(effEditOpen, 0, 0, &window), 1);
             ASSERT_EQ(Lua("controller.setParameter(1, 87 / 127)"), "");
         }},
        {"a state load",
         [&] {
             std::string text = "0.685039401";
             ASSERT_NE(Dispatch(effSetChunk, 0, static_cast<VstIntPtr>(text.size()), text.data()), 0);
         }},
        // A block the synth renders publishes the program; one sent while
        // suspended, which renders nothing, holds it for the first block
        // after the resume.
        {"a program change",
         [&] {
             if (!Block({Midi(0, 0xC0, 87, 0)}).empty()) {
                 ASSERT_TRUE(ProgramSet(value));
             }
         },
         true},
        {"a script", [&] { ASSERT_EQ(Lua("synth.setParameter(1, 87 / 127)"), ""); }},
    };
    for (const Learned& learned : kLearned)
        for (const Road& road : roads)
            for (const bool whileSuspended : {false, true})
                for (const float rate : {44100.0f, 48000.0f}) {
                    SCOPED_TRACE(std::string(learned.what) + ", then " + road.what +
                                 (whileSuspended ? " while suspended" : " before the suspend") + ", resumed at " +
                                 std::to_string(static_cast<int>(rate)) + " Hz");
                    Start();
                    Block({Midi(0, 0xB0, 64, 127), Midi(1, learned.status, learned.first, learned.at)});
                    ASSERT_EQ(Value(0), learned.at / 127.0f) << "the control moves its knob";
                    ASSERT_EQ(Value(1), 1.0f);
                    plugin->getAeffect()->setParameter(plugin->getAeffect(), 1, 0.25f);
                    const float descriptor = Descriptor();
                    if (!whileSuspended) road.set();
                    Block();
                    Dispatch(effMainsChanged, 0, 0);
                    if (whileSuspended) road.set();
                    Dispatch(effSetSampleRate, 0, 0, nullptr, rate);
                    Dispatch(effMainsChanged, 0, 1);
                    const std::vector<Slice> first = Block();
                    Block();
                    if (road.program) {
                        ASSERT_TRUE(ProgramSet(value));
                    }
                    EXPECT_NEAR(Value(0), value, 1e-6);
                    EXPECT_EQ(Value(1), 0.25f);
                    EXPECT_EQ(Descriptor(), descriptor);
                    EXPECT_EQ(Controllers(first), learned.replay);
                }

    for (const Learned& learned : kLearned)
        for (const float rate : {44100.0f, 48000.0f}) {
            SCOPED_TRACE(std::string(learned.what) + " at 100 sent while suspended, resumed at " +
                         std::to_string(static_cast<int>(rate)) + " Hz");
            Start();
            Block({Midi(0, 0xB0, 64, 127), Midi(1, learned.status, learned.first, learned.at)});
            Dispatch(effMainsChanged, 0, 0);
            Block({Midi(0, learned.status, learned.first, 100)});
            Dispatch(effSetSampleRate, 0, 0, nullptr, rate);
            Dispatch(effMainsChanged, 0, 1);
            const std::vector<Slice> first = Block();
            EXPECT_EQ(Value(0), 100.0f / 127.0f);
            EXPECT_EQ(Descriptor(), static_cast<float>(learned.control | 100 << 8 | 1 << 20))
                << "the control at 100, not the replay";
            std::vector<std::string> heard = learned.replay;
            heard.push_back(learned.at100);
            EXPECT_EQ(Controllers(first), heard);
        }
}
