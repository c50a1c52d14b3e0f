/*
 * Selects raw button presses on the root window over a private X connection, then blocks in a loop
 * that drops other events and asks the server for the pointer position at a press.
 */
#include "ClickWatch.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace xwin {

std::unique_ptr<ClickWatch> ClickWatch::Open() {
  std::unique_ptr<Connection> connection = Connection::Open();
  if (!connection) return nullptr;
  Display* d = connection->display();
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) return nullptr;
  int major = 2, minor = 0;
  if (XIQueryVersion(d, &major, &minor) != Success) return nullptr;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawButtonPress);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
  // Waits until the server has handled the selection, so presses after Open returns are not
  // missed.
  XSync(d, False);
  return std::unique_ptr<ClickWatch>(new ClickWatch(std::move(connection), opcode));
}

bool ClickWatch::NextPress(int& x, int& y) {
  Display* d = connection_->display();
  for (;;) {
    XEvent event;
    if (XNextEvent(d, &event) != 0) return false;
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != opcode_) continue;
    const bool press = cookie->evtype == XI_RawButtonPress;
    if (!XGetEventData(d, cookie)) continue;
    XFreeEventData(d, cookie);
    if (!press) continue;
    Window root = 0, child = 0;
    int windowX = 0, windowY = 0;
    unsigned int buttons = 0;
    // Raw events carry no root coordinates, so the position is queried after the press. False
    // means the pointer is on another screen, and that press is skipped.
    if (XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &windowX, &windowY,
                      &buttons)) {
      return true;
    }
  }
}

}  // namespace xwin
