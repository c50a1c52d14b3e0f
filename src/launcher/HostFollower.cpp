#include "HostFollower.h"

#include <pthread.h>

#include <chrono>
#include <thread>

#include "FrameWindow.h"
#include "ProcessSweep.h"
#include "WindowLayer.h"

std::atomic<bool> FollowerRunning{true};

namespace {

constexpr auto kFollowPeriod = std::chrono::milliseconds(100);

void HostFollowerMain() {
  pthread_setname_np(pthread_self(), "HostFollower");  // for ps, gdb and the benchmarks
  // Its own connection: Xlib connections are not shared between threads here.
  std::unique_ptr<xwin::Connection> connection = xwin::Connection::Open();
  while (FollowerRunning.load()) {
    xwin::WindowId host = connection ? connection->FindTopLevelByClass(kHostWindowClass) : 0;
    if (connection == nullptr || !connection->IsWindow(host)) {
      FollowerRunning = false;
      break;
    }
    if (std::optional<xwin::Rect> rect = connection->GetWindowRect(host)) {
      connection->MoveWindow(FrameWindowHandle.load(), rect->left + FrameGeometry.offsetX,
                             rect->top + FrameGeometry.offsetY, FrameGeometry.width,
                             FrameGeometry.height);
      connection->Sync();
    }
    std::this_thread::sleep_for(kFollowPeriod);
  }
  std::this_thread::sleep_for(kFollowPeriod);
  for (const char* name : kProgramImageNames) TerminateNamedProcesses(name);
}

}  // namespace

void StartHostFollower() { std::thread(HostFollowerMain).detach(); }
