// The window-system events Xlib has already read reach the program's
// windows while a WindowEventPump lives, also when nothing more comes on the
// display's connection: a close request that a round trip of the toolkit's
// own (here the pointer's position asked for) took off the socket.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "gui_test_support.h"
#include "juce_gui/gui_api.h"
#include "standalone/window_event_pump.h"
#include "tests/support/x_click.h"

namespace {

// A window as the program's: the close button counts the requests.
class CountingWindow : public juce::DocumentWindow {
public:
    CountingWindow()
        : DocumentWindow("pump test", juce::Colours::black, juce::DocumentWindow::closeButton, true) {
        setUsingNativeTitleBar(true);
        centreWithSize(300, 200);
    }
    void closeButtonPressed() override { ++closeRequests; }
    int closeRequests = 0;
};

}  // namespace

TEST(WindowEventPump, ACloseRequestXlibHasAlreadyReadReachesTheWindow) {
    if (!QvnGUIHaveDisplay()) GTEST_SKIP() << "no display";
    guitest::InstallXErrorReporter();
    CountingWindow window;
    window.setVisible(true);
    ASSERT_TRUE(guitest::WaitUntilMapped(window));
    ASSERT_TRUE(guitest::DeliverWindowSystemEvents(window));

    qvn::WindowEventPump pump;
    // Sent from a connection of the test's own.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    xj3test::RequestClose(display, reinterpret_cast<Window>(window.getPeer()->getNativeHandle()));
    XCloseDisplay(display);
    // The toolkit asks the display where the pointer is: the reply comes
    // after the close request, which Xlib keeps in its queue meanwhile.
    juce::Desktop::getMousePosition();
    EXPECT_TRUE(xj3test::WaitForEvents("the close request reaches the window", [&] { return window.closeRequests == 1; }));
}
