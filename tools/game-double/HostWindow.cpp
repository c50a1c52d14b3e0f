#include "HostWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace gamedouble {

HostWindow::HostWindow(xwin::Connection& connection, Log& log, const std::atomic<uint32_t>& slowMs)
    : connection_(connection), log_(log), slowMs_(slowMs), receiver_(connection) {}

bool HostWindow::Create(const Geometry& geometry, std::string* error) {
  Display* display = connection_.display();
  int screen = DefaultScreen(display);
  // Allocated rather than assumed, so the colour is right on any visual.
  XColor color{};
  color.red = 0x2020;
  color.green = 0x2828;
  color.blue = 0x3030;
  color.flags = DoRed | DoGreen | DoBlue;
  unsigned long background = XAllocColor(display, DefaultColormap(display, screen), &color)
                                 ? color.pixel
                                 : BlackPixel(display, screen);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = background;
  attributes.event_mask = StructureNotifyMask;
  window_ = XCreateWindow(display, connection_.root(), geometry.x, geometry.y,
                          static_cast<unsigned>(geometry.width),
                          static_cast<unsigned>(geometry.height), 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  if (window_ == 0) {
    *error = "cannot create the game window";
    return false;
  }

  // Window managers place a window where the user asked only with US* hints.
  XSizeHints* size = XAllocSizeHints();
  size->flags = USPosition | USSize;
  size->x = geometry.x;
  size->y = geometry.y;
  size->width = geometry.width;
  size->height = geometry.height;
  XWMHints* wm = XAllocWMHints();
  wm->flags = InputHint | StateHint;
  wm->input = True;
  wm->initial_state = NormalState;
  // The program looks for instance or class; both carry the name.
  XClassHint* classHint = XAllocClassHint();
  classHint->res_name = const_cast<char*>(kHostClass);
  classHint->res_class = const_cast<char*>(kHostClass);
  XTextProperty title{};
  char* titleList[] = {const_cast<char*>(kHostTitle)};
  XStringListToTextProperty(titleList, 1, &title);
  XSetWMProperties(display, window_, &title, &title, nullptr, 0, size, wm, classHint);
  XFree(title.value);
  XFree(size);
  XFree(wm);
  XFree(classHint);

  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(kHostTitle),
                  static_cast<int>(std::strlen(kHostTitle)));
  long pid = getpid();
  XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);

  wmProtocols_ = XInternAtom(display, "WM_PROTOCOLS", False);
  wmDeleteWindow_ = XInternAtom(display, "WM_DELETE_WINDOW", False);
  Atom protocols[] = {wmDeleteWindow_};
  XSetWMProtocols(display, window_, protocols, 1);

  XMapWindow(display, window_);
  XFlush(display);
  return true;
}

HostWindow::Change HostWindow::Handle(const XEvent& event) {
  if (receiver_.Dispatch(event, &HostWindow::OnMessage, this)) return Change::kNone;
  switch (event.type) {
    case ClientMessage:
      if (event.xclient.window == window_ && event.xclient.message_type == wmProtocols_ &&
          static_cast<unsigned long>(event.xclient.data.l[0]) == wmDeleteWindow_ && !closing_) {
        // What a game does on the close button; DestroyNotify reports it.
        closing_ = true;
        XDestroyWindow(connection_.display(), window_);
        XFlush(connection_.display());
      }
      break;
    case MapNotify:
      if (event.xmap.window == window_) return Change::kMapped;
      break;
    case DestroyNotify:
      if (event.xdestroywindow.window != window_) break;
      closing_ = true;
      return Change::kDestroyed;
      break;
    default:
      break;
  }
  return Change::kNone;
}

int32_t HostWindow::OnMessage(const xwin::IncomingMessage& message, void* context) {
  auto* self = static_cast<HostWindow*>(context);
  self->log_.Write(message.isCopyData ? json::CopyData(message.wParam, message.dwData, message.data)
                                      : json::Message(message.msg, message.wParam, message.lParam));
  // The sender stays blocked meanwhile, as a busy game's caller would.
  if (uint32_t ms = self->slowMs_.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  return 0;
}

}  // namespace gamedouble
