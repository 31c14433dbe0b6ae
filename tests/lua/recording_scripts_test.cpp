// The shipped controller and editor scripts offer recording: the editor's
// record button starts a take through the graph's recorder (special request
// 1002), shows the file, stops and reports a failed save; the title bar
// shows the output level meter.
#include <gtest/gtest.h>

#include <string>

#include "tests/lua/lua_test_support.h"

namespace {

// The synth library as far as the scripts use it here: special requests are
// logged in `requests` and answered with `answer`; meter slots are a table.
const char* kStubs = R"(
requests = {}
answer = 1
slots = { [129] = 17, [130] = -100, [131] = 1, [132] = 0 }
synth = {
  specialRequest = function(code, data, length)
    requests[#requests + 1] = code .. ':' .. data .. ':' .. length
    return answer
  end,
  getDSPAtomicSlot = function(i) return slots[i] end,
  setDSPAtomicSlot = function(i, v) slots[i] = v end,
  getParameter = function() return nil end,
  isInSafeContext = function() return false end,
}
redraws = 0
platformGUI = {
  createFont = function() return {} end,
  redraw = function() redraws = redraws + 1 end,
  setTimerInterval = function(seconds) timerInterval = seconds end,
}
-- Every text the editor draws, in order.
function drawnTexts()
  local list, texts = callbacks.onPaint(), {}
  for i = 1, list.n do
    if (list[i] == 1400 and type(list[i + 3]) == 'string') then texts[#texts + 1] = list[i + 3] end
    if (list[i] == 1405 and type(list[i + 5]) == 'string') then texts[#texts + 1] = list[i + 5] end
  end
  return table.concat(texts, '|')
end
)";

class RecordingScripts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(luatest::RunLua(L, luatest::UseShippedScripts()), "");
        ASSERT_EQ(luatest::RunLua(L, kStubs), "");
        ASSERT_EQ(luatest::RunLua(L, "ctl = require 'synth_controller'; app = require 'app'"), "");
        ASSERT_EQ(luatest::RunLua(L, "ctl.recordingFileName = function() return 'Take 1.aif' end"), "");
    }
    std::string Eval(const std::string& e) { return luatest::Eval(L, e); }
    void Click(const char* box) {
        ASSERT_EQ(luatest::RunLua(L, std::string("local b = app.") + box +
                                         " callbacks.onMouseDown(b.x + 2, b.y + 2, 1, 1, false)"),
                  "");
    }
    luatest::State L;
};

TEST_F(RecordingScripts, TheRecordButtonStartsAndStopsATake) {
    EXPECT_EQ(Eval("timerInterval"), "0.05");
    EXPECT_NE(Eval("drawnTexts()").find("REC"), std::string::npos);
    Click("recordButton");
    EXPECT_EQ(Eval("requests[1]"), "1002:recorder\nTake 1.aif:19");
    EXPECT_EQ(Eval("ctl.recording.state"), "recording");
    const std::string recording = Eval("drawnTexts()");
    EXPECT_NE(recording.find("STOP"), std::string::npos);
    EXPECT_NE(recording.find("Recording  Take 1.aif"), std::string::npos);
    Click("recordButton");
    EXPECT_EQ(Eval("requests[2]"), "1002:recorder\nstop:13");
    EXPECT_NE(Eval("drawnTexts()").find("Saved in the recordings folder:  Take 1.aif"), std::string::npos);
    // The same through the message the editor sends when it runs apart.
    ASSERT_EQ(luatest::RunLua(L, "callbacks.dispatchGUIMessage('record start')"), "");
    EXPECT_EQ(Eval("ctl.recording.state"), "recording");
    // Closing the instance saves the take under way.
    ASSERT_EQ(luatest::RunLua(L, "callbacks.instanceWillClose()"), "");
    EXPECT_EQ(Eval("requests[4]"), "1002:recorder\nstop:13");
    // A new sample rate rebuilds the graph and loses the take: shown as failed.
    ASSERT_EQ(luatest::RunLua(L, "ctl.startRecording() callbacks.samplingRateChanged()"), "");
    EXPECT_EQ(Eval("ctl.recording.state"), "failed");
}

TEST(RecordingScriptNames, TakesWithinOneSecondGetNumbers) {
    luatest::State L;
    ASSERT_EQ(luatest::RunLua(L, luatest::UseShippedScripts() + " synth = {} ctl = require 'synth_controller'"
                                                                  " os.date = function() return '2026-12-14 12-00-00' end"),
              "");
    EXPECT_EQ(luatest::Eval(L, "ctl.recordingFileName()"), "Velmora XJ-3 2026-12-14 12-00-00.aif");
    EXPECT_EQ(luatest::Eval(L, "ctl.recordingFileName()"), "Velmora XJ-3 2026-12-14 12-00-00 (2).aif");
}

TEST_F(RecordingScripts, AFailedStartOrSaveIsShownToTheMusician) {
    struct Case {
        const char* answers;  // the recorder's answer to start, then to stop
        const char* shown;
    } cases[] = {{"-2, 1", "Recording failed:  Take 1.aif"}, {"1, -2", "Recording failed:  Take 1.aif"}};
    for (const Case& c : cases) {
        ASSERT_EQ(luatest::RunLua(L, std::string("answers = {") + c.answers +
                                         "} synth.specialRequest = function() return table.remove(answers, 1) end "
                                         "ctl.recording = { state = 'idle' }"),
                  "");
        Click("recordButton");
        if (Eval("ctl.recording.state") == "recording") Click("recordButton");
        EXPECT_EQ(Eval("ctl.recording.state"), "failed") << c.answers;
        EXPECT_NE(Eval("drawnTexts()").find(c.shown), std::string::npos) << c.answers;
    }
}

// A take needs blocks: a host that runs no audio through the instrument (not
// resumed, or no block for a second) gets no recording and the reason, and
// no file is asked for.
TEST_F(RecordingScripts, WithNoAudioRunningRecNothingIsRecordedAndTheEditorSaysWhy) {
    struct Case {
        const char* running;
        const char* elapsed;
        const char* state;
        const char* shown;
    } cases[] = {
        {"false", "0", "refused",
         "Nothing recorded: the host runs no audio through the instrument. Start its audio, then press REC again."},
        {"true", "5", "refused",
         "Nothing recorded: the host runs no audio through the instrument. Start its audio, then press REC again."},
        {"true", "0.01", "recording", "Recording  Take 1.aif"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(luatest::RunLua(L, std::string("requests = {} ctl.recording = { state = 'idle' } "
                                                 "synth.isSynthRunning = function() return ") +
                                         c.running + " end synth.timeElapsedSinceLastProcess = function() return " +
                                         c.elapsed + " end"),
                  "");
        Click("recordButton");
        EXPECT_EQ(Eval("ctl.recording.state"), c.state) << c.running << " " << c.elapsed;
        EXPECT_EQ(Eval("app.recordingStatus()"), c.shown);
        EXPECT_NE(Eval("drawnTexts()").find(c.shown), std::string::npos);
        EXPECT_EQ(Eval("#requests"), std::string(c.state) == "recording" ? "1" : "0");
    }
}

TEST_F(RecordingScripts, TheOutputMeterFollowsTheControllersMeterAndClearsItsClipLight) {
    ASSERT_EQ(luatest::RunLua(L, "redraws = 0 callbacks.onTimer()"), "");
    EXPECT_EQ(Eval("redraws"), "1");
    EXPECT_EQ(Eval("app.meter.level[1]"), "-3");    // 17 on the meter's scale: a full-scale sine
    EXPECT_EQ(Eval("app.meter.level[2]"), "-60");   // silence sits at the floor
    EXPECT_EQ(Eval("app.meter.over[1]"), "true");
    ASSERT_EQ(luatest::RunLua(L, "callbacks.onTimer()"), "");
    EXPECT_EQ(Eval("redraws"), "1");  // nothing moved: no redraw
    Click("meterBox");
    EXPECT_EQ(Eval("slots[131]"), "0");
    EXPECT_EQ(Eval("app.meter.over[1]"), "false");
}

}  // namespace
