// Catches the X errors caused by one stretch of calls on the current thread,
// and the process-wide setup of Xlib that the traps rely on.
#pragma once

struct _XDisplay;

namespace xwin {

// Must run before any other Xlib call of the process (and before GTK starts)
// because the follower thread talks to the server beside the main thread.
void InitThreads();

// Routes X errors of every connection opened through this layer into the call
// that caused them, and hands every other error to the handler that was
// installed before (GDK's, in the UI process). Call once after GTK has set its
// own handler; calling again is harmless.
void InstallErrorHandler();

// Marks a connection as opened through this layer (or no longer).
void RegisterDisplay(_XDisplay* display, bool own);

class ErrorTrap {
 public:
  explicit ErrorTrap(_XDisplay* display);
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

  // The error handler's side: the innermost trap on this thread for display,
  // or null.
  static ErrorTrap* For(_XDisplay* display);
  void Record(int errorCode) {
    if (errorCode_ == 0) errorCode_ = errorCode;
  }

 private:
  _XDisplay* display_;
  ErrorTrap* outer_;
  int errorCode_ = 0;
};

}  // namespace xwin
