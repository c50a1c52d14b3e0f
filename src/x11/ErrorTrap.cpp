#include "ErrorTrap.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <mutex>

#include "WindowLayer.h"

namespace xwin {
namespace {

thread_local ErrorTrap* currentTrap = nullptr;
XErrorHandler previousHandler = nullptr;
std::mutex handlerMutex;

}  // namespace

// Xlib calls the handler on the thread that read the error from the
// connection, which is the thread that made the trapped call.
int HandleXError(Display* display, XErrorEvent* event) {
  for (ErrorTrap* trap = currentTrap; trap != nullptr; trap = trap->outer_) {
    if (trap->display_ == display) {
      if (trap->errorCode_ == 0) trap->errorCode_ = event->error_code;
      return 0;
    }
  }
  if (previousHandler != nullptr) return previousHandler(display, event);
  char text[128] = {};
  XGetErrorText(display, event->error_code, text, sizeof text - 1);
  std::fprintf(stderr, "X error: %s (request %d)\n", text, event->request_code);
  return 0;
}

void InitThreads() { XInitThreads(); }

void InstallErrorHandler() {
  std::lock_guard lock(handlerMutex);
  XErrorHandler old = XSetErrorHandler(HandleXError);
  if (old != HandleXError) previousHandler = old;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(currentTrap) {
  currentTrap = this;
}

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  currentTrap = outer_;
}

bool ErrorTrap::Failed() {
  XSync(display_, False);
  return errorCode_ != 0;
}

}  // namespace xwin
