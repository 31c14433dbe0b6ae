#pragma once
// Window-system events the toolkit has read but not yet handed out.
//
// On Linux the toolkit's message loop sleeps on the X connection's socket and
// handles the display's events when bytes arrive there. Xlib, though, also
// reads the socket while it waits for a reply (a repaint's completion check,
// a sync, the pointer's position) and keeps the events it finds in its own
// queue, where they wait, unseen, until the next byte comes: in a window at
// rest, maybe never. A modal loop begun while an event is handled (a setup
// panel opened by a click) leaves there the events read with that one too.
// So a click, a close request, a resize or a key could go unanswered.
//
// DispatchHeldWindowEvents hands the toolkit's event handler whatever Xlib
// holds for its display, on the message thread: the standalone program's
// timer calls it (standalone/window_event_pump.h), the plug-in's editor
// with every idle call of the host's (QvnGUIIdle). On other systems it does
// nothing.

namespace qvn::ui {

void DispatchHeldWindowEvents();
// How many events Xlib holds for the toolkit's display now (0 without one).
int HeldWindowEvents();

}  // namespace qvn::ui
