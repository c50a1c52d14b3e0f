// The window layer's side of GDK's windows: their X ids, windows of other
// clients wrapped for GDK, names of child windows, and the window messages
// GDK reads for one of ours. Kept out of WindowLayer.h so that users
// without GTK (the web extension, the game double) do not need it.
#pragma once

#include <gdk/gdk.h>

#include <string_view>

#include "Messages.h"
#include "WindowId.h"

namespace xwin {

WindowId NativeWindowId(GdkWindow* window);

// A new reference to a GDK window standing for another client's window;
// null when it does not exist.
GdkWindow* ForeignWindow(GdkDisplay* display, WindowId window);

// Sets _NET_WM_NAME and WM_NAME (UTF-8) on the window's own X window: GDK
// names only top-level windows. Errors (the window gone) are dropped.
void SetWindowName(GdkWindow* window, std::string_view title);

// Hands each window message that GDK reads for target() to receiver, which
// answers the sender; those it took never reach GDK's queue. target is asked
// for every event, so it may change; install once per process.
using TargetWindow = WindowId (*)();
void RouteWindowMessages(TargetWindow target, MessageReceiver& receiver,
                         MessageReceiver::Handler handler, void* context);

}  // namespace xwin
