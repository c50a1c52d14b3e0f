#include "SwaySession.h"

#include <pthread.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ClickWatch.h"
#include "Coordinates.h"
#include "ProcessState.h"
#include "SwayIpc.h"

namespace {

// Kept for the life of the process: the click thread may still use it while
// the program exits.
xwin::SwayIpc* Sway() {
  static xwin::SwayIpc* const sway = xwin::SwayIpc::FromEnvironment().release();
  return sway;
}

bool Contains(const xwin::Rect& rect, int x, int y) {
  return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

void ClickFocusMain(std::unique_ptr<xwin::ClickWatch> watch) {
  pthread_setname_np(pthread_self(), "SwayFocus");
  int x = 0, y = 0;
  while (watch->NextPress(x, y)) {
    const xwin::WindowId popup = FrameWindowHandle.load(), game = HostWindowHandle.load();
    if (popup == 0 || game == 0) continue;
    // The popup sits over the game: a press inside it is the popup's.
    std::optional<xwin::Rect> popupRect = watch->connection().GetWindowRect(popup);
    if (popupRect && Contains(*popupRect, x, y)) {
      Sway()->Focus(popup);
      continue;
    }
    std::optional<xwin::Rect> gameRect = watch->connection().GetWindowRect(game);
    if (gameRect && Contains(*gameRect, x, y)) Sway()->Focus(game);
  }
}

// sway keeps a window on the workspace where it mapped it: the popup goes
// where the game is at the start (sway maps it on the focused workspace)
// and whenever the game moves.
void WorkspaceFollowMain(std::unique_ptr<xwin::SwayIpc> events) {
  pthread_setname_np(pthread_self(), "SwayEvents");
  auto follow = [] {
    const xwin::WindowId popup = FrameWindowHandle.load(), game = HostWindowHandle.load();
    if (popup != 0 && game != 0) Sway()->MoveToWorkspaceOf(popup, game);
  };
  follow();
  std::string event;
  while (events->NextEvent(event)) {
    if (xwin::SwayEventMovedWindow(event, HostWindowHandle.load())) follow();
  }
}

}  // namespace

bool UnderSway() { return Sway() != nullptr; }

bool PlaceFrameThroughSway(int x, int y) {
  const xwin::WindowId popup = FrameWindowHandle.load();
  if (Sway() == nullptr || popup == 0) return false;
  return Sway()->Place(popup, xwin::ClampPosition(x), xwin::ClampPosition(y));
}

void KeepSwayFromFocusingOnMap(xwin::WindowId window) {
  if (Sway() != nullptr && window != 0) Sway()->Run("no_focus [id=" + std::to_string(window) + "]");
}

void StartSwayClickFocus() {
  if (Sway() == nullptr) return;
  std::unique_ptr<xwin::ClickWatch> watch = xwin::ClickWatch::Open();
  if (!watch) return;
  std::thread(ClickFocusMain, std::move(watch)).detach();
}

void StartSwayWorkspaceFollow() {
  if (Sway() == nullptr) return;
  std::unique_ptr<xwin::SwayIpc> events = xwin::SwayIpc::FromEnvironment();
  if (!events || !events->Subscribe("[\"window\"]")) return;
  std::thread(WorkspaceFollowMain, std::move(events)).detach();
}
