#include "ErrorTrap.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <mutex>
#include <set>

namespace xwin {
namespace {

thread_local ErrorTrap* currentTrap = nullptr;
XErrorHandler previousHandler = nullptr;
std::mutex handlerMutex;

// The connections opened through this layer. Never destroyed: an error may
// reach the handler on another thread while the process exits.
struct OwnDisplays {
  std::mutex mutex;
  std::set<Display*> displays;
};

OwnDisplays& Own() {
  static auto* own = new OwnDisplays;
  return *own;
}

bool IsOwnDisplay(Display* display) {
  std::lock_guard lock(Own().mutex);
  return Own().displays.count(display) != 0;
}

// Xlib calls the handler on the thread that read the error from the
// connection, which is the thread that made the trapped call.
int HandleXError(Display* display, XErrorEvent* event) {
  if (ErrorTrap* trap = ErrorTrap::For(display)) {
    trap->Record(event->error_code);
    return 0;
  }
  // Xlib's default handler ends the process; an untrapped error on one of
  // our connections (a window gone between two calls) is reported instead.
  if (!IsOwnDisplay(display) && previousHandler != nullptr) return previousHandler(display, event);
  char text[128] = {};
  XGetErrorText(display, event->error_code, text, sizeof text - 1);
  std::fprintf(stderr, "X error: %s (request %d)\n", text, event->request_code);
  return 0;
}

}  // namespace

void InitThreads() { XInitThreads(); }

void RegisterDisplay(Display* display, bool own) {
  std::lock_guard lock(Own().mutex);
  if (own) {
    Own().displays.insert(display);
  } else {
    Own().displays.erase(display);
  }
}

void InstallErrorHandler() {
  std::lock_guard lock(handlerMutex);
  XErrorHandler old = XSetErrorHandler(HandleXError);
  if (old != HandleXError) previousHandler = old;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(currentTrap) {
  currentTrap = this;
}

ErrorTrap::~ErrorTrap() { currentTrap = outer_; }

ErrorTrap* ErrorTrap::For(Display* display) {
  for (ErrorTrap* trap = currentTrap; trap != nullptr; trap = trap->outer_) {
    if (trap->display_ == display) return trap;
  }
  return nullptr;
}

bool ErrorTrap::Failed() {
  XSync(display_, False);
  return errorCode_ != 0;
}

}  // namespace xwin
