// Keys held on the keyboard, read from the X server: what the editor makes
// of a host's empty key record. Keys are held through the XTest extension
// on the tests' own display. Xlib stays in this file (its macros collide
// with JUCE's names), so the plug-in is driven through its VST 2.4 calls.
#include <string>
#include <vector>

#include "juce_gui/gui_api.h"
#include "product_common/plugin_editor.h"
#include "tests/product_common/plugin/plugin_test_support.h"
#include "tests/support/wait_until.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// A connection of the test's own that holds keys down through XTest and
// lets them all go at the end, also when a check failed.
class Keyboard {
public:
    Keyboard() : display_(XOpenDisplay(nullptr)) {}
    ~Keyboard() {
        ReleaseAll();
        if (display_) XCloseDisplay(display_);
    }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    bool Valid() const { return display_ != nullptr; }
    Display* display() const { return display_; }

    void Hold(KeySym symbol) {
        const KeyCode code = XKeysymToKeycode(display_, symbol);
        ASSERT_NE(code, 0) << "no key for symbol " << symbol;
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XSync(display_, False);
        held_.push_back(code);
    }
    void ReleaseAll() {
        if (!display_) return;
        for (KeyCode code : held_) XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XSync(display_, False);
        held_.clear();
    }

private:
    Display* display_;
    std::vector<KeyCode> held_;
};

bool HaveXTest(Display* display) {
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(display, &event, &error, &major, &minor) != 0;
}

TEST(HeldKeys, TheFirstHeldKeyOfTheListIsFoundInListOrder) {
    Keyboard keyboard;
    if (!keyboard.Valid() || !HaveXTest(keyboard.display())) GTEST_SKIP() << "no display with XTest";
    struct Case {
        std::vector<KeySym> held;  // in the order they go down
        int expected;
    } cases[] = {
        {{}, 0},
        {{XK_period}, '.'},
        {{XK_minus}, '-'},
        {{XK_plus}, '+'},  // the key that carries '+' ('=' on a US layout)
        {{XK_comma}, ','},
        {{XK_space}, ' '},
        {{XK_comma, XK_minus}, '-'},  // the list's order, not the order pressed
        {{XK_space, XK_period}, '.'},
        {{XK_a}, 0},  // a key not looked for
    };
    for (const Case& c : cases) {
        for (KeySym k : c.held) keyboard.Hold(k);
        EXPECT_EQ(QvnGUIFirstHeldKey(".-+, "), c.expected) << "held: " << c.held.size() << " keys, first "
                                                         << (c.held.empty() ? 0 : c.held[0]);
        keyboard.ReleaseAll();
    }
    keyboard.Hold(XK_period);
    EXPECT_EQ(QvnGUIFirstHeldKey(""), 0);
    EXPECT_EQ(QvnGUIFirstHeldKey(nullptr), 0);
    EXPECT_EQ(QvnGUIFirstHeldKey("x."), '.');
}

// The plug-in's editor in a "host's" window of this test: an empty key
// record becomes the key held on the keyboard, and reaches the scripts.
class EmptyKeyRecord : public plugintest::PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        if (!keyboard.Valid() || !HaveXTest(keyboard.display()) || !QvnGUIHaveDisplay())
            GTEST_SKIP() << "no display with XTest";
        Display* d = keyboard.display();
        const int screen = DefaultScreen(d);
        window = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, 200, 200, 0, BlackPixel(d, screen),
                                     WhitePixel(d, screen));
        XMapWindow(d, window);
        XSync(d, False);
    }
    void TearDown() override {
        Close();
        if (window) XDestroyWindow(keyboard.display(), window);
        PluginTest::TearDown();
    }
    vst2::VstIntPtr KeyDown(int character, int virtualKey) {
        return Dispatch(vst2::effEditKeyDown, character, virtualKey);
    }

    Keyboard keyboard;
    Window window = 0;
};

TEST_F(EmptyKeyRecord, BecomesTheKeyHeldOrNothing) {
    WriteScript("synth_controller", R"(
        callbacks = {initMultiParameterController = function() end}
        keys = {}
        function callbacks.onKeyPressed(text) keys[#keys + 1] = tostring(text) return true end)");
    Open();
    ASSERT_EQ(Dispatch(vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(window)), 1);
    // The editor takes keys once it is up: an ordinary record first.
    ASSERT_TRUE(xj3test::WaitUntil("the editor takes a key", [&] {
        Dispatch(vst2::effEditIdle);
        return KeyDown('q', 0) == 1;
    }));
    ASSERT_EQ(Lua("keys = {}"), "");

    EXPECT_EQ(KeyDown(0, 0), 0);  // nothing held
    EXPECT_EQ(Eval("#keys"), "0");

    keyboard.Hold(XK_period);
    EXPECT_EQ(KeyDown(0, 0), 1);
    EXPECT_EQ(Eval("keys[1]"), ".");
    // A record that names a key is forwarded as it is, whatever is held.
    EXPECT_EQ(KeyDown('z', 0), 1);
    EXPECT_EQ(Eval("keys[2]"), "z");
    keyboard.ReleaseAll();

    keyboard.Hold(XK_space);
    keyboard.Hold(XK_plus);
    EXPECT_EQ(KeyDown(0, 0), 1);
    EXPECT_EQ(Eval("keys[3]"), "+");
    keyboard.ReleaseAll();

    EXPECT_EQ(KeyDown(0, 0), 0);
    EXPECT_EQ(Eval("#keys"), "3");
    Dispatch(vst2::effEditClose);
}

}  // namespace
