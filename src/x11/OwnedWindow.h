// Stacking and mapping of the program's popup, sent through XCB without
// waiting, as the follower's moves are.
#pragma once

#include "Connection.h"

namespace xwin {

// What an owned window needs beyond moves. All are sent without waiting; an
// error (the window gone) is dropped.
//
// True while a window manager runs: the one client that may redirect the
// root's substructure has done so.
bool HasWindowManager(Connection& connection);
// Stacks window right above sibling, a child of the root. A managed window
// sits in a frame: the window manager is asked, as ICCCM has it.
void RestackAbove(Connection& connection, WindowId window, WindowId sibling);
// Withdraws window (unmapped, and no longer managed), and maps it.
void Withdraw(Connection& connection, WindowId window);
void Map(Connection& connection, WindowId window);
// Takes an unmapped window out of a window manager's frame, if it is in
// one, and waits until the server has done so.
void ReparentToRoot(Connection& connection, WindowId window);

}  // namespace xwin
