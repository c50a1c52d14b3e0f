// The process-wide handles, geometry and flags that the program's layers
// share. Written on the main thread before any reader thread starts and
// read-only afterwards, except where noted.
#pragma once

#include <atomic>
#include <cstdint>

#include "WindowId.h"

typedef struct _GtkWidget GtkWidget;

// The copies of the launch offsets and size made when FrameWindow is created.
struct FrameGeometryRecord {
  int32_t width = 0;
  int32_t height = 0;
  int32_t offsetX = 0;
  int32_t offsetY = 0;
};

// HostWindowHandle may be rewritten by the main thread.
extern std::atomic<xwin::WindowId> FrameWindowHandle;
extern std::atomic<xwin::WindowId> HostWindowHandle;
extern FrameGeometryRecord FrameGeometry;

// True from process start; only ever cleared, through StopFollower.
extern std::atomic<bool> FollowerRunning;

// True while the popup is hidden on the game's request (the preload switch,
// the hide message): the follower then keeps it unmapped whatever the game's
// window does. Written on the main thread, read by the follower.
extern std::atomic<bool> FrameHidden;

// Clears FollowerRunning and wakes the follower where it waits for events.
// Safe in a signal handler.
void StopFollower();
// The follower's wake-up: StopFollower writes to this eventfd once it is set
// (the follower sets it, then reads FollowerRunning).
void SetFollowerWake(int eventFd);

// The GTK window of FrameWindow, held here alone (FrameWindow sets it), null
// before creation and after destruction.
// Main thread only.
GtkWidget* FrameWindowWidget();
void SetFrameWindowWidget(GtkWidget* widget);
