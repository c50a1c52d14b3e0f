// The window layer's name for a window, for users that need nothing else of
// the layer.
#pragma once

namespace xwin {

using WindowId = unsigned long;  // an X11 window id; 0 is "no window"

}  // namespace xwin
