// One connection to the X server, and what every user of the window layer
// does with it: windows' places, moves and the connection's events.
#pragma once

#include <memory>
#include <optional>

#include "Coordinates.h"
#include "WindowId.h"

// Xlib's own types, declared so that its macros (None, Bool, Status...) stay
// out of every file that includes this one.
struct _XDisplay;
union _XEvent;

namespace xwin {

// One connection to the X server. Each thread uses its own.
class Connection {
 public:
  // nullptr opens $DISPLAY.
  static std::unique_ptr<Connection> Open(const char* displayName = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  _XDisplay* display() const { return display_; }
  WindowId root() const;

  // False for 0 and for ids that name no window (any more).
  bool IsWindow(WindowId window);

  // Outer rectangle in root coordinates, including the frame that a window
  // manager put around the window. Empty when the window does not exist.
  // outer, when given, gets the window measured (see OuterWindow).
  std::optional<Rect> GetWindowRect(WindowId window, WindowId* outer = nullptr);

  // Absolute position and size; returns once the server took the request,
  // true when it accepted it.
  bool MoveWindow(WindowId window, int x, int y, int width, int height);
  // The same move sent without waiting for the server; an error (the window
  // gone) is dropped.
  void PostMove(WindowId window, int x, int y, int width, int height);

  // The ancestor that is a child of the root: the window itself, or the
  // frame a window manager put it in. 0 when the window does not exist.
  WindowId OuterWindow(WindowId window);

  // Waits until the server has handled every request sent so far.
  void Sync();

  // The socket to poll for events, and every event queued or readable now
  // handed to visit, without blocking.
  int fd() const;
  void DrainEvents(void (*visit)(const _XEvent& event, void* context), void* context);
  // Events already read into the queue, which the socket no longer shows.
  bool HasQueuedEvents() const;

 private:
  explicit Connection(_XDisplay* display) : display_(display) {}
  _XDisplay* display_;
};

}  // namespace xwin
