// Finding a top-level window by class: the lookup behind FindTopLevel and
// TopLevelWatch.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "Connection.h"

namespace xwin {

// A top-level window found by its class.
struct TopLevel {
  WindowId window = 0;       // the window with the class
  WindowId outer = 0;        // what holds it on the screen: itself, or a window manager's frame
  std::optional<Rect> rect;  // outer's rectangle; empty when it vanished while being read
  bool operator==(const TopLevel&) const = default;
};

// First top-level window whose WM_CLASS instance or class part equals name,
// topmost first; windows reparented into a window-manager frame are found
// through their frame. 0 when there is none.
WindowId FindTopLevelByClass(Connection& connection, std::string_view name);
// The same lookup, with the found window's frame and outer rectangle read
// in the same round trips.
std::optional<TopLevel> FindTopLevel(Connection& connection, std::string_view name);

struct TopLevelScan {
  std::optional<TopLevel> found;
  std::vector<WindowId> order;   // the root's children, bottom to top
  std::vector<WindowId> frames;  // classless ones whose children were looked into
};

// Reads the root's children and what the lookup needs of them in a few
// pipelined batches. With watch, each window read is first asked for the
// events that tell of a change to what was read (before the read, so that no
// change slips between the two): PropertyChangeMask and SubstructureNotifyMask
// on the root's children, PropertyChangeMask one level down.
TopLevelScan ScanTopLevels(Connection& connection, std::string_view name, bool watch);

}  // namespace xwin
