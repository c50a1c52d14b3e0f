/*
 * Creates the window that receives messages and publishes or looks up its id in a property on the
 * host window. Writing the name only queues and flushes a request, while reading it waits for the
 * server's reply. Both use the XCB connection beneath the Xlib display, so their requests keep
 * their order with Xlib's.
 */
#include "MessageWindow.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "Xcb.h"

namespace xwin {
namespace {

xcb_atom_t NameAtom(Display* display) {
  return static_cast<xcb_atom_t>(XInternAtom(display, kMessageWindowProperty, False));
}

}  // namespace

unsigned long MessageWindowAtom(Connection& connection) { return NameAtom(connection.display()); }

WindowId CreateMessageWindow(Connection& connection) {
  Display* display = connection.display();
  const Window window = XCreateWindow(display, connection.root(), -1, -1, 1, 1, 0, CopyFromParent,
                                      InputOnly, CopyFromParent, 0, nullptr);
  XClassHint hint{const_cast<char*>("winmsg"), const_cast<char*>("SKYLUME_MESSAGES")};
  XSetClassHint(display, window, &hint);
  // Nothing here waits for a reply, so without the flush the new window could stay in the output
  // buffer.
  XFlush(display);
  return window;
}

void NameMessageWindow(Connection& connection, WindowId host, WindowId messages) {
  if (host == 0) return;
  xcb_connection_t* c = XGetXCBConnection(connection.display());
  const xcb_atom_t name = NameAtom(connection.display());
  if (messages == 0) {
    Unchecked(c, xcb_delete_property_checked(c, static_cast<xcb_window_t>(host), name));
  } else {
    // Format 32 needs a 32-bit item, while Xlib's Window is an unsigned long and may be wider.
    auto value = static_cast<xcb_window_t>(messages);
    Unchecked(c,
              xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(host),
                                          name, XCB_ATOM_WINDOW, 32, 1, &value));
  }
  xcb_flush(c);
}

WindowId NamedMessageWindow(Connection& connection, WindowId host) {
  if (host == 0) return 0;
  xcb_connection_t* c = XGetXCBConnection(connection.display());
  auto reply = Take<xcb_get_property_reply_t>(
      c,
      xcb_get_property(c, 0, static_cast<xcb_window_t>(host), NameAtom(connection.display()),
                       XCB_ATOM_WINDOW, 0, 1),
      xcb_get_property_reply);
  // A host without the property still yields a reply, with type 0 and no value. The length check
  // makes sure that the four bytes read below are there.
  if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 ||
      xcb_get_property_value_length(reply.get()) < 4) {
    return 0;
  }
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

}  // namespace xwin
