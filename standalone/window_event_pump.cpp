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

}  // namespace qvn
