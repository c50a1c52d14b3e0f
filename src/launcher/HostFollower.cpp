#include "HostFollower.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "Coordinates.h"
#include "FrameWindow.h"
#include "ProcessSweep.h"
#include "SwaySession.h"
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

// Summed in 64 bits and clamped to what X11 addresses: an offset near
// INT32_MAX must not wrap the popup to the other side of the screen.
Placement PlaceOver(const xwin::Rect& host) {
  return Placement{xwin::OffsetPosition(host.left, FrameGeometry.offsetX),
                   xwin::OffsetPosition(host.top, FrameGeometry.offsetY)};
}

// Sent without waiting: nothing here depends on the server having taken it.
// (sway puts a floating X window back where it chose on every configure
// request: there it is asked, and answers at once.)
void Move(xwin::Connection& connection, Placement at) {
  if (PlaceFrameThroughSway(at.x, at.y)) return;
  connection.PostMove(FrameWindowHandle.load(), at.x, at.y, FrameGeometry.width,
                      FrameGeometry.height);
}

// The popup's rectangle after a move to at, as the server reports it.
xwin::Rect Landed(Placement at) {
  return xwin::Rect::FromGeometry(at.x, at.y, xwin::ClampSize(FrameGeometry.width),
                                  xwin::ClampSize(FrameGeometry.height), 0);
}

// Whether the popup is where the last move sent it, or gone (destroyed by
// ExitCommand): then a pass has nothing to send.
bool InPlace(xwin::TopLevelWatch& watch, const std::optional<Placement>& placed) {
  return !placed || watch.TrackedOuter() == 0 || watch.TrackedPlace() == Landed(*placed);
}

// Passes in a row in which a window manager left the shown popup away from
// where it was asked to go, before the follower places it itself. Once the
// manager has taken one of the follower's moves, it is one that places
// windows where asked: a move still pending is lateness (mutter on a loaded
// machine answers some half a second late), so it gets far longer.
constexpr int kRefusedPasses = 5;
constexpr int kLatePasses = 50;

// What an owned window gets from the window system on Windows, done where
// nothing else does it: the popup is shown while the game's window is and
// hidden while it is not (minimised, unmapped) or while the game asked for it
// hidden, and it stays stacked right above it. Window managers that honour
// WM_TRANSIENT_FOR already do all of this; then every check here finds
// nothing to do and sends nothing.
class Ownership {
 public:
  void Keep(xwin::Connection& connection, xwin::TopLevelWatch& watch, const xwin::TopLevel& host) {
    xwin::WindowId popup = FrameWindowHandle.load();
    if (popup == 0 || watch.TrackedOuter() == 0) return;  // destroyed by ExitCommand
    bool wanted = Wanted(watch);
    bool popupShown = watch.TrackedShown();
    if (wanted != popupShown) {
      if (Due(connection)) {
        if (wanted) {
          xwin::Map(connection, popup);
        } else {
          xwin::Withdraw(connection, popup);
        }
      }
      return;
    }
    apart_ = false;
    if (!wanted || !watch.TrackedBelowFound()) {
      buried_ = restacked_ = false;
      return;
    }
    if (!xwin::HasWindowManager(connection)) {
      xwin::RestackAbove(connection, popup, host.outer);
      return;
    }
    // A window manager has the stacking to itself: a request from here,
    // late behind its own raise of the game, could put the popup above a
    // window that has since covered the game. One that keeps an owned
    // window above its owner puts it back within a pass. One that leaves
    // the game over it for longer (i3 stacks floating windows by when they
    // were focused, and takes no restack request) gets what holds the popup
    // stacked right above what holds the game: never above a window that
    // covers the game, and kept until the manager restacks the two again.
    // Once per burial, so as not to fight a manager that puts it back.
    // (sway's X stacking follows its focus, not what it shows, and it
    // answers any configure request by centring the popup again.)
    if (restacked_ || unmanaged_ || UnderSway()) return;
    auto now = std::chrono::steady_clock::now();
    if (!buried_) {
      buried_ = true;
      buriedSince_ = now;
      return;
    }
    if (now - buriedSince_ < kFollowPeriod) return;
    restacked_ = true;
    xwin::RestackAbove(connection, watch.TrackedOuter(), host.outer);
  }

  // The popup left the manager's hands: the follower places it.
  void Unmanaged() { unmanaged_ = true; }
  bool unmanaged() const { return unmanaged_; }

  // Nothing left for a later pass: the popup shown with the game, or hidden
  // (else a window manager's time to act runs), and not buried.
  bool Settled(xwin::TopLevelWatch& watch) {
    return FrameWindowHandle.load() == 0 || watch.TrackedOuter() == 0 ||
           (Wanted(watch) == watch.TrackedShown() && (!buried_ || restacked_ || unmanaged_));
  }

 private:
  // A popup hidden on request stays so, shown game or not.
  static bool Wanted(xwin::TopLevelWatch& watch) {
    return watch.FoundShown() && !FrameHidden.load();
  }

  // Without a window manager at once. A window manager iconifies and
  // restores a transient window with its owner a moment after the owner:
  // it gets a pass to do so, since a withdraw from here would make it
  // manage the popup anew (placed and raised as a new window), and a map of
  // the still iconic popup would activate it, taking the game's keyboard.
  bool Due(xwin::Connection& connection) {
    auto now = std::chrono::steady_clock::now();
    if (!apart_) {
      apart_ = true;
      since_ = now;
      managed_ = xwin::HasWindowManager(connection);
    }
    return !managed_ || now - since_ >= kFollowPeriod;
  }

  bool apart_ = false;                           // the popup is not shown or hidden as wanted
  std::chrono::steady_clock::time_point since_;  // since then
  bool managed_ = false;
  bool buried_ = false;  // both shown, the game over the popup
  std::chrono::steady_clock::time_point buriedSince_;
  bool restacked_ = false;  // in this burial
  bool unmanaged_ = false;
};

// The game served, where the page's messages and another overlay's sweep
// look for it; changed only when the game replaced its window.
void Serve(xwin::Connection& connection, xwin::WindowId game) {
  if (game == HostWindowHandle.load()) return;
  HostWindowHandle = game;
  xwin::MarkServedGame(connection, FrameWindowHandle.load(), game);
}

// Other overlays of the program that still serve a live game window of their
// own: killing one would lose its page and its requests.
std::vector<pid_t> OverlaysOfOtherGames(xwin::Connection& connection) {
  std::vector<xwin::TopLevel> games = xwin::FindTopLevels(connection, kHostWindowClass);
  std::vector<pid_t> spared;
  for (const xwin::ServingOverlay& overlay :
       xwin::FindServingOverlays(connection, FrameWindowClass())) {
    const bool live = std::any_of(games.begin(), games.end(), [&](const xwin::TopLevel& game) {
      return game.window == overlay.game;
    });
    if (live && overlay.game != HostWindowHandle.load() && overlay.pid != 0 &&
        static_cast<pid_t>(overlay.pid) != getpid()) {
      spared.push_back(static_cast<pid_t>(overlay.pid));
    }
  }
  return spared;
}

void HostFollowerMain() {
  pthread_setname_np(pthread_self(), "HostFollower");  // for ps, gdb and the benchmarks
  // Its own connection: Xlib connections are not shared between threads here.
  std::unique_ptr<xwin::Connection> connection = xwin::Connection::Open();
  // Answers from the last lookup while the server reports no change, so an
  // idle pass makes no round trip; its events also tell of a move, a raise
  // or a minimise of the game's window at once rather than at the next pass.
  std::optional<xwin::TopLevelWatch> watch;
  if (connection) {
    watch.emplace(*connection, std::string(kHostWindowClass));
    // The game chosen at FrameWindow's creation, and the one that started
    // this program after it: never another game's window.
    watch->KeepTo(
        xwin::GameAffinity(xwin::GameAffinity::AncestorsOf(getpid()), HostWindowHandle.load()));
    // FrameWindow exists before the follower starts.
    watch->Track(FrameWindowHandle.load());
  }
  // A stop wakes the follower wherever it waits.
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake >= 0) {
    SetFollowerWake(wake);
    if (watch) watch->WakeOn(wake);
  }
  Ownership ownership;
  std::optional<Placement> sent;  // the last move sent
  int refused = 0;
  bool movesTaken = false;  // a move the follower sent has landed
  // Passes keep to a 100 ms beat. One that would find everything in place
  // is skipped: the events that could change that wake the follower, so an
  // idle overlay neither asks the server anything nor wakes at all.
  auto pass = std::chrono::steady_clock::now();
  while (FollowerRunning.load()) {
    std::optional<xwin::TopLevel> host = watch ? watch->Find() : std::nullopt;
    if (!host) {
      FollowerRunning = false;
      break;
    }
    Serve(*connection, host->window);
    // The pass: the popup goes over the game's window every time. A move to
    // where the server says it already is would change nothing (not even an
    // event), so it is not sent: that write, waking the server, was half of
    // an idle pass's cost.
    std::optional<Placement> placed;
    if (host->rect) {
      placed = PlaceOver(*host->rect);
      // (Nothing to move once ExitCommand destroyed the popup.)
      if (watch->TrackedOuter() != 0 && watch->TrackedPlace() != Landed(*placed)) {
        // A window manager that keeps the shown popup elsewhere (one that
        // places windows itself, or frames them anyway) does not get it.
        if (sent == placed && watch->TrackedShown()) ++refused;
        if (refused >= (movesTaken ? kLatePasses : kRefusedPasses) && !ownership.unmanaged()) {
          ownership.Unmanaged();
          RequestUnmanagedFrame();
        }
        Move(*connection, *placed);
        sent = placed;
      }
    }
    ownership.Keep(*connection, *watch, *host);
    // Between passes: a change to the game's window reaches the popup within
    // the frame; nothing is sent while nothing changes.
    bool lost = !host->rect;  // the next pass looks again
    auto due = pass + kFollowPeriod;
    for (;;) {
      if (!FollowerRunning.load()) break;
      auto now = std::chrono::steady_clock::now();
      const bool inPlace = InPlace(*watch, placed);
      // Landed between passes: the manager took the move late, it did not
      // refuse it. (Idle, no pass comes to reset the count.)
      if (inPlace) {
        if (placed && sent == placed) movesTaken = true;
        refused = 0;
      }
      const bool idle = !lost && inPlace && ownership.Settled(*watch);
      if (idle) {
        while (due <= now) due += kFollowPeriod;  // passes that would do nothing
      } else if (due <= now) {
        break;
      }
      auto left = idle ? xwin::TopLevelWatch::kForever
                       : std::chrono::ceil<std::chrono::milliseconds>(due - now);
      if (!watch->Wait(left)) continue;
      std::optional<xwin::TopLevel> found = watch->Find();
      lost = !found || !found->rect;
      if (!found) continue;  // the next pass decides
      Serve(*connection, found->window);
      if (found->rect) {
        Placement at = PlaceOver(*found->rect);
        if (at != placed) {
          Move(*connection, at);
          placed = at;
          sent = at;
        }
      }
      ownership.Keep(*connection, *watch, *found);
    }
    pass = due;
  }
  std::this_thread::sleep_for(kFollowPeriod);
  // The page's processes first: nothing of the program may reach the game
  // once it has ended.
  const std::vector<pid_t> spared =
      connection ? OverlaysOfOtherGames(*connection) : std::vector<pid_t>{};
  StoppedChildren children(kChildEndLimit);
  for (const char* name : kProgramImageNames) {
    TerminateNamedProcesses(
        name, [&] { children.KillAfterThisProcessExits(); }, spared);
  }
  // Under another image name the program goes on running, and so does its page.
  children.Resume();
}

}  // namespace

void StartHostFollower() { std::thread(HostFollowerMain).detach(); }
