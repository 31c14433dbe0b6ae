#pragma once
// Window-system events the toolkit has read but not yet handed out (see
// juce_gui/held_window_events.h): while a WindowEventPump lives, a timer on
// the message thread hands them to the toolkit's event handler every 20 ms.
// (On other systems it does nothing.)
#include <juce_events/juce_events.h>

#include <functional>

namespace juce {
class Component;
}
struct _XDisplay;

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

// A window of ours destroyed by another X client (XDestroyWindow from
// outside, as `xdotool windowclose` or a window manager's kill does): the
// toolkit passes that over, and the program would run on without a window.
// While a WindowGoneWatch lives, `gone` runs on the message thread once the
// desktop window of `window` is destroyed by anyone but the toolkit. The
// toolkit's connection drops the news before code of ours could see it, so
// the watch hears it on an X connection of its own. A window the toolkit
// makes anew for the component (a changed title bar) is watched in turn.
// (On other systems it does nothing.)
class WindowGoneWatch {
public:
    WindowGoneWatch(juce::Component& window, std::function<void()> gone);
    ~WindowGoneWatch();
    WindowGoneWatch(const WindowGoneWatch&) = delete;
    WindowGoneWatch& operator=(const WindowGoneWatch&) = delete;

private:
    void Watch();
    void Read();

    juce::Component& window_;
    std::function<void()> gone_;
    _XDisplay* display_ = nullptr;
    unsigned long watched_ = 0;  // the X window watched, or none
    bool told_ = false;
};

}  // namespace qvn
