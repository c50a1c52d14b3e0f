// The window layer's side of GDK's windows: their X ids, windows of other
// clients wrapped for GDK, named child windows, and the window messages GDK
// reads for one of ours. Kept out of WindowLayer.h so that users
// without GTK (the web extension, the game double) do not need it.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <string_view>

#include "GRef.h"
#include "Messages.h"
#include "WindowId.h"

namespace xwin {

WindowId NativeWindowId(GdkWindow* window);

// A new reference to a GDK window standing for another client's window;
// null when it does not exist.
GdkWindow* ForeignWindow(GdkDisplay* display, WindowId window);

// An X window of its own inside a GDK top-level's X window, there only to
// carry a name (GDK names top-level windows only). Input-only and never mapped:
// GTK draws and takes input as if it were not there, whichever way the
// widgets above it render. Gone with this object or with its parent.
class NamedChildWindow {
 public:
  // At (0, 0) of the top-level of parent, width by height (at least 1 by 1).
  NamedChildWindow(GdkWindow* parent, int width, int height);
  ~NamedChildWindow();
  NamedChildWindow(const NamedChildWindow&) = delete;
  NamedChildWindow& operator=(const NamedChildWindow&) = delete;

  WindowId id() const { return id_; }
  void Resize(int width, int height);
  // _NET_WM_NAME and WM_NAME, UTF-8.
  void SetName(std::string_view name);

 private:
  GRef<GdkDisplay> display_;
  WindowId id_ = 0;
};

// Asks the window manager to make window (a managed top-level) the active
// one, as a click on it asks, at time (the click's server time). Where no
// manager takes such requests, nothing is done: the keyboard follows the
// pointer there.
void RequestActivation(GdkWindow* window, uint32_t time);

// Hands each window message that GDK reads for target() to receiver, which
// answers the sender; those it took never reach GDK's queue. target is asked
// for every event, so it may change; install once per process.
using TargetWindow = WindowId (*)();
void RouteWindowMessages(TargetWindow target, MessageReceiver& receiver,
                         MessageReceiver::Handler handler, void* context);

}  // namespace xwin
