// Catches the X errors caused by one stretch of calls on the current thread.
#pragma once

#include <X11/Xlib.h>

namespace xwin {

// Marks a connection as opened through this layer (or no longer).
void RegisterDisplay(Display* display, bool own);

class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Syncs with the server so that every error of the trapped calls has
  // arrived, then tells whether one did. Needed after requests without a
  // reply (moves, event masks, sends).
  bool Failed();
  // Whether an error came in so far, without a round trip: enough after
  // requests that wait for their reply, whose error arrives in its place.
  bool Caught() const { return errorCode_ != 0; }

 private:
  friend int HandleXError(Display*, XErrorEvent*);
  Display* display_;
  ErrorTrap* outer_;
  int errorCode_ = 0;
};

}  // namespace xwin
