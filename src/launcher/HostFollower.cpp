#include "HostFollower.h"

#include <pthread.h>

#include <chrono>
#include <optional>
#include <thread>

#include "FrameWindow.h"
#include "ProcessSweep.h"
#include "WindowLayer.h"

std::atomic<bool> FollowerRunning{true};

namespace {

constexpr auto kFollowPeriod = std::chrono::milliseconds(100);

struct Placement {
  int x, y;
  bool operator==(const Placement&) const = default;
};

// Where the popup goes over the game's window; frame gets the window that
// holds it on the screen (a window manager's frame, or the window itself).
std::optional<Placement> PlaceOver(xwin::Connection& connection, xwin::WindowId host,
                                   xwin::WindowId& frame) {
  std::optional<xwin::Rect> rect = connection.GetWindowRect(host, &frame);
  if (!rect) return std::nullopt;
  return Placement{rect->left + FrameGeometry.offsetX, rect->top + FrameGeometry.offsetY};
}

void Move(xwin::Connection& connection, Placement at) {
  // Returns once the server has taken the move.
  connection.MoveWindow(FrameWindowHandle.load(), at.x, at.y, FrameGeometry.width,
                        FrameGeometry.height);
}

// The game's window and its frame, watched again whenever either changes.
void Watch(xwin::Connection& connection, xwin::WindowId host, xwin::WindowId frame,
           xwin::WindowId (&watched)[2]) {
  if (watched[0] != host) connection.WatchStructure(host);
  if (frame != 0 && frame != host && watched[1] != frame) connection.WatchStructure(frame);
  watched[0] = host;
  watched[1] = frame;
}

void HostFollowerMain() {
  pthread_setname_np(pthread_self(), "HostFollower");  // for ps, gdb and the benchmarks
  // Its own connection: Xlib connections are not shared between threads here.
  std::unique_ptr<xwin::Connection> connection = xwin::Connection::Open();
  // The game's window and its frame, watched so that a move is followed at
  // once rather than at the next pass.
  xwin::WindowId watched[2] = {0, 0};
  while (FollowerRunning.load()) {
    xwin::WindowId host = connection ? connection->FindTopLevelByClass(kHostWindowClass) : 0;
    if (connection == nullptr || !connection->IsWindow(host)) {
      FollowerRunning = false;
      break;
    }
    // The pass: the popup goes over the game's window every time.
    xwin::WindowId frame = 0;
    std::optional<Placement> placed = PlaceOver(*connection, host, frame);
    if (placed) Move(*connection, *placed);
    Watch(*connection, host, frame, watched);
    // Between passes: a move or resize of the game's window moves the popup
    // within the frame; nothing moves while nothing changes.
    auto passEnd = std::chrono::steady_clock::now() + kFollowPeriod;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          passEnd - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (!connection->WaitForConfigure(left, watched)) continue;
      std::optional<Placement> now = PlaceOver(*connection, host, frame);
      if (now && now != placed) {
        Move(*connection, *now);
        placed = now;
      }
      Watch(*connection, host, frame, watched);
    }
  }
  std::this_thread::sleep_for(kFollowPeriod);
  for (const char* name : kProgramImageNames) TerminateNamedProcesses(name);
}

}  // namespace

void StartHostFollower() { std::thread(HostFollowerMain).detach(); }
