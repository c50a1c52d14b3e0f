#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "ErrorTrap.h"
#include "WindowLayer.h"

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

enum class ClassHint { kMatch, kOther, kNone };

ClassHint ReadClass(Display* display, Window window, std::string_view name) {
  XClassHint hint{};
  ErrorTrap trap(display);
  if (XGetClassHint(display, window, &hint) == 0) return ClassHint::kNone;
  bool match = (hint.res_name != nullptr && name == hint.res_name) ||
               (hint.res_class != nullptr && name == hint.res_class);
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return match ? ClassHint::kMatch : ClassHint::kOther;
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
  RegisterDisplay(display_, false);
  XCloseDisplay(display_);
}

WindowId Connection::root() const { return DefaultRootWindow(display_); }

WindowId Connection::FindTopLevelByClass(std::string_view name) {
  Children top;
  if (!QueryTree(display_, root(), top)) return 0;
  // XQueryTree lists bottom to top; the topmost match wins, as FindWindow's
  // Z-order walk does.
  for (unsigned int i = top.count; i-- > 0;) {
    Window candidate = top.list[i];
    ClassHint hint = ReadClass(display_, candidate, name);
    if (hint == ClassHint::kMatch) return candidate;
    if (hint == ClassHint::kOther) continue;
    // A reparenting window manager's frame has no class of its own and holds
    // the client one level down.
    Children framed;
    if (!QueryTree(display_, candidate, framed)) continue;
    for (unsigned int j = framed.count; j-- > 0;) {
      if (ReadClass(display_, framed.list[j], name) == ClassHint::kMatch) return framed.list[j];
    }
  }
  return 0;
}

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
    if (tree.parent == 0 || tree.parent == tree.root) break;
    outer = tree.parent;
  }
  return outer;
}

bool Connection::WatchStructure(WindowId window) {
  if (window == 0) return false;
  ErrorTrap trap(display_);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display_, window, &attributes) == 0) return false;
  XSelectInput(display_, window, attributes.your_event_mask | StructureNotifyMask);
  return !trap.Failed();
}

bool Connection::WaitForConfigure(std::chrono::milliseconds timeout,
                                  std::span<const WindowId> windows) {
  auto watched = [&](Window w) {
    return std::find(windows.begin(), windows.end(), w) != windows.end();
  };
  bool changed = false;
  if (XPending(display_) == 0) {
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::max<long long>(0, timeout.count())));
  }
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if ((event.type == ConfigureNotify && watched(event.xconfigure.window)) ||
        (event.type == ReparentNotify && watched(event.xreparent.window))) {
      changed = true;
    }
  }
  return changed;
}

std::optional<Rect> Connection::GetWindowRect(WindowId window, WindowId* outerOut) {
  // The frame's rectangle when a window manager wrapped the window in one.
  Window outer = OuterWindow(window);
  if (outerOut != nullptr) *outerOut = outer;
  if (outer == 0) return std::nullopt;
  XWindowAttributes attributes;
  ErrorTrap trap(display_);
  if (XGetWindowAttributes(display_, outer, &attributes) == 0 || trap.Caught()) {
    return std::nullopt;
  }
  int border = attributes.border_width;
  Rect rect;
  rect.left = attributes.x;
  rect.top = attributes.y;
  rect.right = attributes.x + attributes.width + 2 * border;
  rect.bottom = attributes.y + attributes.height + 2 * border;
  return rect;
}

bool Connection::MoveWindow(WindowId window, int x, int y, int width, int height) {
  if (window == 0) return false;
  // X has no empty windows.
  unsigned int w = width > 0 ? static_cast<unsigned int>(width) : 1u;
  unsigned int h = height > 0 ? static_cast<unsigned int>(height) : 1u;
  ErrorTrap trap(display_);
  XMoveResizeWindow(display_, window, x, y, w, h);
  return !trap.Failed();
}

void Connection::Sync() { XSync(display_, False); }

}  // namespace xwin
