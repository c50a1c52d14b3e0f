// How far a window manager's frame reaches beyond a window's client area:
// the outer rectangle is the one GetWindowRect reads (the frame from the
// window tree), so a popup placed at these offsets covers the client area.
#pragma once

#include <optional>

#include "WindowLayer.h"

namespace xwin {

struct FrameExtents {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

// Empty when the window does not exist.
std::optional<FrameExtents> MeasureFrameExtents(Connection& connection, WindowId window);

}  // namespace xwin
