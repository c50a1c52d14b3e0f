/*
 * Gets the frame's reach on each side by subtracting the client area's place on the root from the
 * outer rectangle.
 */
#include "FrameExtents.h"

#include <X11/Xlib.h>

#include "ErrorTrap.h"

namespace xwin {

std::optional<FrameExtents> MeasureFrameExtents(Connection& connection, WindowId window) {
  const std::optional<Rect> outer = connection.GetWindowRect(window);
  if (!outer) return std::nullopt;
  Display* display = connection.display();
  ErrorTrap trap(display);
  XWindowAttributes attributes;
  int x = 0;
  int y = 0;
  Window child = 0;
  // The client area's origin (inside the window's own border) on the root.
  if (XGetWindowAttributes(display, window, &attributes) == 0 ||
      XTranslateCoordinates(display, window, connection.root(), 0, 0, &x, &y, &child) == 0 ||
      trap.Caught()) {
    return std::nullopt;
  }
  FrameExtents extents;
  // With an outer rectangle from 100,100 to 908,630 and an 800 by 500 client area at 104,126,
  // left, right and bottom are 4 and top is 26.
  extents.left = x - outer->left;
  extents.top = y - outer->top;
  extents.right = outer->right - (x + attributes.width);
  extents.bottom = outer->bottom - (y + attributes.height);
  return extents;
}

}  // namespace xwin
