/*
 * Opens an X display and wraps the calls that find, measure and move windows on it. The Xlib calls
 * that name a window run under an ErrorTrap, so a window that vanished turns into false, 0 or an
 * empty result; PostMove goes through XCB and reports nothing. GetWindowRect rests on OuterWindow,
 * which climbs the window tree one query at a time.
 */
#include "Connection.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>

#include <chrono>
#include <thread>

#include "Coordinates.h"
#include "ErrorTrap.h"
#include "Xcb.h"

namespace xwin {
namespace {

// Owns what XQueryTree hands out.
struct Children {
  Window root = 0;
  Window parent = 0;
  Window* list = nullptr;
  unsigned int count = 0;
  ~Children() {
    if (list != nullptr) XFree(list);
  }
};

bool QueryTree(Display* display, Window window, Children& out) {
  ErrorTrap trap(display);
  Status ok = XQueryTree(display, window, &out.root, &out.parent, &out.list, &out.count);
  return ok != 0 && !trap.Caught();
}

}  // namespace

std::unique_ptr<Connection> Connection::Open(const char* displayName) {
  Display* display = XOpenDisplay(displayName);
  // A busy server refuses connections for a moment (EAGAIN on its socket's
  // backlog, seen with Xvfb); give it up to half a second.
  for (int attempt = 0; display == nullptr && attempt < 50; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    display = XOpenDisplay(displayName);
  }
  if (display == nullptr) return nullptr;
  InstallErrorHandler();
  RegisterDisplay(display, true);
  return std::unique_ptr<Connection>(new Connection(display));
}

Connection::~Connection() {
  // Taken out of the set before the close frees the Display, because a later connection may get
  // the same address.
  RegisterDisplay(display_, false);
  XCloseDisplay(display_);
}

WindowId Connection::root() const { return DefaultRootWindow(display_); }

bool Connection::IsWindow(WindowId window) {
  if (window == 0) return false;
  XWindowAttributes attributes;
  ErrorTrap trap(display_);
  Status ok = XGetWindowAttributes(display_, window, &attributes);
  return ok != 0 && !trap.Caught();
}

WindowId Connection::OuterWindow(WindowId window) {
  if (window == 0) return 0;
  Window outer = window;
  for (int depth = 0; depth < 16; ++depth) {
    Children tree;
    if (!QueryTree(display_, outer, tree)) return 0;
    // For client 30 in frame 20 under root 1, the first query gives parent 20 and the second gives
    // parent 1, so 20 is returned. The root itself has parent 0 and is its own answer.
    if (tree.parent == 0 || tree.parent == tree.root) break;
    outer = tree.parent;
  }
  return outer;
}

std::optional<Rect> Connection::GetWindowRect(WindowId window, WindowId* outerOut) {
  // The frame's rectangle when a window manager wrapped the window in one.
  Window outer = OuterWindow(window);
  // Written before the checks, so the caller gets 0 here when the window is gone.
  if (outerOut != nullptr) *outerOut = outer;
  if (outer == 0) return std::nullopt;
  XWindowAttributes attributes;
  ErrorTrap trap(display_);
  if (XGetWindowAttributes(display_, outer, &attributes) == 0 || trap.Caught()) {
    return std::nullopt;
  }
  // Positions are relative to the parent, which for an outer window is the root. With x 100, width
  // 800 and border 2, right becomes 904.
  return Rect::FromGeometry(attributes.x, attributes.y, attributes.width, attributes.height,
                            attributes.border_width);
}

bool Connection::MoveWindow(WindowId window, int x, int y, int width, int height) {
  if (window == 0) return false;
  ErrorTrap trap(display_);
  // An x of 40000 becomes 32767, and a width of 0 becomes 1, since the server rejects empty
  // windows.
  XMoveResizeWindow(display_, window, ClampPosition(x), ClampPosition(y),
                    static_cast<unsigned int>(ClampSize(width)),
                    static_cast<unsigned int>(ClampSize(height)));
  return !trap.Failed();
}

void Connection::PostMove(WindowId window, int x, int y, int width, int height) {
  if (window == 0) return;
  xcb_connection_t* c = XGetXCBConnection(display_);
  // Within what the protocol carries: a larger number is cut to 16 bits on
  // the wire and the window lands at a wrapped place.
  uint32_t values[] = {
      static_cast<uint32_t>(ClampPosition(x)), static_cast<uint32_t>(ClampPosition(y)),
      static_cast<uint32_t>(ClampSize(width)), static_cast<uint32_t>(ClampSize(height))};
  // The server takes the values in ascending order of the mask bits, so the array above has to
  // stay x, y, width, height.
  uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                  XCB_CONFIG_WINDOW_HEIGHT;
  Unchecked(c, xcb_configure_window_checked(c, static_cast<xcb_window_t>(window), mask, values));
  xcb_flush(c);
}

void Connection::Sync() { XSync(display_, False); }

int Connection::fd() const { return ConnectionNumber(display_); }

bool Connection::HasQueuedEvents() const { return XEventsQueued(display_, QueuedAlready) > 0; }

void Connection::DrainEvents(void (*visit)(const XEvent& event, void* context), void* context) {
  // XPending also flushes requests and reads what the socket holds, so XNextEvent finds an event
  // waiting and does not block.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    visit(event, context);
  }
}

}  // namespace xwin
