#include "standalone/window_event_pump.h"

#include "juce_gui/held_window_events.h"

#if JUCE_LINUX || JUCE_BSD
#include <juce_gui_basics/juce_gui_basics.h>
// Xlib after the toolkit: its macros (None, Bool) clash with the toolkit's names.
#include <X11/Xlib.h>
#endif

namespace qvn {

namespace {

constexpr int kIntervalMs = 20;

}  // namespace

WindowEventPump::WindowEventPump() {
#if JUCE_LINUX || JUCE_BSD
    startTimer(kIntervalMs);
#endif
}

WindowEventPump::~WindowEventPump() { stopTimer(); }

void WindowEventPump::timerCallback() { ui::DispatchHeldWindowEvents(); }

WindowGoneWatch::WindowGoneWatch(juce::Component& window, std::function<void()> gone)
    : window_(window), gone_(std::move(gone)) {
#if JUCE_LINUX || JUCE_BSD
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    // The desktop's top-level windows: their making, showing and
    // destruction are told whether or not the server knows the component's
    // window yet (the toolkit's own connection may not have sent it).
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    Watch();
    juce::LinuxEventLoop::registerFdCallback(ConnectionNumber(display_), [this](int) { Read(); });
#endif
}

WindowGoneWatch::~WindowGoneWatch() {
#if JUCE_LINUX || JUCE_BSD
    if (!display_) return;
    juce::LinuxEventLoop::unregisterFdCallback(ConnectionNumber(display_));
    XCloseDisplay(display_);
#endif
}

// Asks for the destruction of the component's present window itself, for
// when a window manager has put it into a frame of its own (the desktop's
// news then tells only of the frame). A window the server does not know
// yet is asked for again once the desktop's news names it.
void WindowGoneWatch::Watch() {
#if JUCE_LINUX || JUCE_BSD
    juce::ComponentPeer* peer = window_.getPeer();
    watched_ = peer ? reinterpret_cast<::Window>(peer->getNativeHandle()) : 0;
    if (watched_) XSelectInput(display_, watched_, StructureNotifyMask);
    XFlush(display_);
#endif
}

void WindowGoneWatch::Read() {
#if JUCE_LINUX || JUCE_BSD
    bool destroyed = false;
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (!watched_) continue;
        if (event.type == CreateNotify || event.type == MapNotify || event.type == ReparentNotify) {
            const ::Window which = event.type == CreateNotify ? event.xcreatewindow.window
                                   : event.type == MapNotify  ? event.xmap.window
                                                              : event.xreparent.window;
            if (which == watched_) XSelectInput(display_, watched_, StructureNotifyMask);
            continue;
        }
        if (event.type != DestroyNotify || event.xdestroywindow.window != watched_) continue;
        // The toolkit destroys a window only with its peer: a peer that
        // still holds the window lost it to someone else.
        juce::ComponentPeer* peer = window_.getPeer();
        if (peer && reinterpret_cast<::Window>(peer->getNativeHandle()) == watched_) {
            destroyed = true;
            watched_ = 0;
        } else {
            Watch();
        }
    }
    if (destroyed && !told_) {
        told_ = true;
        gone_();
    }
#endif
}

}  // namespace qvn
