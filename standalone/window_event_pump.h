#pragma once
// Window-system events the toolkit has read but not yet handed out.
//
// On Linux the toolkit's message loop sleeps on the X connection's socket and
// handles the display's events when bytes arrive there. Xlib, though, also
// reads the socket while it waits for a reply (a repaint's completion check,
// a sync, the pointer's position) and keeps the events it finds in its own
// queue, where they wait, unseen, until the next byte comes: in a program at
// rest, maybe never. A modal loop begun while an event is handled (the setup
// panel, opened by a click) leaves there the events read with that one too.
// So a close request, a resize or a key could go unanswered.
//
// While a WindowEventPump lives, a timer on the message thread hands the
// toolkit's event handler whatever Xlib holds, every 20 ms. (On other
// systems it does nothing.)
#include <juce_events/juce_events.h>

namespace qvn {

class WindowEventPump : private juce::Timer {
public:
    WindowEventPump();
    ~WindowEventPump() override;
    WindowEventPump(const WindowEventPump&) = delete;
    WindowEventPump& operator=(const WindowEventPump&) = delete;

private:
    void timerCallback() override;
};

}  // namespace qvn
