// MIDI learn in the shipped scripts: the editor arms it from a knob's menu,
// the controller's idle tick binds the first controller that moves (passing
// over those the instrument answers itself), one controller drives one knob,
// forget removes the link, and the links travel in the state text (not in
// presets) while states without them keep the old format.
#include <gtest/gtest.h>

#include <string>

#include "tests/lua/lua_test_support.h"

namespace {

// The synth library as far as MIDI learn uses it: the shared slots, and a
// link map that keeps its live links as "cc>parameter" keys with curves.
const char* kStubs = R"(
slots = {}
for cc = 0, 127 do slots[cc] = -1 end
values = {}
safe = false
map = { live = {}, compacts = 0 }
function map:Add(cc, channel, parameter, curve)
  assert(channel == nil and #curve == 128)
  self.live[cc .. '>' .. parameter] = curve
end
function map:RemoveByParameter(parameter)
  for key in pairs(self.live) do
    if key:match('>(%d+)$') == tostring(parameter) then self.live[key] = nil end
  end
end
function map:RemoveAll() self.live = {} end
function map:Compact() self.compacts = self.compacts + 1 end
function liveLinks()
  local keys = {}
  for key in pairs(map.live) do keys[#keys + 1] = key end
  table.sort(keys)
  return table.concat(keys, ' ')
end
synth = {
  getDSPAtomicSlot = function(i) return slots[i] or 0 end,
  setDSPAtomicSlot = function(i, v) slots[i] = v end,
  getParameter = function(i) return values[i] end,
  setParameter = function(i, v) values[i] = v end,
  isInSafeContext = function() return safe end,
  enableMIDILinks = function() synth.midiMapController = map end,
}
platformGUI = {
  createFont = function() return {} end,
  redraw = function() end,
  setTimerInterval = function() end,
}
function cc(number, value) slots[number] = value callbacks.idle() end
)";

class MidiLearnScripts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(luatest::RunLua(L, luatest::UseShippedScripts()), "");
        ASSERT_EQ(luatest::RunLua(L, kStubs), "");
        ASSERT_EQ(luatest::RunLua(L, "ctl = require 'synth_controller'; app = require 'app'; "
                                     "p = require 'velmora_xj3_params'"),
                  "");
    }
    std::string Eval(const std::string& e) { return luatest::Eval(L, e); }
    void Run(const std::string& code) { ASSERT_EQ(luatest::RunLua(L, code), "") << code; }
    luatest::State L;
};

TEST_F(MidiLearnScripts, TheFirstControllerMovedIsBoundAndOneControllerDrivesOneKnob) {
    Run("app.learnMidi(p.byKey.tone)");
    EXPECT_EQ(Eval("app.knobTag(p.byKey.tone)"), "Learn\xE2\x80\xA6");
    EXPECT_EQ(Eval("app.learnStatus()"), "MIDI Learn: move a controller to drive Tone. Escape cancels.");
    Run("callbacks.idle()");
    EXPECT_EQ(Eval("liveLinks()"), "");
    // The sustain pedal, bank select and the channel mode messages are the
    // instrument's own: passed over, and said so; learning goes on.
    for (const char* own : {"64", "0", "123", "7"}) {
        Run(std::string("cc(") + own + ", 127)");
        EXPECT_EQ(Eval("liveLinks()"), "") << own;
        EXPECT_EQ(Eval("app.learningIndex()"), Eval("p.byKey.tone")) << own;
    }
    EXPECT_EQ(Eval("app.learnStatus()"), "CC 7 is the instrument's volume: it cannot drive a knob. Move another controller.");
    // Two controllers in one tick (a 14-bit pair): the coarse one is bound.
    Run("slots[33] = 5 cc(1, 90)");
    EXPECT_EQ(Eval("liveLinks()"), "1>3");
    EXPECT_EQ(Eval("tostring(app.learningIndex())"), "nil");
    EXPECT_EQ(Eval("app.knobTag(p.byKey.tone)"), "CC 1");
    // The curve runs the controller along the knob's travel, through the
    // knob's own curve: Decay's middle is 8 s.
    EXPECT_EQ(Eval("map.live['1>3'][1] .. ' ' .. map.live['1>3'][128]"), "0 1");
    EXPECT_NEAR(std::stod(Eval("ctl.linkCurve(p.byKey.decay)[65]")), 8.0, 0.3);
    EXPECT_EQ(Eval("ctl.linkCurve(p.byKey.polyphony)[65] % 1"), "0");

    // CC 1 learned for Decay moves away from Tone; Decay's CC 5 goes.
    Run("ctl.link(p.byKey.decay, 5)");
    EXPECT_EQ(Eval("liveLinks()"), "1>3 5>4");
    Run("callbacks.dispatchGUIMessage('learn ' .. p.byKey.decay) cc(1, 10)");
    EXPECT_EQ(Eval("liveLinks()"), "1>4");
    EXPECT_EQ(Eval("tostring(app.knobTag(p.byKey.tone))"), "nil");
    EXPECT_EQ(Eval("app.knobTag(p.byKey.decay)"), "CC 1");

    // Choosing learn again, the message "learn cancel" and Escape cancel it.
    Run("app.learnMidi(p.byKey.bell) app.learnMidi(p.byKey.bell)");
    EXPECT_EQ(Eval("tostring(app.learningIndex())"), "nil");
    Run("callbacks.dispatchGUIMessage('learn ' .. p.byKey.bell) callbacks.dispatchGUIMessage('learn cancel')");
    EXPECT_EQ(Eval("tostring(app.learningIndex())"), "nil");
    Run("app.learnMidi(p.byKey.bell)");
    EXPECT_EQ(Eval("callbacks.onKeyPressed('', 'escape', false)"), "true");
    Run("cc(2, 64)");
    EXPECT_EQ(Eval("liveLinks()"), "1>4");

    // Forget, from the menu's action or by message. Removed links are freed
    // only where no block can be walking them.
    const int compacts = std::stoi(Eval("map.compacts"));
    Run("app.forgetMidi(p.byKey.decay)");
    EXPECT_EQ(Eval("liveLinks()"), "");
    EXPECT_EQ(Eval("map.compacts"), std::to_string(compacts));
    Run("ctl.link(p.byKey.bell, 2) safe = true callbacks.dispatchGUIMessage('forget ' .. p.byKey.bell)");
    EXPECT_EQ(Eval("liveLinks()"), "");
    EXPECT_EQ(Eval("map.compacts"), std::to_string(compacts + 1));
}

// States keep their links; one without links is the old text, byte for
// byte, and loading it clears the links learned before.
TEST_F(MidiLearnScripts, LinksTravelInTheStateTextAndOldStatesStillLoad) {
    const std::string plain = Eval("ctl.stateText()");
    EXPECT_EQ(plain.rfind("velmora_xj3_state 1\nmodel 0\n", 0), 0u);
    EXPECT_EQ(plain.find("midi_link"), std::string::npos);

    Run("ctl.link(p.byKey.tone, 1) ctl.link(p.byKey.volume, 11)");
    const std::string linked = Eval("ctl.stateText()");
    EXPECT_EQ(linked.rfind("velmora_xj3_state 2\n", 0), 0u);
    EXPECT_NE(linked.find("\nmidi_link volume 11\nmidi_link tone 1\ngraph 0\n"), std::string::npos) << linked;

    // A preset is the sound only: the links are the setup's and stay.
    EXPECT_EQ(Eval("ctl.presetText():find('midi_link') == nil and ctl.presetText():sub(1, 20)"),
              "velmora_xj3_state 1\n");
    EXPECT_EQ(Eval("ctl.loadPreset([[" + plain + "]])"), "true");
    EXPECT_EQ(Eval("liveLinks()"), "11>2 1>3");

    Run("ctl.setLinks({}) safe = true");
    EXPECT_EQ(Eval("liveLinks()"), "");
    Run("ctl.restore(ctl.stateText()) ctl.restore([[" + linked + "]])");
    EXPECT_EQ(Eval("liveLinks()"), "11>2 1>3");
    EXPECT_EQ(Eval("app.knobTag(p.byKey.volume)"), "CC 11");
    Run("ctl.restore([[" + plain + "]])");
    EXPECT_EQ(Eval("liveLinks()"), "");
    EXPECT_EQ(Eval("ctl.stateText()"), plain);

    // A damaged link refuses the whole text, as any damage does.
    struct Case {
        const char* line;
        const char* reason;
    } cases[] = {
        {"midi_link loudness 1", "a MIDI link names the unknown parameter \"loudness\""},
        {"midi_link tone 64", "the MIDI link of \"tone\" names \"64\", not a controller a knob can follow"},
        {"midi_link tone 128", "the MIDI link of \"tone\" names \"128\", not a controller a knob can follow"},
        {"midi_link tone 1.5", "the MIDI link of \"tone\" names \"1.5\", not a controller a knob can follow"},
        {"midi_link tone 1\nmidi_link tone 2", "parameter \"tone\" has two MIDI links"},
        {"midi_link tone 1\nmidi_link decay 1", "CC 1 is linked to two parameters"},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("velmora_xj3_state 2\n") + c.line + "\ngraph 0\n";
        EXPECT_EQ(Eval("select(2, ctl.parseState([[" + text + "]]))"), c.reason) << c.line;
    }
    EXPECT_EQ(Eval("select(2, ctl.parseState('velmora_xj3_state 4\\ngraph 0\\n'))"),
              "state version 4 is not supported (this instrument reads up to 3)");
}

// A state text ends at its first zero byte: one a host hands back with a
// zero byte after it loads; one with a zero byte inside is read as far as
// that byte, and refused for what is missing.
TEST_F(MidiLearnScripts, AStateTextEndsAtItsFirstZeroByte) {
    EXPECT_EQ(Eval("ctl.parseState(ctl.stateText() .. '\\0\\1') ~= nil"), "true");
    EXPECT_EQ(Eval("select(2, ctl.parseState((ctl.stateText():gsub('\\nmodel 0\\n', '\\nmodel \\0\\n', 1))))"),
              "the state text ends before its graph part");
    Run("safe = true ctl.restore(ctl.stateText() .. '\\0')");
}

// A number in a state's header or graph line too large for the messages'
// integers is called too large, never printed wrapped around.
TEST_F(MidiLearnScripts, HugeNumbersInAStateAreCalledTooLarge) {
    const struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"velmora_xj3_state 99999999999999999999999\\ngraph 0\\n",
         "the state version is too large (this instrument reads up to 3)"},
        {"velmora_xj3_state 4294967296\\ngraph 0\\n", "the state version is too large (this instrument reads up to 3)"},
        {"velmora_xj3_state 1\\ngraph 99999999999999999999\\n{}", "the graph part's byte count is too large (it holds 2 bytes)"},
        {"velmora_xj3_state 1\\ngraph 40\\n{", "the graph part should hold 40 bytes but holds 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Eval(std::string("select(2, ctl.parseState('") + c.text + "'))"), c.reason);
    }
}

}  // namespace
