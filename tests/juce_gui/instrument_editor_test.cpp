// The instrument's editor (scripts/gui/app.lua) as a musician meets it: its
// sections, buttons and menus clicked, knobs dragged, values typed, a knob's
// right-click menu, the zoom; every label measured against its box; and the
// built plug-in's editor opened in a bare X11 window with no X error.
//
// Screenshots are compared with the reference images in reference/ (the
// machine's fonts drawn by the same code). After an intended change of the
// editor's look, run the tests once with XJ3_UPDATE_REFERENCES=1 in the
// environment, look at the new images and commit them.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "gui_test_support.h"
#include "juce_gui/gui_root.h"
#include "juce_gui/widgets/context_menu.h"
#include "product_common/controller_library.h"
#include "product_common/parameter_controller.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"
#include "tests/support/typed_values.h"
#include "tools/host/plugin_host.h"

// Xlib last: its macros (KeyPress, None, Bool) collide with JUCE's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "tests/support/xvfb.h"

using namespace guitest;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 900, kHeight = 570;

// A host's parameters as plain values, by index.
class Parameters : public QvnParameterControllerInterface {
public:
    void SetParameter(size_t index, float plain) override {
        if (index >= values.size()) values.resize(index + 1, 0.0f);
        values[index] = plain;
    }
    float GetParameter(size_t index) override { return index < values.size() ? values[index] : 0.0f; }
    std::vector<float> values;
};

using xj3test::TempFolder;

class InstrumentEditor : public testing::Test {
protected:
    // Where a state finds the editor's scripts.
    inline static const std::string kScriptPaths = [] {
        const std::string scripts = std::string(XJ3_SOURCE_DIR) + "/scripts";
        return "package.path = '" + scripts + "/?.lua;" + scripts + "/gui/?.lua;" + scripts +
               "/shared/?.lua;' .. package.path";
    }();

    void SetUp() override {
        if (!QvnGUIHaveDisplay()) GTEST_SKIP() << "no display";
        InstallXErrorReporter();
        ASSERT_EQ(lua.Run(kScriptPaths), "");
        RegisterGUIControllerLibrary(lua.L, lua.lock, &parameters, nullptr);
        ASSERT_EQ(lua.Run("local p = require 'velmora_xj3_params' "
                          "for i, q in ipairs(p.list) do controller.setParameter(i, q.default) end"),
                  "");
    }

    // Opens the editor at a zoom in a window of the zoomed size.
    void Open(float zoom = 1.0f) {
        const int w = static_cast<int>(std::lround(kWidth * zoom)), h = static_cast<int>(std::lround(kHeight * zoom));
        window = std::make_unique<TestWindow>(w, h);
        ASSERT_TRUE(window->Valid());
        root = QvnGUICreate("", "", lua.L, lua.lock, kWidth, kHeight, zoom, window->Handle());
        guard.reset(new RootGuard{root});
        ASSERT_NE(root, nullptr);
        ASSERT_NE(root->luaComponent, nullptr);
        ASSERT_EQ(lua.Eval("type(package.loaded.app)"), "table");
        ASSERT_TRUE(WaitUntilMapped(*root->luaComponent));
        ASSERT_TRUE(PointAt(*root->luaComponent));
    }

    void TearDown() override {
        juce::PopupMenu::dismissAllActiveMenus();
        guard.reset();
        window.reset();
    }

    // A Lua expression's box (x, y, w, h) in editor coordinates.
    juce::Rectangle<int> Box(const std::string& expression) {
        std::istringstream in(lua.Eval("(function() local b = " + expression +
                                       " return string.format('%d %d %d %d', b.x, b.y, b.w, b.h) end)()"));
        int x = 0, y = 0, w = 0, h = 0;
        in >> x >> y >> w >> h;
        return {x, y, w, h};
    }
    juce::Point<int> KnobCentre(const std::string& key) {
        std::istringstream in(lua.Eval("(function() local k = package.loaded.app.knobByKey('" + key +
                                       "') return string.format('%d %d', k.x, k.y) end)()"));
        int x = 0, y = 0;
        in >> x >> y;
        return {x, y};
    }
    int Index(const std::string& key) { return std::stoi(lua.Eval("require('velmora_xj3_params').byKey." + key)); }
    float Plain(const std::string& key) { return parameters.GetParameter(static_cast<size_t>(Index(key) - 1)); }

    // A click (button 1 left, 3 right) at editor coordinates, as the mouse does.
    void Click(juce::Point<int> at, int button = 1) {
        window->MoveTo(at.x, at.y);
        ASSERT_TRUE(DeliverWindowSystemEvents(*root->luaComponent));
        window->Button(button, true);
        window->Button(button, false);
        ASSERT_TRUE(DeliverWindowSystemEvents(*root->luaComponent));
    }
    void Drag(juce::Point<int> from, juce::Point<int> to) {
        window->MoveTo(from.x, from.y);
        window->Button(1, true);
        for (int step = 1; step <= 6; ++step) {
            const juce::Point<int> p = from + (to - from) * step / 6;
            window->MoveTo(p.x, p.y);
            ASSERT_TRUE(DeliverWindowSystemEvents(*root->luaComponent));
        }
        window->Button(1, false);
        ASSERT_TRUE(DeliverWindowSystemEvents(*root->luaComponent));
    }

    // The open menu window, once it is open.
    juce::Component* Menu() {
        auto find = [] {
            auto& desktop = juce::Desktop::getInstance();
            for (int i = desktop.getNumComponents(); --i >= 0;) {
                juce::Component* c = desktop.getComponent(i);
                if (dynamic_cast<qvn::ui::ContextMenuLook*>(&c->getLookAndFeel()) && c->isShowing()) return c;
            }
            return static_cast<juce::Component*>(nullptr);
        };
        EXPECT_TRUE(WaitForEvents("the menu opens", [&] { return find() != nullptr; }));
        return find();
    }
    static bool IsOnDesktop(juce::Component* c) {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (desktop.getComponent(i) == c) return true;
        return false;
    }
    // Clicks a menu's row (its rows in order, the spacer at the top first) as
    // a person does: the button is pressed once the row is under the
    // pointer, released once the toolkit has seen it down, and the menu
    // leaves the desktop. The toolkit's menu lets every release in its first
    // moments pass (it would be that of the click that opened the menu): a
    // click it let pass (the release seen, the menu still open) is made
    // again, until the menu takes one.
    void ClickMenuRow(juce::Component* menu, int row) {
        ASSERT_NE(menu, nullptr);
        ASSERT_LT(row, menu->getNumChildComponents());
        const juce::Component::SafePointer<juce::Component> open(menu);
        juce::Component* item = menu->getChildComponent(row);
        const juce::MouseInputSource mouse = juce::Desktop::getInstance().getMainMouseSource();
        const auto end = std::chrono::steady_clock::now() + xj3test::kWaitBound;
        for (;;) {
            MovePointer(item->getScreenBounds().getCentre());
            ASSERT_TRUE(WaitForEvents("the menu row is under the pointer", [&] { return item->isMouseOver(true); }));
            PressPointer(true);
            const testing::AssertionResult down =
                WaitForEvents("the menu sees the button down", [&] { return mouse.isDragging(); });
            PressPointer(false);  // also when it failed: no later test starts with the button held
            ASSERT_TRUE(down);
            ASSERT_TRUE(WaitForEvents("the menu sees the button up", [&] { return !mouse.isDragging(); }));
            // A menu that took the click has left its modal state at once.
            if (!open || !open->isCurrentlyModal(false)) break;
            ASSERT_TRUE(std::chrono::steady_clock::now() < end) << "the menu never took a click on its row";
        }
        ASSERT_TRUE(WaitForEvents("the menu leaves the desktop", [&] { return !IsOnDesktop(menu); }));
        ASSERT_TRUE(DeliverPostedMessages());
    }

    juce::Image Shot() { return window->Grab(); }
    // What the editor shows in an area (editor coordinates, zoom 100 %): a
    // reference of a part that a small change of the whole would hide.
    juce::Image ShotOf(juce::Rectangle<int> area) { return window->Grab().getClippedImage(area); }
    juce::Rectangle<int> KnobArea(const std::string& key) {
        return juce::Rectangle<int>(64, 64).withCentre(KnobCentre(key));
    }
    // A switch's or menu's box with its label above it.
    juce::Rectangle<int> ControlArea(const std::string& key) {
        const std::string control = "package.loaded.app.controlByKey('" + key + "')";
        return Box(control).getUnion(Box(control + ".labelBox"));
    }

    ScriptState lua;
    Parameters parameters;
    TempFolder config;  // the user's settings (the zoom)
    xj3test::ScopedEnv configHome{"XDG_CONFIG_HOME", config.path()};
    std::unique_ptr<TestWindow> window;
    QvnGUIImp* root = nullptr;
    std::unique_ptr<RootGuard> guard;
};

}  // namespace

// Every text the editor draws in a box fits it, measured with the editor's
// own fonts, for every choice of every parameter and the ends and default of
// every other: no label, value or menu text is clipped or squeezed.
TEST_F(InstrumentEditor, EveryTextFitsItsBoxWhateverTheValues) {
    Open();
    const std::string problems = lua.Eval(R"((function()
      local app, p = package.loaded.app, require 'velmora_xj3_params'
      local bad = {}
      local function check(what)
        for _, t in ipairs(app.textsThatDoNotFit()) do bad[#bad + 1] = what .. ': ' .. t end
      end
      check('defaults')
      -- Every knob following the widest controller number, one waiting to
      -- learn, and the longest things the status line says while learning.
      local links = {}
      for _, k in ipairs(app.knobs) do links[k.index] = 127 end
      package.loaded.synth_controller = { midiLinks = links, learning = { index = app.knobs[1].index } }
      check('MIDI links')
      for _, k in ipairs(app.knobs) do
        package.loaded.synth_controller.learning = { index = k.index }
        check('learning ' .. k.key)
      end
      package.loaded.synth_controller.learnNotice =
        'CC 127 is a channel mode message: it cannot drive a knob. Move another controller.'
      check('learn notice')
      package.loaded.synth_controller = nil
      for i, q in ipairs(p.list) do
        local values = {}
        if q.choices then
          for c = 0, #q.choices - 1 do values[#values + 1] = q.min + c end
        else
          values = { q.min, q.max }
        end
        for _, v in ipairs(values) do
          callbacks.parameterChanged(i, v)
          check(q.key .. '=' .. v)
        end
        callbacks.parameterChanged(i, q.default)
      end
      return table.concat(bad, '\n')
    end)())");
    EXPECT_EQ(problems, "");
    // The texts are really measured: a box too small is found.
    EXPECT_EQ(lua.Eval("platformGUI.measureText('Pick-up Position', 100000, 1, platformGUI.createFont(1, 0, 13)) > 60"),
              "true");
    // And the check finds texts wider than their boxes: with every text
    // measured 1000 pixels wider, some do not fit.
    EXPECT_EQ(lua.Eval(R"((function()
      local measure = platformGUI.measureText
      platformGUI.measureText = function(...)
        local w, h = measure(...)
        return w + 1000, h
      end
      local ok, tooWide = pcall(package.loaded.app.textsThatDoNotFit)
      platformGUI.measureText = measure
      return ok and #tooWide > 0
    end)())"),
              "true");
}

// The default editor: header, the four titled sections, switches as
// buttons, choices as menus.
TEST_F(InstrumentEditor, TheDefaultEditorShowsItsSections) {
    Open();
    EXPECT_EQ(lua.Eval("(function() local t = {} for _, s in ipairs(package.loaded.app.sections) do "
                       "t[#t + 1] = s.title end return table.concat(t, '|') end)()"),
              "PIANO|TREMOLO|EQ & AMP|EFFECT");
    EXPECT_EQ(lua.Eval("(function() local t = {} for _, c in ipairs(package.loaded.app.controls) do "
                       "if c.kind ~= 'knob' then t[#t + 1] = c.key .. ':' .. c.kind end end "
                       "return table.concat(t, ' ') end)()"),
              "tremolo:toggle tremolo_sync:menu amp:toggle effect:menu effect_sync:menu");
    EXPECT_TRUE(LooksLikeReference("editor_default", [&] { return Shot(); }));
    // Parts of it: the model buttons' names in capitals (a bold lower-case i
    // lost its dot), a knob whose range lies about 0 lit from its centre (at
    // 0 not at all), the effect's Sync dimmed with no effect chosen.
    const struct Part {
        const char* name;
        juce::Rectangle<int> area;
    } parts[] = {
        {"editor_model_buttons", Box("package.loaded.app.modelButtons[1]").getUnion(
                                     Box("package.loaded.app.modelButtons[2]"))},
        {"editor_pickup_position_at_0", KnobArea("pickup_position")},
        {"editor_effect_sync_effect_off", ControlArea("effect_sync")},
    };
    for (const Part& part : parts) EXPECT_TRUE(LooksLikeReference(part.name, [&] { return ShotOf(part.area); }));
}

// The piano section in use: Reed chosen, Decay dragged up, Touch down.
TEST_F(InstrumentEditor, ThePianoSectionAnswersClicksAndDrags) {
    Open();
    const juce::Rectangle<int> reed = Box("package.loaded.app.modelButtons[2]");
    Click(reed.getCentre());
    ASSERT_TRUE(WaitForEvents("Reed is chosen", [&] { return Plain("model") == 1.0f; }));
    const float decay = Plain("decay");
    const juce::Point<int> knob = KnobCentre("decay");
    Drag(knob, knob - juce::Point<int>(0, 60));
    EXPECT_GT(Plain("decay"), decay * 1.5f);
    const float touch = Plain("velocity_sensitivity");
    const juce::Point<int> touchKnob = KnobCentre("velocity_sensitivity");
    Drag(touchKnob, touchKnob + juce::Point<int>(0, 40));
    EXPECT_LT(Plain("velocity_sensitivity"), touch);
    EXPECT_TRUE(LooksLikeReference("editor_piano_in_use", [&] { return Shot(); }));
}

// The tremolo switched on and its sync chosen from its menu.
TEST_F(InstrumentEditor, TheTremoloSwitchesOnAndItsSyncIsChosenFromAMenu) {
    Open();
    Click(Box("package.loaded.app.controlByKey('tremolo')").getCentre());
    ASSERT_TRUE(WaitForEvents("the tremolo is on", [&] { return Plain("tremolo") == 1.0f; }));
    Click(Box("package.loaded.app.controlByKey('tremolo_sync')").getCentre());
    // Rows: spacer, Free, 1/1, 1/2, 1/4, 1/8.
    ClickMenuRow(Menu(), 5);
    EXPECT_TRUE(WaitForEvents("1/8 is chosen", [&] { return Plain("tremolo_sync") == 4.0f; }));
    EXPECT_EQ(lua.Eval("package.loaded.app.valueText(" + std::to_string(Index("tremolo_sync")) + ")"), "1/8");
    const juce::Point<int> depth = KnobCentre("tremolo_depth");
    Drag(depth, depth - juce::Point<int>(0, 50));
    EXPECT_TRUE(LooksLikeReference("editor_tremolo_in_use", [&] { return Shot(); }));
}

// EQ and amp: a band cut, the amp switched on and driven.
TEST_F(InstrumentEditor, TheEqAndAmpSectionAnswers) {
    Open();
    const juce::Point<int> low = KnobCentre("eq_low");
    Drag(low, low + juce::Point<int>(0, 40));
    EXPECT_LT(Plain("eq_low"), -2.0f);
    Click(Box("package.loaded.app.controlByKey('amp')").getCentre());
    ASSERT_TRUE(WaitForEvents("the amp is on", [&] { return Plain("amp") == 1.0f; }));
    const juce::Point<int> drive = KnobCentre("amp_drive");
    Drag(drive, drive - juce::Point<int>(0, 60));
    EXPECT_GT(Plain("amp_drive"), 5.0f);
    EXPECT_TRUE(LooksLikeReference("editor_eq_amp_in_use", [&] { return Shot(); }));
    // The cut band's arc runs from the knob's centre down to its value.
    EXPECT_TRUE(LooksLikeReference("editor_eq_low_cut", [&] { return ShotOf(KnobArea("eq_low")); }));
}

// The effect chosen from its menu by its full name; its knobs take the
// names of what they move; the host's short name is unchanged; its Sync is
// dimmed for an effect that does not follow it.
TEST_F(InstrumentEditor, TheEffectMenuShowsFullNamesAndRenamesTheKnobs) {
    Open();
    EXPECT_EQ(lua.Eval("package.loaded.app.label(" + std::to_string(Index("effect_param_2")) + ")"), "Param 2");
    Click(Box("package.loaded.app.controlByKey('effect')").getCentre());
    juce::Component* menu = Menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(WaitUntilShown(*menu, "effect_menu_shown"));
    EXPECT_TRUE(LooksLikeReference("editor_effect_menu", [&] { return GrabScreen(menu->getScreenBounds()); }));
    // Rows: spacer, Off, Chorus, Stereo Chorus, Flanger, Stereo Flanger, Vibrato, Ping-Pong Delay.
    ClickMenuRow(menu, 7);
    EXPECT_TRUE(WaitForEvents("Ping-Pong Delay is chosen", [&] { return Plain("effect") == 6.0f; }));
    EXPECT_EQ(lua.Eval("package.loaded.app.effectInfo().name"), "Ping-Pong Delay");
    EXPECT_EQ(lua.Eval("require('velmora_xj3_params').effectChoices[7]"), "PingPng");
    std::string names;
    for (int k = 1; k <= 3; ++k)
        names += lua.Eval("package.loaded.app.label(" + std::to_string(Index("effect_param_" + std::to_string(k))) +
                          ")") + "|";
    EXPECT_EQ(names, "Mix|Feedback|Time|");
    const juce::Point<int> feedback = KnobCentre("effect_param_2");
    Drag(feedback, feedback - juce::Point<int>(0, 40));
    EXPECT_GT(Plain("effect_param_2"), 0.1f);
    EXPECT_TRUE(LooksLikeReference("editor_effect_in_use", [&] { return Shot(); }));
    // A reverb runs at its own time: its Sync is dimmed.
    Click(Box("package.loaded.app.controlByKey('effect')").getCentre());
    ClickMenuRow(Menu(), 24);
    EXPECT_TRUE(WaitForEvents("Club Reverb is chosen", [&] { return Plain("effect") == 23.0f; }));
    EXPECT_TRUE(LooksLikeReference("editor_effect_unsynced", [&] { return Shot(); }));
    EXPECT_TRUE(LooksLikeReference("editor_effect_sync_reverb", [&] { return ShotOf(ControlArea("effect_sync")); }));
}

// Typed values read the units the display shows, through the same display
// search as the render host; what cannot be read changes nothing, and the
// status line says what to type as a player would: the kind of value with
// an example the knob takes, the range it takes, or its choices.
TEST_F(InstrumentEditor, TypedValuesAreReadInTheUnitsTheKnobShows) {
    Open();
    struct Case {
        const char* key;
        const char* typed;
        float plain;
    } cases[] = {
        {"decay", "4 s", 4.0f},           {"tuning", "442 Hz", 442.0f},     {"eq_low", "\xE2\x88\x92" "6 dB", -6.0f},
        {"model", "Reed", 1.0f},          {"effect_sync", "1/8T", 18.0f},   {"polyphony", "16", 16.0f},
        {"tremolo_rate", "2.5 hz", 2.5f}, {"volume", "-12.0 dB", -12.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.typed);
        ASSERT_EQ(lua.Eval("package.loaded.app.setTypedValue(" + std::to_string(Index(c.key)) + ", '" + c.typed + "')"),
                  "true")
            << lua.Eval("package.loaded.app.typedProblem");
        EXPECT_NEAR(Plain(c.key), c.plain, std::fabs(c.plain) * 0.002f + 1e-4f);
    }
    const struct Refused {
        const char* key;
        const char* typed;
        const char* said;
    } refused[] = {
        {"decay", "4 Hz", "Decay: type a time such as 2 s"},
        {"tremolo_rate", "fast", "Rate: type a frequency such as 4 Hz"},
        {"tuning", "500 Hz", "Tuning A4: type a frequency from 430 Hz to 450 Hz"},
        {"model", "Banjo", "Model: type Tine or Reed"},
        {"polyphony", "many", "Voices: type a number of voices such as 16"},
        {"release", "19 ms", "Release: type a time from 0.02 s to 3 s"},
        {"volume", "loud", "Volume: type a level such as \xE2\x88\x92" "6 dB"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(std::string(c.key) + " " + c.typed);
        const float before = Plain(c.key);
        EXPECT_EQ(lua.Eval("package.loaded.app.setTypedValue(" + std::to_string(Index(c.key)) + ", '" + c.typed + "')"),
                  "false");
        EXPECT_EQ(lua.Eval("package.loaded.app.typedProblem"), c.said);
        EXPECT_EQ(Plain(c.key), before);
    }
    EXPECT_TRUE(LooksLikeReference("editor_typed_problem", [&] { return ShotOf(Box("package.loaded.app.statusBox")); }));
}

// A value typed is the value typed, for every host parameter: the ends of
// its range are the knob's ends exactly, a value between is itself (within
// 1e-6), a step its step. The render host, given the same texts, sets the
// same values.
TEST_F(InstrumentEditor, AValueTypedIsTheValueTyped) {
    Open();
    const auto& rows = xj3test::TypedValues();
    ASSERT_EQ(lua.Eval("#require('velmora_xj3_params').list"), std::to_string(rows.size()));
    std::map<std::string, float> typedPlain;  // the editor's plain value of each "NAME=VALUE"
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string i = std::to_string(Index(row.key));
        EXPECT_EQ(lua.Eval("require('velmora_xj3_params').list[" + i + "].name"), row.name);
        // The knob's position for a text, to the last bit, and its plain value.
        auto position = [&](const char* text) {
            return std::strtod(lua.Eval("string.format('%.17g', package.loaded.app.valueForText(" + i + ", '" +
                                        text + "'))").c_str(), nullptr);
        };
        auto plain = [&](const char* text) {
            return std::strtod(lua.Eval("string.format('%.17g', package.loaded.app.toPlain(" + i + ", " +
                                        "package.loaded.app.valueForText(" + i + ", '" + text + "')))").c_str(),
                               nullptr);
        };
        EXPECT_EQ(position(row.low), 0.0) << row.low;
        EXPECT_EQ(position(row.high), 1.0) << row.high;
        EXPECT_EQ(plain(row.low), row.lowPlain) << row.low;
        EXPECT_NEAR(plain(row.high), row.highPlain, 1e-12 * std::fabs(row.highPlain)) << row.high;
        if (row.between) {
            const double between = plain(row.between);
            EXPECT_NEAR(between, row.betweenPlain, 1e-6 * std::fabs(row.betweenPlain)) << row.between;
            // A stepped parameter's between is one of its steps exactly.
            if (lua.Eval("require('velmora_xj3_params').list[" + i + "].choices ~= nil") == "true") {
                EXPECT_EQ(between, row.betweenPlain) << row.between;
            }
        }
        // Through the field: the controller is handed the plain value.
        for (const char* text : {row.low, row.high, row.between}) {
            if (!text) continue;
            ASSERT_EQ(lua.Eval("package.loaded.app.setTypedValue(" + i + ", '" + text + "')"), "true") << text;
            typedPlain[std::string(row.name) + "=" + text] = Plain(row.key);
        }
    }
    EXPECT_FLOAT_EQ(Plain("decay"), 1.0f);  // the last one typed, "1s"
    // Texts read as typed, or refused, changing nothing.
    for (const auto& typed : xj3test::StrictlyTyped()) {
        SCOPED_TRACE(std::string(typed.name) + "=" + typed.text);
        const std::string i = std::to_string(Index(typed.key));
        const float before = Plain(typed.key);
        const std::string taken = lua.Eval("package.loaded.app.setTypedValue(" + i + ", '" + typed.text + "')");
        if (typed.refusal) {
            EXPECT_EQ(taken, "false");
            EXPECT_EQ(Plain(typed.key), before);
        } else {
            EXPECT_EQ(taken, "true") << lua.Eval("package.loaded.app.typedProblem");
            EXPECT_NEAR(Plain(typed.key), typed.plain, 1e-6 * typed.plain);
        }
    }

    // The render host reads each text as the editor does.
    if (std::string(XJ3_RENDER).empty()) GTEST_SKIP() << "render host not built";
    for (const auto column : {&xj3test::TypedRow::low, &xj3test::TypedRow::high, &xj3test::TypedRow::between}) {
        std::vector<std::string> params;
        for (const auto& row : rows)
            if (row.*column) params.push_back(std::string(row.name) + "=" + row.*column);
        std::string output;
        const auto rendered = xj3test::RenderedValues(XJ3_RENDER, XJ3_VST, params, config.path(), output);
        ASSERT_FALSE(rendered.empty()) << output;
        for (const auto& row : rows) {
            if (!(row.*column)) continue;
            const std::string param = std::string(row.name) + "=" + row.*column;
            SCOPED_TRACE(param);
            const float editor = typedPlain.at(param);
            ASSERT_EQ(rendered.count(row.key), 1u);
            EXPECT_NEAR(rendered.at(row.key), editor, 1e-6 * std::max(1.0f, std::fabs(editor)));
        }
    }
}

// A right-click on a knob opens its menu; "Type a value" opens the value
// field over the editor, where the value is typed and Return sets it.
TEST_F(InstrumentEditor, AKnobsMenuOpensAFieldToTypeItsValueIn) {
    Open();
    Click(KnobCentre("decay"), 3);
    juce::Component* menu = Menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(WaitUntilShown(*menu, "knob_menu_shown"));
    EXPECT_TRUE(LooksLikeReference("editor_knob_menu", [&] { return GrabScreen(menu->getScreenBounds()); }));
    // Rows: spacer, the knob's name, Type a value…, Default, MIDI Learn.
    ClickMenuRow(menu, 2);
    ASSERT_TRUE(WaitForEvents("the value field has the keyboard focus", [] {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        return dynamic_cast<juce::TextEditor*>(focused) != nullptr;
    }));
    TypeText("4 s");
    ASSERT_TRUE(DeliverWindowSystemEvents(*root->luaComponent));
    ASSERT_TRUE(WaitForEvents("the typed text is in the field", [] {
        auto* field = dynamic_cast<juce::TextEditor*>(juce::Component::getCurrentlyFocusedComponent());
        return field && field->getText() == "4 s";
    }));
    auto* field = dynamic_cast<juce::TextEditor*>(juce::Component::getCurrentlyFocusedComponent());
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(WaitUntilShown(*field->getTopLevelComponent(), "typed_value_shown"));
    EXPECT_TRUE(LooksLikeReference("editor_typed_value", [&] { return Shot(); }));
    PressKey(XK_Return);
    ASSERT_TRUE(DeliverWindowSystemEvents(*root->luaComponent));
    ASSERT_TRUE(WaitForEvents("Return sets the typed value", [&] { return std::fabs(Plain("decay") - 4.0f) < 0.01f; }));
    EXPECT_EQ(lua.Eval("package.loaded.app.valueText(" + std::to_string(Index("decay")) + ")").rfind("4", 0), 0u);
}

// The zoom is chosen in the editor, scales it, is remembered for the user
// and opens the next editor at that size.
TEST_F(InstrumentEditor, TheZoomIsChosenRememberedAndOpensTheNextEditorAtThatSize) {
    Open();
    Click(Box("package.loaded.app.zoomButton").getCentre());
    // Rows: spacer, 75 %, 100 %, 125 %, 150 %.
    ClickMenuRow(Menu(), 4);
    EXPECT_TRUE(WaitForEvents("the editor is zoomed to 150 %", [&] { return lua.Eval("platformGUI.getScaling()") == "1.5"; }))
        << lua.Eval("platformGUI.getScaling()");
    std::ifstream settings(config / "Quorvane/Velmora XJ-3/Editor.txt");
    std::string text((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "zoom 1.5\n");
    EXPECT_EQ(lua.Eval("require('editor_settings').zoom()"), "1.5");
    guard.reset();
    window.reset();
    Open(1.5f);
    EXPECT_EQ(lua.Eval("package.loaded.app.zoomText()"), "150 %");
    EXPECT_TRUE(LooksLikeReference("editor_zoom_150", [&] { return Shot(); }));
}

// The plug-in's state outlives its editor, and with it a field its scripts
// opened: when the state goes at last, after the process's last editor, the
// next editor of the process still answers the mouse.
TEST_F(InstrumentEditor, AFieldThatOutlivesTheLastEditorLeavesTheNextOneWorking) {
    {
        ScriptState earlier;
        ASSERT_EQ(earlier.Run(kScriptPaths), "");
        TestWindow host(kWidth, kHeight);
        ASSERT_TRUE(host.Valid());
        RootGuard editor{QvnGUICreate("", "", earlier.L, earlier.lock, kWidth, kHeight, 1.0f, host.Handle())};
        ASSERT_NE(editor.root, nullptr);
        ASSERT_EQ(earlier.Run("field = platformGUI.createPopupValueEditor{ x = 100, y = 100, "
                              "font = platformGUI.createFont(1, 0, 14) }"),
                  "");
        ASSERT_EQ(earlier.Eval("type(field)"), "userdata");
    }  // the editor, its window, then the state and its field
    Open();
    Click(Box("package.loaded.app.zoomButton").getCentre());
    ClickMenuRow(Menu(), 3);  // 125 %
    EXPECT_TRUE(
        WaitForEvents("the editor is zoomed to 125 %", [&] { return lua.Eval("platformGUI.getScaling()") == "1.25"; }));
}

// ---- the built plug-in's editor ------------------------------------------------------

namespace {

// Clicks as `click` does until the plug-in's menu is on the screen (one more
// mapped top-level window; clicked again only when none came within the
// bound), picks the row `down` steps from the top with the keys once they
// reach the plug-in, and waits until the menu has left the screen. `idle`
// runs between two looks.
testing::AssertionResult PickFromMenu(const std::function<void()>& click, int down, const std::function<void()>& idle) {
    const size_t before = MappedTopLevelWindows().size();
    const auto menuShown = [&] { return MappedTopLevelWindows().size() > before; };
    testing::AssertionResult shown = testing::AssertionFailure();
    for (int attempt = 0; attempt < 2 && !shown; ++attempt) {
        click();
        shown = xj3test::WaitUntil("the menu is on the screen", menuShown, idle);
    }
    if (!shown) return shown;
    // The keys go to the window with the display's input focus: the
    // editor's or its menu's (the menu takes them either way).
    if (testing::AssertionResult focused = xj3test::WaitUntil(
            "the display's input focus is on the editor or its menu",
            [] {
                for (const juce::Rectangle<int>& w : MappedTopLevelWindows())
                    if (InputFocusWithin(w)) return true;
                return false;
            },
            idle);
        !focused)
        return focused;
    for (int i = 0; i < down; ++i) PressKey(XK_Down);
    PressKey(XK_Return);
    return xj3test::WaitUntil("the menu leaves the screen", [&] { return !menuShown(); }, idle);
}

int g_xErrors = 0;
int CountXError(Display*, XErrorEvent* e) {
    ++g_xErrors;
    std::fprintf(stderr, "X error %d (request %d.%d)\n", e->error_code, e->request_code, e->minor_code);
    return 0;
}

// The plug-in's editor opened, shown and closed twice in a bare X11 window
// (a host of its own: plain Xlib, no toolkit) on the display in $DISPLAY.
// The first opening sets the toolkit up (it may install an error handler of
// its own): the counting handler is installed again after it, so it sees at
// least every request of the editor's second window. The number of X errors
// seen.
int XErrorsOfAnEditorInABareWindow(bool expectBareDisplay) {
    TempFolder config;
    xj3test::ScopedEnv configHome("XDG_CONFIG_HOME", config.path());
    Display* x = XOpenDisplay(nullptr);
    EXPECT_NE(x, nullptr);
    if (!x) return -1;
    const bool wmAtoms = XInternAtom(x, "_NET_WM_WINDOW_TYPE", True) != None;
    EXPECT_EQ(wmAtoms, !expectBareDisplay);
    const int screen = DefaultScreen(x);
    const Window parent = XCreateSimpleWindow(x, RootWindow(x, screen), 0, 0, kWidth, kHeight, 0,
                                              BlackPixel(x, screen), BlackPixel(x, screen));
    XMapWindow(x, parent);
    XSync(x, False);
    int errors = -1;
    {
        xj3host::PluginHost host;
        EXPECT_TRUE(host.Load(XJ3_VST) && host.Start(44100.0, 512)) << host.Error();
        void* handle = reinterpret_cast<void*>(parent);
        auto waitShown = [&] {
            return WaitUntilEditorPainted(
                [&] {
                    // The title bar's colour inside the bare window, as the screen shows it.
                    XImage* image = XGetImage(x, parent, 450, 3, 1, 1, AllPlanes, ZPixmap);
                    if (!image) return juce::Colour();
                    const unsigned long p = XGetPixel(image, 0, 0);
                    XDestroyImage(image);
                    return juce::Colour(static_cast<juce::uint8>(p >> 16), static_cast<juce::uint8>(p >> 8),
                                        static_cast<juce::uint8>(p));
                },
                [&] {
                    host.Dispatch(vst2::effEditIdle);
                    xj3test::Nap();
                });
        };
        g_xErrors = 0;
        XErrorHandler previous = XSetErrorHandler(CountXError);
        EXPECT_EQ(host.Dispatch(vst2::effEditOpen, 0, 0, handle), 1);
        EXPECT_TRUE(waitShown());
        host.Dispatch(vst2::effEditClose);
        // The window-manager atoms its toolkit uses exist now.
        EXPECT_NE(XInternAtom(x, "_NET_WM_WINDOW_TYPE", True), static_cast<Atom>(None));

        XSetErrorHandler(CountXError);
        EXPECT_EQ(host.Dispatch(vst2::effEditOpen, 0, 0, handle), 1);
        EXPECT_TRUE(waitShown());
        // Closing destroys the editor's window, and the toolkit waits for the
        // display's answers then: every X error of its requests is counted.
        host.Dispatch(vst2::effEditClose);
        XSync(x, False);
        host.Dispatch(vst2::effEditIdle);
        errors = g_xErrors;
        XSetErrorHandler(previous);
    }
    XDestroyWindow(x, parent);
    XCloseDisplay(x);
    return errors;
}

}  // namespace

// A display without a window manager: a fresh Xvfb of this test's own.
TEST(PluginEditorInABareWindow, RaisesNoXErrorWithoutAWindowManager) {
    if (std::string(XJ3_VST).empty()) GTEST_SKIP() << "velmora_xj3_vst not built";
    const xj3test::ScopedXvfb bare;
    if (bare.Name().empty()) GTEST_SKIP() << "no Xvfb";
    xj3test::ScopedEnv display("DISPLAY", bare.Name());
    EXPECT_EQ(XErrorsOfAnEditorInABareWindow(true), 0);
}

// The editor tests' display, whose window-manager atoms exist as where a
// window manager runs.
TEST(PluginEditorInABareWindow, RaisesNoXErrorWhereTheWindowManagersAtomsExist) {
    if (std::string(XJ3_VST).empty()) GTEST_SKIP() << "velmora_xj3_vst not built";
    if (!QvnGUIHaveDisplay()) GTEST_SKIP() << "no display";
    EXPECT_EQ(XErrorsOfAnEditorInABareWindow(false), 0);
}

// The zoom goes through the host's resize path: the plug-in asks its host
// for the zoomed size and its editor rectangle takes it.
TEST(PluginEditorZoom, TheZoomAsksTheHostForTheNewSize) {
    if (std::string(XJ3_VST).empty()) GTEST_SKIP() << "velmora_xj3_vst not built";
    if (!QvnGUIHaveDisplay()) GTEST_SKIP() << "no display";
    InstallXErrorReporter();
    TempFolder config;
    xj3test::ScopedEnv configHome("XDG_CONFIG_HOME", config.path());
    config.Write("Quorvane/Velmora XJ-3/Editor.txt", "zoom 1.25\n");
    xj3host::PluginHost host;
    ASSERT_TRUE(host.Load(XJ3_VST) && host.Start(44100.0, 512)) << host.Error();
    vst2::ERect* rect = nullptr;
    // The instance opens at the zoom the user chose last.
    ASSERT_EQ(host.Dispatch(vst2::effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->right - rect->left, 1125);
    EXPECT_EQ(rect->bottom - rect->top, 713);
    TestWindow window(1350, 855);
    ASSERT_EQ(host.Dispatch(vst2::effEditOpen, 0, 0, window.Handle()), 1);
    auto idle = [&host] { host.Dispatch(vst2::effEditIdle); };
    ASSERT_TRUE(WaitUntilEditorPainted(
        window,
        [&] {
            idle();
            xj3test::Nap();
        },
        {560, 3}));
    // The zoom button, clicked as the mouse does, and 150 % chosen with the keys.
    ASSERT_TRUE(PickFromMenu(
        [&] {
            window.MoveTo(static_cast<int>((660 + 37) * 1.25), static_cast<int>(32 * 1.25));
            window.Button(1, true);
            window.Button(1, false);
        },
        4, idle));
    ASSERT_TRUE(xj3test::WaitUntil("the zoom menu's 150 % asks the host for the size", [&] {
        idle();
        return host.AskedWindowWidth() == 1350;
    }));
    EXPECT_EQ(host.AskedWindowHeight(), 855);
    ASSERT_EQ(host.Dispatch(vst2::effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->right - rect->left, 1350);
    EXPECT_EQ(rect->bottom - rect->top, 855);
    host.Dispatch(vst2::effEditClose);
}

// MIDI learn in the built plug-in, as a musician does it: the Tone knob's
// menu (right-click, then the keys) arms it and the knob says it waits; the
// mod wheel moved on the keyboard binds it, and the knob shows "CC 1"; the
// wheel then moves Tone to its ends; the link is in the saved state; the
// menu's "Forget MIDI CC 1" ends it.
TEST(PluginMidiLearn, AKnobLearnsTheWheelShowsItAndForgetsIt) {
    if (std::string(XJ3_VST).empty()) GTEST_SKIP() << "velmora_xj3_vst not built";
    if (!QvnGUIHaveDisplay()) GTEST_SKIP() << "no display";
    InstallXErrorReporter();
    // The screenshot's comparison runs this side's message loop.
    juce::MessageManager::getInstance();
    TempFolder config;
    xj3test::ScopedEnv configHome("XDG_CONFIG_HOME", config.path());
    xj3host::PluginHost host;
    ASSERT_TRUE(host.Load(XJ3_VST) && host.Start(44100.0, 512)) << host.Error();
    const int tone = host.FindParameter("Tone");
    ASSERT_GE(tone, 0);
    TestWindow window(kWidth, kHeight);
    ASSERT_EQ(host.Dispatch(vst2::effEditOpen, 0, 0, window.Handle()), 1);
    std::vector<float> left(512), right(512);
    // The host's blocks go on while the editor is open; the plug-in's editor
    // gets its idle calls.
    auto idle = [&] {
        host.Process(left.data(), right.data(), 512);
        host.Dispatch(vst2::effEditIdle);
    };
    auto wheel = [&](uint8_t value) {
        xj3host::MidiMessage m;
        m.bytes[0] = 0xB0;
        m.bytes[1] = 1;
        m.bytes[2] = value;
        host.QueueMidi(m);
        idle();
    };
    ASSERT_TRUE(WaitUntilEditorPainted(window, [&] {
        idle();
        xj3test::Nap();
    }));
    // The Tone knob: first of the piano's upper row (section at 12, 74, knobs
    // from x 150 in six cells up to 888, the row's top at 100, the knob 46
    // below it); its MIDI tag's inside at the left of the arc's gap.
    const juce::Point<int> knob(150 + (888 - 150) / 12, 146);
    const juce::Point<int> tagInside(knob.x - 18, 168);
    auto tagIs = [&](juce::Colour c) { return Near(window.Grab().getPixelAt(tagInside.x, tagInside.y), c, 12); };
    const juce::Colour waiting(0xE0, 0x39, 0x2B), tagged(0x12, 0x11, 0x13);
    // The knob's menu row `down` steps from the top, chosen with the keys.
    auto choose = [&](int down, const std::function<bool()>& done, const char* what) {
        if (testing::AssertionResult picked = PickFromMenu(
                [&] {
                    window.MoveTo(knob.x, knob.y);
                    window.Button(3, true);
                    window.Button(3, false);
                },
                down, idle);
            !picked)
            return picked;
        return xj3test::WaitUntil(what, [&] {
            idle();
            return done();
        });
    };
    // Rows: Type a value…, Default (50 %), MIDI Learn.
    ASSERT_TRUE(choose(3, [&] { return tagIs(waiting); }, "MIDI Learn is chosen and the knob waits"));
    EXPECT_EQ(host.GetParameter(tone), 0.5f);
    wheel(64);
    ASSERT_TRUE(xj3test::WaitUntil("the wheel is learned and the knob shows it", [&] {
        idle();
        return tagIs(tagged);
    }));
    EXPECT_EQ(host.GetParameter(tone), 0.5f);  // the move that taught it moves nothing
    wheel(127);
    EXPECT_EQ(host.GetParameter(tone), 1.0f);
    ASSERT_TRUE(xj3test::WaitUntil("the knob follows the wheel to 100 %", [&] {
        idle();
        // The arc lit past its three o'clock (83 % of the travel).
        const juce::Image shot = window.Grab();
        for (int dx = 24; dx <= 29; ++dx)
            if (Near(shot.getPixelAt(knob.x + dx, knob.y), juce::Colour(0xF5, 0xA6, 0x23), 40)) return true;
        return false;
    }));
    // Tone at 100 % with its tag, the editor idled between the looks.
    EXPECT_TRUE(LooksLikeReference("editor_midi_learn", [&] {
        idle();
        return window.Grab();
    }));
    const std::vector<char> state = host.GetChunk();
    EXPECT_NE(std::string(state.begin(), state.end()).find("\nmidi_link tone 1\n"), std::string::npos);
    wheel(0);
    EXPECT_EQ(host.GetParameter(tone), 0.0f);

    // Rows: Type a value…, Default (50 %), MIDI Learn, Forget MIDI CC 1.
    ASSERT_TRUE(choose(4, [&] { return !tagIs(tagged) && !tagIs(waiting); }, "the knob forgets the wheel"));
    wheel(127);
    EXPECT_EQ(host.GetParameter(tone), 0.0f);
    const std::vector<char> forgotten = host.GetChunk();
    EXPECT_EQ(std::string(forgotten.begin(), forgotten.end()).find("midi_link"), std::string::npos);
    host.Dispatch(vst2::effEditClose);
}
