// How an overlay tells which game it serves, so that a sweep of another
// overlay leaves it running: its popup carries _SKYLUME_GAME_WINDOW (type
// WINDOW, one item), the game's window, beside the _NET_WM_PID that GDK sets
// on it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "Connection.h"
#include "WindowId.h"

namespace xwin {

// Sent without waiting; an error (the popup gone) is dropped.
void MarkServedGame(Connection& connection, WindowId popup, WindowId game);

struct ServingOverlay {
  uint32_t pid = 0;  // the popup's _NET_WM_PID
  WindowId popup = 0;
  WindowId game = 0;  // 0 when the popup names none
};

// Every popup of the class (found as FindTopLevels finds windows) and the
// game each names.
std::vector<ServingOverlay> FindServingOverlays(Connection& connection,
                                                std::string_view popupClass);

}  // namespace xwin
