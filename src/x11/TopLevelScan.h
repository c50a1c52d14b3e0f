// The lookup behind Connection::FindTopLevel and TopLevelWatch.
#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string_view>
#include <vector>

#include "WindowLayer.h"

namespace xwin {

struct TopLevelScan {
  std::optional<TopLevel> found;
  std::vector<xcb_window_t> order;   // the root's children, bottom to top
  std::vector<xcb_window_t> frames;  // classless ones whose children were looked into
};

// Reads the root's children and what the lookup needs of them in a few
// pipelined batches. With watch, each window read is first asked for the
// events that tell of a change to what was read (before the read, so that no
// change slips between the two): PropertyChangeMask and SubstructureNotifyMask
// on the root's children, PropertyChangeMask one level down.
TopLevelScan ScanTopLevels(xcb_connection_t* c, xcb_window_t root, std::string_view name,
                           bool watch);

// A request whose error, if any, is dropped inside XCB rather than reaching
// Xlib's error handler.
void Unchecked(xcb_connection_t* c, xcb_void_cookie_t cookie);

// This connection's event mask on window.
void SelectEvents(xcb_connection_t* c, xcb_window_t window, uint32_t mask);

}  // namespace xwin
