#include "GdkWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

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

void SetWindowName(GdkWindow* window, std::string_view title) {
  GdkDisplay* gdkDisplay = gdk_window_get_display(window);
  Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
  Window xid = gdk_x11_window_get_xid(window);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
  auto length = static_cast<int>(title.size());
  gdk_x11_display_error_trap_push(gdkDisplay);
  XChangeProperty(display, xid, netName, utf8, 8, PropModeReplace, bytes, length);
  XChangeProperty(display, xid, XA_WM_NAME, utf8, 8, PropModeReplace, bytes, length);
  gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
}

void RouteWindowMessages(TargetWindow target, MessageReceiver& receiver,
                         MessageReceiver::Handler handler, void* context) {
  // Lives as long as the filter, which is never removed.
  auto* route = new Route{target, &receiver, handler, context};
  gdk_window_add_filter(nullptr, FilterWindowMessages, route);
}

}  // namespace xwin
