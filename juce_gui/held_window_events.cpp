#include "juce_gui/held_window_events.h"

#include <juce_core/system/juce_TargetPlatform.h>

#if JUCE_LINUX || JUCE_BSD
// The toolkit's own view of its X display (its other modules take it the
// same way). Built without the precompiled toolkit header, which leaves the
// X part out.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

namespace qvn::ui {

#if JUCE_LINUX || JUCE_BSD
namespace {

::Display* ToolkitDisplay() {
    auto* windows = juce::XWindowSystem::getInstanceWithoutCreating();
    return windows ? windows->getDisplay() : nullptr;
}

}  // namespace
#endif

int HeldWindowEvents() {
#if JUCE_LINUX || JUCE_BSD
    ::Display* display = ToolkitDisplay();
    if (!display) return 0;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    return QLength(display);
#else
    return 0;
#endif
}

void DispatchHeldWindowEvents() {
#if JUCE_LINUX || JUCE_BSD
    // The handler the loop runs when the socket has bytes: it takes every
    // event Xlib holds, and returns at once when there is none.
    if (HeldWindowEvents() > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(ConnectionNumber(ToolkitDisplay()));
#endif
}

}  // namespace qvn::ui
