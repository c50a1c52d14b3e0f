// The game's top-level window: created here for a game that lets the kit make
// it, or only classed when the game made it itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Connection.h"

namespace xwin {

// A top-level window of the game's, as the program looks for it.
struct TopLevelOptions {
  int x = 0;
  int y = 0;
  int width = 1;
  int height = 1;
  std::string title;
  std::string className;  // WM_CLASS instance and class
  uint32_t backgroundRgb = 0;
};

// Creates and maps it with USPosition|USSize hints (so window managers keep
// it where asked), WM_DELETE_WINDOW and _NET_WM_PID; its structure events
// come to connection. 0 on failure.
WindowId CreateTopLevel(Connection& connection, const TopLevelOptions& options);

// Sets WM_CLASS of a window, also one another client created, and selects
// its structure events on connection. False when the window does not exist.
bool SetWindowClass(Connection& connection, WindowId window, std::string_view className);

bool DestroyWindow(Connection& connection, WindowId window);

enum class TopLevelEvent { kOther, kMapped, kCloseRequest, kDestroyed };
// What event means for window: mapped, its close button (WM_DELETE_WINDOW),
// destroyed; kOther for everything else.
TopLevelEvent ClassifyTopLevelEvent(Connection& connection, const _XEvent& event, WindowId window);

}  // namespace xwin
