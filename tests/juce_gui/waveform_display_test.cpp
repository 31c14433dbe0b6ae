// The waveform display: its bar geometry and fades, the script classes and
// their errors, operation 500 of the drawing list, and a display joined to a
// "waveform" module of a real graph through special request 1003, drawn live
// on screen and outliving its display on the engine side.
#include <cmath>
#include <memory>

#include "gui_test_support.h"
#include "juce_gui/gui_root.h"
#include "juce_gui/widgets/waveform_display.h"
#include "lua/special_requests.h"
#include "tests/lua/graph/graph_test_support.h"

using namespace guitest;
using qvn::ui::WaveformDisplayFrontend;

namespace {

TEST(WaveformDisplay, GapAndBarPositions) {
    struct Case {
        int width, bars;
        float gap;
    };
    for (const Case c : {Case{300, 60, 120.0f / 61.0f}, Case{100, 40, -20.0f / 41.0f}, Case{30, 4, 18.0f / 5.0f}}) {
        WaveformDisplayFrontend display(c.width, 40, c.bars);
        EXPECT_FLOAT_EQ(display.gap(), c.gap) << c.width << "/" << c.bars;
        const auto bars = display.Bars(10, 5);
        ASSERT_EQ(bars.size(), static_cast<size_t>(c.bars));
        for (int k = 0; k < c.bars; ++k) {
            EXPECT_NEAR(bars[k].getX(), 10 + c.gap + k * (c.gap + 3.0f), 1e-3) << k;
            // A new display: bars of zero height on the centre line, 3 pixels wide.
            EXPECT_FLOAT_EQ(bars[k].getWidth(), 3.0f);
            EXPECT_FLOAT_EQ(bars[k].getHeight(), 0.0f);
            EXPECT_FLOAT_EQ(bars[k].getY(), 25.0f);
        }
        // The row runs from x + gap to x + width - gap.
        EXPECT_NEAR(bars.back().getRight(), 10 + c.width - c.gap, 1e-3);
    }
}

TEST(WaveformDisplay, EndsFadeBeforeValuesAreClamped) {
    WaveformDisplayFrontend display(300, 40, 60);
    float* v = display.GetValues().data.get();
    ASSERT_EQ(display.GetValues().length, 120);
    v[0] = 2.0f;    // pair 0: faded to 0.4, below the centre line
    v[1] = 0.0f;
    v[60] = -0.5f;  // pair 30: (-0.5, 2.0) drawn the same as (2.0, -0.5)
    v[61] = 2.0f;
    v[118] = 1.0f;  // the last pair: faded by 0.2
    v[119] = -1.0f;
    v[6] = 1.0f;    // pair 3: faded by 0.8
    const auto bars = display.Bars(0, 0);
    EXPECT_FLOAT_EQ(bars[0].getY(), 20.0f);
    EXPECT_FLOAT_EQ(bars[0].getBottom(), 20.0f + 40 * 0.4f * 0.5f);
    EXPECT_FLOAT_EQ(bars[30].getY(), 10.0f);
    EXPECT_FLOAT_EQ(bars[30].getBottom(), 40.0f);  // 1.0 reaches half the height below the centre
    EXPECT_FLOAT_EQ(bars[59].getY(), 16.0f);
    EXPECT_FLOAT_EQ(bars[59].getBottom(), 24.0f);
    EXPECT_FLOAT_EQ(bars[3].getBottom(), 20.0f + 40 * 0.8f * 0.5f);
    // The paint works on its own copy: the shared array is unchanged.
    EXPECT_FLOAT_EQ(v[0], 2.0f);
    EXPECT_FLOAT_EQ(v[118], 1.0f);

    // With four bars every pair lies in both fades.
    WaveformDisplayFrontend four(30, 40, 4);
    float* w = four.GetValues().data.get();
    for (int i = 0; i < 8; i += 2) w[i] = 1.0f;
    const auto fourBars = four.Bars(0, 0);
    const float expected[4] = {0.2f * 0.8f, 0.4f * 0.6f, 0.6f * 0.4f, 0.8f * 0.2f};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(fourBars[k].getHeight(), 40 * expected[k] * 0.5f, 1e-4) << k;
}

// A graph whose Lua oscillator feeds a "waveform" module, and the editor's
// script state with a `synth.specialRequest` that reaches the graph.
class LiveWaveform : public testing::Test {
protected:
    void SetUp() override {
        if (!QvnGUIHaveDisplay()) GTEST_SKIP() << "no display";
        InstallXErrorReporter();
        user_ = std::make_unique<QvnGUISystemUser>();
        ASSERT_TRUE(graph.Build(R"(return function(s)
            s.addLua("osc", 0, 1, function(frames, inputs, outputs)
                for i = 1, frames do
                    n = (n or 0) + 1
                    outputs[1][i] = math.min(1, n / 132300) * math.sin(n * 0.05)
                end
            end)
            s.add("wf", "waveform")
            s.connect("osc", 1, "wf", 1)
            s.add("pt", "passthrough", "2")
        end)"));
        main = std::make_unique<qvn::LuaComponent>(nullptr, nullptr, nullptr, 320, 80, 1.0f, lua.L, false, lua.lock);
        lua_newtable(lua.L);
        lua_pushlightuserdata(lua.L, &graph.graph);
        lua_pushcclosure(lua.L, Request, 1);
        lua_setfield(lua.L, -2, "specialRequest");
        lua_setglobal(lua.L, "synth");
        ASSERT_EQ(lua.Run("G = platformGUI"), "");
    }
    void TearDown() override { main.reset(); }

    static int Request(lua_State* L) {
        auto* g = static_cast<LuaSynthInterface*>(lua_touserdata(L, lua_upvalueindex(1)));
        const int code = static_cast<int>(luaL_checkinteger(L, 1));
        lua_pushvalue(L, 2);
        LuaRef ref{L, luaL_ref(L, LUA_REGISTRYINDEX)};
        const int result = g->SpecialRequest(code, &ref, nullptr);
        luaL_unref(L, LUA_REGISTRYINDEX, ref.ref);
        lua_pushinteger(L, result);
        return 1;
    }
    void Run(int frames) {
        for (int done = 0; done < frames; done += 512) graph.Process(512);
    }
    std::shared_ptr<float[]> Values(const char* display) {
        lua_getglobal(lua.L, display);
        lua_getfield(lua.L, -1, "GetValues");
        lua_pushvalue(lua.L, -2);
        lua_call(lua.L, 1, 1);
        auto* handle = static_cast<SharedBufferHandle*>(lua_touserdata(lua.L, -1));
        std::shared_ptr<float[]> data = static_cast<SharedBuffer*>(handle->object)->data;
        lua_pop(lua.L, 2);
        return data;
    }

    std::unique_ptr<QvnGUISystemUser> user_;
    graphtest::Graph graph;
    ScriptState lua;
    std::unique_ptr<qvn::LuaComponent> main;
};

}  // namespace

TEST_F(LiveWaveform, ScriptClassesAndTheirErrors) {
    struct Case {
        const char* call;
        const char* error;
    };
    for (const Case c : {Case{"G.createWaveform(300, 40, 3)", "at least 4"},
                         Case{"G.createWaveform(300, 40, -2)", "at least 4"},
                         Case{"G.createWaveform(300, 40, 0)", "at least 4"},
                         Case{"G.createWaveform(300, 40, 2^40)", "out of range"},
                         Case{"G.createWaveform(300, 40)", "number expected"},
                         Case{"G.createWaveform('wide', 40, 60)", "number expected"},
                         Case{"G.createWaveform.GetValues(5)", "platformGUI.createWaveform expected"},
                         Case{"G.PainterObject.NeedsUpdate({})", "PainterObject expected"}}) {
        const std::string error = lua.Run(std::string("x = ") + c.call);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.call << ": " << error;
    }
    ASSERT_EQ(lua.Run("wf = G.createWaveform(300.9, 40, 60.7) a = wf:NeedsUpdate() b = wf:NeedsUpdate() "
                      "v = wf:GetValues()"),
              "");
    EXPECT_EQ(lua.Eval("tostring(a) .. tostring(b) .. tostring(G.PainterObject.NeedsUpdate(wf))"), "truetruetrue");
    EXPECT_EQ(lua.Eval("getmetatable(v) == debug.getregistry().SharedBuffer"), "true");

    // Operation 500 draws the object at x, y; other values draw nothing.
    ASSERT_EQ(lua.Run("callbacks = {onPaint = function() local l = {500, wf, 10, 20, 500, false, 0, 0, 500, 5, 0, 0} "
                      "l.n = #l return l end}"),
              "");
    Values("wf")[60] = 1.0f;  // pair 30, drawn from the centre (y 40) down to 60
    const juce::Image shot = Snapshot(*main);
    const float x30 = 10 + 120.0f / 61.0f + 30 * (120.0f / 61.0f + 3.0f) + 1.5f;
    EXPECT_TRUE(Near(shot.getPixelAt(static_cast<int>(x30), 50), juce::Colour(0xffdbdddeu), 4))
        << Describe(shot.getPixelAt(static_cast<int>(x30), 50));
    EXPECT_TRUE(Near(shot.getPixelAt(static_cast<int>(x30), 30), juce::Colours::black, 4));
}

TEST_F(LiveWaveform, Request1003FeedsTheDisplayWhichTheModuleOutlives) {
    struct Case {
        const char* table;
        int answer;
    };
    ASSERT_EQ(lua.Run("wf = G.createWaveform(300, 60, 60)"), "");
    for (const Case c : {Case{"{module = 'ghost', buffer = wf:GetValues()}", -1},
                         Case{"{module = 'pt', buffer = wf:GetValues()}", -2},
                         Case{"{module = 'wf', index = 2, buffer = wf:GetValues()}", -2},
                         Case{"{module = 'wf', index = 0, buffer = wf:GetValues()}", 1}}) {
        EXPECT_EQ(lua.Eval(std::string("synth.specialRequest(1003, ") + c.table + ")"), std::to_string(c.answer))
            << c.table;
    }
    Run(60 * 2205);
    const std::shared_ptr<float[]> values = Values("wf");
    EXPECT_GT(values[118], 0.9f);  // the newest pair: the full sine
    EXPECT_LT(values[119], -0.9f);
    EXPECT_LT(values[2], values[118]);  // older pairs: the rising envelope

    // Drawn live on screen, the same as the display draws itself.
    ASSERT_EQ(lua.Run("callbacks = {onPaint = function() local l = {250, 0, 0, 320, 80, 20, 22, 28, 255, "
                      "500, wf, 10, 10} l.n = #l return l end}"),
              "");
    main->setTopLeftPosition(30, 30);
    main->addToDesktop(0);
    main->setVisible(true);
    ASSERT_TRUE(WaitUntilShown(*main, "waveform_live"));
    const juce::Image shot = GrabScreen(main->getScreenBounds());
    int grey = 0;
    for (int x = 0; x < 320; ++x)
        if (Near(shot.getPixelAt(x, 15), juce::Colour(0xffdbdddeu), 6)) ++grey;
    EXPECT_GT(grey, 6);  // the loud end of the row reaches near the top
    main->removeFromDesktop();

    // The display and every script handle collected: the module keeps writing
    // into its own share of the array.
    ASSERT_EQ(lua.Run("wf = nil callbacks = {} collectgarbage() collectgarbage()"), "");
    EXPECT_EQ(values.use_count(), 2);  // the module's share and this test's
    for (int i = 0; i < 120; ++i) values[i] = -5.0f;
    Run(3 * 2205);
    EXPECT_GT(values[118], 0.9f);
    EXPECT_EQ(values[0], -5.0f);
}
