// A desktop of its own for one test: a private X server, and on it no window
// manager or one of those people run (openbox, xfwm4 with its compositor,
// mutter, kwin_x11, icewm, fluxbox, i3); or a headless weston or sway with
// XWayland.
// A window manager's settings and runtime files go to the desktop's own
// folder (HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR), never the machine's. DISPLAY (and
// WAYLAND_DISPLAY) point at it while it lives, so the game double, the program and Screen all use
// it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Harness.h"

namespace e2e {

enum class DesktopKind {
  kBare,
  kOpenbox,
  kXfwm4,
  kMutter,
  kKwin,
  kIcewm,
  kFluxbox,
  kI3,
  kWeston,
  kSway
};

const char* Name(DesktopKind kind);

class Desktop {
 public:
  // screens: Xvfb's -screen sizes; more than one are joined with Xinerama.
  explicit Desktop(DesktopKind kind, std::vector<std::string> screens = {"1600x1200x24"});
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // A user's wish through a tiling manager's own commands (i3, sway): the
  // window floats. Elsewhere nothing to do.
  void Float(xwin::WindowId window) const;
  // A user's move of a floating window through a manager that does not let
  // windows move themselves (sway puts them back): false elsewhere, where
  // the window moves itself.
  bool Move(xwin::WindowId window, int x, int y) const;
  // A user's move of the window to workspace index (from 0) through a tiling
  // manager's own commands (i3, sway); false elsewhere, where none is tried.
  bool MoveToWorkspace(xwin::WindowId window, int index) const;
  // Switches to workspace index (from 0), making it first where the manager
  // keeps fewer; false when the manager did not switch.
  bool SwitchWorkspace(int index) const;

  // Empty once the server and the window manager are up; else what failed.
  const std::string& error() const { return error_; }
  DesktopKind kind() const { return kind_; }
  const std::string& display() const { return display_; }

 private:
  bool StartXvfb(const std::vector<std::string>& screens);
  bool StartWeston();
  bool StartSway();
  // sway's own commands (swaymsg); true when it did them.
  bool Sway(const std::string& command) const;
  void StartWindowManager(const std::string& command);
  bool WaitForWindowManager(bool compositing);

  DesktopKind kind_;
  // sway: the test's own /tmp and network namespace (see Desktop.cpp); the
  // ones it had before, to go back to.
  int oldMounts_ = -1, oldNetwork_ = -1;
  bool isolated_ = kind_ != DesktopKind::kSway || Isolate();
  bool Isolate();
  TempDir tempDir_{"skylume-desktop"};
  std::string dir_ = tempDir_.path();
  std::string display_;
  std::optional<std::string> oldDisplay_, oldWayland_, oldRuntime_, oldAuthority_, oldSwaySocket_;
  std::string swaySocket_;
  std::unique_ptr<Process> server_;
  std::unique_ptr<Process> windowManager_;
  std::string error_;
};

// What the window manager, when there is one, has done with a window.
bool IsOverrideRedirect(xwin::Connection& connection, xwin::WindowId window);
std::vector<std::string> NetWmState(xwin::Connection& connection, xwin::WindowId window);
// Unmapped, or hidden by a manager that keeps hidden windows mapped (mutter).
bool IsHidden(xwin::Connection& connection, xwin::WindowId window);
// True without a manager, or where the manager lists the EWMH atom name in
// the root's _NET_SUPPORTED.
bool ManagerSupports(xwin::Connection& connection, const char* name);
// The keyboard focus: a window, or 0 for none and 1 for the pointer's window.
xwin::WindowId KeyboardFocus(xwin::Connection& connection);

// Asks for the window's minimised state as a user would: through the window
// manager (WM_CHANGE_STATE), or by unmapping it where there is none.
// Restore asks as a taskbar does.
void Minimise(xwin::Connection& connection, xwin::WindowId window);
void Restore(xwin::Connection& connection, xwin::WindowId window);
// Asks the window manager for the window's full-screen state, as a user's
// F11 would.
void Fullscreen(xwin::Connection& connection, xwin::WindowId window, bool on);
// On top with the focus, as a pager asks a window manager for it
// (_NET_ACTIVE_WINDOW); raised where there is none.
void Activate(xwin::Connection& connection, xwin::WindowId window);
// XRaiseWindow, done (or, under a window manager, handed to it) on return.
void Raise(xwin::Connection& connection, xwin::WindowId window);

// XTest input.
void ClickAt(xwin::Connection& connection, int x, int y);
void TypeKeys(xwin::Connection& connection, const std::vector<std::string>& keysyms);
// key typed while the held keys (modifiers: "Alt_L", "Shift_L") are down.
void TypeChord(xwin::Connection& connection, const std::vector<std::string>& held,
               const std::string& key);
void TypeText(xwin::Connection& connection, const std::string& text);

// A plain managed window of another application, filled with colour.
class Bystander {
 public:
  Bystander(int x, int y, int width, int height, uint32_t rgb);
  ~Bystander();
  xwin::WindowId window() const { return window_; }

 private:
  std::unique_ptr<xwin::Connection> connection_;
  xwin::WindowId window_ = 0;
};

}  // namespace e2e
