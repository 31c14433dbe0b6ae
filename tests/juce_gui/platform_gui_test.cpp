// platformGUI's component, scaling and mouse functions, fonts and text
// measurement, and the font factory with its link files.
#include <fstream>

#include "gui_test_support.h"
#include "juce_gui/font_factory.h"

using namespace guitest;

namespace {


class PlatformGUI : public testing::Test {
protected:
    void SetUp() override {
        component = std::make_unique<qvn::LuaComponent>(nullptr, nullptr, nullptr, 301, 200, 1.0f, lua.L, false,
                                                        lua.lock);
        ASSERT_EQ(lua.Run("G = platformGUI"), "");
    }
    void TearDown() override { component.reset(); }

    juce::ScopedJuceInitialiser_GUI juce_;
    ScriptState lua;
    std::unique_ptr<qvn::LuaComponent> component;
};

// Records the areas a component asks to repaint.
struct RepaintLog : juce::CachedComponentImage {
    std::vector<juce::Rectangle<int>> areas;
    int whole = 0;
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override {
        ++whole;
        return false;
    }
    bool invalidate(const juce::Rectangle<int>& area) override {
        areas.push_back(area);
        return false;
    }
    void releaseResources() override {}
};

}  // namespace

TEST_F(PlatformGUI, RedrawRepaintsWholePixelsOrEverything) {
    auto* log = new RepaintLog;  // owned by the component
    component->setCachedComponentImage(log);
    component->setVisible(true);
    log->whole = 0;
    ASSERT_EQ(lua.Run("G.redraw(10.5, 20.25, 5.2, 3.1)"), "");
    ASSERT_EQ(log->areas.size(), 1u);
    EXPECT_EQ(log->areas[0], juce::Rectangle<int>(10, 20, 6, 4));
    testing::internal::CaptureStderr();
    ASSERT_EQ(lua.Run("G.redraw('a', 1, 2, 3) G.redraw() G.redraw(G.getComponentRef())"), "");
    EXPECT_TRUE(Has(testing::internal::GetCapturedStderr(),
                    "Some of the redraw parameters are not numbers (string, number, number, number)"));
    EXPECT_EQ(log->whole, 3);
    // A fifth argument names the component; a destroyed one is an error.
    auto other = std::make_unique<qvn::LuaComponent>(nullptr, nullptr, nullptr, 10, 10, 1.0f, lua.L, true, lua.lock);
    {
        ScopedMutexLock hold(lua.lock);
        lua_pushlightuserdata(lua.L, other.get());
        lua_setglobal(lua.L, "other");
    }
    auto* otherLog = new RepaintLog;
    other->setCachedComponentImage(otherLog);
    other->setBounds(0, 0, 10, 10);
    other->setVisible(true);
    ASSERT_EQ(lua.Run("G.redraw(1, 1, 2, 2, other)"), "");
    EXPECT_EQ(otherLog->areas.size(), 1u);
    other.reset();
    EXPECT_TRUE(Has(lua.Run("G.redraw(1, 1, 2, 2, other)"), "Trying to use component reference for a deleted object"));
    component->setCachedComponentImage(nullptr);
}

TEST_F(PlatformGUI, SizesLimitsAndScaling) {
    ASSERT_EQ(lua.Run("G.setScaling(1.5)"), "");
    EXPECT_FLOAT_EQ(component->scaleX(), 452.0f / 301.0f);
    EXPECT_FLOAT_EQ(component->scaleY(), 1.5f);
    EXPECT_EQ(lua.Eval("G.getScaling()"), "1.5");

    ASSERT_EQ(lua.Run("G.setJuceSizerEnabled(true) G.setComponentSize(100, 100)"), "");
    EXPECT_EQ(lua.Eval("table.concat({G.getComponentSize()}, 'x')"), "200x100");
    EXPECT_TRUE(component->pendingSizeCheck());
    ASSERT_EQ(lua.Run("G.setJuceSizerEnabled(true, -5, 50, 10, 20) G.setComponentSize(900, 900)"), "");
    EXPECT_EQ(lua.Eval("table.concat({G.getComponentSize()}, 'x')"), "10x50");  // maximum below minimum: the minimum
    EXPECT_EQ(component->constrainer().getMinimumWidth(), 0);
    ASSERT_EQ(lua.Run("G.setJuceSizerEnabled(false)"), "");
    EXPECT_EQ(component->constrainer().getMaximumHeight(), 50);

    // A raw component takes its bounds and the creator's script path.
    ASSERT_EQ(lua.Run("raw = G.createRawLuaComponent(5.7, 6, 70, 30.9)"), "");
    EXPECT_EQ(lua.Eval("table.concat({G.getComponentSize(raw)}, 'x')"), "70x30");
    {
        ScopedMutexLock hold(lua.lock);
        lua_getglobal(lua.L, "raw");
        std::unique_ptr<qvn::LuaComponent> raw(static_cast<qvn::LuaComponent*>(lua_touserdata(lua.L, -1)));
        lua_pop(lua.L, 1);
        EXPECT_EQ(raw->getX(), 5);
        EXPECT_TRUE(raw->isVisible());
    }
    EXPECT_EQ(lua.Eval("type(G.getCurrentMaximumScaling())"), "number");
    EXPECT_EQ(lua.Eval("G.hasHighDPIScreen()"), "false");
}

TEST_F(PlatformGUI, MouseWarpAndCursorFollowTheDrag) {
    // Outside a mouse event nothing starts, and offsets stay unset.
    ASSERT_EQ(lua.Run("G.offsetMouseWarp(5, 5) G.enableUnboundedMouseDrag()"), "");
    EXPECT_EQ(lua.Eval("G.isUnboundedMouseDragEnabled()"), "false");
    EXPECT_EQ(component->mouseWarpOffset(), juce::Point<float>(-1.0f, -1.0f));
    ASSERT_EQ(lua.Run("callbacks = {onMouseDown = function() G.enableUnboundedMouseDrag(0) "
                      "G.offsetMouseWarp(3, 4) G.offsetMouseWarp(-10, 2) G.setMouseCursor('crosshair') "
                      "x, y = G.getMouseEventScreenPosition() end}"),
              "");
    const juce::Point<float> at(12.0f, 8.0f);
    component->mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                                          juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0, 0, 0, 0,
                                          component.get(), component.get(), juce::Time::getCurrentTime(), at,
                                          juce::Time::getCurrentTime(), 1, false));
    EXPECT_EQ(lua.Eval("G.isUnboundedMouseDragEnabled()"), "true");
    EXPECT_EQ(component->mouseWarpOffset(), juce::Point<float>(0.0f, 6.0f));
    // The cursor stays as it was during the drag.
    EXPECT_EQ(component->getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
    EXPECT_TRUE(Has(lua.Run("G.setMouseCursor('pirate')"), "invalid option 'pirate'"));
    for (juce::MouseInputSource s : juce::Desktop::getInstance().getMouseSources())
        s.enableUnboundedMouseMovement(false, false);
}

// The pointer in the script's own units: setMousePosition puts it at the
// component's point scaled to the screen, truncated; getMousePosition reads
// the pointer back in the main component's units, truncated toward zero
// (also left of and above the component).
TEST_F(PlatformGUI, MousePositionInTheComponentsOwnUnits) {
    // On the desktop inside a window, as the editor root holds it.
    juce::Component window;
    window.setBounds(100, 80, 460, 300);
    window.addAndMakeVisible(*component);
    window.addToDesktop(0);
    window.setVisible(true);
    ASSERT_TRUE(WaitUntilMapped(window));
    ASSERT_EQ(lua.Run("G.setScaling(1.5)"), "");  // 452 / 301 wide by 1.5 high: 1.5008 on the screen
    const juce::Point<int> origin = component->getScreenPosition();
    // 21 and 11 units are 31.52 and 16.51 pixels.
    ASSERT_EQ(lua.Run("G.setMousePosition(21, 11)"), "");
    EXPECT_TRUE(xj3test::WaitUntil("the pointer moves to 31, 16 pixels into the component",
                                   [&] { return PointerOnScreen() == origin + juce::Point<int>(31, 16); }))
        << (PointerOnScreen() - origin).toString();

    struct Case {
        juce::Point<int> pixels;  // from the component's top-left on the screen
        const char* units;
    } cases[] = {{{46, 31}, "30 20"}, {{-2, -2}, "-1 -1"}, {{0, 0}, "0 0"}};
    for (const Case& c : cases) {
        MovePointer(origin + c.pixels);
        EXPECT_EQ(lua.Eval("table.concat({G.getMousePosition()}, ' ')"), c.units) << c.pixels.toString();
    }
    window.removeChildComponent(component.get());
}

// A file dragged out of the editor: dragFile, called from the mouse-down
// callback, starts the desktop's drag of that one file, offered for copying
// only, and another program's window it is dropped on receives it as a URI.
TEST_F(PlatformGUI, DragFileHandsTheFileToTheWindowItIsDroppedOn) {
    DropTarget target({500, 80, 200, 150});
    component->setTopLeftPosition(100, 80);
    component->setVisible(true);
    component->addToDesktop(0);
    ASSERT_TRUE(WaitUntilMapped(*component));
    const std::string path = "/tmp/xj3 drag/Warm pad\xC3\xA9.fxp";  // a blank and an accent: escaped in the URI
    ASSERT_EQ(lua.Run("callbacks = {onMouseDown = function() G.dragFile([[" + path + "]]) started = true end}"), "");

    ASSERT_TRUE(PointAt(*component));
    PressPointer(true);
    ASSERT_TRUE(WaitForEvents("the script starts the drag", [&] { return lua.Eval("started") == "true"; }));
    // The target answers each position; the button is let go once the
    // editor has heard the answer.
    MovePointer({600, 155});
    ASSERT_TRUE(WaitForEvents("the drag reaches the other window", [&] { return target.Serve(), target.positions > 0; }));
    ASSERT_TRUE(DeliverWindowSystemEvents(*component));
    PressPointer(false);
    EXPECT_TRUE(WaitForEvents("the file is dropped on the other window", [&] { return target.Serve(); }));
    EXPECT_EQ(target.types, std::vector<std::string>{"text/uri-list"});
    EXPECT_EQ(target.action, "XdndActionCopy");
    EXPECT_EQ(target.dropped, "file:///tmp/xj3%20drag/Warm%20pad%C3%A9.fxp");
    component->removeFromDesktop();
}

TEST_F(PlatformGUI, WindowSizeLegacyResizesTheDialogAroundItsCentre) {
    juce::DialogWindow window("dialog", juce::Colours::black, false, false);
    auto* inner = new qvn::LuaComponent(nullptr, nullptr, nullptr, 200, 100, 1.0f, lua.L, true, lua.lock);
    window.setContentOwned(inner, true);
    window.setTopLeftPosition(300, 300);
    const juce::Point<int> centre = window.getBounds().getCentre();
    {
        ScopedMutexLock hold(lua.lock);
        lua_pushlightuserdata(lua.L, inner);
        lua_setglobal(lua.L, "inner");
    }
    ASSERT_EQ(lua.Run("callbacks = {windowSizeChanged = function(w, h) seen = w .. 'x' .. h "
                      "current = G.getComponentRef() == inner end} G.setWindowSizeLegacy(300, 160, inner)"),
              "");
    EXPECT_EQ(lua.Eval("seen"), "300x160");
    EXPECT_EQ(lua.Eval("current"), "true");
    EXPECT_EQ(inner->getWidth(), 300);
    EXPECT_NEAR(window.getBounds().getCentre().x, centre.x, 1);
    EXPECT_EQ(lua.Eval("G.getComponentRef() == G.getMainComponentRef()"), "true");
    // A failing callback leaves the size.
    ASSERT_EQ(lua.Run("callbacks.windowSizeChanged = function() error('no room') end"), "");
    testing::internal::CaptureStderr();
    ASSERT_EQ(lua.Run("G.setWindowSizeLegacy(400, 400, inner)"), "");
    EXPECT_TRUE(Has(testing::internal::GetCapturedStderr(), "Error calling windowSizeChanged: "));
    EXPECT_EQ(inner->getWidth(), 300);
    // Without a dialog window around it nothing happens.
    EXPECT_EQ(lua.Run("G.setWindowSizeLegacy(50, 50)"), "");
    EXPECT_EQ(component->getWidth(), 301);
}

TEST_F(PlatformGUI, FontsAndTextMeasurement) {
    // A reference text sizes the font so that its glyphs have the size asked for.
    ASSERT_EQ(lua.Run("f = G.createFont(1, 0, 20, 'H') x, y, w, h = G.measureText('H', 1000, 1, f, true)"), "");
    EXPECT_NEAR(std::stod(lua.Eval("h")), 20.0, 0.75);
    EXPECT_GT(std::stod(lua.Eval("f:ExactHeight()")), 20.0);

    ASSERT_EQ(lua.Run("p = G.createFont(1, 0, 15) w, h = G.measureText('Hello', 1000, 1, p, false)"), "");
    EXPECT_EQ(lua.Eval("h"), "15");
    EXPECT_EQ(lua.Eval("w == math.floor(w) and w > 20 and w < 60"), "true");
    // Four lines of 15 pixels, rounded to whole lines of 40.
    EXPECT_EQ(lua.Eval("select(2, G.measureText('a b c d', 1, 1, p, false, 40))"), "80");
    EXPECT_EQ(lua.Eval("select('#', G.measureText('Hello', 1000, 3, p, true))"), "4");
    EXPECT_TRUE(Has(lua.Run("G.measureText('x', 10, 4, p, false)"), "expected justification integer 1, 2 or 3"));

    // Points: copies keep their face, the size is in points.
    ASSERT_EQ(lua.Run("q = G.copyFontWithPoints(p, 24) u = G.copyFontWithUnderline(p)"), "");
    EXPECT_NEAR(std::stod(lua.Eval("G.getFontSizeInPoints(nil, nil, nil, q)")), 24.0, 0.01);
    EXPECT_TRUE(Has(lua.Run("G.getFontSizeInPoints(q)"), "bad argument #4"));
    EXPECT_TRUE(Has(lua.Run("G.createFontInPoints('/no/such/font.ttf', 12)"), "Font file /no/such/font.ttf does not exist."));
    const char* dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (juce::File(dejavu).existsAsFile()) {
        ASSERT_EQ(lua.Run(std::string("d = G.createFontInPoints('") + dejavu + "', 18)"), "");
        EXPECT_NEAR(std::stod(lua.Eval("G.getFontSizeInPoints(nil, nil, nil, d)")), 18.0, 0.01);
    }
    // Bytes that are no font give the default face, with a message.
    juce::TemporaryFile junk(".ttf");
    ASSERT_TRUE(junk.getFile().replaceWithText("no font here"));
    testing::internal::CaptureStderr();
    ASSERT_EQ(lua.Run("j = G.createFontInPoints([[" + junk.getFile().getFullPathName().toStdString() + "]], 12)"), "");
    EXPECT_TRUE(Has(testing::internal::GetCapturedStderr(), "LuaComponent createFontFromFile: could not load font data from"));
    EXPECT_NEAR(std::stod(lua.Eval("G.getFontSizeInPoints(nil, nil, nil, j)")), 12.0, 0.01);
    // An absolute path to a missing file still gives a font, with a message.
    testing::internal::CaptureStderr();
    ASSERT_EQ(lua.Run("m = G.createFont('/no/such/face.ttf', 1, 12)"), "");
    EXPECT_TRUE(Has(testing::internal::GetCapturedStderr(),
                    "../juce_gui/lua_component:4028: font file not found /no/such/face.ttf"));
    EXPECT_EQ(lua.Eval("m:ExactHeight()"), "12");
}

// The font factory and the link files it finds files through, in a folder
// tree of the test's own.
class FontFactory : public testing::Test {
protected:
    void SetUp() override {
        root = juce::File::createTempFile("fonts");
        ASSERT_TRUE(root.createDirectory());
        fonts = root.getChildFile("Fonts");
        shared = root.getChildFile("Shared/Fonts");
        ASSERT_TRUE(fonts.createDirectory() && shared.createDirectory());
        const juce::File dejavu("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        if (!dejavu.existsAsFile()) GTEST_SKIP() << "no font file to load";
        ASSERT_TRUE(dejavu.copyFileTo(shared.getChildFile("Face.ttf")));
        qvn::FontFactory::SetFontPath(fonts.getFullPathName().toStdString());
    }
    void TearDown() override { root.deleteRecursively(); }
    void Write(const juce::File& file, const std::string& bytes) {
        std::ofstream(file.getFullPathName().toStdString(), std::ios::binary) << bytes;
    }

    juce::ScopedJuceInitialiser_GUI juce_;
    juce::File root, fonts, shared;
};

TEST_F(FontFactory, LinkFilesRedirectMissingFiles) {
    struct Case {
        const char* linkName;
        std::string content;
        const char* message;  // expected on stderr, or "" for a loaded font
    } cases[] = {
        {"Face.ttf.qvnlink", "../Shared/Fonts\r\nignored\r\n", ""},
        {"Face.ttf.qvnlink", "../Shared/Fonts", ""},
        {"Face.ttf.qvnlink", "../Shared/Fonts\rmore", ""},
        {"Face.qvnlink", "../Shared/Fonts\n", "could not load font data from"},
        {"Face.ttf.qvnlink", "../Elsewhere\n", "doesn't exist (linked from"},
        {"Face.ttf.qvnlink", "", "invalid qvnlink file or bad permissions"},
    };
    float height = 10.0f;
    for (const Case& c : cases) {
        fonts.deleteRecursively();
        ASSERT_TRUE(fonts.createDirectory());
        Write(fonts.getChildFile(c.linkName), c.content);
        height += 1.0f;  // a key of its own for every case
        testing::internal::CaptureStderr();
        const juce::Font* font = qvn::FontFactory::GetFont("Face.ttf", height, 0);
        const std::string errors = testing::internal::GetCapturedStderr();
        ASSERT_NE(font, nullptr);
        if (*c.message) {
            EXPECT_TRUE(Has(errors, c.message)) << c.linkName << ": " << errors;
            EXPECT_EQ(font->getTypefaceName(), juce::Font::getDefaultSansSerifFontName()) << c.linkName;
        } else {
            EXPECT_EQ(errors, "") << c.linkName;
            EXPECT_EQ(font->getTypefaceName(), "DejaVu Sans") << c.linkName;
            EXPECT_NEAR(font->getHeightInPoints(), height, 0.01);
        }
    }
    // An existing file is used directly, even with a link beside it.
    Write(fonts.getChildFile("Face.ttf"), "not a font");
    EXPECT_EQ(qvn::GetJuceFileAtPath(fonts.getChildFile("Face.ttf")), fonts.getChildFile("Face.ttf"));
}

TEST_F(FontFactory, OneFontPerFileHeightAndStyle) {
    ASSERT_TRUE(shared.getChildFile("Face.ttf").copyFileTo(fonts.getChildFile("Own.ttf")));
    const juce::Font* a = qvn::FontFactory::GetFont("Own.ttf", 12.0f, 0);
    EXPECT_EQ(qvn::FontFactory::GetFont("Own.ttf", 12.0f, 0), a);
    EXPECT_NE(qvn::FontFactory::GetFont("Own.ttf", 13.0f, 0), a);
    EXPECT_NE(qvn::FontFactory::GetFont("Own.ttf", 12.0f, 1), a);
    // A broken file is reported once and gives the default face for its key.
    Write(fonts.getChildFile("Broken.ttf"), "no font here");
    testing::internal::CaptureStderr();
    const juce::Font* broken = qvn::FontFactory::GetFont("Broken.ttf", 12.0f, 1);
    EXPECT_EQ(qvn::FontFactory::GetFont("Broken.ttf", 12.0f, 1), broken);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("could not load font data"), errors.rfind("could not load font data"));
    EXPECT_TRUE(broken->isBold());
    EXPECT_FLOAT_EQ(broken->getHeight(), 12.0f);
    // No name asks for the default face, with nothing said.
    testing::internal::CaptureStderr();
    const juce::Font* plain = qvn::FontFactory::GetFont("", 14.0f, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(plain->getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
}

TEST_F(FontFactory, TheEditorSetsTheFolderFromTheScripts) {
    ScriptState lua;
    ASSERT_EQ(lua.Run("callbacks = {getDataPath = function(kind) return '" + root.getFullPathName().toStdString() +
                      "/' .. kind end}"),
              "");
    qvn::FontFactory::SetFontPath("");
    qvn::LuaComponent editor(nullptr, nullptr, nullptr, 50, 50, 1.0f, lua.L, false, lua.lock);
    EXPECT_EQ(qvn::FontFactory::FontPath(), fonts.getFullPathName().toStdString());
    EXPECT_EQ(qvn::FontFactory::BitmapPath(), root.getChildFile("Bitmaps").getFullPathName().toStdString());
}
