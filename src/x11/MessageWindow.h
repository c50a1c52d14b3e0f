// A window of the game's side that takes the page's messages in place of the
// game's own window: the host window's _SKYLUME_MESSAGE_WINDOW property
// (type WINDOW, one item) names it. A toolkit that keeps its X events to
// itself (GLFW) then never sees them, and the kit answers on its own
// connection. Senders fall back to the host window when it names none or one
// that is gone.
#pragma once

#include "Connection.h"
#include "WindowId.h"

namespace xwin {

inline constexpr const char* kMessageWindowProperty = "_SKYLUME_MESSAGE_WINDOW";

// An unmapped InputOnly top-level window with a class of its own
// ("winmsg", "SKYLUME_MESSAGES"), so that lookups by class pass it by.
WindowId CreateMessageWindow(Connection& connection);

// Names messages (0: removes the name) on host. Errors (host gone) are dropped.
void NameMessageWindow(Connection& connection, WindowId host, WindowId messages);

// The window host names, or 0 (none, or host gone). One round trip.
WindowId NamedMessageWindow(Connection& connection, WindowId host);

unsigned long MessageWindowAtom(Connection& connection);

}  // namespace xwin
