/*
 * Stores a game's window id in a property on an overlay's popup, and reads that property back from
 * the popups of a class. Writer and reader must agree on the atom, the type WINDOW and the 32-bit
 * format. The reader sends its property requests for all popups before it takes the first reply,
 * so more popups do not mean more round trips.
 */
#include "ServedGame.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>

#include "TopLevelScan.h"
#include "Xcb.h"

namespace xwin {
namespace {

xcb_atom_t ServedAtom(Display* display) {
  return static_cast<xcb_atom_t>(XInternAtom(display, "_SKYLUME_GAME_WINDOW", False));
}

}  // namespace

void MarkServedGame(Connection& connection, WindowId popup, WindowId game) {
  if (popup == 0) return;
  xcb_connection_t* c = XGetXCBConnection(connection.display());
  auto value = static_cast<xcb_window_t>(game);
  // Replacing drops the id written before, so a popup names one game at a time.
  Unchecked(c, xcb_change_property_checked(
                   c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(popup),
                   ServedAtom(connection.display()), XCB_ATOM_WINDOW, 32, 1, &value));
  xcb_flush(c);
}

std::vector<ServingOverlay> FindServingOverlays(Connection& connection,
                                                std::string_view popupClass) {
  xcb_connection_t* c = XGetXCBConnection(connection.display());
  const xcb_atom_t served = ServedAtom(connection.display());
  std::vector<TopLevel> popups = FindTopLevels(connection, popupClass);
  std::vector<xcb_get_property_cookie_t> cookies;
  for (const TopLevel& popup : popups) {
    cookies.push_back(xcb_get_property(c, 0, static_cast<xcb_window_t>(popup.window), served,
                                       XCB_ATOM_WINDOW, 0, 1));
  }
  std::vector<ServingOverlay> overlays;
  for (size_t i = 0; i < popups.size(); ++i) {
    auto reply = Take<xcb_get_property_reply_t>(c, cookies[i], xcb_get_property_reply);
    WindowId game = 0;
    // A popup without the property, or with one of another type, keeps game at 0 and is still
    // listed.
    if (reply && reply->type == XCB_ATOM_WINDOW && reply->format == 32 &&
        xcb_get_property_value_length(reply.get()) >= 4) {
      game = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    }
    overlays.push_back({popups[i].pid, popups[i].window, game});
  }
  return overlays;
}

}  // namespace xwin
