#pragma once
// A left click as the mouse gives it (XTest), at x, y of a window on the
// display: the pointer moves there, the button goes down and up; and the
// close request a window manager sends. The tests that click or close
// windows of other programs or libraries share them. Header-only.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace xj3test {

// The pointer moves to x, y of the window; back once the display has it.
inline void MovePointerInto(Display* display, Window window, int x, int y) {
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    XSync(display, False);
}

inline void ClickInWindow(Display* display, Window window, int x, int y) {
    MovePointerInto(display, window, x, y);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

// What a window manager sends a window when its title bar's close button is
// clicked; back once the display has it.
inline void RequestClose(Display* display, Window window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &e);
    XSync(display, False);
}

}  // namespace xj3test
