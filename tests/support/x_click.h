#pragma once
// A left click as the mouse gives it (XTest), at x, y of a window on the
// display: the pointer moves there, the button goes down and up. The tests
// that click windows of other programs or libraries share it. Header-only.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace xj3test {

inline void ClickInWindow(Display* display, Window window, int x, int y) {
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

}  // namespace xj3test
