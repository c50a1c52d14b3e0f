/*
 * Connects GDK's windows with plain X ones: it converts between GdkWindow and X id, keeps a raw
 * child window that carries a name, asks for activation, and filters incoming client messages into
 * a MessageReceiver. NamedChildWindow talks to the server over GDK's own connection, so its window
 * requests sit between a push and a pop of GDK's error trap.
 */
#include "GdkWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>

namespace xwin {

namespace {

struct Route {
  TargetWindow target;
  MessageReceiver* receiver;
  MessageReceiver::Handler handler;
  void* context;
};

GdkFilterReturn FilterWindowMessages(GdkXEvent* native, GdkEvent*, gpointer data) {
  const auto* route = static_cast<const Route*>(data);
  auto* event = static_cast<XEvent*>(native);
  // The type is tested first, as xclient means something only in a ClientMessage. target() is then
  // asked afresh, so a changed target takes effect with the next message.
  if (event->type != ClientMessage || event->xclient.window != route->target()) {
    return GDK_FILTER_CONTINUE;
  }
  return route->receiver->Dispatch(*event, route->handler, route->context) ? GDK_FILTER_REMOVE
                                                                           : GDK_FILTER_CONTINUE;
}

}  // namespace

WindowId NativeWindowId(GdkWindow* window) {
  return window != nullptr ? gdk_x11_window_get_xid(window) : 0;
}

GdkWindow* ForeignWindow(GdkDisplay* display, WindowId window) {
  return gdk_x11_window_foreign_new_for_display(display, window);
}

NamedChildWindow::NamedChildWindow(GdkWindow* parent, int width, int height)
    : display_(Retain(gdk_window_get_display(parent))) {
  Display* display = GDK_DISPLAY_XDISPLAY(display_.get());
  // The value mask passed below is 0, so the server is sent none of these attributes.
  XSetWindowAttributes attributes{};
  // Xlib picks the new id on the client side, so id_ is set even if the server refuses the window.
  // The matching pop does not wait for the server: errors of the requests in between are dropped
  // whenever they arrive.
  gdk_x11_display_error_trap_push(display_.get());
  // Depth 0 and the parent's visual: what an input-only window must have.
  id_ = XCreateWindow(display, gdk_x11_window_get_xid(gdk_window_get_toplevel(parent)), 0, 0,
                      static_cast<unsigned>(std::max(width, 1)),
                      static_cast<unsigned>(std::max(height, 1)), 0, 0, InputOnly, CopyFromParent,
                      0, &attributes);
  gdk_x11_display_error_trap_pop_ignored(display_.get());
}

NamedChildWindow::~NamedChildWindow() {
  // The parent may have taken it along already.
  gdk_x11_display_error_trap_push(display_.get());
  XDestroyWindow(GDK_DISPLAY_XDISPLAY(display_.get()), id_);
  gdk_x11_display_error_trap_pop_ignored(display_.get());
}

void NamedChildWindow::Resize(int width, int height) {
  gdk_x11_display_error_trap_push(display_.get());
  // The lower bound applies before the cast: -3 would otherwise turn into a huge unsigned size,
  // and the server rejects 0.
  XResizeWindow(GDK_DISPLAY_XDISPLAY(display_.get()), id_,
                static_cast<unsigned>(std::max(width, 1)),
                static_cast<unsigned>(std::max(height, 1)));
  gdk_x11_display_error_trap_pop_ignored(display_.get());
}

void NamedChildWindow::SetName(std::string_view name) {
  Display* display = GDK_DISPLAY_XDISPLAY(display_.get());
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  // In format 8 the length counts bytes, not characters: a name of one two-byte UTF-8 letter has
  // length 2. No terminating zero is needed, so any string_view will do.
  auto length = static_cast<int>(name.size());
  gdk_x11_display_error_trap_push(display_.get());
  XChangeProperty(display, id_, netName, utf8, 8, PropModeReplace, bytes, length);
  XChangeProperty(display, id_, XA_WM_NAME, utf8, 8, PropModeReplace, bytes, length);
  gdk_x11_display_error_trap_pop_ignored(display_.get());
}

void RequestActivation(GdkWindow* window, uint32_t time) {
  if (window == nullptr) return;
  // GDK caches what the manager supports: no round trip here. Its request
  // names this program as the source and carries the click's time, which
  // focus stealing prevention weighs against the active window's.
  if (!gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(window),
                                           gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"))) {
    return;
  }
  gdk_window_focus(window, time);
}

void RouteWindowMessages(TargetWindow target, MessageReceiver& receiver,
                         MessageReceiver::Handler handler, void* context) {
  // Lives as long as the filter, which is never removed.
  auto* route = new Route{target, &receiver, handler, context};
  // A null window makes the filter see every event GDK reads, before GDK translates it. As it
  // stays installed, receiver and context must remain valid for as long as GDK reads events.
  gdk_window_add_filter(nullptr, FilterWindowMessages, route);
}

}  // namespace xwin
