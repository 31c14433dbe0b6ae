// The editor root in real X11 windows: screenshots of what it shows compared
// with what its drawing-operation list draws, sizing and scaling, detach and
// attach, deferred destruction, and the shipped plug-in's editor opened
// through the VST 2.4 editor calls and played with the mouse.
#include <cmath>
#include <string>

#include "gui_test_support.h"
#include "juce_gui/gui_root.h"
#include "juce_gui/held_window_events.h"
#include "tests/support/x_click.h"
// Xlib's atoms after Xlib itself.
#include <X11/Xatom.h>
#include "tools/host/plugin_host.h"

using namespace guitest;

namespace {

// Runs `step` until the window shows something else than its own white at x, y.
testing::AssertionResult WaitForPaint(TestWindow& window, int x, int y, const std::function<void()>& step) {
    return xj3test::WaitUntil(
        "the editor paints its window at " + std::to_string(x) + ", " + std::to_string(y),
        [&] { return !Near(window.Grab().getPixelAt(x, y), juce::Colours::white, 2); }, step);
}

// Shapes, gradients, an image, text and clipping in one list.
const char* kFixtureScript = R"(
callbacks = {}
function callbacks.onPaint()
  if not font then return {n = 0} end
  local list = {
    251, 0,0,240,160, 40,60,90,255, 10,10,20,255, 0,0, 0,160,
    250, 10,10,60,40, 230,80,40,255,
    260, 80,10,60,40, 60,200,120,255, 12,
    270, 150,10,40,40, 240,220,60,255, 0, 4,
    300, img, 200,10,32,32, 0,0,8,8, 255,
    2000, 2010, 10,60,100,20,
    1250, 0,0,240,160, 0xFFFFFFFF,
    2001,
    1405, 10,90,220,30, 'Velmora', 0xF0E0C0FF, font, 'center',
    100, 10,140, 230,140, 255,255,255,255, 3,
    110, 10,150, 200, 0,255,255,255, 6, 4}
  list.n = #list
  return list
end
)";

class EditorRoot : public testing::Test {
protected:
    void SetUp() override {
        if (!QvnGUIHaveDisplay()) GTEST_SKIP() << "no display";
        InstallXErrorReporter();
    }
};

}  // namespace

TEST(EditorScale, ScreenScaleRuleAndScaledSizes) {
    EXPECT_FLOAT_EQ(QvnGUIScreenScaleForDpi(96, 96), 1.0f);
    EXPECT_FLOAT_EQ(QvnGUIScreenScaleForDpi(120, 120), 1.25f);
    EXPECT_FLOAT_EQ(QvnGUIScreenScaleForDpi(110, 110), 1.0f);
    // The test display is a plain 96 dpi screen.
    EXPECT_EQ(QvnGUIScaleForScreen(200, 1.5f), 300);
    EXPECT_EQ(QvnGUIScaleForScreen(333, 1.5f), 500);
    EXPECT_EQ(QvnGUIScaleForScreen(200, 1.0f / 0.0f), 200);
    // Every function ignores a null root.
    QvnGUIDestroy(nullptr);
    QvnGUIDetach(nullptr);
    QvnGUIAttach(nullptr, nullptr);
    QvnGUIMoveToOrigin(nullptr);
    QvnGUILock(nullptr);
    QvnGUIUnlock(nullptr);
    EXPECT_EQ(QvnGUIGetLuaState(nullptr), nullptr);
    EXPECT_EQ(QvnGUIForwardKey(nullptr, vst2::VstKeyCode{'a', 0, 0}), 0);
}

TEST(EditorHeadless, WithoutADisplayNothingOfTheInterfaceStarts) {
    const char* display = getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    ScriptState lua;
    const int users = QvnGUISystemUser::Count();
    QvnGUIImp* root = QvnGUICreate("", "", lua.L, lua.lock, 200, 200, 1.0f, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->luaComponent, nullptr);
    EXPECT_EQ(QvnGUIGetLuaState(root), nullptr);
    EXPECT_EQ(QvnGUISystemUser::Count(), users);
    EXPECT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    QvnGUIDetach(root);
    QvnGUIAttach(root, nullptr);
    QvnGUIIdle();
    EXPECT_EQ(QvnGUIForwardKey(root, vst2::VstKeyCode{'a', 0, 0}), 0);
    QvnGUIDestroy(root);
    if (display) setenv("DISPLAY", saved.c_str(), 1);
}

TEST_F(EditorRoot, ScreenshotMatchesTheDrawingOperationList) {
    ScriptState lua;
    ASSERT_EQ(lua.Run(kFixtureScript), "");
    TestWindow window(240, 160);
    ASSERT_TRUE(window.Valid());
    {
        juce::Image checker(juce::Image::ARGB, 8, 8, true);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                checker.setPixelAt(x, y, ((x / 2 + y / 2) & 1) ? juce::Colours::orange : juce::Colours::navy);
        ScopedMutexLock hold(lua.lock);
        qvn::RegisterFontAndBitmapMetatables(lua.L);
        qvn::PushBitmap(lua.L, checker);
        lua_setglobal(lua.L, "img");
    }
    QvnGUIImp* root = QvnGUICreate("", "", lua.L, lua.lock, 240, 160, 1.0f, window.Handle());
    RootGuard guard{root};
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(lua.Run("font = platformGUI.createFont(1, 1, 22) platformGUI.redraw()"), "");
    const juce::Image expected = Snapshot(*root->luaComponent).convertedToFormat(juce::Image::RGB);
    juce::Image shot;
    EXPECT_TRUE(WaitUntilScreenMatches("fixture_screenshot", [&] { return window.Grab(); }, expected, 24, 0.01, &shot));
    // A few pixels spelled out: the rectangle, the clipped white band, the
    // image's top-left check.
    EXPECT_TRUE(Near(shot.getPixelAt(30, 30), juce::Colour(230, 80, 40))) << Describe(shot.getPixelAt(30, 30));
    EXPECT_TRUE(Near(shot.getPixelAt(50, 70), juce::Colours::white));
    EXPECT_FALSE(Near(shot.getPixelAt(150, 70), juce::Colours::white));
    EXPECT_TRUE(Near(shot.getPixelAt(201, 11), juce::Colours::navy));
}

// Bitmaps rendered supersampled (through the resampler) and blurred, drawn
// by an editor and grabbed from the screen, against pixels worked out here
// from the filters' definitions.
TEST_F(EditorRoot, SupersampledAndBlurredBitmapsOnScreen) {
    ScriptState lua;
    ASSERT_EQ(lua.Run(R"(
callbacks = {}
function callbacks.onPaint()
  if not sharp then return {n = 0} end
  local list = {250, 0,0,200,60, 0,0,0,255,
                300, sharp, 10,10,40,40, 0,0,40,40, 255,
                300, blurred, 100,10,40,40, 0,0,40,40, 255}
  list.n = #list
  return list
end)"),
              "");
    TestWindow window(200, 60);
    ASSERT_TRUE(window.Valid());
    QvnGUIImp* root = QvnGUICreate("", "", lua.L, lua.lock, 200, 60, 1.0f, window.Handle());
    RootGuard guard{root};
    ASSERT_NE(root, nullptr);
    // A white band 102 of 200 units wide, rendered at five times the size
    // and reduced with the box filter; a white 20 x 20 square, blurred.
    ASSERT_EQ(lua.Run("local G = platformGUI "
                      "local s = G.createBitmap(40, 40, 'rgba') "
                      "G.renderGCOnBitmap({250, 0,0,102,200, 255,255,255,255, n = 6}, s, 0.2, 'box') "
                      "local b = G.createBitmap(40, 40, 'rgba') "
                      "G.renderGCOnBluredBitmap({250, 10,10,20,20, 255,255,255,255, n = 6}, b) "
                      "sharp, blurred = s, b G.redraw()"),
              "");

    // Supersampled: 20 columns white, the 21st 40 % covered (its colour also
    // averaged with the transparent part, then premultiplied), then black.
    const int edge = (102 * 102 + 127) >> 8;
    // Blurred: JUCE's 6 x 6 Gaussian of radius 3 (offsets -3 .. 2) is the
    // product of two one-dimensional ones.
    double w[6], total = 0;
    for (int d = -3; d <= 2; ++d) total += (w[d + 3] = std::exp(-(d * d) / 18.0));
    auto covered = [&](int p) {
        double s = 0;
        for (int d = -3; d <= 2; ++d)
            if (p + d >= 10 && p + d < 30) s += w[d + 3];
        return s / total;
    };
    juce::Image expected(juce::Image::RGB, 200, 60, true);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const int band = x < 20 ? 255 : x == 20 ? edge : 0;
            expected.setPixelAt(10 + x, 10 + y, juce::Colour::greyLevel(band / 255.0f));
            const auto blur = static_cast<juce::uint8>(std::lround(255.0 * covered(x) * covered(y)));
            expected.setPixelAt(100 + x, 10 + y, juce::Colour(blur, blur, blur));
        }
    juce::Image shot;
    EXPECT_TRUE(WaitUntilScreenMatches("bitmaps_screenshot", [&] { return window.Grab(); }, expected, 4, 0.002, &shot));
    EXPECT_TRUE(Near(shot.getPixelAt(30, 30), juce::Colour(edge, edge, edge), 3)) << Describe(shot.getPixelAt(30, 30));
    EXPECT_TRUE(Near(shot.getPixelAt(120, 30), juce::Colours::white, 3));
    EXPECT_TRUE(Near(shot.getPixelAt(110, 30), expected.getPixelAt(110, 30), 3)) << Describe(shot.getPixelAt(110, 30));
}

TEST_F(EditorRoot, WrapperFollowsTheScaledSizeAndSurvivesDetachAndAttach) {
    ScriptState lua;
    ASSERT_EQ(lua.Run("callbacks = {} opened = 0 function callbacks.onComponentCreated() opened = opened + 1 end "
                      "function callbacks.ky2CloseModalWindows() closes = (closes or 0) + 1 end "
                      "function callbacks.onPaint() return {n = 9, 250, 0,0,1000,1000, 20,120,220,255} end"),
              "");
    TestWindow first(500, 300);
    const int users = QvnGUISystemUser::Count();
    QvnGUIImp* root = QvnGUICreate("", "", lua.L, lua.lock, 333, 200, 1.5f, first.Handle());
    EXPECT_EQ(root->wrapper->getWidth(), 500);
    EXPECT_EQ(root->wrapper->getHeight(), 300);
    EXPECT_EQ(QvnGUIGetLuaState(root), lua.L);
    ASSERT_TRUE(WaitForPaint(first, 10, 10, xj3test::RunJuceEvents));
    ASSERT_EQ(lua.Run("kept = 'still here'"), "");

    EXPECT_TRUE(root->luaComponent->isTimerRunning());
    QvnGUIDetach(root);
    EXPECT_EQ(lua.Eval("closes"), "1");
    EXPECT_FALSE(root->wrapper->isOnDesktop());
    EXPECT_FALSE(root->luaComponent->isTimerRunning());
    TestWindow second(500, 300);  // on top of the first one
    QvnGUIAttach(root, second.Handle());
    ASSERT_TRUE(WaitForPaint(second, 10, 10, xj3test::RunJuceEvents));
    EXPECT_TRUE(Near(second.Grab().getPixelAt(10, 10), juce::Colour(20, 120, 220)));
    EXPECT_TRUE(root->luaComponent->isTimerRunning());
    EXPECT_EQ(lua.Eval("kept .. ' ' .. opened"), "still here 1");
    // Host keys reach the script as key presses of the editor.
    ASSERT_EQ(lua.Run("function callbacks.onKeyPressed(text, name) key = tostring(text) .. ' ' .. tostring(name) "
                      "return name == 'F5' end"),
              "");
    EXPECT_EQ(QvnGUIForwardKey(root, vst2::VstKeyCode{0, vst2::VKEY_F5, 0}), 1);
    EXPECT_EQ(lua.Eval("key"), "nil F5");
    EXPECT_EQ(QvnGUIForwardKey(root, vst2::VstKeyCode{'q', 0, 0}), 0);
    EXPECT_EQ(lua.Eval("key"), "q q");
    QvnGUIMoveToOrigin(root);
    EXPECT_EQ(root->wrapper->getPosition(), juce::Point<int>(0, 0));

    // A second root shares JUCE; the first going keeps it running.
    ScriptState other;
    QvnGUIImp* again = QvnGUICreate("", "", other.L, other.lock, 100, 100, 1.0f, nullptr);
    EXPECT_EQ(QvnGUISystemUser::Count(), users + 2);
    QvnGUIDestroy(root);
    EXPECT_NE(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    QvnGUIDestroy(again);
    EXPECT_EQ(QvnGUISystemUser::Count(), users);
    if (users == 0) {
        EXPECT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    }
}

// A host that hides its plug-in window keeps the editor: while a value
// moves, the editor paints for nobody unless it holds its repaints back, and
// shown again it must show the value it holds now.
TEST_F(EditorRoot, AHiddenWindowIsNotPaintedAndShowsTheLatestValueWhenShownAgain) {
    ScriptState lua;
    ASSERT_EQ(lua.Run("callbacks = {} paints, ticks, level, moving = 0, 0, 40, false "
                      "function callbacks.onPaint() paints = paints + 1 "
                      "  return {n = 9, 250, 0,0,1000,1000, level,120,220,255} end "
                      "function callbacks.onTimer() ticks = ticks + 1 "
                      "  if moving then level = 40 + ticks % 100 platformGUI.redraw() end end"),
              "");
    TestWindow window(240, 160);
    QvnGUIImp* root = QvnGUICreate("", "", lua.L, lua.lock, 240, 160, 1.0f, window.Handle());
    RootGuard guard{root};
    ASSERT_TRUE(WaitForPaint(window, 10, 10, xj3test::RunJuceEvents));
    auto count = [&](const char* name) { return std::stoi(lua.Eval(name)); };
    auto waitTicks = [&](int n) {
        const int until = count("ticks") + n;
        return xj3test::WaitUntil(std::to_string(n) + " more script timer ticks",
                                  [&] { return count("ticks") >= until; }, xj3test::RunJuceEvents);
    };

    // Shown, a moving value is painted.
    ASSERT_EQ(lua.Run("moving = true"), "");
    const int shownPaints = count("paints");
    EXPECT_TRUE(xj3test::WaitUntil("the shown editor paints the moving value",
                                   [&] { return count("paints") >= shownPaints + 3; }, xj3test::RunJuceEvents));

    // Hidden, it is not: once what was under way has ended, the paints stop.
    window.SetShown(false);
    ASSERT_TRUE(waitTicks(10));
    const int hiddenPaints = count("paints");
    ASSERT_TRUE(waitTicks(20));
    EXPECT_EQ(count("paints"), hiddenPaints) << "the hidden editor painted while its value moved";

    // Shown again, it shows the value of now.
    ASSERT_EQ(lua.Run("moving = false level = 200 platformGUI.redraw()"), "");
    window.SetShown(true);
    EXPECT_TRUE(xj3test::WaitUntil("the editor shown again paints the latest value",
                                   [&] { return Near(window.Grab().getPixelAt(10, 10), juce::Colour(200, 120, 220)); },
                                   xj3test::RunJuceEvents));
}

TEST_F(EditorRoot, DestroyWhileAScriptDialogRunsWaitsForTheNextMouseUp) {
    ScriptState lua;
    ASSERT_EQ(lua.Run("callbacks = {} ups = 0 function callbacks.onMouseUp() ups = ups + 1 end"), "");
    const int users = QvnGUISystemUser::Count();
    QvnGUIImp* root = QvnGUICreate("", "", lua.L, lua.lock, 100, 100, 1.0f, nullptr);
    qvn::LuaComponent* component = root->luaComponent;
    juce::Component dialog;
    component->setRunningModalDialog(&dialog);
    QvnGUIDestroy(root);
    EXPECT_EQ(QvnGUISystemUser::Count(), users + 1);
    EXPECT_FALSE(qvn::LuaComponent::isDestroyed(component));
    const juce::Point<float> p(1, 1);
    component->mouseUp(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p,
                                        juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1, 0, 0, 0, 0,
                                        component, component, juce::Time(), p, juce::Time(), 1, false));
    EXPECT_TRUE(qvn::LuaComponent::isDestroyed(component));
    EXPECT_EQ(QvnGUISystemUser::Count(), users);
    EXPECT_EQ(lua.Eval("ups"), "1");
}

// A click that Xlib read off the display's socket during a round trip of
// the toolkit's own (here the pointer's position asked for) reaches the
// editor with the host's next idle call, though no further byte comes on
// the socket.
TEST_F(EditorRoot, AClickXlibHasAlreadyReadReachesTheEditorOnTheHostsIdle) {
    const QvnGUISystemUser user;
    struct CountingClicks : juce::Component {
        void mouseDown(const juce::MouseEvent&) override { ++downs; }
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }
        int downs = 0;
    } editor;
    editor.setBounds(100, 100, 200, 120);
    editor.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    editor.setVisible(true);
    ASSERT_TRUE(WaitUntilMapped(editor));
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const auto window = reinterpret_cast<Window>(editor.getPeer()->getNativeHandle());
    // The pointer is there first, and the editor has heard of it: only the
    // button's two events come with the click. Nothing waits to be painted,
    // so no paint's reply wakes the loop.
    xj3test::MovePointerInto(display, window, 50, 50);
    ASSERT_TRUE(DeliverWindowSystemEvents(editor));
    ASSERT_TRUE(xj3test::DeliverPostedMessages());

    xj3test::ClickInWindow(display, window, 50, 50);
    XCloseDisplay(display);
    // The toolkit asks the display where the pointer is: the reply comes
    // after the click, which Xlib keeps in its queue meanwhile.
    juce::Desktop::getMousePosition();
    ASSERT_GT(qvn::ui::HeldWindowEvents(), 0) << "Xlib holds no event of the click";
    QvnGUIIdle();
    EXPECT_EQ(editor.downs, 1) << "the host's idle left the click in Xlib's queue";
    EXPECT_EQ(qvn::ui::HeldWindowEvents(), 0);
}

// An X error while the toolkit runs, in a process that left Xlib's default
// handler (which ends the process): the process goes on. A handler of the
// host's own hears the error itself, and is still set once the toolkit has
// stopped. Each in a process of its own.
TEST(EditorXErrors, AHostWithoutAHandlerOutlivesAnXErrorAndAHostsOwnHandlerIsKept) {
    if (!QvnGUIHaveDisplay()) GTEST_SKIP() << "no display";
    // A property set with no atom: BadAtom, read at the sync.
    auto raiseXError = [] {
        Display* display = XOpenDisplay(nullptr);
        if (!display) std::exit(3);
        const unsigned char byte = 0;
        XChangeProperty(display, DefaultRootWindow(display), 0, XA_STRING, 8, PropModeReplace, &byte, 1);
        XSync(display, False);
        XCloseDisplay(display);
    };
    static int hostHeard = 0;
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            XSetErrorHandler(nullptr);
            const QvnGUISystemUser user;
            raiseXError();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "X error BadAtom");
    EXPECT_EXIT(
        {
            const XErrorHandler host = [](Display*, XErrorEvent*) {
                ++hostHeard;
                return 0;
            };
            XSetErrorHandler(host);
            {
                const QvnGUISystemUser user;
                raiseXError();
            }
            raiseXError();
            std::exit(hostHeard == 2 && XSetErrorHandler(nullptr) == host ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(EditorRoot, ThePluginsEditorOpensDrawsAndSendsAutomation) {
    xj3host::PluginHost host;
    ASSERT_TRUE(host.Load(XJ3_VST)) << host.Error();
    ASSERT_TRUE(host.Start(44100.0, 512));
    // The host's idle: the plug-in's own toolkit runs its events in it.
    auto idle = [&host] {
        host.Dispatch(vst2::effEditIdle);
        xj3test::Nap();
    };

    vst2::ERect* rect = nullptr;
    ASSERT_EQ(host.Dispatch(vst2::effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    const int width = rect->right - rect->left, height = rect->bottom - rect->top;
    EXPECT_EQ(width, 900);
    EXPECT_EQ(height, 570);

    TestWindow window(width, height);
    ASSERT_EQ(host.Dispatch(vst2::effEditOpen, 0, 0, window.Handle()), 1);
    ASSERT_TRUE(WaitUntilEditorPainted(window, idle));
    // Then the lit "Tine" button and the dark "Reed" one (in the piano
    // section), amber value arcs on the knobs and light label text.
    const juce::Colour lit(0xC9, 0x82, 0x2A), dark(0x24, 0x21, 0x1F);
    int amber = 0, light = 0;
    juce::Image shot;
    EXPECT_TRUE(xj3test::WaitUntil(
        "the editor shows its model buttons, value arcs and labels",
        [&] {
            shot = window.Grab();
            amber = light = 0;
            for (int y = 70; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const juce::Colour c = shot.getPixelAt(x, y);
                    if (Near(c, juce::Colour(0xF5, 0xA6, 0x23), 30)) ++amber;
                    if (c.getBrightness() > 0.8f) ++light;
                }
            return Near(shot.getPixelAt(40, 134), lit, 12) && Near(shot.getPixelAt(40, 176), dark, 12) &&
                   amber > 12 * 40 && light > 500;
        },
        idle));
    SavePng(shot, "plugin_editor");
    EXPECT_TRUE(Near(shot.getPixelAt(450, 3), kEditorTitleBar, 12)) << Describe(shot.getPixelAt(450, 3));
    EXPECT_TRUE(Near(shot.getPixelAt(40, 134), lit, 12)) << Describe(shot.getPixelAt(40, 134));
    EXPECT_TRUE(Near(shot.getPixelAt(40, 176), dark, 12)) << Describe(shot.getPixelAt(40, 176));
    EXPECT_GT(amber, 12 * 40) << "value arcs";
    EXPECT_GT(light, 500) << "labels";

    // Drag the Volume knob (in the EQ & AMP section) up: the host hears about
    // it as automation.
    const int volume = host.FindParameter("Volume");
    ASSERT_GE(volume, 0);
    const float before = host.GetParameter(volume);
    const int reportsBefore = host.AutomationReports();
    window.MoveTo(563, 476);
    window.Button(1, true);
    for (int y = 474; y >= 428; y -= 4) window.MoveTo(563, y);
    window.Button(1, false);
    EXPECT_TRUE(xj3test::WaitUntil(
        "the host hears the Volume knob's drag as automation",
        [&] { return host.AutomationReports() > reportsBefore && host.GetParameter(volume) > before + 0.1f; }, idle));

    // The host's keys move the knob touched last.
    const float dragged = host.GetParameter(volume);
    EXPECT_EQ(host.Dispatch(vst2::effEditKeyDown, 0, vst2::VKEY_DOWN), 1);
    EXPECT_LT(host.GetParameter(volume), dragged);
    EXPECT_EQ(host.Dispatch(vst2::effEditKeyDown, 0, 0), 0);  // an empty key record

    // A click on "Reed" switches the model.
    const int model = host.FindParameter("Model");
    window.MoveTo(80, 185);
    window.Button(1, true);
    window.Button(1, false);
    EXPECT_TRUE(xj3test::WaitUntil("the click on \"Reed\" switches the model",
                                   [&] { return host.GetParameter(model) == 1.0f; }, idle));

    // Close and open again: the same editor comes back.
    host.Dispatch(vst2::effEditClose);
    TestWindow again(width, height);
    ASSERT_EQ(host.Dispatch(vst2::effEditOpen, 0, 0, again.Handle()), 1);
    ASSERT_TRUE(WaitForPaint(again, 450, 5, idle));
    host.Dispatch(vst2::effEditClose);
    host.Close();
}
