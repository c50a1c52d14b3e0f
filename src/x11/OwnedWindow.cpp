/*
 * Restacks, withdraws, maps and reparents one window through the XCB connection beneath the Xlib
 * display, and tells whether some client redirects the root's substructure. Restacking depends on
 * where the window sits: a child of the root is configured directly, while for one deeper in the
 * tree an event goes to the root for the window manager to act on. Given a window id of 0, these
 * calls return before they send anything. The changes end in a flush, except reparenting, which
 * ends in a sync.
 */
#include "OwnedWindow.h"

#include <X11/Xlib-xcb.h>

#include <cstring>

#include "Xcb.h"

namespace xwin {
namespace {

// Costs a round trip. A window that no longer exists gives XCB_WINDOW_NONE, which never equals the
// root, so callers treat it like a framed one.
xcb_window_t Parent(xcb_connection_t* c, xcb_window_t window) {
  xcb_generic_error_t* error = nullptr;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), &error);
  std::free(error);
  if (tree == nullptr) return XCB_WINDOW_NONE;
  xcb_window_t parent = tree->parent;
  std::free(tree);
  return parent;
}

// Events a window manager takes on the root for its clients (ICCCM 4.1.4,
// 4.1.5).
void SendToRoot(xcb_connection_t* c, xcb_window_t root, const void* event) {
  Unchecked(
      c, xcb_send_event_checked(
             c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
             static_cast<const char*>(event)));
}

}  // namespace

bool HasWindowManager(Connection& connection) {
  xcb_connection_t* c = XGetXCBConnection(connection.display());
  xcb_generic_error_t* error = nullptr;
  xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
      c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(connection.root())), &error);
  std::free(error);
  if (attributes == nullptr) return false;
  // all_event_masks joins the selections of every client; your_event_mask would tell of this
  // connection's alone.
  bool redirected = (attributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
  std::free(attributes);
  return redirected;
}

void RestackAbove(Connection& connection, WindowId window, WindowId sibling) {
  if (window == 0 || sibling == 0) return;
  xcb_connection_t* c = XGetXCBConnection(connection.display());
  auto rootWindow = static_cast<xcb_window_t>(connection.root());
  if (Parent(c, static_cast<xcb_window_t>(window)) == rootWindow) {
    // A sibling of the game's outer window: restacked directly. Without a
    // window manager nothing else keeps it above the game.
    uint32_t values[] = {static_cast<uint32_t>(sibling), XCB_STACK_MODE_ABOVE};
    // The server reads the values in rising order of their mask bits, sibling (32) before stack
    // mode (64), so the array must keep that order.
    Unchecked(c, xcb_configure_window_checked(
                     c, static_cast<xcb_window_t>(window),
                     XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values));
  } else {
    xcb_configure_request_event_t request;
    std::memset(&request, 0, sizeof request);
    request.response_type = XCB_CONFIGURE_REQUEST;
    request.stack_mode = XCB_STACK_MODE_ABOVE;
    request.parent = rootWindow;
    request.window = static_cast<xcb_window_t>(window);
    request.sibling = static_cast<xcb_window_t>(sibling);
    // With only these two bits set, the zeroed position and size are not taken as a geometry to
    // apply.
    request.value_mask = XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE;
    SendToRoot(c, rootWindow, &request);
  }
  xcb_flush(c);
}

void Withdraw(Connection& connection, WindowId window) {
  if (window == 0) return;
  xcb_connection_t* c = XGetXCBConnection(connection.display());
  auto rootWindow = static_cast<xcb_window_t>(connection.root());
  Unchecked(c, xcb_unmap_window_checked(c, static_cast<xcb_window_t>(window)));
  // The synthetic UnmapNotify tells a window manager that the window leaves
  // for good, also when it was iconic and so already unmapped.
  xcb_unmap_notify_event_t notify;
  std::memset(&notify, 0, sizeof notify);
  notify.response_type = XCB_UNMAP_NOTIFY;
  notify.event = rootWindow;
  notify.window = static_cast<xcb_window_t>(window);
  SendToRoot(c, rootWindow, &notify);
  xcb_flush(c);
}

void Map(Connection& connection, WindowId window) {
  if (window == 0) return;
  xcb_connection_t* c = XGetXCBConnection(connection.display());
  Unchecked(c, xcb_map_window_checked(c, static_cast<xcb_window_t>(window)));
  xcb_flush(c);
}

void ReparentToRoot(Connection& connection, WindowId window) {
  if (window == 0) return;
  xcb_connection_t* c = XGetXCBConnection(connection.display());
  auto rootWindow = static_cast<xcb_window_t>(connection.root());
  if (Parent(c, static_cast<xcb_window_t>(window)) == rootWindow) return;
  Unchecked(c, xcb_reparent_window_checked(c, static_cast<xcb_window_t>(window), rootWindow, 0, 0));
  // Without the wait, a request made on another connection could reach the server before the
  // reparent does.
  connection.Sync();
}

}  // namespace xwin
