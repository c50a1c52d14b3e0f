#include "Desktop.h"

// Xlib after the test framework's headers (see test_window_layer.cpp).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> Env(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void SetEnv(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool CanConnect() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

unsigned long Intern(Display* d, const char* name) { return XInternAtom(d, name, False); }

}  // namespace

const char* Name(DesktopKind kind) {
  switch (kind) {
    case DesktopKind::kBare:
      return "no_window_manager";
    case DesktopKind::kOpenbox:
      return "openbox";
    case DesktopKind::kXfwm4:
      return "xfwm4_compositing";
    case DesktopKind::kMutter:
      return "mutter";
    case DesktopKind::kKwin:
      return "kwin_x11";
    case DesktopKind::kIcewm:
      return "icewm";
    case DesktopKind::kFluxbox:
      return "fluxbox";
    case DesktopKind::kI3:
      return "i3";
    case DesktopKind::kWeston:
      return "weston_xwayland";
    case DesktopKind::kSway:
      return "sway_xwayland";
  }
  return "?";
}

Desktop::Desktop(DesktopKind kind, std::vector<std::string> screens) : kind_(kind) {
  oldDisplay_ = Env("DISPLAY");
  oldWayland_ = Env("WAYLAND_DISPLAY");
  oldRuntime_ = Env("XDG_RUNTIME_DIR");
  oldAuthority_ = Env("XAUTHORITY");
  oldSwaySocket_ = Env("SWAYSOCK");
  unsetenv("SWAYSOCK");
  unsetenv("WAYLAND_DISPLAY");
  if (!isolated_) {
    error_ = std::string("no namespaces of its own: ") + strerror(errno);
    return;
  }
  bool up = kind == DesktopKind::kWeston ? StartWeston()
            : kind == DesktopKind::kSway ? StartSway()
                                         : StartXvfb(screens);
  if (!up) return;
  switch (kind) {
    case DesktopKind::kOpenbox:
      StartWindowManager("/usr/bin/openbox");
      WaitForWindowManager(false);
      break;
    case DesktopKind::kXfwm4:
      // xfwm4 reads its settings over D-Bus and leaves without a bus.
      StartWindowManager("/usr/bin/dbus-run-session -- /usr/bin/xfwm4 --compositor=on");
      WaitForWindowManager(true);
      break;
    case DesktopKind::kMutter:
      // GNOME's on X11: a compositing manager; no session manager here.
      StartWindowManager(
          "/usr/bin/dbus-run-session -- /usr/bin/mutter --x11 --replace --sm-disable");
      WaitForWindowManager(true);
      break;
    case DesktopKind::kKwin:
      // KDE Plasma's on X11, with its Breeze frames.
      StartWindowManager("/usr/bin/dbus-run-session -- /usr/bin/kwin_x11 --replace");
      WaitForWindowManager(false);
      break;
    case DesktopKind::kIcewm:
      StartWindowManager("/usr/bin/icewm");
      WaitForWindowManager(false);
      break;
    case DesktopKind::kFluxbox:
      StartWindowManager("/usr/bin/fluxbox");
      WaitForWindowManager(false);
      break;
    case DesktopKind::kI3: {
      // A tiling manager; its own defaults, without the bar and the
      // first-run wizard the system's file starts.
      std::ofstream(dir_ + "/i3.config") << "font pango:monospace 8\n";
      StartWindowManager("/usr/bin/i3 -c '" + dir_ + "/i3.config'");
      WaitForWindowManager(false);
      break;
    }
    case DesktopKind::kBare:
    case DesktopKind::kWeston:
    case DesktopKind::kSway:
      break;
  }
}

Desktop::~Desktop() {
  if (windowManager_) {
    // The whole group: a bus and the services it started hold the test's
    // output open while they live.
    kill(-windowManager_->pid(), SIGTERM);
    if (!windowManager_->Wait(3s)) kill(-windowManager_->pid(), SIGKILL);
    windowManager_->Wait(3s);
    windowManager_.reset();
  }
  server_.reset();
  SetEnv("DISPLAY", oldDisplay_);
  SetEnv("WAYLAND_DISPLAY", oldWayland_);
  SetEnv("XDG_RUNTIME_DIR", oldRuntime_);
  SetEnv("XAUTHORITY", oldAuthority_);
  SetEnv("SWAYSOCK", oldSwaySocket_);
  if (kind_ == DesktopKind::kSway) {
    SetPixelSource(nullptr);
    // The desktop's folder lives in the private /tmp: it goes first.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    // Back where the test was (refused once other threads run: then the
    // private ones stay, which only this process sees).
    if (oldMounts_ >= 0 && setns(oldMounts_, CLONE_NEWNS) != 0) perror("setns");
    if (oldNetwork_ >= 0 && setns(oldNetwork_, CLONE_NEWNET) != 0) perror("setns");
  }
  if (oldMounts_ >= 0) close(oldMounts_);
  if (oldNetwork_ >= 0) close(oldNetwork_);
}

// wlroots' XWayland takes the first display number whose lock file
// (/tmp/.X<n>-lock), socket file (/tmp/.X11-unix/X<n>) and abstract socket
// are all free, among the first 33: on a machine where other tests and
// sessions hold those, there is none. The test's process gets a /tmp and a
// network namespace (the abstract sockets) of its own, seen by nothing else;
// the servers and programs it starts inherit them.
bool Desktop::Isolate() {
  oldMounts_ = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
  oldNetwork_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return false;
  // Nothing mounted here reaches the namespace the test came from.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) return false;
  return mkdir("/tmp/.X11-unix", 01777) == 0 && chmod("/tmp/.X11-unix", 01777) == 0;
}

void Desktop::StartWindowManager(const std::string& command) {
  // Whatever it writes (settings, caches, sockets) stays in the desktop's
  // folder.
  std::string home = dir_ + "/home";
  fs::create_directories(home + "/.config");
  fs::create_directories(dir_ + "/runtime");
  chmod((dir_ + "/runtime").c_str(), 0700);
  std::string environment = "HOME='" + home + "' XDG_CONFIG_HOME='" + home +
                            "/.config' XDG_CACHE_HOME='" + home + "/.cache' XDG_RUNTIME_DIR='" +
                            dir_ + "/runtime' ";
  // setsid: a group of its own, led by the window manager's process.
  windowManager_ = std::make_unique<Process>(std::vector<std::string>{
      "/bin/sh", "-c",
      "exec env " + environment + "setsid " + command + " >'" + dir_ + "/wm.log' 2>&1"});
}

bool Desktop::StartXvfb(const std::vector<std::string>& screens) {
  std::string command = "exec Xvfb -displayfd 3 -nolisten tcp";
  for (size_t i = 0; i < screens.size(); ++i) {
    command += " -screen " + std::to_string(i) + " " + screens[i];
  }
  if (screens.size() > 1) command += " +xinerama";
  std::string numberFile = dir_ + "/display";
  command += " 3>'" + numberFile + "' 2>/dev/null";
  server_ = std::make_unique<Process>(std::vector<std::string>{"/bin/sh", "-c", command});
  // Xvfb writes the number once it accepts connections.
  if (!WaitUntil([&] { return ReadFile(numberFile).find('\n') != std::string::npos; }, 15s)) {
    error_ = "Xvfb did not start";
    return false;
  }
  std::string number = ReadFile(numberFile);
  display_ = ":" + number.substr(0, number.find('\n'));
  setenv("DISPLAY", display_.c_str(), 1);
  return true;
}

bool Desktop::StartWeston() {
  // Its own runtime folder: the Wayland socket lives there.
  std::string runtime = dir_ + "/runtime";
  fs::create_directories(runtime);
  chmod(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  std::string log = dir_ + "/weston.log";
  // It is its own window manager: it goes with the group.
  StartWindowManager(
      "/usr/bin/weston --backend=headless-backend.so --xwayland --socket=wayland-e2e "
      "--idle-time=0 --width=1600 --height=1200 --log='" +
      log + "'");
  const std::string marker = "xserver listening on display ";
  std::string text;
  if (!WaitUntil(
          [&] {
            text = ReadFile(log);
            return text.find(marker) != std::string::npos;
          },
          15s)) {
    error_ = "weston started no X server";
    return false;
  }
  size_t at = text.find(marker) + marker.size();
  display_ = text.substr(at, text.find_first_of("\r\n", at) - at);
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("WAYLAND_DISPLAY", "wayland-e2e", 1);
  // XWayland starts on the first connection.
  if (!WaitUntil(CanConnect, 15s, 50ms)) {
    error_ = "XWayland did not answer";
    return false;
  }
  return true;
}

namespace {

// sway will not run as root ("Unable to drop root"): it runs as a uid no
// account has, in the desktop's folder, which that uid owns.
constexpr uid_t kSwayUser = 4242;

void ChownTree(const std::string& path, uid_t uid) {
  if (chown(path.c_str(), uid, uid) != 0) return;
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    if (lchown(entry.path().c_str(), uid, uid) != 0) return;
  }
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

bool Desktop::StartSway() {
  std::string home = dir_ + "/home", runtime = dir_ + "/runtime";
  fs::create_directories(home);
  fs::create_directories(runtime);
  chmod(runtime.c_str(), 0700);
  chmod(dir_.c_str(), 0755);
  // wlroots starts XWayland without access control for the clients of other
  // users (the test, the game, the program run as root): it is started with
  // a cookie that the test's clients are given.
  const std::string authority = dir_ + "/xauthority";
  const std::string xwayland = dir_ + "/xwayland";
  std::ofstream(xwayland) << "#!/bin/sh\n"
                          << "xauth -q -f " << Quoted(authority)
                          << " add \"$1\" MIT-MAGIC-COOKIE-1 "
                             "\"$(od -An -N16 -tx1 /dev/urandom | tr -d ' \\n')\"\n"
                          << "exec /usr/bin/Xwayland \"$@\" -auth " << Quoted(authority) << "\n";
  chmod(xwayland.c_str(), 0755);
  const std::string where = dir_ + "/where";
  // XWayland at once rather than at the first X client; the test learns the
  // displays and the command socket from sway's own environment.
  std::ofstream(dir_ + "/sway.config")
      << "xwayland force\n"
      << "output HEADLESS-1 resolution 1600x1200 position 0 0\n"
      << "font pango:monospace 8\n"
      << "exec echo \"$WAYLAND_DISPLAY $DISPLAY $SWAYSOCK\" >" << Quoted(where + ".new")
      << " && mv " << Quoted(where + ".new") << " " << Quoted(where) << "\n";
  ChownTree(dir_, kSwayUser);
  const std::string id = std::to_string(kSwayUser);
  windowManager_ = std::make_unique<Process>(std::vector<std::string>{
      "/bin/sh", "-c",
      "exec setsid setpriv --reuid=" + id + " --regid=" + id +
          " --clear-groups env -i PATH=/usr/bin:/bin HOME=" + Quoted(home) +
          " XDG_RUNTIME_DIR=" + Quoted(runtime) + " XAUTHORITY=" + Quoted(authority) +
          " WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_XWAYLAND=" +
          Quoted(xwayland) + " sway -c " + Quoted(dir_ + "/sway.config") + " >" +
          Quoted(dir_ + "/wm.log") + " 2>&1"});
  std::string text;
  if (!WaitUntil(
          [&] {
            text = ReadFile(where);
            return !text.empty();
          },
          15s)) {
    error_ = "sway did not start: " + ReadFile(dir_ + "/wm.log");
    return false;
  }
  std::istringstream fields(text);
  std::string wayland;
  fields >> wayland >> display_ >> swaySocket_;
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("WAYLAND_DISPLAY", (runtime + "/" + wayland).c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("XAUTHORITY", authority.c_str(), 1);
  // As sway's own clients have it: its command socket.
  setenv("SWAYSOCK", swaySocket_.c_str(), 1);
  if (!WaitUntil(CanConnect, 15s, 50ms)) {
    error_ = "XWayland did not answer: " + ReadFile(dir_ + "/wm.log");
    return false;
  }
  auto connection = xwin::Connection::Open();
  if (!connection || !WaitUntil([&] { return xwin::HasWindowManager(*connection); }, 15s)) {
    error_ = "sway does not manage XWayland's windows: " + ReadFile(dir_ + "/wm.log");
    return false;
  }
  // What the screen shows is the compositor's: read through wlr-screencopy.
  SetPixelSource([](int x, int y) -> std::optional<uint32_t> {
    std::string command =
        "grim -g '" + std::to_string(x) + "," + std::to_string(y) + " 1x1' -t ppm - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string image;
    char buffer[256];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) image.append(buffer, n);
    if (pclose(pipe) != 0 || image.size() < 3) return std::nullopt;
    // A binary PPM of one pixel: its last three bytes.
    const auto* rgb = reinterpret_cast<const unsigned char*>(image.data() + image.size() - 3);
    return (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
  });
  return true;
}

bool Desktop::Sway(const std::string& command) const {
  std::string line =
      "swaymsg -q -s " + Quoted(swaySocket_) + " " + Quoted(command) + " >/dev/null 2>&1";
  return system(line.c_str()) == 0;
}

bool Desktop::WaitForWindowManager(bool compositing) {
  auto connection = xwin::Connection::Open();
  if (!connection) {
    error_ = "no X connection";
    return false;
  }
  Display* d = connection->display();
  std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
  bool ready = WaitUntil(
      [&] {
        if (!xwin::HasWindowManager(*connection)) return false;
        return !compositing || XGetSelectionOwner(d, Intern(d, selection.c_str())) != 0;
      },
      20s, 20ms);
  // Taking the screen is not yet managing windows: openbox drops map requests
  // made while it starts. Ready is when a window mapped now gets framed; the
  // request is made again until it is.
  if (ready) {
    Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    ready = WaitUntil(
        [&] {
          if (connection->OuterWindow(probe) != probe) return true;
          XMapWindow(d, probe);
          XSync(d, False);
          return false;
        },
        20s, 50ms);
    XDestroyWindow(d, probe);
    XSync(d, False);
  }
  if (!ready)
    error_ = std::string(Name(kind_)) + " did not take the screen: " + ReadFile(dir_ + "/wm.log");
  return ready;
}

namespace {

// A client message to the root, as pagers and taskbars send them.
void SendToRoot(Display* d, xwin::WindowId window, const char* type,
                std::initializer_list<long> data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = Intern(d, type);
  event.xclient.format = 32;
  int i = 0;
  for (long value : data) event.xclient.data.l[i++] = value;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XSync(d, False);
}

long RootCardinal(Display* d, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  long value = -1;
  if (XGetWindowProperty(d, DefaultRootWindow(d), Intern(d, name), 0, 1, False, XA_CARDINAL, &type,
                         &format, &items, &after, &data) == Success &&
      data != nullptr) {
    if (items == 1) value = *reinterpret_cast<const long*>(data);
    XFree(data);
  }
  return value;
}

}  // namespace

void Desktop::Float(xwin::WindowId window) const {
  if (kind_ == DesktopKind::kSway) {
    // sway centres a window it floats: moved where it asked to be.
    std::string criteria = "[id=" + std::to_string(window) + "] ";
    Sway(criteria + "floating enable");
    auto connection = xwin::Connection::Open();
    XSizeHints hints{};
    long supplied = 0;
    if (connection && XGetWMNormalHints(connection->display(), window, &hints, &supplied) != 0 &&
        (hints.flags & (USPosition | PPosition)) != 0) {
      Move(window, hints.x, hints.y);
    }
    return;
  }
  if (kind_ != DesktopKind::kI3) return;
  std::string command =
      "i3-msg -q '[id=" + std::to_string(window) + "] floating enable' >/dev/null";
  if (system(command.c_str()) != 0) return;
}

bool Desktop::Move(xwin::WindowId window, int x, int y) const {
  if (kind_ != DesktopKind::kSway) return false;
  return Sway("[id=" + std::to_string(window) + "] move absolute position " + std::to_string(x) +
              " " + std::to_string(y));
}

bool Desktop::MoveToWorkspace(xwin::WindowId window, int index) const {
  std::string command = "[id=" + std::to_string(window) + "] move container to workspace number " +
                        std::to_string(index + 1);
  if (kind_ == DesktopKind::kSway) return Sway(command);
  if (kind_ == DesktopKind::kI3) {
    return system(("i3-msg -q '" + command + "' >/dev/null").c_str()) == 0;
  }
  return false;
}

bool Desktop::SwitchWorkspace(int index) const {
  if (kind_ == DesktopKind::kSway) return Sway("workspace number " + std::to_string(index + 1));
  if (kind_ == DesktopKind::kI3) {
    // i3 makes its workspaces as they are asked for, by name.
    std::string command = "i3-msg -q 'workspace " + std::to_string(index + 1) + "' >/dev/null";
    return system(command.c_str()) == 0;
  }
  auto connection = xwin::Connection::Open();
  if (!connection) return false;
  Display* d = connection->display();
  if (RootCardinal(d, "_NET_NUMBER_OF_DESKTOPS") <= index) {
    SendToRoot(d, DefaultRootWindow(d), "_NET_NUMBER_OF_DESKTOPS", {index + 1});
    if (!WaitUntil([&] { return RootCardinal(d, "_NET_NUMBER_OF_DESKTOPS") > index; }, 5s)) {
      return false;
    }
  }
  SendToRoot(d, DefaultRootWindow(d), "_NET_CURRENT_DESKTOP", {index, CurrentTime});
  return WaitUntil([&] { return RootCardinal(d, "_NET_CURRENT_DESKTOP") == index; }, 5s);
}

bool IsOverrideRedirect(xwin::Connection& connection, xwin::WindowId window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(connection.display(), window, &attributes) == 0) return false;
  return attributes.override_redirect != 0;
}

std::vector<std::string> NetWmState(xwin::Connection& connection, xwin::WindowId window) {
  Display* d = connection.display();
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<std::string> names;
  if (XGetWindowProperty(d, window, Intern(d, "_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type,
                         &format, &items, &after, &data) == Success &&
      data != nullptr) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < items; ++i) {
      char* name = XGetAtomName(d, atoms[i]);
      if (name != nullptr) {
        names.emplace_back(name);
        XFree(name);
      }
    }
    XFree(data);
  }
  return names;
}

bool IsHidden(xwin::Connection& connection, xwin::WindowId window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(connection.display(), window, &attributes) == 0) return true;
  if (attributes.map_state != IsViewable) return true;
  std::vector<std::string> state = NetWmState(connection, window);
  return std::find(state.begin(), state.end(), "_NET_WM_STATE_HIDDEN") != state.end();
}

bool ManagerSupports(xwin::Connection& connection, const char* name) {
  if (!xwin::HasWindowManager(connection)) return true;
  Display* d = connection.display();
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  bool listed = false;
  if (XGetWindowProperty(d, DefaultRootWindow(d), Intern(d, "_NET_SUPPORTED"), 0, 1024, False,
                         XA_ATOM, &type, &format, &items, &after, &data) == Success &&
      data != nullptr) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    listed = std::find(atoms, atoms + items, Intern(d, name)) != atoms + items;
    XFree(data);
  }
  return listed;
}

xwin::WindowId KeyboardFocus(xwin::Connection& connection) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(connection.display(), &focus, &revert);
  return focus;
}

void Minimise(xwin::Connection& connection, xwin::WindowId window) {
  Display* d = connection.display();
  if (xwin::HasWindowManager(connection)) {
    XIconifyWindow(d, window, DefaultScreen(d));
  } else {
    XUnmapWindow(d, window);
  }
  XSync(d, False);
}

void Restore(xwin::Connection& connection, xwin::WindowId window) {
  // Mapping an iconic window is a request to make it normal again; a
  // manager that keeps minimised windows mapped (mutter) sees no request in
  // that, and is asked as a taskbar asks.
  Display* d = connection.display();
  XMapWindow(d, window);
  XSync(d, False);
  if (xwin::HasWindowManager(connection)) {
    SendToRoot(d, window, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
  }
}

void Fullscreen(xwin::Connection& connection, xwin::WindowId window, bool on) {
  Display* d = connection.display();
  SendToRoot(d, window, "_NET_WM_STATE",
             {on ? 1 : 0, static_cast<long>(Intern(d, "_NET_WM_STATE_FULLSCREEN")), 0, 2});
}

void Activate(xwin::Connection& connection, xwin::WindowId window) {
  Display* d = connection.display();
  if (xwin::HasWindowManager(connection)) {
    SendToRoot(d, window, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
  } else {
    XRaiseWindow(d, window);
    XSync(d, False);
  }
}

void Raise(xwin::Connection& connection, xwin::WindowId window) {
  XRaiseWindow(connection.display(), window);
  XSync(connection.display(), False);
}

void ClickAt(xwin::Connection& connection, int x, int y) {
  Display* d = connection.display();
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
}

void TypeKeys(xwin::Connection& connection, const std::vector<std::string>& keysyms) {
  Display* d = connection.display();
  for (const std::string& name : keysyms) {
    KeyCode code = XKeysymToKeycode(d, XStringToKeysym(name.c_str()));
    if (code == 0) continue;
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
  }
}

void TypeChord(xwin::Connection& connection, const std::vector<std::string>& held,
               const std::string& key) {
  Display* d = connection.display();
  auto code = [&](const std::string& name) {
    return XKeysymToKeycode(d, XStringToKeysym(name.c_str()));
  };
  for (const std::string& name : held) XTestFakeKeyEvent(d, code(name), True, CurrentTime);
  XTestFakeKeyEvent(d, code(key), True, CurrentTime);
  XTestFakeKeyEvent(d, code(key), False, CurrentTime);
  for (auto name = held.rbegin(); name != held.rend(); ++name) {
    XTestFakeKeyEvent(d, code(*name), False, CurrentTime);
  }
  XSync(d, False);
}

void TypeText(xwin::Connection& connection, const std::string& text) {
  std::vector<std::string> keys;
  for (char c : text) keys.emplace_back(1, c);  // lower-case letters and digits name themselves
  TypeKeys(connection, keys);
}

Bystander::Bystander(int x, int y, int width, int height, uint32_t rgb)
    : connection_(xwin::Connection::Open()) {
  Display* d = connection_->display();
  XColor color{};
  color.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 0x101);
  color.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 0x101);
  color.blue = static_cast<unsigned short>((rgb & 0xFF) * 0x101);
  XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &color);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, 0, color.pixel);
  XSizeHints* size = XAllocSizeHints();
  size->flags = USPosition | USSize;
  size->x = x;
  size->y = y;
  size->width = width;
  size->height = height;
  XClassHint hint{const_cast<char*>("bystander"), const_cast<char*>("BYSTANDER")};
  XSetWMProperties(d, w, nullptr, nullptr, nullptr, 0, size, nullptr, &hint);
  XFree(size);
  XMapRaised(d, w);
  XSync(d, False);
  window_ = w;
  if (!xwin::HasWindowManager(*connection_)) return;
  // Window managers that prevent focus stealing put a new window below the
  // focused one; brought forward as a user would, through a pager's request.
  WaitUntil([&] { return connection_->OuterWindow(w) != w; }, 5s);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = Intern(d, "_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager: the user's own wish
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XSync(d, False);
}

Bystander::~Bystander() {
  XDestroyWindow(connection_->display(), window_);
  XSync(connection_->display(), False);
}

}  // namespace e2e
