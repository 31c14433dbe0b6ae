// The preset scripts without a window: the factory sounds are listed by
// group from the shipped folder, a name the user types is checked (no path
// separators, no "..", a clear message), a user preset keeps the parameters
// only and loads back through the controller script, and a damaged one is
// refused with its reason while the sound stays. A user file that is not a
// regular file is never opened.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/lua/lua_test_support.h"

namespace {

// The synth library as far as the preset scripts use it: parameters in a
// table (plain values), every change logged.
const char* kStubs = R"(
values = {}
changes = 0
synth = {
  getParameter = function(i) return values[i] end,
  setParameter = function(i, v) values[i] = v; changes = changes + 1 end,
  isInSafeContext = function() return false end,
}
)";

class PresetScripts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(luatest::RunLua(L, luatest::UseShippedScripts() + "; SCRIPT_DIRECTORY = '" +
                                         std::string(XJ3_SOURCE_DIR) + "/scripts'"),
                  "");
        ASSERT_EQ(luatest::RunLua(L, kStubs), "");
        ASSERT_EQ(luatest::RunLua(L, "params = require 'velmora_xj3_params' "
                                     "for i, p in ipairs(params.list) do values[i] = p.default end "
                                     "ctl = require 'synth_controller'; browser = require 'preset_browser'"),
                  "");
    }
    std::string Eval(const std::string& e) { return luatest::Eval(L, e); }
    luatest::TempFolder home;
    luatest::ScopedEnv config{"XDG_CONFIG_HOME", home.path()};
    luatest::State L;
};

TEST_F(PresetScripts, FactorySoundsAreListedByGroup) {
    EXPECT_EQ(Eval("browser.groups()[1].title .. ' ' .. browser.groups()[2].title .. ' ' .. "
                   "browser.groups()[#browser.groups()].title"),
              "Tine Reed User");
    EXPECT_EQ(Eval("#browser.groups()[1].presets >= 6 and #browser.groups()[2].presets >= 6"), "true");
    EXPECT_EQ(Eval("browser.find('factory:Reed/Classic Reed').name"), "Classic Reed");
    EXPECT_EQ(Eval("#browser.groups()[3].presets"), "0");  // no user presets yet
}

TEST_F(PresetScripts, TypedNamesAreCheckedWithAClearMessage) {
    struct Case {
        const char* typed;
        const char* result;  // the name kept, or the start of the message
    };
    for (const Case c : {
             Case{"  Warm Keys 2 ", "Warm Keys 2"},
             Case{"Élan (live)", "Élan (live)"},
             Case{"", "Please type a name"},
             Case{"   ", "Please type a name"},
             Case{"../evil", "A preset name cannot hold \"/\""},
             Case{"a/b", "A preset name cannot hold \"/\""},
             Case{"a\\\\b", "A preset name cannot hold \"/\""},
             Case{"..", "A preset name cannot hold \"..\""},
             Case{"x..y", "A preset name cannot hold \"..\""},
             Case{".hidden", "A preset name cannot start with \".\""},
             Case{"tab\\there", "A preset name cannot hold control characters"},
             Case{"what?", "A preset name cannot hold control characters"},
             Case{"this name is far too long for a preset, it goes on and on and on and on", "A preset name has at most 64"},
         }) {
        const std::string got = Eval(std::string("select(1, browser.checkName('") + c.typed + "')) or select(2, browser.checkName('" +
                                     c.typed + "'))");
        EXPECT_EQ(got.rfind(c.result, 0), 0u) << "typed \"" << c.typed << "\": " << got;
    }
    // A refused name saves nothing.
    EXPECT_EQ(Eval("select(2, browser.save('../evil'))"), "A preset name cannot hold \"/\" or \"\\\".");
    EXPECT_FALSE(std::filesystem::exists(home / "Quorvane"));
}

TEST_F(PresetScripts, AUserPresetKeepsTheParametersAndLoadsBack) {
    ASSERT_EQ(luatest::RunLua(L, "values[params.byKey.tone] = 0.25 values[params.byKey.model] = 1"), "");
    EXPECT_EQ(Eval("select(2, browser.save(' Warm Keys '))"), "user:Warm Keys");
    const std::string file = home / "Quorvane/Velmora XJ-3/Presets/Warm Keys.txt";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(Eval("require('user_files').readTextFile('" + file + "'):match('\\ntone (%S+)\\n')"), "0.25");
    EXPECT_EQ(Eval("require('user_files').readTextFile('" + file + "'):sub(-9)"), "\ngraph 0\n");  // no graph part
    EXPECT_EQ(Eval("browser.groups()[#browser.groups()].presets[1].data"), "user:Warm Keys");

    // Back to the defaults, then the preset: only what differs is set.
    ASSERT_EQ(luatest::RunLua(L, "for i, p in ipairs(params.list) do values[i] = p.default end changes = 0"), "");
    EXPECT_EQ(Eval("browser.load('user:Warm Keys')"), "true");
    EXPECT_EQ(Eval("values[params.byKey.tone] .. ' ' .. values[params.byKey.model] .. ' ' .. changes"), "0.25 1 2");
    EXPECT_EQ(Eval("browser.loaded"), "user:Warm Keys");

    // A damaged file is refused with its reason; the sound stays.
    std::ofstream(file) << "velmora_xj3_state 1\ntone 7\ngraph 0\n";
    EXPECT_EQ(Eval("select(2, browser.load('user:Warm Keys'))"),
              "\"Warm Keys\" could not be loaded (parameter \"tone\" has the value \"7\", outside 0..1).");
    EXPECT_EQ(Eval("values[params.byKey.tone]"), "0.25");
    EXPECT_EQ(Eval("select(2, browser.load('user:Nothing'))"), "There is no such preset.");
}

// A preset the editor loads reaches the host as the editor's own edits: a
// begin, the value and an end for each parameter that moves, none for the
// others; the synth gets the preset's exact values. The preset's name goes
// with the state (version 3), not with presets, and a state brings its own
// name back (none from the older versions, which still load).
TEST_F(PresetScripts, AnEditorsPresetLoadIsReportedToTheHostAndItsNameKeptInTheState) {
    ASSERT_EQ(luatest::RunLua(L, R"(
calls = {}
controller = {
  getParameter = function(i) return values[i] end,
  beginParameterChange = function(i) calls[#calls + 1] = 'begin ' .. params.list[i].key end,
  setParameter = function(i, v) calls[#calls + 1] = 'set ' .. params.list[i].key .. ' ' .. v end,
  endParameterChange = function(i) calls[#calls + 1] = 'end ' .. params.list[i].key end,
}
-- The name a state text leaves, or why it was refused.
function loadName(text)
  local ok, e = pcall(ctl.restore, text)
  if ok then return ctl.presetName or 'none' end
  return tostring(e):match('state refused, (.-); the previous state is kept') or tostring(e)
end
preset = ctl.parseState(require('user_files').readTextFile(SCRIPT_DIRECTORY .. '/presets/Reed/Barking Reed.txt'))
expected = {}
for i, p in ipairs(params.list) do
  local v = preset.values[i]
  if v ~= p.default then
    expected[#expected + 1] = 'begin ' .. p.key
    expected[#expected + 1] = 'set ' .. p.key .. ' ' .. v
    expected[#expected + 1] = 'end ' .. p.key
  end
end
)"),
              "");
    EXPECT_EQ(Eval("browser.load('factory:Reed/Barking Reed')"), "true");
    EXPECT_EQ(Eval("#expected > 6 and table.concat(calls, ', ')"), Eval("table.concat(expected, ', ')"));
    EXPECT_EQ(Eval("changes * 3 == #expected and values[params.byKey.tone] == preset.values[params.byKey.tone]"),
              "true");

    const std::string named = Eval("ctl.stateText()");
    EXPECT_EQ(named.rfind("velmora_xj3_state 3\npreset Barking Reed\nmodel 1\n", 0), 0u) << named;
    EXPECT_EQ(Eval("ctl.presetText():sub(1, 26)"), "velmora_xj3_state 1\nmodel ");

    // Each state brings its own name back, or none; damage refuses the text.
    struct Case {
        const char* text;
        const char* result;  // the name after the load, or the reason it was refused
    } cases[] = {
        {"velmora_xj3_state 3\npreset Échos 2 (live)\ngraph 0\n", "Échos 2 (live)"},
        {"velmora_xj3_state 1\ntone 0.5\ngraph 0\n", "none"},
        {"velmora_xj3_state 2\nmidi_link tone 1\ngraph 0\n", "none"},
        {"velmora_xj3_state 3\npreset A\npreset B\ngraph 0\n", "the preset is named twice"},
        {"velmora_xj3_state 3\npreset \ngraph 0\n", "malformed line \"preset \""},
        {"velmora_xj3_state 4\ngraph 0\n", "state version 4 is not supported (this instrument reads up to 3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(luatest::RunLua(L, "ctl.setPresetName('Barking Reed')"), "");
        EXPECT_EQ(Eval(std::string("loadName([[") + c.text + "]])"), c.result);
    }
    EXPECT_EQ(Eval("loadName([[" + named + "]])"), "Barking Reed");
    EXPECT_EQ(Eval("ctl.stateText()"), named);
}

// A FIFO (or any file that is not a regular one) where a user file should
// be is refused with its reason, never opened: opening it would wait for a
// writer that never comes.
TEST_F(PresetScripts, UserFilesThatAreNotRegularFilesAreRefusedUnopened) {
    const std::string folder = home / "Quorvane/Velmora XJ-3";
    std::filesystem::create_directories(folder + "/Presets");
    ASSERT_EQ(::mkfifo((folder + "/Editor.txt").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((folder + "/Presets/Pipe.txt").c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Eval("require('editor_settings').zoom(1.25)"), "1.25");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Editor.txt is not read (it is not a regular file)"),
              std::string::npos);
    EXPECT_EQ(Eval("select(2, browser.load('user:Pipe'))"), "\"Pipe\" could not be read (it is not a regular file).");
}

// A user file is read up to its reader's limit and one byte more, whatever
// its size says: a file of the system linked in its place says 0 bytes and
// may never end. Editor.txt's reader allows a few hundred bytes.
TEST_F(PresetScripts, UserFilesAreReadNoFurtherThanTheirLimit) {
    std::filesystem::create_directories(home / "links");
    std::filesystem::create_symlink("/proc/self/maps", home / "links/maps");  // says 0, holds kilobytes
    std::filesystem::create_symlink("/proc/self/comm", home / "links/comm");  // says 0, holds a line
    struct Case {
        std::string path;
        const char* result;  // the text's length, or the reason
    };
    const Case cases[] = {
        {home.Write("exact.txt", std::string(512, 'a')), "512"},
        {home.Write("over.txt", std::string(513, 'a')), "it is larger than 512 bytes"},
        {home.Write("empty.txt", ""), "0"},
        {home / "links/maps", "it is larger than 512 bytes"},
        {home / "links/comm", "short"},
    };
    for (const Case& c : cases) {
        const std::string got = Eval("(function() local text, problem = require('user_files').readTextFile('" + c.path +
                                     "', 512); if not text then return problem end; "
                                     "if #text > 0 and #text < 64 then return 'short' end; return #text end)()");
        EXPECT_EQ(got, c.result) << c.path;
    }
}

// A damaged Editor.txt (a long run of letters without a blank) costs time in
// step with its length, and a file far larger than the settings is not read.
TEST_F(PresetScripts, ADamagedEditorFileIsReadInTimeInStepWithItsLength) {
    const std::string run(128 * 1024, 'z');
    EXPECT_EQ(Eval("require('editor_settings').parse('" + run + "\\nzoom 1.5\\n').zoom"), "1.5");
    EXPECT_EQ(Eval("require('editor_settings').parse('  zoom 2\\r\\nwidth\\n').zoom"), "2");
    home.Write("Quorvane/Velmora XJ-3/Editor.txt", std::string(16 * 1024, 'z') + "\nzoom 1.5\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Eval("require('editor_settings').zoom(1.25)"), "1.25");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Editor.txt is not read (it is larger than 512 bytes)"),
              std::string::npos);
    home.Write("Quorvane/Velmora XJ-3/Editor.txt", "zoom 1.5\n");
    EXPECT_EQ(Eval("require('editor_settings').zoom(1.25)"), "1.5");
}

}  // namespace
