// Under sway (XWayland), what its X window manager will not do for the popup
// is asked of sway through its command socket: the popup floats where the
// game's corner and the offsets put it (sway centres a floating X window and
// puts it back there on every configure request), and a click gives it the
// keyboard, and a click into the game gives that back (sway's X window
// manager undoes a focus change one client makes to another's window), and
// the popup goes to the game's workspace, where sway shows and hides it with
// the game.
#pragma once

#include "WindowId.h"

// True when the program runs under sway and sway answers ($SWAYSOCK);
// decided at the first call, from any thread.
bool UnderSway();

// Moves FrameWindow through sway; false when not under sway or sway refused
// (then the caller moves it through X).
bool PlaceFrameThroughSway(int x, int y);

// Before FrameWindow is mapped: sway focuses a new window when it maps it,
// which would take the game's keyboard; it is told not to for this one.
void KeepSwayFromFocusingOnMap(xwin::WindowId window);

// From then on a press of a pointer button over FrameWindow focuses it, and
// one over the game's window outside it focuses the game. Nothing when not
// under sway.
void StartSwayClickFocus();

// From then on FrameWindow is kept on the workspace that holds the game's
// window. Nothing when not under sway.
void StartSwayWorkspaceFollow();
