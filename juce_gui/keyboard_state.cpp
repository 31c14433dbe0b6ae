// Which keys the desktop's keyboard holds down at this moment, asked of the
// X server itself: JUCE's own key state knows only the keys its windows
// received, and inside a host the host's window has the focus.
// Xlib stays in this file: its macros collide with JUCE's names.
#include <X11/Xlib.h>

#include "juce_gui/gui_api.h"

int QvnGUIFirstHeldKey(const char* characters) {
    if (!characters || !*characters) return 0;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    char held[32] = {};
    XQueryKeymap(display, held);
    int found = 0;
    for (const char* c = characters; *c && !found; ++c) {
        // A printable ASCII character is its own key symbol; the key is found
        // on whichever level of the layout carries it ('+' is shifted '=' on
        // a US keyboard).
        const auto character = static_cast<unsigned char>(*c);
        const KeyCode code = XKeysymToKeycode(display, static_cast<KeySym>(character));
        if (code != 0 && (held[code >> 3] & (1 << (code & 7)))) found = character;
    }
    XCloseDisplay(display);
    return found;
}
