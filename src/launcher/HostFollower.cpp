#include "HostFollower.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "FrameWindow.h"
#include "ProcessSweep.h"
#include "WindowLayer.h"

namespace {

constexpr auto kFollowPeriod = std::chrono::milliseconds(100);
// How long the sweep waits for the engine's processes to end (a SIGKILL takes
// milliseconds; the limit only keeps a stuck one from holding the sweep).
constexpr auto kChildEndLimit = std::chrono::milliseconds(1000);

struct Placement {
  int x, y;
  bool operator==(const Placement&) const = default;
};

Placement PlaceOver(const xwin::Rect& host) {
  return Placement{host.left + FrameGeometry.offsetX, host.top + FrameGeometry.offsetY};
}

// Sent without waiting: nothing here depends on the server having taken it.
void Move(xwin::Connection& connection, Placement at) {
  connection.PostMove(FrameWindowHandle.load(), at.x, at.y, FrameGeometry.width,
                      FrameGeometry.height);
}

// The popup's rectangle after a move to at, as the server reports it.
xwin::Rect Landed(Placement at) {
  return xwin::Rect::FromGeometry(at.x, at.y, std::max(1, FrameGeometry.width),
                                  std::max(1, FrameGeometry.height), 0);
}

void HostFollowerMain() {
  pthread_setname_np(pthread_self(), "HostFollower");  // for ps, gdb and the benchmarks
  // Its own connection: Xlib connections are not shared between threads here.
  std::unique_ptr<xwin::Connection> connection = xwin::Connection::Open();
  // Answers from the last lookup while the server reports no change, so an
  // idle pass makes no round trip; its events also tell of a move of the
  // game's window at once rather than at the next pass.
  std::optional<xwin::TopLevelWatch> watch;
  if (connection) {
    watch.emplace(*connection, std::string(kHostWindowClass));
    // FrameWindow exists before the follower starts.
    watch->Track(FrameWindowHandle.load());
  }
  while (FollowerRunning.load()) {
    std::optional<xwin::TopLevel> host = watch ? watch->Find() : std::nullopt;
    if (!host) {
      FollowerRunning = false;
      break;
    }
    // The pass: the popup goes over the game's window every time. A move to
    // where the server says it already is would change nothing (not even an
    // event), so it is not sent: that write, waking the server, was half of
    // an idle pass's cost.
    std::optional<Placement> placed;
    if (host->rect) {
      placed = PlaceOver(*host->rect);
      if (watch->TrackedPlace() != Landed(*placed)) Move(*connection, *placed);
    }
    // Between passes: a move or resize of the game's window moves the popup
    // within the frame; nothing moves while nothing changes.
    auto passEnd = std::chrono::steady_clock::now() + kFollowPeriod;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          passEnd - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (!watch->Wait(left)) continue;
      std::optional<xwin::TopLevel> now = watch->Find();
      if (!now || !now->rect) continue;  // the next pass decides
      Placement at = PlaceOver(*now->rect);
      if (at != placed) {
        Move(*connection, at);
        placed = at;
      }
    }
  }
  std::this_thread::sleep_for(kFollowPeriod);
  // The page's processes first: nothing of the program may reach the game
  // once it has ended.
  EndChildProcesses(kChildEndLimit);
  for (const char* name : kProgramImageNames) TerminateNamedProcesses(name);
}

}  // namespace

void StartHostFollower() { std::thread(HostFollowerMain).detach(); }
