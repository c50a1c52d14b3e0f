// Finding a top-level window by class: the lookup behind FindTopLevel and
// TopLevelWatch.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Connection.h"

namespace xwin {

// A top-level window found by its class: an application's top-level window
// (a window manager's client) whose WM_CLASS instance or class part is the
// name.
struct TopLevel {
  WindowId window = 0;       // the window with the class
  WindowId outer = 0;        // what holds it on the screen: itself, or a window manager's frame
  std::optional<Rect> rect;  // outer's rectangle; empty when it vanished while being read
  uint32_t pid = 0;          // its _NET_WM_PID; 0 when it has none
  bool operator==(const TopLevel&) const = default;
};

// How a client is found under any window manager. A child of the root with
// the class is one (no window manager, or one that does not reparent).
// Otherwise a window manager's client is the window with WM_STATE (ICCCM
// 4.1.3.1) at any depth below a child of the root, its frame, whatever class
// the frames carry: the manager's _NET_CLIENT_LIST (EWMH) names them where it
// keeps one, each entry checked against the tree (it still has WM_STATE and
// leads up to a child of the root), and the tree is searched where it keeps
// none or the window is not in it. Where no window below a classless child
// of the root has WM_STATE, a window with the class one level down is found
// through it as through a frame.
//
// Every such window, topmost first.
std::vector<TopLevel> FindTopLevels(Connection& connection, std::string_view name);
// The topmost one (FindWindow's answer); 0 or empty when there is none.
WindowId FindTopLevelByClass(Connection& connection, std::string_view name);
std::optional<TopLevel> FindTopLevel(Connection& connection, std::string_view name);

struct TopLevelScan {
  std::vector<TopLevel> found;    // topmost first
  std::vector<WindowId> order;    // the root's children, bottom to top
  std::vector<WindowId> watched;  // windows below the root whose children were looked into
};

// Reads the root's children and what the lookup needs of them in a few
// pipelined batches. With watch, each window read is first asked for the
// events that tell of a change to what was read (before the read, so that no
// change slips between the two): PropertyChangeMask on every window read,
// and SubstructureNotifyMask on those whose children were read.
TopLevelScan ScanTopLevels(Connection& connection, std::string_view name, bool watch);

}  // namespace xwin
