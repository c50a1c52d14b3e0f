#include "ProcessState.h"

#include <unistd.h>

#include <cerrno>

std::atomic<xwin::WindowId> FrameWindowHandle{0};
std::atomic<xwin::WindowId> HostWindowHandle{0};
FrameGeometryRecord FrameGeometry;
std::atomic<bool> FollowerRunning{true};
std::atomic<bool> FrameHidden{false};

namespace {
GtkWidget* frameWidget = nullptr;
// Constant-initialised: a stop signal may come before static constructors.
std::atomic<int> followerWake{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");
}  // namespace

void StopFollower() {
  FollowerRunning.store(false);
  const int fd = followerWake.load();
  if (fd < 0) return;
  const uint64_t one = 1;
  const int saved = errno;  // a signal handler leaves errno as it found it
  [[maybe_unused]] ssize_t written = write(fd, &one, sizeof one);
  errno = saved;
}

void SetFollowerWake(int eventFd) { followerWake.store(eventFd); }

GtkWidget* FrameWindowWidget() { return frameWidget; }
void SetFrameWindowWidget(GtkWidget* widget) { frameWidget = widget; }
