#include "standalone/window_event_pump.h"

#if JUCE_LINUX || JUCE_BSD
// The toolkit's own view of its X display (its other modules take it the
// same way).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

namespace qvn {

namespace {

constexpr int kIntervalMs = 20;

// Hands the toolkit the events Xlib holds for its display, if any.
void DispatchHeldEvents() {
#if JUCE_LINUX || JUCE_BSD
    auto* windows = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windows ? windows->getDisplay() : nullptr;
    if (!display) return;
    int held = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        held = QLength(display);
    }
    // The handler the loop runs when the socket has bytes: it takes every
    // event Xlib holds, and returns at once when there is none.
    if (held > 0) juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(ConnectionNumber(display));
#endif
}

}  // namespace

WindowEventPump::WindowEventPump() {
#if JUCE_LINUX || JUCE_BSD
    startTimer(kIntervalMs);
#endif
}

WindowEventPump::~WindowEventPump() { stopTimer(); }

void WindowEventPump::timerCallback() { DispatchHeldEvents(); }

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
