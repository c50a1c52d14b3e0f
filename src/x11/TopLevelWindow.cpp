/*
 * Creates and destroys top-level X11 windows, puts a class on an existing one, and sorts the
 * events that come back for them. Creation sets what a window manager reads (class, title, size,
 * pid, close protocol) before mapping the window. It also selects the structure events and
 * registers the close protocol that the classifier later recognises. Requests that the server may
 * refuse run under an ErrorTrap, whose result becomes the return value.
 */
#include "TopLevelWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ErrorTrap.h"

namespace xwin {
namespace {

// One name serves as both instance and class, so a lookup by either part of WM_CLASS finds the
// window. Xlib only reads the strings, hence the const_cast, and XFree releases just the struct:
// className keeps its own buffer.
void SetClassHint(Display* display, Window window, const std::string& className) {
  XClassHint* hint = XAllocClassHint();
  hint->res_name = const_cast<char*>(className.c_str());
  hint->res_class = const_cast<char*>(className.c_str());
  XSetClassHint(display, window, hint);
  XFree(hint);
}

}  // namespace

WindowId CreateTopLevel(Connection& connection, const TopLevelOptions& options) {
  Display* display = connection.display();
  const int screen = DefaultScreen(display);
  // Allocated rather than assumed, so the colour is right on any visual.
  XColor color{};
  // Widens 8 bits to the 16 that XColor takes: times 0x101 repeats the byte, so 0x80 becomes
  // 0x8080 and 0xff becomes 0xffff, full intensity.
  color.red = static_cast<unsigned short>(((options.backgroundRgb >> 16) & 0xff) * 0x101);
  color.green = static_cast<unsigned short>(((options.backgroundRgb >> 8) & 0xff) * 0x101);
  color.blue = static_cast<unsigned short>((options.backgroundRgb & 0xff) * 0x101);
  color.flags = DoRed | DoGreen | DoBlue;
  const unsigned long background = XAllocColor(display, DefaultColormap(display, screen), &color)
                                       ? color.pixel
                                       : BlackPixel(display, screen);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = background;
  attributes.event_mask = StructureNotifyMask;
  ErrorTrap trap(display);
  // X refuses a zero width or height with BadValue, so 0 or a negative size becomes 1.
  const Window window = XCreateWindow(
      display, connection.root(), options.x, options.y,
      static_cast<unsigned>(options.width > 0 ? options.width : 1),
      static_cast<unsigned>(options.height > 0 ? options.height : 1), 0, CopyFromParent,
      InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  // Xlib picks the id on the client side, so it is nonzero even when the server refuses the
  // window; only the trap tells of that.
  if (window == 0 || trap.Failed()) return 0;

  XSizeHints* size = XAllocSizeHints();
  // Marked as the user's choice, so that a window manager is inclined to keep this position
  // instead of placing the window itself.
  size->flags = USPosition | USSize;
  size->x = options.x;
  size->y = options.y;
  size->width = options.width;
  size->height = options.height;
  XWMHints* wm = XAllocWMHints();
  wm->flags = InputHint | StateHint;
  wm->input = True;
  wm->initial_state = NormalState;
  XClassHint* classHint = XAllocClassHint();
  classHint->res_name = const_cast<char*>(options.className.c_str());
  classHint->res_class = const_cast<char*>(options.className.c_str());
  XTextProperty title{};
  char* titleList[] = {const_cast<char*>(options.title.c_str())};
  XStringListToTextProperty(titleList, 1, &title);
  XSetWMProperties(display, window, &title, &title, nullptr, 0, size, wm, classHint);
  XFree(title.value);
  XFree(size);
  XFree(wm);
  XFree(classHint);

  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(options.title.c_str()),
                  static_cast<int>(options.title.size()));
  // Xlib reads format 32 data as an array of long, even where long has 64 bits, so the pid must
  // not be passed as an int.
  const long pid = getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  // With this protocol set, a window manager asks for a close by ClientMessage instead of cutting
  // off the client.
  Atom protocols[] = {XInternAtom(display, "WM_DELETE_WINDOW", False)};
  XSetWMProtocols(display, window, protocols, 1);
  XMapWindow(display, window);
  XFlush(display);
  return window;
}

bool SetWindowClass(Connection& connection, WindowId window, std::string_view className) {
  Display* display = connection.display();
  if (!connection.IsWindow(window)) return false;
  ErrorTrap trap(display);
  // The copy supplies the terminating NUL that a string_view need not have and Xlib needs.
  SetClassHint(display, window, std::string(className));
  // Another client's window: its mask on this connection is ours alone.
  XSelectInput(display, window, StructureNotifyMask);
  return !trap.Failed();
}

bool DestroyWindow(Connection& connection, WindowId window) {
  ErrorTrap trap(connection.display());
  XDestroyWindow(connection.display(), window);
  return !trap.Failed();
}

TopLevelEvent ClassifyTopLevelEvent(Connection& connection, const XEvent& event, WindowId window) {
  switch (event.type) {
    case MapNotify:
      return event.xmap.window == window ? TopLevelEvent::kMapped : TopLevelEvent::kOther;
    case DestroyNotify:
      return event.xdestroywindow.window == window ? TopLevelEvent::kDestroyed
                                                   : TopLevelEvent::kOther;
    case ClientMessage: {
      static thread_local Display* internedFor = nullptr;
      static thread_local Atom protocols = 0;
      static thread_local Atom deleteWindow = 0;
      // The atoms are kept per thread for the last display used, which spares a lookup on each
      // ClientMessage; another display interns them anew.
      if (internedFor != connection.display()) {
        internedFor = connection.display();
        protocols = XInternAtom(internedFor, "WM_PROTOCOLS", False);
        deleteWindow = XInternAtom(internedFor, "WM_DELETE_WINDOW", False);
      }
      const bool close = event.xclient.window == window &&
                         event.xclient.message_type == protocols &&
                         static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow;
      return close ? TopLevelEvent::kCloseRequest : TopLevelEvent::kOther;
    }
    default:
      return TopLevelEvent::kOther;
  }
}

}  // namespace xwin
