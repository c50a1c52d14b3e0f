#include "TopLevelWatch.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "Xcb.h"

namespace xwin {

TopLevelWatch::TopLevelWatch(Connection& connection, std::string name)
    : connection_(connection), name_(std::move(name)) {
  // Creation, destruction, reparenting and restacking of top-level windows,
  // and their moves: the found one's rectangle comes from these. The root's
  // properties: a window manager's list of clients.
  SelectEvents(XGetXCBConnection(connection_.display()),
               static_cast<xcb_window_t>(connection_.root()),
               XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
  Display* display = connection_.display();
  wmState_ = XInternAtom(display, "WM_STATE", False);
  clientList_ = XInternAtom(display, "_NET_CLIENT_LIST", False);
  wmPid_ = XInternAtom(display, "_NET_WM_PID", False);
}

std::optional<TopLevel> TopLevelWatch::Find() {
  if (!valid_) {
    TopLevelScan scan = ScanTopLevels(connection_, name_, true);
    if (affinity_) {
      found_ = affinity_->Choose(scan.found);
    } else if (scan.found.empty()) {
      found_.reset();
    } else {
      found_ = scan.found.front();
    }
    order_ = std::move(scan.order);
    watched_ = std::move(scan.watched);
    valid_ = true;
  }
  return found_;
}

void TopLevelWatch::Track(WindowId window) {
  if (window == tracked_) return;
  tracked_ = window;
  trackedOuter_ = connection_.OuterWindow(window);
  trackedShown_.reset();
  ReadTrackedPlace();
}

// Read once per outer window; from then on the root's ConfigureNotify events
// keep it.
void TopLevelWatch::ReadTrackedPlace() {
  trackedPlace_.reset();
  if (trackedOuter_ == 0) return;
  xcb_connection_t* c = XGetXCBConnection(connection_.display());
  xcb_generic_error_t* error = nullptr;  // taken here, not left to Xlib's handler
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(
      c, xcb_get_geometry(c, static_cast<xcb_window_t>(trackedOuter_)), &error);
  std::free(error);
  if (geometry == nullptr) return;
  trackedPlace_ =
      Rect::FromGeometry(geometry->x, geometry->y, geometry->width, geometry->height, 0);
  std::free(geometry);
}

bool TopLevelWatch::Viewable(WindowId window) {
  if (window == 0) return false;
  xcb_connection_t* c = XGetXCBConnection(connection_.display());
  xcb_generic_error_t* error = nullptr;
  xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
      c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(window)), &error);
  std::free(error);
  if (attributes == nullptr) return false;
  bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(attributes);
  return viewable;
}

bool TopLevelWatch::FoundShown() {
  std::optional<TopLevel> found = Find();
  if (!found) return false;
  if (!foundShown_) foundShown_ = Viewable(found->window);
  return *foundShown_;
}

bool TopLevelWatch::TrackedShown() {
  if (!trackedShown_) trackedShown_ = Viewable(tracked_);
  return *trackedShown_;
}

bool TopLevelWatch::TrackedBelowFound() const {
  if (!found_ || trackedOuter_ == 0) return false;
  auto tracked = std::find(order_.begin(), order_.end(), trackedOuter_);
  auto found = std::find(order_.begin(), order_.end(), found_->outer);
  return tracked != order_.end() && found != order_.end() && tracked < found;
}

// Map changes of the found and the tracked window, and of what holds them.
// They reach this connection through the root (its children) and through
// the frames the lookup selected events on (their clients).
bool TopLevelWatch::TakeMapChange(const XEvent& event) {
  WindowId window = 0;
  switch (event.type) {
    case MapNotify:
      window = event.xmap.window;
      break;
    case UnmapNotify:
      window = event.xunmap.window;
      break;
    case ReparentNotify:
      window = event.xreparent.window;
      if (window == tracked_ && tracked_ != 0) {
        // The new parent may be a wrapper inside the frame (kwin's frame ->
        // wrapper -> client): the top-level holding it is the frame.
        trackedOuter_ = event.xreparent.parent == connection_.root()
                            ? tracked_
                            : connection_.OuterWindow(tracked_);
        ReadTrackedPlace();
      }
      break;
    case DestroyNotify:
      window = event.xdestroywindow.window;
      if (window == tracked_ && tracked_ != 0) {
        trackedOuter_ = 0;
        trackedPlace_.reset();
        trackedShown_ = false;
        return true;
      }
      break;
    default:
      return false;
  }
  bool found = found_ && (window == found_->window || window == found_->outer);
  bool tracked = tracked_ != 0 && (window == tracked_ || window == trackedOuter_);
  if (found) foundShown_.reset();
  if (tracked) trackedShown_.reset();
  return found || tracked;
}

bool TopLevelWatch::IsFound(WindowId window) const { return found_ && window == found_->window; }

bool TopLevelWatch::Looked(WindowId parent) const {
  return parent == connection_.root() ||
         std::find(watched_.begin(), watched_.end(), parent) != watched_.end();
}

bool TopLevelWatch::Wait(std::chrono::milliseconds timeout) {
  Display* display = connection_.display();
  // XPending also takes what XCB already read off the socket during a
  // lookup; a timed-out poll then ends the wait without another read.
  if (XPending(display) == 0) {
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ms = timeout == kForever ? -1
                                       : static_cast<int>(std::clamp<long long>(
                                             timeout.count(), 0, std::numeric_limits<int>::max()));
    if (poll(fds, wakeFd_ >= 0 ? 2 : 1, ms) <= 0 || fds[0].revents == 0) return false;
  }
  bool changed = false;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    changed |= Take(event);
  }
  return changed;
}

// True when the event may change the answer. Restacking, creation,
// destruction and class changes among the windows looked at send the next
// Find back to the server; a move of the found window only updates its
// rectangle, and moves of the others (the follower's own popup, every pass)
// are let go.
bool TopLevelWatch::Take(const XEvent& event) {
  if (event.type == ConfigureNotify && event.xconfigure.event == connection_.root() &&
      event.xconfigure.window == trackedOuter_ && trackedOuter_ != 0) {
    const XConfigureEvent& configure = event.xconfigure;
    trackedPlace_ =
        Rect::FromGeometry(configure.x, configure.y, configure.width, configure.height, 0);
  }
  bool mapChanged = TakeMapChange(event);
  if (event.type == PropertyNotify && countedAtom_ != 0 && event.xproperty.atom == countedAtom_) {
    ++countedChanges_;
  }
  if (!valid_) return true;
  switch (event.type) {
    case PropertyNotify: {
      const Atom atom = event.xproperty.atom;
      if (event.xproperty.window == connection_.root()) {
        if (atom != clientList_) return false;
      } else if (atom != XA_WM_CLASS && atom != wmState_ && atom != wmPid_) {
        return false;
      }
      break;
    }
    case CreateNotify:
      if (!Looked(event.xcreatewindow.parent)) return mapChanged;
      break;
    case DestroyNotify:
      if (!Looked(event.xdestroywindow.event) && !IsFound(event.xdestroywindow.window)) {
        return mapChanged;
      }
      break;
    case ReparentNotify:
      if (!Looked(event.xreparent.event) && !IsFound(event.xreparent.window)) return mapChanged;
      break;
    case CirculateNotify:
      if (!Looked(event.xcirculate.event)) return false;
      break;
    case ConfigureNotify: {
      const XConfigureEvent& configure = event.xconfigure;
      if (configure.event != connection_.root()) {
        if (!Looked(configure.event)) return false;
        break;  // a client moved inside a frame: cheap enough to look again
      }
      auto at = std::find(order_.begin(), order_.end(), configure.window);
      if (at == order_.end()) break;
      WindowId below = at == order_.begin() ? 0 : *(at - 1);
      if (static_cast<WindowId>(configure.above) != below) break;  // restacked
      if (!found_ || configure.window != found_->outer) return false;
      Rect rect = Rect::FromGeometry(configure.x, configure.y, configure.width, configure.height,
                                     configure.border_width);
      if (found_->rect == rect) return false;
      found_->rect = rect;
      return true;
    }
    default:
      return mapChanged;
  }
  valid_ = false;
  foundShown_.reset();  // the found window may be another one now
  return true;
}

}  // namespace xwin
