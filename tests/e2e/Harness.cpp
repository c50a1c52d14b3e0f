#include "Harness.h"

#include "Hex.h"

// Xlib after the test framework (see test_window_layer.cpp).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {

std::string BinDir() { return SKYLUME_BIN_DIR; }

std::string FixtureUrl(const std::string& name) {
  return std::string("file://") + SKYLUME_FIXTURE_DIR + "/" + name;
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    if (pred()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

Process::Process(const std::vector<std::string>& argv, const std::string& cwd, bool pipeStdin) {
  // A child that has ended must not take the test down when it is written to.
  signal(SIGPIPE, SIG_IGN);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (pipeStdin) {
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  }
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The program, started directly or through the game double, runs with
  // GLib's warnings fatal: a warning ends it, and the test sees that.
  std::vector<char*> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "G_DEBUG=", 8) != 0) environment.push_back(*e);
  }
  std::string debug = std::string("G_DEBUG=") + kProgramGDebug;
  const bool isProgram = std::filesystem::path(argv.at(0)).filename() == "skylume";
  if (isProgram) environment.push_back(debug.data());
  environment.push_back(nullptr);
  int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(),
                       isProgram ? environment.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (pipeStdin) {
    close(fds[0]);
    stdinFd_ = fds[1];
  }
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

Process::~Process() {
  CloseStdin();
  if (!status_) {
    Kill();
    Wait(5s);
  }
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  WaitUntil(
      [&] {
        if (status_) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return status_.has_value();
      },
      timeout, 2ms);
  return status_;
}

bool Process::Running() { return !Wait(0ms).has_value(); }

void Process::Write(const std::string& text) {
  if (stdinFd_ < 0) return;
  ssize_t n = write(stdinFd_, text.data(), text.size());
  (void)n;
}

void Process::CloseStdin() {
  if (stdinFd_ >= 0) close(stdinFd_);
  stdinFd_ = -1;
}

void Process::Kill() {
  if (!status_) kill(pid_, SIGKILL);
}

GameDouble::GameDouble(std::vector<std::string> args) {
  char path[] = "/tmp/skylume-e2e-log-XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  logPath_ = path;
  std::vector<std::string> argv = {BinDir() + "/game-double", "--log", logPath_, "--env",
                                   std::string("G_DEBUG=") + kProgramGDebug};
  argv.insert(argv.end(), args.begin(), args.end());
  process_ = std::make_unique<Process>(argv, "", true);
  if (auto ready = WaitForLog({"\"event\":\"ready\""})) {
    size_t at = ready->find("\"host\":");
    if (at != std::string::npos) host_ = std::stoul(ready->substr(at + 7));
  }
}

GameDouble::~GameDouble() {
  Command("quit");
  process_->CloseStdin();
  process_->Wait(3s);
  process_.reset();
  unlink(logPath_.c_str());
}

void GameDouble::Command(const std::string& line) { process_->Write(line + "\n"); }

std::vector<std::string> GameDouble::Log() const {
  std::ifstream in(logPath_);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::optional<std::string> GameDouble::WaitForLog(const std::vector<std::string>& parts,
                                                  std::chrono::milliseconds timeout) const {
  // Each poll reads on from where the last one stopped. Reading the whole log
  // again on every poll costs as much as the log is long, and a long run with
  // large bodies logs hundreds of megabytes while it is being measured.
  std::ifstream in;
  std::string line;
  std::optional<std::string> found;
  WaitUntil(
      [&] {
        if (!in.is_open()) in.open(logPath_);
        if (!in.is_open()) return false;
        in.clear();
        for (;;) {
          const std::streampos start = in.tellg();
          if (!std::getline(in, line)) break;
          if (in.eof()) {
            // Still being written: read it whole on the next poll.
            in.clear();
            in.seekg(start);
            break;
          }
          bool all = true;
          for (const auto& part : parts) all = all && line.find(part) != std::string::npos;
          if (all) {
            found = line;
            return true;
          }
        }
        in.clear();
        return false;
      },
      timeout, 10ms);
  return found;
}

std::optional<int> GameDouble::WaitProgramExit(std::chrono::milliseconds timeout) const {
  auto line = WaitForLog({"\"event\":\"exit\""}, timeout);
  if (!line) return std::nullopt;
  size_t at = line->find("\"code\":");
  if (at == std::string::npos) return 128 + std::stoi(line->substr(line->find("\"signal\":") + 9));
  return std::stoi(line->substr(at + 7));
}

Screen::Screen() : connection_(xwin::Connection::Open()) {
  if (connection_ == nullptr) throw std::runtime_error("no X display");
}

xwin::WindowId Screen::WaitForWindow(const char* className, std::chrono::milliseconds timeout) {
  xwin::WindowId found = 0;
  WaitUntil(
      [&] {
        found = xwin::FindTopLevelByClass(*connection_, className);
        return found != 0 && IsMapped(found);
      },
      timeout, 10ms);
  return found;
}

std::optional<xwin::Rect> Screen::Rect(xwin::WindowId window) {
  return connection_->GetWindowRect(window);
}

bool Screen::IsMapped(xwin::WindowId window) {
  XWindowAttributes attributes;
  Display* display = connection_->display();
  if (!connection_->IsWindow(window)) return false;
  if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
  return attributes.map_state == IsViewable;
}

std::optional<uint32_t> Screen::Pixel(int x, int y) {
  Display* display = connection_->display();
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

std::string Screen::Property(xwin::WindowId window, const char* name) {
  Display* display = connection_->display();
  Atom atom = XInternAtom(display, name, False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string value;
  if (XGetWindowProperty(display, window, atom, 0, 4096, False, AnyPropertyType, &type, &format,
                         &items, &after, &data) == Success &&
      data != nullptr) {
    if (format == 8) value.assign(reinterpret_cast<char*>(data), items);
    XFree(data);
  }
  return value;
}

std::vector<std::string> Screen::ChildNames(xwin::WindowId window) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<std::string> names;
  if (XQueryTree(connection_->display(), window, &root, &parent, &children, &count) == 0) {
    return names;
  }
  for (unsigned i = 0; i < count; ++i) {
    std::string name = Property(children[i], "_NET_WM_NAME");
    if (!name.empty()) names.push_back(name);
  }
  if (children != nullptr) XFree(children);
  return names;
}

xwin::WindowId Screen::TransientFor(xwin::WindowId window) {
  Window owner = 0;
  if (XGetTransientForHint(connection_->display(), window, &owner) == 0) return 0;
  return owner;
}

std::pair<std::string, std::string> Screen::Class(xwin::WindowId window) {
  XClassHint hint{};
  std::pair<std::string, std::string> result;
  if (XGetClassHint(connection_->display(), window, &hint) != 0) {
    result = {hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return result;
}

std::vector<int> Screen::IconSizes(xwin::WindowId window) {
  Display* display = connection_->display();
  Atom atom = XInternAtom(display, "_NET_WM_ICON", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<int> sizes;
  if (XGetWindowProperty(display, window, atom, 0, 1 << 20, False, XA_CARDINAL, &type, &format,
                         &items, &after, &data) == Success &&
      data != nullptr) {
    const auto* words = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i + 2 <= items;) {
      unsigned long w = words[i], h = words[i + 1];
      if (w != h) break;
      sizes.push_back(static_cast<int>(w));
      i += 2 + w * h;
    }
    XFree(data);
  }
  return sizes;
}

PositionRecorder::PositionRecorder(xwin::WindowId window) : connection_(xwin::Connection::Open()) {
  XSelectInput(connection_->display(), window, StructureNotifyMask);
  XSync(connection_->display(), False);
}

std::vector<std::pair<int, int>> PositionRecorder::Positions() {
  Display* d = connection_->display();
  XSync(d, False);
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == ConfigureNotify) {
      positions_.emplace_back(event.xconfigure.x, event.xconfigure.y);
    }
  }
  return positions_;
}

bool PositionRecorder::Saw(int x, int y) {
  auto all = Positions();
  return std::find(all.begin(), all.end(), std::make_pair(x, y)) != all.end();
}

std::vector<ChildProcess> ChildProcesses(pid_t parent) {
  std::vector<ChildProcess> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) {
      children.push_back({std::stoi(name), state, stat.substr(open + 1, close - open - 1)});
    }
  }
  return children;
}

std::optional<pid_t> LaunchedPid(const GameDouble& game) {
  const auto launched = game.WaitForLog({"\"event\":\"launched\""});
  if (!launched) return std::nullopt;
  return std::stoi(launched->substr(launched->find("\"pid\":") + 6));
}

std::string Hex(const std::string& bytes) { return HexEncode(bytes); }

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

std::string CopyDataText(const std::string& line) {
  size_t at = line.find("\"data\":\"");
  if (at == std::string::npos) return {};
  at += 8;
  return Unhex(line.substr(at, line.find('"', at) - at));
}

}  // namespace e2e
